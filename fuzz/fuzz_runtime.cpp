// A runtime opened on a fresh copy of the fixture library with fuzzed
// Options, then fed fuzzed Events and switch requests: the input's pieces
// between NUL bytes are the Options, then one call each (a piece starting
// with '#' asks for a switch to the catalog id after it). A small host
// answers what the runtime asks as a player would, so that clips get
// prepared, played and released. Checks: a handle exactly when the Options
// read with a nonzero generation, a first message always, send and switch
// results that agree with their readers, every message valid UTF-8 JSON of
// this runtime, and every lease back once the runtime is destroyed.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "companion-runtime/protocol.h"
#include "fixture.h"
#include "kelbo.h"
#include "oracle.h"
#include "split.h"

namespace {

namespace json = kelbo_fuzz::json;
namespace protocol = companion_runtime::protocol;
using namespace std::chrono_literals;

constexpr size_t kMostCalls = 24;
constexpr size_t kMaxOptions = 65536;
constexpr size_t kMaxEvent = 16384;
constexpr size_t kMaxCatalogId = 64;
// Clips the host plays at most, so that an input cannot play forever, and
// rounds of waiting for the runtime at the end.
constexpr int kMostAnswers = 8;
constexpr int kMostRounds = 24;
// How long a runtime may take to answer before it counts as hung.
constexpr auto kPatience = 30s;

class Host {
 public:
  static void wake(void* self) {
    auto* host = static_cast<Host*>(self);
    {
      std::lock_guard lock(host->mutex_);
      ++host->wakes_;
    }
    host->woken_.notify_all();
  }

  // The wake count once it exceeds `seen`, or `seen` after `patience`.
  uint64_t wait_beyond(uint64_t seen, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, patience, [&] { return wakes_ > seen; });
    return wakes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  uint64_t wakes_ = 0;
};

uint64_t leased_objects(KelboLibrary* library) {
  const std::string stats = kelbo_fuzz::must_call(library, R"({"operation":"stats"})");
  auto parsed = json::parse(stats);
  KELBO_FUZZ_CHECK(parsed.ok() && parsed->find("leasedObjects") != nullptr, stats);
  auto leased = json::read_u64(*parsed->find("leasedObjects"));
  KELBO_FUZZ_CHECK(leased.ok(), stats);
  return *leased;
}

bool acceptable_catalog_id(std::string_view id) {
  if (id.empty()) return true;
  if (id.size() != 64) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

class Session {
 public:
  explicit Session(uint64_t generation) : generation_(generation) {}
  void attach(KelboRuntime* runtime) { runtime_ = runtime; }

  // Waits for the first message, which every opened runtime sends.
  void first_message() {
    uint64_t seen = 0;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (drain() == 0) {
      KELBO_FUZZ_CHECK(std::chrono::steady_clock::now() < until, "no first message");
      seen = host_.wait_beyond(seen, 100ms);
    }
  }

  // Lets the runtime and the host finish what they are doing: rounds of
  // "stats", each awaited, until two rounds in a row bring nothing new (a
  // storage job queued just before the first one may still answer in it).
  void settle() {
    int quiet_rounds = 0;
    for (int round = 0; round < kMostRounds && quiet_rounds < 2; ++round) {
      activity_ = 0;
      if (!barrier()) return;
      quiet_rounds = activity_ == 0 ? quiet_rounds + 1 : 0;
    }
  }

  void call(std::string_view piece, uint64_t epoch) {
    if (!piece.empty() && piece[0] == '#') {
      const std::string_view id = piece.substr(1);
      const int32_t result =
          kelbo_switch_catalog(runtime_, kelbo_fuzz::as_bytes(id), id.size(), epoch);
      const bool readable = id.size() <= kMaxCatalogId && acceptable_catalog_id(id);
      KELBO_FUZZ_CHECK(readable ? result == 0 || result == 2 : result == 1, piece);
    } else {
      const int32_t result = kelbo_send(runtime_, kelbo_fuzz::as_bytes(piece), piece.size());
      auto event = piece.empty() || piece.size() > kMaxEvent
                       ? json::Result<protocol::Event>(support::fail(json::Error("size")))
                       : protocol::read_event(piece);
      KELBO_FUZZ_CHECK(event.ok() ? result == 0 || result == 2 : result == 1, piece);
      // A stopped session answers nothing more.
      if (result == 0 && event->kind == "stop" && event->generation == generation_) {
        quiet_ = true;
      }
    }
    drain();
  }

  static void wake(void* self) { Host::wake(&static_cast<Session*>(self)->host_); }

 private:
  // Drains every queued message, checking and answering each; the count.
  size_t drain() {
    size_t count = 0;
    for (;;) {
      kelbo_fuzz::Reply message(kelbo_next(runtime_));
      if (message.none()) return count;
      ++count;
      answer(kelbo_fuzz::check_message(message.text(), generation_));
    }
  }

  // Sends "stats" and answers messages until its reply has come; false when
  // the runtime is past answering. A runtime that takes longer than
  // kPatience has hung.
  bool barrier() {
    if (quiet_) return false;
    const std::string stats =
        R"({"generation":)" + std::to_string(generation_) + R"(,"catalog":"","kind":"stats"})";
    if (kelbo_send(runtime_, kelbo_fuzz::as_bytes(stats), stats.size()) != 0) return false;
    ++awaited_;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    uint64_t seen = 0;
    while (drain(), awaited_ > 0 && !quiet_) {
      KELBO_FUZZ_CHECK(std::chrono::steady_clock::now() < until, "no answer to stats");
      seen = host_.wait_beyond(seen, 100ms);
    }
    return !quiet_;
  }

  void send(const std::string& catalog, const char* kind, uint64_t sequence) {
    const std::string event = R"({"generation":)" + std::to_string(generation_) + R"(,"catalog":)" +
                              json::write(json::Value::string(catalog)) + R"(,"kind":")" + kind +
                              R"(","sequence":)" + std::to_string(sequence) + "}";
    const int32_t result = kelbo_send(runtime_, kelbo_fuzz::as_bytes(event), event.size());
    KELBO_FUZZ_CHECK(result == 0 || result == 2, event);
  }

  void answer(const json::Value& message) {
    const std::string_view type = message.find("type")->text();
    if (type == "storage" || type == "notice") {
      if (awaited_ > 0) --awaited_;
    } else {
      ++activity_;
    }
    if (type == "stop") {
      quiet_ = true;
    } else if (type == "failure") {
      // Past taking input after a failed open or a full mailbox; a session
      // that failed in any other way still answers "stats".
      const std::string_view code = message.find("code")->text();
      if (code == "runtime_open" || code == "mailbox_full") quiet_ = true;
    }
    if (answers_ >= kMostAnswers) return;
    const std::string catalog(message.find("catalog")->text());
    auto each = [&](auto&& act) {
      if (const json::Value* one = message.find("sequence")) {
        if (auto sequence = json::read_u64(*one); sequence.ok()) act(*sequence);
      }
      if (const json::Value* list = message.find("sequences")) {
        for (const json::Value& item : list->items()) {
          if (auto sequence = json::read_u64(item); sequence.ok()) act(*sequence);
        }
      }
    };
    if (type == "prepare") {
      each([&](uint64_t s) {
        send(catalog, "preparing", s);
        send(catalog, "prepared", s);
      });
    } else if (type == "append") {
      each([&](uint64_t s) {
        ++answers_;
        for (const char* kind : {"ready", "presented", "ended", "released"}) send(catalog, kind, s);
      });
    } else if (type == "discard") {
      each([&](uint64_t s) { send(catalog, "released", s); });
    }
  }

  KelboRuntime* runtime_ = nullptr;
  uint64_t generation_;
  Host host_;
  // Clips played, "stats" replies still to come, other messages in this
  // round, and whether the runtime has stopped answering.
  int answers_ = 0;
  int awaited_ = 0;
  int activity_ = 0;
  bool quiet_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto pieces = kelbo_fuzz::split_calls(kelbo_fuzz::as_text(data, size), kMostCalls);
  const std::string_view options = pieces[0];
  KelboLibrary* library = kelbo_fuzz::open_fresh_library();
  const uint64_t baseline = leased_objects(library);

  uint64_t generation = 0;
  if (!options.empty() && options.size() <= kMaxOptions) {
    if (auto read = protocol::read_options(options); read.ok()) generation = read->generation;
  }
  // The session outlives the runtime: its host is the wake callback's data.
  Session session(generation);
  KelboRuntime* runtime = kelbo_open_with_library(library, kelbo_fuzz::as_bytes(options),
                                                  options.size(), &Session::wake, &session);
  KELBO_FUZZ_CHECK((runtime != nullptr) == (generation != 0), options);
  if (runtime != nullptr) {
    session.attach(runtime);
    session.first_message();
    session.settle();
    for (size_t i = 1; i < pieces.size(); ++i) session.call(pieces[i], i);
    session.settle();
    kelbo_destroy(runtime);
  }
  KELBO_FUZZ_CHECK(leased_objects(library) == baseline, "a lease outlived its runtime");
  kelbo_library_destroy(library);
  return 0;
}
