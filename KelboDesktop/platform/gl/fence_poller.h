// GPU completion for one GL context: each submitted draw leaves a fence
// (glFenceSync) and a completion; poll() runs the completions of the fences
// that have signalled, oldest first, on the calling (GUI) thread. While any
// fence is pending a 1 ms timer polls by itself, so completions need no
// thread of their own; the owner may also poll at its display ticks.
// Tests replace the signalled check to hold frames on the "GPU" for as
// long as they like. GUI thread only; the context must outlive the poller.
#pragma once

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QSurface>
#include <QTimer>

#include <deque>
#include <functional>

namespace platform::gl {

class FencePoller {
 public:
  using Check = std::function<bool(GLsync)>;

  FencePoller(QOpenGLContext& context, QSurface& surface, QOpenGLFunctions_3_3_Core& gl);
  // Drops the pending fences without running their completions.
  ~FencePoller();
  FencePoller(const FencePoller&) = delete;
  FencePoller& operator=(const FencePoller&) = delete;

  // Inserts a fence after the commands issued so far (the context must be
  // current) and runs `completion` once it has signalled.
  void fence(std::function<void()> completion);
  void poll();
  size_t pending() const { return pending_.size(); }

  void setCheckForTesting(Check check) { check_ = std::move(check); }

 private:
  bool isCurrent() const;
  struct Pending {
    GLsync sync;
    std::function<void()> completion;
  };
  bool signalled(GLsync sync);

  QOpenGLContext& context_;
  QSurface& surface_;
  QOpenGLFunctions_3_3_Core& gl_;
  std::deque<Pending> pending_;
  QTimer timer_;
  Check check_;
};

}  // namespace platform::gl
