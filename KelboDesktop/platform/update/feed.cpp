#include "platform/update/feed.h"

#include <charconv>
#include <cstdint>

#include "platform/json/decoding.h"
#include "platform/update/signing.h"

namespace platform::update {

namespace {

constexpr size_t kMaxFeedDepth = 16;

UpdateError malformed(const std::string& why) {
  return UpdateError::framework(kValidation, "The update feed is malformed: " + why);
}

FeedItem decodeItem(const json::Decoder& record) {
  FeedItem item;
  item.version = record.required<std::string>("version");
  if (!versionNumbers(item.version)) {
    throw json::DecodingError(record.pathOf("version") + ": not dot-separated numbers");
  }
  item.displayVersion = record.required<std::string>("displayVersion");
  item.description = record.optional<std::string>("description");
  item.informationOnly = record.optional<bool>("informationOnly").value_or(false);
  item.fileURL = record.optional<std::string>("url");
  item.releaseNotesURL = record.optional<std::string>("notesURL");
  if (item.fileURL) {
    item.length = record.required<uint64_t>("length");
    const auto signature = base64Decode(record.required<std::string>("signature"));
    if (!signature || signature->size() != kSignatureBytes) {
      throw json::DecodingError(record.pathOf("signature") + ": not a base64 Ed25519 signature");
    }
    item.signature = *signature;
  }
  return item;
}

}  // namespace

std::variant<std::vector<FeedItem>, UpdateError> readFeed(std::string_view feed,
                                                          std::string_view publicKey) {
  if (feed.size() > kMaxFeedBytes) return malformed("larger than 1 MiB");
  const size_t lineEnd = feed.find('\n');
  if (lineEnd == std::string_view::npos) return malformed("no signature line");
  const auto signature = base64Decode(feed.substr(0, lineEnd));
  const std::string_view document = feed.substr(lineEnd + 1);
  if (!signature || !verify(document, *signature, publicKey)) {
    return UpdateError::framework(kSignature, "The update feed's signature does not verify");
  }
  try {
    const json::Json root = json::parseContainer(document, kMaxFeedDepth);
    if (!root.is_object()) return malformed("feed: expected an object");
    const auto member = root.find("items");
    if (member == root.end() || !member->is_array()) {
      return malformed("feed.items: expected an array");
    }
    const json::Json& items = *member;
    std::vector<FeedItem> found;
    for (size_t index = 0; index < items.size(); ++index) {
      found.push_back(
          decodeItem(json::Decoder(items[index], "feed.items[" + std::to_string(index) + "]")));
    }
    return found;
  } catch (const json::ParseError& error) {
    return malformed(error.what());
  } catch (const json::DecodingError& error) {
    return malformed(error.what());
  }
}

std::optional<std::vector<unsigned long long>> versionNumbers(std::string_view version) {
  std::vector<unsigned long long> numbers;
  size_t at = 0;
  while (true) {
    const size_t dot = std::min(version.find('.', at), version.size());
    const std::string_view part = version.substr(at, dot - at);
    unsigned long long number = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (part.empty() || error != std::errc() || end != part.data() + part.size()) {
      return std::nullopt;
    }
    numbers.push_back(number);
    if (dot == version.size()) return numbers;
    at = dot + 1;
  }
}

int compareVersions(std::string_view a, std::string_view b) {
  const auto left = versionNumbers(a).value_or(std::vector<unsigned long long>{});
  const auto right = versionNumbers(b).value_or(std::vector<unsigned long long>{});
  for (size_t index = 0; index < std::max(left.size(), right.size()); ++index) {
    const unsigned long long x = index < left.size() ? left[index] : 0;
    const unsigned long long y = index < right.size() ? right[index] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::optional<FeedItem> newestAbove(const std::vector<FeedItem>& items,
                                    std::string_view runningBuild) {
  if (!versionNumbers(runningBuild)) return std::nullopt;
  const FeedItem* newest = nullptr;
  for (const FeedItem& item : items) {
    if (compareVersions(item.version, runningBuild) <= 0) continue;
    if (newest == nullptr || compareVersions(item.version, newest->version) > 0) newest = &item;
  }
  if (newest == nullptr) return std::nullopt;
  return *newest;
}

std::string signedFeed(std::string_view document, std::string_view privateKey) {
  return base64Encode(sign(document, privateKey)) + "\n" + std::string(document);
}

}  // namespace platform::update
