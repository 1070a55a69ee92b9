/*
 * Exercises the signing functions with freshly generated keys, in memory and on files in a
 * temporary folder, and the base64 codec with round trips and malformed texts. No key or signature
 * is stored, so each run signs with new ones.
 */
#include "platform/update/signing.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <vector>

#include "platform/update/test_archives.h"

namespace platform::update {
namespace {

TEST(Signing, Base64IsStrict) {
  // Lengths 0 to 4 cover endings with no, one and two '='. The last value holds a NUL, so its
  // length is given explicitly.
  for (const std::string& bytes :
       std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)}) {
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
  }
  // These fail on length, on characters outside the alphabet, on a misplaced '=' or, for "Zh==",
  // on leftover bits.
  for (const char* bad : {"Zg", "Zg=", "Zm9v\n", "Zm 9", "Zh==", "Zm9=v", "=Zm9", "Zm-v"}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
}

TEST(Signing, SignaturesVerifyOnlyForTheirMessageAndKey) {
  const KeyPair keys = generateKeyPair();
  const KeyPair other = generateKeyPair();
  const std::string signature = sign("message", keys.privateKey);
  EXPECT_TRUE(verify("message", signature, keys.publicKey));
  EXPECT_FALSE(verify("messagE", signature, keys.publicKey));
  EXPECT_FALSE(verify("message", signature, other.publicKey));
  EXPECT_FALSE(verify("message", signature.substr(1), keys.publicKey));
  EXPECT_FALSE(verify("message", signature, keys.publicKey.substr(1)));
}

TEST(Signing, ChecksAWholeFile) {
  QTemporaryDir folder;
  const std::filesystem::path file = folder.filePath("archive").toStdString();
  const std::filesystem::path empty = folder.filePath("empty").toStdString();
  const std::string content(3 << 20, 'x');
  testing::writeFile(file, content);
  testing::writeFile(empty, "");
  const KeyPair keys = generateKeyPair();

  // An empty optional means the signature verified, so EXPECT_FALSE is the success case here.
  EXPECT_FALSE(verifyFile(file, sign(content, keys.privateKey), keys.publicKey));
  // Takes the path where nothing is mapped.
  EXPECT_FALSE(verifyFile(empty, sign("", keys.privateKey), keys.publicKey));
  const auto wrong = verifyFile(file, sign(content + "y", keys.privateKey), keys.publicKey);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->code, kSignature);
  const auto missing =
      verifyFile(file.string() + ".gone", sign("", keys.privateKey), keys.publicKey);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->domain, kFileSystemErrorDomain);
  EXPECT_EQ(missing->code, ENOENT);
}

}  // namespace
}  // namespace platform::update
