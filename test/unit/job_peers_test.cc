// What a process of another user can do against a job of this user's: it can
// neither take the name first nor connect, so it can neither block the job's
// creation nor fill its backlog; and a peer of another user is never counted
// or signalled. Starting such a process needs root.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "sys/linux/job/job_dir.h"
#include "sys/linux/job/job_name.h"
#include "sys/sys.h"

namespace {

constexpr uid_t NOBODY = 65534;

std::u16string wide_name(const std::string& name) { return std::u16string(name.begin(), name.end()); }

sys_text text_of(const std::u16string& name) { return sys_text{name.c_str(), name.size()}; }

// The path of the calling user's socket for a job name, as another process
// would name it.
std::string job_socket_path(const std::string& name) {
  std::u16string wide = wide_name(name);
  char key[LINUX_JOB_KEY_CHARS + 1];
  if (sys_failed(linux_job_name_key(text_of(wide), key))) return "";
  int directory = -1;
  if (sys_failed(linux_job_directory_open(&directory))) return "";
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
  const std::u16string wide = wide_name(name);
  // The other user tries to bind the very path first, and makes a job of its
  // own under the name, which lives in its own directory.
  pid_t squatter = start_as(NOBODY, [&] {
    socklen_t length = 0;
    sockaddr_un address = path_address(path, &length);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    bool refused = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 &&
                   errno == EACCES;
    unsetenv("XDG_RUNTIME_DIR");
    sys_job* own = nullptr;
    return refused && !sys_failed(sys_job_create(text_of(wide), &own)) && own != nullptr;
  });
  ASSERT_GT(squatter, 0) << "the other user took the path, or could not make its own job";
  sys_job* job = nullptr;
  sys_error made = sys_job_create(text_of(wide), &job);
  EXPECT_EQ(made.code, SYS_OK) << "a new job, not the other user's";
  ASSERT_NE(job, nullptr);
  sys_close_job(job);
  stop(squatter);
}

TEST(JobPeers, AnotherUserCannotFloodTheBacklog) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  const std::string name = "corvane-unit-flooded-" + std::to_string(getpid());
  const std::u16string wide = wide_name(name);
  sys_job* job = nullptr;
  ASSERT_EQ(sys_job_create(text_of(wide), &job).code, SYS_OK);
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
    sys_job* opened = nullptr;
    return !sys_failed(sys_job_open(text_of(wide), &opened)) && !sys_failed(sys_job_join(opened));
  });
  ASSERT_GT(backend, 0) << "the backend could not join";
  uint32_t active = 0;
  ASSERT_EQ(sys_job_count(job, &active).code, SYS_OK);
  EXPECT_EQ(active, 1u);
  sys_close_job(job);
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
    sys_job* job = nullptr;
    sys_error error = sys_job_create(text_of(wide), &job);
    return job == nullptr && error.code == SYS_EACCES;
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
    sys_job* job = nullptr;
    sys_error made = sys_job_create(text_of(wide), &job);
    std::string path = sys_failed(made) ? "" : job_socket_path(name);
    char buffer[512] = {0};
    snprintf(buffer, sizeof(buffer), "%s", path.c_str());
    char go = 0;
    if (write(to_parent[1], buffer, sizeof(buffer)) != sizeof(buffer) || read(to_owner[0], &go, 1) != 1) {
      _exit(2);
    }
    uint32_t active = 0xFFFFFFFFu;
    uint32_t answers[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    if (!sys_failed(sys_job_count(job, &active))) answers[0] = active;
    answers[1] = static_cast<uint32_t>(sys_job_terminate(job).code);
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
  uint32_t answers[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  ASSERT_EQ(read(to_parent[0], answers, sizeof(answers)), static_cast<ssize_t>(sizeof(answers)));
  EXPECT_EQ(answers[0], 0u) << "the intruder was counted";
  EXPECT_EQ(answers[1], static_cast<uint32_t>(SYS_OK)) << "terminating the job failed";
  usleep(100000);
  EXPECT_EQ(kill(intruder, 0), 0) << "the intruder was not signalled";
  int status = 0;
  EXPECT_EQ(waitpid(intruder, &status, WNOHANG), 0);
  stop(intruder);
  stop(owner);
  for (int fd : {to_parent[0], to_parent[1], to_owner[0], to_owner[1]}) close(fd);
}
