#ifndef CORVANE_FS_COMPONENT_H
#define CORVANE_FS_COMPONENT_H

// A name is one entry inside its own directory: not empty, not "." or "..",
// and free of '/', '\' and ':' (which would also reach streams and drives).
bool validate_component(const char* name);

#endif
