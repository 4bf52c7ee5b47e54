// Shared-segment dumps: every segment of a realm copied into a dump
// directory with a metadata file, and mapped back later, privately or as new
// shared segments, at the addresses the segments had.
#ifndef QUILL_OSD_SKGSD_H
#define QUILL_OSD_SKGSD_H

#include <cstddef>
#include <cstdint>

#include "osd/skgm.h"

extern "C" {

#pragma pack(push, 4)
// The start of "diagmdata".
struct skgsd_meta {
  char path[513];     // dump directory, terminated
  char home[513];
  char sid[514];
  uint32_t key;       // realm-name hash of home followed by the instance id
  uint32_t count;     // segment entries
  uint32_t table;     // written 0
};
static_assert(sizeof(skgsd_meta) == 1552, "dump metadata");
static_assert(offsetof(skgsd_meta, home) == 513 && offsetof(skgsd_meta, sid) == 1026 &&
                  offsetof(skgsd_meta, key) == 1540 && offsetof(skgsd_meta, count) == 1544 &&
                  offsetof(skgsd_meta, table) == 1548,
              "dump metadata offsets");

struct skgsd_ent {
  int32_t fd;         // while written or mapped, else -1 or 0
  uint64_t written;
  uint32_t reserved;
  uint32_t segid;
  uint64_t size;
  uint32_t addr;      // where the segment was attached
  uint32_t rel;       // addr minus the primary segment's address
};
static_assert(sizeof(skgsd_ent) == 36, "dump segment entry");
static_assert(offsetof(skgsd_ent, written) == 4 && offsetof(skgsd_ent, reserved) == 12 &&
                  offsetof(skgsd_ent, segid) == 16 && offsetof(skgsd_ent, size) == 20 &&
                  offsetof(skgsd_ent, addr) == 28 && offsetof(skgsd_ent, rel) == 32,
              "dump segment entry offsets");
#pragma pack(pop)

// The dump handle: the metadata image and the entry table it describes.
// Both come from the runtime allocator; skgsdfree releases them.
struct skgsd_hdl {
  skgsd_meta m;
  skgsd_ent *table;
};

int skgsdinit(slerc *e, skgsd_hdl **hp, const char *dir, skgm_cx *ctx, void *realm, int kind);
int sskgsdinit(slerc *e, skgsd_hdl **hp, const char *dir, skgm_cx *ctx, void *realm, int kind);
int skgsdwrseg(slerc *e, skgsd_hdl *h);
int sskgsdwrseg(slerc *e, skgsd_hdl *h);
int skgsdcowmpd(slerc *e, const char *dir, skgsd_hdl **hp);
int sskgsdcowmpd(slerc *e, const char *dir, skgsd_hdl **hp);
int skgsdcowmap(slerc *e, skgsd_hdl *h);
int sskgsdcowmap(slerc *e, skgsd_hdl *h);
int skgsdsegmap(slerc *e, const char *dir, skgsd_hdl **hp);
int sskgsdsegmap(slerc *e, const char *dir, skgsd_hdl **hp);
int skgsdsegunmap(slerc *e, skgsd_hdl *h);
int sskgsdsegunmap(slerc *e, skgsd_hdl *h);
void skgsdfree(skgsd_hdl *h);

// Checks a metadata image of n bytes (handle, then the entries): 1 when its
// texts are terminated and the entry count matches the length.
int skgsd_meta_ok(const void *image, size_t n);

// Test seam: the clock text of the dump directory (null restores ctime).
void skgsd_test_time(const char *text);

}  // extern "C"

#endif
