// Decimal rendering and the rule of an unchanged file.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include "ops/identity.h"

// Checks format_u64 against fixed texts and then against snprintf, and checks that
// snapshot_unchanged notices a change in any one of the listed fields.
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
    // Filling the buffer first exposes a missing terminator, which zeroed memory could hide.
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
    // Leaves before the next multiplication would wrap. The last power is 10^19, the twentieth, so
    // this part fills exactly 60 values.
    if (power > 18446744073709551615ull / 10) break;
  }
  uint64_t spread = 0x9E3779B97F4A7C15ull;
  while (count < 200) {
    spread = spread * 6364136223846793005ull + 1442695040888963407ull;
    // The sequence is fixed, so a failure repeats. Shifts of 0 to 63 spread the values over all
    // lengths; a shift by 64 would be undefined.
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

TEST(SnapshotUnchanged, NeedsEqualIdentityAndOneLink) {
  sys_identity before = {1, 2, 3, 4, 1, 0, SYS_ENTRY_FILE};
  sys_identity after = before;
  EXPECT_TRUE(snapshot_unchanged(&before, &after));
  uint64_t sys_identity::*fields[] = {&sys_identity::dev, &sys_identity::ino,
                                      &sys_identity::size, &sys_identity::mtime,
                                      &sys_identity::nlink};
  // Each round starts from a fresh copy and raises one field, so a field left out of the
  // comparison cannot hide behind another.
  for (auto field : fields) {
    after = before;
    after.*field += 1;
    EXPECT_FALSE(snapshot_unchanged(&before, &after));
  }
}
