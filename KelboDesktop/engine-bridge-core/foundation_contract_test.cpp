/*
 * Runs FoundationContract against the real engine, mostly through the test table, which records
 * each request so that the exact text sent can be inspected. The tests cover the written form of a
 * command, the error for a command the engine refuses, the conversion done by object(), and
 * concurrent calls. The fixture clears the shared script before each test, so the first recorded
 * request belongs to the test itself.
 */
#include "engine-bridge-core/foundation_contract.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine-bridge-core/api_error.h"
#include "engine-bridge-core/test_engine.h"
#include "platform/json/encoding.h"

namespace engine_bridge {
namespace {

using engine_bridge::APIError;
using platform::json::Dictionary;
using platform::json::Json;

// The members are listed out of order here; the Dictionary sorts them, which the test of the sent
// text relies on.
Dictionary prepareCommand() {
  return Json::parse(R"({
    "request": {"route": "/api/v1/desktop/pets/list", "path": "/api/v1/desktop/pets/list",
                "method": "POST", "authenticated": false},
    "operation": "prepare",
    "context": {"app_env": "production", "custom_platform": "macos", "custom_locale": "en",
                "timezone": "Europe/Berlin", "custom_app_version": "2.4.0",
                "build_number": "2040", "device_id": "5f0c6a1e-device",
                "session_id": "sess-0001", "auth_mode": "anonymous"}})")
      .get<Dictionary>();
}

// A record with an encoder of its own, as the callers' patches have.
struct SizePatch {
  int size_points;
  Json encode() const { return {{"size_points", size_points}}; }
};

class FoundationContractTest : public ::testing::Test {
 protected:
  void SetUp() override { test_engine::reset(); }
};

TEST_F(FoundationContractTest, SendsTheDictionaryCompactWithSortedKeysAndReturnsTheValue) {
  const Dictionary value = FoundationContract::call(prepareCommand(), test_engine::api());
  EXPECT_EQ(value.at("method"), "POST");
  EXPECT_EQ(value.at("headers").at("x-platform"), "macos");

  // Copied out under the script's mutex, so the checks below run without holding it.
  const std::string sent = test_engine::with([](test_engine::Script& s) { return s.requests[0]; });
  EXPECT_TRUE(sent.starts_with(R"({"context":{"app_env":"production","auth_mode":"anonymous",)"))
      << sent;
  // No key or value of the command contains a space, so a space found here could only come from
  // formatting.
  EXPECT_EQ(sent.find(' '), std::string::npos);
  EXPECT_NE(sent.find(R"("operation":"prepare","request":{"authenticated":false,"method")"),
            std::string::npos);
}

TEST_F(FoundationContractTest, ARefusedCommandBecomesInvalidRequestWithoutTheEngineCode) {
  Dictionary command = prepareCommand();
  // An extra member makes the engine refuse the command; the reply then fails the envelope check
  // and takes the kind set in the call's limits.
  command["surplus"] = 1;
  try {
    FoundationContract::call(command, test_engine::api());
    FAIL() << "accepted";
  } catch (const APIError& error) {
    EXPECT_EQ(error, APIError(APIError::Kind::invalidRequest));
  }
}

TEST_F(FoundationContractTest, ObjectTurnsAnEncodableValueIntoItsJson) {
  EXPECT_EQ(FoundationContract::object(SizePatch{300}), Json({{"size_points", 300}}));
  // A plain string has no encode() member, so this covers object() for values other than records.
  EXPECT_EQ(FoundationContract::object(std::string("text")), Json("text"));
  // A text that is not UTF-8 cannot be written.
  EXPECT_THROW(FoundationContract::object(std::string("\xff")), Json::type_error);
}

TEST_F(FoundationContractTest, CallsFromSeveralThreadsAtOnceGiveTheSameAnswers) {
  // Uses the default table, not the test one, so the threads do not queue on the script's mutex or
  // fill its request list.
  const Dictionary expected = FoundationContract::call(prepareCommand());
  std::vector<std::thread> threads;
  // One slot per thread: each writes only its own element, so no lock is needed, and the counts
  // are read after every join.
  std::vector<int> mismatches(4, 0);
  for (size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (FoundationContract::call(prepareCommand()) != expected) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace engine_bridge
