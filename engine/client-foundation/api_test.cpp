/*
 * Tests the REST functions partly through whole commands and partly by direct calls. Path rules
 * and request reports are checked on the functions themselves, while prepare and response go
 * through call with JSON commands and are compared with the complete reply text or its beginning.
 * For replies, the body is a JSON document carried inside a JSON string, so two rounds of decoding
 * apply, and the size and nesting limits concern the decoded body. The expected text fixes the
 * member order and the spelling of numbers as well as the outcome.
 */
#include "client-foundation/api.h"

#include <gtest/gtest.h>

#include <string>

#include "client-foundation/call.h"
#include "client-foundation/test_commands.h"

namespace client_foundation::api {
namespace {

namespace t = client_foundation::testing;
namespace json = support::json;

// Judges each text in both forms, so a rule that applies to one form by mistake shows up in the
// other column. The two columns differ in the rows with braces alone.
TEST(ValidPath, AppliesThePathRuleAndAllowsBracesOnlyInRoutes) {
  struct Case {
    std::string text;
    bool path;
    bool route;
  };
  // The leading slash counts towards the length: with 511 letters the path has 512 bytes and
  // passes, with 512 letters it fails. Dots are refused only as a complete piece, which is why
  // ".hidden", "..d" and "..." pass. Braces need not be paired or ordered, as "/pets/}{" shows.
  // The "é" row fails because its two bytes are not in the allowed ASCII set.
  const Case cases[] = {
      {"/api/v1/desktop/pets/list", true, true},
      {"/", true, true},
      {"/a/", true, true},
      {"/" + std::string(511, 'a'), true, true},
      {"/" + std::string(512, 'a'), false, false},
      {"", false, false},
      {"api/v1", false, false},
      {"//", false, false},
      {"/a//b", false, false},
      {"/a/", true, true},
      {"/.", false, false},
      {"/a/../b", false, false},
      {"/a/..", false, false},
      {"/a/.hidden/b.c/..d/...", true, true},
      {"/pets/{id}", false, true},
      {"/pets/}{", false, true},
      {"/pets?id=1", false, false},
      {"/a%20b", false, false},
      {"/a b", false, false},
      {"/a:b", false, false},
      {"/caf\xc3\xa9", false, false},
      {"/A-Z_a.z-0_9", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_path(c.text, false), c.path) << c.text;
    EXPECT_EQ(valid_path(c.text, true), c.route) << c.text;
  }
}

// Compares complete replies, so a header that is added, dropped or renamed fails the test. The
// identity and language headers must carry the values of the context.
TEST(Prepare, AnswersTheSevenHeadersForEveryMethod) {
  EXPECT_EQ(call(t::prepare(t::context(), t::request())),
            t::value(R"({"authenticated":false,"headers":{"Accept":"application/json",)"
                     R"("Content-Type":"application/json","x-app-version":"1.2.3",)"
                     R"("x-device-id":"dev-1","x-locale":"en","x-platform":"macos",)"
                     R"("x-zone-id":"Europe/Berlin"},"method":"GET",)"
                     R"("path":"/api/v1/desktop/pets/list","route":"/api/v1/desktop/pets/list"})"));

  // Replacement values are raw JSON, hence the inner quotes. The user id is set together with the
  // authenticated mode because that mode without a user answers "invalid_identity", as the next
  // test shows.
  const std::string windows = t::context({{"custom_platform", "\"windows\""},
                                          {"auth_mode", "\"authenticated\""},
                                          {"user_id", "\"u-1\""}});
  // The array form, in the order method, path, route, authenticated. Path and route differ here to
  // show that each is answered under its own key and that neither replaces the other.
  const std::string request = R"(["DELETE","/api/pets/7","/api/pets/{id}",true])";
  EXPECT_EQ(call(t::prepare(windows, request)),
            t::value(R"({"authenticated":true,"headers":{"Accept":"application/json",)"
                     R"("Content-Type":"application/json","x-app-version":"1.2.3",)"
                     R"("x-device-id":"dev-1","x-locale":"en","x-platform":"windows",)"
                     R"("x-zone-id":"Europe/Berlin"},"method":"DELETE",)"
                     R"("path":"/api/pets/7","route":"/api/pets/{id}"})"));
}

// Several rows carry two faults so that the code reveals the order of the checks.
TEST(Prepare, JudgesContextThenPathThenRoute) {
  struct Case {
    std::string context;
    std::string request;
    std::string expected;
  };
  // This context can be read but is refused by its own validation, which makes it suitable for
  // showing that the context is judged before the path.
  const std::string authenticated_without_user = t::context({{"auth_mode", "\"authenticated\""}});
  // The path "bad" lacks its leading slash, yet the rows that combine it with a broken context
  // answer the context's code. The first row uses one text for both path and route; it is legal as
  // a route, so the refusal comes from the path. Methods are matched exactly, so "get" is refused,
  // and "HEAD" is not in the table. Such shape faults answer "invalid_input" before any path is
  // judged.
  const Case cases[] = {
      {t::context(), t::request({{"path", "\"/pets/{id}\""}, {"route", "\"/pets/{id}\""}}),
       t::error("invalid_request_path")},
      {t::context(), t::request({{"route", "\"/a/../b\""}}), t::error("invalid_request_path")},
      {t::context(), t::request({{"path", "\"/p?q=1\""}}), t::error("invalid_request_path")},
      {authenticated_without_user, t::request({{"path", "\"bad\""}}), t::error("invalid_identity")},
      {t::context({{"timezone", "\"\""}}), t::request({{"path", "\"bad\""}}),
       t::error("invalid_context")},
      {t::context(), t::request({{"method", "\"get\""}}), t::error("invalid_input")},
      {t::context(), t::request({{"method", "\"HEAD\""}}), t::error("invalid_input")},
      {t::context(), t::request({{"authenticated", "1"}}), t::error("invalid_input")},
      {t::context(), t::request({{"authenticated", "\"true\""}}), t::error("invalid_input")},
      {t::context(), t::request({{"authenticated", ""}}), t::error("invalid_input")},
      {t::context(), t::request({{"query", "\"\""}}), t::error("invalid_input")},
      {t::context(), R"(["GET","/a","/a"])", t::error("invalid_input")},
  };
  for (const Case& c : cases) EXPECT_EQ(call(t::prepare(c.context, c.request)), c.expected);
}

// A "response" command carrying `body` as its JSON string.
std::string response_command(int status, std::string_view body) {
  std::string quoted;
  // Escaping keeps quotes and backslashes of the body intact through the decoding of the command,
  // so the classifier receives the same bytes the test wrote.
  json::write_escaped(quoted, body);
  return t::response(status, quoted);
}

// Covers both routes through the classifier: outside 2xx the outcome is fixed and the body can add
// only a code, while inside 2xx the body decides everything.
TEST(Response, ClassifiesStatusAndBody) {
  struct Case {
    int status;
    std::string_view body;
    std::string_view value;
  };
  // Statuses 0, 199, 302 and 65535 behave like 404, since everything outside 200 to 299 except 401
  // is an "http_error". Under 2xx the code must be an integer token: 0.0, -0, 1e3 and "0" are all
  // "invalid_response". The value 9223372036854775808 is one above the signed maximum and is
  // refused instead of wrapping to a negative code. Status 401 answers without a code, whereas a
  // body code of 401 under status 201 is passed on as "401".
  const Case cases[] = {
      {401, R"({"code":0,"data":{}})", R"({"outcome":"unauthorized"})"},
      {404, R"({"code":1001})", R"({"business_error_code":"1001","outcome":"http_error"})"},
      {500, "Internal Server Error", R"({"business_error_code":null,"outcome":"http_error"})"},
      {500, "", R"({"business_error_code":null,"outcome":"http_error"})"},
      {503, R"({"code":0})", R"({"business_error_code":null,"outcome":"http_error"})"},
      {302, R"({"code":5})", R"({"business_error_code":"5","outcome":"http_error"})"},
      {199, R"({"code":5})", R"({"business_error_code":"5","outcome":"http_error"})"},
      {0, R"({"code":5})", R"({"business_error_code":"5","outcome":"http_error"})"},
      {65535, R"({"code":5})", R"({"business_error_code":"5","outcome":"http_error"})"},
      {400, R"({"code":7,"code":7})", R"({"business_error_code":null,"outcome":"http_error"})"},
      {400, R"({"code":"7"})", R"({"business_error_code":null,"outcome":"http_error"})"},
      {299, R"({"code":0,"data":1})", R"({"data":1,"outcome":"success"})"},
      {200, R"({"code":0,"data":null})", R"({"data":null,"outcome":"success"})"},
      {200, " {\"data\":true,\"code\":0}\r\n", R"({"data":true,"outcome":"success"})"},
      {200, R"({"code":0})", R"({"outcome":"invalid_response"})"},
      {200, R"({"code":"0","data":1})", R"({"outcome":"invalid_response"})"},
      {200, R"({"code":0.0,"data":1})", R"({"outcome":"invalid_response"})"},
      {200, R"({"code":-0,"data":1})", R"({"outcome":"invalid_response"})"},
      {200, R"({"code":1e3})", R"({"outcome":"invalid_response"})"},
      {200, R"({"data":1})", R"({"outcome":"invalid_response"})"},
      {200, R"([1,2])", R"({"outcome":"invalid_response"})"},
      {200, R"({"code":0,"data":1} x)", R"({"outcome":"invalid_response"})"},
      {200, R"({"code":0,"data":1}{})", R"({"outcome":"invalid_response"})"},
      {200, "", R"({"outcome":"invalid_response"})"},
      {200, R"({"code":0,"code":0,"data":1})", R"({"outcome":"invalid_response"})"},
      {200, R"({"code":0,"data":1,"data":2})", R"({"outcome":"invalid_response"})"},
      {200, R"({"code":-7})", R"({"business_error_code":"-7","outcome":"business_error"})"},
      {201, R"({"code":401})", R"({"business_error_code":"401","outcome":"unauthorized"})"},
      {200, R"({"code":9223372036854775808})", R"({"outcome":"invalid_response"})"},
      {200, R"({"code":-9223372036854775808})",
       R"({"business_error_code":"-9223372036854775808","outcome":"business_error"})"},
      {200, R"({"code":9223372036854775807})",
       R"({"business_error_code":"9223372036854775807","outcome":"business_error"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(response_command(c.status, c.body)), t::value(c.value))
        << c.status << " " << c.body;
  }
}

TEST(Response, CopiesDataUnchangedWithKeysSortedAndRepeatsKept) {
  const std::string_view body =
      R"({"extra":{"z":1},"data":{"b":1.50,"a":[1E2,-0,123456789012345678901234567890,)"
      R"({"y":null,"x":18446744073709551616}],"a":"again","B":"\u00e9\/"},"code":0})";
  EXPECT_EQ(call(response_command(200, body)),
            t::value(R"({"data":{"B":"é/","a":[1E2,-0,123456789012345678901234567890,)"
                     R"({"x":18446744073709551616,"y":null}],"a":"again","b":1.50},)"
                     R"("outcome":"success"})"));
}

// The escapes survive the decoding of the command because response_command escapes their
// backslashes, so the refusal happens when the body itself is parsed.
TEST(Response, RefusesALoneSurrogateInsideTheBody) {
  // Three ways to break a pair: a high half followed by nothing, a low half without a high one,
  // and a high half followed by an escape that is not a low half.
  for (std::string_view surrogate : {R"(\ud800)", R"(\udc00x)", R"(\ud800\u0041)"}) {
    const std::string body = R"({"code":0,"data":")" + std::string(surrogate) + R"("})";
    EXPECT_EQ(call(response_command(200, body)), t::value(R"({"outcome":"invalid_response"})"));
    // The code 3 stands before the bad string but is still lost, because the body is parsed as a
    // whole before the code is looked up.
    const std::string failed = R"({"code":3,"x":")" + std::string(surrogate) + R"("})";
    EXPECT_EQ(call(response_command(500, failed)),
              t::value(R"({"business_error_code":null,"outcome":"http_error"})"));
  }
  // The counterpart: a complete pair is one character, U+1F600, and is written as the four bytes
  // f0 9f 98 80.
  const std::string pair = R"({"code":0,"data":"\ud83d\ude00"})";
  EXPECT_EQ(call(response_command(200, pair)),
            t::value("{\"data\":\"\xf0\x9f\x98\x80\",\"outcome\":\"success\"}"));
}

// Needs at least one level. For 3 it gives {"code":0,"data":[[]]}: the object and two arrays.
std::string nested_body(int levels) {
  // The top-level object is the first level; the rest are arrays under "data".
  return R"({"code":0,"data":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// Guards the depth limit from both sides. At 127 levels the 126 arrays under "data" must come back
// complete.
TEST(Response, ReadsBodiesNestedUpTo127Levels) {
  const std::string deepest = nested_body(127);
  EXPECT_EQ(call(response_command(200, deepest)),
            t::value(R"({"data":)" + std::string(126, '[') + std::string(126, ']') +
                     R"(,"outcome":"success"})"));
  // One level more makes the body unparsable, which is "invalid_response" under 200 but still
  // "http_error" under 503, where the status has already decided.
  EXPECT_EQ(call(response_command(200, nested_body(128))),
            t::value(R"({"outcome":"invalid_response"})"));
  EXPECT_EQ(call(response_command(503, nested_body(128))),
            t::value(R"({"business_error_code":null,"outcome":"http_error"})"));
}

// A 2xx body of exactly `size` bytes: {"code":0,"data":"aaa…"}.
std::string body_of_size(size_t size) {
  const std::string head = R"({"code":0,"data":")";
  // The 2 stands for the closing quote and brace. The head has 18 bytes, so a size of 21 leaves
  // room for one "a". A size below 20 would wrap around in the unsigned subtraction.
  return head + std::string(size - head.size() - 2, 'a') + "\"}";
}

// Places bodies exactly at the limit and just above it, and shows that the decoded bytes are
// counted, neither the escaped text of the command nor the number of characters.
TEST(Response, CountsTheTwoMebibyteLimitInDecodedBytes) {
  const std::string at_limit = body_of_size(kMaxReplyBody);
  // Comparing the beginning is enough to recognise success and avoids printing two mebibytes when
  // the test fails.
  const std::string success_prefix = R"({"value":{"data":"aaa)";
  EXPECT_TRUE(call(response_command(200, at_limit)).starts_with(success_prefix));

  const std::string over = body_of_size(kMaxReplyBody + 1);
  EXPECT_EQ(call(response_command(200, over)), t::value(R"({"outcome":"response_too_large"})"));
  // This body is not JSON either. The answer is still "response_too_large", which holds only while
  // the size is tested before parsing.
  EXPECT_EQ(call(response_command(200, std::string(kMaxReplyBody + 1, '<'))),
            t::value(R"({"outcome":"response_too_large"})"));
  // A non-2xx body is read at any length.
  const std::string failed = R"({"code":42,"pad":")" + std::string(kMaxReplyBody, 'a') + "\"}";
  EXPECT_EQ(call(response_command(500, failed)),
            t::value(R"({"business_error_code":"42","outcome":"http_error"})"));

  // Written with "\/" for a third of its slashes the command carries far
  // more than 2 MiB of text, yet the body decodes to exactly 2 MiB.
  std::string escaped = R"({\"code\":0,\"data\":\")";
  // Measured on the unescaped head, because the limit applies after decoding. With 18 bytes of
  // head and 2 of ending, 2097132 slashes remain to fill the body.
  const size_t decoded_head = std::string_view(R"({"code":0,"data":")").size();
  const size_t slashes = kMaxReplyBody - decoded_head - 2;
  // Both spellings decode to one slash. Every third one takes an extra byte in the command, which
  // adds 699044 bytes to its text and nothing to the body.
  for (size_t i = 0; i < slashes; ++i) escaped += i % 3 == 0 ? "\\/" : "/";
  escaped += R"(\"})";
  // Makes sure the command really is well above the limit; otherwise the success below would not
  // show which length is counted.
  ASSERT_GT(escaped.size(), kMaxReplyBody + kMaxReplyBody / 4);
  EXPECT_TRUE(
      call(t::response(200, "\"" + escaped + "\"")).starts_with(R"({"value":{"data":"///)"));

  // Two-byte characters count twice.
  std::string wide = R"({"code":0,"data":")";
  while (wide.size() < kMaxReplyBody) wide += "\xc3\xa9";
  // The head is 18 bytes and each "é" adds 2, so the loop stops exactly at the limit and this
  // ending brings the body 2 bytes over it. Counted in characters it would be roughly half as long
  // and would pass.
  wide += "\"}";
  EXPECT_EQ(call(response_command(200, wide)), t::value(R"({"outcome":"response_too_large"})"));
}

// Each row must be readable, so the verdict belongs to validate() alone.
TEST(RequestResult, ValidatesRouteStatusAndBusinessCode) {
  struct Case {
    std::string_view report;
    bool valid;
  };
  // Status limits are tested from both sides: 99 and 600 fail, 100 and 599 pass, and 0 does not
  // stand for "no status". For the business code, length and value are separate limits: the value
  // 1 padded to 32 bytes passes and to 33 fails, and the signed 64-bit limits pass on the negative
  // side at -9223372036854775808 and fail one beyond. The outcome is not compared with the status,
  // so "network_error" with 503 is valid.
  const Case cases[] = {
      {R"({"result_type":"success","request_path":"/a","request_method":"GET","duration_ms":0})",
       true},
      {R"(["canceled","/pets/{id}","PATCH",18446744073709551615,null,null])", true},
      {R"(["success","/a","GET",1,100,null])", true},
      {R"(["success","/a","GET",1,599,null])", true},
      {R"(["success","/a","GET",1,99,null])", false},
      {R"(["success","/a","GET",1,600,null])", false},
      {R"(["success","/a","GET",1,0,null])", false},
      {R"(["network_error","/a","GET",1,503,null])", true},
      {R"(["success","/a","GET",1,null,"0"])", true},
      {R"(["success","/a","GET",1,null,"007"])", true},
      {R"(["success","/a","GET",1,null,"+12"])", true},
      {R"(["success","/a","GET",1,null,"-12"])", true},
      {R"(["success","/a","GET",1,null,"-9223372036854775808"])", true},
      {R"(["success","/a","GET",1,null,"00000000000000000000000000000001"])", true},
      {R"(["success","/a","GET",1,null,"000000000000000000000000000000001"])", false},
      {R"(["success","/a","GET",1,null,"9223372036854775808"])", false},
      {R"(["success","/a","GET",1,null,"-9223372036854775809"])", false},
      {R"(["success","/a","GET",1,null,""])", false},
      {R"(["success","/a","GET",1,null,"+"])", false},
      {R"(["success","/a","GET",1,null,"-"])", false},
      {R"(["success","/a","GET",1,null,"+-1"])", false},
      {R"(["success","/a","GET",1,null,"12a"])", false},
      {R"(["success","/a","GET",1,null,"1 2"])", false},
      {R"(["success","","GET",1,null,null])", false},
      {R"(["success","a","GET",1,null,null])", false},
      {R"(["success","//a","GET",1,null,null])", false},
      {R"(["success","/a/./b","GET",1,null,null])", false},
      {R"(["success","/a/..","GET",1,null,null])", false},
  };
  for (const Case& c : cases) {
    auto value = json::parse(c.report);
    // Stops the test at the first unreadable row, since the lines after it dereference the result.
    ASSERT_TRUE(value.ok()) << c.report;
    auto report = RequestResult::read(*value);
    ASSERT_TRUE(report.ok()) << c.report;
    EXPECT_EQ(report->validate(), c.valid) << c.report;
  }
}

// These faults are caught by read(), before validate() could be asked.
TEST(RequestResult, RefusesReportsOutsideItsShape) {
  // "unauthorized" is an outcome of a reply but not of a report. Status 65536 does not fit into 16
  // bits and fails here, unlike 600, which can be read and is refused later. The array needs all
  // six values even when the last two are null; the object may leave those two out but not
  // "duration_ms". Unknown and repeated keys are refused.
  for (
      std::string_view report : {
          R"(["cancelled","/a","GET",1,null,null])",
          R"(["unauthorized","/a","GET",1,null,null])",
          R"(["success","/a","get",1,null,null])",
          R"(["success","/a","GET",-1,null,null])",
          R"(["success","/a","GET",1.5,null,null])",
          R"(["success","/a","GET",1,65536,null])",
          R"(["success","/a","GET",1,null,7])",
          R"(["success","/a","GET",1])",
          R"(["success","/a","GET",1,null])",
          R"(["success","/a","GET",1,null,null,null])",
          R"({"result_type":"success","request_path":"/a","request_method":"GET"})",
          R"({"result_type":"success","request_path":"/a","request_method":"GET","duration_ms":1,"x":1})",
          R"({"result_type":"success","request_path":"/a","request_method":"GET","duration_ms":1,"duration_ms":1})",
          R"(null)",
      }) {
    auto value = json::parse(report);
    // The text must be valid JSON, so that the refusal below is due to the report's shape and not
    // to the parser.
    ASSERT_TRUE(value.ok()) << report;
    EXPECT_FALSE(RequestResult::read(*value).ok()) << report;
  }
}

// A report written on its own keeps its empty members as null, in contrast to the params of an
// analytics record, where they are left out.
TEST(RequestResult, WritesAllSixKeys) {
  // The values follow the array order: outcome, path, method, duration, status, business code. The
  // written form is an object with sorted keys, so input and output differ in both shape and
  // order.
  auto value = json::parse(R"(["timeout","/a","POST",12,null,null])");
  ASSERT_TRUE(value.ok());
  auto report = RequestResult::read(*value);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(json::write(report->write()),
            R"({"business_error_code":null,"duration_ms":12,"http_status":null,)"
            R"("request_method":"POST","request_path":"/a","result_type":"timeout"})");
}

}  // namespace
}  // namespace client_foundation::api
