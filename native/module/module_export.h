// How the two module symbols are made visible: the one thing registration
// needs to know of the platform it is built for.
#ifndef CORVANE_MODULE_MODULE_EXPORT_H
#define CORVANE_MODULE_MODULE_EXPORT_H

#ifdef _WIN32
// The .def file lists them for the linker as well.
#define CORVANE_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
// The module is built with hidden visibility; only the two module symbols show.
#define CORVANE_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#endif
