// The content library behind the C interface: opening a library root, one
// library command per call, and the end of the handle.
#include "desktop-ffi/content.h"

#include <exception>
#include <string>
#include <variant>

#include "desktop-ffi/bytes.h"
#include "local-content/library.h"
#include "support/fault_guard.h"
#include "support/json.h"

namespace desktop_ffi {
namespace {

namespace json = support::json;
using local_content::Library;
using local_content::worker::Worker;

// What a command job hands back: the result, the library error, or the
// internal fault that escaped the command.
using Outcome = std::variant<json::Value, local_content::Error, std::exception_ptr>;

std::string error_reply(std::string_view text) {
  json::Writer out;
  out.begin_object().key("error").string(text).end_object();
  return out.take();
}

std::string value_reply(const json::Value& value) {
  json::Writer out;
  out.begin_object().key("value").value(value, json::Order::Sorted).end_object();
  return out.take();
}

// A root the system can name: UTF-8 without a NUL byte, which would cut the
// path short.
bool acceptable_root(std::string_view root) {
  return json::valid_utf8(root) && root.find('\0') == std::string_view::npos;
}

}  // namespace

std::string library_reply(Worker& worker, std::string_view request) {
  json::Result<json::Value> parsed = json::parse(request, json::kDefaultDepth);
  if (!parsed.ok()) return error_reply(parsed.error().text());
  local_content::Result<Outcome> outcome = worker.call(
      [command = std::move(parsed).value()](Library& library) -> local_content::Result<Outcome> {
        // A fault must not end the storage thread, which others may share;
        // it goes back to the caller instead.
        try {
          local_content::Result<json::Value> result = library.remote_command(command);
          if (!result.ok()) return Outcome(std::move(result).error());
          return Outcome(std::move(result).value());
        } catch (...) {
          return Outcome(std::current_exception());
        }
      });
  if (!outcome.ok()) return error_reply(outcome.error().message());
  if (const auto* fault = std::get_if<std::exception_ptr>(&*outcome)) {
    std::rethrow_exception(*fault);
  }
  if (const auto* error = std::get_if<local_content::Error>(&*outcome)) {
    return error_reply(error->message());
  }
  return value_reply(std::get<json::Value>(*outcome));
}

}  // namespace desktop_ffi

extern "C" KelboLibrary* kelbo_library_open(const uint8_t* root, size_t len) {
  if (root == nullptr || len == 0 || len > desktop_ffi::kMaxLibraryRoot) return nullptr;
  return support::guard(
      [&]() -> KelboLibrary* {
        const std::string path(reinterpret_cast<const char*>(root), len);
        if (!desktop_ffi::acceptable_root(path)) return nullptr;
        auto started = local_content::worker::Worker::start(path, "", "");
        if (!started.ok()) return nullptr;
        return new KelboLibrary{std::move(started).value()};
      },
      static_cast<KelboLibrary*>(nullptr));
}

extern "C" KelboBytes kelbo_library_call(KelboLibrary* library, const uint8_t* request,
                                         size_t len) {
  return support::guard(
      [&] {
        if (library == nullptr || request == nullptr || len == 0 ||
            len > desktop_ffi::kMaxLibraryRequest) {
          return desktop_ffi::shape(desktop_ffi::error_reply("Invalid library request"));
        }
        return desktop_ffi::shape(desktop_ffi::library_reply(
            *library->worker, std::string_view(reinterpret_cast<const char*>(request), len)));
      },
      KelboBytes{nullptr, 0});
}

extern "C" void kelbo_library_destroy(KelboLibrary* library) {
  // Dropping the last reference waits for the storage thread to end.
  (void)support::guard(
      [&] {
        delete library;
        return true;
      },
      false);
}
