#include "platform/gl/fence_poller.h"

namespace platform::gl {

FencePoller::FencePoller(QOpenGLContext& context, QSurface& surface, QOpenGLFunctions_3_3_Core& gl)
    : context_(context), surface_(surface), gl_(gl) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(1);
  QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
}

FencePoller::~FencePoller() {
  if (pending_.empty() || !context_.makeCurrent(&surface_)) return;
  for (const Pending& entry : pending_) gl_.glDeleteSync(entry.sync);
}

void FencePoller::fence(std::function<void()> completion) {
  pending_.push_back({gl_.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0), std::move(completion)});
  // Make sure the fence reaches the GPU, or it could never signal.
  gl_.glFlush();
  if (!timer_.isActive()) timer_.start();
}

bool FencePoller::signalled(GLsync sync) {
  if (check_) return check_(sync);
  return gl_.glClientWaitSync(sync, 0, 0) != GL_TIMEOUT_EXPIRED;
}

// Making a current context current again still costs a round through
// the GL dispatch; the renderer polls right after drawing.
bool FencePoller::isCurrent() const {
  return QOpenGLContext::currentContext() == &context_ && context_.surface() == &surface_;
}

void FencePoller::poll() {
  if (pending_.empty()) {
    timer_.stop();
    return;
  }
  if (!isCurrent() && !context_.makeCurrent(&surface_)) return;
  while (!pending_.empty() && signalled(pending_.front().sync)) {
    Pending done = std::move(pending_.front());
    pending_.pop_front();
    gl_.glDeleteSync(done.sync);
    // The completion may submit again or destroy what owns this poller's
    // users, so it runs last and touches nothing of the entry afterwards.
    done.completion();
  }
  if (pending_.empty()) timer_.stop();
}

}  // namespace platform::gl
