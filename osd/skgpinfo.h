// Process and host information: names, network addresses, processors,
// whether a file lies on a local disk, and moving to a NUMA node. Every
// answer is read from the system at the time of the call.
#ifndef QUILL_OSD_SKGPINFO_H
#define QUILL_OSD_SKGPINFO_H

#include <cstddef>
#include <cstdint>

#include "osd/skgp.h"

extern "C" {

// skgpgetinfo selectors, served in the order they are listed.
enum : uint32_t {
  SKGPINFO_SYSNAME = 0x100u,
  SKGPINFO_EXEC = 0x200u,
  SKGPINFO_TTY = 0x400u,
  SKGPINFO_USER = 0x1000u,
  SKGPINFO_HOST = 0x800u,
  SKGPINFO_HOSTADDR = 0x2000u,
};

// The allocator of skgp_host_nwaddr: its context, a size and a label.
typedef void *(*skgpnwalloc_fn)(void *ctx, size_t size, const char *label);

int skgpgetinfo(slos *se, skgpctx *ctx, char *buf, size_t size, size_t *len, uint32_t flag);
int skgp_host_nwaddr(slos *se, uint32_t word, const char *host, uint32_t word2, skgpnwalloc_fn alloc,
                     void *allocctx, char ***list, uint32_t *count);
int32_t skgpnumcpu(slos *se, uint32_t word);
int skgpcpuinfo(slos *se, uint32_t word, int32_t *packages, int32_t *cores);
int32_t skgpphyscpu(slos *se, uint32_t word);
int32_t skgpcorecpu(slos *se, uint32_t word);
int skgpmoveme(slos *se, skgpctx *ctx, int32_t node);
int skgpisimagelocal(slos *se, skgpctx *ctx, const char *path, int32_t *local, char *host,
                     size_t hostsize);
int skgp_parse_df_output(const char *out, int32_t *local, char *host, size_t hostsize);
int32_t skgpgpmap(uint32_t word, skgpid *id);

// Test seam: read the processor description from path with ncpu online
// processors (null restores /proc/cpuinfo and the system's count).
void skgpcpuinfo_set_source(const char *path, int32_t ncpu);

}  // extern "C"

#endif
