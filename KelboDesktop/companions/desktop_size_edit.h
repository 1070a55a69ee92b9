// One edit of a pet's size, as a resize gesture, the size panel or the
// settings page makes it: previews change the size without storing it, and
// the finish tells whether the edit changed anything, so that the caller
// stores (and reports) only then.
//
// The caller's protocol: for every proposed size call preview() with the
// size saved now, apply a returned size to the pet without storing it; when
// the gesture or panel ends call finish() with the size saved now and store
// only when it returns true. A plain value; one owner, any single thread.
#pragma once

#include <optional>

namespace companions {

class DesktopSizeEdit {
 public:
  // The size to apply for `proposed`, or none when nothing is to change:
  // a proposal that is not finite or lies outside the allowed sizes (tested
  // before rounding), or whose whole-point rounding equals `current`. The
  // first size returned starts an edit that remembers `current`.
  std::optional<double> preview(double current, double proposed);
  // Whether the edit in progress changed the size: one began and its first
  // size differs from `current`. Ends the edit in every case.
  bool finish(double current);

  // The size when the edit began; none when no edit is in progress.
  std::optional<double> initial() const { return initial_; }

 private:
  std::optional<double> initial_;
};

}  // namespace companions
