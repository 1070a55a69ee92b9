// Library commands on a fresh copy of the fixture library: up to sixteen
// commands per input, separated by NUL bytes, so that sequences such as
// reserve, reuse and install are reached. Every reply is a library reply
// (an empty command included), and afterwards the store still answers and
// opens again, and nothing was written outside it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fixture.h"
#include "kelbo.h"
#include "oracle.h"
#include "split.h"

namespace {

constexpr size_t kMostCommands = 16;
constexpr std::string_view kInvalid = R"({"error":"Invalid library request"})";
const std::string kStats = R"({"operation":"stats"})";

void run(KelboLibrary* library, std::string_view command) {
  kelbo_fuzz::Reply reply(
      kelbo_library_call(library, kelbo_fuzz::as_bytes(command), command.size()));
  KELBO_FUZZ_CHECK(!reply.none(), command);
  if (command.empty()) KELBO_FUZZ_CHECK(reply.text() == kInvalid, reply.text());
  kelbo_fuzz::check_library_reply(reply.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KelboLibrary* library = kelbo_fuzz::open_fresh_library();
  for (std::string_view command :
       kelbo_fuzz::split_calls(kelbo_fuzz::as_text(data, size), kMostCommands)) {
    run(library, command);
  }
  kelbo_fuzz::must_call(library, kStats);
  kelbo_library_destroy(library);
  kelbo_fuzz::check_confined();

  const std::string& root = kelbo_fuzz::fresh_root();
  KelboLibrary* reopened = kelbo_library_open(kelbo_fuzz::as_bytes(root), root.size());
  KELBO_FUZZ_CHECK(reopened != nullptr, kelbo_fuzz::as_text(data, size));
  kelbo_fuzz::must_call(reopened, kStats);
  kelbo_library_destroy(reopened);
  return 0;
}
