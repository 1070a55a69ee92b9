/*
 * Pins the names, equality and message text of APIError, so that a renamed or reordered kind or a
 * changed message format fails here.
 */
#include "engine-bridge-core/api_error.h"

#include <gtest/gtest.h>

namespace engine_bridge {
namespace {

using Kind = APIError::Kind;

TEST(APIError, EveryKindRoundTripsThroughItsExactName) {
  // Spelled out by hand instead of read from the table, so that an enum and a table out of step
  // show up. A kind added later is checked only once it has a row here.
  const std::pair<Kind, std::string_view> kinds[] = {
      {Kind::disabled, "disabled"},
      {Kind::invalidRequest, "invalidRequest"},
      {Kind::unauthenticated, "unauthenticated"},
      {Kind::staleSession, "staleSession"},
      {Kind::canceled, "canceled"},
      {Kind::timeout, "timeout"},
      {Kind::network, "network"},
      {Kind::http, "http"},
      {Kind::business, "business"},
      {Kind::invalidResponse, "invalidResponse"},
      {Kind::responseTooLarge, "responseTooLarge"},
      {Kind::busy, "busy"},
      {Kind::closed, "closed"},
  };
  for (const auto& [kind, raw] : kinds) {
    EXPECT_EQ(APIError::rawValue(kind), raw);
    EXPECT_EQ(APIError::kindFromRawValue(raw), kind) << raw;
  }
}

TEST(APIError, RawValuesMatchExactlyOrGiveNoKind) {
  // Wrong case, a trailing space, empty text and an unknown word: the lookup neither trims nor
  // folds case.
  for (std::string_view raw : {"InvalidRequest", "invalidrequest", "invalidRequest ", "", "none"}) {
    EXPECT_EQ(APIError::kindFromRawValue(raw), std::nullopt) << raw;
  }
}

TEST(APIError, EqualityComparesKindStatusAndBusinessCode) {
  EXPECT_EQ(APIError(Kind::business, 200, "64001"), APIError(Kind::business, 200, "64001"));
  EXPECT_EQ(APIError(Kind::invalidResponse), APIError(Kind::invalidResponse));
  // Only the presence of the code differs, so an absent code must not pass for a present one.
  EXPECT_NE(APIError(Kind::business, 200, "64001"), APIError(Kind::business, 200));
  EXPECT_NE(APIError(Kind::http, 500), APIError(Kind::http));
  EXPECT_NE(APIError(Kind::http, 500), APIError(Kind::http, 502));
  EXPECT_NE(APIError(Kind::http), APIError(Kind::network));
}

TEST(APIError, DescribesItselfByKindStatusAndCode) {
  // Without a status or code, the name stands alone, with no empty parentheses.
  EXPECT_STREQ(APIError(Kind::responseTooLarge).what(), "responseTooLarge");
  EXPECT_STREQ(APIError(Kind::business, 200, "64004").what(),
               "business (status 200) (business code 64004)");
}

}  // namespace
}  // namespace engine_bridge
