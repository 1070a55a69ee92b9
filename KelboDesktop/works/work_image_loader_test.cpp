/*
 * Runs the loader against a local service whose replies are scripted by path, and the thumbnail
 * decoder on files made with ImageMagick's convert or patched byte by byte. The loader tests check
 * the result and also what is left behind: requests sent, entries cached, permits held and
 * temporary files. The decoder tests compare sizes with worked values and orientations with Qt's
 * own reader.
 */
#include "works/work_image_loader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <memory>
#include <string>
#include <vector>

#include "engine-bridge-core/api_error.h"
#include "testing/event_loop.h"
#include "works/work_images_test_fixture.h"

namespace works {
namespace {

using engine_bridge::APIError;
using platform::async::CancellationToken;
using testing_support::finish;

using testing::kLimit;
using testing::pngBytes;

using WorkImageLoaderTest = testing::WorkImagesTest;

TEST_F(WorkImageLoaderTest, RefusedSourcesOpenNoConnection) {
  // Host and port without the scheme, to be put behind other spellings of it.
  const std::string host = service_->origin().substr(std::string("https://").size());
  // Several of these name a picture the service really has, so a source wrongly let through would
  // show up as a request.
  const std::vector<std::string> refused = {
      "",
      "HTTPS://" + host + "/files/works/still.png",
      "Https://" + host + "/files/works/still.png",
      "http://" + host + "/files/works/still.png",
      "https://user@" + host + "/files/works/still.png",
      "https://user:secret@" + host + "/files/works/still.png",
      "https:///files/works/still.png",
      "https:still.png",
      "not a url",
  };
  auto loader = makeLoader();
  const size_t before = service_->requests().size();
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(failureOf(loader, QString::fromStdString(text)),
              APIError(APIError::Kind::invalidResponse));
  }
  // The error alone would not tell a refusal from a failed download; the unchanged count does.
  EXPECT_EQ(service_->requests().size(), before);
}

struct ReplyCase {
  const char* name;
  local_service::Step step;
  // None when the load must succeed.
  std::optional<APIError::Kind> failure;
};

std::vector<ReplyCase> replyCases() {
  const std::string png = pngBytes({40, 30});
  std::vector<ReplyCase> cases;
  cases.push_back({"png", local_service::Step::reply(200, png), std::nullopt});
  cases.push_back(
      {"empty 200", local_service::Step::reply(200, ""), APIError::Kind::invalidResponse});
  cases.push_back({"204", local_service::Step::reply(204, ""), APIError::Kind::invalidResponse});
  // The body is a complete picture, so only the status can make this one fail.
  cases.push_back({"206", local_service::Step::reply(206, png), APIError::Kind::invalidResponse});
  cases.push_back({"304", local_service::Step::reply(304, ""), APIError::Kind::invalidResponse});
  cases.push_back({"not an image", local_service::Step::reply(200, "<html></html>"),
                   APIError::Kind::invalidResponse});
  auto announced = local_service::Step::reply(200, png);
  // The body is small and only the announced length is too big, so this tests the header check and
  // not the count of received bytes.
  announced.announcedLength = kLimit + 1;
  cases.push_back({"announced over the limit", announced, APIError::Kind::responseTooLarge});
  // Zeros bring the body to one byte over the limit, and a chunked reply announces no length, so
  // only the running count can stop it.
  auto running = local_service::Step::reply(200, png + std::string(kLimit + 1 - png.size(), 0));
  running.chunked = true;
  cases.push_back({"running past the limit", running, APIError::Kind::responseTooLarge});
  // The limit itself is allowed, and the zeros after the end of the PNG data do not disturb its
  // decode.
  cases.push_back({"exactly the limit",
                   local_service::Step::reply(200, png + std::string(kLimit - png.size(), 0)),
                   std::nullopt});
  // The target is refused for its scheme, so nothing needs to listen there.
  cases.push_back({"redirect to http",
                   local_service::Step::redirect(302, "http://127.0.0.1:1/still.png"),
                   APIError::Kind::network});
  return cases;
}

TEST_F(WorkImageLoaderTest, RepliesTable) {
  int index = 0;
  for (const ReplyCase& reply : replyCases()) {
    SCOPED_TRACE(reply.name);
    // A new loader for each reply starts with an empty cache, so the count below is 0 or 1 for
    // this reply alone.
    auto loader = makeLoader();
    const std::string path = "/images/case-" + std::to_string(index++);
    service_->script(path, reply.step);
    const std::optional<APIError> failure = failureOf(loader, source(path));
    EXPECT_EQ(failure.has_value(), reply.failure.has_value()) << (failure ? failure->what() : "");
    if (failure && reply.failure) {
      EXPECT_EQ(failure->kind(), *reply.failure);
    }
    EXPECT_EQ(finish(loader.cachedCount()), reply.failure ? 0 : 1);
    // Holds after success too: the file is dropped once its picture is decoded.
    EXPECT_TRUE(temporaryFolderEmpty());
    EXPECT_EQ(loader.pool().active(), 0);
  }
}

TEST_F(WorkImageLoaderTest, SendsNoCredentialsAndCachesByTheSourceText) {
  auto loader = makeLoader();
  const QString still = source("/files/works/still.png");
  const size_t before = service_->requests().size();
  const QImage first = finish(loader.load(still, CancellationToken()));
  EXPECT_EQ(first.size(), QSize(640, 480));
  const QImage again = finish(loader.load(still, CancellationToken()));
  EXPECT_EQ(again, first);
  const auto requests = service_->requests();
  // Two loads and one request: the second came from the cache.
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_FALSE(requests.back().header("authorization"));
  EXPECT_FALSE(requests.back().header("cookie"));
  EXPECT_TRUE(temporaryFolderEmpty());
}

TEST_F(WorkImageLoaderTest, TwoLoadsOfOneSourceEndInOneEntry) {
  auto loader = makeLoader();
  const QString still = source("/files/works/still.png");
  // A task starts running when it is made, so both loads are under way before either is awaited
  // and both may miss the cache. The number of requests is therefore left open; only the single
  // entry is certain.
  auto first = loader.load(still, CancellationToken());
  auto second = loader.load(still, CancellationToken());
  const QImage a = finish(std::move(first));
  const QImage b = finish(std::move(second));
  EXPECT_EQ(a, b);
  EXPECT_EQ(finish(loader.cachedCount()), 1);
}

TEST_F(WorkImageLoaderTest, CancelledLoadsGiveTheirPermitsBack) {
  // Declared ahead of the loader and the tasks, and so destroyed after them.
  testing_support::SettleOnExit settle;
  auto loader = makeLoader();
  // The first two downloads hang until the end; the others wait for them.
  const auto gate = std::make_shared<local_service::Gate>();
  // Each element is constructed on its own. Copies of one token share their state, so cancelling
  // one would cancel them all.
  std::vector<CancellationToken> tokens(200);
  std::vector<QCoro::Task<QImage>> loads;
  for (size_t index = 0; index < tokens.size(); ++index) {
    const std::string path = "/images/held-" + std::to_string(index);
    auto held = local_service::Step::reply(200, pngBytes({4, 4}));
    held.gate = gate;
    service_->script(path, held);
    loads.push_back(loader.load(source(path), tokens[index]));
  }
  // Two permits for 200 loads leave 198 waiting. Reaching this state first makes the cancellation
  // meet both running downloads and queued loads.
  EXPECT_TRUE(testing_support::runUntil(
      [&] { return loader.pool().active() == 2 && loader.pool().waiting() == 198; }));
  // All are cancelled before any is awaited, so no permit given back can start a load that is
  // still wanted.
  for (const auto& token : tokens) token.cancel();
  for (auto& load : loads) {
    EXPECT_THROW(finish(std::move(load)), platform::async::CancellationError);
  }
  EXPECT_EQ(loader.pool().active(), 0);
  EXPECT_EQ(loader.pool().waiting(), 0u);
  EXPECT_TRUE(temporaryFolderEmpty());
  // Opened only after the checks, which shows that the permits came back through cancellation and
  // not because the replies ended.
  gate->release();
}

// A view cancels its load as it goes, and the loader may go before the load
// resumes from its cache look-up: it ends cancelled without the loader.
TEST_F(WorkImageLoaderTest, ALoadCancelledAsItsLoaderGoesEndsWithoutIt) {
  // The loader cannot be copied or moved; the returned value is constructed directly in the new
  // object.
  std::unique_ptr<WorkImageLoader> loader(new WorkImageLoader(makeLoader()));
  CancellationToken token;
  auto load = loader->load(source("/files/works/still.png"), token);
  // The order matters: a loader may be destroyed only after its loads are cancelled, and load()
  // checks the token before it touches a member again.
  token.cancel();
  loader.reset();
  EXPECT_THROW(finish(std::move(load)), platform::async::CancellationError);
}

// Gives each test its own temporary folder, removed with everything in it when the test ends.
// Pictures are made by running convert with the wanted arguments and the target path last, so the
// extension in `name` chooses the format. A failed run marks the test as failed but still returns
// the path.
class ThumbnailTest : public ::testing::Test {
 protected:
  QString fixture(const QString& name, const QStringList& arguments) {
    const QString path = folder_.filePath(name);
    QProcess convert;
    convert.start(QStringLiteral("convert"), arguments + QStringList{path});
    EXPECT_TRUE(convert.waitForFinished(20000));
    EXPECT_EQ(convert.exitCode(), 0) << convert.readAllStandardError().toStdString();
    return path;
  }
  QTemporaryDir folder_;
};

TEST_F(ThumbnailTest, SizesAndOrientation) {
  struct Case {
    const char* name;
    QStringList arguments;
    QSize expected;
  };
  // tall.jpg: 1000 × 1024 / 3000 is 341.3, cut to 341. A side of exactly 1024 is not over the
  // limit, so square.jpg keeps its size, and small.png is not enlarged.
  const std::vector<Case> cases = {
      {"small.png", {"-size", "300x200", "xc:red"}, {300, 200}},
      {"wide.png", {"-size", "4096x1024", "xc:red"}, {1024, 256}},
      {"tall.jpg", {"-size", "1000x3000", "xc:blue"}, {341, 1024}},
      {"square.jpg", {"-size", "1024x1024", "xc:green"}, {1024, 1024}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto image = WorkImageLoader::decodeThumbnail(fixture(test.name, test.arguments));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), test.expected);
  }
}

// `jpeg` with an Exif block after its start marker that holds nothing but
// the orientation tag.
QByteArray withOrientation(const QByteArray& jpeg, quint16 orientation) {
  // The length is given because the text contains zero bytes, at which a plain C string would end.
  // The literal is split before "Exif" because a hex escape takes every hex digit that follows,
  // and the E would become part of it.
  QByteArray exif(
      "\xff\xe1\x00\x22"
      "Exif\x00\x00"
      "MM\x00\x2a\x00\x00\x00\x08"
      "\x00\x01"
      "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x00\x00\x00"
      "\x00\x00\x00\x00",
      36);
  // The value sits 28 bytes in: 20 bytes precede the tag's entry, and its number, type and count
  // take 8 more. MM announces big-endian order.
  qToBigEndian<quint16>(orientation, exif.data() + 28);
  return jpeg.left(2) + exif + jpeg.mid(2);
}

TEST_F(ThumbnailTest, EveryOrientationIsAppliedAsQtsReaderAppliesIt) {
  // A red quarter at the top left shows where each orientation takes the
  // picture.
  QImage wide(2048, 1024, QImage::Format_RGB32);
  wide.fill(Qt::blue);
  for (int y = 0; y < 512; ++y) {
    for (int x = 0; x < 1024; ++x) wide.setPixel(x, y, qRgb(255, 0, 0));
  }
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(QImageWriter(&buffer, "jpeg").write(wide));
  for (quint16 orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const QString path = folder_.filePath(QStringLiteral("oriented-%1.jpg").arg(orientation));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(withOrientation(jpeg, orientation));
    file.close();
    QImageReader reference(path);
    reference.setAutoTransform(true);
    // Only orientation 1 leaves the picture as it is. Without this check a block that Qt failed to
    // read would pass unnoticed, both pictures being equally unturned.
    ASSERT_EQ(reference.transformation() == QImageIOHandler::TransformationNone, orientation == 1);
    // size() is the stored 2048 × 1024, so the reference is scaled to 1024 × 512 before its
    // orientation, as decodeThumbnail does it.
    reference.setScaledSize(reference.size().scaled(1024, 1024, Qt::KeepAspectRatio));
    const QImage expected = reference.read();

    const auto image = WorkImageLoader::decodeThumbnail(path);
    ASSERT_TRUE(image);
    // Orientations with a quarter turn must come out as 512 × 1024.
    ASSERT_EQ(image->size(), expected.size());
    const int w = image->width();
    const int h = image->height();
    // The centres of the four quarters lie far from the colour edges, where scaling and JPEG loss
    // blur the red. Comparing only whether red is above 128 leaves room for small differences
    // between the two decoders.
    for (const QPoint at : {QPoint(w / 4, h / 4), QPoint(3 * w / 4, h / 4),
                            QPoint(w / 4, 3 * h / 4), QPoint(3 * w / 4, 3 * h / 4)}) {
      EXPECT_EQ(qRed(image->pixel(at)) > 128, qRed(expected.pixel(at)) > 128)
          << at.x() << "," << at.y();
    }
  }
}

// CRC-32 of PNG chunks.
quint32 crc32(const QByteArray& bytes) {
  quint32 crc = 0xffffffffu;
  for (const char byte : bytes) {
    crc ^= static_cast<quint8>(byte);
    // 0 - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the polynomial
    // is applied only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

TEST_F(ThumbnailTest, AHugeDeclaredSizeFailsCleanly) {
  // A 1 × 1 PNG whose header claims 60000 × 60000 pixels.
  const QString small = fixture(QStringLiteral("small.png"), {"-size", "1x1", "xc:white"});
  QFile file(small);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray png = file.readAll();
  file.close();
  const qsizetype header = png.indexOf("IHDR");
  ASSERT_GT(header, 0);
  // The chunk's type, 4 bytes, and its 13 bytes of data, which is what its checksum covers. Width
  // and height are the first two fields of the data, at 4 and 8.
  QByteArray fields = png.mid(header, 4 + 13);
  for (const int offset : {4, 8}) qToBigEndian<quint32>(60000, fields.data() + offset);
  png.replace(header, fields.size(), fields);
  QByteArray crc(4, 0);
  // The checksum must match the changed header; otherwise the file would be refused as damaged and
  // the declared size never tried.
  qToBigEndian<quint32>(crc32(fields), crc.data());
  png.replace(header + fields.size(), 4, crc);
  const QString huge = folder_.filePath(QStringLiteral("huge.png"));
  QFile out(huge);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(png);
  out.close();
  // At 4 bytes a pixel the claimed size comes to 14.4 GB, while the file has data for a single
  // pixel. The result must be none, with no crash and no exception.
  EXPECT_FALSE(WorkImageLoader::decodeThumbnail(huge));
}

}  // namespace
}  // namespace works
