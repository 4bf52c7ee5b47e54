// Compiler utilities (qcu.h): error positions, quoted-name errors, item chains,
// counted identifiers, typed structures, heap marks and scn numbers from text.
#include "diag/core/qcu.h"

#include <cstring>
#include <string>

#include "diag/core/dbgdpsm.h"
#include "kernel/kgapi.h"

namespace {

// The utilities' memory: heaps of the heap manager, through the caller's
// kernel context.
void *qcAlloc(kgsmp *kctx, void *heap, size_t size, const char *comment) {
  // A zero size is raised to 1, so callers may pass a computed length without testing it. Null is
  // still tested by the callers, which raise their own internal error.
  return kghalp(kctx, static_cast<kghds *>(heap), size ? size : 1, 1, 0, comment);
}
void *qcMark(kgsmp *kctx, void *heap) { return kghmrk(kctx, static_cast<kghds *>(heap), 0); }
void qcReset(kgsmp *kctx, void *heap, void *mark) {
  kghrsp(kctx, static_cast<kghds *>(heap), static_cast<kghmark *>(mark));
}

}  // namespace

namespace {
constexpr int kErrNoName = 904;
constexpr int kErrBadScn = 1975;

// Appends one name in double quotes, with a dot before it unless it is the first. Names A and B
// give "A"."B". A null name adds nothing, not even a dot, so callers pass optional parts
// unchecked. Quotes inside a name are copied as they are.
void quoteName(std::string &out, const idndef *n) {
  if (!n) return;
  if (!out.empty()) out += '.';
  out += '"';
  out.append(n->name_idndef, n->len_idndef);
  out += '"';
}
}  // namespace

extern "C" void qcuErrsep(kgsmp *kctx, uint32_t *rec, uint32_t pos) {
  // A null record means the kernel context's own error record; if there is none either, the
  // position is dropped silently.
  if (!rec) rec = dbgdpsmQcErrRec(kctx);
  if (!rec) return;
  // A position above QCU_MAXPOS is stored as 0, not cut down to the limit.
  rec[QCU_ERRPOS_WORD] = pos > QCU_MAXPOS ? 0 : pos;
}

// The record parameter is unused here: the position must already have been stored with qcuErrsep,
// which is why qcuErroep and qcuErridn call that step first.
extern "C" void qcuErroer(kgsmp *kctx, uint32_t *, int err) { dbgdpsmSig(kctx, err, 0); }

extern "C" void qcuErroep(kgsmp *kctx, uint32_t *rec, uint32_t pos, int err) {
  qcuErrsep(kctx, rec, pos);
  qcuErroer(kctx, rec, err);
}

extern "C" void qcuErrsid(kgsmp *kctx, uint32_t *rec, const uint32_t *pos) {
  // With a null pos the record keeps whatever position it held before.
  if (pos) qcuErrsep(kctx, rec, *pos);
}

extern "C" void qcuErridn(kgsmp *kctx, uint32_t *rec, const uint32_t *pos, int err) {
  qcuErrsid(kctx, rec, pos);
  qcuErroer(kctx, rec, err);
}

// Builds one dotted, quoted name from up to three parts and signals err with it as the only
// argument. Bit 0 of flags decides how name3 is read: set, it is a chain whose items are
// identifiers, added in chain order; clear, it is a single identifier. A wrong flag would make the
// cast below read the wrong structure.
extern "C" void qcuErrGen(kgsmp *kctx, void *, uint32_t *rec, uint32_t pos, const idndef *name1,
                          const idndef *name2, const void *name3, uint32_t flags, int err) {
  std::string text;
  quoteName(text, name1);
  quoteName(text, name2);
  if (name3) {
    if (flags & 1) {
      for (const chedef *c = static_cast<const chedef *>(name3); c; c = c->next_chedef)
        quoteName(text, static_cast<const idndef *>(c->item_chedef));
    } else {
      quoteName(text, static_cast<const idndef *>(name3));
    }
  }
  // The argument lives in the compiler heap at its exact length.
  char *arg = static_cast<char *>(
      qcAlloc(kctx, dbgdpsmQcHeap(kctx), text.size() ? text.size() : 1, "text[]: qcuErr904"));
  if (arg) std::memcpy(arg, text.data(), text.size());
  // Unlike qcuErrsep itself, a null record here does not fall back to the context's record, so no
  // position is stored.
  if (rec) qcuErrsep(kctx, rec, pos);
  // The heap copy has no terminating NUL, so the length must travel with it. If the allocation
  // gave null, the local string is passed instead.
  dbgdpsmSig(kctx, err, 1, KGE_TXT(arg ? arg : text.c_str(), text.size()));
}

extern "C" void qcuErr904(kgsmp *kctx, void *facility, uint32_t *rec, uint32_t pos,
                          const idndef *name1, const idndef *name2, const void *name3,
                          uint32_t flags) {
  qcuErrGen(kctx, facility, rec, pos, name1, name2, name3, flags, kErrNoName);
}

extern "C" void qcuSigErr(void *, kgsmp *kctx, int err) { dbgdpsmSig(kctx, err, 0); }

// Chains.

extern "C" chedef *qcuatc(kgsmp *kctx, void *heap, chedef **chain, void *item) {
  // Pushes item on the front of the chain, so repeated calls leave the newest item first. Only the
  // pointer is stored, and the node must come from a heap that lives as long as the chain.
  chedef *n = static_cast<chedef *>(qcAlloc(kctx, heap, sizeof(chedef), "chedef : qcuatc"));
  if (!n) dbgdpsmSin(kctx, "qcuatc:nomem", 0);
  n->item_chedef = item;
  n->next_chedef = *chain;
  *chain = n;
  return n;
}

extern "C" void qcuach(kgsmp *, chedef **chain, chedef *chain2) {
  // Walks to the null link at the end and hangs chain2 there, which also covers an empty chain.
  // The nodes are shared, not copied, so the two must not already have nodes in common or the
  // chain would loop.
  chedef **pp = chain;
  while (*pp) pp = &(*pp)->next_chedef;
  *pp = chain2;
}

// Puts all of chain2 in front, keeping its order: chain C, D with chain2 A, B becomes A, B, C, D.
// The early return matters because the search for the last node needs at least one.
extern "C" void qcuacp(kgsmp *, chedef **chain, chedef *chain2) {
  if (!chain2) return;
  chedef *last = chain2;
  while (last->next_chedef) last = last->next_chedef;
  last->next_chedef = *chain;
  *chain = chain2;
}

// Copies the nodes but not the items: both chains point at the same items afterwards. The order is
// kept by linking at the tail.
extern "C" chedef *qcuCopyChain(kgsmp *kctx, void *heap, const chedef *chain) {
  chedef *head = nullptr;
  chedef **tail = &head;
  for (const chedef *c = chain; c; c = c->next_chedef) {
    chedef *n = nullptr;
    // With n null, qcuatc makes a single node whose next link is null, so the copy is terminated
    // after each step.
    qcuatc(kctx, heap, &n, c->item_chedef);
    *tail = n;
    tail = &n->next_chedef;
  }
  return head;
}

extern "C" void qcuReverseChain(kgsmp *, chedef **chain) {
  chedef *prev = nullptr;
  for (chedef *c = *chain; c;) {
    chedef *next = c->next_chedef;
    c->next_chedef = prev;
    prev = c;
    c = next;
  }
  *chain = prev;
}

extern "C" uint32_t qcuLengthChain(const chedef *chain) {
  uint32_t n = 0;
  for (; chain; chain = chain->next_chedef) n++;
  return n;
}

// Compares item pointers, not contents; two equal identifiers at different addresses do not match.
extern "C" int qcuInChain(const chedef *chain, const void *item) {
  for (; chain; chain = chain->next_chedef)
    if (chain->item_chedef == item) return 1;
  return 0;
}

namespace {
// Every item of a matches some item of b.
bool qcuSubset(const chedef *a, const chedef *b, void *extra, qcumatchfn match) {
  // An empty chain a is a subset of anything, including an empty b.
  for (; a; a = a->next_chedef) {
    bool found = false;
    for (const chedef *c = b; c && !found; c = c->next_chedef)
      found = match(a->item_chedef, c->item_chedef, extra) != 0;
    if (!found) return false;
  }
  return true;
}
}  // namespace

// The nonzero result depends on the mode. Modes 1 and 4 compare item by item in order and give 1
// for equal chains; mode 4 also gives 4 when c1 is a proper prefix of c2. Mode 2 gives 2 when each
// item of c1 matches one in c2, and mode 3 gives 3 when that holds both ways. Any other mode gives
// 0.
extern "C" int qcuCompareChain(const chedef *c1, const chedef *c2, int mode, void *extra,
                               qcumatchfn match) {
  switch (mode) {
    case 1:
    case 4: {
      const chedef *a = c1, *b = c2;
      for (; a && b; a = a->next_chedef, b = b->next_chedef)
        if (!match(a->item_chedef, b->item_chedef, extra)) return 0;
      // With two items in c1 and three in c2, a runs out first and r is 4, which mode 1 turns into
      // 0. With the lengths swapped r is 0 in both modes.
      int r = !a && !b ? 1 : (!a ? 4 : 0);
      return mode == 4 ? r : (r == 1 ? 1 : 0);
    }
    case 2:
      return qcuSubset(c1, c2, extra, match) ? 2 : 0;
    case 3:
      // Order and repeats do not count here: X, X, Y and Y, X give 3.
      return qcuSubset(c1, c2, extra, match) && qcuSubset(c2, c1, extra, match) ? 3 : 0;
    default:
      return 0;
  }
}

extern "C" int qcuDuplInChain(const chedef *chain, qcumatchfn match) {
  // Each pair is tested once, with the earlier item as the first argument, so match should be
  // symmetric.
  for (const chedef *a = chain; a; a = a->next_chedef)
    for (const chedef *b = a->next_chedef; b; b = b->next_chedef)
      if (match(a->item_chedef, b->item_chedef, nullptr)) return 1;
  return 0;
}

// Unlinks the first hit only and returns its node detached, or null when nothing matches. A null
// match means comparison by pointer.
extern "C" chedef *qcurem(kgsmp *, chedef **chain, void *item, qcumatchfn match) {
  for (chedef **pp = chain; *pp; pp = &(*pp)->next_chedef) {
    chedef *c = *pp;
    bool hit = match ? match(c->item_chedef, item, nullptr) != 0 : c->item_chedef == item;
    if (hit) {
      *pp = c->next_chedef;
      c->next_chedef = nullptr;
      return c;
    }
  }
  return nullptr;
}

extern "C" int qcurch(kgsmp *kctx, chedef **chain, const void *obj, int mode) {
  // The low two bits choose what is compared with obj: 1 the item itself, 2 the first pointer
  // stored in the item, 3 the pointer at index 13. Bit 4 removes all hits instead of the first, so
  // mode 6 removes each node whose item starts with obj.
  int kind = mode & 3;
  if (kind == 0) dbgdpsmSin(kctx, "qcurch1", 1, KGE_NUM(uint32_t(mode)));
  int removed = 0;
  for (chedef **pp = chain; *pp;) {
    chedef *c = *pp;
    const void *ref = c->item_chedef;
    // The null test keeps an empty item from being dereferenced; its null reference then matches
    // only a null obj.
    if (ref && kind == 2) ref = static_cast<void *const *>(c->item_chedef)[0];
    if (ref && kind == 3) ref = static_cast<void *const *>(c->item_chedef)[13];
    if (ref == obj) {
      *pp = c->next_chedef;
      removed = 1;
      if (!(mode & 4)) break;
    } else {
      // The link advances only when nothing was removed. After a removal *pp is already the next
      // node, and advancing would skip it.
      pp = &c->next_chedef;
    }
  }
  return removed;
}

extern "C" void qcuMinusChain(chedef **c1, const chedef *c2, qcumatchfn match) {
  // Working on the link rather than the node lets the first node be removed without a special
  // case. Removed nodes are only unlinked; their memory stays with the heap.
  for (chedef **pp = c1; *pp;) {
    bool hit = false;
    for (const chedef *b = c2; b && !hit; b = b->next_chedef)
      hit = match((*pp)->item_chedef, b->item_chedef, nullptr) != 0;
    if (hit)
      *pp = (*pp)->next_chedef;
    else
      pp = &(*pp)->next_chedef;
  }
}

extern "C" void qcuRemCommonItems(chedef **c1, chedef **c2, qcumatchfn match) {
  // The walk ends at the first item of c1 that has a match: its node leaves c1, and all nodes
  // matching it leave c2.
  for (chedef **pp = c1; *pp; pp = &(*pp)->next_chedef) {
    void *item = (*pp)->item_chedef;
    bool any = false;
    for (chedef **qq = c2; *qq;) {
      if (match(item, (*qq)->item_chedef, nullptr)) {
        *qq = (*qq)->next_chedef;
        any = true;
      } else {
        qq = &(*qq)->next_chedef;
      }
    }
    if (any) {
      *pp = (*pp)->next_chedef;
      return;
    }
  }
}

// Identifiers.

extern "C" idndef *qcuAllocIdn(kgsmp *kctx, void *heap, uint16_t len) {
  // A zero length gives null rather than an empty identifier, so callers must expect null without
  // an error having been raised.
  if (!len) return nullptr;
  // The name is stored inline after the header with no room for a NUL; readers must go by
  // len_idndef.
  idndef *i = static_cast<idndef *>(
      qcAlloc(kctx, heap, offsetof(idndef, name_idndef) + len, "idndef : qcuAllocIdn"));
  if (!i) dbgdpsmSin(kctx, "qcuAllocIdn:nomem", 0);
  i->len_idndef = len;
  return i;
}

extern "C" idndef *qcucidn(kgsmp *kctx, void *heap, const char *text, uint16_t len, uint32_t val) {
  idndef *i = qcuAllocIdn(kctx, heap, len);
  if (!i) return nullptr;
  i->val_idndef = val;
  std::memcpy(i->name_idndef, text, len);
  return i;
}

extern "C" int qcuIdnEqual(const idndef *a, const idndef *b, int nocase) {
  // A null identifier equals nothing, not even another null.
  if (!a || !b || a->len_idndef != b->len_idndef) return 0;
  for (uint16_t k = 0; k < a->len_idndef; k++) {
    unsigned char x = static_cast<unsigned char>(a->name_idndef[k]);
    unsigned char y = static_cast<unsigned char>(b->name_idndef[k]);
    if (x == y) continue;
    // Ignoring case means accepting bytes exactly 32 apart, as 65 and 97 for A and a. No character
    // set is consulted.
    if (nocase && (x > y ? x - y : y - x) == 32) continue;
    return 0;
  }
  return 1;
}

extern "C" int qcuIdnCompare(const idndef *a, const idndef *b) {
  // Zero also stands for a missing identifier, so it proves equality only when both are present.
  if (!a || !b) return 0;
  // An empty name sorts before a non-empty one: lengths 0 and 3 give 0 - 1 = -1.
  if (!a->len_idndef || !b->len_idndef) return int(a->len_idndef != 0) - int(b->len_idndef != 0);
  uint16_t n = a->len_idndef < b->len_idndef ? a->len_idndef : b->len_idndef;
  int c = std::memcmp(a->name_idndef, b->name_idndef, n);
  if (c) return c < 0 ? -1 : 1;
  // When the shared bytes agree the shorter name comes first, so AB sorts before ABC.
  return a->len_idndef == b->len_idndef ? 0 : (a->len_idndef < b->len_idndef ? -1 : 1);
}

// Types.

extern "C" {
const qctypdesc qctyp_qcUnknown = {3, 2, 3, "qcUnknown", "qcUnknown", 4};
const qctypdesc qctyp_qcTypedef = {2, 2, 2, "qcTypedef", "qcTypedef", 24};
const qctypdesc qctyp_qcObj = {3, 2, 3, "qctyp", "qctyp", 4};
const qctypdesc qctyp_ctxdef = {3, 2, 3, "ctxdef", "ctxdef", 508};
const qctypdesc qctyp_qbcdef = {3, 2, 3, "qbcdef", "qbcdef", 396};
const qctypdesc qctyp_frodef = {3, 2, 3, "frodef", "frodef", 292};
const qctypdesc qctyp_opndef = {3, 2, 3, "opndef", "opndef", 28};
// Indexed by type id, so the order is fixed. The last slot repeats the unknown descriptor, which
// makes id 7 a valid index without a type of its own.
const qctypdesc *const qcgTypeDescriptors[QCTYP_NDESC] = {
    &qctyp_qcUnknown, &qctyp_qcTypedef, &qctyp_qcObj,    &qctyp_ctxdef,
    &qctyp_qbcdef,    &qctyp_frodef,    &qctyp_opndef,   &qctyp_qcUnknown};
}

namespace {
const qctypdesc *descOf(uint32_t id) {
  // Ids outside 1 to 7 fall back to slot 0, so the result is never null.
  return id >= 1 && id <= 7 ? qcgTypeDescriptors[id] : qcgTypeDescriptors[0];
}

// Takes the size from the descriptor and stamps the id into the new object, which qcTypeof, qcCast
// and qcSizeof rely on later. The default text serves both as allocation comment and as the name
// of the internal error.
void *typedAlloc(kgsmp *kctx, void *heap, uint32_t id, const char *comment, const char *dflt) {
  void *p = qcAlloc(kctx, heap, descOf(id)->size_qctypdesc, comment ? comment : dflt);
  if (!p) dbgdpsmSin(kctx, dflt, 0);
  qctypInit(p, id);
  return p;
}
}  // namespace

extern "C" uint32_t qctypInit(void *obj, uint32_t id) {
  *static_cast<uint32_t *>(obj) = id;
  return id;
}

extern "C" uint32_t qcTypeof(const void *obj) {
  // The type id is the first 32-bit word of each typed structure; anything passed here must begin
  // with it.
  return obj ? *static_cast<const uint32_t *>(obj) : 0;
}

extern "C" void *qcCast(void *obj, uint32_t id) {
  uint32_t t = qcTypeof(obj);
  // A checked cast: the object comes back only if its stamped id is the wanted one and lies in 1
  // to 7; otherwise the result is null.
  return obj && t >= 1 && t <= 7 && t == id ? obj : nullptr;
}

extern "C" uint32_t qcSizeof(const void *obj) { return descOf(qcTypeof(obj))->size_qctypdesc; }

extern "C" const char *qcTypeId2String(uint32_t id) { return descOf(id)->name_qctypdesc; }

extern "C" const char *qcTypeName(const void *obj) {
  return obj ? qcTypeId2String(qcTypeof(obj)) : "";
}

extern "C" void *qcuStmtAlo(kgsmp *kctx, void *heap, const char *comment) {
  return typedAlloc(kctx, heap, QCTYP_CTXDEF, comment, "ctxdef:qcuStmtAlo");
}

extern "C" void *qcuQbcAlo(kgsmp *kctx, void *heap, const char *comment) {
  return typedAlloc(kctx, heap, QCTYP_QBCDEF, comment, "qbcdef:qcuQbcAlo");
}

extern "C" void *qcuFroAlo(kgsmp *kctx, void *heap, const char *comment) {
  return typedAlloc(kctx, heap, QCTYP_FRODEF, comment, "ctxdef:qcuFroAlo");
}

// Unlike the typed allocators above, this stamps no type id.
extern "C" void *qcuFronAlo(qcctxhd *cctx, kgsmp *kctx, const char *comment, int add) {
  void *n = qcAlloc(kctx, cctx->heap_qcctxhd, QCU_FRON_SIZE, comment);
  if (!n) dbgdpsmSin(kctx, "qcuFronAlo:nomem", 0);
  if (add && cctx->stmt_qcctxhd) {
    // The chain head is stored inside the statement's own words, hence the cast. The node comes
    // from the same heap as the structure it points to, and the newest is first.
    chedef **chain = reinterpret_cast<chedef **>(&cctx->stmt_qcctxhd[QCU_FRON_CHAIN_WORD]);
    qcuatc(kctx, cctx->heap_qcctxhd, chain, n);
  }
  return n;
}

extern "C" qcqbchd *qcuQbcParent(const qcqbchd *qbc) {
  if (!qbc) return nullptr;
  // An owner decides the answer alone: if its parent is null the result is null, and the links are
  // not tried.
  if (qbc->owner_qcqbchd) return qbc->owner_qcqbchd->parent_qcfrohd;
  for (qcqbchd *p : qbc->link_qcqbchd)
    if (p) return p;
  return nullptr;
}

// Looks at the block and then its ancestors for one with both bits set, 0x60000 together; 0x20000
// alone is not enough. The guard ends the walk after 10000 steps, so a loop in the parent links
// gives 0 instead of hanging.
extern "C" int qcuQbcIsMat(const qcqbchd *qbc) {
  constexpr uint32_t kMat = 0x20000 | 0x40000;
  for (int guard = 0; qbc && guard < 10000; qbc = qcuQbcParent(qbc), guard++)
    if ((qbc->flags_qcqbchd & kMat) == kMat) return 1;
  return 0;
}

// Marks.

extern "C" qcumark *qcucsmk(kgsmp *kctx, void *heap) {
  void *comp = dbgdpsmQcHeap(kctx);
  // Both marks are taken before the structure that holds them is allocated, so that structure lies
  // after the compiler heap's mark and goes away with the reset.
  void *cm = qcMark(kctx, comp);
  void *hm = qcMark(kctx, heap);
  qcumark *m = static_cast<qcumark *>(qcAlloc(kctx, comp, sizeof(qcumark), "state mark"));
  if (!cm || !hm || !m) dbgdpsmSin(kctx, "qcucsmk:nomem", 0);
  m->heap_mark = hm;
  m->comp_mark = cm;
  return m;
}

extern "C" void qcucsrs(kgsmp *kctx, void *heap, qcumark *mark, int keep) {
  // The marks are copied out first because the resets can release the structure they are read
  // from. The caller must not use mark again after this call.
  void *hm = mark->heap_mark, *cm = mark->comp_mark;
  // A nonzero keep preserves what was allocated in heap; the compiler heap is reset either way.
  if (!keep) qcReset(kctx, heap, hm);
  qcReset(kctx, dbgdpsmQcHeap(kctx), cm);
}

// Scn numbers.

extern "C" void qcuscnmul(qcuscn *num, uint16_t mult) {
  // The number is split into a 32-bit low and a 16-bit high part. The 64-bit product keeps the
  // carry: low 0x10000000 times 16 leaves low 0 and carries 1 into high.
  uint64_t low = uint64_t(num->low_qcuscn) * mult;
  uint32_t carry = uint32_t(low >> 32);
  num->low_qcuscn = uint32_t(low);
  num->high_qcuscn = uint16_t(uint32_t(num->high_qcuscn) * mult + carry);
}

extern "C" void qcutx2scn(kgsmp *kctx, const char *text, size_t len, qcuscn *num) {
  num->low_qcuscn = 0;
  num->high_qcuscn = 0;
  if (!text || !len) dbgdpsmSig(kctx, kErrBadScn, 1, KGE_TXT("", 0));
  size_t i = 0;
  uint16_t base = 10;
  // A leading 0 alone selects base 16, and so does an x with or without it: 10 is ten, 010 is
  // sixteen, and 0x1F and x1F are both thirty-one.
  if (text[i] == '0') {
    base = 16;
    i++;
  }
  if (i < len && (text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    i++;
  }
  for (; i < len; i++) {
    char c = text[i];
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = uint32_t(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = uint32_t(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = uint32_t(c - 'A' + 10);
    else
      dbgdpsmSig(kctx, kErrBadScn, 1, KGE_TXT(text, len));
    qcuscnmul(num, base);
    // Adding the digit can carry too. For 4294967299 the multiplication leaves low at 0xFFFFFFFA,
    // and adding 9 gives low 3 with high raised to 1.
    uint64_t sum = uint64_t(num->low_qcuscn) + d;
    num->low_qcuscn = uint32_t(sum);
    if (sum >> 32) {
      if (num->high_qcuscn == 0xFFFF) {
        num->low_qcuscn = 0xFFFFFFFFu;
      } else {
        num->high_qcuscn++;
      }
    }
  }
}
