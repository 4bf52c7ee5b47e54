// The trace API: record reservation, sequence and group-id wrap, kinds,
// argument packing, both roads of one record, hex dumps, trace-point
// texts and the trace context's slots in the diagnostic context.
#include "diag/core/dbgc_up.h"
#include "recio.h"

using tt::Env;

namespace {

// The buckets built here differ in their flags alone; the other three fields stay the same for
// each of them.
dbgtbAttr attr(uint64_t flags) { return dbgtbAttr{1, DBGT_COMP_ZRV, "api bucket", flags}; }

// Owns one heap-backed bucket for the length of a test. It keeps a bare pointer to the Env's
// context, so declare it after the Env: locals are destroyed in reverse order, and the bucket must
// go while its context still lives.
struct Bucket {
  // One number serves as initial size, growth step and maximum, so the bucket starts at its
  // ceiling and wraps or drops instead of growing.
  explicit Bucket(Env &e, uint64_t flags = 0, size_t size = 8000) {
    dbgtbAttr a = attr(flags);
    dbgtbBucketCreateHeapBacked(e.ctx, &a, &b, e.ctx->heap, e.gp, size, size, size, "api", 0);
    ctx = e.ctx;
  }
  ~Bucket() { dbgtbBucketDestroy(ctx, &b); }
  // Looks the position up afresh on each call. The pointer leads into the bucket's own memory, so
  // two equal results mean that no record was added in between.
  dbgtrRec *newest() {
    dbgtrRecPos p;
    dbgtrRecNewestGet(ctx, b, &p);
    return p.rec_dbgtrRecPos;
  }
  dbgc *ctx;
  dbgtbBucket *b = nullptr;
};

constexpr uint32_t kMem = DBGT_CTL_MEM;

}  // namespace

// Beyond the header and the fixed part a record takes 1 byte with no arguments, 1 + 1 = 2 with one
// and 2 + 2 = 4 with two. An empty list therefore still costs one byte.
TEST(TraceApi, ReservationFollowsTheArgumentCount) {
  Env e;
  Bucket b(e);
  dbgtTrc_int(e.ctx, 7, 0, kMem, 0, "f", b.b, DBGT_TEXT("none\n"), 0);
  EXPECT_EQ(b.newest()->len_dbgtrRec, sizeof(dbgtrRec) + DBGT_VA_FIXED + 1);
  dbgtTrc_int(e.ctx, 7, 0, kMem, 0, "f", b.b, DBGT_TEXT("%d\n"), 1, 0x11, 5);
  EXPECT_EQ(b.newest()->len_dbgtrRec, sizeof(dbgtrRec) + DBGT_VA_FIXED + 1 + 1);
  // The count is of arguments, not of variadic values: each argument is a type code followed by
  // its value, so a count of 2 has four values behind it.
  dbgtTrc_int(e.ctx, 7, 0, kMem, 0, "f", b.b, DBGT_TEXT("%d %d\n"), 2, 0x11, 5, 0x11, 6);
  EXPECT_EQ(b.newest()->len_dbgtrRec, sizeof(dbgtrRec) + DBGT_VA_FIXED + 2 + 2);
  tt::VaRec v = tt::readVa(b.newest());
  EXPECT_EQ(v.comp, 7u);
  // The first record of a process may carry the process's first, exact stamp.
  EXPECT_EQ(v.kind & ~DBGT_KIND_FRESHTS, DBGT_KIND_PLAIN);
  EXPECT_EQ(v.packed, 2);
  EXPECT_EQ(v.types, (std::vector<uint8_t>{0x11, 0x11}));
  // Neither memory nor a bucket: nothing is written.
  dbgtrRec *last = b.newest();
  EXPECT_EQ(dbgtTrc_int(e.ctx, 7, 0, 0, 0, "f", b.b, DBGT_TEXT("x\n"), 0), 0);
  EXPECT_EQ(dbgtTrc_int(e.ctx, 7, 0, kMem, 0, "f", nullptr, DBGT_TEXT("x\n"), 0), 0);
  // The zero returns alone would not prove that the bucket was left untouched; the unchanged
  // newest record does.
  EXPECT_EQ(b.newest(), last);
}

TEST(TraceApi, SequenceAndGroupIdsWrap) {
  Env e;
  Bucket b(e);
  // This counter belongs to the whole process, so it is put back below for the tests that run
  // later.
  uint32_t saved = dbgt_proc_seq;
  // The highest 31-bit value. The next one would be 0 in the low 31 bits, but 0 is what a record
  // without a sequence carries, so numbering restarts at 1.
  dbgt_proc_seq = 0x7fffffff;
  dbgtTrc_int(e.ctx, 7, 0, kMem | DBGT_CTL_SEQ, 0, "f", b.b, DBGT_TEXT("s\n"), 0);
  EXPECT_EQ(tt::readVa(b.newest()).seq, 1u);
  dbgtTrc_int(e.ctx, 7, 0, kMem, 0, "f", b.b, DBGT_TEXT("s\n"), 0);
  EXPECT_EQ(tt::readVa(b.newest()).seq, 0u);
  dbgt_proc_seq = saved;
  // The shared counter keeps bit 31.
  uint32_t shared = 0xffffffffu;
  uint32_t *was = e.tctx()->seq_ptr_dbgtc;
  // The context now points at a local variable and must get its old pointer back before that
  // variable goes out of scope.
  e.tctx()->seq_ptr_dbgtc = &shared;
  dbgtTrc_int(e.ctx, 7, 0, kMem | DBGT_CTL_SEQ, 0, "f", b.b, DBGT_TEXT("s\n"), 0);
  // From 0xffffffff the low 31 bits wrap to 0 while bit 31 stays set. The result is not zero, so
  // it is not moved on to 1 as in the first case.
  EXPECT_EQ(tt::readVa(b.newest()).seq, 0x80000000u);
  e.tctx()->seq_ptr_dbgtc = was;

  // The first group takes this last id. The second would get 0, which marks a handle that was
  // never opened, so it gets 1.
  e.tctx()->gid_dbgtc = 0xffffffffu;
  dbgtGrp h1{}, h2{};
  dbgtGrpB_int(&h1, DBGT_GRP_SECT, e.ctx, 7, 0, kMem, 0, "f", b.b, DBGT_GTEXT("one", "b\n"), 0);
  dbgtGrpB_int(&h2, DBGT_GRP_SECT, e.ctx, 7, 0, kMem, 0, "f", b.b, DBGT_GTEXT("two", "b\n"), 0);
  EXPECT_EQ(h1.id_dbgtGrp, 0xffffffffu);
  EXPECT_EQ(h2.id_dbgtGrp, 1u);
  EXPECT_EQ(tt::readVa(b.newest()).grpid, 1u);
}

// The bucket-dump bit changes the begin kind for either magic, but the end kind for a dump handle
// alone. A section opened with that bit thus starts as DBGT_KIND_BDUMP_B and ends as
// DBGT_KIND_SECT_E, as the third row shows.
TEST(TraceApi, GroupKinds) {
  Env e;
  Bucket b(e);
  struct {
    uint32_t magic, hi;
    uint8_t begin, end;
  } cases[] = {
      {DBGT_GRP_SECT, 0, DBGT_KIND_SECT_B, DBGT_KIND_SECT_E},
      {DBGT_GRP_DUMP, 0, DBGT_KIND_DUMP_B, DBGT_KIND_DUMP_E},
      {DBGT_GRP_SECT, DBGT_CTLH_BDUMP, DBGT_KIND_BDUMP_B, DBGT_KIND_SECT_E},
      {DBGT_GRP_DUMP, DBGT_CTLH_BDUMP, DBGT_KIND_BDUMP_B, DBGT_KIND_BDUMP_E},
  };
  for (auto &c : cases) {
    dbgtGrp h{};
    // Kept in a variable because the check after the end record compares addresses, not
    // characters.
    const char *btext = DBGT_GTEXT("grp", "begin\n");
    dbgtGrpB_int(&h, c.magic, e.ctx, 7, 3, kMem, c.hi, "f", b.b, btext, 0);
    tt::VaRec v = tt::readVa(b.newest());
    EXPECT_EQ(v.kind & ~DBGT_KIND_FRESHTS, c.begin);
    EXPECT_EQ(v.grpid, h.id_dbgtGrp);
    // The end call gets no context, bucket or control bits; it takes them from the handle that the
    // begin call filled. The operation 3 found in the end record was likewise passed to the begin
    // call alone.
    dbgtGrpE_int(&h, "f", DBGT_TEXT("end\n"), 0);
    v = tt::readVa(b.newest());
    EXPECT_EQ(v.kind & ~DBGT_KIND_FRESHTS, c.end);
    EXPECT_EQ(v.grpid, h.id_dbgtGrp);
    EXPECT_EQ(v.grptext, btext);   // readers take the group's name from it
    EXPECT_EQ(v.oper, 3u);
  }
  // A zeroed handle and the free-text form write nothing.
  dbgtrRec *last = b.newest();
  dbgtGrp z{};
  EXPECT_EQ(dbgtGrpE_int(&z, "f", DBGT_TEXT("end\n"), 0), 0);
  z.magic_dbgtGrp = DBGT_GRP_WRF;
  // With a non-zero id it is the magic, not a closed handle, that keeps the record from being
  // written.
  z.id_dbgtGrp = 1;
  EXPECT_EQ(dbgtGrpE_int(&z, "f", DBGT_TEXT("end\n"), 0), 0);
  EXPECT_EQ(b.newest(), last);
}

// A data record holds at most 99 bytes; 100 raises an error instead of being cut short.
TEST(TraceApi, DataRecords) {
  Env e;
  Bucket b(e);
  uint8_t data[100];
  // Each byte holds its own index, so data stored one place off would fail the comparison.
  for (int i = 0; i < 100; i++) data[i] = uint8_t(i);
  EXPECT_EQ(dbgtTrcData_int(e.ctx, 7, 2, kMem, 0, "f", b.b, DBGT_TEXT("d"), 9, data, 99), 1);
  dbgtrRec *r = b.newest();
  EXPECT_EQ(dbgtrRecType(r), DBGTR_TYPE_DATA);
  EXPECT_EQ(r->len_dbgtrRec, sizeof(dbgtrRec) + DBGT_DATA_FIXED + 99);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(r) + sizeof(dbgtrRec);
  uint32_t comp, oper;
  // Copied out byte by byte, since the payload fields need not be aligned for their types.
  std::memcpy(&comp, p, 4);
  std::memcpy(&oper, p + 4, 4);
  EXPECT_EQ(comp, 7u);
  EXPECT_EQ(oper, 2u);
  // Skips component and operation (8 bytes), two pointers, then 8 and 4 bytes more: offset 8 + 16
  // + 8 + 4 = 36 with 8-byte pointers. The two 16-bit fields follow, then one more byte, so the
  // data starts at q + 5, offset 41.
  const uint8_t *q = p + 8 + 2 * sizeof(void *) + 8 + 4;
  uint16_t cbid, len;
  std::memcpy(&cbid, q, 2);
  std::memcpy(&len, q + 2, 2);
  EXPECT_EQ(cbid, 9);
  EXPECT_EQ(len, 99);
  EXPECT_EQ(std::memcmp(q + 5, data, 99), 0);
  std::string err;
  EXPECT_NE(e.caught([&] { dbgtTrcData_int(e.ctx, 7, 2, kMem, 0, "f", b.b, DBGT_TEXT("d"), 9, data, 100); },
                     &err),
            0);
  EXPECT_NE(err.find("dbgt:data_too_large"), std::string::npos);
  EXPECT_NE(err.find("dbgt:data_too_large,100,100"), std::string::npos) << err;
}

// Packing stops at the first argument that does not fit. The small integers behind the string are
// left out too, so the packed arguments are a prefix of the declared ones and a reader can still
// match them to the format from the left.
TEST(TraceApi, ArgumentsThatDoNotFitTruncateTheList) {
  Env e;
  // The bucket lives inside this vector, so there is no destroy call; the vector's own release
  // frees it.
  std::vector<uint8_t> area(DBGTB_EMB_MIN + 120);
  dbgtbAttr a = attr(DBGTB_ATTR_NOWRAP);
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateEmbedded(e.ctx, &a, &b, area.data(), area.size());
  ASSERT_NE(b, nullptr);
  std::string big(256, 'x');
  // Type 0x19 takes two values, a pointer and a length, so five arguments mean eleven values here.
  // The 256 bytes of the string are more than the small area can take.
  dbgtTrc_int(e.ctx, 7, 0, kMem, 0, "f", b, DBGT_TEXT("%d %d %s %d %d\n"), 5, DBGA_UB4, 1, DBGA_UB4, 2, 0x19,
              big.data(), 256, DBGA_UB4, 4, DBGA_UB4, 5);
  dbgtrRecPos p;
  dbgtrRecNewestGet(e.ctx, b, &p);
  ASSERT_NE(p.rec_dbgtrRecPos, nullptr);
  tt::VaRec v = tt::readVa(p.rec_dbgtrRecPos);
  EXPECT_EQ(v.declared, 5);
  EXPECT_EQ(v.packed, 2);
  // The lock must be released on the truncating path too, or the next attempt to lock the bucket
  // would fail.
  EXPECT_EQ(b->flags_dbgtbBucket & DBGTB_BUSY, 0u);
  // Packed values read back in order; a string becomes a counted string.
  Bucket roomy(e);
  dbgtTrc_int(e.ctx, 7, 0, kMem, 0, "f", roomy.b, DBGT_TEXT("%u %s %p\n"), 3, DBGA_UB4, 0xabcdef01, DBGA_STR,
              "hello", DBGA_PTR, static_cast<void *>(&e));
  dbgtrRecNewestGet(e.ctx, roomy.b, &p);
  v = tt::readVa(p.rec_dbgtrRecPos);
  // DBGA_STR describes a zero-terminated string at the call; the record stores it as 0x19, with
  // its length.
  EXPECT_EQ(v.types, (std::vector<uint8_t>{DBGA_UB4, 0x19, DBGA_PTR}));
  dbgtrUnpCtx uc;
  dbgtrRecUnpackCtxInit(e.ctx, &uc, &p);
  // Moves past the fixed part and the three type bytes, which readVa has already delivered, so
  // that the iterator starts at the first value.
  dbgtrRecUnpackCtxConsume(e.ctx, &uc, DBGT_VA_FIXED + 3);
  uint8_t dbuf[DBGA_DBUF];
  dbgaAttrIter it;
  dbgaAttrPkState st;
  dbgaAttrPackedToUnpackedCbGet(e.ctx, &uc, 3, v.types.data(), dbuf, sizeof dbuf, &it, &st);
  dbgaAttrUnp u;
  ASSERT_EQ(dbgaAttrIterGetNext(e.ctx, e.gp, &it, &u), 1);
  EXPECT_EQ(u.vlen, 4u);
  // The integer is 4 bytes long, so the comparison is limited to the low 32 bits of the union
  // member.
  EXPECT_EQ(u.inl.u & 0xffffffffu, 0xabcdef01u);
  ASSERT_EQ(dbgaAttrIterGetNext(e.ctx, e.gp, &it, &u), 1);
  // Built from pointer and length, because a counted string need not end in a zero byte.
  EXPECT_EQ(std::string(static_cast<const char *>(u.valp), u.vlen), "hello");
  ASSERT_EQ(dbgaAttrIterGetNext(e.ctx, e.gp, &it, &u), 1);
  EXPECT_EQ(u.vtype, DBGA_T_PTR);
  void *ptr;
  std::memcpy(&ptr, u.inl.b, sizeof ptr);
  EXPECT_EQ(ptr, static_cast<void *>(&e));
  EXPECT_EQ(dbgaAttrIterGetNext(e.ctx, e.gp, &it, &u), 0);
}

// Stamp and sequence are settled once per call and then go to both roads, so a memory record can
// be matched with its line on disk.
TEST(TraceApi, BothRoadsCarryTheSameStampAndSequence) {
  Env e;
  Bucket b(e);
  tt::DiskWatch w;
  dbgtTrc_int(e.ctx, 7, 0, kMem | DBGT_CTL_DISK | DBGT_CTL_SEQ | DBGT_CTL_FRESHTS | DBGT_CTL_P_TIME, 0, "f", b.b,
              DBGT_TEXT("both %s\n"), 1, DBGA_STR, "roads");
  ASSERT_EQ(tt::diskSeen().recs.size(), 1u);
  const dbgtDiskRec &d = tt::diskSeen().recs[0];
  tt::VaRec v = tt::readVa(b.newest());
  EXPECT_EQ(v.seq, d.seq_dbgtDiskRec);
  // Two zeros would be equal as well; this shows that a sequence number was really drawn.
  EXPECT_NE(v.seq, 0u);
  EXPECT_EQ(v.ts, d.ts_dbgtDiskRec);
  EXPECT_NE(v.ts, 0u);
  // Compared without the mask used elsewhere, since the fresh-stamp bit itself is expected here.
  EXPECT_EQ(v.kind, DBGT_KIND_FRESHTS);
  EXPECT_EQ(d.wflags_dbgtDiskRec, 0x01);
  EXPECT_NE(tt::diskSeen().texts[0].find("both roads\n"), std::string::npos);
  // Without a fresh stamp the last one is reused.
  dbgtTrc_int(e.ctx, 7, 0, kMem, 0, "f", b.b, DBGT_TEXT("again\n"), 0);
  EXPECT_EQ(tt::readVa(b.newest()).ts, v.ts);
  EXPECT_EQ(tt::readVa(b.newest()).kind, DBGT_KIND_PLAIN);
}

TEST(TraceApi, CopiedStrings) {
  Env e;
  Bucket b(e);
  // The format sits in a string object whose storage can go away before the record is read, which
  // is the case that DBGT_CTL_COPYSTR serves.
  std::string fmt = DBGT_TEXT("copied %d\n");
  dbgtTrc_int(e.ctx, 7, 0, kMem | DBGT_CTL_COPYSTR, 0, "fnname", b.b, fmt.c_str(), 1, DBGA_UB4, 3);
  tt::VaRec v = tt::readVa(b.newest());
  EXPECT_EQ(v.kind & ~DBGT_KIND_FRESHTS, DBGT_KIND_STRCOPY);
  // The value 1 is a marker, not an address: the text is stored in the record itself, and a reader
  // must not follow the pointer. A null, as for the group text, means that there is none.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.text), 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.func), 1u);
  EXPECT_EQ(v.grptext, nullptr);
  EXPECT_EQ(v.packed, 1);
  dbgtrRecPos p;
  dbgtrRecNewestGet(e.ctx, b.b, &p);
  dbgtrUnpCtx uc;
  dbgtrRecUnpackCtxInit(e.ctx, &uc, &p);
  dbgtrRecUnpackCtxConsume(e.ctx, &uc, DBGT_VA_FIXED + 1);
  char s[128];
  int trunc = 0;
  // Each call takes one zero-terminated string and leaves the context behind it. The order of the
  // two calls is thus the order in the record: format first, then function name.
  dbgtrRecUnpackDataSegmented(e.ctx, &uc, s, sizeof s, nullptr, &trunc, 1);
  EXPECT_EQ(std::string(s), fmt);
  dbgtrRecUnpackDataSegmented(e.ctx, &uc, s, sizeof s, nullptr, &trunc, 1);
  EXPECT_STREQ(s, "fnname");
}

TEST(TraceApi, HexDumpRows) {
  Env e;
  tt::DiskWatch w;
  // Aligned to 16 so that the dump's rows start at mem itself and equal bytes give equal rows.
  alignas(16) uint8_t mem[96];
  std::memset(mem, 0x41, sizeof mem);
  auto dump = [&](size_t len, uint32_t flags) {
    // Clears what earlier dumps left, so the texts returned belong to this dump alone.
    tt::diskSeen() = tt::DiskSeen{};
    dbgtDumpMem_int(e.ctx, 7, 0, DBGT_CTL_DISK, 0, "f", nullptr, DBGT_GTEXT("mem", "%s"), DBGT_TEXT("%s"), "mem",
                    mem, len, flags);
    return tt::diskSeen().texts;
  };
  std::vector<std::string> t = dump(64, 0);
  ASSERT_EQ(t.size(), 4u);   // begin, one row, the repeat line, end
  EXPECT_NE(t[0].find("Dumping 'mem'"), std::string::npos);
  EXPECT_NE(t[1].find(" 41414141 41414141 41414141 41414141  [AAAAAAAAAAAAAAAA]\n"), std::string::npos) << t[1];
  EXPECT_NE(t[2].find(" Repeat 3 times\n"), std::string::npos) << t[2];
  EXPECT_EQ(tt::diskSeen().recs[0].kind_dbgtDiskRec & 0xf, DBGT_KIND_DUMP_B);
  EXPECT_EQ(tt::diskSeen().recs[3].kind_dbgtDiskRec & 0xf, DBGT_KIND_DUMP_E);
  EXPECT_EQ(dump(64, 1).size(), 6u);   // four rows, unfolded
  // Byte 76 is byte 12 of the fifth row (4 * 16 + 12). Words print as numbers, so on a
  // little-endian machine the lowest byte of the last word comes out last, as 41414142, while the
  // character column keeps memory order.
  mem[76] = 0x42;                      // row 5 differs
  t = dump(80, 0);
  ASSERT_EQ(t.size(), 5u);
  EXPECT_NE(t[2].find("        Repeat 3 times\n"), std::string::npos) << t[2];
  EXPECT_NE(t[3].find(" 41414142  [AAAAAAAAAAAABAAA]"), std::string::npos) << t[3];
  // An empty range still writes its begin and end records.
  EXPECT_EQ(dump(0, 0).size(), 2u);
  // A dump that starts inside a row marks its first byte.
  t = dump(6, 0);
  ASSERT_EQ(t.size(), 3u);
  // Six bytes are shown as two whole 4-byte words, hence eight characters.
  EXPECT_NE(t[1].find("[AAAAAAAA]"), std::string::npos) << t[1];
}

TEST(TraceApi, TracePointTextsAndWriteFlags) {
  Env e;
  const char *file, *name, *fmt;
  uint16_t flen, nlen;
  uint32_t line;
  // The literal is split after the last separator because a hex escape takes in every hex digit
  // that follows: unsplit, the f of fmt would become part of the character.
  ASSERT_EQ(dbgtSplitCstString(e.ctx, "a.cpp:120\x01grp\x01" "fmt %d", &file, &flen, &line, &name, &nlen, &fmt), 1);
  // File and name come back as pointer and length and are not zero-terminated; the format runs to
  // the end of the text.
  EXPECT_EQ(std::string(file, flen), "a.cpp");
  EXPECT_EQ(line, 120u);
  EXPECT_EQ(std::string(name, nlen), "grp");
  EXPECT_STREQ(fmt, "fmt %d");
  // Null name pointers say that no group name is expected. Asking for a name in a text with a
  // single separator fails, as the last of these calls shows.
  ASSERT_EQ(dbgtSplitCstString(e.ctx, "b.cpp:7\x01plain", &file, &flen, &line, nullptr, nullptr, &fmt), 1);
  EXPECT_STREQ(fmt, "plain");
  EXPECT_EQ(dbgtSplitCstString(e.ctx, "no separator", &file, &flen, &line, nullptr, nullptr, &fmt), 0);
  EXPECT_EQ(dbgtSplitCstString(e.ctx, "b.cpp:7 plain", &file, &flen, &line, nullptr, nullptr, &fmt), 0);
  EXPECT_EQ(dbgtSplitCstString(e.ctx, "b.cpp:7\x01" "noname", &file, &flen, &line, &name, &nlen, &fmt), 0);
  struct {
    uint32_t lo, hi;
    uint8_t want;
  } wf[] = {{0x20, 0, 0x01},  {0x40, 0, 0x02},  {0x80, 0, 0x04},          {0x200, 0, 0x08},
            {0x400, 0, 0x10}, {0x100, 0, 0x20}, {0x800, 0, 0x40},         {0, DBGT_CTLH_DEFFILE, 0x80},
            {0xfe6, 0, 0x7f}, {0x1f, 0, 0}};
  for (auto &c : wf) {
    // Starting from all ones shows that the call overwrites the byte and does not merely add bits.
    uint8_t f = 0xff;
    dbgtSetWriteFlags(&f, c.lo, c.hi);
    EXPECT_EQ(f, c.want) << std::hex << c.lo;
  }
}

// The context's tracing slots are this layer's functions; free text of a
// context goes through the trace file slot.
TEST(TraceApi, ContextSlotsAndFreeText) {
  EXPECT_EQ(dbgc_hook_default.trace_notify, &dbgtcNotify);
  EXPECT_EQ(dbgc_hook_default.trcfile_put, &dbgtfPutStr);
  EXPECT_EQ(dbgc_hook_default.trcfile_flush, &dbgtfFlush);
  EXPECT_EQ(dbgc_hook_default.trcfile_hvd_init, &dbgtfHvdInitNotify);
  EXPECT_EQ(dbgd_trc_default.trc, &dbgtTrc_int);
  EXPECT_EQ(dbgd_trc_default.verify, &dbgtCtrlVerifyCbk);
  tt::PutWatch put;
  // A reference, so text put later in the test shows up in it.
  const std::string &text = tt::putSeen();
  {
    Env e;
    ASSERT_NE(e.tctx(), nullptr);
    EXPECT_EQ(e.tctx()->seq_ptr_dbgtc, &dbgt_proc_seq);
    EXPECT_EQ(e.tctx()->gid_dbgtc, 1u);
    EXPECT_GT(e.tctx()->pagesz_dbgtc, 0u);
    dbgtWrf_int(e.gp, "free %s %u\n", 2, DBGA_STR, "text", DBGA_UB4, 42);
    EXPECT_NE(text.find("free text 42\n"), std::string::npos) << text;
    // The dump's records take the disk road.
    tt::DiskWatch w;
    dbgtcDmpZRVDiagInfo(e.ctx);
    std::string recs;
    for (auto &t : tt::diskSeen().texts) recs += t;
    EXPECT_NE(recs.find("ZRV Diagnostic Information Dump"), std::string::npos) << recs;
    EXPECT_NE(recs.find("gid_dbgtc="), std::string::npos) << recs;
    EXPECT_NE(recs.find("defTraceFile_dbgtc="), std::string::npos) << recs;
    EXPECT_NE(recs.find("END ZRV Diagnostic Information Dump"), std::string::npos) << recs;
  }
}

TEST(TraceApi, RebuiltPrivatePartTracesAgain) {
  tt::PutWatch put;
  const std::string &text = tt::putSeen();
  {
    Env e;
    ASSERT_NE(e.tctx(), nullptr);
    // Saved before the private part is freed, because the rebuild needs the same fixed part again.
    dbgc_fsga *fsga = e.ctx->fsga;
    dbgdEndParse(e.ctx, &e.h);  // its handle lives in the private part
    // Leaves no stale handle behind in e after the parse has been ended by hand.
    e.h = nullptr;
    ASSERT_EQ(dbgc_free_pga(Env::kLib, e.ctx), 0);
    EXPECT_EQ(e.tctx(), nullptr);
    ASSERT_EQ(dbgc_init_pga(Env::kLib, e.ctx, fsga), 0);
    ASSERT_NE(e.tctx(), nullptr);        // a new trace context, as at the first build
    EXPECT_NE(e.defBucket(), nullptr);
    dbgtWrf_int(e.gp, "after rebuild %u\n", 1, DBGA_UB4, 7);
    EXPECT_NE(text.find("after rebuild 7\n"), std::string::npos) << text;
    // A second rebuild behaves the same.
    ASSERT_EQ(dbgc_free_pga(Env::kLib, e.ctx), 0);
    ASSERT_EQ(dbgc_init_pga(Env::kLib, e.ctx, fsga), 0);
    EXPECT_NE(e.tctx(), nullptr);
  }
}
