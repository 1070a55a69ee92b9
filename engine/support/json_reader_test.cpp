/*
 * Checks the JSON reader from outside, through parse and valid_utf8, mostly with tables of texts
 * and the exact result each must give. Accepted texts are compared by writing the value back or by
 * looking into its members, refused ones by the full error string, so a changed message or a
 * column off by one shows up as a failure. Two small helpers carry much of this: one folds success
 * and failure into a single string, the other builds long or deeply nested inputs. Later tests
 * turn to what the result does not show directly: vector capacities after the counting scan, the
 * depth limit, and parsing on a small thread stack.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "support/json.h"

namespace support::json {
namespace {

// The whole error text, or "ok" when the text parses.
std::string outcome(std::string_view text, uint32_t max_depth = kDefaultDepth) {
  // The value itself is dropped, so a test that goes through here checks acceptance or the error,
  // never the content.
  auto r = parse(text, max_depth);
  return r.ok() ? "ok" : r.error().text();
}

// Reserving the full product first lets inputs of several megabytes be built with one allocation;
// n of 0 gives an empty string.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Number tokens must come back spelled as they were: 18446744073709551616 is 2^64, one more than
// uint64_t holds, yet passes because the reader keeps the token and converts nothing to an
// integer. 1e-400 is too small for a double but only overflow is refused: its decimal exponent is
// 1 - 400 = -399, well under 308. 1.7976931348623157e308 has exponent 309, the one decade where
// finite_number must really convert.
TEST(JsonReader, KeepsMembersInOrderWithDuplicatesAndNumberTokens) {
  struct Case {
    std::string_view text;
    std::string_view written;  // the value written back as read
  };
  // The surrogate pair shows the arithmetic in parse_escape: D83D and DE00 give 0x10000 + (0x3D <<
  // 10) + 0x200 = 0x1F600, which append_utf8 writes as F0 9F 98 80. The expected text with \x7F is
  // joined from two literals because a raw string would keep that escape as four characters.
  const Case cases[] = {
      {R"({"b":1,"a":2,"b":3})", R"({"b":1,"a":2,"b":3})"},
      {R"({"a":null,"a":null})", R"({"a":null,"a":null})"},
      {" [ 1.50 , -0 , 1E2 , 0.0e-0 , 18446744073709551616 ] ",
       "[1.50,-0,1E2,0.0e-0,18446744073709551616]"},
      {R"({"":{},"x":[[],{}]})", R"({"":{},"x":[[],{}]})"},
      {"\t\r\n true \n", "true"},
      {R"("a\/b\"\\\b\f\n\r\t")", R"("a/b\"\\\b\f\n\r\t")"},
      {R"("\u0041\u00e9\u20AC\ud83d\ude00")", "\"A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {R"("\u0000\u001f\u007f")", R"("\u0000\u001f)"
                                  "\x7F\""},
      {"\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"",
       "\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\""},
      {"1e-400", "1e-400"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse(c.text);
    // The next line dereferences the result, so a refused text has to end the test here; the cases
    // after it are then not run.
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(write(*r), c.written);
  }
}

TEST(JsonReader, DecodesKeysBeforeComparingThem) {
  auto r = parse(R"({"oper\u0061tion":"x","\u00e9":1})");
  ASSERT_TRUE(r.ok());
  // A null pointer must stop the test before the next line reads through it.
  ASSERT_NE(r->find("operation"), nullptr);
  EXPECT_EQ(r->find("operation")->text(), "x");
  EXPECT_NE(r->find("\xC3\xA9"), nullptr);
  // The explicit length 3 keeps the NUL and the b; built from the literal alone, the expected
  // string would end after the a.
  EXPECT_EQ(parse(R"("a\u0000b")")->text(), std::string("a\0b", 3));
}

// Both members named a stay in the value, as the round trip above shows; only the lookup prefers
// the later one.
TEST(JsonReader, FindReturnsTheLastOfRepeatedKeys) {
  auto r = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->find("a")->text(), "3");
  EXPECT_EQ(r->find("c"), nullptr);
}

TEST(JsonReader, RefusesMalformedTextWithPosition) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,\n 2,\n  x]", "expected value at line 3 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trUe", "expected ident at line 1 column 3"},
      {"nulll", "trailing characters at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {std::string_view("1\0", 2), "trailing characters at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("a\)", "EOF while parsing a string at line 1 column 3"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800\ud800")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"({"\udfff":1})", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {std::string_view("\"\0\"", 3),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 2"},          // overlong NUL
      {"\"\xC1\xBF\"", "invalid unicode code point at line 1 column 2"},          // overlong
      {"\"\xE0\x9F\xBF\"", "invalid unicode code point at line 1 column 2"},      // overlong
      {"\"\xF0\x8F\xBF\xBF\"", "invalid unicode code point at line 1 column 2"},  // overlong
      {"\"ab\xED\xA0\x80\"", "invalid unicode code point at line 1 column 4"},    // U+D800
      {"\"\xED\xBF\xBF\"", "invalid unicode code point at line 1 column 2"},      // U+DFFF
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // U+110000
      {"\"\xF5\x80\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xC3\"", "invalid unicode code point at line 1 column 2"},  // cut short
      {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 2"},
      {"{\"\xC3\x28\":1}", "invalid unicode code point at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"- 1", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5E+309]", "number out of range at line 1 column 10"},
      {"1.7976931348623159e308", "number out of range at line 1 column 22"},
      {"0.00000000001e320", "number out of range at line 1 column 17"},
      {"1e99999999999999999999999", "number out of range at line 1 column 25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A text accepted by mistake yields "ok", which matches no entry, so the comparison fails
    // without asking a good result for its error.
    EXPECT_EQ(outcome(c.text), c.error);
  }
}

// Strings are scanned a machine word at a time; a byte that ends the plain
// run must be found wherever it stands.
TEST(JsonReader, FindsEveryStringByteThatMattersAtEveryOffset) {
  // Offsets 0 to 18 reach both paths of find_string_special on a little-endian machine. With the
  // control byte, 20 bytes follow the opening quote: two whole words cover offsets 0 to 15, and
  // the byte loop handles 16 to 18.
  for (size_t at = 0; at < 19; ++at) {
    SCOPED_TRACE(at);
    const std::string before(at, 'x');
    const std::string after(18 - at, 'x');
    // The opening quote is column 1, so a byte with `at` fillers before it stands in column at +
    // 2.
    const std::string column = std::to_string(at + 2);
    EXPECT_EQ(parse("\"" + before + "\\n" + after + "\"")->text(), before + "\n" + after);
    EXPECT_EQ(parse("\"" + before + "\xC3\xA9" + after + "\"")->text(),
              before + "\xC3\xA9" + after);
    // Nothing follows the closing quote here, so it is also the last byte scanned: at 7 it ends a
    // full word, at 6 only seven bytes remain and the byte loop must find it.
    EXPECT_EQ(parse("\"" + before + "\"")->text(), before);
    EXPECT_EQ(outcome("\"" + before + "\x1F" + after + "\""),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                  column);
    // The byte after C3 is an x or, at offset 18, the closing quote; neither can continue the
    // sequence, so the error stays on the C3.
    EXPECT_EQ(outcome("\"" + before + "\xC3" + after + "\""),
              "invalid unicode code point at line 1 column " + column);
  }
}

// A first quick scan counts the children of each array and object, and
// the reader allocates each of them once at that size. Brackets, commas,
// colons and escaped quotes inside strings and keys must not mislead it.
TEST(JsonReader, AllocatesEachContainerAtItsFinalSize) {
  const std::string_view texts[] = {
      R"([1,[2,3],{"a":[],"b,]":"[,{","c":{"d":[4,5,6]}},"\"],[","\\",[[],[7]]])",
      " [ 1 ,\t2 ,\r\n 3 ] ",
      R"({"k\"ey:" : [ "x\\\"", {"":0,"\u005b":1,"}":{}} ], "l": [[[[]]]], "m":"{\"a\":1}"})",
      R"([{"a":1,"b":2},{"a":1},[],{},"\u0022,"])",
  };
  // A lambda cannot name itself, so it is handed itself as `self`; the written return type is
  // needed because the recursive call comes before one could be deduced.
  auto check = [](const Value& v, auto&& self) -> void {
    // A count too high leaves spare capacity, and one too low makes the vector grow: three items
    // in space for two end at capacity 4 where growth doubles. This relies on reserve giving
    // exactly the size asked for, which the standard does not promise.
    EXPECT_EQ(v.items().capacity(), v.items().size()) << write(v);
    EXPECT_EQ(v.members().capacity(), v.members().size()) << write(v);
    for (const Value& item : v.items()) self(item, self);
    for (const Member& member : v.members()) self(member.second, self);
  };
  for (const std::string_view text : texts) {
    SCOPED_TRACE(text);
    auto r = parse(text);
    ASSERT_TRUE(r.ok()) << r.error().text();
    check(*r, check);
  }
}

// The scan checks nothing, so its counts are wrong for some text the reader
// refuses; they are only sizes to reserve, and the error stays the reader's.
TEST(JsonReader, RefusesTextThatMisleadsTheScan) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The scan pops on either closing bracket and ignores one when nothing is open, so ]]][1,2]
  // still gets a count of 2 although the reader stops at the first byte. In [[1,2,3],,,,,] a comma
  // followed by another comma or a bracket adds nothing, leaving the outer count at 1.
  const Case cases[] = {
      {R"(["a,b,c)", "EOF while parsing a string at line 1 column 7"},
      {R"([1,2,"x],[3])", "EOF while parsing a string at line 1 column 12"},
      {R"(["a\"])", "EOF while parsing a string at line 1 column 6"},
      {R"(["a\\"],[1,2])", "trailing characters at line 1 column 8"},
      {R"([1,2,"\x",3])", "invalid escape at line 1 column 8"},
      {"[1,2,\"\x01,,,\"]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {"[1,2}", "expected `,` or `]` at line 1 column 5"},
      {R"({"a":[1,2},"b":3})", "expected `,` or `]` at line 1 column 10"},
      {R"({"a":[1,2,3]])", "expected `,` or `}` at line 1 column 13"},
      {"]]][1,2]", "expected value at line 1 column 1"},
      {"[1,2,3]]]]", "trailing characters at line 1 column 8"},
      {"[[1,2,3],,,,,]", "expected value at line 1 column 10"},
      {"[1 2 3,4]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1,"b" "c":2,"d":3})", "expected `:` at line 1 column 12"},
      {R"({"a":0,"b"})", "expected `:` at line 1 column 11"},
      {R"({"a" : [ "\u005d" , 1 , [)", "EOF while parsing a list at line 1 column 25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text), c.error);
  }
}

TEST(JsonReader, RefusesIntegersTooLargeForADouble) {
  // A 1 with 308 zeros has exponent 309 and is converted, giving a finite double; one more zero
  // makes 310 and is refused at once. The error stands at the end of the token, so the column is
  // its length: 1 + 400 + 2 = 403 in the next case. In the last, 400 fraction zeros cancel e400
  // and the value is 0.1.
  EXPECT_EQ(outcome("1" + std::string(308, '0')), "ok");
  EXPECT_EQ(outcome("1" + std::string(309, '0')), "number out of range at line 1 column 310");
  EXPECT_EQ(outcome("-" + std::string(400, '9') + ".5"),
            "number out of range at line 1 column 403");
  // Leading zeros of a fraction do not count towards the magnitude.
  EXPECT_EQ(outcome("0." + std::string(400, '0') + "1e400"), "ok");
}

TEST(JsonReader, AcceptsExactlyMaxDepthLevels) {
  for (const uint32_t limit : {127u, 128u}) {
    SCOPED_TRACE(limit);
    const std::string column = std::to_string(limit + 1);
    EXPECT_EQ(outcome(repeat("[", limit) + repeat("]", limit), limit), "ok");
    EXPECT_EQ(outcome(repeat("[", limit + 1) + repeat("]", limit + 1), limit),
              "recursion limit exceeded at line 1 column " + column);
    EXPECT_EQ(outcome(repeat(R"({"a":)", limit - 1) + "[1]" + repeat("}", limit - 1), limit), "ok");
    // Each {"a": is five bytes, so the first brace past the limit stands at 5 * limit + 1, for
    // example 641 with a limit of 128.
    EXPECT_EQ(outcome(repeat(R"({"a":)", limit) + "{}" + repeat("}", limit), limit),
              "recursion limit exceeded at line 1 column " + std::to_string(5 * limit + 1));
    // Scalars do not count as a level.
    EXPECT_EQ(outcome(repeat("[", limit) + "1" + repeat("]", limit), limit), "ok");
  }
  EXPECT_EQ(outcome(repeat("[", 129) + repeat("]", 129)),
            "recursion limit exceeded at line 1 column 129");
  // With a limit of 0 even an empty array is refused, since the depth check comes before the
  // bracket is consumed.
  EXPECT_EQ(outcome("[]", 0), "recursion limit exceeded at line 1 column 1");
  EXPECT_EQ(outcome("1", 0), "ok");
}

TEST(JsonReader, DepthCountsOpenContainersNotSiblings) {
  // 200 arrays side by side inside one: two levels.
  std::string wide = "[" + repeat("[],", 199) + "[]]";
  // An empty array is never pushed on the stack of open containers, but it still needs a free
  // level: with the outer one open, a limit of 1 would refuse it.
  EXPECT_EQ(outcome(wide, 2), "ok");
  EXPECT_EQ(outcome("[[[]],[[]]]", 3), "ok");
  // At the ninth byte the outer array and the two opened at bytes 7 and 8 are open, so a fourth
  // level is asked for.
  EXPECT_EQ(outcome("[[[]],[[[]]]]", 3), "recursion limit exceeded at line 1 column 9");
}

// Both the scan and the reader give up at the limit, so the error comes from the first few hundred
// bytes and the counts never grow with the rest.
TEST(JsonReader, SurvivesEightMebibytesOfOpenBrackets) {
  const size_t size = 8 << 20;
  EXPECT_EQ(outcome(std::string(size, '['), 127), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(outcome(repeat(R"({"a":)", size / 5)), "recursion limit exceeded at line 1 column 641");
}

// The engine's calls may run on threads with small stacks.
TEST(JsonReader, ParsesDeepInputOnASmallStack) {
  // Inputs and results travel together because the thread body gets a single pointer. The values
  // are also destroyed on the small stack, since outcome drops them before it returns.
  struct Job {
    std::string deep = std::string(4 << 20, '[');
    std::string limit = repeat("[", 128) + repeat("]", 128);
    std::string deep_result, limit_result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // It must capture nothing, as only then does it convert to the plain function pointer
  // pthread_create takes.
  auto body = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    j->deep_result = outcome(j->deep);
    j->limit_result = outcome(j->limit);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  // The job lives on this stack frame, so the thread has to finish before its results are read or
  // the frame is left.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.deep_result, "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(job.limit_result, "ok");
}

TEST(JsonReader, RecordsWhereEachValueEnds) {
  auto r = parse("{\n  \"a\": [1, \"x\",\r\n true],\n  \"b\": {}\n}");
  ASSERT_TRUE(r.ok());
  const Value& a = r->members()[0].second;
  EXPECT_EQ(a.items()[0].position(), (Position{2, 9}));
  EXPECT_EQ(a.items()[1].position(), (Position{2, 14}));
  EXPECT_EQ(a.items()[2].position(), (Position{3, 5}));
  EXPECT_EQ(a.position(), (Position{3, 6}));
  EXPECT_EQ(r->members()[1].second.position(), (Position{4, 9}));
  EXPECT_EQ(r->position(), (Position{5, 1}));
}

// Parser::fail gives every error a position, so the bare form is built by hand here.
TEST(JsonReader, ErrorTextOmitsAMissingPosition) {
  EXPECT_EQ(Error("boom").text(), "boom");
  EXPECT_EQ(Error("boom", Position{3, 7}).text(), "boom at line 3 column 7");
}

TEST(JsonUtf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  // Valid entries sit on the edges of each length, including U+D7FF and U+E000 on either side of
  // the surrogates. The ones cut short check that a lead byte at the very end is refused without
  // reading past it. The string reader uses the same utf8_sequence_length, so a change there
  // affects both.
  const Case cases[] = {
      {"", true},
      {"plain ascii \x7F", true},
      {"\xC2\x80 \xDF\xBF", true},                       // U+0080, U+07FF
      {"\xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80", true},  // U+0800, U+D7FF, U+E000
      {"\xEF\xBF\xBF \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", true},
      {"\x80", false},
      {"\xC0\xAF", false},
      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF0\x80\x80\xAF", false},
      {"\xF4\x90\x80\x80", false},
      {"\xF8\x88\x80\x80\x80", false},
      {"\xE2\x82", false},
      {"a\xC3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(valid_utf8(c.bytes), c.valid);
  }
}

}  // namespace
}  // namespace support::json
