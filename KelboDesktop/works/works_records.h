// The values of the works page: which creations to list (CreationFilter),
// which list is shown (WorksSection), the service's creation and post
// records with their nested records, and one page of a list (WorksPage).
//
// The records are built only by decoding the service's JSON, strictly by
// type: a member that is missing or null is absent, a member of another
// type fails the record and with it the whole reply that holds it, unknown
// members are ignored. Derived members (cover, identity, thumbnail...) are
// computed on each read. Immutable plain values; any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "design/copy_key.h"
#include "platform/json/decoding.h"

namespace works {

enum class CreationFilter : int64_t { all = 0, actions = 1, outfits = 2 };

inline constexpr std::array<CreationFilter, 3> kCreationFilters = {
    CreationFilter::all, CreationFilter::actions, CreationFilter::outfits};

// The integer the creations request sends as "type" (0 for all, too).
constexpr int64_t rawValue(CreationFilter filter) { return static_cast<int64_t>(filter); }
// Exactly 0, 1 and 2 name a filter.
std::optional<CreationFilter> creationFilterFromRawValue(int64_t raw);
// The label of the filter's control.
design::CopyKey copy(CreationFilter filter);

enum class WorksSection { creations, posts };

inline constexpr std::array<WorksSection, 2> kWorksSections = {WorksSection::creations,
                                                               WorksSection::posts};

// "creations" or "posts".
std::string_view rawValue(WorksSection section);
// Exactly (case-sensitively) one of the two raw values names a section.
std::optional<WorksSection> worksSectionFromRawValue(std::string_view raw);

// A point in time, in seconds since 1970-01-01 00:00:00 UTC.
using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// One creation of the signed-in user.
struct WorkCreation {
  struct Media {
    std::optional<std::string> image_url;
    // The animated cover, used when there is no still image.
    std::optional<std::string> gif_url;
    std::optional<std::string> video_url;

    static Media decode(const platform::json::Decoder& decoder);
  };

  std::string id;
  // 1 an action, 2 an outfit; any other integer is kept as it came.
  int64_t type = 0;
  std::optional<std::string> name;
  std::optional<int64_t> create_time_ms;
  std::optional<Media> preview_media;

  // The still image URL when one is given (even empty), else the animated
  // one; never the movie.
  std::optional<std::string> cover() const;
  // The list key: the decimal type, ":", the id ("2:c17").
  std::string identity() const;

  static WorkCreation decode(const platform::json::Decoder& decoder);
};

// One post of the signed-in user, with every nested field optional.
struct WorkPost {
  struct Author {
    std::optional<std::string> name;
    std::optional<std::string> avatar_url;
    static Author decode(const platform::json::Decoder& decoder);
  };
  struct Display {
    std::optional<int64_t> create_time_ms;
    static Display decode(const platform::json::Decoder& decoder);
  };
  struct Picture {
    std::optional<std::string> url;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    static Picture decode(const platform::json::Decoder& decoder);
  };
  struct Playback {
    std::optional<std::string> url;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    std::optional<int64_t> duration_ms;
    static Playback decode(const platform::json::Decoder& decoder);
  };
  struct Movie {
    std::optional<Playback> playback;
    std::optional<Picture> cover;
    static Movie decode(const platform::json::Decoder& decoder);
  };
  // One block; it may carry any combination of the three.
  struct Element {
    std::optional<std::string> text;
    std::optional<Picture> image;
    std::optional<Movie> video;
    static Element decode(const platform::json::Decoder& decoder);
  };
  struct Content {
    std::optional<std::vector<Element>> elements;
    static Content decode(const platform::json::Decoder& decoder);
  };
  struct Character {
    std::optional<std::string> name;
    static Character decode(const platform::json::Decoder& decoder);
  };
  struct Asset {
    std::optional<std::string> name;
    static Asset decode(const platform::json::Decoder& decoder);
  };
  struct Assets {
    std::optional<Asset> outfit;
    std::optional<Asset> skill;
    std::optional<Asset> toy;
    static Assets decode(const platform::json::Decoder& decoder);
  };

  std::string id;
  std::optional<Author> author;
  std::optional<Display> display;
  std::optional<Content> content;
  std::optional<Character> character;
  std::optional<Assets> assets;

  // The content's blocks in reading order; empty without content.
  std::vector<Element> elements() const;
  // The post's time; none without one or for a time below 1 ms.
  std::optional<Instant> createdAt() const;
  // The first block's picture URL, or its movie cover's, that is not empty.
  std::optional<std::string> thumbnail() const;
  // Every block's text, joined with line feeds, untrimmed.
  std::string excerpt() const;

  static WorkPost decode(const platform::json::Decoder& decoder);
};

// One page of a list: its records in the service's order and the cursor of
// the next page, none on the last page (when present it is non-empty and
// at most 4096 UTF-8 bytes).
template <typename Item>
struct WorksPage {
  std::vector<Item> items;
  std::optional<std::string> cursor;
};

}  // namespace works
