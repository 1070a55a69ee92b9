/*
 * Each check here ends in fail(), which prints and aborts, so a function that returns has found
 * nothing wrong. parse_reply comes first and yields the tree. The shape checks then read that tree
 * beside the raw text, because whitespace shows only in the text and key order is easiest to
 * compare in the tree. Nothing is kept between calls.
 */
#include "oracle.h"

#include <cstdio>
#include <cstdlib>

namespace kelbo_fuzz {
namespace {

// Replies nest a little deeper than the requests they answer.
constexpr uint32_t kReplyDepth = 1024;

bool snake_case(std::string_view code) {
  if (code.empty()) return false;
  for (char c : code) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The recursion goes no deeper than the parse did, and parse_reply refuses anything past
// kReplyDepth. Only neighbours are compared, which is enough for a whole object: "a", "a", "b"
// passes and "b", "a" fails.
void check_key_order(const json::Value& value, std::string_view reply) {
  if (value.is_array()) {
    for (const json::Value& item : value.items()) check_key_order(item, reply);
  } else if (value.is_object()) {
    const std::string* previous = nullptr;
    for (const json::Member& member : value.members()) {
      KELBO_FUZZ_CHECK(previous == nullptr || *previous <= member.first, reply);
      previous = &member.first;
      check_key_order(member.second, reply);
    }
  }
}

bool is_version_one(const json::Member& member) {
  return member.first == "version" && member.second.is_number() && member.second.text() == "1";
}

}  // namespace

void fail(std::string_view what, std::string_view detail) {
  constexpr size_t kShown = 2000;
  // A string_view need not end in NUL, so the length is passed with %.*s.
  std::fprintf(stderr, "kelbo fuzz: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    const size_t shown = detail.size() < kShown ? detail.size() : kShown;
    std::fprintf(stderr, "  %zu bytes: %.*s%s\n", detail.size(), static_cast<int>(shown),
                 detail.data(), shown < detail.size() ? "..." : "");
  }
  std::abort();
}

std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

const uint8_t* as_bytes(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

json::Value parse_reply(std::string_view reply) {
  KELBO_FUZZ_CHECK(json::valid_utf8(reply), reply);
  json::Result<json::Value> parsed = json::parse(reply, kReplyDepth);
  if (!parsed.ok()) fail("reply is not JSON: " + parsed.error().text(), reply);
  return std::move(parsed).value();
}

void check_canonical(std::string_view reply, const json::Value& parsed) {
  // The escape flag keeps a quote after a backslash from ending the string. In "a\" b" the space
  // is still inside; without the flag it would be reported as whitespace between tokens.
  bool in_string = false;
  bool escaped = false;
  for (char c : reply) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else {
      KELBO_FUZZ_CHECK(c != ' ' && c != '\t' && c != '\n' && c != '\r', reply);
    }
  }
  check_key_order(parsed, reply);
}

const json::Value* check_envelope(std::string_view reply, const json::Value& parsed) {
  check_canonical(reply, parsed);
  KELBO_FUZZ_CHECK(parsed.is_object() && parsed.members().size() == 2, reply);
  // Positions can be relied on: there are exactly two members in ascending order, and both "error"
  // and "value" sort before "version".
  const json::Member& first = parsed.members()[0];
  KELBO_FUZZ_CHECK(is_version_one(parsed.members()[1]), reply);
  if (first.first == "error") {
    KELBO_FUZZ_CHECK(first.second.is_string() && snake_case(first.second.text()), reply);
    return nullptr;
  }
  KELBO_FUZZ_CHECK(first.first == "value", reply);
  // This points into `parsed`, which has to outlive it.
  return &first.second;
}

std::optional<json::Value> stateless_call(StatelessCall call, std::string_view input,
                                          size_t limit) {
  // The call is made even for a size outside the limit, since the refusal is itself checked.
  Reply first(call(as_bytes(input), input.size()));
  if (input.empty() || input.size() > limit) {
    KELBO_FUZZ_CHECK(first.none(), first.text());
    return std::nullopt;
  }
  KELBO_FUZZ_CHECK(!first.none(), input);
  // Any state carried over from the first call that changes the answer shows up as a difference in
  // bytes.
  Reply second(call(as_bytes(input), input.size()));
  KELBO_FUZZ_CHECK(!second.none() && second.text() == first.text(), first.text());
  json::Value parsed = parse_reply(first.text());
  check_envelope(first.text(), parsed);
  return parsed;
}

void check_library_reply(std::string_view reply) {
  const json::Value parsed = parse_reply(reply);
  KELBO_FUZZ_CHECK(parsed.is_object() && parsed.members().size() == 1, reply);
  const json::Member& only = parsed.members()[0];
  if (only.first == "error") {
    KELBO_FUZZ_CHECK(only.second.is_string() && !only.second.text().empty(), reply);
    // Error replies leave before the canonical check; only values are held to it.
    return;
  }
  KELBO_FUZZ_CHECK(only.first == "value", reply);
  check_canonical(reply, parsed);
}

json::Value check_message(std::string_view message, uint64_t generation) {
  json::Value parsed = parse_reply(message);
  KELBO_FUZZ_CHECK(parsed.is_object() && parsed.members().size() >= 3, message);
  // check_canonical is not used on messages: "generation" stands before "catalog", which is not
  // ascending order.
  const std::vector<json::Member>& members = parsed.members();
  KELBO_FUZZ_CHECK(members[0].first == "generation", message);
  KELBO_FUZZ_CHECK(members[0].second.text() == std::to_string(generation), message);
  KELBO_FUZZ_CHECK(members[1].first == "catalog" && members[1].second.is_string(), message);
  KELBO_FUZZ_CHECK(members[2].first == "type" && members[2].second.is_string(), message);
  return parsed;
}

}  // namespace kelbo_fuzz
