// Very-large-memory windows: an area kept in a /dev/shm backing file, mapped
// a window at a time, one window unit per group of buffers, recycled in the
// order units were released.
#ifndef QUILL_OSD_SSKGMVLM_H
#define QUILL_OSD_SSKGMVLM_H

#include <cstddef>
#include <cstdint>

#include "osd/skgm.h"

extern "C" {

#pragma pack(push, 4)
// The window segment's page, shared by every process.
struct sskgm_vlmdesc {
  uint32_t fileid;    // the backing file is named after it
  uint32_t fileid2;
  uint64_t size;      // backing file size
  uint32_t flags;     // creator's flags | 0x6; 0x1 tracks write protection
  uint32_t unit;      // window unit size
  uint32_t remap;     // 1: windows rearranged with remap_file_pages
  uint32_t gran;      // creator's granule size
};
#pragma pack(pop)
static_assert(sizeof(sskgm_vlmdesc) == 32, "window descriptor page");
static_assert(offsetof(sskgm_vlmdesc, fileid2) == 4 && offsetof(sskgm_vlmdesc, size) == 8 &&
                  offsetof(sskgm_vlmdesc, flags) == 16 && offsetof(sskgm_vlmdesc, unit) == 20 &&
                  offsetof(sskgm_vlmdesc, remap) == 24 && offsetof(sskgm_vlmdesc, gran) == 28,
              "window descriptor offsets");

struct sskgm_vlmslot;
struct sskgm_vlmback;

// One unit of a window.
struct sskgm_vlment {
  sskgm_vlment *next, *prev;  // free list
  uint32_t inuse;             // buffers in use
  sskgm_vlmslot *slot;        // slot bound to, or null
  uint16_t inusemap;          // one bit per buffer of the unit
  uint16_t writable;
  uint32_t prot;              // 1 read, 3 read and write
  uint16_t remapped;
  bool onfree;
};

// A group of buffers-per-unit consecutive buffers of the area.
struct sskgm_vlmslot {
  sskgm_vlment *ent;
  uintptr_t spare;
};

struct skgmvlmwcb {
  skgmvlmwcb *next;           // next window of the same backing file
  sskgm_vlment *freehead, *freetail;
  uint32_t nfree;
  sskgm_vlment *ents;
  sskgm_vlmslot *slots;
  char *start;
  char *end;                  // last byte
  uint64_t nunits;            // window length / unit length
  uint32_t fileid, fileid2;
  uint32_t h;                 // entries
  uint32_t nslots1;           // slots + 1
  uint32_t bpu;               // buffers per unit (1 to 16)
  uint32_t upb;               // units per buffer
  uint32_t winbufs;           // buffers in the window
  uint64_t bufsize;
  uint64_t unitlen;
  uint32_t flags;             // bit 0 tracks write protection; SHM_RDONLY
  int32_t fd;
  uint32_t pagesperunit;
  uint32_t remap;
  sskgm_vlmback *back;
};

// A backing file in use by this process.
struct sskgm_vlmback {
  sskgm_vlmback *next;
  uint32_t fileid;
  uint64_t size;
  uint32_t flags;
  uint32_t state;             // bit 0: made by the operation in progress
  int32_t fd;
  int32_t segid;
  skgmvlmwcb *windows;
  uint32_t nwindows;
};

enum { SSKGM_VLM_LOOKAHEAD = 100, SSKGM_VLM_READ = 1 };

int sskgm_vlminit(void);
uint32_t sskgm_vlmpgsz(void);
uint64_t sskgm_vlmwindowsz(uint32_t sizelo, uint32_t sizehi, uint64_t granule);
int32_t sskgm_vlmget(uint32_t key, uint32_t sizelo, uint32_t sizehi, int shmflags, int winflags,
                     uint64_t granule);
int sskgm_vlmfile(int32_t id);
int sskgm_vlmfilenm(char *buf, size_t len, int32_t id);
int sskgm_vlmsegsz(int32_t id, uint64_t *size);
uint64_t sskgm_vlmget_granule_size(int32_t id, int shmflags);
void *sskgm_vlmatw(int32_t id, void *addr, int shmflags, uint64_t winlen, uint64_t bufsize, uint32_t nbufs,
                   skgmvlmwcb **wcb);
int sskgm_vlmdtw(void *addr, skgmvlmwcb *wcb);
int sskgm_vlmrm(int32_t id);
int sskgm_vlmmap(skgmvlmwcb *wcb, uint32_t n, void **addr, int mode);
int sskgm_vlmunmap(skgmvlmwcb *wcb, uint32_t n);
int sskgm_vlmgetvaddr(skgmvlmwcb *wcb, uint32_t n, void **addr);
int sskgm_getnextbuf(int32_t n, int32_t *next, int32_t *prev, skgmvlmwcb *wcb);
int sskgm_vlmprotect(void *addr, uint64_t len, int prot);

}  // extern "C"

#endif
