/* The C floor of the tree rows of bench/run.js: the same work in C alone, with
 * the system calls corvane's Linux side makes for it, so that a ratio can be
 * read against what no binding could undercut. Prints nanoseconds per
 * operation (the median over the rounds), one line.
 *   floor walk <dir> <rounds>     getdents64 + fstatat per name, openat per directory
 *   floor list <dir> <rounds>     getdents64 + fstatat per name of one directory
 *   floor rmtree <parent> <name>...  each tree moved once into a private
 *                                 directory and cleared there with unlinkat */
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

int main(int argc, char** argv) {
  if (argc < 4) return 1;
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
