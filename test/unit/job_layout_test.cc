// How the layer names a job in the abstract socket namespace: the name as it
// stands when it fits, its SHA-256 when it does not; and how the owner and a
// joining process treat a peer of another user that reaches such a name.
#include <gtest/gtest.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "posix/job_object.h"
#include "posix/win32_api.h"

namespace {

std::string hex_digest(const std::string& message) {
  uint8_t digest[POSIX_SHA256_BYTES];
  posix_sha256(reinterpret_cast<const uint8_t*>(message.data()), message.size(), digest);
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

std::string address_of(const std::string& name, uint32_t uid) {
  char path[POSIX_JOB_ADDRESS_BYTES];
  memset(path, 0x55, sizeof(path));
  size_t used = posix_job_address(name.data(), name.size(), uid, path);
  EXPECT_LE(used, POSIX_JOB_ADDRESS_BYTES);
  EXPECT_EQ(path[0], '\0') << "an abstract name starts with NUL";
  return std::string(path, used);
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

TEST(JobAddress, KeepsANameThatFitsAndSeparatesUsers) {
  EXPECT_EQ(address_of("backend", 1000), std::string("\0corvane-job/1000/backend", 25));
  EXPECT_NE(address_of("backend", 1000), address_of("backend", 1001));
  // Bytes are taken as they are, UTF-8 included.
  EXPECT_EQ(address_of("\xC3\xA9t\xC3\xA9", 0), std::string("\0corvane-job/0/\xC3\xA9t\xC3\xA9", 20));
}

TEST(JobAddress, HashesANameOneByteTooLong) {
  const std::string head("\0corvane-job/1000/", 18);
  const std::string fits(POSIX_JOB_ADDRESS_BYTES - head.size(), 'n');
  EXPECT_EQ(address_of(fits, 1000), head + fits);
  const std::string longer = fits + "n";
  EXPECT_EQ(address_of(longer, 1000), std::string("\0corvane-job#1000#", 18) + hex_digest(longer));
}

TEST(JobAddress, TellsLongNamesApartByTheirLastByte) {
  const std::string prefix(300, 'p');
  EXPECT_NE(address_of(prefix + "a", 7), address_of(prefix + "b", 7));
  EXPECT_EQ(address_of(prefix + "a", 7), address_of(prefix + "a", 7));
  // A short name that reads like a digest stays apart from the hashed form.
  const std::string digest = hex_digest(prefix);
  EXPECT_NE(address_of(digest, 7), address_of(prefix, 7));
}

// What a process of another user can do with a name of this user's, which it
// can reach because abstract names are shared by all users. Starting such a
// process needs root.
namespace {

constexpr uid_t NOBODY = 65534;

std::u16string wide_name(const std::string& name) { return std::u16string(name.begin(), name.end()); }

sockaddr_un job_socket_address(const std::string& name, socklen_t* length) {
  sockaddr_un address;
  memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  size_t used = posix_job_address(name.data(), name.size(), static_cast<uint32_t>(geteuid()),
                                  address.sun_path);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + used);
  return address;
}

// Forks a child that becomes NOBODY and runs body, which reports readiness by
// returning; the child then waits to be killed, ten seconds at most.
template <typename Body>
pid_t start_as_nobody(Body body) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0 || !body()) _exit(2);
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

TEST(JobPeers, AListenerOfAnotherUserUnderOurNameIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  const std::string name = "corvane-unit-squatted-" + std::to_string(getpid());
  socklen_t length = 0;
  sockaddr_un address = job_socket_address(name, &length);
  pid_t squatter = start_as_nobody([&] {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
           listen(fd, 8) == 0;
  });
  ASSERT_GT(squatter, 0);
  std::u16string wide = wide_name(name);
  SetLastError(0);
  EXPECT_EQ(OpenJobObjectW(JOB_OBJECT_ASSIGN_PROCESS | JOB_OBJECT_QUERY, FALSE, wide.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The name is taken, so creating a job under it says so and adopts nothing.
  HANDLE existing = CreateJobObjectW(NULL, wide.c_str());
  EXPECT_NE(existing, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
  EXPECT_FALSE(QueryInformationJobObject(existing, JobObjectBasicAccountingInformation, &accounting,
                                         sizeof(accounting), NULL));
  CloseHandle(existing);
  stop(squatter);
}

TEST(JobPeers, AMemberOfAnotherUserIsNeitherCountedNorSignalled) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  const std::string name = "corvane-unit-intruded-" + std::to_string(getpid());
  std::u16string wide = wide_name(name);
  HANDLE job = CreateJobObjectW(NULL, wide.c_str());
  ASSERT_NE(job, nullptr);
  socklen_t length = 0;
  sockaddr_un address = job_socket_address(name, &length);
  // The intruder joins as a member would: its own group, its socket parked in
  // the owner's queue.
  pid_t intruder = start_as_nobody([&] {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (fd < 0 || setpgid(0, 0) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      return false;
    }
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
  });
  ASSERT_GT(intruder, 0);
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
  memset(&accounting, 0xFF, sizeof(accounting));
  ASSERT_TRUE(QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                        sizeof(accounting), NULL));
  EXPECT_EQ(accounting.ActiveProcesses, 0u);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(intruder));
  ASSERT_NE(process, nullptr);
  BOOL member = TRUE;
  EXPECT_TRUE(IsProcessInJob(process, job, &member));
  EXPECT_FALSE(member);
  CloseHandle(process);
  EXPECT_TRUE(TerminateJobObject(job, 1));
  usleep(100000);
  EXPECT_EQ(kill(intruder, 0), 0) << "the intruder was not signalled";
  int status = 0;
  EXPECT_EQ(waitpid(intruder, &status, WNOHANG), 0);
  CloseHandle(job);
  stop(intruder);
}
