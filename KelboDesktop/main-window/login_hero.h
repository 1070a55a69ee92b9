// The square hero of the sign-in page: back to front, white, the poster
// (scaled to fit), the looping silent "LoginLoop" movie, then two edge fades
// (top to bottom, left to right) that dissolve all four edges into the
// white page. The movie plays only while the hero is active and motion is
// not reduced; the page makes it inactive while a sign-in is pending.
//
// The poster "LoginLoopPoster.jpg" is read once per process, on the first
// hero; a missing or unreadable poster or movie leaves its layer out,
// unreported. The hero takes no clicks and is hidden from accessibility.
//
// A widget; GUI thread only.
#pragma once

#include <QImage>
#include <QWidget>

#include <optional>

#include "design/controls/accessible_control.h"
#include "platform/resources/resource_folder.h"

class QLinearGradient;

namespace works {
class PreviewVideoSurface;
}

namespace main_window {

class LoginHero : public QWidget, public design::AccessibleControl {
  Q_OBJECT

 public:
  static constexpr const char* kMovie = "LoginLoop";
  static constexpr const char* kPoster = "LoginLoopPoster.jpg";

  LoginHero(const platform::resources::ResourceFolder& resourceFolder, QWidget* parent = nullptr);

  // The poster of the first resource folder asked, read on that first call.
  static const std::optional<QImage>& poster(
      const platform::resources::ResourceFolder& resourceFolder);
  // The fade along `start` to `end` (points of a unit square) over `box`.
  static QLinearGradient edgeFade(QPointF start, QPointF end, const QRectF& box);

  void setActive(bool active);
  bool isActive() const { return active_; }
  // Whether the movie is asked to play: active and motion not reduced.
  bool moviePlays() const;
  works::PreviewVideoSurface* movie() const { return movie_; }

  QString accessibleText() const override { return {}; }
  QAccessible::Role accessibleRole() const override { return QAccessible::Graphic; }
  bool accessibleHidden() const override { return true; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyMovie();

  platform::resources::ResourceFolder resourceFolder_;
  bool active_ = true;
  works::PreviewVideoSurface* movie_;
  QWidget* fades_;
};

}  // namespace main_window
