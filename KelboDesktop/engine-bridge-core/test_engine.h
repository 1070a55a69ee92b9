// For the engine bridge's tests: the real engine behind a thin seam that
// can stand in for what the real engine cannot be made to produce (a reply
// that is not an envelope, an oversized or missing reply, another interface
// version, a message of an old generation) and that notes the calls it
// passes through to the real engine. Replies the seam makes up are ledgered:
// each must come back once through the table's bytesFree with the pointer
// and length it was handed out with.
//
// Library commands are also recorded with the reply each got, and one
// named command may be answered by a stand-in reply (what the engine
// cannot be made to answer) while the others reach the engine.
//
// The state is process-wide and guarded by one mutex, since engine calls
// arrive from actors, the utility pool and the GUI thread; reset() it at the
// start of each test.
#pragma once

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine-bridge-core/engine_api.h"

namespace engine_bridge::test_engine {

struct Script {
  // Stateless calls and library commands: when set, the reply handed out
  // instead of the engine's. An empty string is a non-null reply of length
  // 0; nullReply hands out (NULL, 0).
  std::optional<std::string> reply;
  bool nullReply = false;
  std::vector<std::string> requests;
  // Library commands: each request with the reply handed out for it ("" for
  // none), in order.
  struct Exchange {
    std::string request;
    std::string reply;
  };
  std::vector<Exchange> exchanges;
  // Library commands: the reply handed out instead of the engine's for a
  // command whose "operation" is the key.
  std::map<std::string, std::string> standIns;
  // Runtime messages handed out before the runtime's own.
  std::deque<std::string> injected;
  std::optional<int32_t> abiVersion;
  std::string options;
  struct Sent {
    std::string document;
    int32_t result = 0;
    std::thread::id thread;
  };
  std::vector<Sent> sent;
  std::vector<std::thread::id> runtimeDestroys;
  std::vector<std::thread::id> libraryDestroys;
  int libraryOpens = 0;
  // Made-up replies out, and those handed back.
  std::map<const uint8_t*, size_t> outstanding;
  int badFrees = 0;
};

inline std::mutex& mutex() {
  static std::mutex m;
  return m;
}
inline Script& script() {
  static Script s;
  return s;
}
inline void reset() {
  std::lock_guard lock(mutex());
  script() = Script();
}
// Reads or changes the script under the mutex.
template <typename F>
auto with(F&& f) {
  std::lock_guard lock(mutex());
  return f(script());
}

inline KelboBytes madeUp(std::string_view text) {
  auto* ptr = static_cast<uint8_t*>(std::malloc(text.size() + 1));
  std::memcpy(ptr, text.data(), text.size());
  script().outstanding.emplace(ptr, text.size());
  return {ptr, text.size()};
}

// Hands out the scripted reply, or none when nothing is scripted.
inline std::optional<KelboBytes> scripted(const uint8_t* request, size_t len) {
  std::lock_guard lock(mutex());
  script().requests.emplace_back(reinterpret_cast<const char*>(request), len);
  if (script().nullReply) return KelboBytes{nullptr, 0};
  if (script().reply) return madeUp(*script().reply);
  return std::nullopt;
}

template <EngineApi::StatelessCall real>
KelboBytes statelessCall(const uint8_t* request, size_t len) {
  if (auto reply = scripted(request, len)) return *reply;
  return real(request, len);
}

inline void bytesFree(uint8_t* ptr, size_t len) {
  {
    std::lock_guard lock(mutex());
    const auto found = script().outstanding.find(ptr);
    if (found != script().outstanding.end()) {
      if (found->second != len) ++script().badFrees;
      script().outstanding.erase(found);
      std::free(ptr);
      return;
    }
  }
  kelbo_bytes_free(ptr, len);
}

inline int32_t abiVersion() {
  const auto scriptedVersion = with([](Script& s) { return s.abiVersion; });
  return scriptedVersion ? *scriptedVersion : kelbo_abi_version();
}

inline KelboLibrary* libraryOpen(const uint8_t* root, size_t len) {
  with([](Script& s) { ++s.libraryOpens; });
  return kelbo_library_open(root, len);
}

// The "operation" of a library command; "" when it names none.
inline std::string operationOf(const std::string& request) {
  const auto command = nlohmann::json::parse(request, nullptr, false);
  if (!command.is_object() || !command.contains("operation") || !command["operation"].is_string()) {
    return "";
  }
  return command["operation"].get<std::string>();
}

inline KelboBytes libraryCall(KelboLibrary* library, const uint8_t* request, size_t len) {
  if (auto reply = scripted(request, len)) return *reply;
  const std::string text(reinterpret_cast<const char*>(request), len);
  {
    std::lock_guard lock(mutex());
    const auto& standIns = script().standIns;
    const auto standIn = standIns.empty() ? standIns.end() : standIns.find(operationOf(text));
    if (standIn != standIns.end()) {
      script().exchanges.push_back({text, standIn->second});
      return madeUp(standIn->second);
    }
  }
  const KelboBytes reply = kelbo_library_call(library, request, len);
  with([&](Script& s) {
    s.exchanges.push_back(
        {text, reply.ptr ? std::string(reinterpret_cast<const char*>(reply.ptr), reply.len) : ""});
  });
  return reply;
}

inline void libraryDestroy(KelboLibrary* library) {
  kelbo_library_destroy(library);
  with([](Script& s) { s.libraryDestroys.push_back(std::this_thread::get_id()); });
}

inline KelboRuntime* open(const uint8_t* options, size_t len, KelboWakeFn wake, void* user) {
  with([&](Script& s) { s.options.assign(reinterpret_cast<const char*>(options), len); });
  return kelbo_open(options, len, wake, user);
}

inline KelboRuntime* openWithLibrary(KelboLibrary* library, const uint8_t* options, size_t len,
                                     KelboWakeFn wake, void* user) {
  with([&](Script& s) { s.options.assign(reinterpret_cast<const char*>(options), len); });
  return kelbo_open_with_library(library, options, len, wake, user);
}

inline int32_t send(KelboRuntime* runtime, const uint8_t* event, size_t len) {
  const int32_t result = kelbo_send(runtime, event, len);
  with([&](Script& s) {
    s.sent.push_back({std::string(reinterpret_cast<const char*>(event), len), result,
                      std::this_thread::get_id()});
  });
  return result;
}

inline KelboBytes next(KelboRuntime* runtime) {
  {
    std::lock_guard lock(mutex());
    if (!script().injected.empty()) {
      const std::string message = std::move(script().injected.front());
      script().injected.pop_front();
      return madeUp(message);
    }
  }
  return kelbo_next(runtime);
}

inline void destroy(KelboRuntime* runtime) {
  kelbo_destroy(runtime);
  with([](Script& s) { s.runtimeDestroys.push_back(std::this_thread::get_id()); });
}

// The library keeps its stored objects read-only; a test's scratch folder is
// made writable again so that it can be removed.
inline void makeRemovable(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

// The real engine behind the seam.
inline const EngineApi& api() {
  static const EngineApi table = [] {
    EngineApi t;
    t.abiVersion = abiVersion;
    t.libraryOpen = libraryOpen;
    t.libraryCall = libraryCall;
    t.libraryDestroy = libraryDestroy;
    t.open = open;
    t.openWithLibrary = openWithLibrary;
    t.send = send;
    t.next = next;
    t.destroy = destroy;
    t.foundationCall = statelessCall<kelbo_foundation_call>;
    t.desktopAppCall = statelessCall<kelbo_desktop_app_call>;
    t.companionCall = statelessCall<kelbo_companion_call>;
    t.bytesFree = bytesFree;
    return t;
  }();
  return table;
}

}  // namespace engine_bridge::test_engine
