// Decimal rendering and time conversion.
#include <gtest/gtest.h>
#include <string.h>

#include "fs/identity.h"

static FILETIME filetime_of(uint64_t ticks) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

TEST(FormatU64, RendersPlainDecimal) {
  const struct {
    uint64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {4294967295ull, "4294967295"},
      {4294967296ull, "4294967296"},
      {18446744073709551615ull, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    char buffer[FORMAT_U64_BYTES];
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_STREQ(format_u64(c.value, buffer), c.text);
  }
}

TEST(FiletimeConversion, CountsNanosecondsFromTheUnixEpochModulo64Bits) {
  const uint64_t epoch_ticks = 116444736000000000ull;
  EXPECT_EQ(filetime_to_unix_nanoseconds(filetime_of(0)), 6802270473709551616ull);
  EXPECT_EQ(filetime_to_unix_nanoseconds(filetime_of(epoch_ticks)), 0u);
  EXPECT_EQ(filetime_to_unix_nanoseconds(filetime_of(epoch_ticks + 10000000)), 1000000000u);
  EXPECT_EQ(filetime_to_unix_nanoseconds(filetime_of(epoch_ticks - 10000000)),
            18446744072709551616ull);
}

TEST(SnapshotUnchanged, NeedsEqualIdentityAndOneLink) {
  file_snapshot before = {1, 2, 3, 4, 1, 0, 0, 1};
  file_snapshot after = before;
  EXPECT_TRUE(snapshot_unchanged(&before, &after));
  uint64_t file_snapshot::*fields[] = {&file_snapshot::dev, &file_snapshot::ino,
                                       &file_snapshot::size, &file_snapshot::mtime,
                                       &file_snapshot::nlink};
  for (auto field : fields) {
    after = before;
    after.*field += 1;
    EXPECT_FALSE(snapshot_unchanged(&before, &after));
  }
}
