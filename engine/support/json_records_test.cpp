/*
 * Checks the typed readers, record opening, enumeration reading and the behaviour of Value itself.
 * The table-driven tests parse a JSON text, run one operation on it and, except for equality, turn
 * the outcome into a string that is either the result or the full error text. Error wording and
 * positions are therefore compared exactly, and changing a message means changing the tables. The
 * later tests work on Value directly: equality, copies and moves, text storage, column limits and
 * values built in code. The shapes and readers at namespace scope are constants, so no test
 * depends on another having run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "support/json.h"

namespace support::json {
namespace {

// A text that fails to parse is recorded as a failure, and the test goes on with a default Value.
// The error is read only when the expectation fails, since gtest evaluates the streamed operands
// only then.
Value parsed(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << r.error().text();
  return r.ok() ? *r : Value();
}

// The value read, as text, or the whole error text.
template <class T>
std::string shown(const Result<T>& r) {
  if (!r.ok()) return r.error().text();
  // The branches must be `if constexpr`, because std::to_string does not compile for a string. It
  // would also print true as 1 and 0.0025 as 0.002500, hence the separate bool and double
  // branches.
  if constexpr (std::is_same_v<T, std::string>) {
    return *r;
  } else if constexpr (std::is_same_v<T, bool>) {
    return *r ? "true" : "false";
  } else if constexpr (std::is_same_v<T, double>) {
    return format_double(*r);
  } else {
    return std::to_string(*r);
  }
}

using Reader = std::function<std::string(const Value&)>;
// The readers return different Result types. Wrapping each one with shown gives them a single
// signature, so one table can hold them all.
const Reader kU16 = [](const Value& v) { return shown(read_u16(v)); };
const Reader kU32 = [](const Value& v) { return shown(read_u32(v)); };
const Reader kU64 = [](const Value& v) { return shown(read_u64(v)); };
const Reader kI32 = [](const Value& v) { return shown(read_i32(v)); };
const Reader kI64 = [](const Value& v) { return shown(read_i64(v)); };
const Reader kF64 = [](const Value& v) { return shown(read_f64(v)); };
const Reader kBool = [](const Value& v) { return shown(read_bool(v)); };
const Reader kString = [](const Value& v) { return shown(read_string(v)); };

TEST(JsonTypedReaders, CheckKindAndRangeFromTheToken) {
  struct Case {
    std::string_view text;
    const Reader& read;
    std::string_view expected;
  };
  const Case cases[] = {
      {"0", kU16, "0"},
      {"65535", kU16, "65535"},
      {"65536", kU16, "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {"4294967295", kU32, "4294967295"},
      {"4294967296", kU32, "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"-1", kU32, "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"18446744073709551615", kU64, "18446744073709551615"},
      {"18446744073709551616", kU64,
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 20"},
      {"-9223372036854775808", kU64,
       "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 20"},
      {"2147483647", kI32, "2147483647"},
      {"-2147483648", kI32, "-2147483648"},
      {"2147483648", kI32, "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"-2147483649", kI32,
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {"9223372036854775807", kI64, "9223372036854775807"},
      {"-9223372036854775808", kI64, "-9223372036854775808"},
      {"9223372036854775808", kI64,
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"-9223372036854775809", kI64,
       "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 20"},
      // Fractions, exponents and -0 are floats, never integers.
      {"1.5", kU32, "invalid type: floating point `1.5`, expected u32 at line 1 column 3"},
      {"1.0", kU64, "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
      {"1e2", kI64, "invalid type: floating point `100.0`, expected i64 at line 1 column 3"},
      {"1E3", kU16, "invalid type: floating point `1000.0`, expected u16 at line 1 column 3"},
      {"-0", kI32, "invalid type: floating point `-0.0`, expected i32 at line 1 column 2"},
      {"-0.0", kI64, "invalid type: floating point `-0.0`, expected i64 at line 1 column 4"},
      {"0", kI32, "0"},
      {R"("7")", kU32, "invalid type: string \"7\", expected u32 at line 1 column 3"},
      {"true", kU32, "invalid type: boolean `true`, expected u32 at line 1 column 4"},
      {"null", kU64, "invalid type: null, expected u64 at line 1 column 4"},
      {" [1]", kI32, "invalid type: sequence, expected i32 at line 1 column 4"},
      {"{}", kI64, "invalid type: map, expected i64 at line 1 column 2"},
      // f64 takes every finite number.
      {"1", kF64, "1.0"},
      {"-0", kF64, "-0.0"},
      {"2.5e-3", kF64, "0.0025"},
      {"18446744073709551616", kF64, "1.8446744073709552e19"},
      {"1e-400", kF64, "0.0"},
      {"-1e-400", kF64, "-0.0"},
      {"false", kF64, "invalid type: boolean `false`, expected f64 at line 1 column 5"},
      {R"("1.5")", kF64, "invalid type: string \"1.5\", expected f64 at line 1 column 5"},
      {"true", kBool, "true"},
      {"0", kBool, "invalid type: integer `0`, expected a boolean at line 1 column 1"},
      {R"("true")", kBool, "invalid type: string \"true\", expected a boolean at line 1 column 6"},
      {R"("x\ty")", kString, "x\ty"},
      {"null", kString, "invalid type: null, expected a string at line 1 column 4"},
      {"2.5", kString, "invalid type: floating point `2.5`, expected a string at line 1 column 3"},
      {R"("a\"b\\c\n\u0001")", kF64,
       R"(invalid type: string "a\"b\\c\n\u{1}", expected f64 at line 1 column 17)"},
  };
  for (const Case& c : cases) {
    // Adds the input text to a failure message, which would otherwise not tell which row failed.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.read(parsed(c.text)), c.expected);
  }
}

TEST(JsonTypedReaders, ErrorsOfBuiltValuesHaveNoPosition) {
  EXPECT_EQ(read_u32(Value::string("x")).error().text(),
            "invalid type: string \"x\", expected u32");
  // The built -5 counts as an integer token, so it fails on range and not on kind.
  EXPECT_EQ(read_u16(Value::integer(-5)).error().text(),
            "invalid value: integer `-5`, expected u16");
  // 1e999 does not fit a double, so the message has to show the token itself.
  EXPECT_EQ(read_f64(Value::number("1e999")).error().text(),
            "invalid value: floating point `1e999`, expected f64");
}

// The order here fixes the indices used with field() and required(): 0 is "a" and 1 is "b". It is
// also the order in which array items are matched.
constexpr std::string_view kPairFields[] = {"a", "b"};
// Leaves the unknown-key policy at its default, which skips such keys, as the "zz" row below
// shows.
constexpr RecordShape kPair{"Pair", kPairFields};
constexpr RecordShape kStrictPair{"Pair", kPairFields, UnknownKeys::Refuse};
constexpr std::string_view kOneField[] = {"only"};
constexpr std::string_view kThreeFields[] = {"x", "y", "z"};

// "a=<token> b=<token>" for the fields present, or the error text.
std::string opened(std::string_view text, const RecordShape& shape = kPair) {
  // The parsed value needs a name: the record only points into it, so a temporary passed to
  // Record::open would be gone before the fields are read.
  const Value v = parsed(text);
  auto r = Record::open(v, shape);
  if (!r.ok()) return r.error().text();
  std::string out = r->from_array() ? "array" : "object";
  for (size_t i = 0; i < shape.fields.size(); ++i) {
    const Value* f = r->field(i);
    // Tells an absent field from one given as null: {"a":null} comes out as "object a=null
    // b=absent".
    out += " " + std::string(shape.fields[i]) + "=" + (f ? write(*f) : "absent");
  }
  return out;
}

TEST(JsonRecord, OpensObjectAndArrayForms) {
  struct Case {
    std::string_view text;
    const RecordShape& shape;
    std::string_view expected;
  };
  // Shapes with one, three and no fields, which together with the two-field kStrictPair reach each
  // wording of the unknown-field message.
  const RecordShape one{"One", kOneField, UnknownKeys::Refuse};
  const RecordShape three{"Three", kThreeFields, UnknownKeys::Refuse};
  const RecordShape none{"Empty", {}, UnknownKeys::Refuse};
  const Case cases[] = {
      {R"({"b":2,"a":1})", kPair, "object a=1 b=2"},
      {R"({"a":null})", kPair, "object a=null b=absent"},
      {R"({"zz":1,"a":1,"zz":2})", kPair, "object a=1 b=absent"},
      {R"({"\u0062":[]})", kPair, "object a=absent b=[]"},
      {R"({"a":1,"a":1})", kPair, "duplicate field `a` at line 1 column 12"},
      {R"({"a":null,"a":2})", kPair, "duplicate field `a` at line 1 column 15"},
      {R"({"a":1,"\u0061":2})", kPair, "duplicate field `a` at line 1 column 17"},
      {R"({"A":1})", kPair, "object a=absent b=absent"},
      {R"({"a":1,"c":2})", kStrictPair,
       "unknown field `c`, expected `a` or `b` at line 1 column 12"},
      {R"({"c":2})", one, "unknown field `c`, expected `only` at line 1 column 6"},
      {R"({"w":2})", three, "unknown field `w`, expected one of `x`, `y`, `z` at line 1 column 6"},
      {R"({"w":2})", none, "unknown field `w`, there are no fields at line 1 column 6"},
      {"[]", kPair, "array a=absent b=absent"},
      {"[1]", kPair, "array a=1 b=absent"},
      {"[1,null]", kPair, "array a=1 b=null"},
      {"[1,2,3]", kPair, "invalid length 3, expected fewer elements in array at line 1 column 7"},
      {R"("x")", kPair, "invalid type: string \"x\", expected struct Pair at line 1 column 3"},
      {"null", kPair, "invalid type: null, expected struct Pair at line 1 column 4"},
      {"7", kPair, "invalid type: integer `7`, expected struct Pair at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(opened(c.text, c.shape), c.expected);
  }
}

TEST(JsonRecord, RequiredFieldNamesWhatIsMissing) {
  const Value object = parsed("{\"b\":1\n}");
  auto from_object = Record::open(object, kPair);
  ASSERT_TRUE(from_object.ok());
  EXPECT_EQ(from_object->required(0).error().text(), "missing field `a` at line 2 column 1");
  EXPECT_EQ(*from_object->required(1).value(), Value::integer(1));

  const Value array = parsed("[1]");
  auto from_array = Record::open(array, kPair);
  ASSERT_TRUE(from_array.ok());
  // Compares addresses, not contents: the record must hand out the caller's own item and not a
  // copy.
  EXPECT_EQ(from_array->required(0).value(), &array.items()[0]);
  EXPECT_EQ(from_array->required(1).error().text(),
            "invalid length 1, expected struct Pair with 2 elements at line 1 column 3");
  // A caller's own message gets the position of the whole record, here the closing bracket.
  EXPECT_EQ(from_array->error("Bad pair").text(), "Bad pair at line 1 column 3");
}

TEST(JsonRecord, FindAllReturnsEveryMemberOfAKey) {
  // The key occurs twice with another member between, so the checks below cover both completeness
  // and order.
  const Value v = parsed(R"({"kind":"a","x":1,"kind":"b"})");
  const auto found = find_all(v, "kind");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->text(), "a");
  EXPECT_EQ(found[1]->text(), "b");
  EXPECT_TRUE(find_all(v, "y").empty());
  // A value that is not an object has no members, so the search finds nothing instead of failing.
  EXPECT_TRUE(find_all(parsed("[1]"), "kind").empty());
}

// read_enum returns an index into this list, so reordering the names changes the numbers expected
// below.
constexpr std::string_view kColours[] = {"red", "green", "blue"};
constexpr EnumShape kColour{"Colour", kColours};
// The third member set to true lets {} stand as the content of a variant, in addition to null.
constexpr EnumShape kColourOrEmpty{"Colour", kColours, true};

TEST(JsonEnum, ReadsNameOrOneMemberObject) {
  struct Case {
    std::string_view text;
    const EnumShape& shape;
    std::string_view expected;
  };
  // Successful rows expect the variant's index as text. Errors about the content point at the
  // content, as in {"red":{}} at column 9. An unknown name in an object is reported at the end of
  // the whole object, as in {"pink":null} at column 13.
  const Case cases[] = {
      {R"("green")", kColour, "1"},
      {R"({"blue":null})", kColour, "2"},
      {R"({"red":{}})", kColourOrEmpty, "0"},
      {R"({"red":{}})", kColour, "invalid type: map, expected unit at line 1 column 9"},
      {R"({"red":{"x":1}})", kColourOrEmpty,
       "invalid type: map, expected unit at line 1 column 14"},
      {R"({"red":0})", kColour, "invalid type: integer `0`, expected unit at line 1 column 8"},
      {R"("Red")", kColour,
       "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 5"},
      {R"({"pink":null})", kColour,
       "unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 13"},
      {R"({})", kColour, "invalid value: map, expected map with a single key at line 1 column 2"},
      {R"({"red":null,"blue":null})", kColour,
       "invalid value: map, expected map with a single key at line 1 column 24"},
      {"1", kColour, "invalid type: integer `1`, expected enum Colour at line 1 column 1"},
      {"null", kColour, "invalid type: null, expected enum Colour at line 1 column 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shown(read_enum(parsed(c.text), c.shape)), c.expected);
  }
}

TEST(JsonValue, EqualityComparesJsonValues) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // Member order does not matter, but array order does. With a repeated key the last value counts,
  // so {"a":1,"a":2} equals {"a":2} and not {"a":1}. Floats compare by number, so 100.0 equals
  // 1e2, while integer 1 and float 1.0 differ.
  const Case cases[] = {
      {R"({"a":1,"b":[true,null]})", R"({"b":[true,null],"a":1})", true},
      {R"({"a":1,"a":2})", R"({"a":2})", true},
      {R"({"a":1,"a":2})", R"({"a":1})", false},
      {"1.0", "1.00", true},
      {"100.0", "1e2", true},
      {"1", "1.0", false},
      {"[1,2]", "[2,1]", false},
      {R"("a")", R"("\u0061")", true},
      {"null", "false", false},
      {"{}", "[]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    // Compares the result of == with a bool, because some rows expect the values to be unequal.
    EXPECT_EQ(parsed(c.a) == parsed(c.b), c.equal);
  }
}

TEST(JsonValue, CopiesAndMovesWholeTrees) {
  Value v = parsed(R"({"a":[1,{"b":"text that is longer than small strings"}]})");
  // Taken before the assignments below, so that the last check can show they did not reach into
  // the copy.
  const Value copy = v;
  EXPECT_EQ(copy, v);
  // Assigning a value its own descendant must not read freed memory.
  v = std::move(v.members()[0].second.items()[1]);
  EXPECT_EQ(write(v), R"({"b":"text that is longer than small strings"})");
  // The same hazard as above, but by copy assignment: the source lies inside the tree that the
  // assignment replaces.
  v = v.members()[0].second;
  EXPECT_EQ(v.text(), "text that is longer than small strings");
  EXPECT_EQ(write(copy), R"({"a":[1,{"b":"text that is longer than small strings"}]})");
}

// Texts of up to 23 bytes are held in the value itself and longer ones on
// the heap; either kind must survive every copy, move and assignment.
TEST(JsonValue, KeepsTextsAroundTheInlineSizeThroughCopiesAndMoves) {
  // 22 and 23 bytes fit in the value, 24 and 25 are the first sizes on the heap, and 0, 1 and 1000
  // cover the extremes.
  for (const size_t size : {0, 1, 22, 23, 24, 25, 1000}) {
    SCOPED_TRACE(size);
    std::string text;
    for (size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
    // A number token of the same length as the text: for 23 it is "0." and 21 fives. Below 3 there
    // is no room for a digit after the point, so "7" is used.
    const std::string token = size < 3 ? "7" : "0." + std::string(size - 2, '5');
    // The same text with its first letter escaped.
    const std::string escaped = size == 0 ? "" : "\\u0061" + text.substr(1);
    const Value read = parsed("\"" + text + "\"");
    const Value number = parsed(token);
    EXPECT_EQ(read.text(), text);
    EXPECT_EQ(parsed("\"" + escaped + "\"").text(), text);
    EXPECT_EQ(Value::string(text).text(), text);
    EXPECT_EQ(number.text(), token);

    Value copy = read;
    Value moved = std::move(copy);
    EXPECT_EQ(moved.text(), text);
    copy = moved;  // into a moved-from value
    EXPECT_EQ(copy.text(), text);
    Value other = Value::string("short");
    other = number;  // a text over another text
    EXPECT_EQ(other.text(), token);
    other = std::move(moved);
    EXPECT_EQ(other.text(), text);
    const Value& same = other;
    // Self-assignment, made through a reference. Freeing the old text before copying would lose
    // it.
    other = same;
    EXPECT_EQ(other.text(), text);
    other = Value::array({read, number});  // a text replaced by a tree that holds texts
    // The source is an item of the array being replaced, so its text must survive the release of
    // that array.
    other = other.items()[1];
    EXPECT_EQ(other.text(), token);
  }
}

// Columns are exact as far as any input the engine takes and stop at
// kMaxColumn beyond.
TEST(JsonValue, KeepsColumnsUpToTheLimit) {
  // 8388608 spaces put the digit at column 8388609, which must be kept exactly.
  const size_t eight_mebibytes = 8 << 20;
  EXPECT_EQ(parsed(std::string(eight_mebibytes, ' ') + "1").position(),
            (Position{1, eight_mebibytes + 1}));
  Value v;
  v.set_position({7, kMaxColumn});
  EXPECT_EQ(v.position(), (Position{7, kMaxColumn}));
  // Only the column is cut back to the limit. The line keeps its value even at the largest
  // uint32_t.
  v.set_position({UINT32_MAX, kMaxColumn + 1});
  EXPECT_EQ(v.position(), (Position{UINT32_MAX, kMaxColumn}));
}

TEST(JsonValue, BuiltValuesAreConsistent) {
  Value v;
  // A default Value becomes an array by having items added, as the written text below confirms.
  v.items().push_back(Value::integer(-3));
  v.items().push_back(Value::floating(0.5));
  // JSON has no form for NaN, so it is written as null.
  v.items().push_back(Value::floating(std::nan("")));
  // The largest uint64_t does not fit int64_t or an exact double, so the written digits show that
  // it passes through neither.
  v.items().push_back(Value::unsigned_integer(18446744073709551615u));
  EXPECT_EQ(write(v), "[-3,0.5,null,18446744073709551615]");
  EXPECT_TRUE(v.items()[0].is_integer_token());
  EXPECT_FALSE(v.items()[1].is_integer_token());
  // Asking for the parts of another kind gives something empty and not an error: an array has no
  // text or members, and an object has no items.
  EXPECT_TRUE(v.text().empty());
  EXPECT_TRUE(v.members().empty());
  EXPECT_TRUE(parsed("{}").items().empty());
}

}  // namespace
}  // namespace support::json
