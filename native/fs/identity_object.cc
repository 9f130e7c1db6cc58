#include "identity_object.h"

#include <string.h>

#include "../support/call_args.h"

static bool set_string_property(napi_env env, napi_value object, const char* name,
                                const char* text) {
  napi_value value = NULL;
  return napi_create_string_utf8(env, text, NAPI_AUTO_LENGTH, &value) == napi_ok &&
         napi_set_named_property(env, object, name, value) == napi_ok;
}

napi_value identity_to_object(napi_env env, const sys_identity* snapshot) {
  napi_value object = NULL;
  // Decimal strings, never numbers, so that 64-bit values survive intact.
  char text[FORMAT_U64_BYTES];
  const char* kind = "other";
  if (snapshot->kind == SYS_ENTRY_DIRECTORY) {
    kind = "directory";
  } else if (snapshot->kind == SYS_ENTRY_FILE) {
    kind = "file";
  }
  // An object missing a property would be a wrong identity, not a smaller one.
  if (napi_create_object(env, &object) != napi_ok ||
      !set_string_property(env, object, "dev", format_u64(snapshot->dev, text)) ||
      !set_string_property(env, object, "ino", format_u64(snapshot->ino, text)) ||
      !set_string_property(env, object, "size", format_u64(snapshot->size, text)) ||
      !set_string_property(env, object, "mtime", format_u64(snapshot->mtime, text)) ||
      !set_string_property(env, object, "nlink", format_u64(snapshot->nlink, text)) ||
      !set_string_property(env, object, "uid", format_u64(snapshot->uid, text)) ||
      !set_string_property(env, object, "kind", kind)) {
    return NULL;
  }
  return object;
}

static const char* const PROPERTY_NAMES[IDENTITY_PROPERTIES] = {"dev", "ino", "size", "mtime"};

// False when reading the property threw.
static bool read_field(napi_env env, napi_value object, identity_property property,
                       identity_field* field) {
  napi_value value = NULL;
  sys_text text;
  memset(field, 0, sizeof(*field));
  if (napi_get_named_property(env, object, PROPERTY_NAMES[property], &value) != napi_ok) {
    return false;
  }
  field->failure = read_string_arg(env, value, &text);
  if (field->failure != OUTCOME_OK) return true;
  if (text.count > IDENTITY_DIGITS) {
    field->too_long = true;
  } else {
    field->count = static_cast<uint32_t>(text.count);
    memcpy(field->units, text.units, text.count * sizeof(char16_t));
  }
  release_string_arg(&text);
  return true;
}

static bool read_when_compared(void* context, identity_property property, identity_field* field) {
  identity_source* source = static_cast<identity_source*>(context);
  return read_field(source->env, source->value, property, field);
}

outcome_id read_identity_arg(napi_env env, napi_value value, bool is_directory, bool now,
                             identity_source* source, caller_identity* identity) {
  napi_valuetype type = napi_undefined;
  memset(identity, 0, sizeof(*identity));
  identity->is_object = napi_typeof(env, value, &type) == napi_ok && type == napi_object;
  if (!identity->is_object) return OUTCOME_OK;
  if (now) {
    source->env = env;
    source->value = value;
    identity->read = read_when_compared;
    identity->context = source;
    return OUTCOME_OK;
  }
  int properties = is_directory ? IDENTITY_SIZE : IDENTITY_PROPERTIES;
  for (int at = 0; at < properties; at++) {
    identity_property property = static_cast<identity_property>(at);
    if (!read_field(env, value, property, &identity->fields[property])) {
      return OUTCOME_EXCEPTION_PENDING;
    }
  }
  return OUTCOME_OK;
}
