// The surface a pet's frames are drawn into: a top-level QWindow drawn with
// the OpenGL 3.3 core context all pet windows share (never a widget's), an
// alpha channel and no opaque background, so premultiplied pixels are composited over the
// desktop. The owner of the window (the pet window) sets the canvas square's
// frame in window coordinates (it may reach past the window, which then
// shows only its crop), the drawable size in pixels and the scale between
// them. Whenever the layer changes or the window is exposed, `recomposite`
// is called so a renderer that is not running can put its last frame back.
// GUI thread only.
#pragma once

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QRectF>
#include <QWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/gl/shared_context.h"

namespace platform::gl {

class RenderLayer : public QWindow {
 public:
  // The surface format every pet window asks for: OpenGL 3.3 core, 8 bits
  // of alpha, no vsync wait (three pets share the GUI thread).
  static QSurfaceFormat surfaceFormat();

  explicit RenderLayer(QWindow* parent = nullptr);
  ~RenderLayer() override;

  // The context's 3.3 core functions; null when no such context could be
  // made here.
  QOpenGLFunctions_3_3_Core* functions() const { return functions_; }
  QOpenGLContext& context() const { return shared_->context(); }
  SharedContext& shared() const { return *shared_; }
  // Makes the shared context current on this window.
  bool makeCurrent();
  void swapBuffers();
  // Swaps so far, the first (empty) one included.
  uint64_t swaps() const { return swaps_; }

  QRectF canvasFrame() const;
  void setCanvasFrame(const QRectF& frame);
  QSize drawableSize() const;
  void setDrawableSize(const QSize& size);
  qreal scale() const;
  void setScale(qreal scale);
  // The canvas in drawable pixels, as a GL viewport (origin bottom left).
  QRect canvasViewport() const;

  void setRecomposite(std::function<void()> recomposite) { recomposite_ = std::move(recomposite); }

 protected:
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void changed();

  std::shared_ptr<SharedContext> shared_;
  QOpenGLFunctions_3_3_Core* functions_ = nullptr;
  std::optional<QRectF> canvasFrame_;
  std::optional<QSize> drawableSize_;
  std::optional<qreal> scale_;
  std::function<void()> recomposite_;
  bool shownOnce_ = false;
  uint64_t swaps_ = 0;
};

}  // namespace platform::gl
