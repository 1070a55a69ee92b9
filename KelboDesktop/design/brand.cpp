/*
 * Supplies the brand's colours, gradient and images. The free functions in Brand go through one
 * process-wide BrandImages, which starts from the main resource folder. Its named getters lead to
 * member(), which picks a slot and a table row by the same index and fills the slot on first use.
 * Getters return references into the slots, so a reference from a separate BrandImages must not
 * outlive that object.
 */
#include "design/brand.h"

#include "platform/resources/resource_folder.h"

namespace design {
namespace {

struct ImageFile {
  const char* name;
  bool menuBar;
};

// Indexed by BrandImages::Member, so the rows must keep the enum's order: kTray is 5, and row 5 is
// the template image. A member added to the enum needs its row at the same position.
constexpr ImageFile kImageFiles[] = {
    {"Mood.png", false},         {"Health.png", false},     {"AppIcon.png", false},
    {"GoogleSignIn.svg", false}, {"GooglePlay.svg", false}, {"VoveDarAri.png", true},
};

const BrandImages& installedImages() {
  static const BrandImages images(platform::resources::ResourceFolder::main().resources());
  return images;
}

}  // namespace

BrandImages::BrandImages(std::optional<std::filesystem::path> resources)
    : resources_(std::move(resources)) {}

const std::optional<BrandImage>& BrandImages::member(Member which) const {
  Slot& slot = slots_[which];
  // The once flag is spent even when there is no folder or the load gives nothing, which makes
  // absence permanent. Concurrent first callers wait here until the slot is filled, so the
  // reference returned below is to a settled value.
  std::call_once(slot.once, [&] {
    if (!resources_) return;
    const ImageFile& file = kImageFiles[which];
    slot.image = BrandImage::load(*resources_ / file.name);
    if (slot.image && file.menuBar) {
      slot.image = slot.image->asTemplate(QSizeF(18, 18), QString::fromUtf8(Brand::name.data()));
    }
  });
  return slot.image;
}

const std::optional<BrandImage>& BrandImages::moodIcon() const { return member(kMood); }
const std::optional<BrandImage>& BrandImages::healthIcon() const { return member(kHealth); }
const std::optional<BrandImage>& BrandImages::icon() const { return member(kIcon); }
const std::optional<BrandImage>& BrandImages::googleSignIn() const { return member(kGoogleSignIn); }
const std::optional<BrandImage>& BrandImages::googlePlay() const { return member(kGooglePlay); }
const std::optional<BrandImage>& BrandImages::trayIcon() const { return member(kTray); }

namespace Brand {

QColor controlInk(const QPalette& palette) { return palette.color(QPalette::WindowText); }
QColor canvas(const QPalette& palette) { return palette.color(QPalette::Window); }

#define KELBO_BRAND_COLOR(member, r, g, b)       \
  const QColor& member() {                       \
    static const QColor color = QColor(r, g, b); \
    return color;                                \
  }

KELBO_BRAND_COLOR(mood, 246, 132, 223)
KELBO_BRAND_COLOR(moodLow, 240, 102, 255)
KELBO_BRAND_COLOR(health, 255, 149, 78)
KELBO_BRAND_COLOR(healthLow, 255, 91, 91)

#undef KELBO_BRAND_COLOR

const QLinearGradient& primaryGradient() {
  static const QLinearGradient gradient = [] {
    // In object mode the coordinates are fractions of the filled shape with y pointing down, so
    // (1, 0) is its top right corner and (0, 1) its bottom left, at any size.
    QLinearGradient g(QPointF(1, 0), QPointF(0, 1));
    g.setCoordinateMode(QGradient::ObjectMode);
    g.setColorAt(0, QColor(186, 117, 255));
    g.setColorAt(1, QColor(255, 130, 132));
    return g;
  }();
  return gradient;
}

const std::optional<BrandImage>& moodIcon() { return installedImages().moodIcon(); }
const std::optional<BrandImage>& healthIcon() { return installedImages().healthIcon(); }
const std::optional<BrandImage>& icon() { return installedImages().icon(); }
const std::optional<BrandImage>& googleSignIn() { return installedImages().googleSignIn(); }
const std::optional<BrandImage>& googlePlay() { return installedImages().googlePlay(); }
const std::optional<BrandImage>& trayIcon() { return installedImages().trayIcon(); }

}  // namespace Brand
}  // namespace design
