// How the layer names a job: the Windows rules for a name, the digest of its
// exact UTF-16 units that names its socket in the user's job directory; and
// what a process of another user can do against such a job.
#include <gtest/gtest.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "posix/job_name.h"
#include "posix/sha256.h"
#include "posix/win32_api.h"

namespace {

// The digest of one piece.
void sha256(const uint8_t* data, size_t bytes, uint8_t digest[POSIX_SHA256_BYTES]) {
  posix_sha256_context context;
  posix_sha256_begin(&context);
  posix_sha256_add(&context, data, bytes);
  posix_sha256_end(&context, digest);
}

std::string hex_digest(const std::string& message) {
  uint8_t digest[POSIX_SHA256_BYTES];
  sha256(reinterpret_cast<const uint8_t*>(message.data()), message.size(), digest);
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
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

namespace {

// The digest key of a name, or the Windows error that refuses it.
std::string key_of(const std::u16string& name) {
  char key[POSIX_JOB_KEY_CHARS + 1];
  SetLastError(0);
  if (!posix_job_name_key(name.c_str(), key)) return "error " + std::to_string(GetLastError());
  EXPECT_EQ(strlen(key), POSIX_JOB_KEY_CHARS);
  return key;
}

}  // namespace

TEST(JobNameDigest, GivesTheSameDigestInPieces) {
  const std::string message(1000, 'a');
  for (size_t piece : {1u, 3u, 55u, 63u, 64u, 65u}) {
    posix_sha256_context context;
    posix_sha256_begin(&context);
    for (size_t at = 0; at < message.size(); at += piece) {
      posix_sha256_add(&context, reinterpret_cast<const uint8_t*>(message.data()) + at,
                       std::min(piece, message.size() - at));
    }
    uint8_t digest[POSIX_SHA256_BYTES];
    posix_sha256_end(&context, digest);
    uint8_t whole[POSIX_SHA256_BYTES];
    sha256(reinterpret_cast<const uint8_t*>(message.data()), message.size(), whole);
    EXPECT_EQ(memcmp(digest, whole, sizeof(whole)), 0) << piece << "-byte pieces";
  }
}

TEST(JobName, ReadsNamespaceSelectorsAsWindowsDoes) {
  const std::u16string plain = u"backend";
  // The session namespace is the default, so "Local\" changes nothing.
  for (const std::u16string& same : {u"Local\\backend", u"Local\\Local\\backend"}) {
    EXPECT_EQ(key_of(same), key_of(plain));
  }
  // The global namespace is another, and stays chosen through "Local\".
  const std::string global = key_of(u"Global\\backend");
  EXPECT_NE(global, key_of(plain));
  for (const std::u16string& same :
       {u"Global\\Local\\backend", u"Local\\Global\\backend", u"Global\\Global\\backend"}) {
    EXPECT_EQ(key_of(same), global);
  }
  const struct {
    std::u16string name;
    DWORD error;
  } refused[] = {
      {u"a\\b", ERROR_PATH_NOT_FOUND},
      {u"local\\backend", ERROR_PATH_NOT_FOUND},
      {u"GLOBAL\\backend", ERROR_PATH_NOT_FOUND},
      {u"Session\\1\\backend", ERROR_PATH_NOT_FOUND},
      {u"Local\\a\\b", ERROR_PATH_NOT_FOUND},
      {u"a\\", ERROR_PATH_NOT_FOUND},
      {u"\\a", ERROR_INVALID_NAME},
      {u"\\", ERROR_INVALID_NAME},
      {u"Local\\", ERROR_INVALID_NAME},
      {u"Global\\", ERROR_INVALID_NAME},
      {u"Local\\\\a", ERROR_INVALID_NAME},
      {u"Local", ERROR_INVALID_HANDLE},
      {u"Global", ERROR_INVALID_HANDLE},
      {u"Local\\Session", ERROR_INVALID_HANDLE},
  };
  for (const auto& entry : refused) {
    EXPECT_EQ(key_of(entry.name), "error " + std::to_string(entry.error))
        << std::string(entry.name.begin(), entry.name.end());
  }
  // Forward slashes and colons are ordinary characters of a name.
  EXPECT_NE(key_of(u"a/b"), key_of(u"a"));
  EXPECT_NE(key_of(u"a:b"), key_of(u"a"));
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
  uint8_t message[] = {POSIX_JOB_NAMESPACE_LOCAL, 'a', 0, 0xFF, 0xDC};
  uint8_t digest[POSIX_SHA256_BYTES];
  sha256(message, sizeof(message), digest);
  char expected[POSIX_JOB_KEY_CHARS + 1];
  for (size_t i = 0; i < POSIX_SHA256_BYTES; i++) snprintf(expected + 2 * i, 3, "%02x", digest[i]);
  EXPECT_EQ(key_of(std::u16string(u"a\xDCFF")), std::string(expected));
}
// What a process of another user can do against a job of this user's: it can
// neither take the name first nor connect, so it can neither block the job's
// creation nor fill its backlog. Starting such a process needs root.
namespace {

constexpr uid_t NOBODY = 65534;

std::u16string wide_name(const std::string& name) { return std::u16string(name.begin(), name.end()); }

// The path of the calling user's socket for a job name, as another process
// would name it.
std::string job_socket_path(const std::string& name) {
  std::u16string wide = wide_name(name);
  char key[POSIX_JOB_KEY_CHARS + 1];
  if (!posix_job_name_key(wide.c_str(), key)) return "";
  int directory = posix_job_directory_open();
  if (directory < 0) return "";
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", directory);
  char target[4096];
  ssize_t got = readlink(link, target, sizeof(target) - 1);
  close(directory);
  if (got <= 0) return "";
  return std::string(target, static_cast<size_t>(got)) + "/" + key;
}

sockaddr_un path_address(const std::string& path, socklen_t* length) {
  sockaddr_un address;
  memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof(address.sun_path) - 1));
  *length = static_cast<socklen_t>(sizeof(address));
  return address;
}

// Parks a socket in the owner's queue, as a joining member does.
bool park_socket(int fd) {
  char payload = 'j';
  iovec data = {&payload, 1};
  union {
    cmsghdr header;
    char bytes[CMSG_SPACE(sizeof(int))];
  } control;
  memset(&control, 0, sizeof(control));
  msghdr message;
  memset(&message, 0, sizeof(message));
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof(control.bytes);
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(rights), &fd, sizeof(int));
  return sendmsg(fd, &message, 0) == 1;
}

// Forks a child that becomes uid (unless it is root already) and runs body,
// which reports readiness by returning true; the child then waits to be
// killed, ten seconds at most.
template <typename Body>
pid_t start_as(uid_t uid, Body body) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
    if (!body()) _exit(2);
    if (write(ready[1], "r", 1) != 1) _exit(2);
    sleep(10);
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ssize_t got = read(ready[0], &byte, 1);
  close(ready[0]);
  if (got != 1) {
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    return -1;
  }
  return child;
}

void stop(pid_t child) {
  kill(child, SIGKILL);
  waitpid(child, NULL, 0);
}

}  // namespace

TEST(JobPeers, AnotherUserCannotTakeTheNameFirst) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  const std::string name = "corvane-unit-squatted-" + std::to_string(getpid());
  const std::string path = job_socket_path(name);
  ASSERT_FALSE(path.empty());
  // The other user tries to bind the very path first, and makes a job of its
  // own under the name, which lives in its own directory.
  pid_t squatter = start_as(NOBODY, [&] {
    socklen_t length = 0;
    sockaddr_un address = path_address(path, &length);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    bool refused = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 &&
                   errno == EACCES;
    unsetenv("XDG_RUNTIME_DIR");
    std::u16string wide = wide_name(name);
    HANDLE own = CreateJobObjectW(NULL, wide.c_str());
    return refused && own != nullptr && GetLastError() == ERROR_SUCCESS;
  });
  ASSERT_GT(squatter, 0) << "the other user took the path, or could not make its own job";
  std::u16string wide = wide_name(name);
  SetLastError(ERROR_INVALID_FUNCTION);
  HANDLE job = CreateJobObjectW(NULL, wide.c_str());
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "a new job, not the other user's";
  CloseHandle(job);
  stop(squatter);
}

TEST(JobPeers, AnotherUserCannotFloodTheBacklog) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  const std::string name = "corvane-unit-flooded-" + std::to_string(getpid());
  std::u16string wide = wide_name(name);
  HANDLE job = CreateJobObjectW(NULL, wide.c_str());
  ASSERT_NE(job, nullptr);
  const std::string path = job_socket_path(name);
  // More attempts than the backlog holds (SOMAXCONN, 4096): none may connect.
  constexpr int ATTEMPTS = 5000;
  pid_t flooder = start_as(NOBODY, [&] {
    socklen_t length = 0;
    sockaddr_un address = path_address(path, &length);
    int connected = 0;
    int refused = 0;
    for (int i = 0; i < ATTEMPTS; i++) {
      int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
      if (fd < 0) return false;
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
        connected++;
      } else if (errno == EACCES) {
        refused++;
      }
      close(fd);
    }
    return connected == 0 && refused == ATTEMPTS;
  });
  ASSERT_GT(flooder, 0) << "the other user reached the job's socket";
  // The user's own backend still joins.
  pid_t backend = start_as(0, [&] {
    HANDLE opened = OpenJobObjectW(JOB_OBJECT_ASSIGN_PROCESS | JOB_OBJECT_QUERY, FALSE, wide.c_str());
    return opened != nullptr && AssignProcessToJobObject(opened, GetCurrentProcess());
  });
  ASSERT_GT(backend, 0) << "the backend could not join";
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
  ASSERT_TRUE(QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                        sizeof(accounting), NULL));
  EXPECT_EQ(accounting.ActiveProcesses, 1u);
  CloseHandle(job);
  stop(backend);
  stop(flooder);
}

TEST(JobPeers, ASharedDirectoryAnotherUserMadeFirstIsRefusedNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  // A user without a runtime directory keeps jobs in /tmp, where another user
  // can make the directory first.
  constexpr uid_t VICTIM = 65533;
  struct stat status;
  if (stat("/run/user/65533", &status) == 0) GTEST_SKIP() << "uid 65533 has a runtime directory";
  const std::string directory = "/tmp/corvane-jobs-" + std::to_string(VICTIM);
  rmdir(directory.c_str());
  pid_t squatter = start_as(NOBODY, [&] { return mkdir(directory.c_str(), 0777) == 0; });
  ASSERT_GT(squatter, 0);
  stop(squatter);
  pid_t victim = start_as(VICTIM, [&] {
    unsetenv("XDG_RUNTIME_DIR");
    std::u16string wide = wide_name("corvane-unit-refused");
    HANDLE job = CreateJobObjectW(NULL, wide.c_str());
    return job == nullptr && GetLastError() == ERROR_ACCESS_DENIED;
  });
  EXPECT_GT(victim, 0) << "the directory of another user was used";
  if (victim > 0) stop(victim);
  // Nothing was made in it.
  EXPECT_EQ(rmdir(directory.c_str()), 0);
}

TEST(JobPeers, AMemberOfAnotherUserIsNeitherCountedNorSignalled) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  // Only root reaches another user's job directory, so the job is the other
  // user's and the intruder is root: it connects and parks its socket as a
  // member would.
  const std::string name = "corvane-unit-intruded-" + std::to_string(getpid());
  int to_parent[2];
  int to_owner[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_owner), 0);
  pid_t owner = fork();
  if (owner == 0) {
    if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(2);
    unsetenv("XDG_RUNTIME_DIR");
    std::u16string wide = wide_name(name);
    HANDLE job = CreateJobObjectW(NULL, wide.c_str());
    std::string path = job == nullptr ? "" : job_socket_path(name);
    char buffer[512] = {0};
    snprintf(buffer, sizeof(buffer), "%s", path.c_str());
    char go = 0;
    if (write(to_parent[1], buffer, sizeof(buffer)) != sizeof(buffer) || read(to_owner[0], &go, 1) != 1) {
      _exit(2);
    }
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
    memset(&accounting, 0xFF, sizeof(accounting));
    DWORD answers[2] = {
        QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                  sizeof(accounting), NULL)
            ? accounting.ActiveProcesses
            : 0xFFFFFFFFu,
        static_cast<DWORD>(TerminateJobObject(job, 1))};
    if (write(to_parent[1], answers, sizeof(answers)) != sizeof(answers)) _exit(2);
    sleep(10);
    _exit(0);
  }
  char path[512] = {0};
  ASSERT_EQ(read(to_parent[0], path, sizeof(path)), static_cast<ssize_t>(sizeof(path)));
  ASSERT_NE(path[0], '\0') << "the other user could not make its job";
  pid_t intruder = start_as(0, [&] {
    socklen_t length = 0;
    sockaddr_un address = path_address(path, &length);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    return fd >= 0 && setpgid(0, 0) == 0 &&
           connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && park_socket(fd);
  });
  ASSERT_GT(intruder, 0);
  ASSERT_EQ(write(to_owner[1], "g", 1), 1);
  DWORD answers[2] = {0xFFFFFFFFu, 0};
  ASSERT_EQ(read(to_parent[0], answers, sizeof(answers)), static_cast<ssize_t>(sizeof(answers)));
  EXPECT_EQ(answers[0], 0u) << "the intruder was counted";
  EXPECT_EQ(answers[1], static_cast<DWORD>(TRUE));
  usleep(100000);
  EXPECT_EQ(kill(intruder, 0), 0) << "the intruder was not signalled";
  int status = 0;
  EXPECT_EQ(waitpid(intruder, &status, WNOHANG), 0);
  stop(intruder);
  stop(owner);
  for (int fd : {to_parent[0], to_parent[1], to_owner[0], to_owner[1]}) close(fd);
}

namespace {

// The path of the directory that posix_job_directory_open gives, or "".
std::string job_directory_path() {
  int directory = posix_job_directory_open();
  if (directory < 0) return "";
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", directory);
  char target[4096];
  ssize_t got = readlink(link, target, sizeof(target) - 1);
  close(directory);
  return got > 0 ? std::string(target, static_cast<size_t>(got)) : "";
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
  SetLastError(0);
  EXPECT_EQ(posix_job_directory_open(), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // So is a symbolic link in its place.
  ASSERT_EQ(rmdir(inside.c_str()), 0);
  ASSERT_EQ(symlink("/tmp", inside.c_str()), 0);
  SetLastError(0);
  EXPECT_EQ(posix_job_directory_open(), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  unlink(inside.c_str());
  rmdir(runtime.c_str());
  if (saved != NULL) {
    setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}
