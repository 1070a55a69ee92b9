// Ed25519 signatures of the update framework (OpenSSL): the feed's bytes
// and each archive are signed with the publisher's private key and checked
// with the public key the program carries. Keys and signatures are raw
// bytes (32 and 64); in text they are standard base64 with padding, read
// strictly. Signing and key generation serve the tools and tests that
// publish updates. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/update/update_error.h"

namespace platform::update {

inline constexpr size_t kPublicKeyBytes = 32;
inline constexpr size_t kSignatureBytes = 64;

struct KeyPair {
  std::string privateKey;  // 32 raw bytes
  std::string publicKey;   // 32 raw bytes
};

KeyPair generateKeyPair();
// Throws std::invalid_argument for a key that is not 32 bytes.
std::string sign(std::string_view message, std::string_view privateKey);

// Whether `signature` is the signature of `message` under `publicKey`;
// false for keys or signatures of the wrong size.
bool verify(std::string_view message, std::string_view signature, std::string_view publicKey);

// Checks the signature of the whole file in one pass over it, mapped
// read-only. Returns none when it verifies; a kSignature error when it does
// not; a file-system error when the file cannot be read.
std::optional<UpdateError> verifyFile(const std::filesystem::path& file, std::string_view signature,
                                      std::string_view publicKey);

// Standard base64 with padding; decoding refuses anything else (white
// space, missing padding, stray characters).
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace platform::update
