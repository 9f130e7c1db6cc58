// How the layer names a job in the abstract socket namespace: the name as it
// stands when it fits, its SHA-256 when it does not.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "posix/job_object.h"

namespace {

std::string hex_digest(const std::string& message) {
  uint8_t digest[POSIX_SHA256_BYTES];
  posix_sha256(reinterpret_cast<const uint8_t*>(message.data()), message.size(), digest);
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

std::string address_of(const std::string& name, uint32_t uid) {
  char path[POSIX_JOB_ADDRESS_BYTES];
  memset(path, 0x55, sizeof(path));
  size_t used = posix_job_address(name.data(), name.size(), uid, path);
  EXPECT_LE(used, POSIX_JOB_ADDRESS_BYTES);
  EXPECT_EQ(path[0], '\0') << "an abstract name starts with NUL";
  return std::string(path, used);
}

}  // namespace

TEST(JobNameDigest, MatchesKnownSha256Values) {
  // Messages around the one- and two-block padding boundaries (55, 56, 64
  // bytes) and one of many blocks.
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(hex_digest(entry.message), entry.digest) << entry.message.size() << " bytes";
  }
}

TEST(JobAddress, KeepsANameThatFitsAndSeparatesUsers) {
  EXPECT_EQ(address_of("backend", 1000), std::string("\0corvane-job/1000/backend", 25));
  EXPECT_NE(address_of("backend", 1000), address_of("backend", 1001));
  // Bytes are taken as they are, UTF-8 included.
  EXPECT_EQ(address_of("\xC3\xA9t\xC3\xA9", 0), std::string("\0corvane-job/0/\xC3\xA9t\xC3\xA9", 20));
}

TEST(JobAddress, HashesANameOneByteTooLong) {
  const std::string head("\0corvane-job/1000/", 18);
  const std::string fits(POSIX_JOB_ADDRESS_BYTES - head.size(), 'n');
  EXPECT_EQ(address_of(fits, 1000), head + fits);
  const std::string longer = fits + "n";
  EXPECT_EQ(address_of(longer, 1000), std::string("\0corvane-job#1000#", 18) + hex_digest(longer));
}

TEST(JobAddress, TellsLongNamesApartByTheirLastByte) {
  const std::string prefix(300, 'p');
  EXPECT_NE(address_of(prefix + "a", 7), address_of(prefix + "b", 7));
  EXPECT_EQ(address_of(prefix + "a", 7), address_of(prefix + "a", 7));
  // A short name that reads like a digest stays apart from the hashed form.
  const std::string digest = hex_digest(prefix);
  EXPECT_NE(address_of(digest, 7), address_of(prefix, 7));
}
