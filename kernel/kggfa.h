// Fast allocation arena: bump allocation through chunks of a heap, save
// points to roll back to, reset as a whole, never a single free.
#ifndef QUILL_KERNEL_KGGFA_H
#define QUILL_KERNEL_KGGFA_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct kgsmp;
struct kghds;

// Pieces are rounded to this; it keeps pointers stored in them aligned.
enum { KGGFA_ALIGN = sizeof(void *) > 4 ? sizeof(void *) : 4 };

enum {
  KGGFA_NOSUBHEAP = 0x1,   // kggfaInitH flags: chunks straight from the caller's heap
  KGGFA_PGA = 0x1,         // descriptor flags: the parent is a process heap, chunks grow
  KGGFA_OWNHEAP = 0x2,     // descriptor flags: the arena owns its sub-heap
};
enum {
  KGGFA_MAXCHUNK = 0xFC00,       // largest preferred data size of a process-heap chunk
  KGGFA_DEF_PGA = 512,           // default chunk size in a process heap
  KGGFA_DEF_SGA = 3900,          // default chunk size elsewhere
};
// The heap layer's out-of-memory error; the service table's process and
// shared memory errors are taken the same way.
enum { KGGFA_OUT_OF_MEMORY = 4031 };

struct kggfach {
  kggfach *next;
  uint8_t *end;      // chunk address plus its size, rounded down
  // data follows
};

struct kggfa {
  uint8_t *cursor;         // next free byte; null before the first chunk and after a reset
  uint8_t *limit;          // end of the current chunk
  kggfach *first;
  kggfach *current;
  kghds *parent;           // heap given at creation
  kghds *chunkheap;        // the arena's own sub-heap, or parent
  const char *comment;
  uint32_t chunksize;      // preferred data size of the next chunk
  uint8_t flags;           // KGGFA_PGA, KGGFA_OWNHEAP
};

struct kggfasp {
  kggfach *chunk;
  uint8_t *cursor;
  uint8_t *limit;
};

kggfa *kggfaInitH(kgsmp *ctx, kghds *heap, uint32_t chunksize, uint32_t flags, const char *comment);
kggfa *kggfaInit(kgsmp *ctx, kghds *heap, uint32_t chunksize, uint32_t flags);
void *kggfaAlloc(kgsmp *ctx, kggfa *fa, size_t size);
void *kggfaAllocClear(kgsmp *ctx, kggfa *fa, size_t size);
kggfasp *kggfaSavePoint(kgsmp *ctx, kggfa *fa);
void kggfaRollback(kgsmp *ctx, kggfa *fa, kggfasp *sp);
void kggfaReset(kgsmp *ctx, kggfa *fa);
void kggfaDestroy(kgsmp *ctx, kggfa *fa);
// A new chunk of want bytes of permanent memory of the chunk heap, or of
// exactly fallback bytes when want is out of memory; *got is the size taken.
void *kggfaDoKghAlloc(kgsmp *ctx, kggfa *fa, size_t want, size_t fallback, size_t *got);

}  // extern "C"

#endif
