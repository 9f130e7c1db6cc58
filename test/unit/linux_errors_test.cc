// The Linux side's one errno table: the codes that reach JavaScript stay those
// the module has always given for each errno, and the errno travels beside.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "sys/linux/errors.h"

TEST(LinuxErrors, MapEachErrnoToItsCodeAndKeepIt) {
  const struct {
    int error_number;
    sys_code code;
  } cases[] = {
      {ENOENT, SYS_ENOENT},
      // A component on the way that is not a directory: not found, as the
      // name itself would be.
      {ENOTDIR, SYS_ENOENT},
      {EACCES, SYS_EACCES},
      {EPERM, SYS_EACCES},
      {EISDIR, SYS_EACCES},
      {ENOMEM, SYS_ENOMEM},
      {ELOOP, SYS_EIO},
      {ENAMETOOLONG, SYS_EIO},
      {ENOTEMPTY, SYS_EIO},
      {EEXIST, SYS_EIO},
      {EBADF, SYS_EIO},
      {EINVAL, SYS_EIO},
      {EMFILE, SYS_EIO},
      {ENFILE, SYS_EIO},
      {EIO, SYS_EIO},
      {EXDEV, SYS_EIO},
      {ENOSPC, SYS_EIO},
      {EDQUOT, SYS_EIO},
      {EROFS, SYS_EIO},
      {EBUSY, SYS_EIO},
      {ESTALE, SYS_EIO},
      {ENOSYS, SYS_EIO},
      {EOPNOTSUPP, SYS_EIO},
      {EHOSTDOWN, SYS_EIO},
  };
  for (const auto& c : cases) {
    sys_error error = linux_error(c.error_number);
    EXPECT_EQ(error.code, c.code) << c.error_number;
    EXPECT_EQ(error.system, static_cast<uint32_t>(c.error_number));
    EXPECT_TRUE(sys_failed(error)) << c.error_number;
  }
  EXPECT_FALSE(sys_failed(linux_error(0)));
}

TEST(LinuxErrors, AnOutcomeOfItsOwnKeepsTheErrnoBeside) {
  sys_error error = linux_error_of(SYS_CHANGED, ENOENT);
  EXPECT_EQ(error.code, SYS_CHANGED);
  EXPECT_EQ(error.system, static_cast<uint32_t>(ENOENT));
}

TEST(LinuxErrors, QuietCloseKeepsErrnoAndReleasesTheDescriptor) {
  int fd = open("/", O_PATH | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int kept : {EXDEV, 0}) {
    errno = kept;
    linux_close_quietly(kept == 0 ? -1 : fd);
    EXPECT_EQ(errno, kept);
  }
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor was closed";
}
