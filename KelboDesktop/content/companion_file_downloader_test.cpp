// The downloader against the local service's file serving over real TLS,
// with the service's hostile answers. Every case checks what it leaves
// behind: no destination unless it succeeded, no temporary file, and no
// descriptor into the test's folders.
#include "content/companion_file_downloader.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "local_service.h"
#include "testing/event_loop.h"
#include "testing/local_service_test.h"

namespace content {
namespace {

using local_service::Step;
using platform::async::CancellationError;
using platform::async::CancellationToken;
using testing_support::finish;
using testing_support::runUntil;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The order matters: nameOf indexes its table by these values, so a new enumerator needs its name
// at the same position there.
enum class Result {
  ok,
  invalidRequest,
  response,
  integrity,
  destinationExists,
  transferCancelled,
  transferTimedOut,
  transferFailed,
  cancelled,
};

const char* nameOf(Result result) {
  constexpr const char* names[] = {"ok",
                                   "invalidRequest",
                                   "response",
                                   "integrity",
                                   "destinationExists",
                                   "transferCancelled",
                                   "transferTimedOut",
                                   "transferFailed",
                                   "cancelled"};
  return names[static_cast<int>(result)];
}

// Runs the task through finish and folds the downloader's three exception types into one
// comparable value. The task's own value is dropped, so a test that needs it stores it from a
// wrapping coroutine. An exception of another type passes through and fails the test.
template <typename T>
Result resultOf(QCoro::Task<T> task) {
  try {
    finish(std::move(task));
    return Result::ok;
  } catch (const DownloadError& error) {
    switch (error.kind()) {
      case DownloadError::Kind::invalidRequest:
        return Result::invalidRequest;
      case DownloadError::Kind::response:
        return Result::response;
      case DownloadError::Kind::integrity:
        return Result::integrity;
      case DownloadError::Kind::destinationExists:
        return Result::destinationExists;
    }
  } catch (const TransferError& error) {
    // The byte cap and close() both end a transfer with this code, so transferCancelled covers
    // both. The caller's own token arrives as CancellationError and gives cancelled instead.
    if (error.code() == QNetworkReply::OperationCanceledError) return Result::transferCancelled;
    if (error.code() == QNetworkReply::TimeoutError) return Result::transferTimedOut;
    return Result::transferFailed;
  } catch (const CancellationError&) {
    return Result::cancelled;
  }
  return Result::ok;
}

// Gives 64 lower-case hex digits, high half of each byte first: the byte 0xa7 becomes "a7". The
// case matters, because fetch refuses an upper-case digest as an invalid request.
std::string sha256Of(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xf];
  }
  return text;
}

// Each byte is the seed plus 0 to 22, so the default seed gives letters from 'a' to 'w': index 1
// gives 'h', index 4 gives 28 % 23 = 5, thus 'f'. The i / 251 term shifts the sequence now and
// then, so it does not simply repeat every 23 bytes. Another seed changes every byte while keeping
// the length.
std::string patterned(size_t size, char seed = 'a') {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + (i * 7 + i / 251) % 23);
  return bytes;
}

// A file that cannot be opened reads as an empty string, so comparing the result with expected
// non-empty content also catches a missing destination.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed when this statement ends and a
  // reader started afterwards sees all the bytes. An existing file is truncated.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The count includes the descriptor the directory iterator itself holds. That adds one to the
// baseline and to later counts alike, so comparisons are unaffected.
size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Descriptors of this process that point into `folder`.
std::vector<std::string> descriptorsInto(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // Other threads may close a descriptor between the listing and this read. The error code form
    // skips such an entry instead of throwing.
    const auto target = fs::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with(folder.string())) found.push_back(target.string());
  }
  return found;
}

// Every regular file under `folder`, relative to it.
std::vector<std::string> filesUnder(const fs::path& folder) {
  std::vector<std::string> files;
  // Downloads refused early may never create the folder, and the recursive iterator would throw on
  // a missing one, so absence counts as empty.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
  }
  // Directory order is unspecified; sorting lets the result be compared with a literal list.
  std::sort(files.begin(), files.end());
  return files;
}

// Gives each test its own served and destination folders, named after the test. The service is
// reached through a static member, so lambdas here use it without capturing this. Tests keep to
// request paths of their own, so that counting requests by path does not mix them up.
class CompanionFileDownloaderTest : public testing_support::LocalServiceTest<12> {
 protected:
  void SetUp() override {
    LocalServiceTest::SetUp();
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    served = suiteFolder() / "served" / name;
    destinations = suiteFolder() / "destinations" / name;
    // Only the served folder is made. The destination folder is left missing, so a successful
    // fetch also shows that missing parents are created.
    fs::create_directories(served);
    // Taken after the base class has set up, so whatever that opened counts as already there.
    baseline = openDescriptors();
  }

  std::unique_ptr<CompanionFileDownloader> downloader(
      CompanionFileDownloader::Settings settings = {}) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default authorities with the local service's own, so its certificate passes
    // with peer verification on.
    tls.setCaCertificates(
        QSslCertificate::fromPath(QString::fromStdString(service_->caPath().string())));
    // The header's defaults stand for "not set" here and are shortened so that a hang fails a test
    // quickly. A test that asked for exactly 60 s would therefore get 5 s.
    if (settings.idleTimeout == 60s) settings.idleTimeout = 5s;
    if (settings.transferTimeout == 180s) settings.transferTimeout = 20s;
    return std::make_unique<CompanionFileDownloader>(tls, std::move(settings));
  }

  // Serves `bytes` under `path` and returns its address.
  std::string serve(const std::string& path, const std::string& bytes) {
    // The leading slash has to go: joining a folder with an absolute path yields the absolute path
    // alone, which would place the file outside the served folder.
    const fs::path file = served / fs::path(path).relative_path();
    writeFile(file, bytes);
    service_->serveFile(path, file);
    return service_->origin() + path;
  }

  size_t requestsFor(const std::string& path) const {
    size_t count = 0;
    // Compares the whole path, so a request for a redirect's "-target" is not counted for the path
    // that redirected.
    for (const auto& request : service_->requests()) count += request.path == path;
    return count;
  }

  // Nothing but `expected` is under the destinations, and nothing there is
  // open.
  void expectLeftBehind(const std::vector<std::string>& expected, const std::string& context) {
    // Only regular files are listed, so empty folders left by a fetch do not count.
    EXPECT_EQ(filesUnder(destinations), expected) << context;
    // The service, in this process too, may still be reading a served file.
    EXPECT_EQ(descriptorsInto(suiteFolder() / "destinations"), std::vector<std::string>{})
        << context;
  }

  // After close(), the descriptors are what they were before the test.
  void expectDescriptorsBack() {
    // Polls because the service's side of a connection, in this same process, may close a little
    // later. At most the baseline is enough, since descriptors open before the test may have
    // closed meanwhile.
    EXPECT_TRUE(runUntil([&] { return openDescriptors() <= baseline; }, 5s))
        << openDescriptors() << " open, " << baseline << " before";
  }

  fs::path served;
  fs::path destinations;
  size_t baseline = 0;
};

// Runs one fetch per case with a path, destination and downloader of its own, so neither a
// scripted step nor an open connection carries over. Each case then checks the outcome, the files
// and descriptors left behind, and which requests reached the service.
TEST_F(CompanionFileDownloaderTest, FilesAgainstAHostileServer) {
  const std::string content = patterned(40000);
  const int64_t size = static_cast<int64_t>(content.size());
  const std::string digest = sha256Of(content);
  const std::string origin = service_->origin();
  const std::string hostAndPort = origin.substr(std::string("https://").size());
  const std::string port = std::to_string(service_->port());

  struct Case {
    const char* name;
    // Scripts the service for the file's path and returns the steps' own
    // paths that must see no request.
    std::function<std::vector<std::string>(const std::string& path)> script;
    Result expected;
    // Changes the address, size or digest asked for.
    std::function<void(std::string& url, int64_t& bytes, std::string& sha256)> ask = {};
    // Requests of the file's own path; -1 skips the check.
    int requests = 1;
  };
  // Scripts nothing, so the service serves the file plainly and what the case asks for decides the
  // outcome.
  auto none = [](const std::string&) { return std::vector<std::string>{}; };
  auto scripted = [](Step step) {
    return [step](const std::string& path) {
      service_->script(path, step);
      return std::vector<std::string>{};
    };
  };
  // Starts from the normal answer and changes only what the case is about, so the result can be
  // traced to that change.
  auto passWith = [](std::function<void(Step&)> shape) {
    Step step = Step::pass();
    shape(step);
    return step;
  };
  // Builds a script that redirects to the path plus "-target". When the target is served the
  // redirect should be followed; otherwise the target is returned as a path that must see no
  // request, which tells a refused redirect from one followed and failed.
  auto redirectTo = [&](std::function<std::string(const std::string& path)> location,
                        bool targetServed) {
    // Copies what it uses, because the outer lambda's parameters are gone by the time a case runs
    // the script.
    return [=, this](const std::string& path) {
      const std::string target = path + "-target";
      if (targetServed) serve(target, content);
      service_->script(path, Step::redirect(302, location(target)));
      return targetServed ? std::vector<std::string>{} : std::vector<std::string>{target};
    };
  };
  // The content is 40,000 bytes. Announcing 40,001 passes the cap and cancels the transfer. Asking
  // for 40,001 stays under the cap but ends one byte short, an integrity failure. Announcing
  // 39,990 makes the body end there, again too short. Cutting a body announced in full after
  // 20,000 bytes breaks the transfer itself.
  const Case cases[] = {
      {"plain file", none, Result::ok},
      {"http address", none, Result::invalidRequest,
       [](std::string& url, int64_t&, std::string&) { url.replace(0, 5, "http"); }, 0},
      {"user in the address", none, Result::invalidRequest,
       [&](std::string& url, int64_t&, std::string&) { url.insert(8, "user@"); }, 0},
      {"upper-case digest", none, Result::invalidRequest,
       [](std::string&, int64_t&, std::string& sha) {
         // Only the letters change, so the digest still names the same value and the refusal is
         // about its form alone.
         for (auto& c : sha) c = static_cast<char>(std::toupper(c));
       },
       0},
      {"size 0", none, Result::invalidRequest,
       [](std::string&, int64_t& bytes, std::string&) { bytes = 0; }, 0},
      {"announces more than expected",
       scripted(passWith([&](Step& s) { s.announcedLength = content.size() + 1; })),
       Result::transferCancelled},
      {"chunked, delivers more than expected", scripted([&] {
         // The extra byte makes 40,001, and a chunked answer announces no length, so only counting
         // the delivered bytes can catch it.
         Step step = Step::reply(200, content + "x");
         step.chunked = true;
         return step;
       }()),
       Result::transferCancelled},
      {"one byte short", none, Result::integrity,
       [](std::string&, int64_t& bytes, std::string&) { bytes += 1; }},
      {"wrong bytes of the right length",
       scripted(Step::reply(200, patterned(content.size(), 'b'))), Result::integrity},
      {"announced below the body",
       scripted(passWith([&](Step& s) { s.announcedLength = content.size() - 10; })),
       Result::integrity},
      {"truncated mid-body", scripted(passWith([&](Step& s) { s.truncateAfter = 20000; })),
       Result::transferFailed},
      // Qt sends a GET again a few times when the connection closes
      // unanswered.
      {"dropped",
       [](const std::string& path) {
         // Twelve steps outlast the repeated GETs. If they ran out, a later attempt would be
         // served the file and the fetch would succeed.
         for (int i = 0; i < 12; ++i) service_->script(path, Step::drop());
         return std::vector<std::string>{};
       },
       Result::transferFailed},
      {"chunked without a length", scripted(passWith([](Step& s) { s.chunked = true; })),
       Result::ok},
      {"status 206", scripted(Step::reply(206, content)), Result::response},
      {"status 304", scripted(Step::reply(304, "")), Result::response},
      {"status 500", scripted(Step::reply(500, content)), Result::response},
      {"delay before the headers", scripted(passWith([](Step& s) { s.delay = 200ms; })),
       Result::ok},
      {"trickled in pieces", scripted(passWith([](Step& s) {
         // 40,000 bytes in pieces of 8,000 make five short waits, each far below the idle
         // time-out.
         s.trickle = 5ms;
         s.chunkSize = 8000;
       })),
       Result::ok},
      {"redirect to another path",
       redirectTo([&](const std::string& t) { return origin + t; }, true), Result::ok},
      {"relative redirect", redirectTo([](const std::string& t) { return t; }, true), Result::ok},
      {"redirect to localhost",
       redirectTo([&](const std::string& t) { return "https://localhost:" + port + t; }, false),
       Result::response},
      {"redirect to http",
       redirectTo([&](const std::string& t) { return "http://" + hostAndPort + t; }, false),
       Result::response},
      {"redirect with user info",
       redirectTo([&](const std::string& t) { return "https://u:p@" + hostAndPort + t; }, false),
       Result::response},
  };

  int index = 0;
  for (const auto& c : cases) {
    const std::string path = "/dl/file-" + std::to_string(index++) + ".bin";
    std::string url = serve(path, content);
    int64_t bytes = size;
    std::string sha256 = digest;
    // The script comes after serve, whose plain file is the fallback, and before ask, so it works
    // with the service's path and not with the altered request.
    const auto untouched = c.script(path);
    if (c.ask) c.ask(url, bytes, sha256);
    const fs::path destination = destinations / c.name / "clip" / "video.mp4";
    auto files = downloader();
    const Result result = resultOf(files->fetch(url, destination, bytes, sha256, {}));
    EXPECT_EQ(result, c.expected) << c.name << ": " << nameOf(result);
    if (result != c.expected) {
      for (const auto& r : service_->requests()) {
        if (r.path.starts_with(path)) std::cerr << r.path << " " << r.status << "\n";
      }
    }
    files->close();
    if (c.expected == Result::ok) {
      EXPECT_EQ(readFile(destination), content) << c.name;
      // Removing the verified file lets successful and failed cases share the check below that
      // nothing is left, which then reveals a stray temporary file.
      fs::remove(destination);
    }
    expectLeftBehind({}, c.name);
    // Destroyed before the count, so that the downloader's own descriptors are not taken for a
    // leak.
    files.reset();
    expectDescriptorsBack();
    for (const auto& target : untouched) EXPECT_EQ(requestsFor(target), 0u) << c.name;
    if (c.requests >= 0 && c.expected != Result::ok) {
      // Resends are allowed, so a case that reaches the service needs at least one request. For a
      // count of 0 this holds trivially, and the exact check below does the work.
      EXPECT_GE(requestsFor(path), static_cast<size_t>(c.requests > 0)) << c.name;
      if (c.requests == 0) {
        EXPECT_EQ(requestsFor(path), 0u) << c.name;
      }
    }
  }
}

// Tries both sides of the 65,536-byte cap, with the excess once announced and once only delivered,
// and checks that the collected text is what the service sent.
TEST_F(CompanionFileDownloaderTest, ManifestsAreCollectedUpToTheirCapInclusive) {
  struct Case {
    const char* name;
    size_t size;
    std::function<void(Step&)> shape;  // none serves the file plainly
    Result expected;
  };
  const Case cases[] = {
      {"exactly 65,536 bytes", 65536, {}, Result::ok},
      {"65,537 bytes announced", 65537, {}, Result::transferCancelled},
      {"65,537 bytes chunked", 65537, [](Step& s) { s.chunked = true; }, Result::transferCancelled},
      {"announced short, delivered long", 65537, [](Step& s) { s.announcedLength = 100; },
       Result::ok},
      {"status 404", 10, [](Step& s) { s.kind = Step::Kind::reply, s.status = 404; },
       Result::response},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string path = "/manifests/" + std::to_string(index++) + "/manifest.json";
    const std::string bytes = patterned(c.size);
    const std::string url = serve(path, bytes);
    if (c.shape) {
      Step step = Step::pass();
      c.shape(step);
      service_->script(path, step);
    }
    auto files = downloader();
    std::string got;
    // Stores the text, which resultOf would drop. The lambda needs a name: a coroutine reads its
    // captures from the closure object, which must live until the coroutine ends.
    auto collect = [&]() -> QCoro::Task<void> { got = co_await files->manifest(url, {}); };
    const Result result = resultOf(collect());
    EXPECT_EQ(result, c.expected) << c.name << ": " << nameOf(result);
    // A length announced short ends the body there.
    if (result == Result::ok) {
      // The one shaped case that succeeds announces 100 bytes, so the text is the first 100 of
      // 65,537.
      EXPECT_EQ(got, c.shape ? bytes.substr(0, 100) : bytes) << c.name;
    }
    files->close();
  }
  auto files = downloader();
  EXPECT_EQ(resultOf(files->manifest("http://127.0.0.1/manifest.json", {})),
            Result::invalidRequest);
  files->close();
  // Manifests are collected in memory, so even the successful ones leave no file.
  expectLeftBehind({}, "manifests");
  expectDescriptorsBack();
}

// The destination appears just before the body completes: the finished
// file is not published over it, and it keeps its bytes.
TEST_F(CompanionFileDownloaderTest, AFileThatAppearsDuringTheTransferIsNeverReplaced) {
  const std::string content = patterned(100000);
  const std::string url = serve("/race/video.mp4", content);
  const fs::path destination = destinations / "clip" / "video.mp4";
  Step step = Step::pass();
  step.chunkSize = 30000;
  // Runs while fetch is still receiving, so the destination was free when the transfer began and
  // only the publishing step can notice the other file.
  step.beforeBodyEnd = [&] { writeFile(destination, "theirs"); };
  service_->script("/race/video.mp4", step);
  auto files = downloader();
  EXPECT_EQ(resultOf(files->fetch(url, destination, static_cast<int64_t>(content.size()),
                                  sha256Of(content), {})),
            Result::destinationExists);
  EXPECT_EQ(readFile(destination), "theirs");
  files->close();
  // The other file is the only one left, so the complete but unpublished temporary file was
  // removed too.
  expectLeftBehind({"clip/video.mp4"}, "race");
}

TEST_F(CompanionFileDownloaderTest, TheCapStopsASlowOversizedStreamAtOnce) {
  const std::string url = serve("/slow/video.mp4", patterned(400000));
  Step step = Step::pass();
  // Without an announced length the transfer cannot be stopped at the headers, which leaves the
  // running byte count to do it.
  step.chunked = true;
  step.chunkSize = 1000;
  step.trickle = 20ms;
  std::atomic<bool> reachedTheEnd{false};
  step.beforeBodyEnd = [&] { reachedTheEnd = true; };
  service_->script("/slow/video.mp4", step);
  auto files = downloader();
  // 400 pieces would take 8 s; the cap of 2,500 bytes is passed at the third.
  EXPECT_EQ(resultOf(files->fetch(url, destinations / "video.mp4", 2500, std::string(64, 'a'), {})),
            Result::transferCancelled);
  EXPECT_FALSE(reachedTheEnd);
  files->close();
  expectLeftBehind({}, "slow");
}

// The same stall meets two downloaders: one with a short idle time-out, which gives up by itself,
// and one patient enough that only the caller's token can end it.
TEST_F(CompanionFileDownloaderTest, AStallTimesOutAndACancellationEndsItAsTheCallersOwn) {
  const std::string content = patterned(50000);
  const std::string url = serve("/stall/video.mp4", content);
  Step stall = Step::pass();
  stall.chunkSize = 10000;
  // The 3 s pause lies between the two idle limits used here, 150 ms for the first downloader and
  // 5 s for the second.
  stall.trickle = 3s;
  // Scripted twice, one step for each of the two fetches.
  service_->script("/stall/video.mp4", stall);
  service_->script("/stall/video.mp4", stall);
  CompanionFileDownloader::Settings settings;
  settings.idleTimeout = 150ms;
  auto files = downloader(std::move(settings));
  const int64_t size = static_cast<int64_t>(content.size());
  EXPECT_EQ(resultOf(files->fetch(url, destinations / "a.mp4", size, sha256Of(content), {})),
            Result::transferTimedOut);

  auto patient = downloader();
  CancellationToken token;
  // The first fetch already used this path, so the poll waits for the count to grow rather than
  // for any request at all.
  const size_t before = requestsFor("/stall/video.mp4");
  // Cancelled once the request is in the server's stall.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // The timer keeps firing until the fetch has ended, so cancel may be called more than once.
    if (requestsFor("/stall/video.mp4") > before) token.cancel();
  });
  poll.start(5);
  auto cancelSoon = [&]() -> QCoro::Task<void> {
    co_await patient->fetch(url, destinations / "b.mp4", size, sha256Of(content), token);
  };
  EXPECT_EQ(resultOf(cancelSoon()), Result::cancelled);
  files->close();
  patient->close();
  expectLeftBehind({}, "stall");
}

TEST_F(CompanionFileDownloaderTest, ACancellationWhileHashingLeavesNothing) {
  // Four full chunks and one of 5 bytes, 1,048,581 bytes in all, so hashing would take five steps
  // and a cancel at the third falls in the middle.
  const std::string content = patterned(4 * CompanionFileDownloader::kHashChunkBytes + 5);
  const std::string url = serve("/large/video.mp4", content);
  CancellationToken token;
  // Atomic because the hook runs on the hashing thread while the test reads the count on its own.
  std::atomic<int> chunks{0};
  CompanionFileDownloader::Settings settings;
  settings.beforeHashChunk = [&] {
    if (++chunks == 3) token.cancel();
  };
  auto files = downloader(std::move(settings));
  EXPECT_EQ(resultOf(files->fetch(url, destinations / "clip" / "video.mp4",
                                  static_cast<int64_t>(content.size()), sha256Of(content), token)),
            Result::cancelled);
  // Exactly three calls show that the token was noticed before a fourth chunk was started.
  EXPECT_EQ(chunks, 3);
  files->close();
  expectLeftBehind({}, "hashing");
}

TEST_F(CompanionFileDownloaderTest, CookiesAreNeitherKeptNorSentBack) {
  const std::string content = patterned(1000);
  const std::string url = serve("/cookie/video.mp4", content);
  serve("/cookie/next.mp4", content);
  // The cookie's path and Secure flag fit the redirect's target as well as the second fetch, so a
  // kept cookie would show in either request. The step is used once; the second fetch gets the
  // file directly.
  service_->script("/cookie/video.mp4", Step::reply(302, "",
                                                    {{"Location", "/cookie/next.mp4"},
                                                     {"Set-Cookie", "session=1; Path=/; Secure"}}));
  auto files = downloader();
  const int64_t size = static_cast<int64_t>(content.size());
  EXPECT_EQ(resultOf(files->fetch(url, destinations / "a", size, sha256Of(content), {})),
            Result::ok);
  EXPECT_EQ(resultOf(files->fetch(url, destinations / "b", size, sha256Of(content), {})),
            Result::ok);
  size_t seen = 0;
  for (const auto& request : service_->requests()) {
    if (!request.path.starts_with("/cookie/")) continue;
    ++seen;
    EXPECT_EQ(request.header("cookie"), std::nullopt) << request.path;
  }
  // The redirect and its target, then the file at once (Qt may send a GET
  // again on a fresh connection, which changes nothing here).
  EXPECT_GE(seen, 3u);
  EXPECT_GE(requestsFor("/cookie/next.mp4"), 1u);
  files->close();
}

// Five fetches compete for two permits while a gate holds the answers. Two must reach the service,
// close() must end all five, and neither the waiting ones nor a later fetch may send a request.
TEST_F(CompanionFileDownloaderTest, AtMostTwoTransfersRunAndCloseStopsThem) {
  const std::string content = patterned(2000);
  const int64_t size = static_cast<int64_t>(content.size());
  auto gate = std::make_shared<local_service::Gate>();
  std::vector<std::string> urls;
  for (int i = 0; i < 5; ++i) {
    const std::string path = "/pool/" + std::to_string(i) + ".mp4";
    urls.push_back(serve(path, content));
    Step held = Step::pass();
    held.gate = gate;
    service_->script(path, held);
  }
  auto files = downloader();
  // Sized once and never grown, because each coroutine keeps a reference to its element. An empty
  // element means that fetch is still under way.
  std::vector<std::optional<Result>> results(5);
  for (int i = 0; i < 5; ++i) {
    // The lambda captures nothing, since its closure is gone while the coroutine still runs.
    // Values passed as parameters are copied into the coroutine's frame; the downloader and the
    // result are references and must outlive it.
    [](CompanionFileDownloader& d, std::string url, fs::path destination, int64_t size,
       std::string sha, std::optional<Result>& result) -> QCoro::Task<void> {
      try {
        co_await d.fetch(url, destination, size, sha, {});
        result = Result::ok;
      } catch (const TransferError& error) {
        result = error.code() == QNetworkReply::OperationCanceledError ? Result::transferCancelled
                                                                       : Result::transferFailed;
      } catch (...) {
        // Records an unexpected exception as a different result, so the wait below still ends and
        // the comparison after it fails.
        result = Result::response;
      }
    }(*files, urls[i], destinations / std::to_string(i), size, sha256Of(content), results[i]);
  }
  auto poolRequests = [] {
    size_t count = 0;
    for (const auto& request : service_->requests()) count += request.path.starts_with("/pool/");
    return count;
  };
  ASSERT_TRUE(runUntil([&] { return poolRequests() == 2; }));
  // The others wait for a permit, however long the two take.
  testing_support::settle();
  EXPECT_EQ(poolRequests(), 2u);
  files->close();
  ASSERT_TRUE(runUntil([&] {
    return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); });
  }));
  // Released only after all results are in, so close() ended the transfers and not a completed
  // answer.
  gate->release();
  for (const auto& result : results) EXPECT_EQ(result, Result::transferCancelled);
  // The count has not moved, so the three waiting fetches failed without being sent when the
  // permits came free.
  EXPECT_EQ(poolRequests(), 2u);
  EXPECT_EQ(resultOf(files->fetch(urls[0], destinations / "after", size, sha256Of(content), {})),
            Result::transferCancelled);
  EXPECT_EQ(poolRequests(), 2u);
  expectLeftBehind({}, "pool");
  EXPECT_LE(service_->mostInFlight("files"), 2u);
  files.reset();
  expectDescriptorsBack();
}

}  // namespace
}  // namespace content
