// The engine's C interface as a table of function pointers. Every engine
// call of the application goes through one table; realEngine() holds the
// exported functions themselves, and a test may hand a component a table in
// which a few entries stand in for what the real engine cannot produce
// (another interface version, a malformed or oversized reply, a message of
// an old generation).
//
// EngineReply is the one way a byte result is handled: it hands the buffer
// back to the table's bytesFree exactly once, with the pointer and length
// as received, on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kelbo.h"

namespace engine_bridge {

struct EngineApi {
  using StatelessCall = KelboBytes (*)(const uint8_t* request, size_t len);

  int32_t (*abiVersion)() = kelbo_abi_version;
  KelboLibrary* (*libraryOpen)(const uint8_t* root, size_t len) = kelbo_library_open;
  KelboBytes (*libraryCall)(KelboLibrary* library, const uint8_t* request,
                            size_t len) = kelbo_library_call;
  void (*libraryDestroy)(KelboLibrary* library) = kelbo_library_destroy;
  KelboRuntime* (*open)(const uint8_t* options, size_t len, KelboWakeFn wake,
                        void* userData) = kelbo_open;
  KelboRuntime* (*openWithLibrary)(KelboLibrary* library, const uint8_t* options, size_t len,
                                   KelboWakeFn wake, void* userData) = kelbo_open_with_library;
  int32_t (*send)(KelboRuntime* runtime, const uint8_t* event, size_t len) = kelbo_send;
  int32_t (*switchCatalog)(KelboRuntime* runtime, const uint8_t* catalog, size_t len,
                           uint64_t epoch) = kelbo_switch_catalog;
  KelboBytes (*next)(KelboRuntime* runtime) = kelbo_next;
  void (*destroy)(KelboRuntime* runtime) = kelbo_destroy;
  StatelessCall foundationCall = kelbo_foundation_call;
  StatelessCall desktopAppCall = kelbo_desktop_app_call;
  StatelessCall companionCall = kelbo_companion_call;
  void (*bytesFree)(uint8_t* ptr, size_t len) = kelbo_bytes_free;
};

// The exported functions; lives for the whole process.
const EngineApi& realEngine();

inline const uint8_t* bytesOf(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// A byte result of the engine, owned until it is handed back on
// destruction.
class EngineReply {
 public:
  EngineReply(const EngineApi& api, KelboBytes bytes) : api_(api), bytes_(bytes) {}
  ~EngineReply() { api_.bytesFree(bytes_.ptr, bytes_.len); }
  EngineReply(const EngineReply&) = delete;
  EngineReply& operator=(const EngineReply&) = delete;

  bool isNull() const { return bytes_.ptr == nullptr; }
  size_t size() const { return bytes_.len; }
  std::string copy() const {
    return isNull() ? std::string()
                    : std::string(reinterpret_cast<const char*>(bytes_.ptr), bytes_.len);
  }

 private:
  const EngineApi& api_;
  const KelboBytes bytes_;
};

}  // namespace engine_bridge
