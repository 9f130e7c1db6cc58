/* The C floor of the tree rows of bench/run.js under Windows (and Wine): the
 * same calls as corvane's Windows side, in C alone. Prints nanoseconds per
 * operation (the median over the rounds), one line.
 *   floor.exe walk <dir> <rounds>    per directory: a relative open, one volume
 *                                    query and the FileIdBothDirectoryInfo listing
 *   floor.exe rmtree <parent> <name>...  per entry: a relative open as itself
 *                                    with delete access, a disposition, a close
 * and of the writing rows, each in a fresh directory, per operation:
 *   floor.exe create|publish|mkdir|rename <dir> <rounds>
 *   floor.exe extract <dir> <rounds> <files>
 * create: NtCreateFile(FILE_CREATE) + WriteFile 4 KiB + CloseHandle; publish:
 * the same under a temporary name, then the rename of the handle (extended,
 * else classic); mkdir: NtCreateFile(FILE_CREATE, a directory) + CloseHandle;
 * rename: a relative open with delete access, its identity, the rename, the
 * close; extract: a directory per 100 files, each file as publish;
 * and of the single-call rows, each the Windows calls corvane makes for one
 * operation, timed in batches (the median batch, per operation):
 *   floor.exe entries <dir> <rounds>        the restarted listing until the end
 *   floor.exe stat <file> <rounds>          a snapshot: GetFileInformationByHandle, GetFileType
 *   floor.exe open-root <dir> <rounds>      CreateFileW, a snapshot of a directory, CloseHandle
 *   floor.exe open-entry <dir> <name> <rounds>  NtCreateFile, two snapshots, CloseHandle
 *   floor.exe read <file> <rounds>          a snapshot, SetFilePointerEx, ReadFile, a snapshot
 *   floor.exe chunk <file> <rounds>         the same for 64 KiB
 *   floor.exe remove <dir> <count>          NtCreateFile with delete access, two snapshots,
 *                                           the disposition (the classic one where refused),
 *                                           CloseHandle (count files made untimed first) */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winternl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Signature of NtCreateFile, which, unlike CreateFileW, can open a name relative to a directory
   handle. wmain looks the address up in ntdll.dll, and this has to happen before open_at or
   make_at is called. */
typedef NTSTATUS(NTAPI* create_fn)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                    PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
static create_fn nt_create;
/* Mode switch shared by two functions: open_at adds DELETE to the access it asks for, and tree
   deletes what it visits. rmtree keeps it set for the whole run, while the rename row raises it
   around a single open. */
static int removing;

/* Opens an existing entry relative to dir. length counts characters and the name needs no
   terminator, so tree can pass a name straight out of a listing record. A failure ends the process
   with 3, so callers don't check the handle. */
static HANDLE open_at(HANDLE dir, const WCHAR* name, ULONG length, int directory) {
  /* UNICODE_STRING counts bytes, hence the doubling: a name of 5 characters gives 10 for both
     lengths. */
  UNICODE_STRING text = {(USHORT)(length * 2), (USHORT)(length * 2), (WCHAR*)name};
  OBJECT_ATTRIBUTES attributes;
  memset(&attributes, 0, sizeof(attributes));
  attributes.Length = sizeof(attributes);
  attributes.RootDirectory = dir;
  attributes.ObjectName = &text;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK status;
  HANDLE handle = NULL;
  /* SYNCHRONIZE is required by the synchronous option below, and DELETE is what a later
     disposition or rename through this handle needs. */
  ACCESS_MASK access = SYNCHRONIZE | FILE_READ_ATTRIBUTES | (directory ? FILE_READ_DATA : 0) | (removing ? DELETE : 0);
  /* With the reparse point option a link is opened as itself, so a removal deletes the link and
     leaves its target alone. */
  ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | 0x00200000 /* FILE_OPEN_REPARSE_POINT */ |
                  (directory ? 0x1 /* FILE_DIRECTORY_FILE */ : 0);
  /* Sharing 7 is read, write and delete together, so other handles to the entry don't block this
     one. An NTSTATUS below zero is a warning or an error. */
  if (nt_create(&handle, access, &attributes, &status, NULL, 0, 7, 1 /* FILE_OPEN */, options, NULL, 0) < 0) exit(3);
  return handle;
}

/* Only marks the entry for deletion; it disappears once its handles are closed. Callers therefore
   close the child before dropping its parent, since a directory that still has entries can't be
   marked. */
static void drop(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition))) exit(4);
}

/* Walks depth first and returns the sum of the file sizes found in the listings. dir stays open
   and belongs to the caller, which also drops it when removing. Each level allocates its own
   buffer, because the recursion happens while the parent's records are still being read. */
static long long tree(HANDLE dir) {
  unsigned char* buffer = malloc(65536);
  BY_HANDLE_FILE_INFORMATION volume;
  long long size = 0;
  if (!GetFileInformationByHandle(dir, &volume)) exit(3);
  /* The restart class begins at the first entry; the call at the end of the loop uses the plain
     class to continue from there. The end of the listing comes back as FALSE. */
  BOOL listed = GetFileInformationByHandleEx(dir, FileIdBothDirectoryRestartInfo, buffer, 65536);
  while (listed) {
    size_t at = 0;
    for (;;) {
      FILE_ID_BOTH_DIR_INFO* entry = (FILE_ID_BOTH_DIR_INFO*)(buffer + at);
      /* FileNameLength is in bytes and the name isn't terminated, so "." arrives as 2 and becomes
         1. */
      ULONG length = entry->FileNameLength / 2;
      int dot = (length == 1 && entry->FileName[0] == L'.') ||
                (length == 2 && entry->FileName[0] == L'.' && entry->FileName[1] == L'.');
      if (!dot) {
        size += entry->EndOfFile.QuadPart;
        /* Junctions and directory links carry both attributes. They count as plain entries here,
           so the walk doesn't leave the tree through them. */
        int directory = (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                        !(entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (directory) {
          /* Order matters when removing: tree empties the child, drop marks it, and the close lets
             it go before this directory is itself dropped. */
          HANDLE child = open_at(dir, entry->FileName, length, 1);
          size += tree(child);
          if (removing) drop(child);
          CloseHandle(child);
        } else if (removing) {
          /* Files are opened only for removal; a walk takes their size from the listing record
             alone. */
          HANDLE child = open_at(dir, entry->FileName, length, 0);
          drop(child);
          CloseHandle(child);
        }
      }
      /* The offset is the distance in bytes to the next record, and zero marks the last one in the
         buffer. */
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
    listed = GetFileInformationByHandleEx(dir, FileIdBothDirectoryInfo, buffer, 65536);
  }
  free(buffer);
  return size;
}

typedef NTSTATUS(NTAPI* set_fn)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
static set_fn nt_set;
static char page[4096];
#define OPERATIONS 500

/* Creates a new file or directory relative to dir and returns its open handle. Unlike open_at it
   takes a terminated name. Files get DELETE access from the start so that publish_at can rename
   through the same handle. */
static HANDLE make_at(HANDLE dir, const WCHAR* name, int directory) {
  UNICODE_STRING text = {(USHORT)(wcslen(name) * 2), (USHORT)(wcslen(name) * 2), (WCHAR*)name};
  OBJECT_ATTRIBUTES attributes;
  memset(&attributes, 0, sizeof(attributes));
  attributes.Length = sizeof(attributes);
  attributes.RootDirectory = dir;
  attributes.ObjectName = &text;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK status;
  HANDLE handle = NULL;
  ACCESS_MASK access = directory ? SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY
                                 : FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
  ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | 0x00200000 /* FILE_OPEN_REPARSE_POINT */ |
                  (directory ? 0x1 /* FILE_DIRECTORY_FILE */ : 0x40 /* FILE_NON_DIRECTORY_FILE */);
  /* FILE_CREATE refuses a name that exists, so a directory r0 left by an earlier run in the same
     base ends the process with 3. */
  if (nt_create(&handle, access, &attributes, &status, NULL, FILE_ATTRIBUTE_NORMAL, 7, 2 /* FILE_CREATE */,
                options, NULL, 0) < 0) exit(3);
  return handle;
}

/* Renames the open entry to name inside dir, first with the extended request and then with the
   classic one. Neither asks for replacement, so a target that already exists makes both fail and
   ends the process with 4. */
static void rename_to(HANDLE handle, HANDLE dir, const WCHAR* name) {
  unsigned char buffer[512];
  FILE_RENAME_INFO* request = (FILE_RENAME_INFO*)buffer;
  ULONG length = (ULONG)wcslen(name) * 2;
  IO_STATUS_BLOCK status;
  memset(buffer, 0, sizeof(buffer));
  request->Flags = 2; /* POSIX semantics */
  request->RootDirectory = dir;
  request->FileNameLength = length;
  memcpy(request->FileName, name, length);
  /* 20 is the offset of FileName in the 64-bit layout, and the last 2 bytes are the terminator
     left by the memset. "n7" has a length of 4, so the size is 26. */
  ULONG size = (ULONG)(20 + length + 2);
  if (nt_set(handle, &status, request, size, 65) >= 0) return;
  request->Flags = 0;
  if (nt_set(handle, &status, request, size, 10) < 0) exit(4);
}

/* The content is written before the rename, so the final name never shows a partly written file.
   The temporary name is gone after each call, and serial keeps it distinct within a round. */
static void publish_at(HANDLE dir, const WCHAR* name, DWORD size, int serial) {
  WCHAR temporary[64];
  DWORD written = 0;
  swprintf(temporary, 64, L".tmp-%d", serial);
  HANDLE file = make_at(dir, temporary, 0);
  if (!WriteFile(file, page, size, &written, NULL) || written != size) exit(3);
  rename_to(file, dir, name);
  CloseHandle(file);
}

static unsigned long long now(void);

/* Runs one round in a new directory r<round> under base, which is left in place afterwards.
   Opening the directories and making the files to be renamed happen before the clock starts. */
static unsigned long long writing_round(int mode, const WCHAR* base, int round, int files) {
  WCHAR name[64];
  HANDLE root = CreateFileW(base, FILE_READ_DATA | FILE_READ_ATTRIBUTES, 7, NULL, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (root == INVALID_HANDLE_VALUE) exit(2);
  swprintf(name, 64, L"r%d", round);
  HANDLE dir = make_at(root, name, 1);
  int count = mode == 'x' ? files : OPERATIONS;
  if (mode == 'n') {
    for (int at = 0; at < count; at++) {
      swprintf(name, 64, L"n%d", at);
      CloseHandle(make_at(dir, name, 0));
    }
  }
  HANDLE sub = NULL;
  unsigned long long start = now();
  for (int at = 0; at < count; at++) {
    swprintf(name, 64, L"n%d", at);
    if (mode == 'c') {
      DWORD written = 0;
      HANDLE file = make_at(dir, name, 0);
      if (!WriteFile(file, page, sizeof(page), &written, NULL)) exit(3);
      CloseHandle(file);
    } else if (mode == 'p') {
      publish_at(dir, name, sizeof(page), at);
    } else if (mode == 'm') {
      CloseHandle(make_at(dir, name, 1));
    } else if (mode == 'n') {
      WCHAR to[72];
      BY_HANDLE_FILE_INFORMATION information;
      swprintf(to, 72, L"%ls.moved", name);
      /* Raised for this one open, because renaming through the handle needs DELETE access. */
      removing = 1;
      HANDLE file = open_at(dir, name, (ULONG)wcslen(name), 0);
      removing = 0;
      if (!GetFileInformationByHandle(file, &information)) exit(3);
      rename_to(file, dir, to);
      CloseHandle(file);
    } else {
      /* The handle of a subdirectory serves 100 files. File 250 goes into d2, which was made at
         200, when d1 was closed. */
      if (at % 100 == 0) {
        WCHAR sub_name[32];
        if (sub != NULL) CloseHandle(sub);
        swprintf(sub_name, 32, L"d%d", at / 100);
        sub = make_at(dir, sub_name, 1);
      }
      publish_at(sub, name, 64, at);
    }
  }
  if (sub != NULL) CloseHandle(sub);
  unsigned long long elapsed = now() - start;
  CloseHandle(dir);
  CloseHandle(root);
  /* extract reports the whole round; the other modes divide by the count, so 5,000,000 ns over 500
     operations gives 10,000. */
  return mode == 'x' ? elapsed : elapsed / (unsigned long long)count;
}

/* The product is formed as a double because count times 1e9 would overflow 64 bits: at 10 MHz that
   takes about 15 minutes of counting. At that rate 25 ticks give 2500 ns. */
static unsigned long long now(void) {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return (unsigned long long)(count.QuadPart * 1e9 / frequency.QuadPart);
}

/* Compares instead of subtracting, since a 64-bit unsigned difference doesn't fit the int that
   qsort expects. */
static int compare(const void* a, const void* b) {
  unsigned long long x = *(const unsigned long long*)a, y = *(const unsigned long long*)b;
  return x < y ? -1 : x > y;
}

/* ---- The single-call rows ---- */

static HANDLE row_handle;
/* The operations take no arguments so that run_row can call them through one pointer type;
   single_call_row fills these variables first. */
static HANDLE row_dir;
static const WCHAR* row_name;
static unsigned char* row_buffer;
static DWORD row_size;
static unsigned row_serial;

/* Backup semantics are what let CreateFileW open a directory. */
static HANDLE open_path(const WCHAR* path) {
  HANDLE handle = CreateFileW(path, FILE_READ_DATA | FILE_READ_ATTRIBUTES, 7, NULL, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (handle == INVALID_HANDLE_VALUE) exit(2);
  return handle;
}

/* The values read are discarded: only the cost of the calls and their success count. */
static void snapshot(HANDLE handle, int directory) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) exit(3);
  if (!directory && GetFileType(handle) != FILE_TYPE_DISK) exit(3);
}

static void op_entries(void) {
  BOOL listed = GetFileInformationByHandleEx(row_handle, FileIdBothDirectoryRestartInfo, row_buffer, 65536);
  while (listed) listed = GetFileInformationByHandleEx(row_handle, FileIdBothDirectoryInfo, row_buffer, 65536);
}

static void op_stat(void) { snapshot(row_handle, 0); }

static void op_open_root(void) {
  HANDLE handle = open_path(row_name);
  snapshot(handle, 1);
  CloseHandle(handle);
}

static void op_open_entry(void) {
  HANDLE handle = open_at(row_dir, row_name, (ULONG)wcslen(row_name), 0);
  snapshot(handle, 0);
  snapshot(handle, 0);
  CloseHandle(handle);
}

/* A short read is a failure, so offset plus count must lie within the file. */
static void read_at(DWORD offset, DWORD count) {
  LARGE_INTEGER at;
  DWORD done = 0;
  at.QuadPart = offset;
  snapshot(row_handle, 0);
  if (!SetFilePointerEx(row_handle, at, NULL, FILE_BEGIN) || !ReadFile(row_handle, row_buffer, count, &done, NULL) ||
      done != count) {
    exit(3);
  }
  snapshot(row_handle, 0);
}

static void op_read(void) { read_at(0, row_size); }

/* Steps through the whole 64 KiB pieces and starts over. A file of 200,000 bytes has 3, giving
   offsets 0, 65536, 131072 and 0 again, with the tail unread. The file must hold at least one full
   piece. */
static void op_chunk(void) { read_at((row_serial++ % (row_size / 65536)) * 65536, 65536); }

/* The first loop finds how many operations fill 10 ms, and that count is fixed for the timed
   batches, which keeps the cost of reading the clock small per operation. Its own time isn't
   reported. With 4 rounds the median is index 2, the third smallest. */
static int run_row(void (*op)(void), int rounds) {
  unsigned long long start = now();
  long batch = 0;
  while (now() - start < 10000000ull) {
    op();
    batch++;
  }
  unsigned long long* times = calloc((size_t)rounds, sizeof(*times));
  for (int round = 0; round < rounds; round++) {
    unsigned long long begin = now();
    for (long at = 0; at < batch; at++) op();
    times[round] = (now() - begin) / (unsigned long long)batch;
  }
  qsort(times, (size_t)rounds, sizeof(*times), compare);
  printf("%llu\n", times[rounds / 2]);
  return 0;
}

/* The removal: POSIX semantics, the classic disposition where the volume
 * (or Wine 8) refuses them, as corvane does. */
static int run_remove(const WCHAR* dir, int count) {
  WCHAR name[64];
  HANDLE parent = open_path(dir);
  for (int at = 0; at < count; at++) {
    WCHAR path[1024];
    swprintf(path, 1024, L"%ls\\floor-%d", dir, at);
    /* CREATE_NEW fails on files left by an earlier run, and the handle is closed at once because
       its zero sharing would block the later open. */
    HANDLE made = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    if (made == INVALID_HANDLE_VALUE) return 2;
    CloseHandle(made);
  }
  unsigned long long start = now();
  for (int at = 0; at < count; at++) {
    swprintf(name, 64, L"floor-%d", at);
    /* Makes open_at ask for DELETE, which both forms of the disposition need. */
    removing = 1;
    HANDLE handle = open_at(parent, name, (ULONG)wcslen(name), 0);
    snapshot(handle, 0);
    snapshot(handle, 0);
    ULONG flags = 3; /* FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS */
    if (!SetFileInformationByHandle(handle, (FILE_INFO_BY_HANDLE_CLASS)21, &flags, sizeof(flags))) drop(handle);
    CloseHandle(handle);
  }
  unsigned long long elapsed = now() - start;
  CloseHandle(parent);
  printf("%llu\n", elapsed / (unsigned long long)count);
  return 0;
}

/* The round count is always the last argument, which lets open-entry carry an extra name before
   it. An unknown row returns 1, but only after argv[2] has been opened. */
static int single_call_row(int argc, WCHAR** argv) {
  const WCHAR* row = argv[1];
  int rounds = _wtoi(argv[argc - 1]);
  if (wcscmp(row, L"remove") == 0) return run_remove(argv[2], rounds);
  /* 1 MiB covers the 64 KiB that listings and chunks use; only a larger file needs the
     reallocation further down. */
  row_buffer = malloc(1 << 20);
  /* Handled before open_path because this row opens the path itself in every operation. */
  if (wcscmp(row, L"open-root") == 0) {
    row_name = argv[2];
    return run_row(op_open_root, rounds);
  }
  row_handle = open_path(argv[2]);
  if (wcscmp(row, L"entries") == 0) return run_row(op_entries, rounds);
  if (wcscmp(row, L"open-entry") == 0) {
    row_dir = row_handle;
    row_name = argv[3];
    return run_row(op_open_entry, rounds);
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(row_handle, &size)) return 2;
  row_size = (DWORD)size.QuadPart;
  /* op_read fetches the whole file with one ReadFile, so the buffer must be at least as large as
     the file. */
  if (row_size > (1 << 20)) {
    free(row_buffer);
    row_buffer = malloc(row_size);
  }
  if (wcscmp(row, L"stat") == 0) return run_row(op_stat, rounds);
  if (wcscmp(row, L"read") == 0) return run_row(op_read, rounds);
  if (wcscmp(row, L"chunk") == 0) return run_row(op_chunk, rounds);
  return 1;
}

int wmain(int argc, WCHAR** argv) {
  if (argc < 4) return 1;
  /* Both pointers are needed by the rows below, so they are resolved before any dispatch. */
  nt_create = (create_fn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile");
  nt_set = (set_fn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile");
  if (wcscmp(argv[1], L"create") == 0 || wcscmp(argv[1], L"publish") == 0 ||
      wcscmp(argv[1], L"mkdir") == 0 || wcscmp(argv[1], L"rename") == 0 ||
      wcscmp(argv[1], L"extract") == 0) {
    int mode = wcscmp(argv[1], L"create") == 0 ? 'c' : wcscmp(argv[1], L"publish") == 0 ? 'p'
             : wcscmp(argv[1], L"mkdir") == 0 ? 'm' : wcscmp(argv[1], L"rename") == 0 ? 'n' : 'x';
    int rounds = _wtoi(argv[3]);
    int files = argc > 4 ? _wtoi(argv[4]) : 0;
    unsigned long long* times = calloc((size_t)rounds, sizeof(*times));
    for (int round = 0; round < rounds; round++) times[round] = writing_round(mode, argv[2], round, files);
    qsort(times, (size_t)rounds, sizeof(*times), compare);
    printf("%llu\n", times[rounds / 2]);
    return 0;
  }
  if (wcscmp(argv[1], L"walk") != 0 && wcscmp(argv[1], L"rmtree") != 0) return single_call_row(argc, argv);
  removing = wcscmp(argv[1], L"rmtree") == 0;
  /* For rmtree each named tree is one round, as a removed tree can't be timed twice: "rmtree p a b
     c" has argc 6 and gives 3 rounds. */
  int rounds = removing ? argc - 3 : _wtoi(argv[3]);
  unsigned long long* times = calloc((size_t)rounds, sizeof(*times));
  for (int round = 0; round < rounds; round++) {
    /* The clock includes opening and closing the root, and the result is the time for a whole
       tree, not per entry. */
    unsigned long long start = now();
    HANDLE root = CreateFileW(argv[2], FILE_READ_DATA | FILE_READ_ATTRIBUTES, 7, NULL, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (root == INVALID_HANDLE_VALUE) return 2;
    if (removing) {
      /* Opened while removing is set, so the handle has the DELETE access that drop needs once
         tree has emptied the directory. */
      HANDLE top = open_at(root, argv[3 + round], (ULONG)wcslen(argv[3 + round]), 1);
      tree(top);
      drop(top);
      CloseHandle(top);
    } else {
      tree(root);
    }
    CloseHandle(root);
    times[round] = now() - start;
  }
  qsort(times, (size_t)rounds, sizeof(*times), compare);
  printf("%llu\n", times[rounds / 2]);
  return 0;
}
