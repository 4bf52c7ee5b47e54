// Threads started like programs: an entry that gets a count and a vector of
// texts, copied before the caller returns; joinable or detached; a tagged
// real-time signal to a process verified by its identity.
#ifndef QUILL_OSD_SKGPTHR_H
#define QUILL_OSD_SKGPTHR_H

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "osd/skgp.h"

extern "C" {

typedef int32_t (*skgpthr_entry)(int32_t argc, char **argv);

// The caller's thread record: the handle first, two words the host may use,
// then the flags (bit 0: joinable).
struct skgpthrrec {
  pthread_t handle_skgpthrrec;
  uint32_t host1_skgpthrrec;
  uint32_t host2_skgpthrrec;
  uint32_t flags_skgpthrrec;
};
enum : uint32_t { SKGPTHR_JOINABLE = 0x1u };
// The value skgpthrkill ORs into what it sends.
enum : uint32_t { SKGPTHR_KILLTAG = 0x78000000u };

int skgpthrspawn(slos *se, skgpctx *ctx, skgpthr_entry entry, int32_t argc, const char *const argv[],
                 pthread_t *handle, skgpthrrec *rec, uint32_t flags);
int skgpthrjoin(slos *se, skgpctx *ctx, skgpthrrec *rec);
[[noreturn]] void skgpthrexit(uint32_t word);
int skgpthrkill(slos *se, skgpctx *ctx, const skgpid *id, uint32_t value);

// The start-up record: entry, count, argc + 1 text pointers (the last null),
// then the texts packed one after the other.
size_t skgptini_size(int32_t argc, const char *const argv[]);
void *skgptini_make(void *buf, skgpthr_entry entry, int32_t argc, const char *const argv[]);
void *skgp_thread_main(void *rec);

}  // extern "C"

#endif
