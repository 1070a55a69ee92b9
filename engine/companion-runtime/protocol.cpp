/*
 * Converts between JSON bytes and the plain structs of the protocol. Reading parses the whole text
 * into a value, opens it as a record against a table of field names, copies the fields by their
 * index in that table, and only then checks that the required leading fields were present. Writing
 * puts generation, catalog and type into one object, lets a visitor add the command's members to
 * that same open object, and closes it. The first error ends either path.
 */
#include "companion-runtime/protocol.h"
#include "support/json_fields.h"

#include <array>

namespace companion_runtime::protocol {
namespace {

namespace json = support::json;
using local_content::model::write_resolved;
using local_content::model::write_snapshot;
using local_content::model::write_stats;

// Position is the contract: read_options uses these indices, the array form follows the same
// order, and the first four are the required ones. In ["/r","","/a",7] the 7 has index 3, so it is
// the generation.
constexpr std::array<std::string_view, 7> kOptionFields = {
    "root", "catalog", "assets", "generation", "initialCatalog", "route", "seed"};
constexpr json::RecordShape kOptionsShape{"Options", kOptionFields};

// Ordered like the indices in read_event, with the three required fields first.
constexpr std::array<std::string_view, 6> kEventFields = {"generation", "catalog", "kind",
                                                          "sequence",   "paused",  "budget"};
constexpr json::RecordShape kEventShape{"Event", kEventFields};

// A string, where null means absent.
json::Result<std::optional<std::string>> read_optional_string(const json::Value& value) {
  // Null has to be caught here, because read_string refuses it as a wrong type.
  if (value.is_null()) return std::optional<std::string>();
  KELBO_ASSIGN_OR_RETURN(std::string text, json::read_string(value));
  return std::optional<std::string>(std::move(text));
}

// Present fields are read before missing ones are looked for, so a wrong
// value is reported before a missing key; missing keys are then reported in
// field order.
json::Result<void> require(const json::Record& record, size_t count) {
  // Required fields must lead the table, since only a prefix is checked. For {"assets":"/a"} index
  // 0 fails at once, so root is the one reported.
  for (size_t i = 0; i < count; ++i) KELBO_TRY(record.required(i));
  return {};
}

void write_sequences(json::Writer& out, const std::vector<uint64_t>& sequences) {
  out.key("sequences").begin_array();
  for (uint64_t sequence : sequences) out.unsigned_integer(sequence);
  out.end_array();
}

// Writes the members of each command after "type".
struct MemberWriter {
  json::Writer& out;

  // std::visit needs one return type for all overloads, so those that cannot fail return a Result
  // too.
  local_content::Result<void> operator()(const Loaded& c) {
    out.key("snapshot");
    write_snapshot(out, c.snapshot);
    out.key("stats");
    write_stats(out, c.stats);
    return {};
  }
  local_content::Result<void> operator()(const Switched& c) {
    out.key("epoch").unsigned_integer(c.epoch).key("snapshot");
    write_snapshot(out, c.snapshot);
    return {};
  }
  local_content::Result<void> operator()(const SwitchFailed& c) {
    out.key("epoch").unsigned_integer(c.epoch);
    return {};
  }
  local_content::Result<void> operator()(const Prepare& c) {
    out.key("sequence").unsigned_integer(c.sequence).key("resource");
    // The one overload that can fail: a path that is not UTF-8 comes back as an error and must be
    // passed on.
    return write_resolved(out, c.resource);
  }
  local_content::Result<void> operator()(const Append& c) {
    write_sequences(out, c.sequences);
    return {};
  }
  local_content::Result<void> operator()(const Discard& c) {
    write_sequences(out, c.sequences);
    return {};
  }
  local_content::Result<void> operator()(const Pause& c) {
    out.key("paused").boolean(c.paused);
    return {};
  }
  local_content::Result<void> operator()(const Stop&) { return {}; }
  local_content::Result<void> operator()(const Failure& c) {
    out.key("message").string(c.message).key("code").string(c.code);
    return {};
  }
  local_content::Result<void> operator()(const Storage& c) {
    out.key("stats");
    write_stats(out, c.stats);
    return {};
  }
  local_content::Result<void> operator()(const MaintenanceResult& c) {
    out.key("operation").string(c.operation).key("success").boolean(c.success);
    return {};
  }
  local_content::Result<void> operator()(const Notice& c) {
    out.key("message").string(c.message);
    // A Failure writes its code even when empty; a Notice leaves the key out.
    if (!c.code.empty()) out.key("code").string(c.code);
    return {};
  }
};

}  // namespace

json::Result<Options> read_options(std::string_view bytes) {
  KELBO_ASSIGN_OR_RETURN(const json::Value value, json::parse(bytes, json::kDefaultDepth));
  KELBO_ASSIGN_OR_RETURN(const json::Record record, json::Record::open(value, kOptionsShape));
  Options options;
  KELBO_TRY(read_field(record, 0, options.root, json::read_string));
  KELBO_TRY(read_field(record, 1, options.catalog, json::read_string));
  KELBO_TRY(read_field(record, 2, options.assets, json::read_string));
  KELBO_TRY(read_field(record, 3, options.generation, json::read_u64));
  KELBO_TRY(read_field(record, 4, options.initial_catalog, read_optional_string));
  KELBO_TRY(read_field(record, 5, options.route, read_optional_string));
  KELBO_TRY(read_field(record, 6, options.seed, json::read_u64));
  // An empty catalog counts as present. The fields after the first four keep the defaults of
  // Options when absent.
  KELBO_TRY(require(record, 4));
  return options;
}

json::Result<Event> read_event(std::string_view bytes) {
  KELBO_ASSIGN_OR_RETURN(const json::Value value, json::parse(bytes, json::kDefaultDepth));
  KELBO_ASSIGN_OR_RETURN(const json::Record record, json::Record::open(value, kEventShape));
  Event event;
  KELBO_TRY(read_field(record, 0, event.generation, json::read_u64));
  KELBO_TRY(read_field(record, 1, event.catalog, json::read_string));
  KELBO_TRY(read_field(record, 2, event.kind, json::read_string));
  KELBO_TRY(read_field(record, 3, event.sequence, json::read_u64));
  KELBO_TRY(read_field(record, 4, event.paused, json::read_bool));
  KELBO_TRY(read_field(record, 5, event.budget, json::read_u64));
  KELBO_TRY(require(record, 3));
  return event;
}

std::string_view type_name(const Command& command) {
  // Must follow the order of the alternatives in Command, because index() picks the name: Prepare
  // is alternative 3, hence "prepare". The size follows the variant, but a name left out would
  // still compile and give an empty text.
  static constexpr std::array<std::string_view, std::variant_size_v<Command>> kNames = {
      "loaded", "switched", "switchFailed", "prepare",           "append", "discard", "pause",
      "stop",   "failure",  "storage",      "maintenanceResult", "notice"};
  return kNames[command.index()];
}

local_content::Result<std::string> write_message(const Message& message) {
  json::Writer out;
  out.begin_object()
      .key("generation")
      .unsigned_integer(message.generation)
      .key("catalog")
      .string(message.catalog)
      .key("type")
      .string(type_name(message.command));
  // On failure this returns before take(), so the half-written object is dropped with the local
  // writer.
  KELBO_TRY(std::visit(MemberWriter{out}, message.command));
  out.end_object();
  return out.take();
}

}  // namespace companion_runtime::protocol
