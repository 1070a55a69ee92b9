// The companion runtime behind the C interface: opening a pet session, on a
// library of its own or on a shared library handle, queueing events and
// switch requests, draining messages, and destroying the session.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "companion-runtime/protocol.h"
#include "companion-runtime/runtime.h"
#include "desktop-ffi/bytes.h"
#include "desktop-ffi/content.h"
#include "kelbo.h"
#include "support/fault_guard.h"
#include "support/sha256.h"

struct KelboRuntime {
  companion_runtime::Runtime runtime;
};

namespace desktop_ffi {
namespace {

namespace protocol = companion_runtime::protocol;
using local_content::worker::Worker;

constexpr size_t kMaxOptions = 65536;
constexpr size_t kMaxEvent = 16384;
constexpr size_t kMaxCatalogId = 64;

// Results of kelbo_send and kelbo_switch_catalog.
constexpr int32_t kQueued = 0;
constexpr int32_t kBadArgument = 1;
constexpr int32_t kRefused = 2;

std::string_view bytes_view(const uint8_t* bytes, size_t len) {
  return {reinterpret_cast<const char*>(bytes), len};
}

// A catalog id as the content library names catalogs, or the empty id,
// which names no particular catalog.
bool acceptable_catalog_id(std::string_view id) {
  return id.empty() || support::sha256::is_hash_text(id);
}

// Null for Options out of limits or unreadable, generation 0, or a thread
// that cannot start. With a library handle the runtime takes its own
// reference to the handle's worker, which a failed start lets go of again;
// without one it opens a library of its own.
KelboRuntime* open_runtime(const KelboLibrary* library, const uint8_t* options, size_t len,
                           KelboWakeFn wake, void* user_data) {
  if (options == nullptr || len == 0 || len > kMaxOptions) return nullptr;
  return support::guard(
      [&]() -> KelboRuntime* {
        auto read = protocol::read_options(bytes_view(options, len));
        if (!read.ok()) return nullptr;
        std::shared_ptr<Worker> store = library != nullptr ? library->worker : nullptr;
        auto started =
            companion_runtime::Runtime::start_with_store(*read, std::move(store), wake, user_data);
        if (!started.ok()) return nullptr;
        return new KelboRuntime{std::move(started).value()};
      },
      static_cast<KelboRuntime*>(nullptr));
}

}  // namespace
}  // namespace desktop_ffi

extern "C" KelboRuntime* kelbo_open(const uint8_t* options, size_t len, KelboWakeFn wake,
                                    void* user_data) {
  return desktop_ffi::open_runtime(nullptr, options, len, wake, user_data);
}

extern "C" KelboRuntime* kelbo_open_with_library(KelboLibrary* library, const uint8_t* options,
                                                 size_t len, KelboWakeFn wake, void* user_data) {
  if (library == nullptr) return nullptr;
  return desktop_ffi::open_runtime(library, options, len, wake, user_data);
}

extern "C" int32_t kelbo_send(KelboRuntime* runtime, const uint8_t* event, size_t len) {
  using namespace desktop_ffi;
  if (runtime == nullptr || event == nullptr || len == 0 || len > kMaxEvent) return kBadArgument;
  return support::guard(
      [&] {
        auto read = companion_runtime::protocol::read_event(bytes_view(event, len));
        if (!read.ok()) return kBadArgument;
        return runtime->runtime.send(std::move(read).value()).ok() ? kQueued : kRefused;
      },
      kRefused);
}

extern "C" int32_t kelbo_switch_catalog(KelboRuntime* runtime, const uint8_t* catalog, size_t len,
                                        uint64_t epoch) {
  using namespace desktop_ffi;
  if (runtime == nullptr || catalog == nullptr || len > kMaxCatalogId) return kBadArgument;
  return support::guard(
      [&] {
        const std::string_view id = bytes_view(catalog, len);
        if (!acceptable_catalog_id(id)) return kBadArgument;
        return runtime->runtime.switch_catalog(std::string(id), epoch).ok() ? kQueued : kRefused;
      },
      kRefused);
}

extern "C" KelboBytes kelbo_next(KelboRuntime* runtime) {
  if (runtime == nullptr) return {nullptr, 0};
  return support::guard(
      [&]() -> KelboBytes {
        std::optional<std::string> message = runtime->runtime.next();
        if (!message) return {nullptr, 0};
        return desktop_ffi::shape(*message);
      },
      KelboBytes{nullptr, 0});
}

extern "C" void kelbo_destroy(KelboRuntime* runtime) {
  if (runtime == nullptr) return;
  // The handle is freed even when closing faulted.
  (void)support::guard(
      [&] {
        runtime->runtime.close();
        return true;
      },
      false);
  (void)support::guard(
      [&] {
        delete runtime;
        return true;
      },
      false);
}
