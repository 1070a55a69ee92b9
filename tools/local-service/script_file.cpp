/*
 * Turns the JSON script into steps for the service, stopping at the first mistake with its place
 * in the file. loadScript walks the list, and readStep handles one entry: the path, then the keys
 * of its kind, then the delivery keys. Every reader takes its keys from the same ObjectReader,
 * whose finish() comes last and refuses keys that nobody asked for. That is how a key belonging to
 * another kind is rejected without a check of its own.
 */
#include "script_file.h"

#include "json_reader.h"

namespace local_service {

namespace {

constexpr size_t kMaxScriptBytes = 16 << 20;
// Ten minutes, or 600000 ms, is the longest delay or trickle accepted.
constexpr int64_t kMaxMilliseconds = 10 * 60 * 1000;
constexpr int64_t kMaxBytes = int64_t(1) << 40;

std::vector<std::pair<std::string, std::string>> readHeaders(ObjectReader& reader) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!reader.has("headers")) return headers;
  const auto& object = reader.member("headers");
  auto place = reader.placeOf("headers");
  // Checked before the loop, since items() would also walk an array and take its indexes for
  // names.
  if (!object.is_object()) place.fail("expected an object");
  for (const auto& [name, value] : object.items()) {
    headers.emplace_back(name, expectString(value, place.key(name)));
  }
  return headers;
}

int readStatus(ObjectReader& reader, int fallback) {
  return static_cast<int>(reader.optionalInteger("status", 100, 999).value_or(fallback));
}

// Each branch asks only for the keys of its own kind, so a "location" beside "reply" stays unread
// and is refused later by finish().
Step readKind(ObjectReader& reader, const std::string& kind) {
  if (kind == "reply") {
    auto status = readStatus(reader, 200);
    auto headers = readHeaders(reader);
    return Step::reply(status, reader.optionalString("body").value_or(""), std::move(headers));
  }
  if (kind == "success") return Step::success(reader.member("data").dump());
  if (kind == "businessError") {
    auto code = reader.string("code");
    if (code.empty() || code.find_first_not_of("-0123456789") != std::string::npos) {
      reader.placeOf("code").fail("expected the decimal text of an integer");
    }
    return Step::businessError(code, reader.optionalString("message").value_or(""));
  }
  if (kind == "redirect") return Step::redirect(readStatus(reader, 302), reader.string("location"));
  if (kind == "expiredToken") return Step::expiredToken();
  if (kind == "drop") return Step::drop();
  if (kind == "pass") return Step::pass();
  // fail() throws, which is why no return follows.
  reader.placeOf("kind").fail("unknown kind " + kind);
}

void readDelivery(ObjectReader& reader, Step& step) {
  step.delay =
      std::chrono::milliseconds(reader.optionalInteger("delayMs", 0, kMaxMilliseconds).value_or(0));
  // Leaving here keeps the remaining delivery keys unread, so finish() refuses them on a dropped
  // connection; the delay above still counts.
  if (step.kind == Step::Kind::drop) return;
  step.chunked = reader.optionalBoolean("chunked").value_or(false);
  step.trickle = std::chrono::milliseconds(
      reader.optionalInteger("trickleMs", 0, kMaxMilliseconds).value_or(0));
  step.chunkSize =
      static_cast<size_t>(reader.optionalInteger("chunkSize", 1, kMaxBytes).value_or(16 * 1024));
  // Tests whether the key is present, not its value: 0 is a valid length and differs from leaving
  // the key out.
  if (auto length = reader.optionalInteger("announcedLength", 0, kMaxBytes)) {
    step.announcedLength = static_cast<size_t>(*length);
  }
  if (auto length = reader.optionalInteger("truncateAfter", 0, kMaxBytes)) {
    step.truncateAfter = static_cast<size_t>(*length);
  }
}

ScriptedStep readStep(const nlohmann::json& value, const JsonPlace& place) {
  ObjectReader reader(value, place);
  ScriptedStep scripted;
  scripted.path = reader.string("path");
  if (scripted.path.empty() || scripted.path[0] != '/')
    reader.placeOf("path").fail("expected a path beginning with /");
  scripted.step = readKind(reader, reader.optionalString("kind").value_or("reply"));
  readDelivery(reader, scripted.step);
  // Has to follow every read, or keys still to be read would be taken for unknown ones.
  reader.finish();
  return scripted;
}

}  // namespace

std::vector<ScriptedStep> loadScript(const std::filesystem::path& file) {
  JsonPlace place(file.string());
  auto json = readJsonFile(file.string(), kMaxScriptBytes);
  ObjectReader reader(json, place);
  const auto& list = reader.member("steps");
  if (!list.is_array()) reader.placeOf("steps").fail("expected an array");
  reader.finish();
  std::vector<ScriptedStep> steps;
  // The index becomes part of the place, so an error in the first entry is reported under
  // steps[0].
  for (size_t i = 0; i < list.size(); ++i)
    steps.push_back(readStep(list[i], reader.placeOf("steps").index(i)));
  return steps;
}

}  // namespace local_service
