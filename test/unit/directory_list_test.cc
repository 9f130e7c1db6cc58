// The layer's directory enumeration: FILE_ID_BOTH_DIR_INFO records from
// getdents64, resumed across requests of any buffer size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "posix/file_handle.h"
#include "posix/win32_api.h"

namespace {

// A fresh directory for one test, removed with everything in it when the test's scope ends, also
// after a failed assertion.
struct temporary_directory {
  std::string path;
  temporary_directory() {
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/corvane-list-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~temporary_directory() {
    std::string command = "rm -rf '" + path + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }
  void touch(const std::string& name) const {
    // O_EXCL makes a name that a test creates twice fail here, rather than merge into one entry
    // and upset the expected counts.
    int fd = open((path + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }
};

// The descriptor passes to the returned handle; tests release it with CloseHandle and never close
// it themselves.
HANDLE open_handle(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  return posix_file_handle_new(fd, 0, true, -1, NULL, false);
}

// Lists the whole directory with requests of buffer_size bytes and counts
// every name seen, checking the chain of records on the way.
std::map<std::u16string, int> list_all(HANDLE handle, size_t buffer_size, int* requests) {
  std::map<std::u16string, int> seen;
  // Elements of 64 bits give the records their 8-byte alignment. buffer_size must be a multiple of
  // 8, or the storage would be shorter than the size passed to the call: 616 gives 77 elements.
  std::vector<uint64_t> storage(buffer_size / 8);
  unsigned char* buffer = reinterpret_cast<unsigned char*>(storage.data());
  // The first request rewinds, so one handle can be listed again for each buffer size; later
  // requests continue where the last one stopped.
  FILE_INFO_BY_HANDLE_CLASS information_class = FileIdBothDirectoryRestartInfo;
  *requests = 0;
  while (GetFileInformationByHandleEx(handle, information_class, buffer,
                                      static_cast<DWORD>(buffer_size))) {
    (*requests)++;
    information_class = FileIdBothDirectoryInfo;
    size_t at = 0;
    for (;;) {
      const FILE_ID_BOTH_DIR_INFO* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      EXPECT_EQ(at % 8, 0u);
      EXPECT_LE(at + offsetof(FILE_ID_BOTH_DIR_INFO, FileName) + record->FileNameLength, buffer_size);
      // FileNameLength counts bytes and the name has no terminator, so the length in units is half
      // of it.
      seen[std::u16string(record->FileName, record->FileNameLength / 2)]++;
      if (record->NextEntryOffset == 0) break;
      at += record->NextEntryOffset;
    }
  }
  // The loop ends on any failure; this tells the regular end of the listing from an error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  return seen;
}

}  // namespace

TEST(DirectoryList, ResumesAcrossRequestsOfEverySize) {
  temporary_directory dir;
  std::map<std::u16string, int> expected = {{u".", 1}, {u"..", 1}};
  for (int i = 0; i < 700; i++) {
    // The number keeps names distinct while the padding varies record lengths. For i = 254 the
    // padding is capped at 240, giving 244 bytes, below the 255-byte limit for a name.
    std::string name = std::to_string(i) + "-" + std::string(i % 255 > 240 ? 240 : i % 255, 'n');
    dir.touch(name);
    expected[std::u16string(name.begin(), name.end())] = 1;
  }
  HANDLE handle = open_handle(dir.path, O_RDONLY | O_DIRECTORY);
  ASSERT_NE(handle, nullptr);
  // The smallest buffer the layer takes holds one record of the longest name.
  for (size_t buffer_size : {616u, 1000u, 4096u, 65536u, 1u << 20}) {
    int requests = 0;
    // Equal maps require a count of 1 for every name, so entries skipped or repeated between
    // requests both fail.
    EXPECT_EQ(list_all(handle, buffer_size, &requests), expected) << buffer_size;
    EXPECT_GT(requests, 0);
  }
  CloseHandle(handle);
}

// A byte that is not valid UTF-8 becomes the lone surrogate 0xDC00 + byte, so 0xff gives U+DCFF
// and differs from 0xfe. The cut sequence e2 82 yields two such units, while the complete e2 82 ac
// yields the single U+20AC.
TEST(DirectoryList, KeepsUndecodableBytesApart) {
  temporary_directory dir;
  dir.touch("a\xff");
  dir.touch("a\xfe");
  dir.touch("\xe2\x82");
  dir.touch("\xe2\x82\xac");
  HANDLE handle = open_handle(dir.path, O_RDONLY | O_DIRECTORY);
  int requests = 0;
  std::map<std::u16string, int> expected = {
      {u".", 1}, {u"..", 1}, {u"a\xdcff", 1}, {u"a\xdcfe", 1}, {u"\xdce2\xdc82", 1}, {u"\u20ac", 1}};
  EXPECT_EQ(list_all(handle, 65536, &requests), expected);
  CloseHandle(handle);
}

TEST(DirectoryList, RefusesWhatCannotBeListed) {
  temporary_directory dir;
  dir.touch("file");
  alignas(8) unsigned char buffer[4096];
  HANDLE file = open_handle(dir.path + "/file", O_RDONLY);
  EXPECT_FALSE(GetFileInformationByHandleEx(file, FileIdBothDirectoryRestartInfo, buffer, sizeof(buffer)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(file);
  // An O_PATH descriptor names the directory but cannot be read, so its entries are out of reach.
  HANDLE path_only = open_handle(dir.path, O_PATH | O_DIRECTORY);
  EXPECT_FALSE(GetFileInformationByHandleEx(path_only, FileIdBothDirectoryRestartInfo, buffer, sizeof(buffer)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(path_only);
  HANDLE directory = open_handle(dir.path, O_RDONLY | O_DIRECTORY);
  // A name of 255 units needs 104 + 510 = 614 bytes, rounded up to 616 for alignment; 615 is just
  // too small.
  EXPECT_FALSE(GetFileInformationByHandleEx(directory, FileIdBothDirectoryRestartInfo, buffer, 615));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(GetFileInformationByHandleEx(directory, FileDispositionInfoEx, buffer, sizeof(buffer)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(directory);
}
