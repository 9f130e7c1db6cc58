/* The C floor of the tree rows of bench/run.js: the same work in C alone, with
 * the system calls corvane's Linux side makes for it, so that a ratio can be
 * read against what no binding could undercut. Prints nanoseconds per
 * operation (the median over the rounds), one line.
 *   floor walk <dir> <rounds>     getdents64 + fstatat per name, openat per directory
 *   floor list <dir> <rounds>     getdents64 + fstatat per name of one directory
 *   floor rmtree <parent> <name>...  each tree moved once into a private
 *                                 directory and cleared there with unlinkat
 * and of the writing rows, each in a fresh directory, per operation:
 *   floor create <dir> <rounds>   openat(O_CREAT|O_EXCL) + pwrite 4 KiB + close
 *   floor publish <dir> <rounds>  O_TMPFILE + pwrite 4 KiB + linkat + close
 *   floor mkdir <dir> <rounds>    mkdirat + openat(O_DIRECTORY|O_NOFOLLOW) + fstat + close
 *   floor rename <dir> <rounds>   openat(O_PATH) + fstat + renameat2(NOREPLACE) + fstatat + close
 *   floor extract <dir> <rounds> <files>  per 100 files a directory as mkdir,
 *                                 per file as publish (64 bytes)
 * and of the single-call rows, each the sequence corvane makes for one
 * operation, timed in batches (the median batch, per operation):
 *   floor entries <dir> <rounds>          lseek + getdents64 until the end
 *   floor stat <file> <rounds>            fstat
 *   floor open-entry <dir> <name> <rounds>  openat O_PATH, faccessat2, statx, fstat, close
 *   floor open-root <dir> <rounds>        open O_RDONLY|O_DIRECTORY, close
 *   floor read <file> <rounds>            fstat, pread of the whole file, fstat
 *   floor chunk <file> <rounds>           fstat, pread of 64 KiB, fstat
 *   floor walk-entries <dir> <rounds>     the walk of entries, openEntry, stat and close
 *   floor remove <dir> <count>            the removal through a held parent and the
 *                                         private directory it keeps (count files made
 *                                         untimed first) */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

struct record {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[];
};

static uint64_t now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

static int dot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

/* Visits every name of fd; descends (walk) or removes (rmtree) directories. */
static long tree(int fd, int mode, long* count) {
  char buffer[16384];
  long size = 0;
  for (;;) {
    long got = syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
    if (got <= 0) return got < 0 ? -1 : size;
    for (long at = 0; at < got;) {
      struct record* entry = (struct record*)(buffer + at);
      at += entry->reclen;
      if (dot(entry->name)) continue;
      struct stat status;
      if (fstatat(fd, entry->name, &status, AT_SYMLINK_NOFOLLOW) != 0) return -1;
      (*count)++;
      size += status.st_size;
      if (S_ISDIR(status.st_mode) && mode != 'l') {
        int child = openat(fd, entry->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) return -1;
        long below = tree(child, mode, count);
        close(child);
        if (below < 0) return -1;
        size += below;
        if (mode == 'r' && unlinkat(fd, entry->name, AT_REMOVEDIR) != 0) return -1;
      } else if (mode == 'r' && unlinkat(fd, entry->name, 0) != 0) {
        return -1;
      }
    }
  }
}

static int compare(const void* a, const void* b) {
  uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
  return x < y ? -1 : x > y;
}

static uint64_t once(int mode, const char* dir, const char* name) {
  uint64_t start = now();
  long count = 0;
  if (mode == 'r') {
    int parent = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    char private_name[64];
    snprintf(private_name, sizeof(private_name), ".floor-%ld", (long)getpid());
    if (parent < 0 || mkdirat(parent, private_name, 0300) != 0) exit(2);
    int private_fd = openat(parent, private_name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (renameat(parent, name, private_fd, "tree") != 0) exit(2);
    int fd = openat(private_fd, "tree", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || tree(fd, mode, &count) < 0) exit(3);
    close(fd);
    if (unlinkat(private_fd, "tree", AT_REMOVEDIR) != 0 || unlinkat(parent, private_name, AT_REMOVEDIR) != 0) exit(3);
    close(private_fd);
    close(parent);
  } else {
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || tree(fd, mode, &count) < 0) exit(3);
    close(fd);
  }
  return now() - start;
}

/* The writing operations, as corvane's Linux side makes them. */
#define OPERATIONS 2000
static char page[4096];

static void publish_at(int dir, const char* name, size_t size) {
  char proc[64];
  int fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0 || pwrite(fd, page, size, 0) != (ssize_t)size) exit(3);
  snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, proc, dir, name, AT_SYMLINK_FOLLOW) != 0) exit(3);
  close(fd);
}

static void mkdir_at(int dir, const char* name) {
  struct stat status;
  if (mkdirat(dir, name, 0777) != 0) exit(3);
  int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &status) != 0) exit(3);
  close(fd);
}

/* Nanoseconds per operation of one round of OPERATIONS in a fresh directory. */
static uint64_t writing_round(int mode, const char* base, int round, int files) {
  char dir_name[64], name[64];
  int parent = open(base, O_PATH | O_DIRECTORY | O_CLOEXEC);
  snprintf(dir_name, sizeof(dir_name), "r%d", round);
  if (parent < 0 || mkdirat(parent, dir_name, 0777) != 0) exit(2);
  int dir = openat(parent, dir_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) exit(2);
  int count = mode == 'x' ? files : OPERATIONS;
  if (mode == 'n') {
    for (int at = 0; at < count; at++) {
      snprintf(name, sizeof(name), "n%d", at);
      int fd = openat(dir, name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
      if (fd < 0) exit(2);
      close(fd);
    }
  }
  uint64_t start = now();
  for (int at = 0; at < count; at++) {
    snprintf(name, sizeof(name), "n%d", at);
    if (mode == 'c') {
      int fd = openat(dir, name, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 || pwrite(fd, page, sizeof(page), 0) != (ssize_t)sizeof(page)) exit(3);
      close(fd);
    } else if (mode == 'p') {
      publish_at(dir, name, sizeof(page));
    } else if (mode == 'm') {
      mkdir_at(dir, name);
    } else if (mode == 'n') {
      struct stat held, moved;
      char to[72];
      snprintf(to, sizeof(to), "%s.moved", name);
      int fd = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 || fstat(fd, &held) != 0) exit(3);
      if (syscall(SYS_renameat2, dir, name, dir, to, 1 /* RENAME_NOREPLACE */) != 0) exit(3);
      if (fstatat(dir, to, &moved, AT_SYMLINK_NOFOLLOW) != 0 || moved.st_ino != held.st_ino) exit(3);
      close(fd);
    } else {
      char sub[32];
      snprintf(sub, sizeof(sub), "d%d", at / 100);
      if (at % 100 == 0) mkdir_at(dir, sub);
      int child = openat(dir, sub, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) exit(3);
      publish_at(child, name, 64);
      close(child);
    }
  }
  uint64_t elapsed = now() - start;
  close(dir);
  close(parent);
  return mode == 'x' ? elapsed : elapsed / (uint64_t)count;
}

/* ---- The single-call rows ---- */

static int row_fd = -1;
static int row_file = -1;
static const char* row_name;
static char* row_buffer;
static size_t row_size;
static unsigned row_serial;

static void fail(int code) { exit(code); }

static void op_entries(void) {
  char buffer[16384];
  if (lseek(row_fd, 0, SEEK_SET) < 0) fail(3);
  while (syscall(SYS_getdents64, row_fd, buffer, sizeof(buffer)) > 0) {}
}

static void op_stat(void) {
  struct stat status;
  if (fstat(row_file, &status) != 0) fail(3);
}

static int open_entry(int dir, const char* name, struct stat* status) {
  struct statx seen;
  int fd = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || syscall(SYS_faccessat2, fd, "", R_OK, AT_EMPTY_PATH | AT_EACCESS) != 0 ||
      syscall(SYS_statx, fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &seen) != 0 ||
      fstat(fd, status) != 0) {
    fail(3);
  }
  return fd;
}

static void op_open_entry(void) {
  struct stat status;
  close(open_entry(row_fd, row_name, &status));
}

static void op_open_root(void) {
  int fd = open(row_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail(3);
  close(fd);
}

static void op_read(void) {
  struct stat before, after;
  if (fstat(row_file, &before) != 0 || pread(row_file, row_buffer, row_size, 0) != (ssize_t)row_size ||
      fstat(row_file, &after) != 0) {
    fail(3);
  }
}

static void op_chunk(void) {
  struct stat before, after;
  off_t at = (off_t)(row_serial++ % (row_size / 65536)) * 65536;
  if (fstat(row_file, &before) != 0 || pread(row_file, row_buffer, 65536, at) != 65536 ||
      fstat(row_file, &after) != 0) {
    fail(3);
  }
}

/* walkCorvane of bench/run.js: every name opened as an entry and inspected,
 * a directory opened again for listing and descended into. */
static void walk_entries(int fd) {
  char buffer[16384];
  if (lseek(fd, 0, SEEK_SET) < 0) fail(3);
  for (;;) {
    long got = syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
    if (got < 0) fail(3);
    if (got == 0) return;
    for (long at = 0; at < got;) {
      struct record* entry = (struct record*)(buffer + at);
      at += entry->reclen;
      if (dot(entry->name)) continue;
      struct stat status;
      int child = open_entry(fd, entry->name, &status);
      if (S_ISDIR(status.st_mode)) {
        int listing = openat(child, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0) fail(3);
        walk_entries(listing);
        close(listing);
      }
      close(child);
    }
  }
}

static void op_walk_entries(void) {
  int fd = open(row_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail(3);
  walk_entries(fd);
  close(fd);
}

/* The removal of one file as corvane's Linux side makes it with the private
 * directory kept by the parent handle: the open and compare, then the checks
 * around the move into the kept directory, the unlink and its confirmation. */
static int kept_fd = -1;
static struct stat kept_status;

static void remove_one(const char* name) {
  struct stat self, now, after_move, moved, confirm;
  char inner[32];
  int fd = open_entry(row_fd, name, &self);
  (void)geteuid();
  if (fstat(kept_fd, &now) != 0) fail(3);
  snprintf(inner, sizeof(inner), "%016x", row_serial++);
  if (syscall(SYS_renameat2, row_fd, name, kept_fd, inner, 1 /* RENAME_NOREPLACE */) != 0 ||
      fstat(kept_fd, &after_move) != 0 || fstatat(kept_fd, inner, &moved, AT_SYMLINK_NOFOLLOW) != 0 ||
      fstat(kept_fd, &now) != 0 || unlinkat(kept_fd, inner, 0) != 0 || fstat(fd, &confirm) != 0 ||
      confirm.st_nlink != 0 || fstat(kept_fd, &kept_status) != 0) {
    fail(3);
  }
  close(fd);
}

static int run_remove(const char* dir, int count) {
  char name[64];
  row_fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (row_fd < 0 || mkdirat(row_fd, ".floor-kept", 0300) != 0) return 2;
  kept_fd = openat(row_fd, ".floor-kept", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  for (int at = 0; at < count; at++) {
    snprintf(name, sizeof(name), "floor-%d", at);
    int made = openat(row_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made < 0) return 2;
    close(made);
  }
  uint64_t start = now();
  for (int at = 0; at < count; at++) {
    snprintf(name, sizeof(name), "floor-%d", at);
    remove_one(name);
  }
  uint64_t elapsed = now() - start;
  unlinkat(row_fd, ".floor-kept", AT_REMOVEDIR);
  printf("%llu\n", (unsigned long long)(elapsed / (uint64_t)count));
  return 0;
}

/* Batches of operations that take about 10 ms each; the median batch. */
static int run_row(void (*op)(void), int rounds) {
  uint64_t start = now();
  long batch = 0;
  while (now() - start < 10000000u) {
    op();
    batch++;
  }
  uint64_t* times = calloc((size_t)rounds, sizeof(uint64_t));
  for (int round = 0; round < rounds; round++) {
    uint64_t begin = now();
    for (long at = 0; at < batch; at++) op();
    times[round] = (now() - begin) / (uint64_t)batch;
  }
  qsort(times, (size_t)rounds, sizeof(uint64_t), compare);
  printf("%llu\n", (unsigned long long)times[rounds / 2]);
  return 0;
}

static int open_file(const char* file) {
  row_file = open(file, O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (row_file < 0 || fstat(row_file, &status) != 0) return -1;
  row_size = (size_t)status.st_size;
  row_buffer = malloc(row_size > 65536 ? row_size : 65536);
  return 0;
}

static int single_call_row(int argc, char** argv) {
  const char* row = argv[1];
  int rounds = atoi(argv[argc - 1]);
  if (strcmp(row, "remove") == 0) return run_remove(argv[2], rounds);
  if (strcmp(row, "entries") == 0 || strcmp(row, "open-entry") == 0) {
    row_fd = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (row_fd < 0) return 2;
    if (strcmp(row, "entries") == 0) return run_row(op_entries, rounds);
    row_name = argv[3];
    return run_row(op_open_entry, rounds);
  }
  if (strcmp(row, "open-root") == 0 || strcmp(row, "walk-entries") == 0) {
    row_name = argv[2];
    return run_row(strcmp(row, "open-root") == 0 ? op_open_root : op_walk_entries, rounds);
  }
  if (open_file(argv[2]) != 0) return 2;
  if (strcmp(row, "stat") == 0) return run_row(op_stat, rounds);
  if (strcmp(row, "read") == 0) return run_row(op_read, rounds);
  if (strcmp(row, "chunk") == 0) return run_row(op_chunk, rounds);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 4) return 1;
  const char* mode_name = argv[1];
  if (strcmp(mode_name, "create") == 0 || strcmp(mode_name, "publish") == 0 ||
      strcmp(mode_name, "mkdir") == 0 || strcmp(mode_name, "rename") == 0 ||
      strcmp(mode_name, "extract") == 0) {
    int mode = strcmp(argv[1], "create") == 0 ? 'c' : strcmp(argv[1], "publish") == 0 ? 'p'
             : strcmp(argv[1], "mkdir") == 0 ? 'm' : strcmp(argv[1], "rename") == 0 ? 'n' : 'x';
    int rounds = atoi(argv[3]);
    int files = argc > 4 ? atoi(argv[4]) : 0;
    uint64_t* times = calloc((size_t)rounds, sizeof(uint64_t));
    for (int round = 0; round < rounds; round++) times[round] = writing_round(mode, argv[2], round, files);
    qsort(times, (size_t)rounds, sizeof(uint64_t), compare);
    printf("%llu\n", (unsigned long long)times[rounds / 2]);
    return 0;
  }
  if (strcmp(argv[1], "walk") != 0 && strcmp(argv[1], "list") != 0 && strcmp(argv[1], "rmtree") != 0) {
    return single_call_row(argc, argv);
  }
  int mode = strcmp(argv[1], "walk") == 0 ? 'w' : strcmp(argv[1], "list") == 0 ? 'l' : 'r';
  int rounds = mode == 'r' ? argc - 3 : atoi(argv[3]);
  uint64_t* times = calloc((size_t)rounds, sizeof(uint64_t));
  for (int round = 0; round < rounds; round++) {
    times[round] = once(mode, argv[2], mode == 'r' ? argv[3 + round] : NULL);
  }
  qsort(times, (size_t)rounds, sizeof(uint64_t), compare);
  printf("%llu\n", (unsigned long long)times[rounds / 2]);
  return 0;
}
