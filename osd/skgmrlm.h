// Realms: named shared memory made of areas over one or more segments, found
// by name through the tables in the tail of the primary segment. Creation,
// attach, detach, queries, protection and locking of realm ranges, and the
// segment back ends and address slots under them.
#ifndef QUILL_OSD_SKGMRLM_H
#define QUILL_OSD_SKGMRLM_H

#include <cstddef>
#include <cstdint>

#include "osd/skgm.h"

extern "C" {

enum {
  SKGM_RLM_MAGIC = 0xBACEBA11u,
  SKGM_RLM_VERSION = 3,
  SKGM_HASH_MOD = 1061461267u,

  // Realm flags.
  SKGM_RF_CARRIED = 0x1u,
  SKGM_RF_RDONLY = 0x2u,
  SKGM_RF_ANYADDR = 0x4u,
  SKGM_RF_PRIVATE = 0x8u,

  // Area flags.
  SKGM_AF_CONTIG = 0x1u,
  SKGM_AF_STABLE = 0x2u,
  SKGM_AF_FIXED = 0x4u,
  SKGM_AF_8 = 0x8u,
  SKGM_AF_DISM = 0x10u,
  SKGM_AF_LOCK = 0x20u,
  SKGM_AF_VLM = 0x40u,
  SKGM_AF_NUMA = 0x80u,
  SKGM_AF_OVDISM = 0x200000u,
  SKGM_AF_RDONLY = 0x80000000u,

  // The address-slot window.
  SKGM_SLOT_BASE = 0x12000000u,
  SKGM_SLOT_TOP = 0xC0000000u,
  SKGM_SLOT_TOP_HMEM = 0xF0000000u,
  SKGM_HMEM = 0xA0CEDEDu,

  SKGM_PROT_TOKEN_TAG = 0xAAFF0123u,
};

#pragma pack(push, 4)
// The caller's realm description; also the first bytes of the shared header.
struct skgm_realm_desc {
  char name[256];      // not necessarily terminated
  uint32_t namelen;    // 1 to 256
  uint32_t flags;      // SKGM_RF_*
};
static_assert(sizeof(skgm_realm_desc) == 264, "realm description");
static_assert(offsetof(skgm_realm_desc, namelen) == 256 && offsetof(skgm_realm_desc, flags) == 260, "");

// The caller's area description; copied into the shared area table.
struct skgm_area_desc {
  char name[32];       // terminated
  uint32_t namelen;
  uint32_t addr;       // fixed address (SKGM_AF_FIXED), else 0
  uint64_t maxsize;    // dynamic locking; creation raises size to it
  uint64_t size;       // bytes, not 0
  uint32_t minsub;     // minimum sub-area size, 0 for none
  uint16_t nodes[128]; // NUMA nodes, the first 32 used
  uint32_t nnodes;
  uint32_t reserved;
  uint32_t flags;      // SKGM_AF_*
};
static_assert(sizeof(skgm_area_desc) == 328, "area description");
static_assert(offsetof(skgm_area_desc, namelen) == 32 && offsetof(skgm_area_desc, addr) == 36 &&
                  offsetof(skgm_area_desc, maxsize) == 40 && offsetof(skgm_area_desc, size) == 48 &&
                  offsetof(skgm_area_desc, minsub) == 56 && offsetof(skgm_area_desc, nodes) == 60 &&
                  offsetof(skgm_area_desc, nnodes) == 316 && offsetof(skgm_area_desc, reserved) == 320 &&
                  offsetof(skgm_area_desc, flags) == 324,
              "area description offsets");

// The realm header: the last 328 bytes of the primary segment.
struct skgm_realm_hdr {
  skgm_realm_desc desc;
  uint32_t basekey;    // hash of the name
  uint32_t key;        // key of the primary segment, basekey .. basekey + 3
  uint32_t nareas;     // including the overhead area
  uint32_t nsubs;
  uint32_t segid;      // primary segment id
  uint32_t primsub;    // first sub-area of the primary segment
  uint32_t version;
  uint32_t cookie[4];
  uint32_t cookieset[4];
  uint32_t magic;      // written last
};
static_assert(sizeof(skgm_realm_hdr) == 328, "realm header");
static_assert(offsetof(skgm_realm_hdr, basekey) == 264 && offsetof(skgm_realm_hdr, key) == 268 &&
                  offsetof(skgm_realm_hdr, nareas) == 272 && offsetof(skgm_realm_hdr, nsubs) == 276 &&
                  offsetof(skgm_realm_hdr, segid) == 280 && offsetof(skgm_realm_hdr, primsub) == 284 &&
                  offsetof(skgm_realm_hdr, version) == 288 && offsetof(skgm_realm_hdr, cookie) == 292 &&
                  offsetof(skgm_realm_hdr, cookieset) == 308 && offsetof(skgm_realm_hdr, magic) == 324,
              "realm header offsets");

struct skgm_area_ent {
  skgm_area_desc desc;
  uint32_t nsubs;
  uint32_t firstsub;
};
static_assert(sizeof(skgm_area_ent) == 336 && offsetof(skgm_area_ent, nsubs) == 328, "area entry");

struct skgm_subarea_ent {
  uint32_t addr;       // stable address, 0 when the area has none
  uint64_t size;       // page-rounded, with alignment padding
  uint64_t segsize;    // size of the segment holding it
  uint32_t segid;
  uint32_t area;       // index in the area table
};
static_assert(sizeof(skgm_subarea_ent) == 28, "sub-area entry");
static_assert(offsetof(skgm_subarea_ent, size) == 4 && offsetof(skgm_subarea_ent, segsize) == 12 &&
                  offsetof(skgm_subarea_ent, segid) == 20 && offsetof(skgm_subarea_ent, area) == 24,
              "sub-area entry offsets");

// A protection token: first value, -1, 0, third value, second value, tag.
struct skgm_prot_token {
  uint32_t v1;
  int32_t minus1;
  uint32_t zero;
  uint32_t v3;
  uint32_t v2;
  uint32_t tag;
};
static_assert(sizeof(skgm_prot_token) == 24, "protection token");
#pragma pack(pop)

// The process-local realm handle; its address array follows it in the same
// allocation.
struct skgmrealm {
  skgm_realm_hdr hdr;          // copy of the header, flags of the attaching call
  skgm_area_ent *areas;        // area table in the primary segment
  skgm_subarea_ent *subs;      // sub-area table in the primary segment
  uintptr_t *addrs;            // address of every sub-area in this process
  uint32_t concealed;          // detached by skgmconceal, tables not mapped
  skgmrealm *next;             // next handle of the context's list
};
typedef skgmrealm skgm_handle;

// The tables' place in a primary segment.
skgm_realm_hdr *skgmrfind(void *seg, uint64_t size);
skgm_area_ent *skgmafind(skgm_realm_hdr *hdr);
skgm_subarea_ent *skgmsafind(skgm_realm_hdr *hdr);
// The header of a primary segment image when its tables are whole and
// consistent (counts fit the segment, every index in range), else null.
skgm_realm_hdr *skgm_tables_ok(void *seg, uint64_t size);

uint32_t skgmhash(const char *name, uint32_t len);
int skgmlocate(slerc *e, skgm_cx *ctx, const skgm_realm_desc *rd, uint32_t basekey, uint32_t areaflags,
               uint64_t size, int create, uint32_t *keyout, int32_t *idout, int32_t *errout,
               uint32_t *stableout, uint32_t *ovflagsout, uint64_t *sizeout);
int skgmidrealm(slerc *e, skgm_cx *ctx, const skgm_realm_desc *rd, uint32_t basekey, uint32_t key,
                int32_t id, int *belongs, uint32_t *stableout, uint32_t *ovflagsout, uint64_t *sizeout);
int skgmhmalloc(slerc *e, skgm_cx *ctx, uint32_t nsubs, skgm_handle **out);
int skgmhfree(slerc *e, skgm_cx *ctx, skgm_handle *h);
int skgmhcheck(slerc *e, skgm_cx *ctx, int rdonly_ok, skgm_handle *h, uint32_t location);
int sskgmcrealm(slerc *e, skgm_cx *ctx, int event, int success, const skgm_realm_desc *rd, uint32_t nareas,
                const skgm_area_desc *areas, skgm_handle *h);
void skgminterrorwrapper4(slerc *e, skgm_cx *ctx, const char *label, uint64_t a1, uint64_t a2, uint64_t a3,
                          uint64_t a4);

// Creation.
int skgmcreate(slerc *e, skgm_cx *ctx, skgm_realm_desc *rd, uint32_t nareas, skgm_area_desc *areas,
               skgm_handle **out);
uint64_t skgmround(uint64_t v, uint64_t unit);
uint64_t skgmtrunc(uint64_t v, uint64_t unit);
int sskgmmergearea(const skgm_area_desc *a, const skgm_area_desc *b);
int skgmckareas(slerc *e, skgm_cx *ctx, uint32_t nareas, const skgm_area_desc *areas, uint64_t *ovsize,
                uint32_t *nsubs);
int skgmsortareas(const void *a, const void *b);
// The planner works on the state of one creation.
struct skgmplan;
int skgmcrmany(slerc *e, skgmplan *p, uint32_t first, uint32_t end);
int skgmcrone(slerc *e, skgmplan *p, uint32_t i, uint64_t o, uint32_t c, uint64_t *r, int *toobig);
int skgmfixup_scaffolding(slerc *e, skgm_cx *ctx, skgmplan *p, const skgm_area_desc *areas, uint32_t nareas,
                          uint32_t nsubs, const uint32_t *index, skgm_handle *h);
int skgmfsortareas(const void *a, const void *b);
int skgmncompare(const skgm_area_desc *a, const skgm_area_desc *b);

// Attach, detach, destroy and queries.
int skgmattach(slerc *e, skgm_cx *ctx, const skgm_realm_desc *rd, skgm_handle **out);
int skgmdetach(slerc *e, skgm_cx *ctx, skgm_handle *h);
int skgmdetach0(slerc *e, skgm_cx *ctx, skgm_handle *h, int freehandle);
int skgmconceal(slerc *e, skgm_cx *ctx, skgm_handle *h);
int skgmreveal(slerc *e, skgm_cx *ctx, skgm_handle *h);
int skgmdestroy(slerc *e, skgm_cx *ctx, skgm_handle *h);
int skgminspect(slerc *e, skgm_cx *ctx, skgm_handle *h, skgm_realm_desc *rd, uint32_t *nareas, uint32_t max,
                skgm_area_desc *areas, uint32_t *nsubs);
int skgmaddress(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, uint32_t sub, void **addr,
                uint64_t *size);
typedef int (*skgmapply_fn)(slerc *e, skgm_cx *ctx, skgm_handle *h, skgm_area_ent *area, void *addr,
                            uint32_t sizelo, uint32_t sizehi, uintptr_t *addrword, void *arg);
int skgmapply(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t first, uint32_t count, skgmapply_fn fn,
              void *arg);
int32_t skgmfindarea(slerc *e, skgm_cx *ctx, skgm_handle *h, void *addr, uint64_t len);
int skgmsetcookie(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t index, uint32_t value);
int skgmgetcookie(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t index, uint32_t *value);
int skgmattach_count(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t *result);
int skgminrealm(skgm_handle *h, void *addr);
int sskgmflags(skgm_cx *ctx, void *addr, uintptr_t ignored, uint32_t *flags);
uint32_t skgm_area_flag_test(skgm_handle *h, uint32_t area, uint32_t mask);
int skgmdtmany(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t nsubs);
int skgmdtprimary(slerc *e, skgm_cx *ctx, skgm_handle *h);

// Protection, locking and windows.
int skgmsprotect(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, void *addr, size_t len, int32_t mode,
                 int32_t *modeout);
int skgmsprotcheck(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, size_t len);
int skgmsgprotectmethod(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, size_t len, uintptr_t ignored,
                        int32_t *method);
int skgmsgprotecttrans2gen(slerc *e, skgm_cx *ctx, uintptr_t ignored, uint32_t v1, uint32_t v2, uint32_t v3,
                           skgm_prot_token *token);
int skgmsgprotecttrans2ptr(slerc *e, skgm_cx *ctx, uintptr_t ignored, const skgm_prot_token *token,
                           uint32_t *v1, uint32_t *v2, uint32_t *v3);
int skgmsvalidate(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, uintptr_t addr, size_t len,
                  uint32_t flags, int32_t *lockres, void *lockarg);
int skgmslock(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, void *addr, size_t len, uint32_t op,
              int32_t *result, void *lockarg);
int sskgmlock(slerc *e, skgm_cx *ctx, void *addr, size_t len, uint32_t op, int32_t *result, void *lockarg);
int sskgmlockchk(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t op, int32_t *result);
void *skgmmap(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, uint32_t offset, uint32_t len,
              void **addrout);
void *skgmmap_ro(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, uint32_t offset, uint32_t len,
                 void **addrout);
int skgmunmap(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, uint32_t offset, uint32_t len);
void *skgmvaddress(slerc *e, skgm_cx *ctx, skgm_handle *h, uintptr_t ignored, uint32_t offset, uint32_t len);
int skgmgnxt(slerc *e, int32_t pos, int32_t *next, int32_t *prev, skgm_cx *ctx);
uint64_t skgmwindowsz(uint64_t size, uint64_t unit);
uint64_t skgmqlmapsize(skgm_cx *ctx);

// Segment back ends.
int32_t sskgmget(slerc *e, skgm_cx *ctx, uint32_t key, int create, uint64_t size, const skgm_area_desc *ad,
                 int32_t *errout, int priv);
int sskgmat(slerc *e, skgm_cx *ctx, int32_t id, uint64_t size, void *addr, const skgm_area_desc *ad,
            void **addrout, int priv);
int sskgmdt(slerc *e, skgm_cx *ctx, int32_t id, uint64_t size, const skgm_area_desc *ad, uintptr_t addr,
            int priv);
int sskgmrm(slerc *e, skgm_cx *ctx, int32_t id, const skgm_area_desc *ad, int priv);
int sskgmstat(slerc *e, skgm_cx *ctx, int32_t id, uint64_t *result, int what, int priv);
int sskgmusefsalloc(skgm_cx *ctx);
// Create (IPC_CREAT | IPC_EXCL with the context's mode) or find a segment
// of memory files, or of windows; the id, or -1.
int32_t sskgmget_use_filepergran(slerc *e, skgm_cx *ctx, uint32_t key, int create, uint64_t size);
int32_t sskgmget_use_shmfs(slerc *e, skgm_cx *ctx, uint32_t key, int create, uint64_t size, const skgm_area_desc *ad,
                           int winwanted);
extern int32_t sskgmmemid;   // last private segment id given

// Address slots.
int sskgm_block_address_space(skgm_cx *ctx, uint64_t slotsize);
int sskgmblockother(skgm_cx *ctx);
void sskgmblock(skgm_cx *ctx, uintptr_t start, uint64_t len, uintptr_t ignored);
void sskgmunblock(skgm_cx *ctx, uintptr_t start, uint64_t len);
int sskgmqstable(slerc *e, skgm_cx *ctx, uint64_t size, uint32_t areaflags, uintptr_t *addr, int priv);
// 1 when slot `i` of the map is in use; the number of slots of the map.
int sskgm_slot_used(skgm_cx *ctx, uint32_t i);
uint32_t sskgm_slot_count(skgm_cx *ctx);

}  // extern "C"

#endif
