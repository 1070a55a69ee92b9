// Catalog switching and refresh as a host drives them through the C
// interface, with a real wake callback: a switch to a second installed
// catalog, a switch superseded and rolled back, a start clip the host fails,
// stale epochs, and a remote catalog refreshed in place and then refused.
// The catalogs are installed in a scratch library before the host opens it;
// the expected messages are written with the runtime's own writer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "companion-runtime/protocol.h"
#include "companion-runtime/session_test_support.h"
#include "kelbo.h"
#include "local-content/library.h"
#include "local-content/resolved.h"
#include "local-content/snapshot.h"
#include "support/json.h"

namespace {

namespace protocol = companion_runtime::protocol;
namespace json = support::json;
namespace fs = std::filesystem;
using companion_runtime::session::testing::ClipSpec;
using companion_runtime::session::testing::TempDir;
using companion_runtime::session::testing::write_fixture;
using local_content::Library;
using local_content::model::Descriptor;
using local_content::model::Snapshot;

constexpr auto kPatience = std::chrono::seconds(30);

const uint8_t* bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// The host's side of one runtime: a wake callback that only signals, and a
// player that names each clip under the catalog it was prepared from.
class Host {
 public:
  Host(KelboLibrary* library, const std::string& root, const std::string& initial,
       uint64_t generation)
      : generation_(generation) {
    const std::string options =
        R"({"root":")" + root + R"(","catalog":"","assets":"","generation":)" +
        std::to_string(generation) + R"(,"initialCatalog":")" + initial + "\"}";
    runtime_ = kelbo_open_with_library(library, bytes(options), options.size(), wake, this);
    EXPECT_NE(runtime_, nullptr);
  }
  ~Host() { kelbo_destroy(runtime_); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The next message, waiting for the runtime to wake the host.
  std::string next() {
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard lock(mutex_);
        seen = wakes_;
      }
      KelboBytes message = kelbo_next(runtime_);
      if (message.ptr != nullptr) {
        std::string text(reinterpret_cast<const char*>(message.ptr), message.len);
        kelbo_bytes_free(message.ptr, message.len);
        remember(text);
        return text;
      }
      std::unique_lock lock(mutex_);
      if (!woken_.wait_for(lock, kPatience, [&] { return wakes_ > seen; })) {
        ADD_FAILURE() << "no message came";
        return "";
      }
    }
  }

  // The host reports `kind` about clip `sequence`, under its catalog.
  void send(const std::string& kind, uint64_t sequence) {
    const std::string event = R"({"generation":)" + std::to_string(generation_) +
                              R"(,"catalog":")" + catalogs_[sequence] + R"(","kind":")" + kind +
                              R"(","sequence":)" + std::to_string(sequence) + "}";
    EXPECT_EQ(kelbo_send(runtime_, bytes(event), event.size()), 0) << event;
  }
  void prepare(uint64_t sequence) {
    send("preparing", sequence);
    send("prepared", sequence);
  }

  void switch_to(const std::string& catalog, uint64_t epoch) {
    EXPECT_EQ(kelbo_switch_catalog(runtime_, bytes(catalog), catalog.size(), epoch), 0);
  }

  // Every storage job queued so far has answered, and the runtime has
  // handled its answer before anything the host sends next: the statistics
  // wait for the jobs ahead of them. Returns what came before the answer.
  std::vector<std::string> settle() {
    send("stats", 0);
    std::vector<std::string> before;
    for (std::string message = next(); !message.empty(); message = next()) {
      if (type(message) == "storage") return before;
      before.push_back(message);
    }
    return before;
  }

  static std::string type(const std::string& message) {
    auto value = json::parse(message);
    return value.ok() && value->find("type") ? std::string(value->find("type")->text()) : "?";
  }

  // The lease a "prepare" carries.
  static uint64_t lease(const std::string& message) {
    return std::stoull(std::string(json::parse(message)->find("resource")->find("lease")->text()));
  }

  uint64_t generation() const { return generation_; }

 private:
  static void wake(void* user_data) {
    Host* host = static_cast<Host*>(user_data);
    std::lock_guard lock(host->mutex_);
    ++host->wakes_;
    host->woken_.notify_all();
  }

  void remember(const std::string& message) {
    if (type(message) != "prepare") return;
    auto value = json::parse(message);
    catalogs_[std::stoull(std::string(value->find("sequence")->text()))] =
        value->find("catalog")->text();
  }

  KelboRuntime* runtime_ = nullptr;
  uint64_t generation_;
  std::mutex mutex_;
  std::condition_variable woken_;
  uint64_t wakes_ = 0;
  std::map<uint64_t, std::string> catalogs_;
};

class SwitchAbi : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = (scratch_.path() / "root").string();
    {
      // The library lets go of the root before the host opens it.
      auto opened = Library::open(root_, "", "");
      ASSERT_TRUE(opened.ok()) << opened.error().message();
      Library library = std::move(opened).value();
      const ClipSpec sit{"sit-idle", "sit", "sit", "loop"};
      const ClipSpec nod{"sit-nod", "sit", "sit", "loop"};
      home_ = install(library, {sit}, "sit", "home", "1");
      nap_ = install(library, {{"nap-idle", "nap", "nap", "loop"}}, "nap", "home-nap", "1");
      remote_ = install(library, {sit}, "sit", "remote:abc", "7");
      // The next page of the remote catalog, listing its new clip first.
      longer_ = install(library, {nod, sit}, "sit", "remote:abc", "7");
      // The same revision with a clip that now leads elsewhere.
      changed_ = install(library, {{"sit-idle", "sit", "stand", "transition"}, nod}, "sit",
                         "remote:abc", "7");
    }
    library_ = kelbo_library_open(bytes(root_), root_.size());
    ASSERT_NE(library_, nullptr);
  }

  void TearDown() override {
    if (library_ == nullptr) return;
    // Every runtime has ended: every lease came back.
    const std::string stats = R"({"operation":"stats"})";
    KelboBytes reply = kelbo_library_call(library_, bytes(stats), stats.size());
    const std::string text(reinterpret_cast<const char*>(reply.ptr), reply.len);
    kelbo_bytes_free(reply.ptr, reply.len);
    EXPECT_NE(text.find("\"leasedObjects\":0,"), std::string::npos) << text;
    kelbo_library_destroy(library_);
  }

  Snapshot install(Library& library, const std::vector<ClipSpec>& clips, const std::string& pose,
                   const std::string& source, const std::string& revision) {
    const fs::path folder = scratch_.path() / ("catalog-" + std::to_string(++installed_));
    const fs::path manifest = write_fixture(folder, clips, pose, source, revision);
    std::ifstream in(manifest, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    auto id = library.install(text, folder / "assets", false);
    EXPECT_TRUE(id.ok()) << id.error().message();
    return library.snapshot_for(id.value(), "").value();
  }

  std::string message(const Host& host, const std::string& catalog,
                      protocol::Command command) const {
    return protocol::write_message({host.generation(), catalog, std::move(command)}).value();
  }

  // The exact "prepare" of `video_id` from `catalog` as sequence `sequence`,
  // under the lease the runtime actually took.
  std::string prepare(const Host& host, const Snapshot& catalog, const std::string& video_id,
                      uint64_t sequence, const std::string& written) const {
    const Descriptor& clip = companion_runtime::session::testing::Harness::clip(video_id, catalog);
    auto object = [&](const std::string& hash, const std::string& extension) {
      return root_ + "/library/objects/" + hash.substr(0, 2) + "/" + hash + "." + extension;
    };
    local_content::model::Resolved resource{.clip = clip,
                                            .video_path = object(clip.video_hash, "mp4"),
                                            .poster_path = object(clip.poster_hash, "png"),
                                            .audio_path = std::nullopt,
                                            .lease = Host::lease(written)};
    return message(host, catalog.id, protocol::Prepare{sequence, std::move(resource)});
  }

  void expect_prepare(Host& host, const Snapshot& catalog, const std::string& video_id,
                      uint64_t sequence) {
    const std::string written = host.next();
    ASSERT_EQ(Host::type(written), "prepare") << written;
    EXPECT_EQ(written, prepare(host, catalog, video_id, sequence, written));
  }

  // Opens a runtime on `initial`, plays clips 1 and 2 into the queue and
  // shows clip 1, which confirms the catalog with epoch 0.
  void queue_two_clips(Host& host, const Snapshot& initial) {
    ASSERT_EQ(Host::type(host.next()), "loaded");
    expect_prepare(host, initial, "sit-idle", 1);
    host.prepare(1);
    EXPECT_EQ(host.next(), message(host, initial.id, protocol::Append{{1}}));
    expect_prepare(host, initial, "sit-idle", 2);
    host.prepare(2);
    EXPECT_EQ(host.next(), message(host, initial.id, protocol::Append{{2}}));
    host.send("presented", 1);
    EXPECT_EQ(host.next(), message(host, initial.id, protocol::Switched{0, initial}));
  }

  // From queue_two_clips, a switch to the nap catalog at epoch 5 loads, and
  // the end of clip 1 brings its start clip 3 to the host.
  void reach_start_clip(Host& host) {
    queue_two_clips(host, home_);
    host.switch_to(nap_.id, 5);
    EXPECT_TRUE(host.settle().empty());
    host.send("ended", 1);
    host.send("released", 1);
    expect_prepare(host, nap_, "nap-idle", 3);
  }

  void stop(Host& host) {
    host.send("stop", 0);
    for (std::string message = host.next(); !message.empty(); message = host.next()) {
      if (Host::type(message) == "stop") return;
    }
  }

  TempDir scratch_;
  std::string root_;
  int installed_ = 0;
  KelboLibrary* library_ = nullptr;
  Snapshot home_, nap_, remote_, longer_, changed_;
};

TEST_F(SwitchAbi, SwitchesToASecondInstalledCatalogAndIgnoresStaleEpochs) {
  Host host(library_, root_, home_.id, 11);
  reach_start_clip(host);
  host.prepare(3);
  // From the append of the start clip on, messages name the new catalog.
  EXPECT_EQ(host.next(), message(host, nap_.id, protocol::Append{{3}}));

  // Clip 2 of the old catalog plays out; nothing new is planned meanwhile.
  host.send("presented", 2);
  host.send("ended", 2);
  host.send("released", 2);
  EXPECT_TRUE(host.settle().empty());
  host.send("presented", 3);
  EXPECT_EQ(host.next(), message(host, nap_.id, protocol::Switched{5, nap_}));
  expect_prepare(host, nap_, "nap-idle", 4);

  // Requests at the epoch already taken, or older, change nothing.
  host.switch_to(home_.id, 5);
  host.switch_to(home_.id, 4);
  host.switch_to("", 1);
  EXPECT_TRUE(host.settle().empty());
  host.prepare(4);
  EXPECT_EQ(host.next(), message(host, nap_.id, protocol::Append{{4}}));
  stop(host);
}

TEST_F(SwitchAbi, SupersededSwitchIsRolledBack) {
  Host host(library_, root_, home_.id, 12);
  reach_start_clip(host);
  host.prepare(3);
  EXPECT_EQ(host.next(), message(host, nap_.id, protocol::Append{{3}}));

  // An empty id at a newer epoch cancels the committed switch.
  host.switch_to("", 6);
  EXPECT_EQ(host.next(), message(host, home_.id, protocol::Discard{{3}}));
  EXPECT_EQ(host.next(), message(host, home_.id, protocol::SwitchFailed{5}));
  EXPECT_EQ(host.next(), message(host, home_.id, protocol::Notice{"Superseded candidate"}));
  expect_prepare(host, home_, "sit-idle", 4);
  host.send("released", 3);
  host.prepare(4);
  EXPECT_EQ(host.next(), message(host, home_.id, protocol::Append{{4}}));
  stop(host);
}

TEST_F(SwitchAbi, StartClipTheHostFailsRollsBackAndTheOldPlanGoesOn) {
  Host host(library_, root_, home_.id, 13);
  reach_start_clip(host);
  host.send("preparing", 3);
  host.send("failed", 3);
  EXPECT_EQ(host.next(), message(host, home_.id, protocol::Discard{{3}}));
  EXPECT_EQ(host.next(), message(host, home_.id, protocol::SwitchFailed{5}));
  EXPECT_EQ(host.next(), message(host, home_.id, protocol::Notice{"Candidate native failure"}));
  expect_prepare(host, home_, "sit-idle", 4);
  host.send("released", 3);
  host.prepare(4);
  EXPECT_EQ(host.next(), message(host, home_.id, protocol::Append{{4}}));
  host.send("presented", 2);
  host.send("ended", 2);
  expect_prepare(host, home_, "sit-idle", 5);
  stop(host);
}

TEST_F(SwitchAbi, RemoteCatalogIsRefreshedInPlaceAndARefusedRefreshIsNoFailure) {
  Host host(library_, root_, remote_.id, 14);
  queue_two_clips(host, remote_);
  host.switch_to(longer_.id, 4);
  EXPECT_TRUE(host.settle().empty());
  host.send("ended", 1);
  host.send("released", 1);
  // The old clip keeps index 0; the new one is appended.
  Snapshot merged = longer_;
  merged.clips = {longer_.clips[1], longer_.clips[0]};
  EXPECT_EQ(host.next(), message(host, longer_.id, protocol::Switched{4, merged}));
  const std::string third = host.next();
  ASSERT_EQ(Host::type(third), "prepare");
  const std::string video_id(
      json::parse(third)->find("resource")->find("clip")->find("videoId")->text());
  EXPECT_EQ(third, prepare(host, merged, video_id, 3, third));
  host.prepare(3);
  EXPECT_EQ(host.next(), message(host, longer_.id, protocol::Append{{3}}));

  host.switch_to(changed_.id, 5);
  EXPECT_TRUE(host.settle().empty());
  host.send("presented", 2);
  host.send("ended", 2);
  host.send("released", 2);
  // Only "switchFailed": no notice; the merged catalog plans on.
  EXPECT_EQ(host.next(), message(host, longer_.id, protocol::SwitchFailed{5}));
  EXPECT_EQ(Host::type(host.next()), "prepare");
  stop(host);
}

}  // namespace
