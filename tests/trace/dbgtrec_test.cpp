// Record payloads: the text a record gets on the disk road and the text it
// gets when replayed from a bucket are the same, with the same attribute
// positions; copied strings; records a replay must skip; data records.
#include <functional>
#include <set>

#include "diag/trace/dbgtint.h"
#include "diag/trace/dbgtrf.h"
#include "trace_env.h"

using tt::Env;

namespace {

struct Bucket {
  // Small buffers by default, so that records continue across buffers.
  Bucket(Env &e, size_t initial = 256, size_t grow = 256, size_t max = 4096) : ctx(e.ctx) {
    dbgtbAttr a{1, DBGT_COMP_ZRV, "payload bucket", 0};
    dbgtbBucketCreateHeapBacked(e.ctx, &a, &b, e.ctx->heap, e.gp, initial, grow, max, "payload", 0);
  }
  ~Bucket() { dbgtbBucketDestroy(ctx, &b); }
  dbgtrRecPos newest() {
    dbgtrRecPos p;
    dbgtrRecNewestGet(ctx, b, &p);
    return p;
  }
  dbgc *ctx;
  dbgtbBucket *b = nullptr;
};

// Replays one bucket record through a capture; the number of views written.
int replay(dbgc *ctx, dbgtrRecPos p, tt::Capture &c, const dbgtRecLibFilter *flt = nullptr) {
  dbgtRecDumpArg da{&c.oc, flt};
  int before = c.writes;
  dbgtrRecDump(ctx, &p, &da);
  return c.writes - before;
}

constexpr uint32_t kBoth = DBGT_CTL_MEM | DBGT_CTL_DISK;

using Call = std::function<void(dbgc *, uint32_t lo, dbgtbBucket *, const char *text, const char *func)>;

struct RoadCase {
  const char *name;
  Call call;
  std::string text;                  // the record's payload
  std::vector<std::string> slices;   // what each attribute entry points at
  std::vector<std::string> names;    // the entries' attribute names
};

void *const kPtr = reinterpret_cast<void *>(uintptr_t(0xdeadbeef12));
const std::string k300(300, 'a');

std::vector<RoadCase> roadCases() {
  return {
      {"counted strings with width and flags",
       [](dbgc *c, uint32_t lo, dbgtbBucket *b, const char *t, const char *f) {
         dbgtTrc_int(c, 7, 0, lo, 0, f, b, t, 3, 0x19, "abcdef", 3, 0x19, "xyz", 3, 0x19, "q", 1);
       },
       "cs=abc|  xyz|q   |\n", {"abc", "  xyz", "q   "}, {"", "", ""}},
      {"pointers in hex and as integers",
       [](dbgc *c, uint32_t lo, dbgtbBucket *b, const char *t, const char *f) {
         dbgtTrc_int(c, 7, 0, lo, 0, f, b, t, 4, DBGA_PTR, kPtr, DBGA_PTR, kPtr, DBGA_PTR, kPtr, DBGA_PTR,
                     kPtr);
       },
       "p=deadbeef12 P=DEADBEEF12 d=deadbeef12 %p=0xdeadbeef12\n",
       {"deadbeef12", "DEADBEEF12", "deadbeef12", "0xdeadbeef12"}, {"", "", "", ""}},
      {"8-byte values",
       [](dbgc *c, uint32_t lo, dbgtbBucket *b, const char *t, const char *f) {
         dbgtTrc_int(c, 7, 0, lo, 0, f, b, t, 3, DBGA_UB8, uint64_t(0x123456789abcdef0ull), DBGA_UB8,
                     uint64_t(-5), DBGA_UB8, ~uint64_t(0));
       },
       "123456789abcdef0 -5 18446744073709551615\n", {"123456789abcdef0", "-5", "18446744073709551615"},
       {"", "", ""}},
      {"narrow integers keep their sign",
       [](dbgc *c, uint32_t lo, dbgtbBucket *b, const char *t, const char *f) {
         dbgtTrc_int(c, 7, 0, lo, 0, f, b, t, 4, 0x11, 0xff, 0x12, 0xfffe, 0x13, -7, 0x11, 0xff);
       },
       "-1 -2 -7 255\n", {"-1", "-2", "-7", "255"}, {"", "", "", ""}},
      {"characters",
       [](dbgc *c, uint32_t lo, dbgtbBucket *b, const char *t, const char *f) {
         dbgtTrc_int(c, 7, 0, lo, 0, f, b, t, 3, 0x11, 'a', 0x13, 'B', 0x14, uint64_t('z'));
       },
       "[aB  z]", {"a", "B", "  z"}, {"", "", ""}},
      {"floating conversions given integers leave the value empty",
       [](dbgc *c, uint32_t lo, dbgtbBucket *b, const char *t, const char *f) {
         dbgtTrc_int(c, 7, 0, lo, 0, f, b, t, 3, 0x13, 5, DBGA_STR, "x", 0x15, 2.5);
       },
       "v= w=x d=2.50\n", {"", "x", "2.50"}, {"", "", ""}},
      {"strings cut at 256 characters",
       [](dbgc *c, uint32_t lo, dbgtbBucket *b, const char *t, const char *f) {
         dbgtTrc_int(c, 7, 0, lo, 0, f, b, t, 2, DBGA_STR, k300.c_str(), 0x19, k300.c_str(), 300);
       },
       std::string(256, 'a') + "|" + std::string(256, 'a'), {std::string(256, 'a'), std::string(256, 'a')},
       {"", ""}},
      {"null strings",
       [](dbgc *c, uint32_t lo, dbgtbBucket *b, const char *t, const char *f) {
         dbgtTrc_int(c, 7, 0, lo, 0, f, b, t, 3, DBGA_STR, nullptr, 0x19, nullptr, 5, DBGA_STR, "after");
       },
       "[(null)][][after]", {"(null)", "", "after"}, {"", "", ""}},
      {"named attributes",
       [](dbgc *c, uint32_t lo, dbgtbBucket *b, const char *t, const char *f) {
         uint32_t co = dbgaSearchByName(c, nullptr, "co"), sq = dbgaSearchByName(c, nullptr, "sq");
         dbgtTrc_int(c, 7, 0, lo, 0, f, b, t, 2, 0x28, "abc", co, 0x23, 5, sq);
       },
       "co=\"abc\" sq=5", {"abc", "5"}, {"co", "sq"}},
      {"star width and precision",
       [](dbgc *c, uint32_t lo, dbgtbBucket *b, const char *t, const char *f) {
         dbgtTrc_int(c, 7, 0, lo, 0, f, b, t, 5, 0x13, 6, 0x13, 42, 0x13, 5, 0x11, 2, DBGA_STR, "hello");
       },
       "[    42][he   ]", {"    42", "he   "}, {"", ""}},
      {"every width in one record",
       [](dbgc *c, uint32_t lo, dbgtbBucket *b, const char *t, const char *f) {
         dbgtTrc_int(c, 7, 0, lo, 0, f, b, t, 7, 0x11, 7, DBGA_UB8, uint64_t(1) << 40, 0x12, 9, 0x15, 1.25,
                     0x19, "xy", 2, 0x13, 10, DBGA_UB8, uint64_t(3));
       },
       "7 1099511627776 9 1.250000 xy 10 3", {"7", "1099511627776", "9", "1.250000", "xy", "10", "3"},
       {"", "", "", "", "", "", ""}},
      {"percent signs",
       [](dbgc *c, uint32_t lo, dbgtbBucket *b, const char *t, const char *f) {
         dbgtTrc_int(c, 7, 0, lo, 0, f, b, t, 1, DBGA_STR, "done");
       },
       "100% done", {"done"}, {""}},
  };
}

// The formats of the cases above, in order.
const char *const kFormats[] = {
    "cs=%s|%5s|%-4s|\n",
    "p=%x P=%X d=%d %%p=%p\n",
    "%llx %lld %llu\n",
    "%d %hd %d %u\n",
    "[%c%c%3c]",
    "v=%f w=%s d=%.2f\n",
    "%s|%s",
    "[%s][%s][%s]",
    "co=\"%s\" sq=%u",
    "[%*d][%-*.*s]",
    "%u %llu %u %f %s %u %lu",
    "100%% %s",
};

}  // namespace

// For every case, with and without copied strings: the text the disk road
// formats and the text replayed from the bucket are byte-identical, and both
// note the same attribute entries, each pointing at its value.
TEST(RecordPayload, DiskRoadAndReplayAgree) {
  Env e;
  tt::MetaWatch mw;
  tt::DiskWatch dw;
  std::vector<RoadCase> cases = roadCases();
  ASSERT_EQ(cases.size(), sizeof kFormats / sizeof kFormats[0]);
  for (uint32_t copy : {0u, uint32_t(DBGT_CTL_COPYSTR)}) {
    Bucket b(e);
    for (size_t i = 0; i < cases.size(); i++) {
      const RoadCase &rc = cases[i];
      SCOPED_TRACE(std::string(rc.name) + (copy ? " (copied)" : ""));
      std::string text = std::string("payload.c:") + std::to_string(100 + i) + "\x01" + kFormats[i];
      std::string func = "fn_" + std::to_string(i);
      tt::diskSeen() = tt::DiskSeen{};
      rc.call(e.ctx, kBoth | copy, b.b, text.c_str(), func.c_str());
      ASSERT_EQ(tt::diskSeen().texts.size(), 1u);
      const std::string disk = tt::diskSeen().texts[0];
      const std::vector<tt::MetaEnt> dmeta = tt::diskSeen().metas[0];
      if (copy) {
        // The record must not need the caller's strings any more.
        std::fill(text.begin(), text.end(), 'X');
        std::fill(func.begin(), func.end(), 'Y');
      }
      tt::Capture c;
      ASSERT_EQ(replay(e.ctx, b.newest(), c), 1);
      EXPECT_EQ(disk, rc.text);
      EXPECT_EQ(c.text, disk);
      // The same entries; a string packed into a record comes back counted.
      ASSERT_EQ(c.meta.size(), dmeta.size());
      for (size_t k = 0; k < c.meta.size(); k++) {
        tt::MetaEnt d = dmeta[k];
        if (d.vtype == DBGA_T_STR && c.meta[k].vtype == DBGA_T_CSTR) d.vtype = DBGA_T_CSTR;
        EXPECT_EQ(c.meta[k], d) << "entry " << k;
      }
      EXPECT_EQ(c.view.kind_dbgtRecUnp & DBGT_KIND_REPLAY, DBGT_KIND_REPLAY);
      EXPECT_EQ(c.view.line_dbgtRecUnp, 100 + i);
      EXPECT_EQ(c.file, "payload.c");
      EXPECT_EQ(c.func, "fn_" + std::to_string(i));
      ASSERT_EQ(c.meta.size(), rc.slices.size());
      for (size_t k = 0; k < c.meta.size(); k++) {
        ASSERT_LE(c.meta[k].off + c.meta[k].len, c.text.size());
        EXPECT_EQ(c.text.substr(c.meta[k].off, c.meta[k].len), rc.slices[k]) << "entry " << k;
        EXPECT_EQ(c.meta[k].name, rc.names[k]) << "entry " << k;
      }
    }
  }
}

TEST(RecordPayload, HexEntriesAreTypedHex) {
  Env e;
  tt::MetaWatch mw;
  tt::DiskWatch dw;
  Bucket b(e);
  dbgtTrc_int(e.ctx, 7, 0, kBoth, 0, "f", b.b, DBGT_TEXT("%x %u %s"), 3, DBGA_UB8, uint64_t(255), 0x13, 1,
              DBGA_STR, "s");
  tt::Capture c;
  replay(e.ctx, b.newest(), c);
  ASSERT_EQ(c.meta.size(), 3u);
  EXPECT_EQ(c.meta[0].vtype, DBGA_T_HEX);
  EXPECT_EQ(c.meta[1].vtype, DBGA_T_UB4);
  EXPECT_EQ(c.meta[2].vtype, DBGA_T_CSTR);   // a packed string comes back counted
  EXPECT_EQ(tt::diskSeen().metas[0][2].vtype, DBGA_T_STR);
}

TEST(RecordPayload, GroupRecordsCarryTheirName) {
  Env e;
  tt::DiskWatch dw;
  Bucket b(e);
  for (uint32_t copy : {0u, uint32_t(DBGT_CTL_COPYSTR)}) {
    dbgtGrp h{};
    dbgtGrpB_int(&h, DBGT_GRP_SECT, e.ctx, 7, 0, kBoth | copy, 0, "fn", b.b, DBGT_GTEXT("mysect", "in %d\n"), 1,
                 0x13, 1);
    tt::Capture cb;
    replay(e.ctx, b.newest(), cb);
    dbgtGrpE_int(&h, "fn", DBGT_TEXT("out %d\n"), 1, 0x13, 2);
    tt::Capture ce;
    replay(e.ctx, b.newest(), ce);
    EXPECT_EQ(cb.text, "in 1\n");
    EXPECT_EQ(ce.text, "out 2\n");
    EXPECT_EQ(cb.name, "mysect");
    EXPECT_EQ(ce.name, "mysect");
    EXPECT_EQ(ce.view.kind_dbgtRecUnp & 0xf, DBGT_KIND_SECT_E);
    EXPECT_EQ(ce.view.grpid_dbgtRecUnp, cb.view.grpid_dbgtRecUnp);
  }
}

// A packed value as a reader finds it: its bytes, the low len of bits, at
// the next multiple of len; an attribute's group id after it at the next
// multiple of 4.
struct Packed {
  uint32_t len;
  uint64_t bits;
  bool gid = false;
  uint32_t gidv = 0;
};
uint64_t bitsOf(double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  return v;
}

struct PackCase {
  const char *name;
  uint32_t n;
  std::function<void(dbgc *, dbgtbBucket *, const char *func)> call;
  std::vector<Packed> vals;
};

std::vector<PackCase> packCases() {
  const uint64_t v8 = 0x1122334455667788ull;
  void *const p = reinterpret_cast<void *>(uintptr_t(0x7766554433221100ull));
  auto call = [](dbgc *c, dbgtbBucket *b, const char *f, uint32_t n, auto... a) {
    dbgtTrc_int(c, 7, 0, DBGT_CTL_MEM, 0, f, b, DBGT_TEXT("%u %llu %f"), n, a...);
  };
  return {
      {"a byte, 8 bytes, a double", 3,
       [=](dbgc *c, dbgtbBucket *b, const char *f) { call(c, b, f, 3, 0x11, 1, DBGA_UB8, v8, 0x15, 0.5); },
       {{1, 1}, {8, v8}, {8, bitsOf(0.5)}}},
      {"a double first", 2,
       [=](dbgc *c, dbgtbBucket *b, const char *f) { call(c, b, f, 2, 0x15, -2.25, 0x12, 0xabcd); },
       {{8, bitsOf(-2.25)}, {2, 0xabcd}}},
      {"integers only", 4,
       [=](dbgc *c, dbgtbBucket *b, const char *f) {
         call(c, b, f, 4, 0x12, 0x1234, DBGA_UB8, v8, 0x11, 0x99, DBGA_PTR, p);
       },
       {{2, 0x1234}, {8, v8}, {1, 0x99}, {8, uint64_t(uintptr_t(p))}}},
      {"named values", 3,
       [=](dbgc *c, dbgtbBucket *b, const char *f) {
         call(c, b, f, 3, 0x21, 0x5a, 11u, 0x24, v8, 12u, 0x25, 1.5, 13u);
       },
       {{1, 0x5a, true, 11}, {8, v8, true, 12}, {8, bitsOf(1.5), true, 13}}},
      {"a double alone", 1, [=](dbgc *c, dbgtbBucket *b, const char *f) { call(c, b, f, 1, 0x15, 0.5); },
       {{8, bitsOf(0.5)}}},
      {"five integers", 5,
       [=](dbgc *c, dbgtbBucket *b, const char *f) {
         call(c, b, f, 5, 0x11, 9, DBGA_UB8, v8, 0x12, 0x4321, 0x23, 0xcafef00du, 14u, 0x14, ~v8);
       },
       {{1, 9}, {8, v8}, {2, 0x4321}, {4, 0xcafef00d, true, 14}, {8, ~v8}}},
      {"eight values", 8,
       [=](dbgc *c, dbgtbBucket *b, const char *f) {
         call(c, b, f, 8, 0x11, 3, 0x13, 0xdeadbeefu, 0x11, 4, 0x15, 0.125, 0x12, 0x7f7f, DBGA_UB8, ~v8, 0x11, 5,
              0x13, 6u);
       },
       {{1, 3}, {4, 0xdeadbeef}, {1, 4}, {8, bitsOf(0.125)}, {2, 0x7f7f}, {8, ~v8}, {1, 5}, {4, 6}}},
  };
}

// Where a record's values must lie, read from its own start: any other
// place is off their alignment (or not where the reader looks).
void expectPackedAt(const dbgtrRec *rec, uint32_t n, const std::vector<Packed> &vals) {
  uintptr_t cur = uintptr_t(rec) + sizeof(dbgtrRec) + dbgtVaReserve(n);
  const uintptr_t end = uintptr_t(rec) + rec->len_dbgtrRec;
  for (size_t i = 0; i < vals.size(); i++) {
    cur = (cur + vals[i].len - 1) & ~uintptr_t(vals[i].len - 1);
    ASSERT_LE(cur + vals[i].len, end) << "value " << i;
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void *>(cur), &vals[i].bits, vals[i].len), 0) << "value " << i;
    cur += vals[i].len;
    if (vals[i].gid) {
      cur = (cur + 3) & ~uintptr_t(3);
      uint32_t g;
      std::memcpy(&g, reinterpret_cast<const void *>(cur), 4);
      EXPECT_EQ(g, vals[i].gidv) << "value " << i;
      cur += 4;
    }
  }
}

// Packed values sit at their natural alignment from wherever their record
// starts, on the road read from the list's slots and on the general road,
// whatever bytes the fixed fields hold (a function name whose address ends
// in a double's high bytes); every record of a long run across small
// buffers replays as written.
TEST(RecordPayload, PackedValuesAreAlignedAcrossBuffers) {
  Env e;
  tt::DiskWatch dw;
  // The name's address ends in 0x3fe0, the high bytes of 0.5: a search for
  // a value's bytes would find it in the fixed fields.
  alignas(65536) static char names[65536];
  char *hostile = names + 0x3fe0;
  std::strcpy(hostile, "f");
  std::vector<PackCase> cases = packCases();
  struct Restore {
    ~Restore() { dbgt_one_pass = 1; }
  } restore;
  for (int onePass : {1, 0}) {
    dbgt_one_pass = onePass;
    // One buffer that holds every record whole.
    Bucket b(e, DBGTB_BUF_MAX, DBGTB_BUF_MAX, DBGTB_BUF_MAX);
    std::set<uintptr_t> firstAt;  // where the first value's area starts, mod 8
    for (uint32_t fill = 0; fill < 8; fill++) {
      for (const PackCase &c : cases) {
        for (const char *fn : {static_cast<const char *>(hostile), "fn"}) {
          SCOPED_TRACE(std::string(c.name) + (onePass ? ", one pass" : ", general") + ", after " +
                       std::to_string(fill) + " values");
          // A record of fill bytes first, to move where the next starts.
          dbgtTrc_int(e.ctx, 7, 0, DBGT_CTL_MEM, 0, "f", b.b, DBGT_TEXT("fill"), fill, 0x11, 1, 0x11, 2, 0x11, 3,
                      0x11, 4, 0x11, 5, 0x11, 6, 0x11, 7);
          c.call(e.ctx, b.b, fn);
          dbgtrRecPos pos = b.newest();
          ASSERT_EQ(tt::readVa(pos.rec_dbgtrRecPos).func, fn);
          firstAt.insert((uintptr_t(pos.rec_dbgtrRecPos) + sizeof(dbgtrRec) + dbgtVaReserve(c.n)) % 8);
          expectPackedAt(pos.rec_dbgtrRecPos, c.n, c.vals);
        }
      }
    }
    EXPECT_EQ(firstAt.size(), 8u) << "value areas start at every offset from an 8-byte boundary";
  }
  dbgt_one_pass = 1;
  Bucket b(e, 160, 160, 1600);
  int mismatches = 0;
  for (uint32_t i = 0; i < 200; i++) {
    tt::diskSeen() = tt::DiskSeen{};
    dbgtTrc_int(e.ctx, 7, 0, kBoth, 0, "f", b.b, DBGT_TEXT("%u/%d/%llx/%s/%f/%u"), 6, 0x11, i & 0xff, 0x12,
                int(i * 3), DBGA_UB8, uint64_t(i) << 33 | i, 0x19, "segmented", int(i % 10), 0x15, i / 4.0, 0x13,
                i);
    tt::Capture c;
    if (replay(e.ctx, b.newest(), c) != 1 || c.text != tt::diskSeen().texts[0]) mismatches++;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(RecordPayload, LongStringPacksCutAndCounted) {
  Env e;
  Bucket b(e, 8000, 8000, 8000);
  dbgtTrc_int(e.ctx, 7, 0, DBGT_CTL_MEM, 0, "f", b.b, DBGT_TEXT("%s"), 1, DBGA_STR, k300.c_str());
  dbgtrRecPos p = b.newest();
  tt::VaRec v = tt::readVa(p.rec_dbgtrRecPos);
  ASSERT_EQ(v.types.size(), 1u);
  EXPECT_EQ(v.types[0], 0x19);
  dbgtrUnpCtx uc;
  dbgtrRecUnpackCtxInit(e.ctx, &uc, &p);
  dbgtrRecUnpackCtxConsume(e.ctx, &uc, dbgtVaReserve(1));
  uint8_t buf[DBGA_DBUF];
  dbgaAttrIter it;
  dbgaAttrPkState st;
  dbgaAttrPackedToUnpackedCbGet(e.ctx, &uc, 1, v.types.data(), buf, sizeof buf, &it, &st);
  dbgaAttrUnp a;
  ASSERT_EQ(dbgaAttrIterGetNext(e.ctx, e.gp, &it, &a), 1);
  EXPECT_EQ(a.vtype, DBGA_T_CSTR);
  EXPECT_EQ(a.vlen, 256u);
  EXPECT_EQ(a.byref, 1u);
  EXPECT_EQ(std::string(static_cast<const char *>(a.valp), a.vlen), std::string(256, 'a'));
  EXPECT_EQ(dbgaAttrIterGetNext(e.ctx, e.gp, &it, &a), 0);
  // Without a diagnostic context a packed record cannot be read.
  std::string err;
  EXPECT_NE(e.caught([&] { dbgaAttrPackedToUnpackedGetNext(nullptr, e.gp, &st, &a); }, &err), 0);
  EXPECT_NE(err.find("dbga:!dctx"), std::string::npos) << err;
}

TEST(RecordPayload, ReplaySkipsIncompleteRecords) {
  Env e;
  tt::DiskWatch dw;
  // A string copy that finds no room: flag 0x80, no argument values.
  {
    Bucket b(e, 400, 400, 400);
    std::string big = std::string("big.c:1\x01") + std::string(2000, 'b') + "%d";
    dbgtTrc_int(e.ctx, 7, 0, DBGT_CTL_MEM | DBGT_CTL_COPYSTR, 0, "f", b.b, big.c_str(), 1, 0x13, 5);
    dbgtrRecPos p = b.newest();
    ASSERT_NE(p.rec_dbgtrRecPos, nullptr);
    tt::VaRec v = tt::readVa(p.rec_dbgtrRecPos);
    EXPECT_EQ(v.kind & (DBGT_KIND_STRCOPY | DBGT_KIND_STRFAIL), DBGT_KIND_STRCOPY | DBGT_KIND_STRFAIL);
    EXPECT_EQ(v.packed, 0);
    tt::Capture c;
    EXPECT_EQ(replay(e.ctx, p, c), 0);
  }
  Bucket b(e, 8000, 8000, 8000);
  // Three declared arguments of which two were packed.
  dbgtTrc_int(e.ctx, 7, 0, DBGT_CTL_MEM, 0, "f", b.b, DBGT_TEXT("%d %d %d"), 3, 0x13, 1, 0x13, 2, 0x13, 3);
  dbgtrRecPos p = b.newest();
  tt::Capture c;
  EXPECT_EQ(replay(e.ctx, p, c), 1);
  EXPECT_EQ(c.text, "1 2 3");
  reinterpret_cast<uint8_t *>(p.rec_dbgtrRecPos)[sizeof(dbgtrRec) + DBGT_VA_OFF_PACKED] = 2;
  EXPECT_EQ(replay(e.ctx, p, c), 0);
}

TEST(RecordPayload, LibraryFilter) {
  Env e;
  Bucket b(e, 8000, 8000, 8000);
  dbgtTrc_int(e.ctx, 0x1050002, 0, DBGT_CTL_MEM, 0, "f", b.b, DBGT_TEXT("lib one"), 0);
  dbgtrRecPos one = b.newest();
  dbgtTrc_int(e.ctx, 0x6050002, 0, DBGT_CTL_MEM, 0, "f", b.b, DBGT_TEXT("lib six"), 0);
  dbgtrRecPos six = b.newest();
  dbgtTrcData_int(e.ctx, 0x6050002, 0, DBGT_CTL_MEM, 0, "f", b.b, DBGT_TEXT(""), 0, "ab", 2);
  dbgtrRecPos sixData = b.newest();
  const uint32_t libs[] = {1};
  dbgtRecLibFilter only1{libs, 1}, none{libs, 0};
  tt::Capture c;
  EXPECT_EQ(replay(e.ctx, one, c, &only1), 1);
  EXPECT_EQ(c.text, "lib one");
  EXPECT_EQ(replay(e.ctx, six, c, &only1), 0);
  EXPECT_EQ(replay(e.ctx, sixData, c, &only1), 0);
  EXPECT_EQ(replay(e.ctx, one, c, &none), 0);
  EXPECT_EQ(replay(e.ctx, six, c, nullptr), 1);
  EXPECT_EQ(replay(e.ctx, sixData, c, nullptr), 1);
}

// A data record of a component without a format callback is hex pairs on
// both roads; its copied strings come back cut to the replay buffer.
TEST(RecordPayload, DataRecords) {
  Env e;
  tt::DiskWatch dw;
  Bucket b(e, 8000, 8000, 8000);
  const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0xab};
  std::string func(400, 'f');
  dbgtTrcData_int(e.ctx, 7, 0, kBoth | DBGT_CTL_COPYSTR, 0, func.c_str(), b.b, DBGT_TEXT(""), 3, bytes, 10);
  ASSERT_EQ(tt::diskSeen().texts.size(), 1u);
  EXPECT_EQ(tt::diskSeen().texts[0], "0001020304050607 08ab\n");
  tt::Capture c;
  ASSERT_EQ(replay(e.ctx, b.newest(), c), 1);
  EXPECT_EQ(c.text, tt::diskSeen().texts[0]);
  EXPECT_EQ(c.func, std::string(DBGT_STRBUF - 1, 'f'));
  EXPECT_EQ(c.view.kind_dbgtRecUnp & DBGT_KIND_REPLAY, DBGT_KIND_REPLAY);
  // Exactly eight bytes: no blank at the end.
  dbgtTrcData_int(e.ctx, 7, 0, DBGT_CTL_MEM, 0, "f", b.b, DBGT_TEXT(""), 3, bytes, 8);
  replay(e.ctx, b.newest(), c);
  EXPECT_EQ(c.text, "0001020304050607\n");
  // A stored length that cannot be right is an internal error.
  dbgtrRecPos p = b.newest();
  uint16_t bad = 120;
  std::memcpy(reinterpret_cast<uint8_t *>(p.rec_dbgtrRecPos) + sizeof(dbgtrRec) + DBGT_DT_OFF_LEN, &bad, 2);
  std::string err;
  EXPECT_NE(e.caught([&] { replay(e.ctx, p, c); }, &err), 0);
  EXPECT_NE(err.find("dbgt:data_too_large2"), std::string::npos) << err;
}

TEST(RecordPayload, RecordFormatCallbackLookup) {
  Env e;
  dbgtrfRecFmtFn fn;
  void *w1, *w2;
  EXPECT_EQ(dbgtrfRecFmtCbGet(e.ctx, 0x1050001, &fn, &w1, &w2), 1);
  EXPECT_EQ(dbgtrfRecFmtCbGet(e.ctx, 0x1050002, &fn, &w1, &w2), 0);
  EXPECT_EQ(fn, nullptr);
  EXPECT_EQ(dbgtrfRecFmtCbGet(e.ctx, 0x6050001, &fn, &w1, &w2), 0);
}

TEST(RecordPayload, CopiedStringsSkipNulls) {
  Env e;
  Bucket b(e, 8000, 8000, 8000);
  dbgtTrc_int(e.ctx, 7, 0, DBGT_CTL_MEM | DBGT_CTL_COPYSTR, 0, nullptr, b.b, DBGT_TEXT("x%d"), 1, 0x13, 4);
  tt::VaRec v = tt::readVa(b.newest().rec_dbgtrRecPos);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.text), 1u);
  EXPECT_EQ(v.grptext, nullptr);
  EXPECT_EQ(v.func, nullptr);
  tt::Capture c;
  ASSERT_EQ(replay(e.ctx, b.newest(), c), 1);
  EXPECT_EQ(c.text, "x4");
  EXPECT_EQ(c.func, "<null>");
}

