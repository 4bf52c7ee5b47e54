#include "diag/core/qcu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/core/dbgdpsm.h"
#include "evfix.h"
#include "kernel/kgeint.h"
#include "kernel/kgh.h"
#include "support/kge_host.h"

namespace {

// The thread's kernel context (set by the Runtime each test holds).
kgsmp *K() { return evfix::kctx(); }

struct Heap {
  evfix::Runtime rt;
  void *h = dbgdpsmHeapNew(nullptr, nullptr, "qcu test");
  ~Heap() { dbgdpsmHeapFree(nullptr, nullptr, &h); }
};

int same(void *a, void *b, void *) { return a == b; }

chedef *chain(Heap &h, std::vector<void *> items) {
  chedef *c = nullptr;
  for (auto it = items.rbegin(); it != items.rend(); ++it) qcuatc(K(), h.h, &c, *it);
  return c;
}

std::vector<void *> items(const chedef *c) {
  std::vector<void *> v;
  for (; c; c = c->next_chedef) v.push_back(c->item_chedef);
  return v;
}

// Runs f and answers the error it signalled (0 when none).
template <class F>
int signalled(F f) {
  evfix::errClear();
  int err = 0;
  dbgdpsmFrame(nullptr, f, [&] { err = dbgdpsmTopErr(nullptr); });
  return err;
}

int A, B, C, D;
void *a = &A, *b = &B, *c = &C, *d = &D;

TEST(CompilerUtilities, Chains) {
  Heap h;
  chedef *abc = chain(h, {a, b, c});
  EXPECT_EQ(items(qcuCopyChain(K(), h.h, abc)), (std::vector<void *>{a, b, c}));
  chedef *r = qcuCopyChain(K(), h.h, abc);
  qcuReverseChain(K(), &r);
  EXPECT_EQ(items(r), (std::vector<void *>{c, b, a}));
  EXPECT_EQ(qcuLengthChain(abc), 3u);
  EXPECT_EQ(qcuLengthChain(nullptr), 0u);
  EXPECT_TRUE(qcuInChain(abc, b));
  EXPECT_FALSE(qcuInChain(abc, d));

  chedef *ab = chain(h, {a, b});
  EXPECT_EQ(qcuCompareChain(ab, abc, 4, nullptr, same), 4);
  EXPECT_EQ(qcuCompareChain(ab, abc, 1, nullptr, same), 0);
  EXPECT_EQ(qcuCompareChain(ab, chain(h, {a, b}), 1, nullptr, same), 1);
  EXPECT_EQ(qcuCompareChain(abc, ab, 4, nullptr, same), 0);
  EXPECT_EQ(qcuCompareChain(ab, chain(h, {b, a}), 3, nullptr, same), 3);
  EXPECT_EQ(qcuCompareChain(ab, abc, 2, nullptr, same), 2);
  EXPECT_EQ(qcuCompareChain(ab, abc, 3, nullptr, same), 0);
  EXPECT_EQ(qcuCompareChain(ab, abc, 7, nullptr, same), 0);
  EXPECT_EQ(qcuDuplInChain(chain(h, {a, b, a}), same), 1);
  EXPECT_EQ(qcuDuplInChain(abc, same), 0);

  chedef *x = chain(h, {a, b});
  qcuach(K(), &x, chain(h, {c}));
  EXPECT_EQ(items(x), (std::vector<void *>{a, b, c}));
  chedef *e = nullptr;
  qcuach(K(), &e, chain(h, {d}));
  EXPECT_EQ(items(e), (std::vector<void *>{d}));
  qcuacp(K(), &x, chain(h, {d}));
  EXPECT_EQ(items(x), (std::vector<void *>{d, a, b, c}));

  chedef *n = qcurem(K(), &x, b, nullptr);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->item_chedef, b);
  EXPECT_EQ(n->next_chedef, nullptr);
  EXPECT_EQ(items(x), (std::vector<void *>{d, a, c}));
  EXPECT_EQ(qcurem(K(), &x, b, same), nullptr);

  chedef *m = chain(h, {a, b, c, d});
  qcuMinusChain(&m, chain(h, {b, d}), same);
  EXPECT_EQ(items(m), (std::vector<void *>{a, c}));

  chedef *p = chain(h, {a, b, c}), *q = chain(h, {c, b, b, d});
  qcuRemCommonItems(&p, &q, same);
  EXPECT_EQ(items(p), (std::vector<void *>{a, c}));
  EXPECT_EQ(items(q), (std::vector<void *>{c, d}));
}

TEST(CompilerUtilities, RemoveByReference) {
  Heap h;
  void *objA[14] = {}, *objB[14] = {};
  objA[0] = d;
  objB[13] = d;
  chedef *c1 = chain(h, {a, d, b, d});
  EXPECT_EQ(qcurch(K(), &c1, d, 1), 1);
  EXPECT_EQ(items(c1), (std::vector<void *>{a, b, d}));
  chedef *c2 = chain(h, {a, d, b, d});
  EXPECT_EQ(qcurch(K(), &c2, d, 1 | 4), 1);
  EXPECT_EQ(items(c2), (std::vector<void *>{a, b}));
  chedef *c3 = chain(h, {objA, objB});
  EXPECT_EQ(qcurch(K(), &c3, d, 2), 1);
  EXPECT_EQ(items(c3), (std::vector<void *>{objB}));
  EXPECT_EQ(qcurch(K(), &c3, d, 3), 1);
  EXPECT_EQ(c3, nullptr);
  EXPECT_EQ(qcurch(K(), &c3, d, 3), 0);
  EXPECT_EQ(signalled([&] { qcurch(K(), &c3, d, 4); }), kge_internal_number(K(), K()->kgefac_));
  EXPECT_STREQ(evfix::errArg(0, 1), "qcurch1");
  EXPECT_STREQ(evfix::errArg(0, 2), "4");
  evfix::errClear();
}

TEST(CompilerUtilities, Identifiers) {
  Heap h;
  EXPECT_EQ(qcuAllocIdn(K(), h.h, 0), nullptr);
  EXPECT_EQ(qcucidn(K(), h.h, "x", 0, 1), nullptr);
  idndef *ABC = qcucidn(K(), h.h, "ABC", 3, 7);
  idndef *abc = qcucidn(K(), h.h, "abc", 3, 7);
  EXPECT_EQ(ABC->val_idndef, 7u);
  EXPECT_EQ(ABC->len_idndef, 3u);
  EXPECT_FALSE(qcuIdnEqual(ABC, abc, 0));
  EXPECT_TRUE(qcuIdnEqual(ABC, abc, 1));
  EXPECT_TRUE(qcuIdnEqual(qcucidn(K(), h.h, "@", 1, 0), qcucidn(K(), h.h, "`", 1, 0), 1));
  EXPECT_FALSE(qcuIdnEqual(ABC, nullptr, 1));
  EXPECT_FALSE(qcuIdnEqual(ABC, qcucidn(K(), h.h, "ABCD", 4, 0), 1));

  idndef *ab = qcucidn(K(), h.h, "AB", 2, 0);
  idndef *empty = qcuAllocIdn(K(), h.h, 1);
  empty->len_idndef = 0;
  EXPECT_EQ(qcuIdnCompare(ab, ABC), -1);
  EXPECT_EQ(qcuIdnCompare(ABC, ab), 1);
  EXPECT_EQ(qcuIdnCompare(ABC, ABC), 0);
  EXPECT_EQ(qcuIdnCompare(ABC, abc), -1);
  EXPECT_EQ(qcuIdnCompare(empty, ab), -1);
  EXPECT_EQ(qcuIdnCompare(empty, empty), 0);
  EXPECT_EQ(qcuIdnCompare(nullptr, ab), 0);
}

TEST(CompilerUtilities, TypedStructures) {
  Heap h;
  void *stmt = qcuStmtAlo(K(), h.h, nullptr);
  void *qbc = qcuQbcAlo(K(), h.h, "my qbc");
  void *fro = qcuFroAlo(K(), h.h, nullptr);
  // Each structure's descriptor is the one of its own name and size.
  EXPECT_EQ(qcSizeof(stmt), 508u);
  EXPECT_STREQ(qcTypeName(stmt), "ctxdef");
  EXPECT_EQ(qcSizeof(qbc), 396u);
  EXPECT_STREQ(qcTypeName(qbc), "qbcdef");
  EXPECT_EQ(qcSizeof(fro), 292u);
  EXPECT_STREQ(qcTypeName(fro), "frodef");
  EXPECT_EQ(qcCast(stmt, qcTypeof(stmt)), stmt);
  EXPECT_EQ(qcCast(stmt, qcTypeof(qbc)), nullptr);
  EXPECT_EQ(qcCast(nullptr, 3), nullptr);
  EXPECT_EQ(qcTypeof(nullptr), 0u);
  EXPECT_STREQ(qcTypeName(nullptr), "");
  EXPECT_STREQ(qcTypeId2String(1), "qcTypedef");
  EXPECT_STREQ(qcTypeId2String(6), "opndef");
  EXPECT_STREQ(qcTypeId2String(9), "qcUnknown");
  uint32_t odd = 8;
  EXPECT_EQ(qcSizeof(&odd), 4u);
  EXPECT_EQ(qcCast(&odd, 8), nullptr);
  EXPECT_EQ(qcgTypeDescriptors[1]->size_qctypdesc, 24u);
  EXPECT_EQ(qcgTypeDescriptors[6]->size_qctypdesc, 28u);
}

TEST(CompilerUtilities, QueryBlocksAndFromNodes) {
  Heap h;
  qcqbchd top{}, mid{}, leaf{};
  qcfrohd owner{};
  owner.parent_qcfrohd = &mid;
  leaf.owner_qcqbchd = &owner;
  mid.link_qcqbchd[1] = &top;
  EXPECT_EQ(qcuQbcParent(&leaf), &mid);
  EXPECT_EQ(qcuQbcParent(&mid), &top);
  EXPECT_EQ(qcuQbcParent(&top), nullptr);
  EXPECT_EQ(qcuQbcIsMat(&leaf), 0);
  top.flags_qcqbchd = 0x20000;
  EXPECT_EQ(qcuQbcIsMat(&leaf), 0);
  top.flags_qcqbchd = 0x60000;
  EXPECT_EQ(qcuQbcIsMat(&leaf), 1);

  void *stmt[64] = {};
  qcctxhd cctx{h.h, stmt};
  void *n1 = qcuFronAlo(&cctx, K(), "from node", 1);
  void *n2 = qcuFronAlo(&cctx, K(), "from node", 0);
  void *n3 = qcuFronAlo(&cctx, K(), "from node", 1);
  EXPECT_TRUE(n1 && n2 && n3);
  EXPECT_EQ(items(static_cast<chedef *>(stmt[QCU_FRON_CHAIN_WORD])), (std::vector<void *>{n3, n1}));
}

TEST(CompilerUtilities, StateMarks) {
  Heap h;
  qcumark *m = qcucsmk(K(), h.h);
  chedef *c = nullptr;
  qcuatc(K(), h.h, &c, a);
  ASSERT_NE(c, nullptr);
  // Reset to the mark frees what came after it; under the sanitizer a use
  // of the freed node would show.
  qcucsrs(K(), h.h, m, 0);
  qcumark *m2 = qcucsmk(K(), h.h);
  qcucsrs(K(), h.h, m2, 1);
}

TEST(CompilerUtilities, ScnNumbers) {
  evfix::Runtime rt;
  qcuscn n{0xFFFFFFFFu, 0};
  qcuscnmul(&n, 16);
  EXPECT_EQ(n.high_qcuscn, 0x000Fu);
  EXPECT_EQ(n.low_qcuscn, 0xFFFFFFF0u);

  struct ScnCase {
    const char *text;
    uint16_t high;
    uint32_t low;
  };
  const ScnCase ok[] = {{"010", 0, 16},        {"0x10", 0, 16},          {"x10", 0, 16},
                        {"123", 0, 123},       {"0XfF", 0, 255},         {"4294967296", 1, 0},
                        {"0xFFFFFFFFFFFF", 0xFFFF, 0xFFFFFFFFu}};
  for (const ScnCase &c : ok) {
    qcuscn s{1, 1};
    EXPECT_EQ(signalled([&] { qcutx2scn(K(), c.text, std::strlen(c.text), &s); }), 0) << c.text;
    EXPECT_EQ(s.high_qcuscn, c.high) << c.text;
    EXPECT_EQ(s.low_qcuscn, c.low) << c.text;
  }
  qcuscn s{};
  EXPECT_EQ(signalled([&] { qcutx2scn(K(), "12A", 3, &s); }), 1975);
  EXPECT_STREQ(evfix::errArg(0, 1), "12A");
  EXPECT_EQ(signalled([&] { qcutx2scn(K(), nullptr, 0, &s); }), 1975);
  EXPECT_EQ(signalled([&] { qcutx2scn(K(), "5", 0, &s); }), 1975);
  evfix::errClear();
}

TEST(CompilerUtilities, ErrorPositionsAndNames) {
  Heap h;
  uint32_t rec[4] = {};
  qcuErrsep(K(), rec, 40000);
  EXPECT_EQ(rec[QCU_ERRPOS_WORD], 0u);
  qcuErrsep(K(), rec, 32766);
  EXPECT_EQ(rec[QCU_ERRPOS_WORD], 32766u);
  qcuErrsep(K(), nullptr, 5);   // no record anywhere: nothing happens
  uint32_t pos = 12;
  qcuErrsid(K(), rec, &pos);
  EXPECT_EQ(rec[QCU_ERRPOS_WORD], 12u);
  qcuErrsid(K(), rec, nullptr);
  EXPECT_EQ(rec[QCU_ERRPOS_WORD], 12u);

  EXPECT_EQ(signalled([&] { qcuErroep(K(), rec, 7, 942); }), 942);
  EXPECT_EQ(rec[QCU_ERRPOS_WORD], 7u);
  EXPECT_EQ(signalled([&] { qcuErridn(K(), rec, &pos, 943); }), 943);
  EXPECT_EQ(rec[QCU_ERRPOS_WORD], 12u);

  idndef *s = qcucidn(K(), h.h, "SYS", 3, 0), *t = qcucidn(K(), h.h, "T1", 2, 0);
  idndef *c1 = qcucidn(K(), h.h, "C1", 2, 0), *c2 = qcucidn(K(), h.h, "C2", 2, 0);
  EXPECT_EQ(signalled([&] { qcuErr904(K(), nullptr, rec, 3, s, t, c1, 0); }), 904);
  EXPECT_STREQ(evfix::errArg(0, 1), "\"SYS\".\"T1\".\"C1\"");
  EXPECT_EQ(rec[QCU_ERRPOS_WORD], 3u);
  chedef *rest = chain(h, {c1, c2});
  EXPECT_EQ(signalled([&] { qcuErrGen(K(), nullptr, nullptr, 0, s, nullptr, rest, 1, 1000); }),
            1000);
  EXPECT_STREQ(evfix::errArg(0, 1), "\"SYS\".\"C1\".\"C2\"");
  int obj[2] = {};
  EXPECT_EQ(signalled([&] { qcuSigErr(obj, nullptr, 955); }), 955);
  evfix::errClear();
}

}  // namespace

namespace {

uint64_t inUse(kgsmp *k, void *heap) {
  uint64_t inuse = 0, total = 0;
  kgh_heap_sizes(k, static_cast<kghds *>(heap), &inuse, &total);
  return inuse;
}

}  // namespace

// The utilities and the event parser on a stand-alone context: their memory
// comes from the context's heaps and is all given back, their errors reach
// the kernel error stack with their numbers. The first round may leave what
// the heaps keep for reuse (the compiler heap's extent, a mark's chunk);
// later rounds end where they started.
TEST(CompilerUtilitiesRuntime, HeapsReturnToTheirStartAndErrorsReachTheStack) {
  evfix::Runtime rt;
  kgsmp *k = rt.gp;
  ASSERT_NE(k, nullptr);
  void *qc = dbgdpsmQcHeap(k);
  ASSERT_NE(qc, nullptr);
  EXPECT_EQ(qc, static_cast<void *>(k->kgsmqch_));
  EXPECT_EQ(dbgdpsmQcHeap(k), qc);   // made once, kept in the context

  auto round = [&] {
    const uint64_t top = inUse(k, k->kgsmpg_);
    void *heap = dbgdpsmHeapNew(nullptr, nullptr, "utilities");
    EXPECT_GT(inUse(k, k->kgsmpg_), top);
    qcumark *m = qcucsmk(k, heap);
    const uint64_t qcm = inUse(k, qc);
    chedef *c = nullptr;
    for (int i = 0; i < 50; i++) qcuatc(k, heap, &c, &A);
    idndef *s = qcucidn(k, heap, "SYS", 3, 0), *t = qcucidn(k, heap, "T1", 2, 0);
    EXPECT_EQ(qcuLengthChain(c), 50u);
    int err = 0;
    dbgdpsmFrame(k, [&] { qcuErr904(k, nullptr, nullptr, 0, s, t, nullptr, 0); },
                 [&] { err = dbgdpsmTopErr(k); });
    EXPECT_EQ(err, 904);
    EXPECT_EQ(kge_stack_text(k), "904(\"SYS\".\"T1\")");
    EXPECT_GT(inUse(k, qc), qcm);   // the message argument lives in the compiler heap
    qcucsrs(k, heap, m, 0);
    kgeces(k);

    // A parse on its own heap: the syntax error is on the stack with its number.
    void *pheap = dbgdpsmHeapNew(nullptr, nullptr, "parse");
    dbgdPrsCtx *pc = nullptr;
    dbgdpInitPrsCtx(nullptr, &pc, pheap, nullptr, nullptr, nullptr, 0);
    dbgdpSetStoreTab(evfix::recordingStores());
    const std::string text = "x [a 'open";
    EXPECT_EQ(dbgdpParseEvent(nullptr, pc, text.data(), uint32_t(text.size())), 0);
    EXPECT_GE(kgetop(k), 1);
    EXPECT_EQ(kgeerr(k, kgetop(k) - 1), DBGDP_MSG_SYNTAX);
    kgeces(k);
    dbgdpSetStoreTab(nullptr);
    dbgdpsmHeapFree(nullptr, pc->heap_dbgdPrsCtx, &pc->pheap_dbgdPrsCtx);
    dbgdpFreePrsCtx(nullptr, &pc);
    dbgdpsmHeapFree(nullptr, nullptr, &pheap);
    dbgdpsmHeapFree(nullptr, nullptr, &heap);
    EXPECT_EQ(kgetop(k), 0);
  };
  round();
  const uint64_t top0 = inUse(k, k->kgsmpg_), qc0 = inUse(k, qc);
  for (int i = 0; i < 3; i++) {
    round();
    EXPECT_EQ(inUse(k, k->kgsmpg_), top0) << i;
    EXPECT_EQ(inUse(k, qc), qc0) << i;
  }
}
