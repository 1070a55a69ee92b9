// The update feed: its format, and reading it. The feed is a file of at most
// kMaxFeedBytes bytes served over HTTPS:
//
//   <signature>\n<document>
//
// <signature> is the base64 (standard, padded) Ed25519 signature of the
// exact bytes of <document>, everything after the first line feed. The
// signature is checked before anything of the document is read. <document>
// is strict JSON (UTF-8, no comments, no trailing commas, nesting at most
// 16 deep):
//
//   {"items": [
//     {"version": "102",                 dot-separated decimal numbers
//      "displayVersion": "1.0.2",
//      "description": "<p>Notes</p>",    optional, possibly HTML
//      "informationOnly": false,         optional, false when absent
//      "url": "https://host/kelbo-102.tar.xz",   optional
//      "notesURL": "https://host/notes/102.html", optional
//      "length": 123456,                 the archive's bytes; with "url"
//      "signature": "<base64>"}          the archive's; with "url"
//   ]}
//
// Unknown members are ignored; a member of the wrong type, a version that
// is not dot-separated numbers, or an item with "url" but no length or
// signature refuses the whole feed. The found item is the newest one above
// the running build. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/update/update_error.h"
#include "platform/update/user_driver.h"

namespace platform::update {

inline constexpr size_t kMaxFeedBytes = 1 << 20;

// The items of a feed whose signature verifies under `publicKey` (32 raw
// bytes). Errors: kValidation for a feed over the size limit (refused
// unread), without a signature line, or whose document is malformed;
// kSignature for a signature that does not verify.
std::variant<std::vector<FeedItem>, UpdateError> readFeed(std::string_view feed,
                                                          std::string_view publicKey);

// The numbers of a version "1.2.30"; none unless it is one or more decimal
// numbers joined by single dots.
std::optional<std::vector<unsigned long long>> versionNumbers(std::string_view version);

// Negative, zero or positive as `a` is older than, the same as or newer
// than `b`, numbers compared in turn, missing ones counting as 0 ("1.2"
// equals "1.2.0"). Both must be versions.
int compareVersions(std::string_view a, std::string_view b);

// The newest item above `runningBuild`; the first of equal ones. None when
// nothing is newer, or `runningBuild` is not a version.
std::optional<FeedItem> newestAbove(const std::vector<FeedItem>& items,
                                    std::string_view runningBuild);

// The feed file for `document` signed with `privateKey`; for the tools and
// tests that publish feeds.
std::string signedFeed(std::string_view document, std::string_view privateKey);

}  // namespace platform::update
