// The application's hold on one engine resource lease: the clip's files stay
// leased while anything (a preparation, a player item, a frame source, a
// cached frame, a frame on the GPU) keeps a reference. Shared through
// std::shared_ptr; when the last reference goes, the release action runs
// exactly once, on whichever thread dropped it, so the action must be safe
// to run on any thread. Nothing can release a lease early.
#pragma once

#include <functional>
#include <memory>

namespace engine_bridge {

class ResourceLease {
 public:
  explicit ResourceLease(std::function<void()> released) : released_(std::move(released)) {}
  ~ResourceLease() {
    if (released_) released_();
  }
  ResourceLease(const ResourceLease&) = delete;
  ResourceLease& operator=(const ResourceLease&) = delete;

 private:
  std::function<void()> released_;
};

}  // namespace engine_bridge
