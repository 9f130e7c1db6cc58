// The Linux side's identity: the time and device encodings that identities
// have always held, and sys_identify over real objects opened by the side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "sys/linux/identity.h"
#include "sys/sys.h"
#include "sys_names.h"

// The earlier conversion, through a Windows time: 100 ns ticks since 1601,
// then nanoseconds since 1970, each modulo 2^64.
static uint64_t mtime_through_ticks(struct timespec time) {
  // Unsigned arithmetic carries seconds before 1970 or beyond the range as values modulo 2^64. The
  // division drops what is below 100 ns, so 999999999 ns becomes 9999999 ticks.
  uint64_t ticks = (static_cast<uint64_t>(time.tv_sec) + 11644473600u) * 10000000u +
                   static_cast<uint64_t>(time.tv_nsec) / 100u;
  // The constant is 2^64 minus the 11644473600 s offset in nanoseconds, so adding it takes the
  // offset off again. One second and 999999999 ns comes out as 1999999900.
  return ticks * 100u + 6802270473709551616ull;
}

// The expected values are plain seconds * 10^9 plus nanoseconds cut to hundreds, modulo 2^64. For
// -1 s and 999999999 ns that is -10^9 + 999999900 = -100, stored as 2^64 - 100. INT64_MIN gives 0
// because 2^63 times an even number is a multiple of 2^64.
TEST(LinuxIdentity, MtimeIsTheTicksRoundTripComputedDirectly) {
  const struct {
    int64_t seconds;
    long nanoseconds;
    uint64_t expected;
  } cases[] = {
      {0, 0, 0},
      {0, 99, 0},
      {0, 100, 100},
      {1, 999999999, 1999999900},
      {-1, 0, 18446744072709551616ull},
      {-1, 999999999, 18446744073709551516ull},
      // 1601-01-01, where the ticks start, and a second before it.
      {-11644473600, 0, 6802270473709551616ull},
      {-11644473601, 0, 6802270472709551616ull},
      {1000000000000, 0, 1000000000000ull * 1000000000u},
      {4000000000000, 123456789, 4000000000000ull * 1000000000u + 123456700},
      {INT64_MAX, 999999999, static_cast<uint64_t>(INT64_MAX) * 1000000000u + 999999900},
      {INT64_MIN, 0, 0},
  };
  for (const auto& c : cases) {
    struct timespec time;
    time.tv_sec = static_cast<time_t>(c.seconds);
    time.tv_nsec = c.nanoseconds;
    EXPECT_EQ(linux_identity_mtime(time), c.expected) << c.seconds << " s " << c.nanoseconds;
    EXPECT_EQ(linux_identity_mtime(time), mtime_through_ticks(time)) << c.seconds;
  }
  // A fixed start value makes each run test the same sequence, so a failure can be repeated.
  uint64_t spread = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 100000; i++) {
    spread = spread * 6364136223846793005ull + 1442695040888963407ull;
    struct timespec time;
    // The shift varies the magnitude, from all 64 bits down to a single one.
    time.tv_sec = static_cast<time_t>(spread >> (i % 64));
    // An odd i shifts by at least one bit, so the value is below 2^63 and its negation cannot
    // overflow.
    if (i % 2 == 1) time.tv_sec = -time.tv_sec;
    time.tv_nsec = static_cast<long>(spread % 1000000000u);
    ASSERT_EQ(linux_identity_mtime(time), mtime_through_ticks(time)) << time.tv_sec;
  }
}

// The low byte of the minor stays lowest, the major starts at bit 8 and the rest of the minor at
// bit 20. So 259 and 5 give 0x103 << 8 | 5 = 0x10305, and twelve major bits with twenty minor bits
// fill all 32.
TEST(LinuxIdentity, DevIsTheKernelsThirtyTwoBitEncoding) {
  const struct {
    uint32_t major_number;
    uint32_t minor_number;
    uint64_t expected;
  } cases[] = {
      {0, 0, 0},
      {8, 1, 0x801},
      {259, 5, 0x10305},
      // Minors above 255 go above the major, as the kernel's new_encode_dev.
      {0, 0x12345, 0x12300045},
      {0xFFF, 0xFFFFF, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linux_identity_dev(c.major_number, c.minor_number), c.expected) << c.major_number;
  }
}

namespace {

struct fixture_directory {
  std::string path;
  fixture_directory() {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/corvane-identity-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~fixture_directory() {
    std::string command = "rm -rf '" + path + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }
};

// Each byte becomes one unit, which is right only for ASCII paths. The caller closes the result.
// EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value.
sys_file* open_root(const std::string& path) {
  std::u16string units(path.begin(), path.end());
  sys_file* file = NULL;
  sys_error error = open_root_text(sys_text{units.c_str(), units.size()}, &file);
  EXPECT_EQ(error.code, SYS_OK) << path;
  return file;
}

sys_file* open_child(sys_file* dir, const std::u16string& name) {
  sys_file* file = NULL;
  sys_error error =
      open_child_text(dir, sys_text{name.c_str(), name.size()}, false, SYS_CHILD_READ, &file);
  EXPECT_EQ(error.code, SYS_OK);
  return file;
}

}  // namespace

TEST(LinuxIdentity, IdentifiesEachKindAsLstatSeesIt) {
  fixture_directory dir;
  std::string file_path = dir.path + "/file";
  int fd = open(file_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "twelve bytes", 12), 12);
  close(fd);
  // Set after the write, which would otherwise move the modification time. The nanoseconds end in
  // 89 so that the cut to 100 ns shows.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, file_path.c_str(), times, 0), 0);
  ASSERT_EQ(link(file_path.c_str(), (dir.path + "/second").c_str()), 0);
  ASSERT_EQ(symlink("file", (dir.path + "/link").c_str()), 0);
  // The fifo has no writer, so an open that waited for one would hang the test here.
  ASSERT_EQ(mkfifo((dir.path + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir.path + "/sub").c_str(), 0700), 0);
  sys_file* root = open_root(dir.path);
  ASSERT_NE(root, nullptr);
  const struct {
    std::u16string name;
    sys_entry_kind kind;
  } cases[] = {
      {u"file", SYS_ENTRY_FILE},
      {u"link", SYS_ENTRY_LINK},
      {u"fifo", SYS_ENTRY_OTHER},
      {u"sub", SYS_ENTRY_DIRECTORY},
  };
  for (const auto& c : cases) {
    sys_file* file = open_child(root, c.name);
    ASSERT_NE(file, nullptr);
    sys_identity identity;
    ASSERT_EQ(sys_identify(file, &identity).code, SYS_OK);
    struct stat expected;
    // lstat describes the link itself; stat would follow it and report the file's inode and size.
    ASSERT_EQ(lstat((dir.path + "/" + std::string(c.name.begin(), c.name.end())).c_str(), &expected), 0);
    EXPECT_EQ(identity.kind, c.kind);
    EXPECT_EQ(identity.ino, static_cast<uint64_t>(expected.st_ino));
    // The C library packs st_dev in its own layout, so it is split and encoded again before
    // comparing.
    EXPECT_EQ(identity.dev, linux_identity_dev(major(expected.st_dev), minor(expected.st_dev)));
    EXPECT_EQ(identity.size, static_cast<uint64_t>(expected.st_size));
    EXPECT_EQ(identity.nlink, static_cast<uint64_t>(expected.st_nlink));
    EXPECT_EQ(identity.mtime, linux_identity_mtime(expected.st_mtim));
    EXPECT_EQ(identity.uid, 0u) << "no owner is read";
    sys_close_file(file);
  }
  // The loop's expected mtime comes from linux_identity_mtime itself; these literals check the
  // result independently. The link count is 2 because of the hard link "second".
  sys_file* file = open_child(root, u"file");
  sys_identity identity;
  ASSERT_EQ(sys_identify(file, &identity).code, SYS_OK);
  EXPECT_EQ(identity.mtime, 1700000000123456700ull);
  EXPECT_EQ(identity.size, 12u);
  EXPECT_EQ(identity.nlink, 2u);
  sys_close_file(file);
  sys_close_file(root);
}
