// The surface a pet's frames are drawn into: a top-level QWindow with its
// own OpenGL 3.3 core context (never a widget's), an alpha channel and no
// opaque background, so premultiplied pixels are composited over the
// desktop. The owner of the window (the pet window) sets the canvas square's
// frame in window coordinates (it may reach past the window, which then
// shows only its crop), the drawable size in pixels and the scale between
// them. Whenever the canvas changes or the window is exposed, `recomposite`
// is called so a renderer that is not running can put its last frame back.
// Each window keeps a context of its own although one context could draw
// them all: Mesa's GLX lets go of a plain window's buffers once no context
// is current on it, so a context moved from window to window makes it
// re-create them (a round trip to the X server each time), which costs
// three pets hundreds of frames a minute for the few MiB a context holds.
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

namespace platform::gl {

class RenderWindow : public QWindow {
 public:
  // The surface format every pet window asks for: OpenGL 3.3 core, 8 bits
  // of alpha, no vsync wait (three pets share the GUI thread).
  static QSurfaceFormat surfaceFormat();

  explicit RenderWindow(QWindow* parent = nullptr);
  ~RenderWindow() override;

  // The context's 3.3 core functions; null when no such context could be
  // made here.
  QOpenGLFunctions_3_3_Core* functions() const { return functions_; }
  QOpenGLContext& context() const { return *context_; }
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
  // Whether the window was given a size that the window manager has not
  // made it yet: until then it is as large as before on screen.
  bool sizePending() const { return appliedSize_ && *appliedSize_ != size(); }

  void setRecomposite(std::function<void()> recomposite) { recomposite_ = std::move(recomposite); }

 protected:
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void changed();

  std::unique_ptr<QOpenGLContext> context_;
  QOpenGLFunctions_3_3_Core* functions_ = nullptr;
  std::optional<QRectF> canvasFrame_;
  std::optional<QSize> drawableSize_;
  std::optional<qreal> scale_;
  // The size the window was last made on screen.
  std::optional<QSize> appliedSize_;
  std::function<void()> recomposite_;
  bool shownOnce_ = false;
  uint64_t swaps_ = 0;
};

}  // namespace platform::gl
