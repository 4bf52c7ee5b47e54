// File-name parser of the runtime library: splits a name into its
// directory, name, extension and version parts.
#ifndef QUILL_PLATFORM_RUNTIME_SLFNP_H
#define QUILL_PLATFORM_RUNTIME_SLFNP_H

#include <cstddef>

extern "C" {

enum { SLFNP_PART = 513 };

struct slfnpparts {
  char dir[SLFNP_PART];
  char name[SLFNP_PART];
  char ext[SLFNP_PART];
  char version[SLFNP_PART];
};

// 0 when the name was split, nonzero when it cannot be: a null or empty
// name, one longer than 512 characters, or an empty name part.
int slfnp(const char *name, size_t len, slfnpparts *out);

}  // extern "C"

#endif
