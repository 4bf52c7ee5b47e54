// NUMA support: node count, processors per node, the calling process's node,
// and placement of memory and processes. libnuma is opened at run time; without
// it every query answers as for a machine with one node.
#ifndef QUILL_OSD_SKGSN_H
#define QUILL_OSD_SKGSN_H

#include <cstddef>
#include <cstdint>

#include "platform/runtime/slrt.h"

extern "C" {

enum { SKGSN_TAG = 0xA55AA55Au };

// The NUMA context, owned by the caller.
struct skgsnctx {
  uint32_t tag_skgsnctx;
  uintptr_t host1_skgsnctx;    // host words, kept and not used here
  uintptr_t host2_skgsnctx;
  uint16_t nodes_skgsnctx;     // cached node count, 0 until known
};

// A processor mask of 512 bits.
struct skgsnmask {
  uint32_t w[16];
};

// Entry points of the NUMA library (legacy interfaces), null when missing.
// Process-wide, set by each skgsninit.
typedef int (*skgsn_available_fn)(void);
typedef int (*skgsn_run_on_node_fn)(int node);
typedef int (*skgsn_max_node_fn)(void);
typedef int (*skgsn_node_to_cpus_fn)(int node, unsigned long *buffer, int bufferlen);
typedef void (*skgsn_set_bind_policy_fn)(int strict);
typedef void (*skgsn_tonode_memory_fn)(void *start, size_t size, int node);
typedef void (*skgsn_interleave_memory_fn)(void *start, size_t size, const void *mask);
typedef void (*skgsn_set_interleave_mask_fn)(const void *mask);
typedef int (*skgsn_vgetcpu_fn)(unsigned *cpu, unsigned *node, void *cache);

extern skgsn_available_fn SKGSN_numa_available;
extern skgsn_run_on_node_fn SKGSN_numa_run_on_node;
extern skgsn_max_node_fn SKGSN_numa_max_node;
extern skgsn_node_to_cpus_fn SKGSN_numa_node_to_cpus;
extern skgsn_set_bind_policy_fn SKGSN_numa_set_bind_policy;
extern skgsn_tonode_memory_fn SKGSN_numa_tonode_memory;
extern skgsn_interleave_memory_fn SKGSN_numa_interleave_memory;
extern skgsn_set_interleave_mask_fn SKGSN_numa_set_interleave_mask;
extern skgsn_vgetcpu_fn SKGSN_vgetcpu;
extern const void *SKGSN_numa_all_nodes;   // address of the library's all-nodes mask

int skgsninit(slos *e, skgsnctx *ctx, uintptr_t host1, uintptr_t host2);
int skgsnchkctx(slos *e, skgsnctx *ctx);
int skgsnqnuma(slos *e);
int skgsnsimnuma(void);
uint16_t skgsnisize(slos *e, skgsnctx *ctx);
uint32_t skgsnnprocs(slos *e, uintptr_t unused, uint16_t node);
uint16_t skgsnmypg(slos *e, skgsnctx *ctx);
int skgsnomap(slos *e, skgsnctx *ctx, uint16_t group, uintptr_t unused, uint16_t *ospg);
int skgsnpg_to_skgsnospg(skgsnctx *ctx, uint16_t group, uint16_t *ospg);
int skgsnunmap(uintptr_t unused1, uintptr_t unused2, uint16_t group, uint16_t proc, char *out);
int skgsnmeproc(void);
int skgsngndes(slos *e, skgsnctx *ctx, void *desc, uint32_t count);
int skgsn_numa_is_supported(void);
int skgsn_numa_run_on_node(int node);
void skgsn_numa_tonode_memory(void *addr, size_t len, int node);
void skgsn_numa_interleave_memory(void *addr, size_t len);
void skgsn_numa_set_interleave_mask(void);
void skgsn_numa_set_bind_policy(int policy);
int skgsn_numa_get_node(void);
void cpu_mask_zero(skgsnmask *mask);
int cpu_mask_isset(const skgsnmask *mask, uint32_t bit);

}  // extern "C"

#endif
