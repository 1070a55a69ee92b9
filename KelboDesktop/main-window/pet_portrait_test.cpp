/*
 * Checks the portrait at two levels. The first tests look at address rules and widget state alone,
 * without waiting for a load; the PortraitLoading tests run an HttpsImageLoader against the
 * fixture's local service. There show() builds a large portrait and runs the event loop until
 * posterLoadEnded, and the service's record of requests tells which addresses were fetched. Two
 * helpers write the PNG files, one of them with a false size in its header.
 */
#include "main-window/pet_portrait.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>

#include "design/controls/local_service_fixture.h"
#include "main-window/home_test_support.h"
#include "testing/event_loop.h"
#include "works/preview_video_view.h"

namespace main_window {
namespace {

using design::AccessibilitySettings;
using design::testing::ScopedAccessibility;
using design::testing::TestWindow;
using local_service::Step;
using namespace main_window::testing;

TEST(PortraitRule, PosterChoiceAndTheSecureUrlRule) {
  // The still goes in as makeItem()'s second argument, which fills the thumbnail that posterUrl()
  // reads, so no movie address is needed.
  const auto with = [](std::optional<std::string> still, std::optional<std::string> cover,
                       std::string avatar) {
    DesktopPet pet = makePet(1);
    pet.avatar_url = std::move(avatar);
    pet.preview_media = DesktopPet::PreviewMedia{};
    if (cover) pet.preview_media->cover = makeItem(cover);
    if (still) pet.preview_media->preview_video = makeItem(std::nullopt, still);
    return pet;
  };
  // A row gives still, cover and avatar, then the poster expected. An upper-case scheme passes and
  // comes back in lower case, an empty host or another scheme falls through to the next candidate,
  // user info and a port are let through, and 10000 characters exceed the limit of 8192.
  const struct {
    DesktopPet pet;
    std::optional<QString> poster;
  } cases[] = {
      {with("https://h/still", "https://h/cover", "https://h/avatar"), "https://h/still"},
      {with("http://h/still", "https://h/cover", "https://h/avatar"), "https://h/cover"},
      {with(std::nullopt, std::nullopt, "https://h/avatar"), "https://h/avatar"},
      {with("HTTPS://h/still", std::nullopt, ""), "https://h/still"},
      {with("https:///still", "ftp://h/cover", "https://u:p@h:1/avatar"), "https://u:p@h:1/avatar"},
      {with("https://", "https:h", "not a url"), std::nullopt},
      {with(std::string(10000, 'x'), std::nullopt, "http://h/avatar"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto poster = posterUrl(c.pet);
    EXPECT_EQ(poster.has_value(), c.poster.has_value()) << c.pet.avatar_url;
    if (poster && c.poster) {
      EXPECT_EQ(poster->toString(), *c.poster);
    }
  }
  EXPECT_FALSE(secureUrl(std::nullopt));
  // The prefix adds 8 characters to 8192, so the text is 8200 long and fails on length although
  // its scheme is right.
  EXPECT_FALSE(secureUrl("https://" + std::string(kMaxUrlLength, 'h')));
}

// Pins the difference between the two rules: movieUrl() accepts an address with user info, while
// PreviewVideoView::fromAddress() gives no url for it.
TEST(PortraitRule, AMovieWithUserInfoPassesThePortraitButPlaysNothing) {
  DesktopPet pet = makePet(1);
  pet.preview_media = DesktopPet::PreviewMedia{};
  pet.preview_media->preview_video = makeItem("https://me:pw@h/movie.mp4");
  ASSERT_TRUE(movieUrl(pet).has_value());
  EXPECT_FALSE(works::PreviewVideoView::fromAddress(movieUrl(pet)->toString(), true).url);
}

TEST(PortraitForms, CompactAndLargeWithReduceMotion) {
  TestWindow window;
  DesktopPet pet = makePet(1);
  pet.preview_media = DesktopPet::PreviewMedia{};
  // The checks below read widget state alone, so no movie has to arrive from this address.
  pet.preview_media->preview_video = makeItem("https://127.0.0.1:1/movie.mp4");
  DesktopPetPortrait compact(pet, true, true, &window);
  EXPECT_EQ(compact.movie(), nullptr);
  EXPECT_EQ(compact.cornerRadius(), 8);
  EXPECT_EQ(compact.placeholderSize(), 16);

  DesktopPetPortrait large(pet, false, true, &window);
  ASSERT_NE(large.movie(), nullptr);
  EXPECT_EQ(large.cornerRadius(), 12);
  EXPECT_EQ(large.placeholderSize(), 32);
  EXPECT_TRUE(large.moviePlaying());
  {
    // The setting holds for this block. moviePlaying() reads it at each call, and the surface
    // stays because the source has not changed.
    ScopedAccessibility reduce(AccessibilitySettings{.reduceMotion = true});
    EXPECT_FALSE(large.moviePlaying());
    EXPECT_NE(large.movie(), nullptr);
  }
  large.setActive(false);
  EXPECT_FALSE(large.moviePlaying());

  // Refused for its scheme, so movieUrl() gives none and setPet() removes the surface.
  pet.preview_media->preview_video->url = "http://127.0.0.1:1/movie.mp4";
  large.setPet(pet);
  EXPECT_EQ(large.movie(), nullptr);
}

// Writes a PNG of one colour.
void writePng(const std::filesystem::path& file, QColor colour, QSize size = {64, 64}) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  image.save(QString::fromStdString(file.string()), "PNG");
}

// A PNG whose header declares `side` × `side` pixels.
void writeHugePng(const std::filesystem::path& file, quint32 side) {
  QImage image(1, 1, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  // In a PNG the header's width starts at byte 16 and its height at byte 20, high byte first:
  // 30000 is written as 00 00 75 30.
  for (int at : {16, 20}) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((side >> (24 - 8 * i)) & 0xFF);
  }
  // The header's CRC covers the 17 bytes from its type at 12 to the end of its data at 28 and is
  // stored at 29. It is worked out again so that the file is not rejected for a wrong checksum
  // instead of its size.
  quint32 crc = 0xFFFFFFFF;
  for (int i = 12; i < 29; ++i) {
    crc ^= static_cast<quint8>(bytes[i]);
    // The term 0 - (crc & 1) is all ones for a set low bit and zero otherwise, so the polynomial
    // is mixed in just for a set bit.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  crc ^= 0xFFFFFFFF;
  for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
  QFile out(QString::fromStdString(file.string()));
  out.open(QIODevice::WriteOnly);
  out.write(bytes);
}

class PortraitLoading : public design::testing::LocalServiceTest {
 protected:
  PortraitLoading() {
    loader = new design::HttpsImageLoader(trust());
    // Installed before a portrait exists, since loadPoster() looks the loader up from the widget.
    // The window is shown because a portrait starts loading once it is visible.
    design::HttpsImageLoader::install(window, loader);
    window.resize(300, 300);
    window.show();
    const auto folder = suiteFolder();
    writePng(folder / "red.png", Qt::red);
    writePng(folder / "blue.png", Qt::blue);
    service_->serveFile("/media/red.png", folder / "red.png");
    service_->serveFile("/media/blue.png", folder / "blue.png");
  }

  // The tests compare this with a count taken before they act, so earlier requests do not matter.
  size_t requestsOf(const std::string& path) const {
    size_t count = 0;
    for (const auto& request : service_->requests()) count += request.path == path ? 1 : 0;
    return count;
  }

  // Shows a large portrait of `pet` and waits for its poster's load.
  std::unique_ptr<DesktopPetPortrait> show(const DesktopPet& pet, bool* loaded) {
    auto portrait = std::make_unique<DesktopPetPortrait>(pet, false, false, &window);
    std::optional<bool> ended;
    // The order counts: showing starts the load, so the listener must be connected and the size
    // set by then, as loadPoster() does nothing at an empty size.
    QObject::connect(portrait.get(), &DesktopPetPortrait::posterLoadEnded,
                     [&](bool result) { ended = result; });
    portrait->setGeometry(0, 0, 196, 168);
    portrait->show();
    EXPECT_TRUE(testing_support::runUntil([&] { return ended.has_value(); }));
    *loaded = ended.value_or(false);
    return portrait;
  }

  TestWindow window;
  design::HttpsImageLoader* loader;
};

TEST_F(PortraitLoading, LoadsTheChosenPosterAndNeverRequestsARefusedOne) {
  const size_t redRequests = requestsOf("/media/red.png");
  const size_t blueRequests = requestsOf("/media/blue.png");
  DesktopPet pet = makePet(1);
  std::string http = address("/media/blue.png");
  http.replace(0, 5, "http");
  pet.preview_media = DesktopPet::PreviewMedia{};
  pet.preview_media->cover = makeItem(address("/media/red.png"));
  pet.preview_media->preview_video = makeItem(std::nullopt, http);
  // Blue stands behind both the refused still and the avatar, so an unchanged blue count proves
  // that neither was fetched.
  pet.avatar_url = address("/media/blue.png");
  bool loaded = false;
  auto portrait = show(pet, &loaded);
  EXPECT_TRUE(loaded);
  const QImage image = design::testing::render(*portrait, Qt::white);
  // The point (98, 84) is the middle of the 196 × 168 portrait.
  EXPECT_TRUE(design::testing::near(design::testing::at(image, 98, 84), Qt::red));
  EXPECT_EQ(requestsOf("/media/red.png"), redRequests + 1);
  EXPECT_EQ(requestsOf("/media/blue.png"), blueRequests);
}

TEST_F(PortraitLoading, HostilePostersEndOnThePlaceholder) {
  const auto folder = suiteFolder();
  writePng(folder / "large.png", Qt::green, {2200, 2200});
  // A tiny file that claims 900 million pixels.
  writeHugePng(folder / "huge.png", 30000);
  {
    // 5 MiB is above kPosterByteCap of 4 MiB. The block closes the file, so its bytes are written
    // out before it is served.
    QFile noise(QString::fromStdString((folder / "oversized.bin").string()));
    noise.open(QIODevice::WriteOnly);
    noise.write(QByteArray(5 * 1024 * 1024, 'x'));
  }
  service_->serveFile("/media/huge.png", folder / "huge.png");
  service_->serveFile("/media/oversized.png", folder / "oversized.bin");
  std::string http = address("/media/red.png");
  http.replace(0, 5, "http");
  // Redirects to the plain HTTP address of red.png; the unchanged red count at the end shows that
  // it was not followed.
  service_->script("/media/moved.png", Step::redirect(302, http));
  const size_t redRequests = requestsOf("/media/red.png");

  for (const std::string path : {"/media/huge.png", "/media/oversized.png", "/media/moved.png"}) {
    DesktopPet pet = makePet(1);
    pet.avatar_url = address(path);
    bool loaded = true;
    auto portrait = show(pet, &loaded);
    EXPECT_FALSE(loaded) << path;
    EXPECT_FALSE(portrait->hasPosterImage());
    // At least one request shows that the address passed secureUrl() and the load failed later.
    EXPECT_GE(requestsOf(path), 1u) << path;
  }
  EXPECT_EQ(requestsOf("/media/red.png"), redRequests);
}

}  // namespace
}  // namespace main_window
