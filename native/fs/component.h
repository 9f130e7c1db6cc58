#ifndef CORVANE_FS_COMPONENT_H
#define CORVANE_FS_COMPONENT_H

// A name is one entry inside its own directory: not empty, not "." or "..",
// and free of the platform's reserved characters (PLATFORM_COMPONENT_RESERVED:
// '/', '\' and ':' on Windows, '/' alone on Linux).
bool validate_component(const char* name);

#endif
