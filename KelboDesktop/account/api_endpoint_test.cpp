/*
 * Checks the defaults an APIEndpoint takes when built from just a method, path, route and body,
 * and the mapping between Method values and verb text in both directions.
 */
#include "account/api_endpoint.h"

#include <gtest/gtest.h>

#include <string>

namespace account {
namespace {

struct Reply {};

TEST(APIEndpoint, IsAuthenticatedNotRetriedAndWithoutQueryByDefault) {
  const APIEndpoint<Reply> endpoint(Method::post, "/api/v1/desktop/pets/list",
                                    "/api/v1/desktop/pets/list", std::string("{}"));
  EXPECT_EQ(endpoint.method, Method::post);
  EXPECT_EQ(endpoint.path, "/api/v1/desktop/pets/list");
  EXPECT_EQ(endpoint.route, "/api/v1/desktop/pets/list");
  EXPECT_TRUE(endpoint.authenticated);
  EXPECT_FALSE(endpoint.retryAfterRefresh);
  EXPECT_TRUE(endpoint.query.empty());
  EXPECT_EQ(endpoint.body, "{}");
}

TEST(Method, RawValuesAreTheUpperCaseVerbsBothWays) {
  const struct {
    Method method;
    const char* raw;
  } cases[] = {{Method::get, "GET"},
               {Method::post, "POST"},
               {Method::put, "PUT"},
               {Method::patch, "PATCH"},
               {Method::delete_, "DELETE"}};
  for (const auto& c : cases) {
    EXPECT_EQ(rawValue(c.method), c.raw);
    // The verb is streamed so that a failure tells which row of the table broke.
    EXPECT_EQ(methodFromRawValue(c.raw), c.method) << c.raw;
  }
}

TEST(Method, AnyOtherTextGivesNoMethod) {
  // Matching is exact, with no case folding or trimming: "post" and "POST " are refused just like
  // the empty string, and so are HEAD and OPTIONS, which have no Method.
  for (const char* raw : {"post", "Post", "POST ", "", "HEAD", "OPTIONS", "DELETE\n"}) {
    EXPECT_EQ(methodFromRawValue(raw), std::nullopt) << raw;
  }
}

}  // namespace
}  // namespace account
