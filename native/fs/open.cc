// Opening roots by path and children by one component relative to an open
// directory handle, never following or accepting a reparse point.
#include "open.h"

#include <stddef.h>
#include <stdlib.h>

#include "../support/call_args.h"
#include "../support/errors.h"
#include "../support/wide_text.h"
#include "component.h"
#include "identity.h"

typedef NTSTATUS(NTAPI* nt_create_file_fn)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                           PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                           ULONG, PVOID, ULONG);
typedef ULONG(NTAPI* rtl_nt_status_to_dos_error_fn)(NTSTATUS);

// A UNICODE_STRING counts bytes in 16 bits, so 32767 units is the longest name
// it can describe; a longer one would wrap and name something else entirely.
constexpr size_t MAX_COMPONENT_UNITS = 32767;

// The native open takes these structures by their 64-bit layouts.
static_assert(sizeof(OBJECT_ATTRIBUTES) == 48, "OBJECT_ATTRIBUTES is 48 bytes");
static_assert(sizeof(UNICODE_STRING) == 16, "UNICODE_STRING is 16 bytes");
static_assert(offsetof(OBJECT_ATTRIBUTES, RootDirectory) == 8, "RootDirectory at byte 8");
static_assert(offsetof(OBJECT_ATTRIBUTES, ObjectName) == 16, "ObjectName at byte 16");
static_assert(offsetof(OBJECT_ATTRIBUTES, Attributes) == 24, "Attributes at byte 24");

constexpr ACCESS_MASK CHILD_ACCESS = SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_READ_DATA;
constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ULONG CHILD_OPTIONS = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;

static bool expectation_accepts(entry_expectation expectation, const file_snapshot* snapshot) {
  if (expectation == ENTRY_EXPECT_DIRECTORY) return snapshot->is_directory != 0;
  if (expectation == ENTRY_EXPECT_FILE) return snapshot->is_regular != 0;
  return snapshot->is_directory != 0 || snapshot->is_regular != 0;
}

static size_t wide_length(const WCHAR* text) {
  size_t units = 0;
  while (text[units] != 0) units++;
  return units;
}

// Opens path as a root directory, or returns NULL after throwing; nothing is
// left open then.
static HANDLE open_root(napi_env env, const char* path) {
  HANDLE handle = NULL;
  DWORD error = ERROR_SUCCESS;
  file_snapshot snapshot;
  WCHAR* wide_path = utf8_to_wide(path);
  if (wide_path == NULL) {
    throw_coded_error(env, "Native allocation failed", "ENOMEM");
    return NULL;
  }
  // Leading components resolve as usual; the final one is opened as itself even
  // when it is a reparse point, so that the snapshot can refuse it.
  handle = CreateFileW(wide_path, FILE_READ_DATA | FILE_READ_ATTRIBUTES, SHARE_ALL, NULL,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       NULL);
  if (handle == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    handle = NULL;
    throw_os_error(env, "Cannot open native directory", error);
    goto done;
  }
  if (!take_snapshot(handle, &snapshot) || !snapshot.is_directory) {
    CloseHandle(handle);
    handle = NULL;
    throw_coded_error(env, "Unsafe native directory", "EINVAL");
    goto done;
  }

done:
  free(wide_path);
  return handle;
}

napi_value js_openRoot(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  if (!read_call_args(env, info, 1, argv)) return NULL;
  char* path = read_string_arg(env, argv[0]);
  if (path == NULL) return NULL;
  HANDLE handle = open_root(env, path);
  free(path);
  if (handle == NULL) return NULL;
  return wrap_handle(env, RESOURCE_KIND_FS, handle);
}

HANDLE open_child_at(napi_env env, native_resource* root, const char* name,
                     entry_expectation expectation, int with_delete) {
  HANDLE handle = NULL;
  WCHAR* wide_name = NULL;
  size_t units = 0;
  HMODULE ntdll = NULL;
  FARPROC create_proc = NULL;
  FARPROC translate_proc = NULL;
  nt_create_file_fn nt_create_file = NULL;
  rtl_nt_status_to_dos_error_fn rtl_nt_status_to_dos_error = NULL;
  UNICODE_STRING object_name;
  OBJECT_ATTRIBUTES attributes;
  IO_STATUS_BLOCK io_status;
  NTSTATUS status = 0;
  ACCESS_MASK access = CHILD_ACCESS | (with_delete != 0 ? DELETE : 0);
  ULONG options = CHILD_OPTIONS | (expectation == ENTRY_EXPECT_DIRECTORY ? FILE_DIRECTORY_FILE : 0);
  file_snapshot snapshot;

  if (!validate_component(name)) {
    throw_coded_error(env, "Invalid native path component", "EINVAL");
    return NULL;
  }
  // Looked up afresh on every open: the module keeps no state between calls.
  ntdll = GetModuleHandleW(WIDE_TEXT("ntdll.dll"));
  create_proc = ntdll != NULL ? GetProcAddress(ntdll, "NtCreateFile") : NULL;
  translate_proc = ntdll != NULL ? GetProcAddress(ntdll, "RtlNtStatusToDosError") : NULL;
  if (create_proc == NULL || translate_proc == NULL) {
    throw_os_error(env, "Cannot open native child", ERROR_NOT_SUPPORTED);
    return NULL;
  }
  nt_create_file = reinterpret_cast<nt_create_file_fn>(reinterpret_cast<void*>(create_proc));
  rtl_nt_status_to_dos_error =
      reinterpret_cast<rtl_nt_status_to_dos_error_fn>(reinterpret_cast<void*>(translate_proc));

  // The name arrives as the exact text of the caller's string, so the copy can
  // only fail for want of memory.
  wide_name = utf8_to_wide(name);
  if (wide_name == NULL) {
    throw_coded_error(env, "Native allocation failed", "ENOMEM");
    goto done;
  }
  units = wide_length(wide_name);
  if (units > MAX_COMPONENT_UNITS) {
    throw_os_error(env, "Cannot open native child", ERROR_FILENAME_EXCED_RANGE);
    goto done;
  }

  object_name.Length = static_cast<USHORT>(units * sizeof(WCHAR));
  object_name.MaximumLength = object_name.Length;
  object_name.Buffer = wide_name;
  attributes.Length = sizeof(OBJECT_ATTRIBUTES);
  attributes.RootDirectory = root->handle;
  attributes.ObjectName = &object_name;
  attributes.Attributes = OBJ_CASE_INSENSITIVE | OBJ_DONT_REPARSE;
  attributes.SecurityDescriptor = NULL;
  attributes.SecurityQualityOfService = NULL;
  status = nt_create_file(&handle, access, &attributes, &io_status, NULL, 0, SHARE_ALL, FILE_OPEN,
                          options, NULL, 0);
  if (status < 0) {
    // The native open reports a status, never a last error; it is translated
    // here, and nothing the call wrote into the handle is kept.
    handle = NULL;
    throw_os_error(env, "Cannot open native child", rtl_nt_status_to_dos_error(status));
    goto done;
  }
  if (!take_snapshot(handle, &snapshot) || !expectation_accepts(expectation, &snapshot)) {
    CloseHandle(handle);
    handle = NULL;
    throw_coded_error(env, "Unsupported native child", "EINVAL");
    goto done;
  }

done:
  free(wide_name);
  return handle;
}

napi_value js_openChild(napi_env env, napi_callback_info info) {
  napi_value argv[3];
  if (!read_call_args(env, info, 3, argv)) return NULL;
  native_resource* root = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (root == NULL) return NULL;
  char* name = read_string_arg(env, argv[1]);
  if (name == NULL) return NULL;
  bool is_directory = false;
  HANDLE child = NULL;
  if (napi_get_value_bool(env, argv[2], &is_directory) != napi_ok) {
    throw_coded_error(env, "Invalid entry kind", "EINVAL");
  } else {
    child = open_child_at(env, root, name,
                          is_directory ? ENTRY_EXPECT_DIRECTORY : ENTRY_EXPECT_FILE, 0);
  }
  free(name);
  if (child == NULL) return NULL;
  return wrap_handle(env, RESOURCE_KIND_FS, child);
}

napi_value js_openEntry(napi_env env, napi_callback_info info) {
  napi_value argv[2];
  if (!read_call_args(env, info, 2, argv)) return NULL;
  native_resource* root = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (root == NULL) return NULL;
  char* name = read_string_arg(env, argv[1]);
  if (name == NULL) return NULL;
  HANDLE child = open_child_at(env, root, name, ENTRY_EXPECT_ANY, 0);
  free(name);
  if (child == NULL) return NULL;
  return wrap_handle(env, RESOURCE_KIND_FS, child);
}
