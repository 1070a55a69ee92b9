// One resize gesture of a pet view (the Alt+scroll resize): whether it is
// under way and the unrounded size it has reached. Each scroll step scales
// the size exponentially, so equal deltas scale by equal ratios, within the
// allowed pet sizes. A plain value owned by the pet view; any thread.
#pragma once

#include <optional>

namespace presentation {

class PetScaleGesture {
 public:
  PetScaleGesture() = default;
  explicit PetScaleGesture(bool isActive) : isActive_(isActive) {}

  bool isActive() const { return isActive_; }
  // Starts the gesture at `size`, clamped; at the standard size when `size`
  // is not finite.
  void begin(double size);
  // The size after one scroll delta, rounded to a whole point (halves away
  // from zero); none when the gesture is not active or `delta` is not
  // finite. `precise` deltas are pixels (trackpads), others wheel lines;
  // `inverted` is natural scrolling.
  std::optional<double> scroll(double delta, bool precise, bool inverted);
  // Whether the gesture was active; it is not any more.
  bool end();

 private:
  bool isActive_ = false;
  double value_ = 300;
};

}  // namespace presentation
