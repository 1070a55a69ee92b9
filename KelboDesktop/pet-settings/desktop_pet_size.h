// The sizes a desktop pet may have: its on-screen height in points, from
// 180 to 480, 300 by default. Constants and one pure function; any thread.
#pragma once

namespace pet_settings {

struct DesktopPetSize {
  static constexpr double minimum = 180;
  static constexpr double maximum = 480;
  static constexpr double standard = 300;

  // The size limited to minimum...maximum (a NaN stays NaN: callers check
  // finiteness before they store a size).
  static double clamped(double value);
};

}  // namespace pet_settings
