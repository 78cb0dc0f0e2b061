// The library's C++ interface, exported from libpelidor.so next to the C
// boundary (library/pelidor.h). It is for this project's own programs built
// with the same compiler and headers (pelidor-mount): Volume, detection and
// the error texts. It carries no binary-compatibility promise; the demo and
// the verifier keep to the boundary. Everything else in the library stays
// hidden.
#pragma once

#if defined(_WIN32)
#if defined(PELIDOR_BUILDING_LIBRARY)
#define PELIDOR_CXX_API __declspec(dllexport)
#else
#define PELIDOR_CXX_API __declspec(dllimport)
#endif
#else
#define PELIDOR_CXX_API __attribute__((visibility("default")))
#endif
