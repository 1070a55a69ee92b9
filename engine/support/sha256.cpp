/*
 * Feeds bytes through an OpenSSL digest context and turns the raw digest into text. A Hasher holds
 * one context that is ready from construction: update adds bytes, and finish_hex finalises and
 * initialises it again for the next stream. hex does the whole job in one call without a Hasher;
 * both paths share the fetched algorithm and the check that turns a failure into an exception.
 */
#include "support/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace support::sha256 {
namespace {

// Fetched once: an implicit fetch on every init costs more than hashing a
// short text.
const EVP_MD* algorithm() {
  // A throw leaves the static unset, so the next call tries the fetch again.
  static EVP_MD* md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) throw std::bad_alloc();
    return fetched;
  }();
  return md;
}

void check(int ok) {
  if (ok != 1) throw std::bad_alloc();
}

std::string to_hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '\0');
  for (size_t i = 0; i < size; ++i) {
    // High four bits first: the byte 0xba becomes "ba".
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace

struct Hasher::Impl {
  Impl() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr) throw std::bad_alloc();
    reset();
  }
  ~Impl() { EVP_MD_CTX_free(ctx); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void reset() { check(EVP_DigestInit_ex2(ctx, algorithm(), nullptr)); }

  EVP_MD_CTX* ctx;
};

Hasher::Hasher() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(const void* data, size_t size) {
  if (size == 0) return;
  check(EVP_DigestUpdate(impl_->ctx, data, size));
}

std::string Hasher::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  check(EVP_DigestFinal_ex(impl_->ctx, digest, &size));
  // A finalised context takes no more data until it is initialised again.
  impl_->reset();
  return to_hex(digest, size);
}

std::string hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  check(EVP_Digest(bytes.data(), bytes.size(), digest, &size, algorithm(), nullptr));
  return to_hex(digest, size);
}

bool is_hash_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace support::sha256
