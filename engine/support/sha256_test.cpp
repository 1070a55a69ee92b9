/*
 * Checks the one-shot and streamed hashes against known vectors, then the reset and move behaviour
 * of Hasher and the text check. The vector table is shared: the later tests pick "abc" and the
 * empty message from it by index, so its order matters.
 */
#include "support/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace support::sha256 {
namespace {

struct Vector {
  std::string message;
  const char* hash;
};

// The published SHA-256 test vectors.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "q"
     "rsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// On a mismatch the length is printed, since one message is a million bytes long.
TEST(Sha256, HexMatchesPublishedVectors) {
  for (const auto& v : kVectors) EXPECT_EQ(hex(v.message), v.hash) << v.message.size();
}

TEST(Sha256, StreamedPiecesOfAnySizeGiveTheSameHash) {
  // Piece sizes that straddle the 64-byte block in every way.
  for (size_t piece : {1u, 3u, 63u, 64u, 65u, 4096u, 65536u}) {
    for (const auto& v : kVectors) {
      Hasher hasher;
      // substr shortens the last piece: 56 bytes in pieces of 3 end with one of 2. The empty
      // message makes no update call at all.
      for (size_t at = 0; at < v.message.size(); at += piece) {
        hasher.update(std::string_view(v.message).substr(at, piece));
      }
      EXPECT_EQ(hasher.finish_hex(), v.hash) << "piece " << piece << ", " << v.message.size();
    }
  }
}

TEST(Sha256, FinishResetsTheHasherAndMovesKeepItsState) {
  Hasher hasher;
  hasher.update("ignored");
  (void)hasher.finish_hex();
  hasher.update("a");
  // The move falls between "a" and "bc", so the hash of "abc" comes out only if the partial state
  // moved along.
  Hasher moved = std::move(hasher);
  moved.update("bc");
  EXPECT_EQ(moved.finish_hex(), kVectors[1].hash);
  // With no update since the last finish, the result is the hash of the empty message.
  EXPECT_EQ(moved.finish_hex(), kVectors[0].hash);
}

TEST(Sha256, IsHashTextAcceptsOnlySixtyFourLowercaseHexDigits) {
  const std::string valid = kVectors[1].hash;
  struct Case {
    std::string text;
    bool expected;
  };
  // Replacing the first character keeps the length at 64, so those cases can fail only on the
  // character check.
  const Case cases[] = {
      {valid, true},
      {std::string(64, '0'), true},
      {"", false},
      {valid.substr(1), false},
      {valid + "0", false},
      {"B" + valid.substr(1), false},
      {"g" + valid.substr(1), false},
      {" " + valid.substr(1), false},
      {valid.substr(0, 63) + '\0', false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_hash_text(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace support::sha256
