/*
 * Joins the identifying parts with colons and hashes the result, so a folder name has a fixed
 * length and only hex digits whatever the ids hold. clipFolderName builds on cutoutVariant, which
 * keeps the two in step on how variant and revision are joined.
 */
#include "content/clip_staging_names.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "platform/uuid/uuid.h"

namespace content::resource_repository {

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 unavailable");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte comes first: 0xa7 becomes "a7".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xf];
  }
  return text;
}

std::string newStageId() { return sha256Hex(platform::UUID::random().uppercaseText()); }

std::string cutoutVariant(std::string_view variant, std::string_view sourceRevision) {
  std::string text(variant);
  text += ':';
  text += sourceRevision;
  return text;
}

std::string clipFolderName(std::string_view videoId, std::string_view variant,
                           std::string_view sourceRevision) {
  std::string text(videoId);
  text += ':';
  text += cutoutVariant(variant, sourceRevision);
  return sha256Hex(text);
}

}  // namespace content::resource_repository
