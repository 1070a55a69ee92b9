/*
 * Turns one text command into one text reply. The input passes a size check, is parsed as JSON,
 * and becomes a Command whose tag picks which reader fills the variant. A visit then picks the run
 * overload for that alternative, which hands the fields to the api or analytics code. Refusals at
 * any of these stages and successful values leave through the same envelope step.
 */
#include "client-foundation/call.h"

#include <algorithm>
#include <array>
#include <vector>

#include "client-foundation/reading.h"
#include "support/envelope.h"

namespace client_foundation {

namespace json = support::json;

namespace {

constexpr std::string_view kOperation = "operation";
// Order matters in these tables: the readers fetch fields by position, with the tag at 0, so
// "request" is field 2. Moving a key without changing the reader's index would read the wrong
// field.
constexpr std::array<std::string_view, 3> kPrepareKeys = {kOperation, "context", "request"};
constexpr std::array<std::string_view, 3> kResponseKeys = {kOperation, "status", "body"};
constexpr std::array<std::string_view, 5> kRecordKeys = {kOperation, "context", "event", "event_id",
                                                         "occurred_at_ms"};

json::Result<Command> read_prepare(const json::Value& value) {
  KELBO_ASSIGN_OR_RETURN(reading::Fields f, reading::Fields::open(value, "Command", kPrepareKeys));
  Command::Prepare prepare;
  KELBO_ASSIGN_OR_RETURN(prepare.context, reading::field(f, 1, context::ClientContext::read));
  KELBO_ASSIGN_OR_RETURN(prepare.request, reading::field(f, 2, api::Request::read));
  return Command{std::move(prepare)};
}

json::Result<Command> read_response(const json::Value& value) {
  KELBO_ASSIGN_OR_RETURN(reading::Fields f, reading::Fields::open(value, "Command", kResponseKeys));
  Command::Response response;
  KELBO_ASSIGN_OR_RETURN(response.status, reading::field(f, 1, json::read_u16));
  KELBO_ASSIGN_OR_RETURN(response.body, reading::field(f, 2, json::read_string));
  return Command{std::move(response)};
}

json::Result<Command> read_record(const json::Value& value) {
  KELBO_ASSIGN_OR_RETURN(reading::Fields f, reading::Fields::open(value, "Command", kRecordKeys));
  Command::Record record;
  KELBO_ASSIGN_OR_RETURN(record.context, reading::field(f, 1, context::ClientContext::read));
  KELBO_ASSIGN_OR_RETURN(record.event, reading::field(f, 2, analytics::Event::read));
  KELBO_ASSIGN_OR_RETURN(record.event_id, reading::field(f, 3, json::read_string));
  KELBO_ASSIGN_OR_RETURN(record.occurred_at_ms, reading::field(f, 4, json::read_u64));
  return Command{std::move(record)};
}

Answer<json::Value> run(const Command::Prepare& c) { return api::prepare(c.context, c.request); }
Answer<json::Value> run(const Command::Response& c) { return api::response(c.status, c.body); }
Answer<json::Value> run(const Command::Record& c) {
  return analytics::record(c.context, c.event, c.event_id, c.occurred_at_ms);
}

// A failure carries its code only, and a success is written with sorted keys.
std::string envelope(const Answer<json::Value>& answer) {
  if (!answer.ok()) return support::envelope::error(answer.error());
  // "data" of a reply goes out as the server sent it, only reordered.
  return support::envelope::value(
      [&](json::Writer& out) { out.value(answer.value(), json::Order::SortedKeepingDuplicates); });
}

std::string error(Code code) { return envelope(support::fail(code)); }

}  // namespace

json::Result<Command> Command::read(const json::Value& value) {
  KELBO_ASSIGN_OR_RETURN(const json::Value* tag, reading::tag(value, kOperation));
  // The type is checked before text() is used, so a tag such as 1 is refused here.
  if (!tag->is_string()) return support::fail(json::invalid_type(*tag, "an operation name"));
  const std::string_view name = tag->text();
  if (name == "prepare") return read_prepare(value);
  if (name == "response") return read_response(value);
  if (name == "record") return read_record(value);
  return support::fail(json::invalid_value(*tag, "`prepare`, `response` or `record`"));
}

std::string call(std::string_view input) {
  // The size is tested before parsing, so an oversized input costs no parse. Exactly kMaxInput
  // bytes still pass.
  if (input.size() > kMaxInput) return error("input_too_large");
  auto parsed = json::parse(input, kMaxDepth);
  if (!parsed.ok()) return error("invalid_input");
  auto command = Command::read(*parsed);
  // Syntax errors and wrong shapes share one code; the detailed JSON error is dropped here.
  if (!command.ok()) return error("invalid_input");
  // The generic lambda is compiled for every alternative, so a new operation needs its own run
  // overload.
  return envelope(std::visit([](const auto& c) { return run(c); }, command->operation));
}

}  // namespace client_foundation
