/*
 * Runs a table of addresses through fromAddress(), checking only whether a url is kept, then looks
 * up one present and one absent movie in a temporary resource folder.
 */
#include "works/preview_video_view.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "works/red_movie_test_support.h"

namespace works {
namespace {

using testing::redMovie;

TEST(PreviewVideoViewTest, AddressesAndBundledMovies) {
  struct Case {
    const char* address;
    bool kept;
  };
  // Between them the refused rows cover a wrong scheme, a missing host, a user alone, a user with
  // password, and an empty string.
  const Case cases[] = {
      {"https://cdn.test/loop.mp4", true},
      {"HTTPS://cdn.test/loop.mp4", true},
      {"http://cdn.test/loop.mp4", false},
      {"file:///tmp/loop.mp4", false},
      {"https:///loop.mp4", false},
      {"https://user@cdn.test/loop.mp4", false},
      {"https://u:p@cdn.test/loop.mp4", false},
      {"", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.address);
    EXPECT_EQ(PreviewVideoView::fromAddress(QString::fromUtf8(test.address), true).url.has_value(),
              test.kept);
  }
  QTemporaryDir resources;
  // The file is Loop.mp4 but is asked for as Loop, since bundledMovie() adds the extension.
  const QString movie = redMovie(resources, QStringLiteral("Loop.mp4"));
  const auto resourceFolder =
      platform::resources::ResourceFolder::withResources(resources.path().toStdString());
  EXPECT_EQ(PreviewVideoView::bundledMovie(resourceFolder, "Loop", true).url,
            QUrl::fromLocalFile(movie));
  EXPECT_FALSE(PreviewVideoView::bundledMovie(resourceFolder, "Missing", true).url);
}

}  // namespace
}  // namespace works
