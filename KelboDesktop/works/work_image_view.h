// A remote work picture in a widget: the image scaled to fit (all of it
// visible) or to fill (the overflow cropped), the "ellipsis" symbol while it
// loads and "photo" when there is no source or its load failed. Each
// showing and each new source loads afresh through the work image loader;
// hiding the view cancels its load and drops its bitmap, so only the
// loader's cache keeps the image. A failed load is not retried until the
// source changes or the view is shown again.
//
// GUI thread only. The loader must outlive the view.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

#include "platform/async/task_handle.h"

namespace works {

class WorkImageLoader;

class WorkImageView : public QWidget {
  Q_OBJECT

 public:
  enum class Look { image, loading, failed };

  explicit WorkImageView(WorkImageLoader& loader, QWidget* parent = nullptr);
  // Over the program's loader.
  explicit WorkImageView(QWidget* parent = nullptr);
  ~WorkImageView() override;

  const std::optional<QString>& source() const { return source_; }
  void setSource(std::optional<QString> source);
  bool fit() const { return fit_; }
  void setFit(bool fit);

  Look look() const;

 signals:
  void lookChanged(works::WorkImageView::Look look);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void startLoad();
  void stopLoad();
  void settle(std::optional<QImage> bitmap, bool failed);
  QRectF imageRect() const;

  WorkImageLoader& loader_;
  std::optional<QString> source_;
  bool fit_ = true;
  std::optional<QImage> bitmap_;
  bool failed_ = false;
  // Tells the current load from one already stopped.
  quint64 generation_ = 0;
  std::optional<platform::async::TaskHandle<>> load_;
};

}  // namespace works
