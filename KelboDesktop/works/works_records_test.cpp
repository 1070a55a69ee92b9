/*
 * Feeds small JSON texts through the decoder and checks the records that come out: which inputs
 * decode, which are refused, and what the records derive from their members. Most tests are tables
 * of cases run in a loop under SCOPED_TRACE, so a failure names its row. The helpers creation and
 * post decode a fresh record for each call, so no test depends on another. Text refused while it
 * is parsed gives ParseError, while a readable text of the wrong shape gives DecodingError, and
 * the tests keep the two apart.
 */
#include "works/works_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace works {
namespace {

using platform::json::decodeText;
using platform::json::DecodingError;
using platform::json::ParseError;

// Lets the decoder's exceptions through, so the tests can check both the record and the kind of
// refusal.
WorkCreation creation(const std::string& json) { return decodeText<WorkCreation>(json); }
WorkPost post(const std::string& json) { return decodeText<WorkPost>(json); }

// Raw values outside the known set map to nullopt, never to a default: 3 and -1 lie just past
// either end of 0 to 2. Section names match by case, so "Posts" is not "posts".
TEST(WorksRecordsTest, SelectionValuesHaveExactRawValues) {
  EXPECT_EQ(creationFilterFromRawValue(0), CreationFilter::all);
  EXPECT_EQ(creationFilterFromRawValue(1), CreationFilter::actions);
  EXPECT_EQ(creationFilterFromRawValue(2), CreationFilter::outfits);
  EXPECT_EQ(creationFilterFromRawValue(3), std::nullopt);
  EXPECT_EQ(creationFilterFromRawValue(-1), std::nullopt);
  EXPECT_EQ(copy(CreationFilter::all), design::CopyKey::worksAll);
  EXPECT_EQ(copy(CreationFilter::actions), design::CopyKey::worksActions);
  EXPECT_EQ(copy(CreationFilter::outfits), design::CopyKey::worksOutfits);

  EXPECT_EQ(worksSectionFromRawValue("creations"), WorksSection::creations);
  EXPECT_EQ(worksSectionFromRawValue("posts"), WorksSection::posts);
  EXPECT_EQ(worksSectionFromRawValue("Posts"), std::nullopt);
  EXPECT_EQ(worksSectionFromRawValue(""), std::nullopt);
}

// One list page as the client decodes it: the whole page fails with any
// one item.
struct Page {
  std::vector<WorkCreation> items;
  static Page decode(const platform::json::Decoder& decoder) {
    // The first item that throws ends the whole call, so no partly filled page can be returned.
    return {decoder.required<std::vector<WorkCreation>>("items")};
  }
};

// Only id and type are required. An optional member may be missing or null, but once it has a
// value its type must match exactly, with no conversion from strings, Booleans or numbers with a
// fraction.
TEST(WorksRecordsTest, DecodingIsStrictByType) {
  struct Case {
    const char* name;
    std::string json;
    bool decodes;
  };
  // The time rows bracket the signed 64-bit range: 9223372036854775807 is 2^63-1 and decodes, and
  // one more is refused instead of being clamped or rounded. The number 1.0 is refused for type
  // although its value is whole, so the way a number is written counts as well.
  const Case cases[] = {
      {"only id and type", R"({"id":"c1","type":2})", true},
      {"unknown members ignored", R"({"id":"c1","type":7,"extra":{"a":[1,2]},"n":null})", true},
      {"negative type", R"({"id":"c1","type":-4})", true},
      {"null optionals are absent",
       R"({"id":"c1","type":1,"name":null,"create_time_ms":null,"preview_media":null})", true},
      {"empty media", R"({"id":"c1","type":1,"preview_media":{}})", true},
      {"largest time", R"({"id":"c1","type":1,"create_time_ms":9223372036854775807})", true},
      {"smallest time", R"({"id":"c1","type":1,"create_time_ms":-9223372036854775808})", true},
      {"time of 2^63", R"({"id":"c1","type":1,"create_time_ms":9223372036854775808})", false},
      {"time below -2^63", R"({"id":"c1","type":1,"create_time_ms":-9223372036854775809})", false},
      {"type as a string", R"({"id":"c1","type":"1"})", false},
      {"type null", R"({"id":"c1","type":null})", false},
      {"type missing", R"({"id":"c1"})", false},
      {"type with a fraction", R"({"id":"c1","type":1.5})", false},
      {"type written 1.0", R"({"id":"c1","type":1.0})", false},
      {"type as a Boolean", R"({"id":"c1","type":true})", false},
      {"id missing", R"({"type":1})", false},
      {"id as a number", R"({"id":17,"type":1})", false},
      {"time as a string", R"({"id":"c1","type":1,"create_time_ms":"1700000000000"})", false},
      {"name as a number", R"({"id":"c1","type":1,"name":5})", false},
      {"media as an array", R"({"id":"c1","type":1,"preview_media":[]})", false},
      {"nested URL as a number", R"({"id":"c1","type":1,"preview_media":{"gif_url":1}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.decodes) {
      EXPECT_NO_THROW(creation(c.json));
    } else {
      // Expecting DecodingError here also proves that the row is well-formed JSON; a typing slip
      // in the table would not pass as a type error.
      EXPECT_THROW(creation(c.json), DecodingError);
      // One bad creation fails the page that holds it, wherever it stands.
      const std::string page = R"({"items":[{"id":"ok","type":1},)" + c.json + "]}";
      // A valid item stands before the bad one, so the failure must come from the second item and
      // the good one must not rescue the page.
      EXPECT_THROW(decodeText<Page>(page), DecodingError);
    }
  }
}

// The depth of a wrong type makes no difference: a mistake four or five levels down refuses the
// post as surely as a null id does. A null nested record counts as absent and is accepted.
TEST(WorksRecordsTest, PostDecodingFailsOnAnyNestedWrongType) {
  struct Case {
    const char* name;
    std::string json;
    bool decodes;
  };
  // The first row fills the nested records together, which shows that the member names and types
  // used by the failing rows are otherwise accepted. Each failing row then breaks a single value.
  const Case cases[] = {
      {"every record",
       R"({"id":"p1","author":{"name":"A","avatar_url":"https://x/a.png"},
           "display":{"create_time_ms":1},
           "content":{"elements":[{"text":"t","image":{"url":"u","width":1,"height":2},
             "video":{"playback":{"url":"v","width":3,"height":4,"duration_ms":5},
                      "cover":{"url":"c"}}}]},
           "character":{"name":"Mochi"},
           "assets":{"outfit":{"name":"o"},"skill":{"name":"s"},"toy":{"name":"t"}}})",
       true},
      {"null nested records", R"({"id":"p1","author":null,"content":{"elements":null}})", true},
      {"id null", R"({"id":null})", false},
      {"element image as a string", R"({"id":"p1","content":{"elements":[{"image":"u"}]}})", false},
      {"elements as an object", R"({"id":"p1","content":{"elements":{}}})", false},
      {"element not an object", R"({"id":"p1","content":{"elements":["t"]}})", false},
      {"picture width with a fraction",
       R"({"id":"p1","content":{"elements":[{"image":{"width":1.5}}]}})", false},
      {"duration as a string",
       R"({"id":"p1","content":{"elements":[{"video":{"playback":{"duration_ms":"5"}}}]}})", false},
      {"cover as an array", R"({"id":"p1","content":{"elements":[{"video":{"cover":[]}}]}})",
       false},
      {"asset name as a number", R"({"id":"p1","assets":{"toy":{"name":3}}})", false},
      {"display time as a Boolean", R"({"id":"p1","display":{"create_time_ms":false}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.decodes) {
      EXPECT_NO_THROW(post(c.json));
    } else {
      EXPECT_THROW(post(c.json), DecodingError);
    }
  }
}

// The 200 arrays sit in a member that the record does not read, beside a valid id and type.
// Decoding alone would therefore have no reason to object, and the refusal must come from the
// parser's depth limit.
TEST(WorksRecordsTest, NestingBeyondTheLimitIsRefusedBeforeDecoding) {
  std::string deep = R"({"id":"c1","type":1,"ignored":)";
  for (int i = 0; i < 200; ++i) deep += "[";
  // Closing each bracket keeps the text well formed, so depth is the only thing wrong with it.
  for (int i = 0; i < 200; ++i) deep += "]";
  deep += "}";
  EXPECT_THROW(creation(deep), ParseError);
}

// The cover is image_url when that member is present, otherwise gif_url, and video_url is not
// used. Presence decides, not content: an empty image_url still wins over a gif_url of "g". The
// identity joins type and id with a colon, so type 2 and id "c17" give "2:c17", and a negative
// type keeps its sign.
TEST(WorksRecordsTest, CreationCoverAndIdentity) {
  struct Case {
    const char* json;
    std::optional<std::string> cover;
    std::string identity;
  };
  const Case cases[] = {
      {R"({"id":"c17","type":2})", std::nullopt, "2:c17"},
      {R"({"id":"x","type":-1,"preview_media":{}})", std::nullopt, "-1:x"},
      {R"({"id":"c","type":1,"preview_media":{"image_url":"","gif_url":"g"}})", "", "1:c"},
      {R"({"id":"c","type":1,"preview_media":{"image_url":"i","gif_url":"g"}})", "i", "1:c"},
      {R"({"id":"c","type":1,"preview_media":{"gif_url":"g","video_url":"v"}})", "g", "1:c"},
      {R"({"id":"c","type":1,"preview_media":{"video_url":"v"}})", std::nullopt, "1:c"},
      {R"({"id":"","type":0})", std::nullopt, "0:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const WorkCreation decoded = creation(c.json);
    EXPECT_EQ(decoded.cover(), c.cover);
    EXPECT_EQ(decoded.identity(), c.identity);
  }
  // A missing preview_media and an empty one have the same cover, none, but stay distinguishable
  // in the record.
  const WorkCreation bare = creation(R"({"id":"c1","type":2})");
  EXPECT_EQ(bare.name, std::nullopt);
  EXPECT_EQ(bare.create_time_ms, std::nullopt);
  EXPECT_FALSE(bare.preview_media.has_value());
  EXPECT_TRUE(creation(R"({"id":"c1","type":2,"preview_media":{}})").preview_media.has_value());
}

// Covers the values a post derives from its elements. Missing content, null content and null
// elements all behave like an empty list, so callers need no check of their own.
TEST(WorksRecordsTest, PostDerivedMembers) {
  struct Case {
    const char* name;
    std::string json;
    size_t elements;
    std::optional<std::string> thumbnail;
    std::string excerpt;
  };
  // In the four-element row the first element has no picture, the second has an empty URL and is
  // passed over, and the third supplies "cover3" before "pic4" is reached. For excerpts, absent
  // texts are skipped but empty ones are joined: "a", "" and "b" need two line breaks and give
  // "a\n\nb". A text's own trailing break is kept, so " x \n" and "y" also end up with two.
  const Case cases[] = {
      {"no content", R"({"id":"p"})", 0, std::nullopt, ""},
      {"content null", R"({"id":"p","content":null})", 0, std::nullopt, ""},
      {"content empty", R"({"id":"p","content":{}})", 0, std::nullopt, ""},
      {"elements null", R"({"id":"p","content":{"elements":null}})", 0, std::nullopt, ""},
      {"first qualifying element wins",
       R"({"id":"p","content":{"elements":[{"text":"t"},{"image":{"url":""}},
           {"video":{"cover":{"url":"cover3"},"playback":{"url":"play3"}}},
           {"image":{"url":"pic4"}}]}})",
       4, "cover3", "t"},
      {"picture before movie cover in one element",
       R"({"id":"p","content":{"elements":[{"image":{"url":"pic"},"video":{"cover":{"url":"cov"}}}]}})",
       1, "pic", ""},
      {"playback is never a thumbnail",
       R"({"id":"p","content":{"elements":[{"video":{"playback":{"url":"play"}}}]}})", 1,
       std::nullopt, ""},
      {"whitespace url qualifies", R"({"id":"p","content":{"elements":[{"image":{"url":" "}}]}})",
       1, " ", ""},
      {"texts with absent and empty",
       R"({"id":"p","content":{"elements":[{"text":"a"},{},{"text":""},{"text":"b"}]}})", 4,
       std::nullopt, "a\n\nb"},
      {"texts untrimmed", R"({"id":"p","content":{"elements":[{"text":" x \n"},{"text":"y"}]}})", 2,
       std::nullopt, " x \n\ny"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WorkPost decoded = post(c.json);
    EXPECT_EQ(decoded.elements().size(), c.elements);
    EXPECT_EQ(decoded.thumbnail(), c.thumbnail);
    EXPECT_EQ(decoded.excerpt(), c.excerpt);
  }
}

// A time counts only when it is above zero; 0 and -5 read as no time at all. Milliseconds become
// fractional seconds, so 250 gives 0.25 and the part below a second is not lost.
TEST(WorksRecordsTest, PostCreatedAt) {
  struct Case {
    const char* json;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {R"({"id":"p"})", std::nullopt},
      {R"({"id":"p","display":{}})", std::nullopt},
      {R"({"id":"p","display":{"create_time_ms":0}})", std::nullopt},
      {R"({"id":"p","display":{"create_time_ms":-5}})", std::nullopt},
      {R"({"id":"p","display":{"create_time_ms":1}})", 0.001},
      {R"({"id":"p","display":{"create_time_ms":250}})", 0.25},
      {R"({"id":"p","display":{"create_time_ms":1700000000123}})", 1700000000.123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto at = post(c.json).createdAt();
    // This must be an ASSERT: if only one side had a value, going on could dereference an empty
    // c.seconds below.
    ASSERT_EQ(at.has_value(), c.seconds.has_value());
    if (at) {
      // The comparison allows a few units in the last place, because values such as 0.001 have no
      // exact binary form.
      EXPECT_DOUBLE_EQ(at->time_since_epoch().count(), *c.seconds);
    }
  }
}

}  // namespace
}  // namespace works
