// The works page in a real window under Xvfb against the local service's
// default world, over real HTTPS: the creation grid, the creation sheet
// playing its movie, the post grid and a post with two movies, each saved
// as a screenshot (for a person to look at) and checked for the pixels
// that must be there; and the keyboard through xdotool: Tab and Return
// open a post, Escape closes it with focus back on its tile.
#include <gtest/gtest.h>
#include "build_paths.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>

#include <filesystem>
#include <memory>

#include "account/api_client_fixture.h"
#include "account/https_transport.h"
#include "design/app_localization.h"
#include "design/controls/content_change.h"
#include "design/controls/limited_text.h"
#include "design/ui_environment.h"
#include "platform/network/tls_configuration.h"
#include "testing/event_loop.h"
#include "testing/local_service_test.h"
#include "works/creation_artwork.h"
#include "works/creation_detail_view.h"
#include "works/creation_list.h"
#include "works/movie_preview.h"
#include "works/post_detail_view.h"
#include "works/post_grid.h"
#include "works/work_image_loader.h"
#include "works/work_image_view.h"
#include "works/work_movie_surface.h"
#include "works/work_thumbnail.h"
#include "works/works_api.h"
#include "works/works_flow_grid.h"
#include "works/works_session.h"
#include "works/works_view.h"

namespace works {
namespace {

using testing_support::runUntil;
using testing_support::settle;

constexpr int64_t kDemoAccount = 1001;

// A colour no part of the interface has: the pictures' sky and hills.
bool colourful(QColor color) {
  const int high = std::max({color.red(), color.green(), color.blue()});
  const int low = std::min({color.red(), color.green(), color.blue()});
  return high - low > 40;
}

// The share of colourful pixels in what `image` shows of `area`, on a grid
// of 10 × 10.
double colourfulShare(const QImage& image, QRect area) {
  area = area.intersected(image.rect());
  int hits = 0;
  for (int row = 0; row < 10; ++row) {
    for (int column = 0; column < 10; ++column) {
      const QPoint point(area.left() + area.width() * (2 * column + 1) / 20,
                         area.top() + area.height() * (2 * row + 1) / 20);
      hits += colourful(image.pixelColor(point)) ? 1 : 0;
    }
  }
  return hits / 100.0;
}

QString xdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  EXPECT_TRUE(process.waitForStarted());
  runUntil([&] { return process.state() == QProcess::NotRunning; });
  EXPECT_EQ(process.exitCode(), 0) << arguments.join(' ').toStdString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

class WorksPageXvfbTest : public testing_support::LocalServiceTest<8> {
 protected:
  static void SetUpTestSuite() {
    LocalServiceTest::SetUpTestSuite();
    av_log_set_level(AV_LOG_FATAL);
  }

  void SetUp() override {
    LocalServiceTest::SetUp();
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "no xdotool";
    WorkMovieSurface::setScreenReaderProbeForTesting([] { return false; });
    credentials.token = service_->mintSession(kDemoAccount).accessToken;
    credentials.refresher = [] { return service_->mintSession(kDemoAccount).accessToken; };
    const QSslConfiguration tls = platform::network::tlsConfiguration(service_->caPath());
    transport = std::make_unique<account::URLSessionTransport>(tls);
    client = std::make_unique<account::APIClient>(
        service_->origin(), *transport, credentials,
        account::fixture::fixedContext(account::fixture::signedInContext()), [](auto&, auto&) {});
    api = std::make_unique<WorksAPI>(*client);
    session = std::make_unique<WorksSession>(*api);
    account::LocalAccount account;
    account.id = std::to_string(kDemoAccount);
    account.sessionKey = "xvfb";
    session->configure(account, "en");
    loader = std::make_unique<WorkImageLoader>(WorkImageDownloadSettings{
        tls, std::chrono::seconds(10), std::chrono::seconds(20), 33'554'432, temporary.path()});
    context.loader = loader.get();
    context.movies.tls = tls;
    strings =
        std::make_unique<design::AppLocalization>(nullptr, std::filesystem::path(KELBO_RESOURCES),
                                                  [] { return std::vector<std::string>{"en"}; });

    window = std::make_unique<QWidget>();
    design::UiEnvironment::Values values;
    values.strings = strings.get();
    design::UiEnvironment::install(*window, values);
    window->setGeometry(40, 40, 900, 680);
    view = new WorksView(
        *session, [](bool) {}, context, window.get());
    view->setGeometry(window->rect());
    window->show();
    activate(*window);
    ASSERT_TRUE(runUntil([&] { return window->windowHandle()->isExposed(); }));
  }
  void TearDown() override {
    window.reset();
    settle();
    if (client) client->close();
    WorkMovieSurface::setScreenReaderProbeForTesting(nullptr);
  }

  static void activate(QWidget& widget) {
    runUntil([&] {
      if (!widget.isActiveWindow()) {
        widget.activateWindow();
        QApplication::setActiveWindow(&widget);
      }
      return widget.isActiveWindow();
    });
  }

  // What the X server shows of `widget`'s window.
  static QImage grab(QWidget& widget) {
    settle();
    return widget.screen()->grabWindow(widget.window()->winId()).toImage();
  }
  // The same, saved under `name`.
  static QImage screenshot(QWidget& widget, const QString& name) {
    QImage shot = grab(widget);
    QDir().mkpath(KELBO_SCREENSHOTS);
    shot.save(QDir(KELBO_SCREENSHOTS).filePath(name));
    return shot;
  }
  // `widget`'s rectangle within its window's screenshot.
  static QRect inWindow(const QWidget& widget) {
    return QRect(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size());
  }
  static bool loaded(const WorkImageView* image) {
    return image && image->look() == WorkImageView::Look::image;
  }
  // Clicks the middle of the part of `widget` that shows: a block partly
  // below the scrolling area's edge has its own middle off the screen.
  static void click(const QWidget& widget) {
    const QPoint centre = widget.mapToGlobal(widget.visibleRegion().boundingRect().center());
    xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
    settle();
  }
  static void key(const QString& name) {
    xdotool({"key", name});
    settle();
  }

  QTemporaryDir temporary;
  account::fixture::HeldCredentials credentials;
  std::unique_ptr<account::URLSessionTransport> transport;
  std::unique_ptr<account::APIClient> client;
  std::unique_ptr<WorksAPI> api;
  std::unique_ptr<WorksSession> session;
  std::unique_ptr<WorkImageLoader> loader;
  std::unique_ptr<design::AppLocalization> strings;
  WorksViewContext context;
  std::unique_ptr<QWidget> window;
  WorksView* view = nullptr;
};

TEST_F(WorksPageXvfbTest, CreationGridAndTheSheetPlayingItsMovie) {
  auto& pager = session->creations();
  ASSERT_TRUE(runUntil([&] { return pager.loaded() && !pager.loading(); }));
  ASSERT_GE(pager.items().size(), 6u);
  auto* grid = view->creationList()->grid();
  auto* still = static_cast<CreationCard*>(grid->card("1:c-still"));
  ASSERT_NE(still, nullptr);
  ASSERT_TRUE(runUntil([&] { return loaded(still->thumbnail()->image()); }));
  const QImage shot = screenshot(*window, "creation-grid.png");
  EXPECT_GT(colourfulShare(shot, inWindow(*still->thumbnail())), 0.3);
  // The chips and the title sit above the grid.
  EXPECT_EQ(view->findChild<QWidget*>("works.filter.0")->isVisible(), true);

  auto* movieCard = static_cast<CreationCard*>(grid->reveal("1:c-movie"));
  ASSERT_NE(movieCard, nullptr);
  click(*movieCard);
  ASSERT_TRUE(runUntil([&] { return view->creationDetail() != nullptr; }));
  QDialog* sheet = view->creationSheet();
  activate(*sheet);
  WorkMoviePreview* preview = view->creationDetail()->artwork()->moviePreview();
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(runUntil([&] { return preview->phase() == WorkMoviePhase::ready; },
                       std::chrono::seconds(20)));
  ASSERT_TRUE(runUntil([&] { return preview->coverLayer()->isHidden(); }));
  const QRect artwork = inWindow(*view->creationDetail()->artwork());
  const QImage first = screenshot(*sheet, "creation-sheet.png");
  EXPECT_GT(colourfulShare(first, artwork), 0.8);
  // Playing: the picture moves, as soon as the decoder shows its next frame.
  EXPECT_TRUE(runUntil([&] { return grab(*sheet).copy(artwork) != first.copy(artwork); },
                       std::chrono::seconds(20)));
  screenshot(*sheet, "creation-sheet-later.png");

  key("Escape");
  ASSERT_TRUE(runUntil([&] { return !session->preview(); }));
  EXPECT_EQ(view->creationSheet(), nullptr);
}

TEST_F(WorksPageXvfbTest, PostGridAndAPostWithTwoMovies) {
  view->sectionButton(WorksSection::posts)->click();
  auto& pager = session->posts();
  ASSERT_TRUE(runUntil([&] { return pager.loaded() && !pager.loading(); }));
  PostTile* pictures = view->postGrid()->tile("p-pictures");
  ASSERT_NE(pictures, nullptr);
  ASSERT_TRUE(runUntil([&] { return loaded(pictures->thumbnail()->image()); }));
  const QImage grid = screenshot(*window, "post-grid.png");
  EXPECT_GT(colourfulShare(grid, inWindow(*pictures->thumbnail())), 0.3);
  EXPECT_FALSE(view->postGrid()->tile("p-text")->excerpt().text().isEmpty());

  auto* twoMovies = static_cast<PostTile*>(view->postGrid()->grid()->reveal("p-two-movies"));
  ASSERT_NE(twoMovies, nullptr);
  click(*twoMovies);
  ASSERT_TRUE(runUntil([&] {
    return view->postDetail() && view->postDetail()->entered() && session->detail() &&
           view->postDetail()->content() && view->postDetail()->content()->movie(2);
  }));
  PostContent* content = view->postDetail()->content();
  EXPECT_EQ(content->activeMovie(), std::nullopt);
  PostMovie* second = content->movie(2);
  ASSERT_NE(second->playButton(), nullptr);
  // Clicked where the cover stays: once the page has slid in and the movie
  // shows in the scrolling area.
  ASSERT_TRUE(
      runUntil([&] { return !view->postChange()->isAnimating() && second->visibleInViewport(); }));
  // A loaded X server may drop a click that lands while it is still moving
  // the pointer: while no preview came, the click is tried again, up to
  // three times.
  for (int tries = 0; tries < 3 && !second->preview(); ++tries) {
    click(*second->playButton());
    runUntil([&] { return second->preview() != nullptr; });
  }
  ASSERT_NE(second->preview(), nullptr);
  ASSERT_TRUE(runUntil([&] { return second->preview()->phase() == WorkMoviePhase::ready; },
                       std::chrono::seconds(20)));
  const QImage shot = screenshot(*window, "post-two-movies.png");
  EXPECT_GT(colourfulShare(shot, inWindow(*second)), 0.6);
  // The first stays a cover with its play button.
  PostMovie* first = content->movie(0);
  EXPECT_EQ(first->preview(), nullptr);
  EXPECT_NE(first->playButton(), nullptr);
  EXPECT_EQ(content->activeMovie(), 2);
}

TEST_F(WorksPageXvfbTest, TabAndReturnOpenAPostAndEscapeReturnsFocusToItsTile) {
  view->sectionButton(WorksSection::posts)->click();
  auto& pager = session->posts();
  ASSERT_TRUE(runUntil([&] { return pager.loaded() && !pager.loading(); }));
  const auto focusedName = [] {
    QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QString();
  };
  for (int press = 0; press < 12 && !focusedName().startsWith("works.post."); ++press) {
    const QString before = focusedName();
    key("Tab");
    runUntil([&] { return focusedName() != before; }, std::chrono::seconds(2));
  }
  const QString tile = focusedName();
  ASSERT_TRUE(tile.startsWith("works.post.")) << tile.toStdString();
  EXPECT_TRUE(view->showsKeyboardFocus());
  const std::string id = tile.mid(QStringLiteral("works.post.").size()).toStdString();

  key("Return");
  ASSERT_TRUE(runUntil([&] { return session->postID() == id; }));
  ASSERT_TRUE(runUntil([&] { return focusedName() == "works.posts.back"; }));
  key("Escape");
  ASSERT_TRUE(runUntil([&] { return !session->postID(); }));
  ASSERT_TRUE(runUntil([&] { return focusedName() == tile; })) << focusedName().toStdString();
}

}  // namespace
}  // namespace works
