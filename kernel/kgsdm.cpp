// Slab allocator: guard-word and poison checks, the dumps its reports use,
// and the digest of allocation comments.
#define KGS_MODULE "kgsdm"
#include <cctype>

#include "kernel/kgsint.h"
#include "osd/skgapi.h"

namespace {

// Stands in when the process has set no pattern of its own. It is the same byte that
// kgs_init_poison writes.
const unsigned char kSmallPoison[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Expected in the gap between the end of the user's bytes and the next multiple of 8. At most 7 of
// these bytes are compared.
const unsigned char kSlack[8] = {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE};
// Both 32-bit guard words as one 64-bit value, the head word in the low half, so a single load
// checks the pair.
constexpr uint64_t kGuardPair = uint64_t(KGS_GUARD_HEAD) | (uint64_t(KGS_GUARD_TAIL) << 32);
// The largest multiple of 8 that fits in 32 bits, used as the upper bound for one compare.
constexpr uint64_t kChunk = 0xFFFFFFF8ull;

// Copying avoids an unaligned or wrongly typed read through a cast pointer.
uint64_t load8(const void *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

const char *kind(const kgs_pool_t *p) { return p && p->is_pga ? "pga" : "sga"; }

// Prints the heading above a damage report. For a heap, a nonzero flag prints it and is then
// cleared, so a scan that passes the same flag each time gets one heading. A null flag prints it
// every time. Without a heap the element's pool is named.
void heap_line(kgsmp *ctx, kgs_element_t *e, kgs_heap_t *heap, int32_t *flag) {
  if (heap != nullptr) {
    if (flag == nullptr || *flag != 0)
      kggr_trace(ctx, "kgs:  Corrupted elements for heap %p (\"%.16s\"@%.16s)\n", static_cast<void *>(heap),
                 heap->comment, heap->source);
    if (flag) *flag = 0;
  } else {
    kgs_pool_t *p = e->slab ? kgs_pool_of_slab(e->slab) : nullptr;
    kggr_trace(ctx, "kgs:  Corrupted element in %s pool %p\n", kind(p), static_cast<void *>(p));
  }
}

// The order matters: slrac has to return 0 for the address before the first character is read. A
// comment that does not start with a printable character is refused as well.
bool readable_comment(const char *c) {
  return c != nullptr && slrac(c, 4) == 0 && isprint(static_cast<unsigned char>(c[0]));
}

}  // namespace

extern "C" {

// Returns 1 for equal and 0 for different, the reverse of what memcmp suggests. A length of 0
// counts as equal.
int kgs_memcmp(const void *a, const void *b, uint64_t length) {
  auto *p = static_cast<const char *>(a);
  auto *q = static_cast<const char *>(b);
  while (length > 0) {
    uint64_t n = length < kChunk ? length : kChunk;
    if (memcmp(p, q, size_t(n)) != 0) return 0;
    p += n;
    q += n;
    length -= n;
  }
  return 1;
}

// Compares the area with the pattern laid end to end from its first byte. With a pattern of 32
// bytes, a length of 100 is compared as 32, 32, 32 and 4. Returns 1 if all of it matches, also for
// length 0.
int kgs_check_poison(kgsmp *ctx, const void *address, uint32_t length) {
  const kgs_pga_reserve_t &a = ctx->kgs_pga_;
  const void *pattern = a.poison_kgspga;
  uint64_t plen = a.poison_len_kgspga;
  // Either a missing pattern or a zero length selects the built-in one. A zero length would
  // otherwise keep the loop below from advancing.
  if (pattern == nullptr || plen == 0) {
    pattern = kSmallPoison;
    plen = sizeof kSmallPoison;
  }
  if (plen > kChunk) plen = kChunk;
  auto *p = static_cast<const char *>(address);
  uint64_t left = length;
  while (left > 0) {
    uint64_t n = left < plen ? left : plen;
    if (memcmp(p, pattern, size_t(n)) != 0) return 0;
    p += n;
    left -= n;
  }
  return 1;
}

// The layout is 8 bytes of guard words, the user's bytes, filler up to a multiple of 8, then 8
// bytes of guard words. Header, trailer and filler are tested in that order, and the first damage
// is reported with a dump and returns 0. Nothing is repaired here.
int kgs_check_embed(kgsmp *ctx, kgs_element_t *e, const void *memory, uint32_t size, kgs_heap_t *heap,
                    int32_t *flag) {
  auto *b = static_cast<const char *>(memory);
  uint64_t head = load8(b);
  if (head != kGuardPair) {
    heap_line(ctx, e, heap, flag);
    kggr_trace(ctx, "kgs_check_embed:  bad header %p (contents 0x%llx)\n   for %p\n", memory,
               static_cast<unsigned long long>(head), memory);
    kgs_dump_embed(ctx, e);
    return 0;
  }
  // The trailer follows the user size rounded up to 8, plus the 8-byte header. Size 20 gives 35,
  // cut to 32; size 24 gives 39, also cut to 32.
  const char *t = b + ((uint64_t(size) + 15) & ~uint64_t(7));
  uint64_t tail = load8(t);
  if (tail != kGuardPair) {
    heap_line(ctx, e, heap, flag);
    kggr_trace(ctx, "kgs_check_embed: bad trailer %p (contents 0x%llx)\n   for %p\n", static_cast<const void *>(t),
               static_cast<unsigned long long>(tail), memory);
    kgs_dump_embed(ctx, e);
    return 0;
  }
  // For size 20 the filler starts at offset 28 and has 4 bytes, ending at the trailer at 32. A
  // multiple of 8 leaves no filler and must be skipped, since count would come out as 8 and cover
  // the trailer.
  if (size % 8 != 0) {
    const char *start = b + 8 + size;
    int count = int(8 - size % 8);
    if (!kgs_memcmp(start, kSlack, uint64_t(count))) {
      heap_line(ctx, e, heap, flag);
      kggr_trace(ctx, "kgs_check_embed:  corrupted trailing bytes (start %p, count %d)\n   for %p, user size %d\n",
                 static_cast<const void *>(start), count, memory, int(size));
      kgs_dump_embed(ctx, e);
      return 0;
    }
  }
  return 1;
}

// An unknown state is traced and shown as question marks, so that dumping a damaged descriptor can
// go on. KGS_LARGE is not handled here: kgs_dump_element sends those to kgs_get_large_state.
const char *kgs_get_state(kgsmp *ctx, kgs_element_t *e) {
  switch (e->state & KGS_STATE_BITS) {
    case KGS_FREE: return "free";
    case KGS_TEMP: return "temp";
    case KGS_PERM: return "perm";
    case KGS_NO_LEAK: return "no-leak";
    case KGS_MARKED: return "marked";
    case KGS_QUARANTINE: return "quarantine";
    case KGS_MARK: return "mark";
    case KGS_HELD: return "held";
    default:
      kggr_trace(ctx, "kgs_get_state:  corrupt state 0x%x at %p\n", e->state & KGS_STATE_BITS, static_cast<void *>(e));
      return "???";
  }
}

const char *kgs_get_large_state(kgsmp *ctx, kgs_large_t *d) {
  switch (d->large_type) {
    case KGS_LARGE_TEMP: return "temp";
    case KGS_LARGE_NO_LEAK: return "no-leak";
    case KGS_LARGE_MARKED: return "marked";
    case KGS_LARGE_PERM: return "perm";
    default:
      kggr_trace(ctx, "kgs_get_large_state:  corrupt type %d at %p\n", d->large_type, static_cast<void *>(d));
      return "???";
  }
}

// Splits a comment of the form name@path into the name and the last part of the path. Nothing is
// copied: the result points into the comment and is not terminated at the name's end, so callers
// must use length. For "abc"@x/y.c with its quotes, the at sign is at 5, which gives abc with
// length 3 and file y.c.
const char *kgs_digest(kgsmp *ctx, const char *comment, uint32_t *length, const char **file) {
  if (comment == nullptr) kgs_internal(ctx, "kgs_digest:  null comment");
  const size_t len = strlen(comment);
  const bool quoted = comment[0] == '"';
  const char *at = strrchr(comment, '@');
  if (at != nullptr) {
    // The slash is searched from the at sign on, so slashes in the name do not matter. Without
    // one, the file is all that follows the at sign.
    const char *slash = strrchr(at, '/');
    *file = slash ? slash + 1 : at + 1;
    size_t pos = size_t(at - comment);
    if (quoted) {
      *length = pos >= 2 ? uint32_t(pos - 2) : 0;
      return comment + 1;
    }
    *length = uint32_t(pos);
    return comment;
  }
  *file = "<no file>";
  // Without an at sign the quotes are still taken off: five characters including both quotes give
  // a length of 3. A lone quote gives 0 instead of wrapping.
  if (quoted) {
    *length = len >= 2 ? uint32_t(len - 2) : 0;
    return comment + 1;
  }
  *length = uint32_t(len);
  return comment;
}

// Prints lines of 16 bytes, beginning at or before the address. The last line is read in full even
// if length ends inside it, so the caller must make sure that those bytes are readable.
void kgs_dump_area(kgsmp *ctx, const void *address, uint64_t length) {
  auto *p = reinterpret_cast<const uint32_t *>(reinterpret_cast<uintptr_t>(address) & ~uintptr_t(12));
  // Bytes of the first line that lie before the address are counted too. An address ending in 8
  // with length 20 gives 28 bytes, so 7 words and two lines.
  uint64_t words = (((reinterpret_cast<uintptr_t>(address) & 15) + length + 3) & ~uint64_t(3)) / 4;
  while (words > 0) {
    char text[17];
    auto *bytes = reinterpret_cast<const unsigned char *>(p);
    for (int i = 0; i < 16; ++i) text[i] = isprint(bytes[i]) ? char(bytes[i]) : '.';
    text[16] = '\0';
    kggr_trace(ctx, "    %p %08x %08x %08x %08x  [%s]\n", static_cast<const void *>(p), p[0], p[1], p[2], p[3], text);
    // Leaving here keeps the unsigned subtraction from wrapping on the last line.
    if (words <= 4) break;
    words -= 4;
    uint32_t last = p[3];
    p += 4;
    uint64_t same = 0;
    while (same < words && p[same] == last) ++same;
    // Words equal to the last one printed are folded, but only in whole lines so that the columns
    // stay aligned. With 10 equal words the trace says 10, 8 are skipped and the other 2 show up
    // again in the next line.
    if (same >= 4) {
      kggr_trace(ctx, "        repeats %d times.\n", int(same));
      uint64_t skip = same & ~uint64_t(3);
      p += skip;
      words -= skip;
    }
  }
}

// Takes either kind of descriptor. Comment and state are read as kgs_element_t before the kind is
// known, so kgs_large_t must keep these fields in the same place.
void kgs_dump_element(kgsmp *ctx, void *descriptor, uint32_t with_memory) {
  auto *e = static_cast<kgs_element_t *>(descriptor);
  const char *comment = readable_comment(e->comment) ? e->comment : "<no comment>";
  uint32_t nlen;
  const char *file;
  const char *name = kgs_digest(ctx, comment, &nlen, &file);
  uint64_t size;
  const void *addr;
  const char *state;
  uint64_t memlen;
  if ((e->state & KGS_STATE_BITS) == KGS_LARGE) {
    auto *d = static_cast<kgs_large_t *>(descriptor);
    addr = d->piece;
    size = d->requested;
    state = kgs_get_large_state(ctx, d);
    memlen = d->requested;
  } else {
    kgs_slab_control_t *s = e->slab;
    size = e->state & KGS_SIZE_BITS;
    addr = kgs_element_memory(s, e);
    state = kgs_get_state(ctx, e);
    // The whole element is dumped and not just the user's bytes, so guard words and filler are
    // visible.
    memlen = uint32_t(s->element_size);
  }
  // The name is not terminated, so its length is passed as width and precision. A star marks an
  // element with the debug bit.
  kggr_trace(ctx, "%-7.7s%c %6lld byte%c  %p  \"%*.*s\" <%s>\n", state, (e->state & KGS_DEBUG_BIT) ? '*' : ' ',
             static_cast<long long>(size), size == 1 ? ' ' : 's', addr, int(nlen), int(nlen), name, file);
  if (with_memory) kgs_dump_area(ctx, addr, memlen < 8192 ? memlen : 8192);
}

// Adjacent descriptors describe adjacent memory, so these are the elements that could have run
// into e or been hit by it. The first and last element of a slab have one neighbour.
void kgs_dump_neighbors(kgsmp *ctx, kgs_element_t *e) {
  kgs_slab_control_t *s = e->slab;
  if (s == nullptr) return;
  kgs_element_t *d = kgs_desc(s);
  if (e > d) kgs_dump_element(ctx, e - 1, 1);
  if (e + 1 < d + s->element_count) kgs_dump_element(ctx, e + 1, 1);
}

void kgs_dump_embed(kgsmp *ctx, kgs_element_t *e) {
  kgs_dump_element(ctx, e, 1);
  kgs_dump_neighbors(ctx, e);
}

void kgs_dump_heap_header(kgsmp *ctx, kgs_heap_t *heap) {
  // The heap's comment is a field of 16 bytes that may have no terminator. kgs_digest calls
  // strlen, so it needs this terminated copy.
  char name[17];
  memcpy(name, heap->comment, 16);
  name[16] = '\0';
  uint32_t nlen;
  const char *file;
  const char *n = kgs_digest(ctx, name[0] ? name : "<no comment>", &nlen, &file);
  kggr_trace(ctx, "\n  %s heap %p \"%*.*s\" <%.16s> (%lld bytes)\n\n", heap->is_pga ? "pga" : "sga",
             static_cast<void *>(heap), int(nlen), int(nlen), n, heap->source, static_cast<long long>(heap->size));
}

// Neither tests the magic nor takes a lock, so it can also print a heap that the other dumps
// refuse.
void kgs_dump_debug(kgsmp *ctx, kgs_heap_t *h) {
  kggr_trace(ctx, "kgs_dump_debug:  heap\n");
  kggr_trace(ctx, "heap        = 0x%p\n", static_cast<void *>(h));
  kggr_trace(ctx, "magic       = 0x%x\n", h->magic);
  kggr_trace(ctx, "flags       = 0x%x\n", h->flags);
  kggr_trace(ctx, "is_pga      = %d\n", h->is_pga);
  kggr_trace(ctx, "is_stack    = %d\n", h->is_stack);
  kggr_trace(ctx, "is_active   = %d\n", h->is_active);
  kggr_trace(ctx, "recoverable = %d\n", h->recoverable);
  kggr_trace(ctx, "pool        = %p\n", static_cast<void *>(h->pool));
  kggr_trace(ctx, "pool_count  = %d\n", h->pool_count);
  kggr_trace(ctx, "pool_hand   = %p\n", static_cast<void *>(h->pool_hand));
  // lock_point is a pointer and is probed before it is printed, whereas the comment is stored in
  // the heap itself and only needs its length limited.
  kggr_trace(ctx, "lock_point  = %s\n", readable_comment(h->lock_point) ? h->lock_point : "");
  kggr_trace(ctx, "back        = %p\n", static_cast<void *>(h->back));
  kggr_trace(ctx, "pool        = %p\n", static_cast<void *>(h->pool));
  kggr_trace(ctx, "latch       = %p\n", static_cast<void *>(h->latch));
  kggr_trace(ctx, "comment     = %.16s\n", h->comment);
  kggr_trace(ctx, "parent      = %p\n", static_cast<void *>(h->parent));
  kggr_trace(ctx, "allocs      = %llu\n", static_cast<unsigned long long>(h->allocs));
  kggr_trace(ctx, "quota       = %llu\n", static_cast<unsigned long long>(h->quota));
  kggr_trace(ctx, "size        = %llu\n", static_cast<unsigned long long>(h->size));
  kggr_trace(ctx, "max_size    = %llu\n", static_cast<unsigned long long>(h->max_size));
  kgs_dump_area(ctx, h, KGS_HEAP_SIZE);
}

}  // extern "C"
