// Runtime library calls of the OS base services beyond slrt.h: the CPU-time
// seam, the failed-clock convention, the portable file open and the
// directory made where one may exist already.
#ifndef QUILL_PLATFORM_RUNTIME_SLBASE_H
#define QUILL_PLATFORM_RUNTIME_SLBASE_H

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "platform/runtime/slrt.h"

extern "C" {

// A clock function of slrt_set_clock that cannot read its clock answers
// this value; callers then take the read as failed.
#define SLRT_CLOCK_FAILED UINT64_MAX

// Resource usage of the process (the CPU-time clocks) through one
// replaceable function: getrusage(RUSAGE_SELF) unless a test installs its
// own. Returns 0, or -1 with errno set.
typedef int (*slrt_rusage_fn)(struct rusage *usage);
int slrt_getrusage(struct rusage *usage);
slrt_rusage_fn slrt_set_rusage(slrt_rusage_fn fn);  // null restores; returns the old one

// Portable file library: opens an existing file for reading. mode and flags
// 0 are the only ones known. A symbolic link at the path is refused by the
// open itself. On failure fills the record (code -8, the errno, "open",
// location "SlfFopen") and returns null.
FILE *SlfFopen(const char *path, int32_t mode, int32_t flags, slos *err);
int SlfFclose(FILE *f);

// Makes a directory with mode (less the umask); a name that exists already
// is fine, whatever it names. Returns 0, or -1 with errno set.
int slrt_mkdir_ok(const char *path, mode_t mode);

}  // extern "C"

#endif
