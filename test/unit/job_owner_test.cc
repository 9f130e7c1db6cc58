// The Linux job calls end to end with real processes: a name is held once and
// freed with its owner, members are counted, asked about and ended, and a
// process that joins a job whose owner has gone stays outside, alive.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "sys/linux/job/job_state.h"
#include "sys/sys.h"

namespace {

struct name_text {
  std::u16string units;
  sys_text text() const { return sys_text{units.c_str(), units.size()}; }
};

name_text job_name(const std::string& what) {
  std::string name = "corvane-unit-" + what + "-" + std::to_string(getpid());
  return name_text{std::u16string(name.begin(), name.end())};
}

// A process that opens the job, joins it at once or when a byte arrives on
// its pipe, starts a grandchild, reports the grandchild's PID and its join's
// code, then sleeps until it is killed.
struct backend {
  pid_t pid;
  pid_t grandchild;
  int code;
  int go;
  int report;
};

backend start_backend(const name_text& name, bool wait_for_go) {
  int down[2];
  int up[2];
  backend started = {-1, -1, -1, -1, -1};
  if (pipe(down) != 0) return started;
  if (pipe(up) != 0) {
    close(down[0]);
    close(down[1]);
    return started;
  }
  pid_t child = fork();
  if (child == 0) {
    // As a started program would: it holds none of the owner's descriptors,
    // which are all close-on-exec.
    for (int fd = 3; fd < 1024; fd++) {
      if (fd != down[0] && fd != up[1]) close(fd);
    }
    sys_job* job = nullptr;
    sys_error error = sys_job_open(name.text(), &job);
    char go = 0;
    if (wait_for_go && read(down[0], &go, 1) != 1) _exit(2);
    if (!sys_failed(error)) error = sys_job_join(job);
    sys_close_job(job);
    int report[2] = {-1, static_cast<int>(error.code)};
    if (!sys_failed(error)) {
      pid_t grandchild = fork();
      if (grandchild == 0) {
        for (;;) pause();
      }
      report[0] = static_cast<int>(grandchild);
    }
    if (write(up[1], report, sizeof(report)) != sizeof(report)) _exit(2);
    for (int i = 0; i < 100; i++) sleep(1);
    _exit(0);
  }
  close(down[0]);
  close(up[1]);
  started.pid = child;
  started.go = down[1];
  started.report = up[0];
  return started;
}

// Waits for the backend's report of its join.
void read_report(backend* started) {
  int report[2] = {-1, -1};
  if (read(started->report, report, sizeof(report)) == sizeof(report)) {
    started->grandchild = report[0];
    started->code = report[1];
  }
}

// How the backend ended: its signal, or -1 while it runs on.
int ended_by(pid_t pid, bool wait) {
  int status = 0;
  if (waitpid(pid, &status, wait ? 0 : WNOHANG) != pid) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

void stop(const backend& started) {
  if (started.grandchild > 0) kill(started.grandchild, SIGKILL);
  if (started.pid > 0) {
    kill(started.pid, SIGKILL);
    waitpid(started.pid, NULL, 0);
  }
  if (started.go >= 0) close(started.go);
  if (started.report >= 0) close(started.report);
}

bool member(sys_job* job, pid_t pid, sys_error* error) {
  sys_process* process = nullptr;
  bool found = false;
  *error = sys_process_open(static_cast<uint32_t>(pid), &process);
  if (!sys_failed(*error)) *error = sys_job_contains(job, process, &found);
  sys_process_close(process);
  return found;
}

}  // namespace

// A failed allocation keeps its own code, as on the file side.
TEST(JobErrors, KeepTheCodesTheJobCallsHaveAlwaysGiven) {
  const struct {
    int error_number;
    sys_code code;
  } cases[] = {
      {0, SYS_OK},          {ENOENT, SYS_ENOENT}, {ENOTDIR, SYS_ENOENT}, {EACCES, SYS_EACCES},
      {EPERM, SYS_EACCES},  {EISDIR, SYS_EACCES}, {ENOMEM, SYS_ENOMEM},  {EMFILE, SYS_EIO},
      {EAGAIN, SYS_EIO},    {ENOLCK, SYS_EIO},    {EPROTOTYPE, SYS_EIO}, {ENOBUFS, SYS_EIO},
  };
  for (const auto& entry : cases) {
    sys_error error = linux_job_error(entry.error_number);
    EXPECT_EQ(error.code, entry.code) << entry.error_number;
    EXPECT_EQ(error.system, static_cast<uint32_t>(entry.error_number));
  }
}

TEST(JobOwner, HoldsANameOnceAndFreesItOnClose) {
  const name_text name = job_name("owner");
  sys_job* first = nullptr;
  ASSERT_EQ(sys_job_create(name.text(), &first).code, SYS_OK);
  // A taken name gives nothing to hold, and leaves the job as it was.
  sys_job* second = reinterpret_cast<sys_job*>(1);
  EXPECT_EQ(sys_job_create(name.text(), &second).code, SYS_EXISTS);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(sys_job_set_kill_on_close(first).code, SYS_OK);
  uint32_t active = 1;
  EXPECT_EQ(sys_job_count(first, &active).code, SYS_OK);
  EXPECT_EQ(active, 0u);
  sys_job* opened = nullptr;
  ASSERT_EQ(sys_job_open(name.text(), &opened).code, SYS_OK);
  sys_close_job(opened);
  sys_close_job(first);
  // The name went with its owner.
  opened = reinterpret_cast<sys_job*>(1);
  EXPECT_EQ(sys_job_open(name.text(), &opened).code, SYS_ENOENT);
  EXPECT_EQ(opened, nullptr);
  ASSERT_EQ(sys_job_create(name.text(), &first).code, SYS_OK);
  sys_close_job(first);
  // Unnamed jobs are many, and none can be opened.
  sys_job* unnamed[2] = {nullptr, nullptr};
  for (sys_job*& job : unnamed) {
    ASSERT_EQ(sys_job_create(sys_text{u"", 0}, &job).code, SYS_OK);
    EXPECT_EQ(sys_job_count(job, &active).code, SYS_OK);
    EXPECT_EQ(active, 0u);
  }
  EXPECT_EQ(sys_job_open(sys_text{u"", 0}, &opened).code, SYS_EIO);
  for (sys_job* job : unnamed) sys_close_job(job);
}

TEST(JobOwner, CountsAsksAboutAndEndsItsMembers) {
  const name_text name = job_name("members");
  sys_job* job = nullptr;
  ASSERT_EQ(sys_job_create(name.text(), &job).code, SYS_OK);
  backend started = start_backend(name, false);
  read_report(&started);
  ASSERT_EQ(started.code, SYS_OK);
  uint32_t active = 0;
  ASSERT_EQ(sys_job_count(job, &active).code, SYS_OK);
  EXPECT_EQ(active, 2u);
  sys_error error = SYS_SUCCESS;
  EXPECT_TRUE(member(job, started.pid, &error));
  EXPECT_TRUE(member(job, started.grandchild, &error));
  EXPECT_FALSE(member(job, getpid(), &error));
  EXPECT_EQ(error.code, SYS_OK);
  // PID 0 names no process; neither does a PID beyond pid_t.
  for (uint32_t pid : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    sys_process* process = reinterpret_cast<sys_process*>(1);
    EXPECT_EQ(sys_process_open(pid, &process).code, SYS_EIO) << pid;
    EXPECT_EQ(process, nullptr);
  }
  ASSERT_EQ(sys_job_terminate(job).code, SYS_OK);
  EXPECT_EQ(ended_by(started.pid, true), SIGKILL);
  started.pid = -1;
  // The handle stays usable, and the job empties as the grandchild goes.
  EXPECT_EQ(sys_job_terminate(job).code, SYS_OK);
  EXPECT_FALSE(member(job, getpid(), &error));
  EXPECT_EQ(error.code, SYS_OK);
  sys_close_job(job);
  stop(started);
}

TEST(JobOwner, ClosingTheOwnerEndsTheMembers) {
  const name_text name = job_name("closed");
  sys_job* job = nullptr;
  ASSERT_EQ(sys_job_create(name.text(), &job).code, SYS_OK);
  // Nothing is asked of the job, so the member is still in its queue.
  backend started = start_backend(name, false);
  read_report(&started);
  ASSERT_EQ(started.code, SYS_OK);
  EXPECT_EQ(ended_by(started.pid, false), -1);
  sys_close_job(job);
  EXPECT_EQ(ended_by(started.pid, true), SIGKILL);
  started.pid = -1;
  stop(started);
}

TEST(JobMember, AJoinAfterTheOwnerWentFailsAndTheProcessLivesOn) {
  const name_text name = job_name("gone");
  sys_job* job = nullptr;
  ASSERT_EQ(sys_job_create(name.text(), &job).code, SYS_OK);
  // The backend opens the job now and joins only once the owner has gone, so
  // that its connection is hung up when it comes to arm it.
  backend started = start_backend(name, true);
  // A count accepts the backend's connection: it is then known to be open.
  uint32_t active = 1;
  for (int attempt = 0; job->members.count == 0; attempt++) {
    ASSERT_LT(attempt, 10000) << "the backend never opened the job";
    ASSERT_EQ(sys_job_count(job, &active).code, SYS_OK);
    EXPECT_EQ(active, 0u);
    if (job->members.count == 0) usleep(1000);
  }
  sys_close_job(job);
  ASSERT_EQ(write(started.go, "g", 1), 1);
  read_report(&started);
  EXPECT_EQ(started.code, SYS_EIO);
  EXPECT_EQ(started.grandchild, -1);
  // It lives on, back in the group it started in.
  EXPECT_EQ(ended_by(started.pid, false), -1);
  EXPECT_EQ(getpgid(started.pid), getpgid(0));
  stop(started);
}
