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
 *                                 per file as publish (64 bytes) */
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

int main(int argc, char** argv) {
  if (argc < 4) return 1;
  const char* writing = "create publish mkdir rename extract";
  if (strstr(writing, argv[1]) != NULL) {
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
