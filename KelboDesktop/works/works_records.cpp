/*
 * Decodes the service's JSON into the records of the works page and derives a cover, list key,
 * time, thumbnail and text from them. Decoding nests: a post decodes its content, which decodes
 * its elements, and so on down to pictures and playback. Only the ids and a creation's type are
 * required. The derived members check the optional levels from the outside in and give none or an
 * empty value when one is absent.
 */
#include "works/works_records.h"

namespace works {

using platform::json::Decoder;

std::optional<CreationFilter> creationFilterFromRawValue(int64_t raw) {
  // Searching the known filters instead of casting keeps a raw 3 or -1 from becoming an unnamed
  // enum value. A new filter must be in kCreationFilters to be found.
  for (CreationFilter filter : kCreationFilters) {
    if (rawValue(filter) == raw) return filter;
  }
  return std::nullopt;
}

design::CopyKey copy(CreationFilter filter) {
  switch (filter) {
    case CreationFilter::actions:
      return design::CopyKey::worksActions;
    case CreationFilter::outfits:
      return design::CopyKey::worksOutfits;
    case CreationFilter::all:
      break;
  }
  // Reached for all, and for any value without a case of its own.
  return design::CopyKey::worksAll;
}

std::string_view rawValue(WorksSection section) {
  // Everything but posts reads as "creations", so a further section would need its own branch to
  // survive the way back through worksSectionFromRawValue.
  return section == WorksSection::posts ? "posts" : "creations";
}

std::optional<WorksSection> worksSectionFromRawValue(std::string_view raw) {
  for (WorksSection section : kWorksSections) {
    if (rawValue(section) == raw) return section;
  }
  return std::nullopt;
}

WorkCreation::Media WorkCreation::Media::decode(const Decoder& decoder) {
  // The braces fill the members by position. All three are optional strings, so a swapped order
  // would still compile and put a URL in the wrong member.
  return {decoder.optional<std::string>("image_url"), decoder.optional<std::string>("gif_url"),
          decoder.optional<std::string>("video_url")};
}

std::optional<std::string> WorkCreation::cover() const {
  if (!preview_media) return std::nullopt;
  // Presence decides, not content: an image_url of "" wins over a filled gif_url, whereas
  // thumbnail() skips empty URLs.
  if (preview_media->image_url) return preview_media->image_url;
  return preview_media->gif_url;
}

// The type keeps equal ids of different kinds apart: id "7" gives "1:7" for an action and "2:7"
// for an outfit.
std::string WorkCreation::identity() const { return std::to_string(type) + ":" + id; }

WorkCreation WorkCreation::decode(const Decoder& decoder) {
  return {decoder.required<std::string>("id"), decoder.required<int64_t>("type"),
          decoder.optional<std::string>("name"), decoder.optional<int64_t>("create_time_ms"),
          decoder.optional<Media>("preview_media")};
}

WorkPost::Author WorkPost::Author::decode(const Decoder& decoder) {
  return {decoder.optional<std::string>("name"), decoder.optional<std::string>("avatar_url")};
}

WorkPost::Display WorkPost::Display::decode(const Decoder& decoder) {
  return {decoder.optional<int64_t>("create_time_ms")};
}

WorkPost::Picture WorkPost::Picture::decode(const Decoder& decoder) {
  return {decoder.optional<std::string>("url"), decoder.optional<int64_t>("width"),
          decoder.optional<int64_t>("height")};
}

WorkPost::Playback WorkPost::Playback::decode(const Decoder& decoder) {
  // Width, height and duration share one type, so their order here must follow the struct's.
  return {decoder.optional<std::string>("url"), decoder.optional<int64_t>("width"),
          decoder.optional<int64_t>("height"), decoder.optional<int64_t>("duration_ms")};
}

WorkPost::Movie WorkPost::Movie::decode(const Decoder& decoder) {
  return {decoder.optional<Playback>("playback"), decoder.optional<Picture>("cover")};
}

WorkPost::Element WorkPost::Element::decode(const Decoder& decoder) {
  return {decoder.optional<std::string>("text"), decoder.optional<Picture>("image"),
          decoder.optional<Movie>("video")};
}

WorkPost::Content WorkPost::Content::decode(const Decoder& decoder) {
  return {decoder.optional<std::vector<Element>>("elements")};
}

WorkPost::Character WorkPost::Character::decode(const Decoder& decoder) {
  return {decoder.optional<std::string>("name")};
}

WorkPost::Asset WorkPost::Asset::decode(const Decoder& decoder) {
  return {decoder.optional<std::string>("name")};
}

WorkPost::Assets WorkPost::Assets::decode(const Decoder& decoder) {
  return {decoder.optional<Asset>("outfit"), decoder.optional<Asset>("skill"),
          decoder.optional<Asset>("toy")};
}

WorkPost WorkPost::decode(const Decoder& decoder) {
  return {decoder.required<std::string>("id"),      decoder.optional<Author>("author"),
          decoder.optional<Display>("display"),     decoder.optional<Content>("content"),
          decoder.optional<Character>("character"), decoder.optional<Assets>("assets")};
}

std::vector<WorkPost::Element> WorkPost::elements() const {
  // Returns a copy, and makes absent content, absent elements and an empty list look the same.
  if (content && content->elements) return *content->elements;
  return {};
}

std::optional<Instant> WorkPost::createdAt() const {
  // Each check guards the next, so no empty optional is dereferenced.
  if (!display || !display->create_time_ms || *display->create_time_ms < 1) return std::nullopt;
  // Dividing as double keeps the milliseconds: 1500 becomes 1.5 s.
  const double seconds = static_cast<double>(*display->create_time_ms) / 1000.0;
  return Instant(std::chrono::duration<double>(seconds));
}

namespace {

bool hasURL(const std::optional<WorkPost::Picture>& picture) {
  return picture && picture->url && !picture->url->empty();
}

}  // namespace

std::optional<std::string> WorkPost::thumbnail() const {
  if (!content || !content->elements) return std::nullopt;
  // Block order comes first, then image before movie cover within a block: a movie with cover "c"
  // followed by an image "i" gives "c".
  for (const Element& element : *content->elements) {
    if (hasURL(element.image)) return element.image->url;
    if (element.video && hasURL(element.video->cover)) return element.video->cover->url;
  }
  return std::nullopt;
}

std::string WorkPost::excerpt() const {
  std::string joined;
  bool first = true;
  if (!content || !content->elements) return joined;
  for (const Element& element : *content->elements) {
    if (!element.text) continue;
    // A flag is used rather than testing joined for emptiness, so an empty first text still
    // counts: "" and "a" give a line feed and then "a". Blocks without text add no line feed.
    if (!first) joined += '\n';
    joined += *element.text;
    first = false;
  }
  return joined;
}

}  // namespace works
