// The session tests' harness: a fixture catalog written to a scratch folder
// and installed as the offline seed of a real library on a real storage
// thread, a session opened on it whose Messages are written to bytes as the
// runtime writes them, a clock the test moves by hand, and the runtime
// thread's part played in the test's own thread: answers of storage jobs are
// handed to the session in the order the jobs ran.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "companion-runtime/input.h"
#include "companion-runtime/protocol.h"
#include "companion-runtime/session.h"
#include "local-content/config.h"
#include "local-content/files.h"
#include "local-content/library.h"
#include "local-content/resolved.h"
#include "local-content/worker.h"
#include "support/json.h"
#include "support/temp_dir.h"

namespace companion_runtime::session::testing {

namespace fs = std::filesystem;
namespace json = support::json;
using local_content::Library;
using local_content::model::Descriptor;
using local_content::model::Snapshot;
using local_content::worker::Worker;

inline constexpr uint64_t kGeneration = 7;

// A scratch folder removed afterwards.
class TempDir : public support::TempDir {
 public:
  TempDir() : support::TempDir("kelbo-session") {}
};

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// One clip of a fixture catalog; every clip runs 2 seconds.
struct ClipSpec {
  std::string video_id;
  std::string start_pose;
  std::string end_pose;
  std::string kind;
  bool audio = false;
  // Written into the catalog only when it differs from the library's default.
  int32_t base_weight = 60;
};

// Three poses in a ring: the pet idles at "sit" or "lie" and passes "stand",
// where it cannot stay, on its way from one to the other. A move to "lie" is
// therefore a batch of three clips. Only one loop per pose, so every choice
// of the planner is known.
inline std::vector<ClipSpec> ring_catalog() {
  return {{"sit-idle", "sit", "sit", "loop"},
          {"sit-stand", "sit", "stand", "transition"},
          {"stand-lie", "stand", "lie", "transition"},
          {"lie-idle", "lie", "lie", "loop", true},
          {"lie-sit", "lie", "sit", "transition"}};
}

// Two loops at "sit" and nothing else: a clip that failed leaves the other.
inline std::vector<ClipSpec> two_loop_catalog() {
  return {{"sit-idle", "sit", "sit", "loop"}, {"sit-rest", "sit", "sit", "loop"}};
}

inline std::string file_entry(const std::string& name, const std::string& bytes) {
  return "\"" + name + "\":{\"bytes\":" + std::to_string(bytes.size()) + ",\"sha256\":\"" +
         local_content::files::digest(bytes) + "\"}";
}

inline std::string packed_manifest(const std::string& video, const std::string& poster,
                                   const std::optional<std::string>& audio) {
  std::string files = file_entry("video.mp4", video) + "," + file_entry("poster.png", poster);
  if (audio) files += "," + file_entry("sound.m4a", *audio);
  return R"({"schema":"wendu.packed-alpha.v1",)"
         R"("timing":{"fpsNumerator":24,"fpsDenominator":1,"frameCount":48,"startTimeSeconds":0.0},)"
         R"("canvas":{"width":512,"height":512},)"
         R"("encoded":{"codec":"h264","width":1024,"height":512,"pixelFormat":"yuv420p",)"
         R"("colorMatrix":"bt709","colorRange":"limited"},)"
         R"("alpha":{"mode":"straight","shaderOutput":"premultiplied"},)"
         R"("regions":{"unit":"pixels","coordinateOrigin":"top-left",)"
         R"("rgb":{"x":0,"y":0,"width":512,"height":512},)"
         R"("alpha":{"x":512,"y":0,"width":512,"height":512}},)"
         R"("contentBounds":{"x":16,"y":8,"width":480,"height":500},)"
         R"("anchor":{"x":0.5,"y":1},"video":"video.mp4","poster":"poster.png",)" +
         std::string(audio ? R"("audio":{"file":"sound.m4a"},)" : "") + R"("files":{)" + files +
         "}}";
}

inline std::string catalog_file(const std::string& path, const std::string& bytes) {
  return "{\"path\":\"" + path + "\",\"bytes\":" + std::to_string(bytes.size()) + ",\"sha256\":\"" +
         local_content::files::digest(bytes) + "\"}";
}

// Writes the clips' files and manifests below `folder`/assets and the catalog
// manifest as `folder`/catalog.json; returns the manifest's path.
inline fs::path write_fixture(const fs::path& folder, const std::vector<ClipSpec>& clips,
                              const std::string& initial_pose,
                              const std::string& catalog_id = "home-ring",
                              const std::string& revision = "3") {
  const fs::path assets = folder / "assets";
  std::string entries;
  for (const ClipSpec& clip : clips) {
    const std::string dir = "clips/" + clip.video_id + "/";
    const std::string video = "video of " + clip.video_id;
    const std::string poster = "poster of " + clip.video_id;
    const std::optional<std::string> audio =
        clip.audio ? std::optional<std::string>("sound of " + clip.video_id) : std::nullopt;
    const std::string manifest = packed_manifest(video, poster, audio);
    write_file(assets / dir / "manifest.json", manifest);
    write_file(assets / dir / "video.mp4", video);
    write_file(assets / dir / "poster.png", poster);
    std::string files =
        catalog_file(dir + "video.mp4", video) + "," + catalog_file(dir + "poster.png", poster);
    if (audio) {
      write_file(assets / dir / "sound.m4a", *audio);
      files += "," + catalog_file(dir + "sound.m4a", *audio);
    }
    if (!entries.empty()) entries += ",";
    entries +=
        R"({"videoId":")" + clip.video_id + R"(","cutoutVariantId":"left","startPose":")" +
        clip.start_pose + R"(","endPose":")" + clip.end_pose + R"(","kind":")" + clip.kind + "\"" +
        (clip.base_weight == 60 ? "" : ",\"baseWeight\":" + std::to_string(clip.base_weight)) +
        R"(,"sound":{"has_sound":)" + (clip.audio ? "true" : "false") + R"(},"manifest":")" + dir +
        R"(manifest.json","manifestSha256":")" + local_content::files::digest(manifest) +
        R"(","files":[)" + files + "]}";
  }
  const fs::path catalog = folder / "catalog.json";
  write_file(catalog, R"({"schema":"kelbo.desktop.catalog.v1","catalogId":")" + catalog_id +
                          R"(","revision":")" + revision + R"(","figureId":1,"initialPose":")" +
                          initial_pose + R"(","clips":[)" + entries + "]}");
  return catalog;
}

struct Fixture {
  std::vector<ClipSpec> clips = ring_catalog();
  std::string initial_pose = "sit";
  // The library's idle bounds: with one second the pet moves on after its
  // first loop has ended.
  uint32_t idle_seconds = 1;
};

class Harness {
 public:
  // Runs `procedure` on the storage thread; it must succeed.
  template <class F>
  auto call(F procedure) {
    auto result = worker_->call(std::move(procedure));
    if (!result.ok()) {
      ADD_FAILURE() << result.error().message();
      std::abort();
    }
    return std::move(result).value();
  }

  explicit Harness(Fixture setup = {}) {
    const fs::path catalog =
        write_fixture(scratch_.path() / "fixture", setup.clips, setup.initial_pose);
    local_content::model::Config config;
    config.idle_min_seconds = setup.idle_seconds;
    config.idle_max_seconds = setup.idle_seconds;
    write_file(root() / "config.json", config.write_pretty());
    auto started = Worker::start(root().string(), catalog.string(), seed_assets().string());
    if (!started.ok()) {
      ADD_FAILURE() << "library did not open: " << started.error().message();
      std::abort();
    }
    worker_ = std::move(started).value();
    auto [sender, receiver] = support::channel::bounded<Input>(128);
    inputs_ = std::move(sender);
    answers_ = std::move(receiver);
    snapshot_ = call([](Library& library) { return library.snapshot(); });
  }

  fs::path root() const { return scratch_.path() / "root"; }
  // The offline seed's asset folder.
  fs::path seed_assets() const { return scratch_.path() / "fixture" / "assets"; }
  const Snapshot& snapshot() const { return snapshot_; }
  const std::shared_ptr<Worker>& worker() const { return worker_; }

  protocol::Options options() const {
    protocol::Options options;
    options.root = root().string();
    options.generation = kGeneration;
    return options;
  }

  // Opens a session on the harness's library; its error text otherwise.
  std::optional<std::string> try_open(const protocol::Options& options) {
    auto opened = Session::open_with_store(
        options, worker_, inputs_,
        [this](protocol::Message message) {
          auto bytes = protocol::write_message(message);
          if (bytes.ok()) messages_.push_back(std::move(bytes).value());
        },
        [this] { return now_; });
    if (!opened.ok()) return opened.error();
    session_.emplace(std::move(opened).value());
    return std::nullopt;
  }

  void open(const protocol::Options& options) {
    std::optional<std::string> error = try_open(options);
    ASSERT_FALSE(error) << *error;
  }
  void open() { open(options()); }

  Session& session() { return *session_; }

  // Hands the session every answer of the storage jobs queued so far, and of
  // those the answers queue in turn, as the runtime thread would.
  void pump() {
    for (;;) {
      call([](Library&) -> local_content::Result<bool> { return true; });
      bool any = false;
      while (std::optional<Input> item = answers_.try_recv()) {
        any = true;
        deliver(std::move(*item));
      }
      if (!any) return;
    }
  }

  // The host reports `kind`, about clip `sequence` of the active catalog.
  void send(const std::string& kind, uint64_t sequence = 0) {
    send(protocol::Event{kGeneration, active_catalog(), kind, sequence, false, 0});
  }
  void send(const protocol::Event& event) {
    session_->event(event);
    pump();
  }
  // The host reports `kind` about clip `sequence`, under the catalog the
  // clip came from.
  void about(const std::string& kind, uint64_t sequence) {
    send(protocol::Event{kGeneration, session_->slots().at(sequence).catalog, kind, sequence, false,
                         0});
  }
  std::string active_catalog() const { return session_->snapshot().id; }

  // The Messages written since the last take.
  std::vector<std::string> take() { return std::exchange(messages_, {}); }

  // The library's open leases, by id.
  std::vector<uint64_t> leases() {
    return call([](Library& library) -> local_content::Result<std::vector<uint64_t>> {
      std::vector<uint64_t> ids;
      for (const auto& [id, objects] : library.claims().leases) ids.push_back(id);
      std::sort(ids.begin(), ids.end());
      return ids;
    });
  }

  // The catalog the library has activated for the session's key, or "".
  std::string activated(uint64_t session_key) {
    return call([session_key](Library& library) -> local_content::Result<std::string> {
      auto entry = library.claims().sessions.find(session_key);
      return entry == library.claims().sessions.end() ? std::string() : entry->second.catalog;
    });
  }

  uint64_t holds(const std::string& catalog) {
    return call([catalog](Library& library) -> local_content::Result<uint64_t> {
      auto entry = library.claims().candidate_holds.find(catalog);
      return entry == library.claims().candidate_holds.end() ? 0 : entry->second;
    });
  }

  Instant now() const { return now_; }
  void advance(std::chrono::steady_clock::duration by) { now_ += by; }

  bool drained() const { return drained_; }

  // The descriptor of the fixture clip `video_id`.
  const Descriptor& clip(const std::string& video_id) const { return clip(video_id, snapshot_); }
  static const Descriptor& clip(const std::string& video_id, const Snapshot& catalog) {
    for (const Descriptor& clip : catalog.clips) {
      if (clip.video_id == video_id) return clip;
    }
    ADD_FAILURE() << "no clip " << video_id;
    std::abort();
  }

  // The exact "prepare" of `video_id` under `sequence` and `lease`: the
  // object files lie in the library below the root as given.
  std::string prepare(uint64_t sequence, const std::string& video_id, uint64_t lease) const {
    return prepare(sequence, video_id, lease, snapshot_);
  }
  // The same for a clip of another installed catalog, which names it.
  std::string prepare(uint64_t sequence, const std::string& video_id, uint64_t lease,
                      const Snapshot& catalog) const {
    const Descriptor& descriptor = clip(video_id, catalog);
    local_content::model::Resolved resource{.clip = descriptor,
                                            .video_path = object(descriptor.video_hash, "mp4"),
                                            .poster_path = object(descriptor.poster_hash, "png"),
                                            .audio_path = std::nullopt,
                                            .lease = lease};
    if (descriptor.file_hashes.size() == 4) {
      resource.audio_path = object(descriptor.file_hashes[2], "bin");
    }
    return protocol::write_message({kGeneration, catalog.id, protocol::Prepare{sequence, resource}})
        .value();
  }

  std::string message(protocol::Command command) const {
    return message(std::move(command), snapshot_.id);
  }
  // A message written while `catalog` is the active one.
  std::string message(protocol::Command command, const std::string& catalog) const {
    return protocol::write_message({kGeneration, catalog, std::move(command)}).value();
  }

  // Writes a catalog of `clips` to a scratch folder of its own and installs
  // it in the library without activating it.
  Snapshot install(const std::vector<ClipSpec>& clips, const std::string& initial_pose,
                   const std::string& catalog_id, const std::string& revision) {
    const fs::path folder = scratch_.path() / ("catalog-" + std::to_string(++installed_));
    const fs::path manifest = write_fixture(folder, clips, initial_pose, catalog_id, revision);
    std::ifstream in(manifest, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const std::string assets = (folder / "assets").string();
    const std::string id =
        call([&](Library& library) { return library.install(bytes, assets, false); });
    return call([id](Library& library) { return library.snapshot_for(id, ""); });
  }

  // Where the library keeps an object.
  fs::path object(const std::string& hash, const std::string& extension) const {
    return root() / "library" / "objects" / hash.substr(0, 2) / (hash + "." + extension);
  }

  // The clip's index in the catalog, and the clip at an index.
  size_t index_of(const std::string& video_id) const {
    return static_cast<size_t>(&clip(video_id) - snapshot_.clips.data());
  }
  const std::string& video_id(size_t index) const { return snapshot_.clips.at(index).video_id; }

 private:
  void deliver(Input item) {
    if (auto* resolved = std::get_if<input::Resolved>(&item)) {
      session_->resolved(resolved->sequence, std::move(resolved->outcome));
    } else if (auto* loaded = std::get_if<input::CandidateLoaded>(&item)) {
      session_->candidate_loaded(loaded->epoch, std::move(loaded->outcome));
    } else if (std::holds_alternative<input::Drained>(item)) {
      session_->release_remaining();
      drained_ = true;
    } else {
      ADD_FAILURE() << "a storage job sent a host's input";
    }
  }

  TempDir scratch_;
  std::shared_ptr<Worker> worker_;
  Inputs inputs_;
  support::channel::Receiver<Input> answers_;
  Snapshot snapshot_;
  std::optional<Session> session_;
  std::vector<std::string> messages_;
  Instant now_ = Instant() + std::chrono::hours(1000);
  bool drained_ = false;
  int installed_ = 0;
};

// The "type" of each message, in order.
inline std::vector<std::string> types(const std::vector<std::string>& messages) {
  std::vector<std::string> out;
  for (const std::string& bytes : messages) {
    auto value = json::parse(bytes);
    out.push_back(value.ok() && value->find("type") ? std::string(value->find("type")->text())
                                                    : "?");
  }
  return out;
}

// Opens a session on the ring catalog and lets a player prepare clips 1 and
// 2 (both "sit-idle"), which are then appended.
inline void play_first_two_clips(Harness& h) {
  h.open();
  h.pump();
  h.send("preparing", 1);
  h.send("prepared", 1);
  h.send("preparing", 2);
  h.send("prepared", 2);
  h.take();
}

// Goes on until clip 1 has ended: the pet then moves to "lie" in three clips,
// 3 ("sit-stand") and 4 ("stand-lie") sent for preparation, 5 ("lie-idle")
// leased and waiting, with clip 2 still queued.
inline void start_move_to_lie(Harness& h) {
  play_first_two_clips(h);
  h.send("presented", 1);
  h.send("ended", 1);
}

}  // namespace companion_runtime::session::testing
