// The Windows types, constants and functions that corvane calls, declared by
// their published names and 64-bit layouts so that the add-on's one
// implementation compiles unchanged on POSIX systems. The functions are provided
// by the .cc files of this folder over Linux system calls.
//
// This is not a general emulation of Windows: it holds exactly what the
// add-on calls, and each function accepts the arguments the add-on passes and
// gives the results it relies on; other arguments are refused with
// ERROR_INVALID_PARAMETER (or STATUS_INVALID_PARAMETER), not emulated.
#ifndef CORVANE_POSIX_WIN32_API_H
#define CORVANE_POSIX_WIN32_API_H

#include <stddef.h>
#include <stdint.h>

#define NTAPI

typedef int BOOL;
typedef BOOL* PBOOL;
typedef unsigned char BOOLEAN;
typedef char CCHAR;
typedef uint16_t USHORT;
// Fixed at 32 bits, because unsigned long, its type on Windows, is 64 bits wide on 64-bit Linux
// and would shift the fields of every structure below that holds a DWORD.
typedef uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef uint32_t UINT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uintptr_t ULONG_PTR;
typedef size_t SIZE_T;
typedef DWORD ACCESS_MASK;
// Signed, so a status with its top bit set is negative: 0xC0000022 and the warning 0x80000603 both
// compare below zero, while STATUS_SUCCESS is 0.
typedef LONG NTSTATUS;
typedef void* PVOID;
typedef void* LPVOID;
// A 16-bit unit, as on Windows; Linux's wchar_t has 32 bits, so wide literals must be written
// u"..." and not L"...".
typedef char16_t WCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const char* LPCSTR;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef void* HMODULE;
// A placeholder signature: the caller must cast the pointer back to the function's real type
// before calling through it.
typedef intptr_t (*FARPROC)(void);

#define TRUE 1
#define FALSE 0

// All bits set, and not NULL, so a test for NULL misses it. GetCurrentProcess returns the same
// value, and posix_process_of reads it as the calling process.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

// LowPart comes first, which matches QuadPart on little-endian machines: HighPart 1 with LowPart 2
// reads as 4294967298.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

// Two 32-bit halves rather than one 64-bit field, so it needs only 4-byte alignment. In
// BY_HANDLE_FILE_INFORMATION the first one sits at offset 4, where a 64-bit integer would be
// misaligned; join the halves by shifting.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Declared without its fields, so code that has only this header can pass a pointer to one, or
// NULL, but can't create one.
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

// ---- Last error and the error values the add-on and this layer report.
#define ERROR_SUCCESS 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_NO_MORE_FILES 18
#define ERROR_WRITE_PROTECT 19
#define ERROR_GEN_FAILURE 31
#define ERROR_SHARING_VIOLATION 32
#define ERROR_NOT_SUPPORTED 50
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
#define ERROR_DISK_FULL 112
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_DIRECTORY 267
#define ERROR_MR_MID_NOT_FOUND 317
#define ERROR_STOPPED_ON_SYMLINK 681
#define ERROR_FILE_INVALID 1006
#define ERROR_IO_DEVICE 1117
#define ERROR_CANT_ACCESS_FILE 1920
#define ERROR_NOT_SAME_DEVICE 17
#define ERROR_REPARSE_POINT_ENCOUNTERED 4395

// Read it straight after a call that reports failure: GetModuleHandleW, for one, leaves the old
// value in place when it succeeds.
DWORD GetLastError(void);
void SetLastError(DWORD error);

// ---- Handles.
BOOL CloseHandle(HANDLE handle);

// ---- Opening by path.
#define FILE_READ_DATA 0x0001
#define FILE_READ_ATTRIBUTES 0x0080
#define DELETE 0x00010000
#define SYNCHRONIZE 0x00100000

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define OPEN_EXISTING 3

// Windows opens a directory through CreateFileW only with this flag.
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file);

// ---- Modules: only "ntdll.dll" and its two entry points are known.
HMODULE GetModuleHandleW(LPCWSTR module_name);
// The handle must come from GetModuleHandleW. Procedure names are matched with their case, module
// names without it.
FARPROC GetProcAddress(HMODULE module, LPCSTR procedure_name);

// ---- The native open, relative to a directory handle.
#define STATUS_SUCCESS ((NTSTATUS)0x00000000)
// The top two bits give the severity: 0x8 begins a warning, 0xC an error. This one is a warning,
// yet still negative as an NTSTATUS.
#define STATUS_STOPPED_ON_SYMLINK ((NTSTATUS)0x80000603)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000D)
#define STATUS_NO_MEMORY ((NTSTATUS)0xC0000017)
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022)
#define STATUS_OBJECT_NAME_INVALID ((NTSTATUS)0xC0000033)
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034)
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035)
#define STATUS_OBJECT_PATH_NOT_FOUND ((NTSTATUS)0xC000003A)
#define STATUS_SHARING_VIOLATION ((NTSTATUS)0xC0000043)
#define STATUS_DISK_FULL ((NTSTATUS)0xC000007F)
#define STATUS_MEDIA_WRITE_PROTECTED ((NTSTATUS)0xC00000A2)
#define STATUS_FILE_IS_A_DIRECTORY ((NTSTATUS)0xC00000BA)
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BB)
#define STATUS_NOT_SAME_DEVICE ((NTSTATUS)0xC00000D4)
#define STATUS_DIRECTORY_NOT_EMPTY ((NTSTATUS)0xC0000101)
#define STATUS_NOT_A_DIRECTORY ((NTSTATUS)0xC0000103)
#define STATUS_NAME_TOO_LONG ((NTSTATUS)0xC0000106)
#define STATUS_TOO_MANY_OPENED_FILES ((NTSTATUS)0xC000011F)
#define STATUS_CANNOT_DELETE ((NTSTATUS)0xC0000121)
#define STATUS_IO_DEVICE_ERROR ((NTSTATUS)0xC0000185)
#define STATUS_REPARSE_POINT_ENCOUNTERED ((NTSTATUS)0xC000050B)

#define OBJ_CASE_INSENSITIVE 0x00000040
#define OBJ_DONT_REPARSE 0x00001000

// Shares the value 1 with FILE_DIRECTORY_FILE, but this one belongs in create_disposition and the
// other in create_options; swapping them compiles without complaint.
#define FILE_OPEN 0x00000001
#define FILE_DIRECTORY_FILE 0x00000001
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#define FILE_OPEN_REPARSE_POINT 0x00200000

// Length and MaximumLength count bytes, not units, and Length leaves out any terminating NUL:
// "abc" has Length 6. Being 16 bits wide, Length can describe at most 32767 units.
typedef struct _UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;

typedef struct _OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

typedef struct _IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  } u;
  ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

// Both are reached only through GetProcAddress, as on Windows.
NTSTATUS NTAPI NtCreateFile(PHANDLE file_handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                            PIO_STATUS_BLOCK io_status, PLARGE_INTEGER allocation_size,
                            ULONG file_attributes, ULONG share_access, ULONG create_disposition,
                            ULONG create_options, PVOID ea_buffer, ULONG ea_length);
ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);

// ---- Identity of an open handle.
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400

// Sizes and file indexes are split into halves: nFileSizeHigh 1 with nFileSizeLow 0 is 4 GiB. A
// file is identified by its index together with dwVolumeSerialNumber, since an index is unique
// only within its volume.
typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

BOOL GetFileInformationByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information);

#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003

DWORD GetFileType(HANDLE handle);

// ---- Listing and deletion through a handle.
typedef enum _FILE_INFO_BY_HANDLE_CLASS {
  FileDispositionInfo = 4,
  FileIdBothDirectoryInfo = 10,
  // Starts the listing again from the first entry, where FileIdBothDirectoryInfo continues from
  // the previous call on the same handle.
  FileIdBothDirectoryRestartInfo = 11,
  FileDispositionInfoEx = 21
} FILE_INFO_BY_HANDLE_CLASS;

// A record of variable length. NextEntryOffset leads from this record's start to the next one, and
// 0 marks the last. FileNameLength counts bytes, and the name has no terminating NUL. FileName
// begins at offset 104 while sizeof gives 112, so sizes must be worked out from the offset: a
// two-unit name ends at byte 108.
typedef struct _FILE_ID_BOTH_DIR_INFO {
  DWORD NextEntryOffset;
  DWORD FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  DWORD FileAttributes;
  DWORD FileNameLength;
  DWORD EaSize;
  CCHAR ShortNameLength;
  WCHAR ShortName[12];
  LARGE_INTEGER FileId;
  WCHAR FileName[1];
} FILE_ID_BOTH_DIR_INFO, *PFILE_ID_BOTH_DIR_INFO;

#define FILE_DISPOSITION_FLAG_DELETE 0x00000001
// On Windows the name disappears once the deleting handle is closed, even while others still hold
// the file open.
#define FILE_DISPOSITION_FLAG_POSIX_SEMANTICS 0x00000002

// One byte long, whereas FILE_DISPOSITION_INFO_EX has four; the buffer size passed must belong to
// the information class chosen.
typedef struct _FILE_DISPOSITION_INFO {
  BOOLEAN DeleteFile;
} FILE_DISPOSITION_INFO;

typedef struct _FILE_DISPOSITION_INFO_EX {
  DWORD Flags;
} FILE_DISPOSITION_INFO_EX;

BOOL GetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS information_class,
                                  LPVOID buffer, DWORD buffer_size);
BOOL SetFileInformationByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS information_class,
                                LPVOID buffer, DWORD buffer_size);

// ---- Reading.
#define FILE_BEGIN 0

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER new_position,
                      DWORD move_method);
// The count is 32 bits wide, so a larger read takes several calls. For a file, success with zero
// bytes read means its end.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read,
              LPOVERLAPPED overlapped);

// ---- Jobs and processes.
#define JOB_OBJECT_ASSIGN_PROCESS 0x0001
#define JOB_OBJECT_QUERY 0x0004
// Goes into BasicLimitInformation.LimitFlags and is set through JobObjectExtendedLimitInformation.
#define JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE 0x00002000
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000

typedef enum _JOBOBJECTINFOCLASS {
  JobObjectBasicAccountingInformation = 1,
  JobObjectExtendedLimitInformation = 9
} JOBOBJECTINFOCLASS;

// The 64-bit layout has padding after LimitFlags and ActiveProcessLimit, which puts
// MinimumWorkingSetSize at offset 24 and makes the whole 64 bytes.
typedef struct _JOBOBJECT_BASIC_LIMIT_INFORMATION {
  LARGE_INTEGER PerProcessUserTimeLimit;
  LARGE_INTEGER PerJobUserTimeLimit;
  DWORD LimitFlags;
  SIZE_T MinimumWorkingSetSize;
  SIZE_T MaximumWorkingSetSize;
  DWORD ActiveProcessLimit;
  ULONG_PTR Affinity;
  DWORD PriorityClass;
  DWORD SchedulingClass;
} JOBOBJECT_BASIC_LIMIT_INFORMATION;

typedef struct _IO_COUNTERS {
  ULONGLONG ReadOperationCount;
  ULONGLONG WriteOperationCount;
  ULONGLONG OtherOperationCount;
  ULONGLONG ReadTransferCount;
  ULONGLONG WriteTransferCount;
  ULONGLONG OtherTransferCount;
} IO_COUNTERS;

typedef struct _JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
  JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
  IO_COUNTERS IoInfo;
  SIZE_T ProcessMemoryLimit;
  SIZE_T JobMemoryLimit;
  SIZE_T PeakProcessMemoryUsed;
  SIZE_T PeakJobMemoryUsed;
} JOBOBJECT_EXTENDED_LIMIT_INFORMATION;

typedef struct _JOBOBJECT_BASIC_ACCOUNTING_INFORMATION {
  LARGE_INTEGER TotalUserTime;
  LARGE_INTEGER TotalKernelTime;
  LARGE_INTEGER ThisPeriodTotalUserTime;
  LARGE_INTEGER ThisPeriodTotalKernelTime;
  DWORD TotalPageFaultCount;
  DWORD TotalProcesses;
  // Counts the processes still in the job, while TotalProcesses also includes those that have
  // ended.
  DWORD ActiveProcesses;
  DWORD TotalTerminatedProcesses;
} JOBOBJECT_BASIC_ACCOUNTING_INFORMATION;

// On Windows a name already in use still gives a valid handle, to the existing job, with
// ERROR_ALREADY_EXISTS as the last error.
HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES security, LPCWSTR name);
HANDLE OpenJobObjectW(DWORD access, BOOL inherit, LPCWSTR name);
BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS information_class, LPVOID information,
                             DWORD information_length);
BOOL QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS information_class,
                               LPVOID information, DWORD information_length,
                               LPDWORD return_length);
BOOL AssignProcessToJobObject(HANDLE job, HANDLE process);
// The answer is in result; the return value tells only whether the question could be answered.
BOOL IsProcessInJob(HANDLE process, HANDLE job, PBOOL result);
BOOL TerminateJobObject(HANDLE job, UINT exit_code);
// Fails with NULL, not INVALID_HANDLE_VALUE, which would pass for the current process.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id);
HANDLE GetCurrentProcess(void);

#endif
