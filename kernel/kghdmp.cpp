// Heap dumps: one chunk as a line with its neighbours checked, a heap's
// descriptor, extents, free lists, LRU, permanent chunks and marks, the
// five largest sub-heaps, and the dump written when a heap error is reported.
// Every address is probed before it is read: a dump must never fault on the
// damage it describes.
#include "kernel/kgh.h"
#include "kernel/kghgran.h"
#include "kernel/kghpool.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/kgsm.h"
#include "kernel/kghwalk.h"
#include "osd/skgapi.h"

namespace {

// Limits content dumps to freeable and mfreeable chunks that are not reserved; the one-line header
// is still printed for the rest.
constexpr uint32_t F_FRBONLY = 0x0001;
constexpr uint32_t F_TOP5 = 0x0002;
// Also gathers the five largest sub-heaps, and stays set when those sub-heaps are dumped, so that
// their dumps gather their own five; F_TOP5 alone is dropped at that step.
constexpr uint32_t F_TOP5KEEP = 0x0004;
constexpr uint32_t F_HASH = 0x0008;
// Caps a free list at 1000 chunks, drops the LRU, permanent and mark sections, and lets the walk
// release the latch between extents and buckets.
constexpr uint32_t F_NOLATCH = 0x0010;
// Makes a permanent chunk list its records. kghdmpch also sets it for itself once the neighbour
// check finds damage.
constexpr uint32_t F_DEEP = 0x0100;
// F_FIRST and F_LATER mark a walk along an extent. Without either, kghdmpch does not look at
// neighbours, because a chunk reached through a list says nothing about the memory around it.
constexpr uint32_t F_FIRST = 0x1000;
constexpr uint32_t F_LATER = 0x2000;
constexpr uint32_t F_GRANULE = 0x4000;

// Regions of 8192 bytes or more draw on this. The largest regions of one dump can take 8 MiB
// first, then 4 MiB, then 2 MiB, since a region gets at most half of what is left.
constexpr size_t kBudget = 0x1000000;   // memory a heap dump may spend on suspect regions
constexpr uint64_t kMaxDump = 0x7fffffff;

using kghchunk::cp;
using kghchunk::up;

// Words of possibly damaged memory, read bytewise after a probe: neither a
// misaligned load nor a read the address sanitizer would stop.
__attribute__((no_sanitize_address)) uintptr_t rd(const void *p) {
  // The volatile access keeps the compiler from joining the byte reads into one word load.
  const volatile unsigned char *b = static_cast<const volatile unsigned char *>(p);
  unsigned char v[sizeof(uintptr_t)];
  for (size_t i = 0; i < sizeof v; ++i) v[i] = b[i];
  uintptr_t w;
  memcpy(&w, v, sizeof w);
  return w;
}
inline void *rdp(const void *p) { return reinterpret_cast<void *>(rd(p)); }
using kghchunk::readable;
using kghchunk::csz;
using kghchunk::ccls;
using kghchunk::cvalid;
// The size of a chunk whose header may not be readable.
inline size_t safe_size(const void *c) { return readable(c, sizeof(kghword)) ? csz(rd(c)) : 0; }

// Null when the host table is missing; kghidmp_new then returns without writing anything.
inline kghmemout_t tout(kgsmp *ctx) { return ctx->kgsfpt_ ? ctx->kgsfpt_->trace_printf : nullptr; }

// The owner record's words in the host's memory-service table.
void *mem_word(kgsmp *ctx, long off) {
  const kgsf *sf = ctx->kgsfpt_;
  // A negative offset stands for "no entry": kgh_dump_for_hash passes -1 for a heap without one
  // and gets null back.
  if (!sf || !sf->extent_allocators || !*sf->extent_allocators || off < 0) return nullptr;
  return *reinterpret_cast<void **>(cp(*sf->extent_allocators) + off);
}

using Cycle = kghCycle;

// The walk state one heap dump carries through its sections.
struct Walk {
  kghmemout_t out;
  kgsmp *ctx;
  kghds *heap;
  // Null when no top-five flag was given, which turns the gathering off in kghdmpch.
  kghsubstat *top5;
  uint64_t maxd;
  uint32_t flags;
  // Bytes left for large suspect regions, shared by the sections, so that one badly damaged heap
  // cannot fill the trace.
  size_t budget;
  // Address window already probed as readable, from wlo up to but not including whi. A whi of zero
  // means no window is known.
  uintptr_t wlo, whi;
};

// Dumps a page either side of the address, cut off at zero to avoid wrapping: for 0x800 the start
// is 0 and the length 0x1800.
void around(kgsmp *ctx, kghmemout_t out, const void *addr) {
  uintptr_t a = up(addr);
  uintptr_t s = a < 4096 ? 0 : a - 4096;
  kghmemdmp(ctx, out, reinterpret_cast<const void *>(s), (size_t)(a + 4096 - s));
}

}  // namespace

extern "C" {

// Returns the comment itself, not a copy, and it need not be terminated within len, so callers
// print it with a 15-character precision. Null, unreadable text or a first character that is not a
// letter gives an empty string.
const char *kghprcom(const char *cmt, size_t len) {
  if (!cmt || !readable(cmt, len ? len : 1)) return "";
  unsigned char c = (unsigned char)rd(cmt);
  return isalpha(c) ? cmt : "";
}

// Dumps up to two regions; a null start leaves one out. The suspect range and the page around a
// chunk often overlap, and are then merged to avoid printing the same bytes twice.
void kghdumpbad(kghmemout_t out, kgsmp *ctx, const void *s1, size_t l1, const void *s2, size_t l2,
                size_t *budget) {
  if (!s1 && !s2) return;
  uintptr_t a = up(s1), b = up(s2);
  // Example: 0x2000 bytes at 0x5000 and 0x2000 bytes at 0x4000 become one region of 0x3000 bytes
  // at 0x4000. The second start is then set to zero, which the loop below skips.
  if (s1 && s2 && ((a <= b && b < a + l1) || (b <= a && a < b + l2))) {
    uintptr_t lo = a < b ? a : b, hi = a + l1 > b + l2 ? a + l1 : b + l2;
    a = lo;
    l1 = hi - lo;
    b = 0;
    l2 = 0;
  }
  const uintptr_t st[2] = {a, b};
  size_t ln[2] = {l1, l2};
  for (int i = 0; i < 2; ++i) {
    if (!st[i]) continue;
    // The length may come from a damaged size field, so it is capped at 8 MiB before the budget is
    // looked at.
    size_t n = ln[i] > 0x800000 ? 0x800000 : ln[i];
    // Shorter regions are printed whole and not charged. A large one gets 8192 bytes uncharged
    // when there is no budget or it is nearly spent; otherwise it gets at most half the remainder,
    // which is then deducted.
    if (n >= 8192) {
      if (!budget || *budget <= 8192) {
        n = 8192;
      } else {
        if (n > *budget / 2) n = *budget / 2;
        *budget -= n;
      }
    }
    out(ctx, "\nDump of memory from 0x%08lX to 0x%08lX\n", (unsigned long)st[i], (unsigned long)(st[i] + n));
    kghmemdmp(ctx, out, reinterpret_cast<const void *>(st[i]), n);
  }
}

// Answers whether a chunk header can be read, and keeps the window current so that a walk over
// many chunks in one page does not probe for each of them.
int kghvalidateaddr(kgsmp *ctx, const void *addr, uintptr_t *wlo, uintptr_t *whi, uint32_t flags) {
  uintptr_t a = up(addr);
  if (!a) return 0;
  // A hit in the window needs no probe. The test covers one word, so callers reading further rely
  // on the window reaching far enough.
  if (*whi && a >= *wlo && a + sizeof(uintptr_t) <= *whi) return 1;
  // In a granule heap a later chunk must lie inside the window; an address outside it is refused
  // without a probe.
  if ((flags & F_LATER) && (flags & F_GRANULE)) return 0;
  // Two words, because callers read the header and the previous pointer right behind it.
  if (!readable(addr, 2 * sizeof(uintptr_t))) return 0;
  // List walks jump around in memory, so they leave the window as the extent walk set it.
  if (!(flags & (F_FIRST | F_LATER))) return 1;
  uintptr_t p = kghpgp(ctx)->pgsz ? kghpgp(ctx)->pgsz : 4096;
  // The mask needs a power-of-two page size. With 4096, address 0x12345 gives the page from
  // 0x12000 to 0x13000.
  uintptr_t lo = a & ~(p - 1), hi = lo + p;
  // The first chunk of an extent starts a new window if its whole page is readable. Otherwise the
  // upper bound moves to the end of the page once its last byte proves readable.
  if ((flags & F_FIRST) && readable(reinterpret_cast<void *>(lo), p)) {
    *wlo = lo;
    *whi = hi;
  } else if (readable(reinterpret_cast<void *>(hi - 1), 1) && hi > *whi) {
    // With no window yet, it begins at the address itself, since nothing below it has been probed.
    if (!*whi) *wlo = a;
    *whi = hi;
  }
  return 1;
}

// Keeps the five largest sub-heaps in no particular order; subheap_stats_dump sorts them. The
// record must start zeroed, so that empty slots count as size 0 and are filled first.
void kghsubheap_get_stats(kgsmp *, kghsubstat *rec, kghds *sub, uint64_t size, void *latch) {
  // A size equal to the smallest kept one does not displace it, and a size of zero is never
  // entered.
  if (size > rec->smallest) {
    for (auto &e : rec->e) {
      // Example: with 50, 40, 30, 20 and 10 kept, a new 25 takes the slot of the 10, and the
      // rescan below raises the smallest to 20.
      if (e.size != rec->smallest) continue;
      e.sub = sub;
      e.owner = sub->owner;
      e.size = size;
      e.latch = latch;
      break;
    }
    rec->smallest = rec->largest = rec->e[0].size;
    for (auto &e : rec->e) {
      if (e.size < rec->smallest) rec->smallest = e.size;
      if (e.size > rec->largest) rec->largest = e.size;
    }
  }
}

// Calls the host's hook for a sub-heap whose name holds a '^' among its first six characters. The
// hook gets the text behind that character, so "AB^12" passes "12".
void kgh_dump_for_hash(kgsmp *ctx, kghds *sub) {
  typedef void (*hook_t)(kgsmp *, kghds *, kghword, const char *);
  hook_t hook = reinterpret_cast<hook_t>(mem_word(ctx, sub->het == KGH_NOHET ? -1 : sub->het + 2 * (long)KGH_WORD));
  if (!hook) return;
  for (int i = 0; i < 6 && sub->name[i]; ++i)
    if (sub->name[i] == '^') hook(ctx, sub, sub->owner, &sub->name[i + 1]);
}

// Prints one chunk and answers 1 when the caller may go on walking, 0 when the chunk or its links
// can't be trusted for the next step. Checks run from the header outwards: readability, magic,
// size, previous pointer, the next two chunks, then the class-specific fields. The order matters,
// because each step uses a value the one before has vetted.
int kghdmpch(kghmemout_t out, kgsmp *ctx, kghds *heap, kghchk *chunk, kghsubstat *top5, int subdetail,
             uint64_t maxd, uint32_t flags, size_t *budget, uintptr_t *wlo, uintptr_t *whi) {
  const size_t kMin = KGH_FRBHDR;
  if (!kghvalidateaddr(ctx, chunk, wlo, whi, flags)) {
    out(ctx, "ERROR, INACCESSIBLE CHUNK HEADER %8lx\n", (unsigned long)up(chunk));
    return 0;
  }
  // Read once, so that size, class and flag bits agree with each other even if the chunk changes
  // during a dump without the latch.
  const uintptr_t hdr = rd(chunk);
  const size_t size = csz(hdr);
  const uintptr_t c = up(chunk);
  out(ctx, "  Chunk %8lx sz=%9ld  ", (unsigned long)c, (long)size);
  const void *around_c = reinterpret_cast<const void *>(c < 4096 ? 0 : c - 4096);
  const void *sus = nullptr;   // suspect range
  size_t suslen = 0;
  // Ends the chunk on damage that leaves no usable header. The suspect range is still empty if the
  // neighbour check has not run, and then just the surroundings are dumped.
  auto bad = [&](const char *fmt, unsigned long v) {
    out(ctx, fmt, v);
    kghdumpbad(out, ctx, sus, suslen, around_c, 8192, budget);
    return 0;
  };
  if (!cvalid(hdr)) return bad("ERROR, BAD MAGIC NUMBER (%lX)\n", (unsigned long)hdr);
  // A free header of size zero is a legal form and has to be let through before the minimum size
  // test. The answer is 1, but extent_dmp still stops there because it cannot step by zero.
  if (ccls(hdr) == KGH_CLS_FREE && size == 0) {
    out(ctx, "  kghdsx\n");
    return 1;
  }
  if (size < kMin) return bad("ERROR, BAD SIZE (%lX)\n", (unsigned long)hdr);
  const uintptr_t prev = rd(cp(chunk) + sizeof(kghword));
  // The first chunk of an extent has nothing before it, so its previous pointer must be null.
  if ((flags & F_FIRST) && prev) return bad("FIRST CHUNK, BUT PREVIOUS POINTER NOT NULL %8lx\n", (unsigned long)prev);

  // sound: the neighbours agree with this chunk. suspect: they do not. two: the next chunk is well
  // formed but the link behind it is broken. All three stay false outside an extent walk, so a bad
  // sub-heap then answers 0.
  bool sound = false, suspect = false, two = false;
  if ((flags & (F_FIRST | F_LATER)) && !(hdr & KGH_LAST)) {
    const uintptr_t n = c + size;
    const void *np = reinterpret_cast<const void *>(n);
    // The neighbour is judged as a later chunk even when this one is the first, which keeps it
    // from starting a new window.
    if (!kghvalidateaddr(ctx, np, wlo, whi, (flags & ~F_FIRST) | F_LATER))
      return bad("ERROR, INACCESSIBLE NEXT CHUNK HEADER %8lx\n", (unsigned long)n);
    const uintptr_t nh = rd(np), nprev = rd(cp(np) + sizeof(kghword));
    // This and the two tests below do not return, so one pass reports everything wrong with the
    // next header.
    if (nprev != c) {
      out(ctx, "NEXT CHUNK'S PREVIOUS POINTER NOT POINTING TO CURRENT CHUNK %8lx\n", (unsigned long)nprev);
      // Drops the window, so the next address is probed afresh. A granule heap has to keep it:
      // with an empty window, kghvalidateaddr would refuse every later chunk.
      if (!(flags & F_GRANULE)) *whi = 0;
      suspect = true;
    }
    if (!cvalid(nh)) {
      out(ctx, "BAD MAGIC NUMBER IN NEXT CHUNK (%lX)\n", (unsigned long)nh);
      suspect = true;
    }
    if (csz(nh) < kMin) {
      out(ctx, "ERROR, BAD SIZE IN NEXT CHUNK (%lX)\n", (unsigned long)nh);
      suspect = true;
    }
    if (suspect) {
      // This chunk plus one page, so that the damaged header behind it is included.
      suslen = size + 4096;
    } else if (nh & KGH_LAST) {
      sound = true;
    } else {
      // Looks one chunk further. With c at 0x1000, sizes 0x100 and 0x200 put the third chunk at
      // 0x1300, and its previous pointer must be 0x1100.
      const uintptr_t nn = n + csz(nh);
      // The probe works on copies; the window is taken over only when the third chunk links back
      // correctly.
      uintptr_t lo = *wlo, hi = *whi;
      if (!kghvalidateaddr(ctx, reinterpret_cast<const void *>(nn), &lo, &hi, (flags & ~F_FIRST) | F_LATER)) {
        out(ctx, "ERROR, INACCESSIBLE NEXT NEXT CHUNK HEADER %8lx\n", (unsigned long)n);
        suspect = two = true;
        suslen = size + 4096;
      } else if (rd(reinterpret_cast<const void *>(nn + sizeof(kghword))) != n) {
        out(ctx, "NEXT NEXT CHUNK'S PREVIOUS POINTER NOT POINTING TO NEXT CHUNK %8lx\n",
            (unsigned long)rd(reinterpret_cast<const void *>(nn + sizeof(kghword))));
        suspect = two = true;
        // Covers both chunks and the first 128 bytes of the third, whose header shows the damage.
        suslen = size + csz(nh) + 128;
      } else {
        sound = true;
        *wlo = lo;
        *whi = hi;
      }
    }
    if (suspect) {
      sus = chunk;
      // Records inside a permanent chunk can show which piece overran, so they are listed even if
      // the caller did not ask.
      flags |= F_DEEP;
    }
  } else if (flags & (F_FIRST | F_LATER)) {
    // The last chunk of an extent has no next chunk to compare with.
    sound = true;
  }
  // The answer after a bad sub-heap: what the neighbour check found.
  auto subbad = [&](const char *fmt, const void *v, const void *at) {
    out(ctx, fmt, v);
    uintptr_t a = up(at);
    kghdumpbad(out, ctx, sus, suslen, reinterpret_cast<const void *>(a < 4096 ? 0 : a - 4096), 8192, budget);
    return sound ? 1 : 0;
  };

  out(ctx, "%s", (hdr & KGH_RSV) ? "R-" : (hdr & KGH_JAVA) ? "J-" : "  ");
  // The class header must be readable before its words are.
  static const uint32_t kClassHdr[8] = {KGH_FRBHDR, KGH_MFRHDR, KGH_PRMHDR, 0, KGH_RCRHDR + KGH_WORD, 0, KGH_MINCHK, 0};
  // The class sits in the top three bits, hence the shift by 29 as index. A zero entry means the
  // class has no header of its own to probe, and one header word is enough.
  if (!readable(chunk, kClassHdr[ccls(hdr) >> 29] ? kClassHdr[ccls(hdr) >> 29] : sizeof(kghword)))
    return bad("ERROR, INACCESSIBLE CHUNK HEADER %8lx\n", (unsigned long)c);
  switch (ccls(hdr)) {
    case KGH_CLS_FREE:
      out(ctx, "free      \"               \"\n");
      break;
    case KGH_CLS_RECR: {
      const kghrcr *r = reinterpret_cast<const kghrcr *>(chunk);
      const uint16_t type = (uint16_t)rd(&r->type) ;
      void *latch = rdp(&r->latch);
      // This chunk holds an extent of a sub-heap, and the word behind its recreatable header
      // points to the descriptor.
      if (type == KGHAL_SUBEXT) {
        kghds *s = static_cast<kghds *>(rdp(cp(chunk) + KGH_RCRHDR));
        if (!readable(s, sizeof(kghds))) return subbad("ERROR, BAD SUBHEAP DESCRIPTOR (%p)\n", s, chunk);
        // The parent link is compared only in a heap without the pool flag.
        if (!(heap->flg & KGHF_POOL) && rdp(&s->parent) != heap)
          return subbad("ERROR, INVALID SUBHEAP DESCRIPTOR (%p)\n", s, s);
        out(ctx, "recreate  \"%-15.15s\"  latch=%p\n", s->name, latch);
        if (!subdetail) break;
        // The sub-heap's extents, the one held here last.
        kghext *own = reinterpret_cast<kghext *>(cp(chunk) + KGH_RCRHDR);
        kghext *x = static_cast<kghext *>(rdp(&s->ext));
        // An empty extent list is accepted only when the descriptor's nex names the extent in this
        // very chunk; a list that is not empty must begin at a readable extent.
        if ((!x && rdp(&s->nex) != own) || (x && !readable(x, KGH_EXTHDR)))
          return subbad("ERROR, BAD FIRST EXTENT (%p)\n", x, s);
        uint64_t total = 0;
        long count = 0;
        Cycle cyc;
        for (kghext *e = x; e; ) {
          kghext *nx = static_cast<kghext *>(rdp(&e->next));
          // The last extent lies in a recreatable chunk and the ones before it in freeable chunks,
          // so the way back to the holding chunk's header differs.
          const void *holder = cp(e) - (nx ? KGH_FRBHDR : KGH_RCRHDR);
          uintptr_t fh = rd(e + 1);
          // An extent whose first word has the java bit counts as one 4096-byte page; an
          // unreadable holder counts as zero instead of ending the sum.
          total += (fh & KGH_JAVA) ? 4096 : (readable(holder, 8) ? csz(rd(holder)) : 0);
          ++count;
          // A next extent is probed and tested for a cycle before the loop moves to it, so the
          // message can name the extent that holds the bad link.
          if (nx && (!readable(nx, KGH_EXTHDR) || cyc.step(nx))) {
            out(ctx, "ERROR, BAD NEXT EXTENT (%p, %p, %p)\n", (void *)e, (void *)nx, (void *)(uintptr_t)count);
            uintptr_t a = up(e);
            kghdumpbad(out, ctx, sus, suslen, reinterpret_cast<const void *>(a < 4096 ? 0 : a - 4096), 8192, budget);
            return sound ? 1 : 0;
          }
          e = nx;
        }
        if (top5) kghsubheap_get_stats(ctx, top5, s, total, latch);
        out(ctx, "     ds %8lx sz=%*lu ct=%9ld\n", (unsigned long)up(s), 9, (unsigned long)total, count);
        // The second pass follows the links the first one has checked. It leaves out the last
        // extent, whose chunk is the one being printed.
        for (kghext *e = x; e; e = static_cast<kghext *>(rdp(&e->next))) {
          if (!rdp(&e->next)) break;
          const void *holder = cp(e) - KGH_FRBHDR;
          out(ctx, "        %8lx sz=%9d\n", (unsigned long)up(holder), (int)csz(rd(holder)));
        }
        if (flags & F_HASH) kgh_dump_for_hash(ctx, s);
      } else {
        // For other types the value is a byte offset into the host's memory-service table, with
        // the name two words further on.
        const char *name = static_cast<const char *>(mem_word(ctx, (long)type + 2 * (long)KGH_WORD));
        out(ctx, "recreate  \"%-15.15s\"  latch=%p\n", kghprcom(name, 15), latch);
      }
      break;
    }
    case KGH_CLS_PERM: {
      const uintptr_t used = rd(&reinterpret_cast<kghprm *>(chunk)->used);
      // The low 31 bits are the bytes in use; the top bit says that the memory carries checked
      // records.
      const size_t u = used & 0x7fffffffu;
      out(ctx, "perm      \"perm           \"  alo=%ld\n", (long)u);
      if (!(flags & F_DEEP) || !(used & 0x80000000u)) break;
      // The records of checked permanent memory, up to the trailer.
      const uintptr_t t = c + KGH_ROUND(u) - 2 * KGH_WORD;
      auto cpmbad = [&](const void *at) {
        uintptr_t a = up(at);
        kghdumpbad(out, ctx, sus, suslen, reinterpret_cast<const void *>(a < 4096 ? 0 : a - 4096), 8192, budget);
        return sound ? 1 : 0;
      };
      // Fewer bytes than the trailer needs would place the trailer before the chunk's own start,
      // so this comes before any read of it.
      if (KGH_ROUND(u) < 2 * KGH_WORD || !readable(reinterpret_cast<void *>(t), 2 * KGH_WORD)) {
        out(ctx, "        %8lx                 cprm      %-15.*s\n", (unsigned long)t, 15, "INACCESSIBLE CPM TRAILER");
        return cpmbad(chunk);
      }
      const uintptr_t th = rd(reinterpret_cast<void *>(t));
      if (!cvalid(th) || !csz(th)) {
        out(ctx, "        %8lx sz=%9ld    cprm      %-15.*s\n", (unsigned long)t, (long)csz(th), 15, "BAD CPM TRAILER");
        return cpmbad(chunk);
      }
      // The trailer's size field does not hold its own length but the offset from the chunk to the
      // first record.
      const size_t o = csz(th);
      // The offset must lie past the permanent header, inside both the used bytes and the chunk,
      // before the trailer, and on a 4-byte boundary.
      if (o < KGH_PRMHDR || o >= u || o >= size || c + o >= t || ((c + o) & 3)) {
        out(ctx, "        %8lx sz=%9ld    cprm      %-15.*s\n", (unsigned long)t, (long)o, 15, "BAD CPM OFFSET");
        return cpmbad(chunk);
      }
      // Bytes between the header and the first record have no record of their own and are shown as
      // one piece.
      if (o > KGH_PRMHDR) out(ctx, "        %8lx sz=%9ld    cprm      \"%-15.*s\"\n", (unsigned long)c, (long)o, 15, "perm");
      // Records must fill the space up to the trailer exactly. With 8-byte words, 0x100 bytes used
      // and a first offset of 0x40, the trailer is at 0xF0, and records of 0x50 and 0x60 end right
      // there.
      for (uintptr_t v = c + o; v < t;) {
        const void *vp = reinterpret_cast<const void *>(v);
        const uintptr_t vh = rd(vp);
        const size_t vs = csz(vh);
        // A zero size would keep the loop at the same record for ever.
        if (!cvalid(vh) || !vs) {
          out(ctx, "        %8lx sz=%9ld    cprm      CORRUPTED CPM\n", (unsigned long)v, (long)(t - v));
          return cpmbad(vp);
        }
        const char *vc = kghprcom(static_cast<const char *>(rdp(cp(vp) + KGH_WORD)), 15);
        // The first comparison catches a size so large that the sum wraps round below the first
        // record.
        if (v + vs <= c + o || v + vs > t || (v & 3)) {
          out(ctx, "        %8lx sz=%9ld    cprm      \"%-15.*s\"  CORRUPTED CPM\n", (unsigned long)v, (long)vs, 15, vc);
          return cpmbad(vp);
        }
        out(ctx, "        %8lx sz=%9ld    cprm      \"%-15.*s\"\n", (unsigned long)v, (long)vs, 15, vc);
        v += vs;
      }
      out(ctx, "        %8lx sz=%9ld    cprm      \"%-15.*s\"\n", (unsigned long)t, (long)(2 * KGH_WORD), 15, "CPM trailer");
      break;
    }
    case KGH_CLS_FREEABLE: {
      const char *cmt = static_cast<const char *>(rdp(&reinterpret_cast<kghfrb *>(chunk)->cmt));
      // The comment field doubles as a tag: when it holds this heap's address, the chunk is an
      // extent of a sub-heap and has no text to print.
      if (cmt == reinterpret_cast<const char *>(heap)) {
        // An extent of a sub-heap: the descriptor heads the extent.
        kghds *s = static_cast<kghds *>(rdp(cp(chunk) + KGH_FRBHDR));
        if (readable(s, sizeof(kghds))) out(ctx, "freeable  \"%-15.*s\"  ds=%p\n", 15, s->name, (void *)s);
        else out(ctx, "freeable  \"%-15.*s\"  ds=%p\n", 15, "<BAD DS>", (void *)s);
      } else {
        out(ctx, "freeable  \"%-15.*s\"\n", 15, kghprcom(cmt, 15));
      }
      break;
    }
    case KGH_CLS_MFREE: {
      const kghmfr *m = reinterpret_cast<const kghmfr *>(chunk);
      out(ctx, "mfreeable \"%-15.*s\" prv=%p nxt=%p\n", 15,
          kghprcom(static_cast<const char *>(rdp(&m->cmt)), 15), rdp(&m->node.back), rdp(&m->node.fwd));
      break;
    }
    case KGH_CLS_NOACC:
      out(ctx, "no access \"%-15.*s\n", 15, kgh_noaccess_comment);
      break;
    default:
      return bad("ERROR, BAD TYPE %lX\n", (unsigned long)hdr);
  }
  // Reached after the class line is printed, so the reader sees what the chunk claimed to be
  // before its memory.
  if (suspect && !sound) {
    kghdumpbad(out, ctx, sus, suslen, nullptr, 0, budget);
    // Here the next header itself passed its tests, so the answer is 1 and the walk goes on to
    // print the second suspect chunk too. In the other cases the next header is bad and the walk
    // must end.
    if (two) {
      out(ctx, " \nTwo suspect chunks will be dumped with their memory contents\n");
      out(ctx, "The first chunk (above) may have corrupted the size of the second chunk\n");
      out(ctx, "More likely is that the second chunk has corrupted the following chunk\n \n");
      return 1;
    }
    return 0;
  }
  uint32_t cls = ccls(hdr);
  if (!(flags & F_FRBONLY) || ((cls == KGH_CLS_FREEABLE || cls == KGH_CLS_MFREE) && !(hdr & KGH_RSV))) {
    // maxd limits the bytes per chunk. Zero gives headers only, which is how kghidmp and a kghdmp
    // that is not full work.
    size_t l = size < maxd ? size : (size_t)maxd;
    if (l) {
      out(ctx, "\nDump of memory from 0x%08lX to 0x%08lX\n", (unsigned long)c, (unsigned long)(c + l));
      kghmemdmp(ctx, out, chunk, l);
    }
  }
  return 1;
}

// Prints the descriptor's own fields, then for a pool heap either the root's sub-pool table or,
// for a sub-pool, the settings it takes from its root.
void kghdsdmp(kghmemout_t out, kgsmp *ctx, kghds *h) {
  out(ctx, "\n******************************************************\n");
  out(ctx, "HEAP DUMP heap name=\"%.*s\"  desc=%p\n", 15, h->name, (void *)h);
  // The byte fields are printed signed, so a value with its top bit set shows as negative: 0x80
  // appears as -128.
  out(ctx, " extent sz=0x%lx alt=%d het=%d rec=%d flg=%d opc=%d\n", (unsigned long)h->extsz, (int)h->alt,
      (int)h->het, (int)(int8_t)h->rec, (int)(int8_t)h->flg, (int)(int8_t)h->opc);
  out(ctx, " parent=%p owner=%p nex=%p xsz=0x%lx heap=%p\n", (void *)h->parent, (void *)h->owner, h->nex,
      (unsigned long)h->xsz, h->nex);
  out(ctx, " fl2=0x%x, nex=%p\n", (unsigned)(int)(int8_t)h->fl2, h->nex);
  if (!(h->flg & KGHF_POOL)) return;
  size_t g = kghsgp(ctx)->gransz;
  if (kgh_is_root(h)) {
    kghpool *p = kghpoolof(h);
    // Latch sets count from 1, as index 0 belongs to the root. Each has four heaps, and one
    // without extents is left blank to keep the columns aligned.
    for (unsigned i = 1; i <= p->nsp && i <= 7; ++i) {
      out(ctx, " ds for latch %d:", (int)i);
      for (unsigned k = 0; k < 4 && p->sp[i]; ++k) {
        kghds *d = kghspb_heap(p->sp[i], k);
        if (d->ext) out(ctx, " 0x%lx", (unsigned long)reinterpret_cast<uintptr_t>(d));
        else out(ctx, "           ");
      }
      out(ctx, "\n");
    }
    out(ctx, " reserved granule count %d (granule size %d)\n", (int)p->rsvcnt, (int)g);
    return;
  }
  kghds *r = kgh_pool_root(h);
  kghpool *p = kghpoolof(r);
  out(ctx, " latch set %d of %d\n", (int)h->spn, (int)p->nsp);
  out(ctx, (p->pflags & KGHP_DUR) ? " durations enabled for this heap\n" : " durations disabled for this heap\n");
  out(ctx, " reserved granules for root %d (granule size %d)\n", (int)p->rsvcnt, (int)g);
}

void kghdsdump(kgsmp *ctx, kghds *h) {
  if (tout(ctx)) kghdsdmp(tout(ctx), ctx, h);
}

}  // extern "C"

namespace {

// A list walk of chunks through their list nodes; stops at the head, at a
// bad chunk or at a cycle.
template <class Node>
size_t list_dmp(Walk &w, kghlst *head, const char *cyclemsg, int subdetail, uint32_t flags, uint64_t maxd,
                size_t *count, size_t limit, bool *cut, Node node_of) {
  // Returns the bytes seen and hands back the number of chunks, which the caller uses to decide
  // when to let the latch go.
  size_t bytes = 0, n = 0;
  Cycle cyc;
  for (kghlst *p = static_cast<kghlst *>(rdp(&head->fwd)); p && p != head;) {
    kghchk *c = node_of(p);
    if (cyc.step(c)) {
      w.out(w.ctx, cyclemsg, (void *)c);
      break;
    }
    // A limit of zero means none. The cut flag is set but never cleared here, so one flag can
    // gather the result over all buckets.
    if (limit && n >= limit) {
      w.out(w.ctx, "(to avoid excessive latch contention, skipping the rest of this free list)\n");
      if (cut) *cut = true;
      break;
    }
    int ok = kghdmpch(w.out, w.ctx, w.heap, c, subdetail ? w.top5 : nullptr, subdetail, maxd, flags, &w.budget,
                      &w.wlo, &w.whi);
    // Counted before the answer is tested, so a chunk that ends the walk still adds whatever size
    // its header gives.
    bytes += safe_size(c);
    ++n;
    if (!ok || !readable(p, sizeof(kghlst))) break;
    p = static_cast<kghlst *>(rdp(&p->fwd));
  }
  if (count) *count = n;
  return bytes;
}

// Steps back from the list node embedded in a chunk to the chunk's header. The LRU walk uses it as
// well, since it needs the same offset.
kghchk *free_node(kghlst *n) { return reinterpret_cast<kghchk *>(cp(n) - offsetof(kghfree, node)); }
kghchk *mark_node(kghlst *n) { return reinterpret_cast<kghchk *>(cp(n) - offsetof(kghmfr, node)); }

// Where the extent walk goes on after the latch was let go: behind the
// current extent while its predecessor still links to it; else found again
// from the head, behind the current extent, the previous one, or the one
// now standing in the previous one's place; null ends the walk.
kghext *extent_resume(kghds *h, kghext *prev, kghext *cur, int num) {
  // Where the link to cur is read from: the previous extent, or the descriptor when cur was the
  // first.
  kghext *link = prev ? static_cast<kghext *>(rdp(&prev->next)) : static_cast<kghext *>(rdp(&h->ext));
  if (link == cur) return static_cast<kghext *>(rdp(&cur->next));
  kghext *metprev = nullptr, *atpos = nullptr;
  Cycle cyc;
  int i = 0;
  for (kghext *e = h->ext; e && readable(e, sizeof(kghext)) && !cyc.step(e); e = static_cast<kghext *>(rdp(&e->next)), ++i) {
    // Still in the list but behind another extent, so its own next link is the right place to go
    // on.
    if (e == cur) return static_cast<kghext *>(rdp(&e->next));
    if (prev && e == prev) metprev = e;
    // Remembers the extent now at the previous one's position. With num 3 that is position 2, used
    // only if neither cur nor prev is found. With num 0 nothing matches and the walk ends.
    if (i == num - 1) atpos = e;
  }
  if (metprev) return static_cast<kghext *>(rdp(&metprev->next));
  if (atpos) return static_cast<kghext *>(rdp(&atpos->next));
  return nullptr;
}

// Prints the chunks of one extent from low to high address, each found by adding the size of the
// one before, and returns the sum of their sizes.
size_t extent_dmp(Walk &w, kghchk *first) {
  size_t bytes = 0;
  // A dump with F_NOLATCH skips the permanent section, so the extent's first chunk lists its
  // permanent records here.
  uint32_t f = w.flags | F_FIRST | ((w.flags & F_NOLATCH) ? F_DEEP : 0);
  for (kghchk *c = first;;) {
    int ok = kghdmpch(w.out, w.ctx, w.heap, c, w.top5, 1, w.maxd, f, &w.budget, &w.wlo, &w.whi);
    uintptr_t h = readable(c, 8) ? rd(c) : 0;
    bytes += csz(h);
    // A size below the smallest header cannot lead to another chunk, and zero would loop on the
    // same one.
    if (!ok || (h & KGH_LAST) || csz(h) < KGH_FRBHDR) break;
    c = reinterpret_cast<kghchk *>(cp(c) + csz(h));
    f = (w.flags & ~F_FIRST) | F_LATER;
  }
  return bytes;
}

void subheap_stats_dump(kgsmp *ctx, kghsubstat *rec, uint32_t flags);

}  // namespace

extern "C" {

// The pages of a java granule by kind, after its chunks.
static void java_line(kgsmp *ctx, kghmemout_t out, kghds *h, kghext *x) {
  kghds *root = kgh_pool_root(h);
  if (!readable(root, KGH_POOL_ROOT_SIZE)) {
    out(ctx, "ERROR, BAD ROOT_DS ADDRESS (%p)\n", (void *)root);
    return;
  }
  // Silent unless the root has java enabled and this extent really is a java granule.
  if (!(kghpoolof(root)->pflags & KGHP_JAVA) || !kgh_is_java_granule(ctx, x)) return;
  uint32_t c[4];
  kgh_java_page_counts(ctx, x, c);
  out(ctx, "  contains 4k-pages for java: %4u in-use %4u free %4u noacc %4u map\n", c[0], c[1], c[2], c[3]);
}

// The main walk of a heap: descriptor, extents, free lists, reserved lists, then, if the latch is
// never let go, LRU, permanent chunks and marks, and at the end the largest sub-heaps. rec is the
// recovery entry of the latch the caller holds, or null. The caller must hold that latch on entry
// and still holds it on return, though it may have been released in between.
void kghidmp_new(kgsmp *ctx, kghds *h, uint64_t maxd, uint32_t flags, void *rec) {
  kghmemout_t out = tout(ctx);
  if (!out || !h) return;
  kghsubstat top5;
  memset(&top5, 0, sizeof top5);
  top5.heap = h;
  Walk w{out, ctx, h, (flags & (F_TOP5 | F_TOP5KEEP)) ? &top5 : nullptr, maxd, flags, kBudget, 0, 0};
  kghdsdmp(out, ctx, h);
  if (!h->ext) return;
  if (kghisdsnew(ctx, h, 1)) w.flags |= F_GRANULE;
  if (w.flags & F_NOLATCH) {
    out(ctx, "(dumping heap without holding latch continuously, so extent chunks not\n");
    out(ctx, "guaranteed to exactly match chunks on free lists)\n");
  }
  // A dump that holds the heap's latch lets other processes in now and then.
  kghre *R = static_cast<kghre *>(rec);
  // The entry's place in the table is the latch index. Valid ones run from 0 to 7, so 8 means that
  // no latch is known.
  unsigned ridx = R && ctx->kgsmsp_ ? (unsigned)(R - kgh_rec_entry(ctx, 0)) : 8;
  // Only a dump that is the latch's sole holder can let it go.
  const bool breaks = (w.flags & F_NOLATCH) && ridx < 8 && kghpgp(ctx)->lat[ridx].hold == 1;
  // Releases and retakes the same latch. Whatever was read from the heap before may be stale
  // afterwards, so the extent walk has to find its place again.
  auto latch_break = [&] {
    kgh_latch_rel(ctx, ridx);
    kgh_latch_get(ctx, h, ridx, h, ctx->kgsmsp_->kghla95_);
    uint32_t cf = kghpgp(ctx)->cf;
    // Other processes may have changed the heap meanwhile, so it is checked again when heap
    // checking is on. kghdmp_new turns checking off for the length of its dumps.
    if (cf & KGHCF_HEAP) kghhchk(ctx, h, 0);
  };
  uint64_t total = 0, acct = 0;
  int num = 0;
  Cycle cyc;
  kghext *prevx = nullptr;
  for (kghext *x = h->ext; x; ++num) {
    if (cyc.step(x)) {
      out(ctx, "ERROR, CYCLE DETECTED IN EXTENT CHAIN (%p)\n", (void *)x);
      break;
    }
    out(ctx, "EXTENT %d addr=%p\n", num, (void *)x);
    // The distance from an extent to its first chunk depends on the kind of heap.
    size_t xh = kgh_exthdr(h);
    if (!readable(x, xh)) {
      // A bad address is explained by the memory that held the link: the descriptor for the first
      // extent, the previous extent for later ones.
      if (!prevx) {
        out(ctx, "ERROR, BAD EXTENT ADDRESS IN DS(%p)\n", (void *)x);
        out(ctx, "***** Dump of memory around addr %p: \n", (void *)h);
        around(ctx, out, h);
      } else {
        out(ctx, "ERROR, BAD EXTENT ADDRESS (%p)\n", (void *)x);
        out(ctx, "***** Dump of memory around addr %p: \n", (void *)prevx);
        around(ctx, out, prevx);
      }
      break;
    }
    kghds *owner = static_cast<kghds *>(
        (h->flg & KGHF_POOL) ? rdp(&reinterpret_cast<kghnwex *>(x)->heap) : rdp(&x->heap));
    // The extent named by nex is exempt from the owner test. A mismatch is reported, but the
    // chunks are still dumped.
    if (x != h->nex && owner != h) {
      out(ctx, "ERROR extent at %p contains wrong ds %p\n", (void *)x, (void *)owner);
      out(ctx, "***** Dump of memory around addr %p: \n", (void *)x);
      around(ctx, out, x);
    }
    size_t eb = extent_dmp(w, reinterpret_cast<kghchk *>(reinterpret_cast<char *>(x) + xh));
    total += eb;
    acct += eb;
    if ((h->flg & KGHF_POOL) && !kgh_is_root(h) && kghsgp(ctx)->java) java_line(ctx, out, h, x);
    kghext *next = static_cast<kghext *>(rdp(&x->next));
    // After just under 16 MiB of chunks the latch is let go between two extents, never inside one.
    if (breaks && acct > 0xfffbff) {
      latch_break();
      acct = 0;
      // The next link read above may no longer hold, so it is replaced by one found in the list as
      // it stands now.
      next = extent_resume(h, prevx, x, num);
    }
    prevx = x;
    x = next;
  }
  out(ctx, "Total heap size    =%*lu\n", 9, (unsigned long)total);

  out(ctx, "FREE LISTS:\n");
  uint64_t freeb = 0;
  bool cut = false;
  kghbk *bk = kghbkt(h);
  size_t since = 0;
  auto list_break = [&](size_t n) {
    // Counts over bucket boundaries: lists of 600 and 500 chunks trigger a break after the second.
    // The break comes between lists, so no list position has to survive it.
    since += n;
    if (breaks && since >= 1000) {
      latch_break();
      since = 0;
    }
  };
  for (unsigned i = 0; i < h->nbk; ++i) {
    out(ctx, " Bucket %d size=%u\n", (int)i, bk[i].minsz);
    size_t n = 0;
    freeb += list_dmp(w, &bk[i].lst, "ERROR, UNEXPECTED CYCLE DETECTED IN FREE LIST (%p)\n", 1, w.flags, w.maxd,
                      &n, (w.flags & F_NOLATCH) ? 1000 : 0, &cut, free_node);
    list_break(n);
  }
  if ((w.flags & F_NOLATCH) && cut)
    out(ctx, "(due to latch contention avoidance, not all the free space has been counted)\n");
  out(ctx, "Total free space   =%*lu\n", 9, (unsigned long)freeb);

  kghlrud *l = h->lru;
  // Remembers a bad LRU address, so that the later section does not touch it after it has been
  // reported here.
  bool lru_ok = true;
  if (l) {
    if (!readable(l, sizeof(kghlrud))) {
      out(ctx, "ERROR, BAD LRU ADDRESS (%p)\n", (void *)l);
      lru_ok = false;
    } else if (l->rsvmin) {
      out(ctx, "RESERVED FREE LISTS:\n");
      uint64_t rb = 0;
      bool rcut = false;
      // Bounded by the array as well as by the stored count, which may be damaged.
      for (unsigned i = 0; i < l->nrbk && i < sizeof l->rbk / sizeof l->rbk[0]; ++i) {
        out(ctx, " Reserved bucket %d size=%u\n", (int)i, l->rbk[i].minsz);
        size_t n = 0;
        rb += list_dmp(w, &l->rbk[i].lst, "ERROR, UNEXPECTED CYCLE DETECTED IN FREE LIST (%p)\n", 1, w.flags, w.maxd,
                       &n, (w.flags & F_NOLATCH) ? 1000 : 0, &rcut, free_node);
        list_break(n);
      }
      if ((w.flags & F_NOLATCH) && rcut)
        out(ctx, "(due to latch contention avoidance, not all the reserved free space has been counted)");
      out(ctx, "Total reserved free space   =%*lu\n", 9, (unsigned long)rb);
    }
  }
  // The sections below need a heap that stands still, so they are printed only when the latch was
  // held throughout.
  if (!(w.flags & F_NOLATCH)) {
    out(ctx, "UNPINNED RECREATABLE CHUNKS (lru first):\n");
    if (l && lru_ok) {
      uint64_t ub = 0;
      Cycle lc;
      for (int sect = 0; sect < 2; ++sect) {
        // The LRU is one ring with two anchors. The first round runs from a to b, the second from
        // b back to a, and one cycle record serves both.
        kghlst *from = sect ? &l->b : &l->a, *to = sect ? &l->a : &l->b;
        bool stop = false;
        for (kghlst *p = static_cast<kghlst *>(rdp(&from->fwd)); p && p != to;) {
          kghchk *c = free_node(p);
          if (lc.step(c)) {
            out(ctx, "ERROR, UNEXPECTED CYCLE DETECTED IN LRU LIST (%p)\n", (void *)c);
            stop = true;
            break;
          }
          // No sub-heap details or statistics here: the extent walk has already counted these
          // chunks, and a second count would enter a sub-heap twice.
          int ok = kghdmpch(out, ctx, h, c, nullptr, 0, w.maxd, w.flags, &w.budget, &w.wlo, &w.whi);
          ub += safe_size(c);
          if (!ok || !readable(p, sizeof(kghlst))) {
            stop = true;
            break;
          }
          p = static_cast<kghlst *>(rdp(&p->fwd));
        }
        if (stop) break;
        if (!sect) out(ctx, "SEPARATOR\n");
      }
      // The counters kept in the LRU descriptor are printed beside the walked bytes, so the two
      // can be compared.
      out(ctx, "Unpinned space     =%*lu  rcr=%ld trn=%ld\n", 9, (unsigned long)ub, (long)l->rcnt, (long)l->tcnt);
    }
    out(ctx, "PERMANENT CHUNKS:\n");
    uint64_t pb = 0;
    Cycle pc;
    for (kghprm *p = h->perm; p;) {
      if (pc.step(p)) {
        out(ctx, "ERROR, CYCLE DETECTED IN PERMANENT LIST (%p)\n", (void *)p);
        break;
      }
      int ok = kghdmpch(out, ctx, h, reinterpret_cast<kghchk *>(p), w.top5, 1, w.maxd, w.flags | F_DEEP, &w.budget,
                        &w.wlo, &w.whi);
      pb += safe_size(p);
      if (!ok) break;
      p = static_cast<kghprm *>(rdp(&p->next));
    }
    out(ctx, "Permanent space    =%*lu\n", 9, (unsigned long)pb);
    if (h->mark) {
      out(ctx, "MARKS:\n");
      Cycle mc;
      for (kghmark *m = h->mark; m; m = static_cast<kghmark *>(rdp(&m->prev))) {
        if (!readable(m, sizeof(kghmark))) {
          out(ctx, "ERROR, BAD MARK ADDRESS (%p)\n", (void *)m);
          break;
        }
        if (mc.step(m)) {
          out(ctx, "ERROR, UNEXPECTED CYCLE DETECTED IN MARK CHAIN (%p)\n", (void *)m);
          break;
        }
        out(ctx, "  Mark %p\n", (void *)m);
        Cycle cc;
        for (kghlst *p = static_cast<kghlst *>(rdp(&m->lst.fwd)); p && p != &m->lst;) {
          kghchk *c = mark_node(p);
          if (cc.step(c)) {
            out(ctx, "ERROR, UNEXPECTED CYCLE DETECTED IN MARK LIST (%p)\n", (void *)c);
            break;
          }
          out(ctx, "  ");
          // With length and flags zero this prints one line per chunk, without contents or a
          // neighbour check.
          if (!kghdmpch(out, ctx, h, c, nullptr, 0, 0, 0, &w.budget, &w.wlo, &w.whi)) break;
          if (!readable(p, sizeof(kghlst))) break;
          p = static_cast<kghlst *>(rdp(&p->fwd));
        }
      }
    }
  } else {
    out(ctx, "(due to latch contention avoidance, no more heap dump sections will be output)\n");
  }
  // Clearing F_TOP5 keeps the sub-heap dumps from gathering and dumping their own largest
  // sub-heaps in turn; F_TOP5KEEP allows just that.
  if (w.top5) subheap_stats_dump(ctx, w.top5, (flags & F_TOP5KEEP) ? flags : (flags & ~F_TOP5));
  out(ctx, "******************************************************\n");
  if (ctx->kgsfpt_->trace_flush) ctx->kgsfpt_->trace_flush(ctx);
}

// Headers only and no recovery entry, so the latch is never let go and the caller's hold covers
// the whole dump.
void kghidmp(kgsmp *ctx, kghds *h) { kghidmp_new(ctx, h, 0, 0, nullptr); }

namespace {
// The dump of one heap under the latched bracket when it is a shared heap.
void dmp_bracketed(kgsmp *ctx, kghds *h, uint64_t maxd, uint32_t flags, uintptr_t where, void *obj) {
  // A heap is latched only if it is a shared one (rec 9) and the host offers latches; otherwise it
  // is dumped as it stands.
  bool latched = h->rec == 9 && ctx->kgsfpt_->latch_get && ctx->kgsmsp_;
  unsigned idx = latched ? kgh_latch_idx(ctx, h) : 0;
  if (latched) kgh_latch_get(ctx, h, idx, obj, where);
  kghidmp_new(ctx, h, maxd, flags, latched ? kgh_rec_entry(ctx, idx) : nullptr);
  if (latched) kgh_latch_rel(ctx, idx);
}
// Gives zero when there is no shared area, since the argument is worked out before dmp_bracketed
// tests for it.
inline uintptr_t la(kgsmp *ctx, uintptr_t kgsms::*w) { return ctx->kgsmsp_ ? ctx->kgsmsp_->*w : 0; }
}  // namespace

// Dumps a heap with its latches taken here, so the caller should not rely on the heap being
// unchanged between parts. For a pool root this means the root and its two extent lists under
// latch 0, then each sub-pool heap that has extents under its own latch.
void kghdmp_new(kgsmp *ctx, kghds *h, uint64_t maxd, uint32_t flags) {
  if (!h) return;
  kghpg_t *pg = kghpgp(ctx);
  uint32_t saved = pg->cf;
  // Heap checks stay off while dumping and the old setting returns at the end, so a damaged heap
  // does not raise a further error in the middle of its dump.
  pg->cf = 0;
  if (kgh_is_root(h)) {
    kghpool *p = kghpoolof(h);
    if (p->ldir) kghlatch_dir_dump(ctx, h);
    bool latched = h->rec == 9 && ctx->kgsfpt_->latch_get && ctx->kgsmsp_;
    if (latched) kgh_latch_get(ctx, h, 0, nullptr, la(ctx, &kgsms::kghla17_));
    kghidmp_new(ctx, h, maxd, flags, latched ? kgh_rec_entry(ctx, 0) : nullptr);
    kghdmp_list(ctx, "RESERVED EXTENTS", &p->rsvlist, p->rsvcnt);
    kghdmp_list(ctx, "QUIESCING EXTENTS", &p->qlist, p->qcnt);
    // The root's latch is released before the first sub-pool latch is taken, so the two are not
    // held together by this function.
    if (latched) kgh_latch_rel(ctx, 0);
    for (unsigned s = 1; s <= p->nsp && s <= 7; ++s)
      for (unsigned k = 0; k < 4 && p->sp[s]; ++k) {
        kghds *d = kghspb_heap(p->sp[s], k);
        if (d->ext) dmp_bracketed(ctx, d, maxd, flags, la(ctx, &kgsms::kghla66_), d);
      }
  } else {
    dmp_bracketed(ctx, h, maxd, flags, la(ctx, &kgsms::kghla67_), h);
  }
  pg->cf = saved;
}

void kghdmp(kgsmp *ctx, kghds *h, int full) { kghdmp_new(ctx, h, full ? kMaxDump : 0, 0); }

// Dumps the process heap, then the call heap and the user heap if they exist.
void kghdmp_tpga_new(kgsmp *ctx, uint64_t maxd, uint32_t flags) {
  kghdmp_new(ctx, ctx->kgsmpg_, maxd, flags);
  void **tw = static_cast<void **>(ctx->kgsupg_.words_kgsup[3]);
  if (tw && *tw && ctx->kgsfpt_) {
    // The call heap pointer lies at a byte offset that the host supplies, inside the structure
    // reached through the word above.
    kghds *call = *reinterpret_cast<kghds **>(cp(*tw) + ctx->kgsfpt_->call_heap_position);
    if (call) kghdmp_new(ctx, call, maxd, flags);
  }
  if (ctx->kgsmup_ && ctx->kgsmup_->kgsmug_) kghdmp_new(ctx, ctx->kgsmup_->kgsmug_, maxd, flags);
}

// For a pool root, dumps just the sub-pool heap that the address belongs to; if none is found,
// nothing is dumped.
void kghdmpchoose(kgsmp *ctx, kghds *h, int full, const void *addr) {
  if (h && kgh_is_root(h) && addr) h = kgh_get_spds_by_any_addr(ctx, h, addr);
  if (!h) return;
  kghpg_t *pg = kghpgp(ctx);
  pg->cf = 0;
  dmp_bracketed(ctx, h, full ? kMaxDump : 0, 0, la(ctx, &kgsms::kghla17_), h);
  // The check level is taken from the event again, not restored from a saved value as in
  // kghdmp_new.
  pg->cf = kgsm_event_level(ctx, ctx->kgsfpt_->heap_check_event);
}

void kghsubheap_stats_dump(kgsmp *ctx, kghsubstat *rec, uint32_t flags) { subheap_stats_dump(ctx, rec, flags); }

void kghdmplatch_state(kgsmp *ctx) {
  kghmemout_t out = tout(ctx);
  if (!out) return;
  kghpg_t *pg = kghpgp(ctx);
  out(ctx, "kgh pga latch state:  held = %d\n", (int)pg->hla);
  for (int i = 0; i < 8; ++i)
    out(ctx, "kghpglat[%d]: avail=%02x  recur:%d  gets:%d\n", i, (unsigned)pg->lat[i].avail, (int)pg->lat[i].hold,
        (int)pg->lat[i].gets);
}

// Writes what is needed to explain a heap error. If the process holds the latch of a shared heap,
// the heap is dumped under it, then kghcln runs and the latch is freed, so the caller no longer
// holds it on return. Otherwise only the dump is made.
void kgherrordmp(kgsmp *ctx, kghds *heap, const void *addr) {
  kghmemout_t out = tout(ctx);
  kghpg_t *pg = kghpgp(ctx);
  long L = pg->hla;
  bool traced = out && kghdmp_should_trace(ctx);
  // 255 stands for no latch. Another value above 7 would index past the table, so it is reported
  // and then treated as none.
  if (L != 255 && L > 7) {
    if (out) out(ctx, "Bad latch index: %d\n", (int)L);
    if (traced) kghdmplatch_state(ctx);
    L = 255;
  }
  kghre *R = (heap && heap->rec == 9 && L != 255 && ctx->kgsmsp_) ? kgh_rec_entry(ctx, (unsigned)L) : nullptr;
  if (traced && addr) {
    out(ctx, "***** Dump of memory around addr %p: \n", addr);
    around(ctx, out, addr);
  }
  kghds *tsga = ctx->kgsmsp_ ? ctx->kgsmsp_->kgsmsg_ : nullptr;
  if (R) {
    if (traced) {
      // rtn is probed before it is followed, as the recovery entry may be part of the damage.
      void *rv = R->rtn && readable(R->rtn, sizeof(void *)) ? *R->rtn : nullptr;
      out(ctx, "Recovery state: ds=%p rtn=%p *rtn=%p szo=%d u4o=%d hdo=%d off=%d\n", (void *)R->heap,
          (void *)R->rtn, rv, (int)R->szon, (int)R->u4on, (int)R->hdon, (int)R->offn);
      out(ctx, " Szo:\n");
      // In these four loops the stored count is also limited by the table's size, so a damaged
      // count cannot run past it.
      for (uint32_t i = 0; i < R->szon && i < KGHRE_NSZO; ++i)
        out(ctx, "  %p %lX\n", (void *)R->szo[i].addr, (unsigned long)R->szo[i].old);
      out(ctx, " UB4o:\n");
      for (uint32_t i = 0; i < R->u4on && i < KGHRE_NU4O; ++i)
        out(ctx, "  %p %lX\n", (void *)R->u4o[i].addr, (unsigned long)R->u4o[i].old);
      out(ctx, " Hdo:\n");
      for (uint32_t i = 0; i < R->hdon && i < KGHRE_NHDO; ++i)
        out(ctx, "  %p %p\n", (void *)R->hdo[i].addr, (void *)R->hdo[i].old);
      out(ctx, " Off:\n");
      for (uint32_t i = 0; i < R->offn && i < KGHRE_NOFF; ++i)
        out(ctx, "  %p %p\n", (void *)R->off[i].addr, (void *)R->off[i].old);
      out(ctx, " Hla: %ld\n", L);
      kghidmp(ctx, heap);
      if (tsga && heap->parent == tsga) {
        kghds *sub = kgh_is_root(tsga) ? kgh_get_spds_by_any_addr(ctx, tsga, addr ? addr : heap) : tsga;
        // The parent's sub-pool is dumped only if its latch is the one already held, because no
        // other latch is taken here.
        if (sub && sub != heap && sub->spn == L) kghidmp(ctx, sub);
      }
    }
    // Done even when tracing is off. The entry is printed first because this call may change it,
    // and the latch is freed last.
    kghcln(ctx, 0, nullptr);
    ctx->kgsfpt_->latch_free(ctx, kgh_latch_of(ctx, (unsigned)L));
    return;
  }
  if (!traced) return;
  if (heap && readable(heap, sizeof(kghds))) kghidmp(ctx, heap);
  // No latch entry applies here, so kghdmpchoose is used, which takes the latch of the heap it
  // picks.
  if (heap && tsga && heap->parent == tsga && addr) kghdmpchoose(ctx, tsga, 0, addr);
  out(ctx, " Hla: %ld\n\n", L);
}

}  // extern "C"

void kghmemdmp_around(kgsmp *ctx, const void *addr) {
  if (tout(ctx)) around(ctx, tout(ctx), addr);
}

namespace {

// Sorts the record in place and prints it as a table, then dumps each sub-heap listed.
void subheap_stats_dump(kgsmp *ctx, kghsubstat *rec, uint32_t flags) {
  kghmemout_t out = tout(ctx);
  // Largest first: neighbour swaps, at most four passes.
  for (int pass = 0; pass < 4; ++pass) {
    bool swapped = false;
    // One pass carries the smallest entry to the end: 10, 20, 30, 40, 50 becomes 20, 30, 40, 50,
    // 10. Four passes are therefore enough for five entries.
    for (int i = 0; i < 4; ++i) {
      if (rec->e[i].size < rec->e[i + 1].size) {
        auto t = rec->e[i];
        rec->e[i] = rec->e[i + 1];
        rec->e[i + 1] = t;
        swapped = true;
      }
    }
    if (!swapped) break;
  }
  out(ctx, "FIVE LARGEST SUB HEAPS for heap name=\"%s\"   desc=%p\n", rec->heap->name, (void *)rec->heap);
  for (auto &e : rec->e) {
    // A slot never filled has no sub-heap; there are some when fewer than five were met.
    if (!e.sub) continue;
    // Room for the 20 digits of the largest 64-bit number and the terminator.
    char sz[23];
    snprintf(sz, sizeof sz, "%llu", (unsigned long long)e.size);
    out(ctx, "  Subheap ds=%p  heap name=%16s  size=%16s\n", (void *)e.sub, e.sub->name, sz);
    out(ctx, "   owner=%p  latch=%p\n", (void *)e.owner, e.latch);
  }
  int i = 0;
  for (auto &e : rec->e) {
    if (!e.sub) continue;
    out(ctx, "SUBHEAP %d: desc=%p\n", ++i, (void *)e.sub);
    // Headers only. The table is printed in full first, so it survives even if one of these longer
    // dumps is cut short.
    kghdmp_new(ctx, e.sub, 0, flags);
  }
}

}  // namespace
