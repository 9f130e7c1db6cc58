// The error tables: Windows error to code, and the layer's errno and NTSTATUS
// translations that the add-on's codes rest on.
#include <errno.h>
#include <gtest/gtest.h>

#include "posix/status.h"
#include "support/errors.h"

TEST(ErrorCodeFor, MapsOnlyNotFoundAndAccessDenied) {
  EXPECT_STREQ(error_code_for(ERROR_FILE_NOT_FOUND), "ENOENT");
  EXPECT_STREQ(error_code_for(ERROR_PATH_NOT_FOUND), "ENOENT");
  EXPECT_STREQ(error_code_for(ERROR_ACCESS_DENIED), "EACCES");
  for (DWORD other : {0u, 1u, 4u, 6u, 18u, 50u, 87u, 123u, 145u, 183u, 206u, 267u, 1920u}) {
    EXPECT_STREQ(error_code_for(other), "EIO") << other;
  }
}

TEST(PosixErrors, TranslateThroughNtStatusAsWindowsDoes) {
  const struct {
    int error_number;
    NTSTATUS status;
    DWORD windows_error;
  } cases[] = {
      {ENOENT, STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, STATUS_OBJECT_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
      {EACCES, STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {EPERM, STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {ENAMETOOLONG, STATUS_NAME_TOO_LONG, ERROR_FILENAME_EXCED_RANGE},
      {ENOTEMPTY, STATUS_DIRECTORY_NOT_EMPTY, ERROR_DIR_NOT_EMPTY},
      {EBADF, STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
      {EINVAL, STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {EMFILE, STATUS_TOO_MANY_OPENED_FILES, ERROR_TOO_MANY_OPEN_FILES},
      {ENOMEM, STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
      {EIO, STATUS_IO_DEVICE_ERROR, ERROR_IO_DEVICE},
      {EHOSTDOWN, STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posix_status_from_errno(c.error_number), c.status) << c.error_number;
    EXPECT_EQ(RtlNtStatusToDosError(c.status), c.windows_error) << c.error_number;
    posix_set_last_error_from_errno(c.error_number);
    EXPECT_EQ(GetLastError(), c.windows_error) << c.error_number;
  }
  // The status of an open refused for a non-directory is not one of the three
  // errors with codes of their own.
  EXPECT_EQ(RtlNtStatusToDosError(STATUS_NOT_A_DIRECTORY), static_cast<ULONG>(ERROR_DIRECTORY));
  EXPECT_LT(STATUS_STOPPED_ON_SYMLINK, 0) << "a warning status counts as a failure";
}
