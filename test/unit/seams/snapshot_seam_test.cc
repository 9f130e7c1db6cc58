// take_snapshot against a platform of the test's own: the queries answer what
// each case sets, so that failures no real file can produce are shown too.
// This program links identity.cc alone, without the POSIX layer.
#include <gtest/gtest.h>
#include <string.h>

#include "fs/identity.h"

namespace {
DWORD last_error = 0;
BY_HANDLE_FILE_INFORMATION answer_information;
BOOL information_result = TRUE;
DWORD information_error = 0;
DWORD type_answer = FILE_TYPE_DISK;
DWORD type_error = 0;
int type_queries = 0;

void reset(DWORD attributes, DWORD type, DWORD error) {
  memset(&answer_information, 0, sizeof(answer_information));
  answer_information.dwFileAttributes = attributes;
  answer_information.nNumberOfLinks = 1;
  information_result = TRUE;
  information_error = 0;
  type_answer = type;
  type_error = error;
  type_queries = 0;
  // A stale error from an earlier call must not make a good answer a failure.
  last_error = ERROR_ACCESS_DENIED;
}
}  // namespace

DWORD GetLastError(void) { return last_error; }
void SetLastError(DWORD error) { last_error = error; }

BOOL GetFileInformationByHandle(HANDLE, LPBY_HANDLE_FILE_INFORMATION information) {
  if (!information_result) {
    last_error = information_error;
    return FALSE;
  }
  *information = answer_information;
  return TRUE;
}

DWORD GetFileType(HANDLE) {
  type_queries++;
  // Windows sets the last error only when the query fails.
  if (type_error != 0) last_error = type_error;
  return type_answer;
}

TEST(TakeSnapshot, ClassifiesByAttributesAndFileType) {
  const struct {
    DWORD attributes;
    DWORD type;
    bool directory;
    bool regular;
    int queries;
  } cases[] = {
      {FILE_ATTRIBUTE_DIRECTORY, FILE_TYPE_DISK, true, false, 0},
      {FILE_ATTRIBUTE_NORMAL, FILE_TYPE_DISK, false, true, 1},
      {FILE_ATTRIBUTE_NORMAL, FILE_TYPE_CHAR, false, false, 1},
      {FILE_ATTRIBUTE_NORMAL, FILE_TYPE_PIPE, false, false, 1},
      // A successful answer of FILE_TYPE_UNKNOWN, as for a block device.
      {FILE_ATTRIBUTE_NORMAL, FILE_TYPE_UNKNOWN, false, false, 1},
  };
  for (const auto& c : cases) {
    reset(c.attributes, c.type, 0);
    file_snapshot snapshot;
    ASSERT_TRUE(take_snapshot(reinterpret_cast<HANDLE>(1), &snapshot)) << c.type;
    EXPECT_EQ(snapshot.is_directory != 0, c.directory);
    EXPECT_EQ(snapshot.is_regular != 0, c.regular);
    EXPECT_EQ(type_queries, c.queries);
  }
}

TEST(TakeSnapshot, FailsWithTheErrorOfEitherQuery) {
  file_snapshot snapshot;
  reset(FILE_ATTRIBUTE_NORMAL, FILE_TYPE_UNKNOWN, ERROR_INVALID_HANDLE);
  EXPECT_FALSE(take_snapshot(reinterpret_cast<HANDLE>(1), &snapshot));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  reset(FILE_ATTRIBUTE_NORMAL, FILE_TYPE_DISK, 0);
  information_result = FALSE;
  information_error = ERROR_FILE_NOT_FOUND;
  EXPECT_FALSE(take_snapshot(reinterpret_cast<HANDLE>(1), &snapshot));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(type_queries, 0);

  // A reparse point is refused after it was classified.
  reset(FILE_ATTRIBUTE_REPARSE_POINT, FILE_TYPE_DISK, 0);
  EXPECT_FALSE(take_snapshot(reinterpret_cast<HANDLE>(1), &snapshot));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_ACCESS_FILE));
  EXPECT_EQ(type_queries, 1);
}
