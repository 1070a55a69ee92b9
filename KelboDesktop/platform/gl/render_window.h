// The surface a pet's frames are drawn into: a top-level QWindow with its
// own OpenGL 3.3 core context (never a widget's), an alpha channel and no
// opaque background, so premultiplied pixels are composited over the
// desktop. The owner of the window (the pet window) gives it its content's
// geometry, and sets the canvas square's frame in points from the
// content's bottom-left corner, where it stays as the content's size
// changes (it may reach past the content, which then shows only its
// crop), the drawable size in pixels and the scale between them. Whenever
// the canvas changes or the window is exposed, `recomposite` is called so a
// renderer that is not running can put its last frame back.
//
// The window may reach further up and left than its content. A window
// manager keeps a window's picture at its top left when it makes the
// window another size, and moves the picture with the window; a window
// whose top left moved as it became smaller showed the top left of its
// old, larger picture, cut by its new edges, until its next frame, however
// soon that came. So while the window is on screen, content that shrinks
// toward the bottom right (a pet that keeps its feet where they are) moves
// only the window's right and bottom edges: its picture is first drawn at
// the new size where it stands, and the window keeps its top left, the room
// above and left of the content empty. A window off screen takes its
// content's geometry as it is.
//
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
  // Puts only `area` of the frame (drawable pixels, origin top left) on
  // the screen where GLX copies parts of frames, leaving the rest as the
  // last whole swap left it; the whole frame elsewhere. Mesa's software
  // GLX learns of a window's new size only at a whole swap: the next
  // makeCurrent() after the window's size changed swaps it whole again,
  // which puts the pixels it shows back where they are.
  void swapBuffers(const QRect& area);
  // Swaps so far, the first (empty) one included.
  uint64_t swaps() const { return swaps_; }

  // From the content's bottom-left corner, y up.
  QRectF canvasFrame() const;
  void setCanvasFrame(const QRectF& frame);
  QSize drawableSize() const;
  void setDrawableSize(const QSize& size);
  qreal scale() const;
  void setScale(qreal scale);
  // The canvas in drawable pixels, as a GL viewport (origin bottom left).
  QRect canvasViewport() const;
  // The drawable of a window of `size` points.
  QSize drawableSize(const QSize& size) const;
  // Whether the window was given a size that the window manager has not
  // made it yet: until then it is as large as before on screen.
  bool sizePending() const { return appliedSize_ && *appliedSize_ != size(); }

  // The content's geometry (in points, as QWindow's geometry): the window's
  // less the room it keeps above and left of it, or the one asked for while
  // the window manager has not made the last size asked for yet, which is
  // then asked for once it has.
  QRect contentGeometry() const;
  // Where the content lies in the window: the room above and left of it.
  QPoint contentOffset() const { return contentOffset_; }
  void setContentGeometry(const QRect& geometry);

  void setRecomposite(std::function<void()> recomposite) { recomposite_ = std::move(recomposite); }
  // Called, on screen, before the content's new geometry is asked for (its
  // offset already the new one), with the drawable of the window's new size
  // and whether it shrinks in place (keeping its top left): then the
  // renderer draws its picture now, into the window as it is, as the window
  // of that size will show it, at its top left.
  using BeforeResize = std::function<void(QSize drawable, bool shrinksInPlace)>;
  void setBeforeResize(BeforeResize beforeResize) { beforeResize_ = std::move(beforeResize); }

 protected:
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void changed();

  std::unique_ptr<QOpenGLContext> context_;
  QOpenGLFunctions_3_3_Core* functions_ = nullptr;
  // GLX's copy of a part of a frame and its display; null where none.
  void (*copySubBuffer_)(void* display, unsigned long drawable, int x, int y, int width,
                         int height) = nullptr;
  void* display_ = nullptr;
  // The drawable at the last whole swap, and whether a part was swapped
  // since.
  QSize wholeSwapped_;
  bool partSwapped_ = false;
  std::optional<QRectF> canvasFrame_;
  std::optional<QSize> drawableSize_;
  std::optional<qreal> scale_;
  // The size the window was last made on screen.
  std::optional<QSize> appliedSize_;
  QPoint contentOffset_;
  std::optional<QRect> waiting_;
  std::function<void()> recomposite_;
  BeforeResize beforeResize_;
  // The native window given its first, empty swap; 0 for none.
  WId clearedWindow_ = 0;
  uint64_t swaps_ = 0;
};

}  // namespace platform::gl
