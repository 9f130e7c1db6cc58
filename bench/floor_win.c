/* The C floor of the tree rows of bench/run.js under Windows (and Wine): the
 * same calls as corvane's Windows side, in C alone. Prints nanoseconds per
 * operation (the median over the rounds), one line.
 *   floor.exe walk <dir> <rounds>    per directory: a relative open, one volume
 *                                    query and the FileIdBothDirectoryInfo listing
 *   floor.exe rmtree <parent> <name>...  per entry: a relative open as itself
 *                                    with delete access, a disposition, a close */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winternl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Times a recursive walk or removal of directory trees, one sample per round, and prints the
   middle sample. wmain resolves nt_create and sets removing before the first round; open_at and
   tree read both as shared state, so neither may run earlier. Each round opens the parent
   directory by path, and everything below it is opened relative to a directory handle. tree
   recurses depth first, and under rmtree its caller drops a directory only after tree has emptied
   it. */
typedef NTSTATUS(NTAPI* create_fn)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                    PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
static create_fn nt_create;
static int removing;

static HANDLE open_at(HANDLE dir, const WCHAR* name, ULONG length, int directory) {
  /* UNICODE_STRING counts bytes, so a 5-unit name gives 10. The count also stands in for a
     terminator, which names in a listing lack. */
  UNICODE_STRING text = {(USHORT)(length * 2), (USHORT)(length * 2), (WCHAR*)name};
  OBJECT_ATTRIBUTES attributes;
  memset(&attributes, 0, sizeof(attributes));
  attributes.Length = sizeof(attributes);
  attributes.RootDirectory = dir;
  attributes.ObjectName = &text;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK status;
  HANDLE handle = NULL;
  /* DELETE must be asked for here, since drop acts through this same handle. */
  ACCESS_MASK access = SYNCHRONIZE | FILE_READ_ATTRIBUTES | (directory ? FILE_READ_DATA : 0) | (removing ? DELETE : 0);
  ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | 0x00200000 /* FILE_OPEN_REPARSE_POINT */ |
                  (directory ? 0x1 /* FILE_DIRECTORY_FILE */ : 0);
  if (nt_create(&handle, access, &attributes, &status, NULL, 0, 7, 1 /* FILE_OPEN */, options, NULL, 0) < 0) exit(3);
  return handle;
}

static void drop(HANDLE handle) {
  /* This only marks the entry; it goes away when the handle is closed, so callers close right
     after. */
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition))) exit(4);
}

static long long tree(HANDLE dir) {
  /* Every level needs its own buffer, because the parent is still stepping through its entries
     during the recursion. */
  unsigned char* buffer = malloc(65536);
  BY_HANDLE_FILE_INFORMATION volume;
  long long size = 0;
  if (!GetFileInformationByHandle(dir, &volume)) exit(3);
  BOOL listed = GetFileInformationByHandleEx(dir, FileIdBothDirectoryRestartInfo, buffer, 65536);
  while (listed) {
    size_t at = 0;
    for (;;) {
      FILE_ID_BOTH_DIR_INFO* entry = (FILE_ID_BOTH_DIR_INFO*)(buffer + at);
      ULONG length = entry->FileNameLength / 2;
      int dot = (length == 1 && entry->FileName[0] == L'.') ||
                (length == 2 && entry->FileName[0] == L'.' && entry->FileName[1] == L'.');
      if (!dot) {
        size += entry->EndOfFile.QuadPart;
        /* A junction or directory link counts as a non-directory: it is never descended into, and
           rmtree removes the link itself. */
        int directory = (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                        !(entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (directory) {
          HANDLE child = open_at(dir, entry->FileName, length, 1);
          size += tree(child);
          if (removing) drop(child);
          CloseHandle(child);
        } else if (removing) {
          HANDLE child = open_at(dir, entry->FileName, length, 0);
          drop(child);
          CloseHandle(child);
        }
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
    /* Continues after the last batch, where the Restart class above began at the first entry. */
    listed = GetFileInformationByHandleEx(dir, FileIdBothDirectoryInfo, buffer, 65536);
  }
  free(buffer);
  return size;
}

static unsigned long long now(void) {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  /* The product is taken in double, as a 64-bit one could overflow. At 10000000 ticks per second,
     25 ticks give 2500 ns. */
  return (unsigned long long)(count.QuadPart * 1e9 / frequency.QuadPart);
}

static int compare(const void* a, const void* b) {
  unsigned long long x = *(const unsigned long long*)a, y = *(const unsigned long long*)b;
  return x < y ? -1 : x > y;
}

int wmain(int argc, WCHAR** argv) {
  if (argc < 4) return 1;
  nt_create = (create_fn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile");
  removing = wcscmp(argv[1], L"rmtree") == 0;
  /* A tree can be removed only once, so each name is one round: argc 5 means 2 rounds. */
  int rounds = removing ? argc - 3 : _wtoi(argv[3]);
  unsigned long long* times = calloc((size_t)rounds, sizeof(*times));
  for (int round = 0; round < rounds; round++) {
    unsigned long long start = now();
    HANDLE root = CreateFileW(argv[2], FILE_READ_DATA | FILE_READ_ATTRIBUTES, 7, NULL, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (root == INVALID_HANDLE_VALUE) return 2;
    if (removing) {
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
  /* With 4 rounds this is index 2, the upper of the two middle samples. */
  printf("%llu\n", times[rounds / 2]);
  return 0;
}
