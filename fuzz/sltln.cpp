// Logical-name translation and path normalisation of arbitrary text.
#include <cstdint>
#include <cstring>

#include "osd/sl.h"

// Runs the same text through translation and then normalisation, clearing the error record before
// each so that one result cannot colour the other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  const char *in = reinterpret_cast<const char *>(data);
  char out[513];
  size_t outlen = 0;
  slerc e;
  std::memset(&e, 0, sizeof e);
  sltln(&e, in ? in : "", size, out, sizeof out - 1, &outlen);
  // outlen may reach 512, and out[512] then still has room for the NUL.
  if (e.slercoer == 0 && (outlen > sizeof out - 1 || out[outlen] != '\0')) __builtin_trap();
  std::memset(&e, 0, sizeof e);
  slnrm(&e, in ? in : "", size, out, sizeof out - 1, &outlen);
  if (e.slercoer == 0 && outlen > sizeof out - 1) __builtin_trap();
  return 0;
}
