/*
 * Exercises the call entry from text to text, comparing whole replies byte for byte. The cases
 * cover which inputs are readable, the size and nesting limits, a refusal by the operation itself,
 * string escaping and concurrent use. Commands and expected envelopes mostly come from the shared
 * test helpers.
 */
#include "client-foundation/call.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client-foundation/test_commands.h"

namespace client_foundation {
namespace {

namespace t = client_foundation::testing;

const std::string kUnreadable = t::error("invalid_input");
const std::string kEmptyResponseValue =
    t::value(R"({"business_error_code":null,"outcome":"http_error"})");

TEST(Call, AnswersUnreadableInputWithTheFixedCode) {
  // Pins the full reply {"error":"invalid_input","version":1}, which is 37 bytes, so the helper
  // itself is checked before it serves as the expected value.
  EXPECT_EQ(kUnreadable.size(), 37u);
  for (std::string_view input : {
           "",
           "null",
           "[]",
           "{}",
           "\"response\"",
           "42",
           " ",
           "{\"operation\":\"response\"",
           R"({"operation":"Response","status":500,"body":""})",
           R"({"operation":"reply","status":500,"body":""})",
           R"({"operation":1,"status":500,"body":""})",
           R"({"operation":{"response":null},"status":500,"body":""})",
           R"([1,500,""])",
       }) {
    EXPECT_EQ(call(input), kUnreadable) << input;
  }
}

TEST(Call, ReadsTheCommandInObjectAndArrayForms) {
  struct Case {
    std::string_view input;
    bool readable;
  };
  const Case cases[] = {
      {R"({"operation":"response","status":500,"body":""})", true},
      {R"({"status":500,"body":"","operation":"response"})", true},
      {R"({"status":500,"oper\u0061tion":"response","body":""})", true},
      {R"({"operation":"response","status":500,"body":"","operation":"response"})", false},
      {R"({"operation":"response","status":500,"body":"","body":""})", false},
      {R"({"operation":"response","status":500})", false},
      {R"({"operation":"response","status":500,"body":"","trace":1})", false},
      {R"({"operation":"response","status":500,"body":null})", false},
      {R"(["response",500,""])", true},
      {R"(["response",500])", false},
      {R"(["response",500,"",1])", false},
      {R"(["response",""])", false},
      {"[\"response\",500,\"\"]\n \t\r", true},
      {"[\"response\",500,\"\"] x", false},
      {"[\"response\",500,\"\"]{}", false},
      {"[\"response\",500,\"\"]\f", false},
      {"\xef\xbb\xbf[\"response\",500,\"\"]", false},
      {R"(["response",65535,""])", true},
      {R"(["response",0,""])", true},
      {R"(["response",65536,""])", false},
      {R"(["response",-1,""])", false},
      {R"(["response",200.0,""])", false},
      {R"(["response",2e2,""])", false},
      {R"(["response","200",""])", false},
      {R"(["response",500,"\ud800"])", false},
      {R"(["response",500,"\udc00x"])", false},
      {R"(["response",500,"\ud83d\ude00"])", true},
      {"[\"response\",500,\"\xc3\"]", false},
      {"[\"response\",500,\"\xed\xa0\x80\"]", false},
      {"[\"response\",500,\"a\nb\"]", false},
      {R"({"operation":"response","status":500,"body":"","\udc00":1})", false},
  };
  for (const Case& c : cases) {
    // One expected value serves the readable rows because their statuses, 500, 65535 and 0, all
    // end in "http_error". A readable row with another outcome would need its own expectation.
    EXPECT_EQ(call(c.input), c.readable ? kEmptyResponseValue : kUnreadable) << c.input;
  }
  const std::string extra_key = t::prepare(t::context(), t::request());
  // Replaces the last character with an additional key and a closing brace, to show that "prepare"
  // refuses unknown fields too.
  EXPECT_EQ(call(extra_key.substr(0, extra_key.size() - 1) + R"(,"trace":"x"})"), kUnreadable);
}

TEST(Call, ReadsInputsUpToFourMebibytes) {
  const std::string command = R"(["response",500,""])";
  // The command takes 19 bytes, so 4194285 spaces fill the input to exactly the limit.
  const std::string at_limit = command + std::string(kMaxInput - command.size(), ' ');
  EXPECT_EQ(call(at_limit), kEmptyResponseValue);
  EXPECT_EQ(call(at_limit + " "), t::error("input_too_large"));
  // This input is also broken JSON, but the size answer wins because size is tested first.
  EXPECT_EQ(call(std::string(kMaxInput + 1, '[')), t::error("input_too_large"));
  // Deep nesting is refused, not followed down the stack.
  EXPECT_EQ(call(std::string(kMaxInput, '[')), kUnreadable);
  // Each opening adds 5 bytes, so the loop stops at 838860 objects and 4194300 bytes. That is
  // within the size limit, so the refusal comes from parsing.
  std::string objects;
  while (objects.size() + 5 <= kMaxInput) objects += R"({"a":)";
  EXPECT_EQ(call(objects), kUnreadable);
}

TEST(Call, AnswersAnOperationRefusalWithItsCodeAlone) {
  // The override is JSON text, so this timezone is an empty string. It reads without error and is
  // refused only when the context is validated.
  EXPECT_EQ(call(t::prepare(t::context({{"timezone", "\"\""}}), t::request())),
            R"({"error":"invalid_context","version":1})");
}

TEST(Call, EscapesOnlyQuoteBackslashAndControlCharacters) {
  const std::string body =
      R"({\"code\":0,\"data\":\"\\u0001\\b\\t\\n\\f\\r\\u001f\\\"\\\\\\/\\u007f é\"})";
  EXPECT_EQ(call(t::response(200, "\"" + body + "\"")),
            t::value("{\"data\":\"\\u0001\\b\\t\\n\\f\\r\\u001f\\\"\\\\/\x7f é\","
                     "\"outcome\":\"success\"}"));
}

TEST(Call, GivesTheSameBytesOnEightThreadsAsInSequence) {
  const std::vector<std::string> inputs = {
      t::prepare(t::context(), t::request()),
      t::prepare(t::context({{"timezone", "\"\""}}), t::request()),
      t::response(200, R"("{\"code\":0,\"data\":{\"b\":[1.50,2],\"a\":null}}")"),
      t::response(404, R"("{\"code\":1001}")"),
      t::record(t::context(), R"({"event":"desktop_size_change","size_points":240})"),
      t::record(t::context(), R"(["http_request_result",["success","/a","GET",3,200,null]])"),
      t::record(t::context(), R"({"event":"desktop_pet_select","character_id":"0"})"),
      "[1,2",
  };
  // The sequential replies are taken before any thread starts and serve as the reference.
  std::vector<std::string> expected;
  for (const std::string& input : inputs) expected.push_back(call(input));

  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while threads run. Each thread
    // appends only to its own inner vector, and the outer one is already at full size, so no lock
    // is needed.
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        // The offset makes the threads start on different inputs: thread 3 in round 6 takes input
        // 9 % 8 = 1.
        seen[i].push_back(call(inputs[(i + round) % inputs.size()]));
      }
    });
  }
  // All threads must be joined before their results are read below.
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    for (int round = 0; round < kRounds; ++round) {
      ASSERT_EQ(seen[i][round], expected[(i + round) % inputs.size()]);
    }
  }
}

}  // namespace
}  // namespace client_foundation
