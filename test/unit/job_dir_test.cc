// Where a user's jobs live: a private runtime directory when there is one,
// and never a job directory that others may enter or a link in its place.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sys/linux/job/job_dir.h"

namespace {

// The path of the directory that linux_job_directory_open gives, or "".
std::string job_directory_path() {
  int directory = -1;
  if (sys_failed(linux_job_directory_open(&directory))) return "";
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", directory);
  char target[4096];
  ssize_t got = readlink(link, target, sizeof(target) - 1);
  close(directory);
  return got > 0 ? std::string(target, static_cast<size_t>(got)) : "";
}

// The code of a refused open, which must hold no descriptor.
sys_code refused_open() {
  int directory = 0;
  sys_error error = linux_job_directory_open(&directory);
  EXPECT_EQ(directory, -1);
  if (!sys_failed(error)) close(directory);
  return error.code;
}

}  // namespace

TEST(JobDirectory, LivesInAPrivateRuntimeDirectoryOnly) {
  const char* saved = getenv("XDG_RUNTIME_DIR");
  const std::string kept = saved == NULL ? "" : saved;
  char private_template[] = "/tmp/corvane-unit-runtime-XXXXXX";
  ASSERT_NE(mkdtemp(private_template), nullptr);
  const std::string runtime = private_template;
  const std::string inside = runtime + "/corvane-jobs-" + std::to_string(geteuid());
  unsetenv("XDG_RUNTIME_DIR");
  const std::string fallback = job_directory_path();
  ASSERT_FALSE(fallback.empty());
  // A runtime directory of the user's own, closed to others, is used.
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(job_directory_path(), inside);
  struct stat status;
  ASSERT_EQ(stat(inside.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // One that others may enter, or a relative path, is passed over.
  ASSERT_EQ(chmod(runtime.c_str(), 0755), 0);
  EXPECT_EQ(job_directory_path(), fallback);
  ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", "relative/runtime", 1);
  EXPECT_EQ(job_directory_path(), fallback);
  // A job directory that others may enter is refused, not repaired.
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ASSERT_EQ(chmod(inside.c_str(), 0755), 0);
  EXPECT_EQ(refused_open(), SYS_EACCES);
  ASSERT_EQ(stat(inside.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0755u);
  // So is a symbolic link in its place.
  ASSERT_EQ(rmdir(inside.c_str()), 0);
  ASSERT_EQ(symlink("/tmp", inside.c_str()), 0);
  EXPECT_EQ(refused_open(), SYS_EACCES);
  unlink(inside.c_str());
  rmdir(runtime.c_str());
  if (saved != NULL) {
    setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}
