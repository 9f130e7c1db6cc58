// Job objects over Linux, without privileges and without threads.
//
// The job is a listening AF_UNIX SOCK_SEQPACKET socket bound to an abstract
// name derived from the job name; the handle from CreateJobObjectW owns it.
// A process joins by connecting to it, moving itself into a process group of
// its own, and arming its end of the connection so that the kernel sends
// SIGKILL to that whole group when the other end goes away: F_SETOWN(-pgid),
// F_SETSIG(SIGKILL) and O_ASYNC. It then parks a copy of its end in the
// owner's receive queue with SCM_RIGHTS, so the armed socket lives as long as
// the owner's end does, even after every member has closed it or exited. When
// the owner closes the listener and the connections it accepted, or dies in
// any way, SIGKILL included, the kernel hangs up every member's socket and
// kills every member group. Nobody ever reads a member's socket: a reader
// blocked on it would suppress the signal.
//
// The owner learns its members lazily: whenever it is asked something it
// accepts the pending connections without blocking and keeps, for each
// member, its process group and a pidfd of its leader, through which the
// group is signalled without the risk of a reused PID.
#include "job_object.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "handle.h"
#include "process_handle.h"
#include "status.h"
#include "unicode.h"

static_assert(sizeof(static_cast<sockaddr_un*>(nullptr)->sun_path) == POSIX_JOB_ADDRESS_BYTES,
              "an abstract name has the room of sun_path");

// Kernel interfaces newer than this system's C headers, by their ABI values.
#ifdef SO_PEERPIDFD
constexpr int POSIX_SO_PEERPIDFD = SO_PEERPIDFD;
#else
constexpr int POSIX_SO_PEERPIDFD = 77;
#endif
#ifdef PIDFD_SIGNAL_PROCESS_GROUP
constexpr unsigned POSIX_PIDFD_SIGNAL_PROCESS_GROUP = PIDFD_SIGNAL_PROCESS_GROUP;
#else
constexpr unsigned POSIX_PIDFD_SIGNAL_PROCESS_GROUP = 1u << 2;
#endif

// Windows reports an information buffer of the wrong size with this error.
constexpr DWORD POSIX_ERROR_BAD_LENGTH = 24;

static const char POSIX_JOB_NAME_PREFIX[] = "corvane-job";

// ---- Socket names.

static const uint32_t posix_sha256_rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

static uint32_t posix_rotate_right(uint32_t value, int bits) {
  return (value >> bits) | (value << (32 - bits));
}

static void posix_sha256_block(uint32_t state[8], const uint8_t block[64]) {
  uint32_t schedule[64];
  for (int i = 0; i < 16; i++) {
    schedule[i] = (static_cast<uint32_t>(block[i * 4]) << 24) |
                  (static_cast<uint32_t>(block[i * 4 + 1]) << 16) |
                  (static_cast<uint32_t>(block[i * 4 + 2]) << 8) |
                  static_cast<uint32_t>(block[i * 4 + 3]);
  }
  for (int i = 16; i < 64; i++) {
    uint32_t low = posix_rotate_right(schedule[i - 15], 7) ^
                   posix_rotate_right(schedule[i - 15], 18) ^ (schedule[i - 15] >> 3);
    uint32_t high = posix_rotate_right(schedule[i - 2], 17) ^
                    posix_rotate_right(schedule[i - 2], 19) ^ (schedule[i - 2] >> 10);
    schedule[i] = schedule[i - 16] + low + schedule[i - 7] + high;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; i++) {
    uint32_t sum1 = posix_rotate_right(e, 6) ^ posix_rotate_right(e, 11) ^ posix_rotate_right(e, 25);
    uint32_t choice = (e & f) ^ (~e & g);
    uint32_t first = h + sum1 + choice + posix_sha256_rounds[i] + schedule[i];
    uint32_t sum0 = posix_rotate_right(a, 2) ^ posix_rotate_right(a, 13) ^ posix_rotate_right(a, 22);
    uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    uint32_t second = sum0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + first;
    d = c;
    c = b;
    b = a;
    a = first + second;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void posix_sha256(const uint8_t* data, size_t bytes, uint8_t digest[POSIX_SHA256_BYTES]) {
  uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  size_t done = 0;
  while (bytes - done >= 64) {
    posix_sha256_block(state, data + done);
    done += 64;
  }
  // The tail, the 0x80 marker and the message length in bits fill one or two
  // final blocks.
  uint8_t tail[128];
  memset(tail, 0, sizeof(tail));
  size_t rest = bytes - done;
  if (rest > 0) memcpy(tail, data + done, rest);
  tail[rest] = 0x80;
  size_t tail_bytes = rest < 56 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(bytes) * 8;
  for (int i = 0; i < 8; i++) {
    tail[tail_bytes - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  }
  posix_sha256_block(state, tail);
  if (tail_bytes == 128) posix_sha256_block(state, tail + 64);
  for (int i = 0; i < 8; i++) {
    digest[i * 4] = static_cast<uint8_t>(state[i] >> 24);
    digest[i * 4 + 1] = static_cast<uint8_t>(state[i] >> 16);
    digest[i * 4 + 2] = static_cast<uint8_t>(state[i] >> 8);
    digest[i * 4 + 3] = static_cast<uint8_t>(state[i]);
  }
}

size_t posix_job_address(const char* name, size_t name_bytes, uint32_t uid, char* path) {
  // The abstract namespace is shared by every user of the network namespace,
  // while Windows keeps named objects per session; the user's ID in the name
  // keeps the jobs of different users apart. A name that fits follows "/", a
  // digest follows "#", so the two forms never meet.
  char head[48];
  int head_bytes = snprintf(head, sizeof(head), "%s/%u/", POSIX_JOB_NAME_PREFIX, uid);
  size_t used = 1 + static_cast<size_t>(head_bytes);
  memset(path, 0, POSIX_JOB_ADDRESS_BYTES);
  if (used + name_bytes <= POSIX_JOB_ADDRESS_BYTES) {
    memcpy(path + 1, head, static_cast<size_t>(head_bytes));
    memcpy(path + used, name, name_bytes);
    return used + name_bytes;
  }
  uint8_t digest[POSIX_SHA256_BYTES];
  posix_sha256(reinterpret_cast<const uint8_t*>(name), name_bytes, digest);
  head_bytes = snprintf(head, sizeof(head), "%s#%u#", POSIX_JOB_NAME_PREFIX, uid);
  used = 1 + static_cast<size_t>(head_bytes);
  memcpy(path + 1, head, static_cast<size_t>(head_bytes));
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < POSIX_SHA256_BYTES; i++) {
    path[used++] = digits[digest[i] >> 4];
    path[used++] = digits[digest[i] & 0x0F];
  }
  return used;
}

// The socket address of a named job; false with the last error set when the
// name is not valid UTF-16.
static bool posix_job_socket_address(LPCWSTR name, sockaddr_un* address, socklen_t* length) {
  char* text = posix_wide_to_utf8(name, posix_wide_length(name));
  if (text == NULL) return false;
  memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  size_t used = posix_job_address(text, strlen(text), static_cast<uint32_t>(geteuid()),
                                  address->sun_path);
  free(text);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + used);
  return true;
}

// ---- Job handles.

enum posix_job_role {
  // Made by CreateJobObjectW: fd is the listener and the members are known.
  POSIX_JOB_OWNER = 1,
  // Made by OpenJobObjectW: fd is a connection to the owner, which
  // AssignProcessToJobObject spends to place the calling process.
  POSIX_JOB_OPENED = 2,
  // Made by CreateJobObjectW for a name that is taken: it stands for a job
  // held elsewhere and can only be closed, which its caller does at once.
  POSIX_JOB_EXISTING = 3
};

struct posix_job_member {
  // The accepted connection. Its closing hangs up the member's armed socket.
  int connection;
  // A pidfd of the process that connected, which leads the member's group,
  // or -1 where the kernel gives none.
  int pidfd;
  pid_t group;
  // Set once the member has parked its socket, which it does only after
  // arming it for its own group: a connection that has not done so yet is a
  // process between OpenJobObjectW and AssignProcessToJobObject.
  bool joined;
};

struct posix_job_state {
  int role;
  // For an opened handle: the calling process has been placed through it.
  bool assigned;
  posix_job_member* members;
  size_t member_count;
  size_t member_capacity;
};

static void posix_job_release(posix_handle* handle) {
  posix_job_state* state = static_cast<posix_job_state*>(handle->state);
  if (state == NULL) return;
  // Closing the accepted connections (and then the listener, which CloseHandle
  // closes after this) is what makes the kernel kill every member group.
  for (size_t i = 0; i < state->member_count; i++) {
    posix_close_quietly(state->members[i].connection);
    posix_close_quietly(state->members[i].pidfd);
  }
  free(state->members);
  free(state);
  handle->state = NULL;
}

static posix_handle* posix_job_handle_new(int role, int fd) {
  posix_handle* handle =
      posix_handle_new(POSIX_HANDLE_JOB, fd, sizeof(posix_job_state), posix_job_release);
  if (handle == NULL) return NULL;
  static_cast<posix_job_state*>(handle->state)->role = role;
  return handle;
}

// The job handle of a role; false with the last error set otherwise. Only the
// owner knows the members, so only its handle can answer questions about them.
static posix_job_state* posix_job_of(HANDLE job, int role, posix_handle** object) {
  *object = posix_handle_of(job, POSIX_HANDLE_JOB);
  if (*object == NULL) return NULL;
  posix_job_state* state = static_cast<posix_job_state*>((*object)->state);
  if (state->role != role) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return NULL;
  }
  return state;
}

static long posix_pidfd_send_signal(int pidfd, int signal_number, unsigned flags) {
  return syscall(SYS_pidfd_send_signal, pidfd, signal_number, NULL, flags);
}

// Whether the member's group still has a process (zombies included). The
// pidfd names the group exactly; the group number alone could have been given
// to a new group after the old one died, a risk taken only where the kernel
// gives no pidfd or cannot signal a group through one.
static bool posix_member_group_exists(const posix_job_member* member) {
  if (member->pidfd >= 0) {
    if (posix_pidfd_send_signal(member->pidfd, 0, POSIX_PIDFD_SIGNAL_PROCESS_GROUP) == 0) return true;
    if (errno == ESRCH) return false;
    if (errno == EPERM) return true;
  }
  return kill(-member->group, 0) == 0 || errno == EPERM;
}

static void posix_job_forget(posix_job_state* state, size_t index) {
  posix_close_quietly(state->members[index].connection);
  posix_close_quietly(state->members[index].pidfd);
  state->members[index] = state->members[state->member_count - 1];
  state->member_count--;
}

// Accepts every pending connection without blocking and settles which
// connections are members. False with the last error set when accepting fails.
static bool posix_job_take_pending(posix_handle* object, posix_job_state* state) {
  for (;;) {
    int connection = accept4(object->fd, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      posix_set_last_error_from_errno(errno);
      return false;
    }
    // Any user's process can reach an abstract name. A peer of another user
    // is never a member, and no group of its choosing is ever signalled; nor
    // is a peer whose PID cannot be told here.
    ucred peer;
    socklen_t size = sizeof(peer);
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != geteuid() || peer.pid <= 1) {
      posix_close_quietly(connection);
      continue;
    }
    int pidfd = -1;
    size = sizeof(pidfd);
    if (getsockopt(connection, SOL_SOCKET, POSIX_SO_PEERPIDFD, &pidfd, &size) != 0) pidfd = -1;
    if (state->member_count == state->member_capacity) {
      size_t capacity = state->member_capacity == 0 ? 4 : state->member_capacity * 2;
      posix_job_member* grown = static_cast<posix_job_member*>(
          realloc(state->members, capacity * sizeof(posix_job_member)));
      if (grown == NULL) {
        posix_close_quietly(connection);
        posix_close_quietly(pidfd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
      }
      state->members = grown;
      state->member_capacity = capacity;
    }
    // A member leads its own group, so the group is numbered by its PID.
    posix_job_member* member = &state->members[state->member_count++];
    member->connection = connection;
    member->pidfd = pidfd;
    member->group = peer.pid;
    member->joined = false;
  }
  size_t index = 0;
  while (index < state->member_count) {
    posix_job_member* member = &state->members[index];
    if (!member->joined) {
      pollfd ready = {member->connection, POLLIN | POLLRDHUP, 0};
      if (poll(&ready, 1, 0) > 0) {
        if (ready.revents & POLLIN) {
          member->joined = true;
        } else if (ready.revents & (POLLHUP | POLLRDHUP | POLLERR)) {
          // It went away without joining, like a handle from OpenJobObjectW
          // closed unused.
          posix_job_forget(state, index);
          continue;
        }
      }
    } else if (!posix_member_group_exists(member)) {
      // A group that has no process left can never gain one again. Even where
      // only its number is known this is safe: while the group had a process,
      // its number could not have gone to another.
      posix_job_forget(state, index);
      continue;
    }
    index++;
  }
  return true;
}

// Whether a process group is one of the job's live member groups.
static bool posix_job_has_group(const posix_job_state* state, pid_t group) {
  for (size_t i = 0; i < state->member_count; i++) {
    const posix_job_member* member = &state->members[i];
    if (member->joined && member->group == group && posix_member_group_exists(member)) return true;
  }
  return false;
}

// Counts the processes in /proc, zombies left out, whose group is a live
// member group. False with the last error set when /proc cannot be read.
static bool posix_job_count_processes(const posix_job_state* state, DWORD* count) {
  *count = 0;
  pid_t* groups = static_cast<pid_t*>(calloc(state->member_count + 1, sizeof(pid_t)));
  if (groups == NULL) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  size_t group_count = 0;
  for (size_t i = 0; i < state->member_count; i++) {
    const posix_job_member* member = &state->members[i];
    if (member->joined && posix_member_group_exists(member)) groups[group_count++] = member->group;
  }
  if (group_count == 0) {
    free(groups);
    return true;
  }
  DIR* processes = opendir("/proc");
  if (processes == NULL) {
    posix_set_last_error_from_errno(errno);
    free(groups);
    return false;
  }
  dirent* entry;
  while ((entry = readdir(processes)) != NULL) {
    const char* digit = entry->d_name;
    while (*digit >= '0' && *digit <= '9') digit++;
    if (digit == entry->d_name || *digit != '\0') continue;
    char path[sizeof(entry->d_name) + 16];
    snprintf(path, sizeof(path), "/proc/%s/stat", entry->d_name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    // A process that ended since the listing is simply not counted.
    if (fd < 0) continue;
    char text[512];
    ssize_t got = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (got <= 0) continue;
    text[got] = '\0';
    // The command name in parentheses may hold any character, ")" included,
    // so the fields are read after the last ")".
    const char* fields = strrchr(text, ')');
    if (fields == NULL) continue;
    char process_state = 0;
    int parent = 0;
    int group = 0;
    if (sscanf(fields + 1, " %c %d %d", &process_state, &parent, &group) != 3) continue;
    // A zombie keeps its group but has ended, as Windows counts it.
    if (process_state == 'Z' || process_state == 'X') continue;
    for (size_t i = 0; i < group_count; i++) {
      if (groups[i] == group) {
        (*count)++;
        break;
      }
    }
  }
  closedir(processes);
  free(groups);
  return true;
}

// ---- The Windows calls.

HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES security, LPCWSTR name) {
  // The layer's handles are never inherited, whatever security asks.
  (void)security;
  sockaddr_un address;
  socklen_t length = sizeof(sa_family_t);
  // As on Windows, a job without a name, or with an empty one, is unnamed:
  // the kernel picks an unused abstract name of its own.
  if (name != NULL && name[0] != 0) {
    if (!posix_job_socket_address(name, &address, &length)) return NULL;
  } else {
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    posix_set_last_error_from_errno(errno);
    return NULL;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    int error = errno;
    posix_close_quietly(fd);
    if (error != EADDRINUSE) {
      posix_set_last_error_from_errno(error);
      return NULL;
    }
    // Windows gives a handle to the existing job together with
    // ERROR_ALREADY_EXISTS. Connecting to that job would put a stranger in
    // its owner's queue, so the handle stands for it without touching it.
    posix_handle* existing = posix_job_handle_new(POSIX_JOB_EXISTING, -1);
    if (existing == NULL) return NULL;
    SetLastError(ERROR_ALREADY_EXISTS);
    return existing;
  }
  if (listen(fd, SOMAXCONN) != 0) {
    int error = errno;
    posix_close_quietly(fd);
    posix_set_last_error_from_errno(error);
    return NULL;
  }
  posix_handle* handle = posix_job_handle_new(POSIX_JOB_OWNER, fd);
  if (handle == NULL) return NULL;
  // A new job clears the last error, which is how the caller tells it from an
  // existing one.
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE OpenJobObjectW(DWORD access, BOOL inherit, LPCWSTR name) {
  // An opened handle can place the calling process and nothing else, which
  // is all that the access a joining process asks for covers; it is never
  // inherited.
  (void)access;
  (void)inherit;
  if (name == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
  // Windows resolves an empty name to the directory of named objects, which
  // is no job.
  if (name[0] == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return NULL;
  }
  sockaddr_un address;
  socklen_t length = 0;
  if (!posix_job_socket_address(name, &address, &length)) return NULL;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    posix_set_last_error_from_errno(errno);
    return NULL;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    int error = errno;
    posix_close_quietly(fd);
    if (error == ECONNREFUSED) {
      // Nothing listens under the name: no job has it.
      SetLastError(ERROR_FILE_NOT_FOUND);
    } else if (error == EPROTOTYPE) {
      // The name belongs to a socket of another kind, as a Windows name can
      // belong to an object of another type.
      SetLastError(ERROR_INVALID_HANDLE);
    } else {
      posix_set_last_error_from_errno(error);
    }
    return NULL;
  }
  // The listener's credentials are those of the process that made it. A job
  // of another user is refused: it could signal nothing of ours, and its
  // owner could not be trusted to keep it.
  ucred owner;
  socklen_t size = sizeof(owner);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &owner, &size) != 0) {
    int error = errno;
    posix_close_quietly(fd);
    posix_set_last_error_from_errno(error);
    return NULL;
  }
  if (owner.uid != geteuid()) {
    posix_close_quietly(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return NULL;
  }
  return posix_job_handle_new(POSIX_JOB_OPENED, fd);
}

BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS information_class, LPVOID information,
                             DWORD information_length) {
  posix_handle* object = NULL;
  if (posix_job_of(job, POSIX_JOB_OWNER, &object) == NULL) return FALSE;
  if (information_class != JobObjectExtendedLimitInformation || information == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (information_length != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
    SetLastError(POSIX_ERROR_BAD_LENGTH);
    return FALSE;
  }
  // A job of this layer is kill-on-close from its creation and can hold no
  // other limit, so kill-on-close alone is the one setting it accepts.
  const JOBOBJECT_EXTENDED_LIMIT_INFORMATION* limits =
      static_cast<const JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(information);
  if (limits->BasicLimitInformation.LimitFlags != JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return TRUE;
}

BOOL QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS information_class,
                               LPVOID information, DWORD information_length,
                               LPDWORD return_length) {
  posix_handle* object = NULL;
  posix_job_state* state = posix_job_of(job, POSIX_JOB_OWNER, &object);
  if (state == NULL) return FALSE;
  if (information_class != JobObjectBasicAccountingInformation || information == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (information_length < sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION)) {
    SetLastError(POSIX_ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (!posix_job_take_pending(object, state)) return FALSE;
  DWORD active = 0;
  if (!posix_job_count_processes(state, &active)) return FALSE;
  // Only the live processes can be known here, not times, page faults or the
  // processes that have ended, so the total is the active count.
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION* accounting =
      static_cast<JOBOBJECT_BASIC_ACCOUNTING_INFORMATION*>(information);
  memset(accounting, 0, sizeof(*accounting));
  accounting->ActiveProcesses = active;
  accounting->TotalProcesses = active;
  if (return_length != NULL) *return_length = sizeof(*accounting);
  return TRUE;
}

BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) {
  posix_handle* object = NULL;
  posix_job_state* state = posix_job_of(job, POSIX_JOB_OPENED, &object);
  if (state == NULL) return FALSE;
  pid_t pid = 0;
  int pidfd = -1;
  if (!posix_process_of(process, &pid, &pidfd)) return FALSE;
  pid_t self = getpid();
  // Only the calling process can move itself into a group of its own and arm
  // its socket; another process cannot be placed from outside.
  if (pid != self) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (state->assigned) return TRUE;

  int fd = object->fd;
  int error = 0;
  DWORD failure = ERROR_SUCCESS;
  pid_t old_group = getpgid(0);
  bool moved = false;
  int flags = fcntl(fd, F_GETFL);
  bool armed = false;
  char payload = 'j';
  iovec data = {&payload, 1};
  union {
    cmsghdr header;
    char bytes[CMSG_SPACE(sizeof(int))];
  } control;
  msghdr message;
  cmsghdr* rights = NULL;
  pollfd owner = {fd, POLLIN | POLLRDHUP, 0};

  if (old_group < 0 || flags < 0) {
    error = errno;
    goto fail;
  }
  // The kill reaches a process group, so the member leads its own: the
  // tool's group, which it started in, must never be the target.
  if (old_group != self) {
    if (setpgid(0, 0) != 0) {
      error = errno;
      goto fail;
    }
    moved = true;
  }
  if (getpgid(0) != self) {
    failure = ERROR_ACCESS_DENIED;
    goto fail;
  }
  // Armed before the owner is checked, so that no moment is left in which the
  // owner could go without the kernel killing the group.
  if (fcntl(fd, F_SETOWN, -self) != 0 || fcntl(fd, F_SETSIG, SIGKILL) != 0 ||
      fcntl(fd, F_SETFL, flags | O_ASYNC) != 0) {
    error = errno;
    goto fail;
  }
  armed = true;
  if (poll(&owner, 1, 0) < 0) {
    error = errno;
    goto fail;
  }
  if (owner.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) {
    // The owner has gone, and the job with it: joining now would leave the
    // process running outside any job.
    failure = ERROR_BROKEN_PIPE;
    goto fail;
  }
  // The socket travels in its own message into the owner's queue, which no
  // one reads, and so lives as long as the owner's end of the connection.
  memset(&control, 0, sizeof(control));
  memset(&message, 0, sizeof(message));
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof(control.bytes);
  rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(rights), &fd, sizeof(int));
  if (sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
    error = errno;
    goto fail;
  }
  state->assigned = true;
  return TRUE;

fail:
  // A failed join leaves the process as it found it: outside the job, in its
  // old group, its socket disarmed.
  if (armed) fcntl(fd, F_SETFL, flags);
  if (moved) setpgid(0, old_group);
  if (failure != ERROR_SUCCESS) {
    SetLastError(failure);
  } else {
    posix_set_last_error_from_errno(error);
  }
  return FALSE;
}

BOOL IsProcessInJob(HANDLE process, HANDLE job, PBOOL result) {
  pid_t pid = 0;
  int pidfd = -1;
  if (!posix_process_of(process, &pid, &pidfd)) return FALSE;
  posix_handle* object = NULL;
  posix_job_state* state = posix_job_of(job, POSIX_JOB_OWNER, &object);
  if (state == NULL) return FALSE;
  if (result == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!posix_job_take_pending(object, state)) return FALSE;
  *result = FALSE;
  pid_t group = getpgid(pid);
  if (group < 0) {
    // A process that has ended and been reaped belongs to no group any more.
    if (errno == ESRCH) return TRUE;
    posix_set_last_error_from_errno(errno);
    return FALSE;
  }
  // The group read by PID is the handle's process's only if that process has
  // not been reaped since, which would have let its PID go to another.
  if (pidfd >= 0 && posix_pidfd_send_signal(pidfd, 0, 0) != 0 && errno == ESRCH) return TRUE;
  *result = posix_job_has_group(state, group) ? TRUE : FALSE;
  return TRUE;
}

BOOL TerminateJobObject(HANDLE job, UINT exit_code) {
  // Members end by SIGKILL, which carries no exit code.
  (void)exit_code;
  posix_handle* object = NULL;
  posix_job_state* state = posix_job_of(job, POSIX_JOB_OWNER, &object);
  if (state == NULL) return FALSE;
  if (!posix_job_take_pending(object, state)) return FALSE;
  int first_error = 0;
  for (size_t i = 0; i < state->member_count; i++) {
    const posix_job_member* member = &state->members[i];
    if (!member->joined) continue;
    if (member->pidfd >= 0) {
      if (posix_pidfd_send_signal(member->pidfd, SIGKILL, POSIX_PIDFD_SIGNAL_PROCESS_GROUP) == 0 ||
          errno == ESRCH) {
        continue;
      }
      // EINVAL: a kernel that cannot signal a group through a pidfd; the
      // group number is used instead.
      if (errno != EINVAL) {
        if (first_error == 0) first_error = errno;
        continue;
      }
    }
    if (kill(-member->group, SIGKILL) != 0 && errno != ESRCH && first_error == 0) {
      first_error = errno;
    }
  }
  if (first_error != 0) {
    posix_set_last_error_from_errno(first_error);
    return FALSE;
  }
  return TRUE;
}
