// NUMA support (skgsn.h): node counts, node CPUs and placement through libnuma
// opened at run time; one node without it.
#include "osd/skgsn.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" {

skgsn_available_fn SKGSN_numa_available;
skgsn_run_on_node_fn SKGSN_numa_run_on_node;
skgsn_max_node_fn SKGSN_numa_max_node;
skgsn_node_to_cpus_fn SKGSN_numa_node_to_cpus;
skgsn_set_bind_policy_fn SKGSN_numa_set_bind_policy;
skgsn_tonode_memory_fn SKGSN_numa_tonode_memory;
skgsn_interleave_memory_fn SKGSN_numa_interleave_memory;
skgsn_set_interleave_mask_fn SKGSN_numa_set_interleave_mask;
skgsn_vgetcpu_fn SKGSN_vgetcpu;
const void *SKGSN_numa_all_nodes;

}  // extern "C"

namespace {

// The simulated group of this process, 0 until chosen.
uint16_t skgsn_simgroup;

void clear(slos *e) {
  if (e) slosClear(e);
}

// The value of SIM_NUMA as a signed number, 0 when unset.
long sim_numa_value() {
  const char *v = getenv("SIM_NUMA");
  if (!v) return 0;
  return strtol(v, nullptr, 10);
}

bool numa_disabled() { return getenv("DISABLE_NUMA") != nullptr; }

// The library's node-to-processor maps, interleave masks and all-nodes mask
// come in two ABIs; the 64-byte buffer form is the legacy version.
void *legacy_sym(void *lib, const char *name) {
  void *p = dlvsym(lib, name, "libnuma_1.1");
  return p;
}

void load_library() {
  void *lib = ssOswDlopen("libnuma.so.1", RTLD_LAZY);
  if (!lib) return;
  SKGSN_numa_available = reinterpret_cast<skgsn_available_fn>(dlsym(lib, "numa_available"));
  SKGSN_numa_run_on_node = reinterpret_cast<skgsn_run_on_node_fn>(dlsym(lib, "numa_run_on_node"));
  SKGSN_numa_max_node = reinterpret_cast<skgsn_max_node_fn>(dlsym(lib, "numa_max_node"));
  SKGSN_numa_node_to_cpus = reinterpret_cast<skgsn_node_to_cpus_fn>(legacy_sym(lib, "numa_node_to_cpus"));
  SKGSN_numa_set_bind_policy =
      reinterpret_cast<skgsn_set_bind_policy_fn>(dlsym(lib, "numa_set_bind_policy"));
  SKGSN_numa_tonode_memory = reinterpret_cast<skgsn_tonode_memory_fn>(dlsym(lib, "numa_tonode_memory"));
  SKGSN_numa_interleave_memory =
      reinterpret_cast<skgsn_interleave_memory_fn>(legacy_sym(lib, "numa_interleave_memory"));
  SKGSN_numa_set_interleave_mask =
      reinterpret_cast<skgsn_set_interleave_mask_fn>(legacy_sym(lib, "numa_set_interleave_mask"));
  SKGSN_vgetcpu = reinterpret_cast<skgsn_vgetcpu_fn>(dlsym(lib, "vgetcpu"));
  SKGSN_numa_all_nodes = legacy_sym(lib, "numa_all_nodes");
  // The library stays open for the life of the process.
}

int popcount_mask(const skgsnmask *m) {
  int n = 0;
  for (uint32_t w : m->w) n += __builtin_popcount(w);
  return n;
}

void fill_mask(int node, skgsnmask *m) {
  cpu_mask_zero(m);
  if (SKGSN_numa_node_to_cpus)
    SKGSN_numa_node_to_cpus(node, reinterpret_cast<unsigned long *>(m->w), int(sizeof m->w));
}

}  // namespace

extern "C" {

int skgsninit(slos *e, skgsnctx *ctx, uintptr_t host1, uintptr_t host2) {
  clear(e);
  memset(ctx, 0, sizeof *ctx);
  ctx->tag_skgsnctx = SKGSN_TAG;
  ctx->host1_skgsnctx = host1;
  ctx->host2_skgsnctx = host2;
  load_library();
  return 1;
}

int skgsnchkctx(slos *e, skgsnctx *ctx) {
  clear(e);
  if (ctx && ctx->tag_skgsnctx == SKGSN_TAG) return 1;
  if (e) slosFillInt(e, "skgsnchkctx1");
  return 0;
}

int skgsnsimnuma(void) { return sim_numa_value() != 0 ? 1 : 0; }

int skgsn_numa_is_supported(void) {
  return SKGSN_numa_available && SKGSN_numa_max_node && SKGSN_numa_available() != -1 &&
                 SKGSN_numa_max_node() > 0
             ? 1
             : 0;
}

int skgsnqnuma(slos *e) {
  clear(e);
  if (numa_disabled()) return 0;
  if (skgsnsimnuma()) return 1;
  return skgsn_numa_is_supported();
}

uint16_t skgsnisize(slos *e, skgsnctx *ctx) {
  clear(e);
  if (skgsnsimnuma()) return uint16_t(sim_numa_value());
  if (ctx && ctx->nodes_skgsnctx) return ctx->nodes_skgsnctx;
  uint16_t n = 1;
  if (SKGSN_numa_available && SKGSN_numa_max_node && SKGSN_numa_available() != -1)
    n = uint16_t(SKGSN_numa_max_node() + 1);
  if (ctx) ctx->nodes_skgsnctx = n;
  return n;
}

uint32_t skgsnnprocs(slos *e, uintptr_t, uint16_t node) {
  clear(e);
  if (skgsn_numa_is_supported()) {
    if (!SKGSN_numa_node_to_cpus) return 0;
    skgsnmask m;
    fill_mask(node, &m);
    return uint32_t(popcount_mask(&m));
  }
  errno = 0;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) {
    if (e) slosFillErr(e, -2, uint32_t(errno), "sysconf", "skgsnnprocs: 1");
    return 0;
  }
  return uint32_t(n);
}

uint16_t skgsnmypg(slos *e, skgsnctx *ctx) {
  clear(e);
  if (numa_disabled()) return 0;
  if (skgsnsimnuma()) {
    if (skgsn_simgroup == 0) {
      // 32-bit signed product, wrapping, as the group choice has always been made.
      int32_t prod = int32_t(uint32_t(rand()) * 1000u);
      int32_t sim = int32_t(sim_numa_value());
      skgsn_simgroup = uint16_t(int64_t(prod) % sim + 1);  // 64-bit: no trap at INT_MIN % -1
    }
    return uint16_t(skgsn_simgroup - 1);
  }
  if (!skgsnchkctx(e, ctx)) return 0;
  if (ctx->nodes_skgsnctx == 0 && skgsnisize(e, ctx) == 0) return 0;
  if (!skgsn_numa_is_supported()) return 0;
  return uint16_t(skgsn_numa_get_node());
}

int skgsnpg_to_skgsnospg(skgsnctx *, uint16_t group, uint16_t *ospg) {
  *ospg = numa_disabled() ? 0 : group;
  return 1;
}

int skgsnomap(slos *e, skgsnctx *ctx, uint16_t group, uintptr_t, uint16_t *ospg) {
  clear(e);
  if ((!ctx || ctx->nodes_skgsnctx == 0) && skgsnisize(e, ctx) == 0) return 0;
  return skgsnpg_to_skgsnospg(ctx, group, ospg);
}

int skgsnunmap(uintptr_t, uintptr_t, uint16_t group, uint16_t proc, char *out) {
  snprintf(out, 32, "PG: %u PROC: %u\n", unsigned(group), unsigned(proc));
  return 1;
}

int skgsnmeproc(void) { return 0; }

// Node descriptors are not available on this platform.
int skgsngndes(slos *e, skgsnctx *, void *, uint32_t) {
  clear(e);
  return 0;
}

int skgsn_numa_run_on_node(int node) {
  return SKGSN_numa_run_on_node ? SKGSN_numa_run_on_node(node) : -1;
}

void skgsn_numa_tonode_memory(void *addr, size_t len, int node) {
  if (SKGSN_numa_tonode_memory) SKGSN_numa_tonode_memory(addr, len, node);
}

void skgsn_numa_interleave_memory(void *addr, size_t len) {
  if (SKGSN_numa_interleave_memory && SKGSN_numa_all_nodes)
    SKGSN_numa_interleave_memory(addr, len, SKGSN_numa_all_nodes);
}

void skgsn_numa_set_interleave_mask(void) {
  if (SKGSN_numa_set_interleave_mask && SKGSN_numa_all_nodes)
    SKGSN_numa_set_interleave_mask(SKGSN_numa_all_nodes);
}

void skgsn_numa_set_bind_policy(int policy) {
  if (SKGSN_numa_set_bind_policy) SKGSN_numa_set_bind_policy(policy);
}

int skgsn_numa_get_node(void) {
  if (SKGSN_vgetcpu) {
    unsigned node = 0;
    SKGSN_vgetcpu(nullptr, &node, nullptr);
    return int(node);
  }
  char buf[4097];
  int fd = ssOswOpen("/proc/self/stat", O_RDONLY);
  if (fd < 0) return 0;
  ssize_t n = read(fd, buf, 4096);
  ssOswClose(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  // The command name may hold blanks; count the fields after its closing
  // parenthesis so that the processor field is found whatever the name.
  const char *p = strrchr(buf, ')');
  if (!p) return 0;
  int blanks = 0;
  for (++p; *p && blanks < 37; ++p)
    if (*p == ' ') ++blanks;
  if (blanks < 37) return 0;
  long cpu = strtol(p, nullptr, 10);
  if (cpu < 0 || cpu >= 512) return 0;
  int maxnode = SKGSN_numa_max_node ? SKGSN_numa_max_node() : 0;
  for (int node = 0; node <= maxnode; ++node) {
    skgsnmask m;
    fill_mask(node, &m);
    if (cpu_mask_isset(&m, uint32_t(cpu))) return node;
  }
  return 0;
}

void cpu_mask_zero(skgsnmask *mask) { memset(mask->w, 0, sizeof mask->w); }

int cpu_mask_isset(const skgsnmask *mask, uint32_t bit) {
  if (bit >= 512) return 0;
  return (mask->w[bit / 32] >> (bit % 32)) & 1u;
}

}  // extern "C"
