// The QR code of a web address, for a phone to scan from the screen: error
// correction level M over the address text's UTF-8 bytes exactly as given,
// one pixel per module inside a white margin of 4 modules, then enlarged 6
// times by repeating pixels, so every module is a sharp 6 × 6 block of pure
// black or white. Nothing when the text cannot be encoded (too long for
// any version, empty) or no image can be made; nothing is logged.
//
// Stateless; each call makes its own code. Callers keep the image rather
// than render again. Any thread.
#pragma once

#include <QImage>

#include <optional>
#include <string_view>

namespace works::QRCodeRenderer {

inline constexpr int kMargin = 4;
inline constexpr int kScale = 6;

// An image of side 6 × (modules + 8) pixels, device pixel ratio 1.
std::optional<QImage> image(std::string_view url);

}  // namespace works::QRCodeRenderer
