// The harnesses linked into the plain replay program: each harness's
// LLVMFuzzerTestOneInput is compiled under the name of its entry here, so
// one program replays the corpora of all of them.
#ifndef QUILL_FUZZ_DRIVER_REPLAY_H
#define QUILL_FUZZ_DRIVER_REPLAY_H

#include <cstddef>
#include <cstdint>

struct fzReplayEntry {
  const char *name;  // the harness's file name without .cpp
  int (*run)(const uint8_t *data, size_t size);
};

// Ends with a row whose name is null.
extern const fzReplayEntry fz_replay_entries[];

#endif
