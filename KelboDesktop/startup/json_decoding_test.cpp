/*
 * Exercises parse() at and just past its nesting limit and on malformed text, then reads one small
 * document through ObjectReader, first for its values and then for its failures. Failures are
 * compared by exact message, so a lost path prefix is noticed as well as a missing throw.
 */
#include "startup/json_decoding.h"

#include <gtest/gtest.h>

#include <string>

namespace startup::json_decoding {
namespace {

TEST(JsonDecodingParse, RefusesNestingBeyondTheLimitBeforeBuildingATree) {
  EXPECT_NO_THROW(parse("[[[1]]]", 3));
  EXPECT_NO_THROW(parse("{\"a\":{\"b\":[]}}", 3));
  EXPECT_THROW(parse("[[[[1]]]]", 3), DecodingError);
  // Object, array, object, object makes four levels: an empty container counts as a level too.
  EXPECT_THROW(parse("{\"a\":[{\"b\":{}}]}", 3), DecodingError);
  // Deep enough to overflow the stack of a recursive reader.
  EXPECT_THROW(parse(std::string(1'000'000, '['), 16), DecodingError);
}

TEST(JsonDecodingParse, RefusesTextThatIsNotOneJsonValue) {
  // The text holding \xff is refused because that byte never occurs in valid UTF-8.
  for (const std::string text : {"", "{", "{\"a\":1,}", "{} {}", "[1] x", "\"\xff\"", "{'a':1}"}) {
    EXPECT_THROW(parse(text, 16), DecodingError) << text;
  }
}

TEST(JsonDecodingObjectReader, ReadsTypedMembersAndNamesTheFailingPath) {
  // Kept in a named variable because the reader below only refers to it.
  const auto document = parse(
      R"({"s":"x","b":true,"i":-7,"big":9223372036854775807,"n":null,"o":{"f":1.5,"u":18446744073709551615}})",
      16);
  const ObjectReader top(document);
  EXPECT_EQ(top.string("s"), "x");
  EXPECT_TRUE(top.boolean("b"));
  EXPECT_EQ(top.integer("i"), -7);
  EXPECT_EQ(top.integer("big"), 9223372036854775807);
  EXPECT_EQ(top.optionalString("n"), std::nullopt);
  EXPECT_EQ(top.optionalString("missing"), std::nullopt);

  const auto failure = [&](auto read) -> std::string {
    try {
      read();
    } catch (const DecodingError& error) {
      return error.what();
    }
    // Returned when nothing was thrown, so the comparison fails with a readable text.
    return "no error";
  };
  EXPECT_EQ(failure([&] { top.string("n"); }), "Missing value for key \"n\"");
  EXPECT_EQ(failure([&] { top.boolean("gone"); }), "Missing value for key \"gone\"");
  EXPECT_EQ(failure([&] { top.string("b"); }), "Expected a string for key \"b\"");
  EXPECT_EQ(failure([&] { top.optionalString("i"); }), "Expected a string for key \"i\"");
  EXPECT_EQ(failure([&] { top.object("s"); }), "Expected an object for key \"s\"");
  EXPECT_EQ(failure([&] { top.object("o").integer("f"); }), "Expected an integer for key \"o.f\"");
  // 18446744073709551615 is a whole number but exceeds the signed 64-bit maximum, hence a range
  // message and not a type message.
  EXPECT_EQ(failure([&] { top.object("o").integer("u"); }), "Number out of range for key \"o.u\"");
  EXPECT_EQ(failure([&] { ObjectReader{parse("[]", 16)}; }), "Expected a JSON object");
}

}  // namespace
}  // namespace startup::json_decoding
