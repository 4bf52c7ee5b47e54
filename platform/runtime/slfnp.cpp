// Runtime library: file-name parser (slfnp.h) splitting directory, name,
// extension and version.
#include "platform/runtime/slfnp.h"

#include <cstring>

extern "C" {

int slfnp(const char *name, size_t len, slfnpparts *out) {
  memset(out, 0, sizeof *out);
  if (!name || len == 0 || len >= SLFNP_PART) return 1;
  // The directory part runs to the last "/"; the version follows a ";".
  size_t slash = len;
  for (size_t i = 0; i < len; ++i)
    if (name[i] == '/') slash = i;
  size_t start = 0;
  if (slash != len) {
    memcpy(out->dir, name, slash + 1);
    start = slash + 1;
  }
  size_t end = len;
  for (size_t i = start; i < len; ++i) {
    if (name[i] == ';') {
      memcpy(out->version, name + i + 1, len - i - 1);
      end = i;
      break;
    }
  }
  size_t dot = end;
  for (size_t i = start; i < end; ++i)
    if (name[i] == '.') dot = i;
  if (dot != end && dot > start) {
    memcpy(out->ext, name + dot + 1, end - dot - 1);
  } else {
    dot = end;
  }
  memcpy(out->name, name + start, dot - start);
  return out->name[0] == '\0' && out->ext[0] == '\0' ? 1 : 0;
}

}  // extern "C"
