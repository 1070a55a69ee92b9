/*
 * Owns a window's GL context, puts whole or partial frames on screen and fits the window around
 * its content. The constructor makes the context and the native window and resolves the functions;
 * a drawing pass then runs makeCurrent(), GL calls, swapBuffers(). A content resize on screen runs
 * setContentGeometry(), the before-resize callback and setGeometry(), and comes back as
 * resizeEvent(), which also applies a request that had to wait.
 */
#include "platform/gl/render_window.h"

#include <QExposeEvent>
#include <QGuiApplication>
#include <QOpenGLVersionFunctionsFactory>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform::gl {
namespace {

// Whether the GLX of `display` copies parts of frames; the program's
// windows are on the display's first screen.
bool copiesSubBuffers(QOpenGLContext& context, Display* display) {
  using QueryExtensions = const char* (*)(Display*, int);
  const auto query =
      reinterpret_cast<QueryExtensions>(context.getProcAddress("glXQueryExtensionsString"));
  const char* extensions = query ? query(display, 0) : nullptr;
  // Splitting compares whole names, so a longer extension name that only starts with this one does
  // not count.
  return extensions && QByteArray(extensions).split(' ').contains("GLX_MESA_copy_sub_buffer");
}

}  // namespace

QSurfaceFormat RenderWindow::surfaceFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  format.setRedBufferSize(8);
  format.setGreenBufferSize(8);
  format.setBlueBufferSize(8);
  format.setAlphaBufferSize(8);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setSwapInterval(0);
  return format;
}

RenderWindow::RenderWindow(QWindow* parent)
    : QWindow(parent), context_(std::make_unique<QOpenGLContext>()) {
  setSurfaceType(QSurface::OpenGLSurface);
  setFormat(surfaceFormat());
  context_->setFormat(surfaceFormat());
  // functions_ stays null from here, and makeCurrent() then refuses every call.
  if (!context_->create()) return;
  const QSurfaceFormat actual = context_->format();
  // create() may yield another version or profile than the one asked for, so the actual format
  // decides. Pairs compare the major number first: 4.0 passes, 3.2 does not.
  const bool core33 = actual.version() >= qMakePair(3, 3) &&
                      actual.profile() == QSurfaceFormat::CoreProfile && !context_->isOpenGLES();
  if (core33) {
    functions_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context_.get());
  }
  if (functions_ != nullptr) {
    // A context can only be made current on a surface that has its native window, so that is made
    // before the window is shown.
    create();
    if (!context_->makeCurrent(this) || !functions_->initializeOpenGLFunctions()) {
      functions_ = nullptr;
    }
  }
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  // Without X11, GLX or the extension copySubBuffer_ stays null, and partial swaps become whole
  // ones.
  if (functions_ && x11 && context_->nativeInterface<QNativeInterface::QGLXContext>() &&
      copiesSubBuffers(*context_, x11->display())) {
    copySubBuffer_ = reinterpret_cast<decltype(copySubBuffer_)>(
        context_->getProcAddress("glXCopySubBufferMESA"));
    display_ = x11->display();
  }
}

RenderWindow::~RenderWindow() = default;

bool RenderWindow::makeCurrent() {
  if (functions_ == nullptr) return false;
  if (handle() == nullptr) create();
  if (!context_->makeCurrent(this)) return false;
  // Needs the context current. After a whole swap at 200x100 and some parts, a drawable of 180x100
  // is swapped whole once; that records the new size and clears partSwapped_, so the next call
  // does not repeat it.
  if (partSwapped_ && drawableSize() != wholeSwapped_) swapBuffers();
  return true;
}

void RenderWindow::swapBuffers() {
  context_->swapBuffers(this);
  wholeSwapped_ = drawableSize();
  partSwapped_ = false;
  ++swaps_;
}

void RenderWindow::swapBuffers(const QRect& area) {
  const QSize drawable = drawableSize();
  // With a drawable 100 high, an area at y 10 and 20 high has bottom() 29, so its lowest row is
  // 100 - 29 - 1 = 70 rows up.
  if (!copySubBuffer_ || area.contains(QRect(QPoint(0, 0), drawable))) return swapBuffers();
  // GLX counts the rows from the bottom.
  copySubBuffer_(display_, winId(), area.x(), drawable.height() - area.bottom() - 1, area.width(),
                 area.height());
  partSwapped_ = true;
  ++swaps_;
}

QRectF RenderWindow::canvasFrame() const {
  // Until a frame is set, the canvas fills the content and follows its size.
  return canvasFrame_.value_or(QRectF(QPointF(0, 0), QSizeF(contentGeometry().size())));
}

void RenderWindow::setCanvasFrame(const QRectF& frame) {
  canvasFrame_ = frame;
  changed();
}

QSize RenderWindow::drawableSize() const { return drawableSize(size()); }

QSize RenderWindow::drawableSize(const QSize& size) const {
  // A size that was set answers for every `size`; otherwise points are scaled and rounded, 101 at
  // 1.5 giving 152.
  if (drawableSize_) return *drawableSize_;
  const qreal factor = scale();
  return QSize(static_cast<int>(std::lround(size.width() * factor)),
               static_cast<int>(std::lround(size.height() * factor)));
}

void RenderWindow::setDrawableSize(const QSize& size) {
  drawableSize_ = size;
  changed();
}

qreal RenderWindow::scale() const { return scale_.value_or(devicePixelRatio()); }

void RenderWindow::setScale(qreal scale) {
  scale_ = scale;
  changed();
}

QRect RenderWindow::canvasViewport() const {
  // The kept room lies above and left, so content and window share their bottom edge and only x
  // shifts. A frame at (10, 5) with 20 points of room at the left and scale 2 starts at pixel (60,
  // 10).
  const QRectF frame = canvasFrame().translated(contentOffset_.x(), 0);
  const qreal factor = scale();
  return QRect(static_cast<int>(std::lround(frame.x() * factor)),
               static_cast<int>(std::lround(frame.y() * factor)),
               static_cast<int>(std::lround(frame.width() * factor)),
               static_cast<int>(std::lround(frame.height() * factor)));
}

QRect RenderWindow::contentGeometry() const {
  return waiting_.value_or(geometry().adjusted(contentOffset_.x(), contentOffset_.y(), 0, 0));
}

void RenderWindow::setContentGeometry(const QRect& content) {
  const QRect window = geometry();
  if (!isExposed() || !window.intersects(content)) {
    // Both are dropped before setGeometry(), as a resize event it brings about would otherwise
    // apply the old request.
    waiting_.reset();
    contentOffset_ = QPoint();
    setGeometry(content);
    return;
  }
  // One change at a time: the picture is drawn ahead of a window as large
  // as it is on screen.
  if (sizePending()) {
    // Only the latest request is kept; resizeEvent() applies it.
    waiting_ = content;
    return;
  }
  // Moved, the window takes the room it keeps along.
  if (content.size() == contentGeometry().size()) {
    setGeometry(content.adjusted(-contentOffset_.x(), -contentOffset_.y(), 0, 0));
    return;
  }
  // Resized, it keeps its top left where the content's moves right or down.
  const QRect kept(
      QPoint(std::min(window.left(), content.left()), std::min(window.top(), content.top())),
      content.bottomRight());
  // A window at (100, 100) of 200x200 whose content becomes 150x170 at (120, 130) is kept at (100,
  // 100) with 170x200, the offset is (20, 30), and it shrinks in place.
  contentOffset_ = content.topLeft() - kept.topLeft();
  const bool shrinksInPlace = kept.topLeft() == window.topLeft() && kept != window &&
                              kept.width() <= window.width() && kept.height() <= window.height();
  if (beforeResize_) beforeResize_(drawableSize(kept.size()), shrinksInPlace);
  // Content can shrink while the window stays the same, its bottom right unmoved. No resize event
  // can be counted on then, so the redraw is asked for here.
  if (kept == window) {
    changed();
  } else {
    setGeometry(kept);
  }
}

void RenderWindow::exposeEvent(QExposeEvent* event) {
  QWindow::exposeEvent(event);
  if (!isExposed()) return;
  // Recorded only once the context is current, so a failed attempt is tried again at the next
  // expose.
  if (winId() != clearedWindow_ && makeCurrent()) {
    // The window starts out transparent. Mesa's software rasteriser also
    // drops the first swap of a window whose frame sampled textures, so
    // the first swap is this empty one, on each native window Qt makes.
    clearedWindow_ = winId();
    functions_->glBindFramebuffer(GL_FRAMEBUFFER, context_->defaultFramebufferObject());
    functions_->glClearColor(0, 0, 0, 0);
    functions_->glClear(GL_COLOR_BUFFER_BIT);
    swapBuffers();
  }
  changed();
}

void RenderWindow::resizeEvent(QResizeEvent* event) {
  QWindow::resizeEvent(event);
  // Must come before sizePending() is asked, or the size just made would still count as pending.
  appliedSize_ = event->size();
  // waiting_ is emptied before the call: left set, contentGeometry() would return the request
  // itself and the resize would pass for a move.
  if (waiting_ && !sizePending()) setContentGeometry(*std::exchange(waiting_, std::nullopt));
  changed();
}

void RenderWindow::changed() {
  if (recomposite_) recomposite_();
}

}  // namespace platform::gl
