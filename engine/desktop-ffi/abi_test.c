/* The C interface as a host uses it: a plain C program over kelbo.h that
 * checks the bytes of every reply and returns every buffer with
 * kelbo_bytes_free. Each check names its phase when it fails. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"
#include "kelbo.h"

static const char kUnreadable[] = "{\"error\":\"invalid_input\",\"version\":1}";

typedef KelboBytes (*StatelessCall)(const uint8_t* request, size_t len);

static void expect_reply_of(StatelessCall call, const void* request, size_t len,
                            const char* expected) {
  KelboBytes reply = call((const uint8_t*)request, len);
  CHECK(reply.ptr != NULL);
  CHECK(reply.len == strlen(expected));
  CHECK(memcmp(reply.ptr, expected, reply.len) == 0);
  kelbo_bytes_free(reply.ptr, reply.len);
}

static void expect_no_result_of(StatelessCall call, const void* request, size_t len) {
  KelboBytes reply = call((const uint8_t*)request, len);
  CHECK(reply.ptr == NULL);
  CHECK(reply.len == 0);
}

static void expect_reply(const void* request, size_t len, const char* expected) {
  expect_reply_of(kelbo_foundation_call, request, len, expected);
}

static void check_version(void) {
  phase = "version";
  CHECK(kelbo_abi_version() == 2);
}

static void check_foundation_replies(void) {
  static const char response[] =
      "{\"operation\":\"response\",\"status\":404,\"body\":\"{\\\"code\\\":1001}\"}";
  static const char prepare_without_timezone[] =
      "[\"prepare\",[\"production\",\"macos\",\"en\",\"\",\"1\",\"2\",\"d\",\"s\",\"mock\",null],"
      "[\"GET\",\"/a\",\"/a\",false]]";

  phase = "foundation replies";
  expect_reply(response, sizeof response - 1,
               "{\"value\":{\"business_error_code\":\"1001\",\"outcome\":\"http_error\"},"
               "\"version\":1}");
  expect_reply(prepare_without_timezone, sizeof prepare_without_timezone - 1,
               "{\"error\":\"invalid_context\",\"version\":1}");
  expect_reply("null", 4, kUnreadable);
  /* A NUL byte is input like any other, not the end of it. */
  expect_reply("[\"response\",200,\"\"]\0", 20, kUnreadable);
}

/* Each stateless call refuses a null, an empty and an oversized input
 * without a result, and reads an input of exactly its limit. */
static void check_limits(void) {
  static const struct {
    const char* name;
    StatelessCall call;
    size_t limit;
  } calls[] = {
      {"foundation", kelbo_foundation_call, 4194304},
      {"desktop", kelbo_desktop_app_call, 4194304},
      {"companion", kelbo_companion_call, 8388608},
  };
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
    const size_t limit = calls[i].limit;
    char* large = malloc(limit + 1);
    CHECK(large != NULL);
    memset(large, ' ', limit + 1);
    phase = calls[i].name;
    expect_no_result_of(calls[i].call, NULL, 0);
    expect_no_result_of(calls[i].call, NULL, 20);
    expect_no_result_of(calls[i].call, "{}", 0);
    expect_no_result_of(calls[i].call, large, limit + 1);
    /* At the limit the input is read: white space alone is no request. */
    expect_reply_of(calls[i].call, large, limit, kUnreadable);
    free(large);
  }
}

static void check_foundation_at_limit(void) {
  const size_t limit = 4194304;
  char* large = malloc(limit);
  CHECK(large != NULL);
  memset(large, ' ', limit);
  phase = "foundation at limit";
  memcpy(large, "[\"response\",200,\"\"]", 19);
  expect_reply(large, limit, "{\"value\":{\"outcome\":\"invalid_response\"},\"version\":1}");
  free(large);
}

static void check_bytes_free(void) {
  phase = "bytes free";
  kelbo_bytes_free(NULL, 0);
  kelbo_bytes_free(NULL, 16);
}

int main(void) {
  check_version();
  check_foundation_replies();
  check_limits();
  check_foundation_at_limit();
  check_bytes_free();
  printf("PASS\n");
  return 0;
}
