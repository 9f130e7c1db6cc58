#include "job_name.h"

#include <errno.h>
#include <string.h>

#include "../errors.h"

// Whether units[0, count) spells the ASCII word.
static bool units_are(const char16_t* units, size_t count, const char* word) {
  size_t length = strlen(word);
  if (count != length) return false;
  for (size_t i = 0; i < length; i++) {
    if (units[i] != static_cast<char16_t>(word[i])) return false;
  }
  return true;
}

sys_error linux_job_name_parse(sys_text name, linux_job_namespace* space, size_t* start) {
  // The selectors are matched case-sensitively, as Windows looks up named
  // objects: "local\x" is a path through a directory "local", which is absent.
  linux_job_namespace chosen = LINUX_JOB_NAMESPACE_LOCAL;
  size_t at = 0;
  for (;;) {
    size_t end = at;
    while (end < name.count && name.units[end] != u'\\') end++;
    size_t count = end - at;
    const char16_t* component = name.units + at;
    if (count == 0) return linux_error_of(SYS_EIO, EINVAL);
    bool selector = units_are(component, count, "Local") || units_are(component, count, "Global") ||
                    units_are(component, count, "Session");
    if (end == name.count) {
      // A selector named alone is an object of another kind than a job.
      if (selector) return linux_error_of(SYS_EIO, EPROTOTYPE);
      *space = chosen;
      *start = at;
      return SYS_SUCCESS;
    }
    // "Session\<id>\" reaches another session, which a per-user directory has
    // no counterpart for.
    if (units_are(component, count, "Global")) {
      chosen = LINUX_JOB_NAMESPACE_GLOBAL;
    } else if (!units_are(component, count, "Local")) {
      return linux_error_of(SYS_ENOENT, ENOENT);
    }
    at = end + 1;
  }
}

void linux_job_key(linux_job_namespace space, const char16_t* units, size_t count, char* key) {
  linux_sha256_context context;
  linux_sha256_begin(&context);
  uint8_t space_byte = static_cast<uint8_t>(space);
  linux_sha256_add(&context, &space_byte, 1);
  for (size_t i = 0; i < count; i++) {
    uint8_t unit[2] = {static_cast<uint8_t>(units[i] & 0xFF), static_cast<uint8_t>(units[i] >> 8)};
    linux_sha256_add(&context, unit, 2);
  }
  uint8_t digest[LINUX_SHA256_BYTES];
  linux_sha256_end(&context, digest);
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < LINUX_SHA256_BYTES; i++) {
    key[2 * i] = digits[digest[i] >> 4];
    key[2 * i + 1] = digits[digest[i] & 0x0F];
  }
  key[LINUX_JOB_KEY_CHARS] = '\0';
}

sys_error linux_job_name_key(sys_text name, char* key) {
  linux_job_namespace space = LINUX_JOB_NAMESPACE_LOCAL;
  size_t start = 0;
  sys_error error = linux_job_name_parse(name, &space, &start);
  if (sys_failed(error)) return error;
  linux_job_key(space, name.units + start, name.count - start, key);
  return SYS_SUCCESS;
}
