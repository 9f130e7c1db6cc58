// Decimal rendering and time conversion.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "fs/identity.h"
#include "posix/file_info.h"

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

TEST(FormatU64, MatchesTheFormattedOutputConversion) {
  // Every power of ten and its neighbours, where the digit count changes, and
  // a spread of other values.
  uint64_t values[200];
  size_t count = 0;
  for (uint64_t power = 1; count < 60; power *= 10) {
    values[count++] = power - 1;
    values[count++] = power;
    values[count++] = power + 1;
    if (power > 18446744073709551615ull / 10) break;
  }
  uint64_t spread = 0x9E3779B97F4A7C15ull;
  while (count < 200) {
    spread = spread * 6364136223846793005ull + 1442695040888963407ull;
    values[count] = spread >> (count % 64);
    count++;
  }
  for (uint64_t value : values) {
    char expected[FORMAT_U64_BYTES];
    char buffer[FORMAT_U64_BYTES];
    snprintf(expected, sizeof(expected), "%llu", static_cast<unsigned long long>(value));
    EXPECT_STREQ(format_u64(value, buffer), expected);
  }
}

TEST(FiletimeConversion, LinuxTimesBecomeTicksSince1601Modulo64Bits) {
  const struct {
    time_t seconds;
    long nanoseconds;
    uint64_t ticks;
  } cases[] = {
      {0, 0, 116444736000000000ull},
      {1, 99, 116444736010000000ull},
      {1, 100, 116444736010000001ull},
      {-11644473600, 0, 0},
      // Before 1601 and far beyond 30828 the count wraps; as signed
      // arithmetic this was undefined.
      {-11644473601, 0, 18446744073699551616ull},
      {1000000000000, 0, 10116444736000000000ull},
      {2000000000000, 0, 1669700662290448384ull},
  };
  for (const auto& c : cases) {
    struct timespec time;
    time.tv_sec = c.seconds;
    time.tv_nsec = c.nanoseconds;
    FILETIME converted = posix_filetime_from(time);
    uint64_t ticks = (static_cast<uint64_t>(converted.dwHighDateTime) << 32) | converted.dwLowDateTime;
    EXPECT_EQ(ticks, c.ticks) << c.seconds;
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
