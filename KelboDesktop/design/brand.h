// The brand: the product's name, colours, gradient and resource images.
// controlInk() and canvas() follow the palette of the widget that paints
// (its text and window colours), so they change with a light or dark
// palette; the other colours never change.
//
// Every member but `name` is made once per process on first use (thread-
// safe) and then shared; an image that is missing or does not decode stays
// absent for the whole process, and is not looked for again. The images come
// from the bundle's resource folder.
#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QPalette>

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "design/brand_image.h"

namespace design {

// The brand images of one resource folder, each loaded on its first use.
// Brand holds the one of the bundle; tests make their own.
class BrandImages {
 public:
  explicit BrandImages(std::optional<std::filesystem::path> resources);

  const std::optional<BrandImage>& moodIcon() const;      // "Mood.png"
  const std::optional<BrandImage>& healthIcon() const;    // "Health.png"
  const std::optional<BrandImage>& icon() const;          // "AppIcon.png"
  const std::optional<BrandImage>& googleSignIn() const;  // "GoogleSignIn.svg"
  const std::optional<BrandImage>& googlePlay() const;    // "GooglePlay.svg"
  // "VoveDarAri.png" as a template of 18 by 18 points described "KELBO".
  const std::optional<BrandImage>& trayIcon() const;

 private:
  struct Slot {
    std::once_flag once;
    std::optional<BrandImage> image;
  };
  enum Member { kMood, kHealth, kIcon, kGoogleSignIn, kGooglePlay, kTray, kCount };

  const std::optional<BrandImage>& member(Member which) const;

  std::optional<std::filesystem::path> resources_;
  mutable std::array<Slot, kCount> slots_;
};

namespace Brand {

inline constexpr std::string_view name = "KELBO";

// The palette's text colour: the tint of controls and actions.
QColor controlInk(const QPalette& palette);
// The palette's window colour: the background of windows, pages, surfaces.
QColor canvas(const QPalette& palette);

const QColor& mood();       // a pet's mood above 50
const QColor& moodLow();    // a pet's mood at 50 or below
const QColor& health();     // a pet's health above 50
const QColor& healthLow();  // a pet's health at 50 or below

// From (186, 117, 255) at the top trailing corner to (255, 130, 132) at the
// bottom leading corner of the shape it fills (object coordinates). All ten
// interface languages are written left to right, so trailing is right.
const QLinearGradient& primaryGradient();

const std::optional<BrandImage>& moodIcon();
const std::optional<BrandImage>& healthIcon();
const std::optional<BrandImage>& icon();
const std::optional<BrandImage>& googleSignIn();
const std::optional<BrandImage>& googlePlay();
const std::optional<BrandImage>& trayIcon();

}  // namespace Brand
}  // namespace design
