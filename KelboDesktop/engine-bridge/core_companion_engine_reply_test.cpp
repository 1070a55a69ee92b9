/*
 * Feeds literal texts to readPlannerReply() and requireFramedContainer() and needs no engine. The
 * tables pin down three things: the state comes back byte for byte, text that is not JSON is told
 * apart from JSON that is not the envelope, and nesting is accepted up to the limit and refused
 * one level beyond it.
 */
#include "engine-bridge/core_companion_engine_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine-bridge-core/api_error.h"

namespace engine_bridge {
namespace {

using engine_bridge::APIError;
using platform::json::Json;

// nested(3) is [[[]]], so the argument is the exact depth.
std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The state sits two levels down, inside the envelope and its value, and those levels count
// towards the depth limit.
std::string withState(const std::string& state) {
  return R"({"version":1,"value":{"prepare":["a"],"state":)" + state + "}}";
}

TEST(PlannerReplyTest, KeepsTheStateAsWrittenAndReadsTheRest) {
  struct Case {
    std::string reply;
    Json value;
    std::optional<std::string> state;
  };
  // The quote after one backslash belongs to the string, and so do the brackets behind it; the
  // quote after two backslashes closes it. The odd spacing would be lost if the state were parsed
  // and written again.
  const std::string state = R"({ "s":"a\"}]b\\", "n":[1,{"x":null}] })";
  const Json prepare = Json::parse(R"({"prepare":["a"]})");
  // 126 levels of state plus the two around it make 128, the deepest reply that is accepted.
  const Case cases[] = {
      {withState(state), prepare, state},
      {withState("null"), prepare, "null"},
      {withState(nested(126)), prepare, nested(126)},
      {R"( {"value":{"prepare":[]},"version":1,"note":{"x":[]}} )",
       Json::parse(R"({"prepare":[]})"), std::nullopt},
      {R"({"value":[1,{"state":2}],"version":1})", Json::parse(R"([1,{"state":2}])"), std::nullopt},
      {R"({"version":1,"value":"text"})", "text", std::nullopt},
  };
  for (const Case& c : cases) {
    const PlannerReply reply = readPlannerReply(c.reply);
    EXPECT_EQ(reply.value, c.value) << c.reply;
    EXPECT_EQ(reply.state, c.state) << c.reply;
  }
}

TEST(PlannerReplyTest, RefusesWhatIsNotJsonOrNotTheEnvelope) {
  enum class Outcome { parseError, invalidResponse };
  struct Case {
    std::string reply;
    Outcome expected;
  };
  using O = Outcome;
  // A bare 5 is a parse error because the top level must be a container, while an array around a
  // proper envelope parses and is refused as invalidResponse. Version 1.0 is refused because it
  // reads as a floating-point number, not an integer.
  const Case cases[] = {
      {"not json", O::parseError},
      {"5", O::parseError},
      {"[1,", O::parseError},
      {R"({"value":{},"version":1} x)", O::parseError},
      {R"({"value":{} "version":1})", O::parseError},
      {R"({"value" {},"version":1})", O::parseError},
      {R"({"value":{"prepare":[tru],"state":{}},"version":1})", O::parseError},
      {R"({"value":{},"version":1,"note":nul})", O::parseError},
      {withState(R"({"a":1)"), O::parseError},
      {withState(R"({"a":[1}])"), O::parseError},
      {withState("nul"), O::parseError},
      {withState(nested(127)), O::parseError},
      {R"({"value":{},"version":2})", O::invalidResponse},
      {R"({"value":{},"version":"1"})", O::invalidResponse},
      {R"({"value":{},"version":1.0})", O::invalidResponse},
      {R"({"version":1})", O::invalidResponse},
      {R"({"value":{}})", O::invalidResponse},
      {R"([{"value":{},"version":1}])", O::invalidResponse},
  };
  for (const Case& c : cases) {
    try {
      readPlannerReply(c.reply);
      ADD_FAILURE() << c.reply << " accepted";
    } catch (const platform::json::ParseError&) {
      EXPECT_EQ(c.expected, O::parseError) << c.reply;
    } catch (const APIError& error) {
      EXPECT_EQ(error, APIError(APIError::Kind::invalidResponse)) << c.reply;
      EXPECT_EQ(c.expected, O::invalidResponse) << c.reply;
    }
  }
}

TEST(PlannerReplyTest, AFramedContainerIsOneObjectOrArrayWithinTheDepthLimit) {
  struct Case {
    std::string text;
    bool framed;
  };
  // Without an envelope around it a container may use the full 128 levels. In "[]]" the value ends
  // at the second character, which leaves a bracket over, and the last text breaks off inside a
  // string, right after a backslash.
  const Case cases[] = {
      {R"( {"a":"]}\"","b":[{}]} )", true},
      {nested(128), true},
      {nested(129), false},
      {"[]]", false},
      {"{} {}", false},
      {R"("text")", false},
      {"{\"a\":\"\\", false},
  };
  for (const Case& c : cases) {
    if (c.framed) {
      EXPECT_NO_THROW(requireFramedContainer(c.text)) << c.text;
    } else {
      EXPECT_THROW(requireFramedContainer(c.text), platform::json::ParseError) << c.text;
    }
  }
}

}  // namespace
}  // namespace engine_bridge
