/*
 * Wraps OpenSSL's one-shot Ed25519 calls and implements a strict base64 codec. Checks of memory
 * and of files both end in verifyBytes; a file's bytes reach it through a MappedFile that lives
 * only for that check. OpenSSL objects sit in unique_ptrs, so early returns and throws free them.
 * File failures are thrown as UpdateFailure inside and leave verifyFile as a returned error.
 */
#include "platform/update/signing.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>

namespace platform::update {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Sizes are tested before any OpenSSL object is made, so a 63-byte signature is a plain false. An
// error inside OpenSSL also gives false, just like a mismatch.
bool verifyBytes(const unsigned char* message, size_t length, std::string_view signature,
                 std::string_view publicKey) {
  if (signature.size() != kSignatureBytes || publicKey.size() != kPublicKeyBytes) return false;
  Key key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKey.size()));
  Context context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  // The digest argument stays null because Ed25519 does its own hashing; naming a digest makes the
  // init fail.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // The comparison with 1 matters: OpenSSL can report errors as negative values, which would
  // convert to true.
  return EVP_DigestVerify(context.get(), bytes(signature), signature.size(), message, length) == 1;
}

// Reads the whole file through a read-only mapping; closes what it opened.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& file) {
    descriptor_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0)
      throw UpdateFailure{UpdateError::fileSystem(errno, "open " + file.string())};
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) fail(file);
    size_ = static_cast<size_t>(status.st_size);
    // mmap refuses a length of zero, so an empty file stays unmapped with data_ null; the
    // destructor then only closes the descriptor.
    if (size_ == 0) return;
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor_, 0);
    if (mapped == MAP_FAILED) fail(file);
    data_ = static_cast<const unsigned char*>(mapped);
    ::madvise(mapped, size_, MADV_SEQUENTIAL);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // For an empty file this is the address of a static byte, so callers get a non-null pointer
  // together with a size() of 0.
  const unsigned char* data() const {
    static const unsigned char empty = 0;
    return data_ != nullptr ? data_ : &empty;
  }
  size_t size() const { return size_; }

 private:
  // For failures after the open: a constructor that throws never gets its destructor run, so the
  // descriptor has to be closed here.
  [[noreturn]] void fail(const std::filesystem::path& file) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(descriptor_);
    descriptor_ = -1;
    throw UpdateFailure{UpdateError::fileSystem(error, "read " + file.string())};
  }

  int descriptor_ = -1;
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet: 'f' gives 5 + 26 = 31. '=' gives -1, which is how base64Decode refuses
// misplaced padding.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

KeyPair generateKeyPair() {
  EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (made == nullptr) throw std::runtime_error("Ed25519 key generation failed");
  Key key(made);
  KeyPair pair{std::string(kPublicKeyBytes, '\0'), std::string(kPublicKeyBytes, '\0')};
  // Capacity going in, bytes written coming out, hence set again before the second call. A raw
  // Ed25519 private key is 32 bytes too, so one constant serves both.
  size_t length = kPublicKeyBytes;
  EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(pair.privateKey.data()),
                               &length);
  length = kPublicKeyBytes;
  EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pair.publicKey.data()),
                              &length);
  return pair;
}

std::string sign(std::string_view message, std::string_view privateKey) {
  if (privateKey.size() != kPublicKeyBytes)
    throw std::invalid_argument("Ed25519 keys are 32 bytes");
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(privateKey),
                                       privateKey.size()));
  Context context(EVP_MD_CTX_new());
  std::string signature(kSignatureBytes, '\0');
  size_t length = signature.size();
  if (!key || !context ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     bytes(message), message.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return signature;
}

bool verify(std::string_view message, std::string_view signature, std::string_view publicKey) {
  return verifyBytes(bytes(message), message.size(), signature, publicKey);
}

// A key or signature of the wrong size also comes back as kSignature, but a file that cannot be
// opened is reported first.
std::optional<UpdateError> verifyFile(const std::filesystem::path& file, std::string_view signature,
                                      std::string_view publicKey) {
  try {
    const MappedFile mapped(file);
    if (verifyBytes(mapped.data(), mapped.size(), signature, publicKey)) return std::nullopt;
    return UpdateError::framework(kSignature, "The archive's signature does not verify");
  } catch (const UpdateFailure& failure) {
    return failure.error;
  }
}

std::string base64Encode(std::string_view input) {
  std::string text;
  // Each started group of three bytes becomes four characters: 4 bytes reserve (4 + 2) / 3 * 4 =
  // 8.
  text.reserve((input.size() + 2) / 3 * 4);
  for (size_t at = 0; at < input.size(); at += 3) {
    const size_t left = input.size() - at;
    // Without the cast to uint8_t, a byte such as 0xff could sign-extend and overwrite its
    // neighbours in the group.
    uint32_t group = static_cast<uint8_t>(input[at]) << 16;
    if (left > 1) group |= static_cast<uint8_t>(input[at + 1]) << 8;
    if (left > 2) group |= static_cast<uint8_t>(input[at + 2]);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    // "fo" makes the group 0x666f00, whose sextets 25, 38 and 60 give "Zm8", and the missing third
    // byte gives '='.
    text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    text += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return text;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string output;
  output.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    // Padding is counted in the last group only; an earlier '=' reaches sextet and is refused
    // there.
    const int padding = last ? (text[at + 3] == '=') + (text[at + 2] == '=') : 0;
    // Refuses a '=' in third place followed by another character, as in "Zg=v".
    if (padding == 1 && text[at + 2] == '=') return std::nullopt;
    uint32_t group = 0;
    for (int i = 0; i < 4 - padding; ++i) {
      const int value = sextet(text[at + i]);
      if (value < 0) return std::nullopt;
      group |= static_cast<uint32_t>(value) << (18 - 6 * i);
    }
    output += static_cast<char>(group >> 16);
    if (padding < 2) output += static_cast<char>((group >> 8) & 0xff);
    if (padding < 1) output += static_cast<char>(group & 0xff);
    // Bits below the last character must be zero, or two texts would decode
    // to the same bytes.
    if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0)) {
      // "Zh==" ends here: its group is 0x661000, with low bits set, while "Zg==" gives 0x660000
      // and decodes to "f".
      return std::nullopt;
    }
  }
  return output;
}

}  // namespace platform::update
