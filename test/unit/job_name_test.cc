// How a job is named on Linux: the selectors "Local\" and "Global\" read as
// Windows reads them, and the digest of the exact UTF-16 units that names
// the job's socket file.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sys/linux/job/job_name.h"
#include "sys/linux/job/sha256.h"

namespace {

// The digest of one piece.
void sha256(const uint8_t* data, size_t bytes, uint8_t digest[LINUX_SHA256_BYTES]) {
  linux_sha256_context context;
  linux_sha256_begin(&context);
  linux_sha256_add(&context, data, bytes);
  linux_sha256_end(&context, digest);
}

std::string hex_digest(const std::string& message) {
  uint8_t digest[LINUX_SHA256_BYTES];
  sha256(reinterpret_cast<const uint8_t*>(message.data()), message.size(), digest);
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

// The key of a name, or the error that refuses it as "error <code> <errno>".
std::string key_of(const std::u16string& name) {
  char key[LINUX_JOB_KEY_CHARS + 1];
  sys_error error = linux_job_name_key(sys_text{name.c_str(), name.size()}, key);
  if (sys_failed(error)) {
    return "error " + std::to_string(error.code) + " " + std::to_string(error.system);
  }
  EXPECT_EQ(strlen(key), LINUX_JOB_KEY_CHARS);
  return key;
}

std::string refusal(sys_code code, int error_number) {
  return "error " + std::to_string(code) + " " + std::to_string(error_number);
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

TEST(JobNameDigest, GivesTheSameDigestInPieces) {
  const std::string message(1000, 'a');
  for (size_t piece : {1u, 3u, 55u, 63u, 64u, 65u}) {
    linux_sha256_context context;
    linux_sha256_begin(&context);
    for (size_t at = 0; at < message.size(); at += piece) {
      linux_sha256_add(&context, reinterpret_cast<const uint8_t*>(message.data()) + at,
                       std::min(piece, message.size() - at));
    }
    uint8_t digest[LINUX_SHA256_BYTES];
    linux_sha256_end(&context, digest);
    uint8_t whole[LINUX_SHA256_BYTES];
    sha256(reinterpret_cast<const uint8_t*>(message.data()), message.size(), whole);
    EXPECT_EQ(memcmp(digest, whole, sizeof(whole)), 0) << piece << "-byte pieces";
  }
}

TEST(JobName, ReadsNamespaceSelectorsAsWindowsDoes) {
  const std::u16string plain = u"backend";
  // The session namespace is the default, so "Local\" changes nothing.
  for (const char16_t* same : {u"Local\\backend", u"Local\\Local\\backend"}) {
    EXPECT_EQ(key_of(same), key_of(plain));
  }
  // The global namespace is another, and stays chosen through "Local\".
  const std::string global = key_of(u"Global\\backend");
  EXPECT_NE(global, key_of(plain));
  for (const char16_t* same :
       {u"Global\\Local\\backend", u"Local\\Global\\backend", u"Global\\Global\\backend"}) {
    EXPECT_EQ(key_of(same), global);
  }
  // A missing directory reads as not found (ENOENT to JavaScript); an empty
  // component and a selector named alone as no job (EIO), told apart here by
  // the errno each carries.
  const struct {
    std::u16string name;
    sys_code code;
    int error_number;
  } refused[] = {
      {u"a\\b", SYS_ENOENT, ENOENT},
      {u"local\\backend", SYS_ENOENT, ENOENT},
      {u"GLOBAL\\backend", SYS_ENOENT, ENOENT},
      {u"Session\\1\\backend", SYS_ENOENT, ENOENT},
      {u"Local\\a\\b", SYS_ENOENT, ENOENT},
      {u"a\\", SYS_ENOENT, ENOENT},
      {u"\\a", SYS_EIO, EINVAL},
      {u"\\", SYS_EIO, EINVAL},
      {u"Local\\", SYS_EIO, EINVAL},
      {u"Global\\", SYS_EIO, EINVAL},
      {u"Local\\\\a", SYS_EIO, EINVAL},
      {u"Local", SYS_EIO, EPROTOTYPE},
      {u"Global", SYS_EIO, EPROTOTYPE},
      {u"Local\\Session", SYS_EIO, EPROTOTYPE},
  };
  for (const auto& entry : refused) {
    EXPECT_EQ(key_of(entry.name), refusal(entry.code, entry.error_number))
        << std::string(entry.name.begin(), entry.name.end());
  }
  // Forward slashes and colons are ordinary characters of a name.
  EXPECT_NE(key_of(u"a/b"), key_of(u"a"));
  EXPECT_NE(key_of(u"a:b"), key_of(u"a"));
}

TEST(JobName, ParsesOnlyTheUnitsCounted) {
  // The text is its count of units: what lies beyond is not read as a name.
  const std::u16string units = u"Global\\jobXYZ";
  char key[LINUX_JOB_KEY_CHARS + 1];
  ASSERT_FALSE(sys_failed(linux_job_name_key(sys_text{units.c_str(), 10}, key)));
  EXPECT_EQ(std::string(key), key_of(u"Global\\job"));
  linux_job_namespace space = LINUX_JOB_NAMESPACE_LOCAL;
  size_t start = 0;
  ASSERT_FALSE(sys_failed(linux_job_name_parse(sys_text{units.c_str(), units.size()}, &space, &start)));
  EXPECT_EQ(space, LINUX_JOB_NAMESPACE_GLOBAL);
  EXPECT_EQ(start, 7u);
}

TEST(JobName, TellsEveryTwoNamesApart) {
  // Names that differ in one unit only, lone surrogates and their U+FFFD
  // look-alikes included, and names of any length.
  const std::u16string prefix(300, u'p');
  const std::u16string names[] = {
      u"a",          u"b",           u"A",           std::u16string(u"a\xDCFF"),
      u"a\xFFFD",    std::u16string(u"a\xD800"),    std::u16string(u"a\xD800\xDC00"),
      u"\x00E9t\x00E9", prefix + u"a", prefix + u"b", prefix,
      u"Globalx",    u"Local",       u"x\\",
  };
  std::vector<std::string> keys;
  for (const auto& name : names) keys.push_back(key_of(name));
  for (size_t i = 0; i < keys.size(); i++) {
    for (size_t j = i + 1; j < keys.size(); j++) {
      if (keys[i].rfind("error", 0) == 0 && keys[i] == keys[j]) continue;
      EXPECT_NE(keys[i], keys[j]) << i << " and " << j;
    }
  }
  // The key is the digest of the namespace byte and the units, little-endian.
  uint8_t message[] = {LINUX_JOB_NAMESPACE_LOCAL, 'a', 0, 0xFF, 0xDC};
  uint8_t digest[LINUX_SHA256_BYTES];
  sha256(message, sizeof(message), digest);
  char expected[LINUX_JOB_KEY_CHARS + 1];
  for (size_t i = 0; i < LINUX_SHA256_BYTES; i++) snprintf(expected + 2 * i, 3, "%02x", digest[i]);
  EXPECT_EQ(key_of(std::u16string(u"a\xDCFF")), std::string(expected));
}
