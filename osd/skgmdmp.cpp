// Realm dumps through the host's trace writer, and the realm's segment list
// for the segment-dump writer.
#include "osd/skgmdmp.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "osd/sskgm.h"

namespace {

typedef unsigned long ul;

bool can_trace(skgm_cx *ctx) { return ctx && ctx->cb && ctx->cb->trace_skgcb; }

#define TRC(ctx, ...) (ctx)->cb->trace_skgcb((ctx)->hostctx, __VA_ARGS__)

ul hi(uint64_t v) { return ul(v >> 32); }
ul lo(uint64_t v) { return ul(v & 0xffffffffu); }

// The realm name as a terminated text.
void name_of(const skgm_realm_hdr &hdr, char *out) {
  uint32_t n = hdr.desc.namelen <= 256 ? hdr.desc.namelen : 256;
  memcpy(out, hdr.desc.name, n);
  out[n] = '\0';
}

void context_dump(skgm_cx *ctx) {
  TRC(ctx,
      "Dump of unix-generic skgm context\nareaflags            %08lx\nrealmflags           %08lx\nmapsize       "
      "       %08lx\nprotectsize          %08lx\nlcmsize              %08lx\nseglen               %08lx\nlargestsize"
      "  %08lx%08lx\nsmallestsize %08lx%08lx\nstacklimit   %16p\nstackdir             %8ld\nmode                 "
      "%8lo\nmagic                %08lx\n",
      ul(ctx->areaflags), ul(ctx->realmflags), ul(ctx->mapsize), ul(ctx->protectsize), ul(ctx->lcmsize),
      ul(ctx->seglen), hi(ctx->largestsize), lo(ctx->largestsize), hi(ctx->smallestsize), lo(ctx->smallestsize),
      reinterpret_cast<void *>(ctx->stacklimit), long(ctx->stackdir), ul(ctx->mode), ul(ctx->magic));
  for (skgm_handle *h = ctx->realms; h; h = h->next) {
    char name[257];
    name_of(h->hdr, name);
    TRC(ctx, "Handle:      %16p `%s'\n", static_cast<void *>(h), name);
  }
}

void handle_dump(skgm_cx *ctx, skgm_handle *h) {
  char name[257];
  name_of(h->hdr, name);
  TRC(ctx, "Dump of unix-generic realm handle `%s', flags = %08lx\n", name, ul(h->hdr.desc.flags));
  if (!h->areas || !h->subs) return;
  for (uint32_t a = 0; a < h->hdr.nareas; ++a) {
    const skgm_area_ent &ar = h->areas[a];
    char aname[33];
    memcpy(aname, ar.desc.name, 32);
    aname[32] = '\0';
    TRC(ctx, " Area #%ld `%s' containing Subareas %ld-%ld\n", long(a), aname, long(ar.firstsub),
        long(ar.firstsub + ar.nsubs) - 1);
    TRC(ctx, "  Total size %08lx%08lx Minimum Subarea size %08lx\n", hi(ar.desc.size), lo(ar.desc.size),
        ul(ar.desc.minsub));
    if (ar.desc.flags & SKGM_AF_NUMA) {
      TRC(ctx, "  Owned by: ");
      uint32_t nn = ar.desc.nnodes < 32 ? ar.desc.nnodes : 32;
      for (uint32_t k = 0; k < nn; ++k) TRC(ctx, k ? ", %2ld" : "%2ld", long(ar.desc.nodes[k]));
      TRC(ctx, "\n");
    }
    for (uint32_t s = 0; s < ar.nsubs; ++s) {
      uint32_t i = ar.firstsub + s;
      if (i >= h->hdr.nsubs) break;
      const skgm_subarea_ent &sa = h->subs[i];
      TRC(ctx,
          "   Area  Subarea    Shmid      Stable Addr      Actual Addr\n   %4ld %8ld %8ld %016lx %016lx\n          "
          "                    Subarea size     Segment size\n                          %08lx%08lx %08lx%08lx\n",
          long(a), long(i), long(int32_t(sa.segid)), ul(sa.addr), ul(h->addrs ? h->addrs[i] : 0), hi(sa.size),
          lo(sa.size), hi(sa.segsize), lo(sa.segsize));
    }
  }
}

// The address of a segment for a 4-byte field: its stable address, or where
// it is attached when that fits; 0 when neither.
uint32_t seg_addr(const skgm_handle *h, uint32_t i) {
  if (h->subs[i].addr) return h->subs[i].addr;
  uintptr_t a = h->addrs ? h->addrs[i] : 0;
  return a <= 0xffffffffu ? uint32_t(a) : 0;
}

}  // namespace

extern "C" {

int skgmdumprealm(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t level) {
  if (!(level & 1) && can_trace(ctx)) {
    context_dump(ctx);
    if (h) handle_dump(ctx, h);
  }
  return sskgmdumprealm(e, ctx, h, level);
}

int sskgmdumprealm(slerc *, skgm_cx *ctx, skgm_handle *h, uint32_t level) {
  if (!can_trace(ctx)) return 1;
  if (level & 1) {
    TRC(ctx, "Shared Memory:\nID\t\tKEY\n");
    bool any = false;
    for (uint32_t i = 0; h && h->subs && i < h->hdr.nsubs; ++i) {
      if (i > 0 && h->subs[i].segid == h->subs[i - 1].segid) continue;
      struct shmid_ds ds;
      char key[16];
      if (shmctl(int(h->subs[i].segid), IPC_STAT, &ds) == 0)
        snprintf(key, sizeof key, "0x%08x", unsigned(ds.shm_perm.__key));
      else
        snprintf(key, sizeof key, "0x????????");
      TRC(ctx, "%-8d\t%s\n", int(h->subs[i].segid), key);
      any = true;
    }
    if (!any) TRC(ctx, "No shared memory segments used\n");
    return 1;
  }
  TRC(ctx, "Dump of Linux-specific skgm context\nsharedmmu %08lx\nshareddec %8ld\n", ul(ctx->sharedmmu),
      long(ctx->shareddec));
  uint64_t S = lo(ctx->smallestsize);
  uint32_t n = sskgm_slot_count(ctx);
  if (!ctx->addrmap || S == 0) return 1;
  uint32_t run = 0;
  for (uint32_t d = 0; d < n;) {
    if (!sskgm_slot_used(ctx, d)) {
      ++d;
      continue;
    }
    uint32_t i = d;
    while (i < n && sskgm_slot_used(ctx, i)) ++i;
    uint64_t start = SKGM_SLOT_BASE + uint64_t(d) * S, len = uint64_t(i - d) * S;
    TRC(ctx, "used region %8d: start %08lx%08lx length %08lx%08lx\n", int(run++), hi(start), lo(start), hi(len),
        lo(len));
    d = i;
  }
  return 1;
}

void skgmdmp(skgm_cx *ctx) {
  if (!can_trace(ctx)) return;
  TRC(ctx, "\n******************* Dumping process map ****************\n");
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    TRC(ctx, "skgmdmp: /proc/self/maps Read only open failed\n");
  } else {
    char buf[511];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) TRC(ctx, "%.*s", int(n), buf);
    close(fd);
  }
  TRC(ctx, "\n******************* End of process map dump ************\n");
}

uint32_t skgmrtshi(slerc *, skgm_cx *, skgm_handle *h, skgsd_ent **out) {
  *out = nullptr;
  if (!h || !h->subs || h->hdr.nsubs == 0) return 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < h->hdr.nsubs; ++i)
    if (i == 0 || h->subs[i].segid != h->subs[i - 1].segid) ++n;
  // The entries go to the caller, who frees them.
  auto *t = static_cast<skgsd_ent *>(ssMemCalloc(n, sizeof(skgsd_ent)));
  if (!t) return 0;
  uint32_t prim = h->hdr.primsub < h->hdr.nsubs ? h->hdr.primsub : 0;
  uint32_t primaddr = seg_addr(h, prim);
  uint32_t k = 0;
  for (uint32_t i = 0; i < h->hdr.nsubs; ++i) {
    if (i > 0 && h->subs[i].segid == h->subs[i - 1].segid) continue;
    uint32_t a = seg_addr(h, i);
    if (a == 0) {
      // An address above 4 GB has no place in the dump's records.
      ssMemFree(t);
      return 0;
    }
    t[k].fd = -1;
    t[k].segid = h->subs[i].segid;
    t[k].size = h->subs[i].segsize;
    t[k].addr = a;
    t[k].rel = a - primaddr;
    ++k;
  }
  *out = t;
  return n;
}

int skgmwtfpm(slerc *e, skgm_cx *ctx, skgm_handle *h, const char *dumpdir, skgsd_hdl **out) {
  *out = nullptr;
  if (!skgsdinit(e, out, dumpdir, ctx, h, 0)) return 0;
  for (uint32_t i = 0; i < h->hdr.nsubs; ++i) {
    if (i > 0 && h->subs[i].segid == h->subs[i - 1].segid) continue;
    void *a = reinterpret_cast<void *>(uintptr_t(seg_addr(h, i)));
    int32_t mode = 0;
    uint32_t af = h->subs[i].area < h->hdr.nareas ? h->areas[h->subs[i].area].desc.flags : 0;
    if (!sskgmprotect(e, ctx, af, a, size_t(h->subs[i].segsize), SKGM_PROT_RW, &mode)) return 0;
  }
  return skgsdwrseg(e, *out);
}

}  // extern "C"
