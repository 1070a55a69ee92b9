/* The C interface as a host uses it: a plain C program over kelbo.h that
 * checks the bytes of every reply and returns every buffer with
 * kelbo_bytes_free. Each check names its phase when it fails. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kelbo.h"

static const char* phase = "";

#define CHECK(cond)                                                                       \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      fprintf(stderr, "%s:%d: %s: check failed: %s\n", __FILE__, __LINE__, phase, #cond); \
      abort();                                                                            \
    }                                                                                     \
  } while (0)

static const char kUnreadable[] = "{\"error\":\"invalid_input\",\"version\":1}";

static void expect_reply(const void* request, size_t len, const char* expected) {
  KelboBytes reply = kelbo_foundation_call((const uint8_t*)request, len);
  CHECK(reply.ptr != NULL);
  CHECK(reply.len == strlen(expected));
  CHECK(memcmp(reply.ptr, expected, reply.len) == 0);
  kelbo_bytes_free(reply.ptr, reply.len);
}

static void expect_no_result(const void* request, size_t len) {
  KelboBytes reply = kelbo_foundation_call((const uint8_t*)request, len);
  CHECK(reply.ptr == NULL);
  CHECK(reply.len == 0);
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

static void check_foundation_limits(void) {
  const size_t limit = 4194304;
  char* large = malloc(limit + 1);
  CHECK(large != NULL);
  memset(large, ' ', limit + 1);

  phase = "foundation limits";
  expect_no_result(NULL, 0);
  expect_no_result(NULL, 20);
  expect_no_result("[\"response\",200,\"\"]", 0);
  expect_no_result(large, limit + 1);
  /* At the limit the input is read: white space alone is not a command. */
  expect_reply(large, limit, kUnreadable);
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
  check_foundation_limits();
  check_bytes_free();
  printf("PASS\n");
  return 0;
}
