// Binds the module's delay-loaded Node-API imports from "node.exe" to the
// runtime already running in the process, whatever its executable is called,
// so that no second copy of Node.js is ever loaded from disk.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <delayimp.h>

static bool is_node_exe(const char* name) {
  static const char expected[] = "node.exe";
  for (size_t i = 0;; i++) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != expected[i]) return false;
    if (c == '\0') return true;
  }
}

static FARPROC WINAPI host_binding_hook(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary) return NULL;
  if (info == NULL || info->szDll == NULL || !is_node_exe(info->szDll)) return NULL;
  // Embedders ship the runtime as libnode.dll; plain node.exe exports it from
  // the main executable. Neither call takes a reference or loads anything.
  HMODULE host = GetModuleHandleA("libnode.dll");
  if (host == NULL) host = GetModuleHandleA(NULL);
  return reinterpret_cast<FARPROC>(host);
}

// MSVC declares the hook variable const; mingw's <delayimp.h> does not.
#if defined(_MSC_VER)
extern "C" const PfnDliHook __pfnDliNotifyHook2 = host_binding_hook;
#else
PfnDliHook __pfnDliNotifyHook2 = host_binding_hook;
#endif
