// Plain records for the disk take a short road to the trace file; a table
// of records written once that way and once by the full road must leave
// the same bytes in the .trc and the .trm: prefixes of every field, fresh
// and reused time stamps, sequence numbers, line breaks, conversions the
// short formatter writes and ones it leaves to the general one, records
// cut at the line's end, empty payloads and bad trace-point texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "diag/trace/dbgtf.h"
#include "diag/trace/dbgtfm.h"
#include "diag/trace/dbgtint.h"
#include "platform/runtime/slrt.h"
#include "trace_env.h"

namespace {

using tt::Env;

uint64_t g_now = 0;
// Every read moves the clock on, so stamps differ from record to record.
uint64_t steppingClock() { return g_now += 1700; }

std::string afterFirstLine(const std::string &s) {
  size_t nl = s.find('\n');
  return nl == std::string::npos ? std::string() : s.substr(nl + 1);
}

constexpr uint32_t kUB1 = 0x11, kUB2 = 0x12, kDBL = 0x15;
constexpr uint32_t kDisk = DBGT_CTL_DISK;
constexpr uint32_t kAll = DBGT_CTL_P_TIME | DBGT_CTL_P_SEQ | DBGT_CTL_P_COMP | DBGT_CTL_P_OPER |
                          DBGT_CTL_P_FILELINE | DBGT_CTL_P_FUNC | DBGT_CTL_P_SECT;

// Writes the table; returns the count of records that should be able to
// take the short road.
uint32_t writeTable(dbgc *ctx, dbgtbBucket *bucket) {
  static const std::string longText(2100, 'L');
  static const std::string arg200(200, 's');
  static const std::string fmtLong = std::string("%u ") + longText + "\n";
  const std::string longFmt = std::string("x.c:1\x01") + fmtLong;
  const char *f = "plainfn";
  const uint32_t z = DBGT_COMP_ZRV;
  uint32_t plain = 0;
  for (uint32_t round = 0; round < 3; round++) {
    // Control words: no prefix, each field, all of them, fresh stamps and
    // sequence numbers.
    const uint32_t ctls[] = {kDisk,
                             kDisk | DBGT_CTL_P_COMP,
                             kDisk | DBGT_CTL_P_TIME | DBGT_CTL_FRESHTS,
                             kDisk | DBGT_CTL_P_SEQ | DBGT_CTL_SEQ,
                             kDisk | DBGT_CTL_P_FILELINE | DBGT_CTL_P_FUNC,
                             kDisk | kAll | DBGT_CTL_SEQ,
                             kDisk | kAll | DBGT_CTL_SEQ | DBGT_CTL_FRESHTS};
    for (uint32_t lo : ctls) {
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, DBGT_TEXT("no arguments\n"), 0);
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, DBGT_TEXT("u=%u d=%d i=%i x=%x X=%X\n"), 5, DBGA_UB4, 7u + round,
                  DBGA_UB4, 0xfffffffdu, kUB1, 0xffu, DBGA_UB8, 0x1234abcdull << 20, kUB2, 0xbeefu);
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, DBGT_TEXT("%lu %llu %hd %ld|%-6u|%06d|%4x|\n"), 7, DBGA_UB8,
                  ~0ull, DBGA_UB8, 1ull << 63, kUB2, 0x8001u, DBGA_UB8, uint64_t(-5), DBGA_UB4, 42u, DBGA_UB4,
                  uint32_t(-42), kUB1, 0xau);
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, DBGT_TEXT("s=%s n=%s w=|%-5s|%8s| p=%.3s %%\n"), 5, DBGA_STR,
                  "text", DBGA_STR, static_cast<const char *>(nullptr), DBGA_STR, "ab", DBGA_STR, "right", DBGA_STR,
                  "precision");
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, DBGT_TEXT("ptr as %u %x %d %X\n"), 4, DBGA_PTR,
                  reinterpret_cast<void *>(0xdead0), DBGA_PTR, reinterpret_cast<void *>(0xbeef0), DBGA_PTR,
                  reinterpret_cast<void *>(0x10), DBGA_PTR, reinterpret_cast<void *>(0xabc0));
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, DBGT_TEXT("line one\nline two\n\nafter a blank %u"), 1, DBGA_UB4,
                  round);
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, DBGT_TEXT(""), 0);
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, DBGT_TEXT("fewer args %u %u %u\n"), 1, DBGA_UB4, 1u);
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, DBGT_TEXT("more args %u\n"), 3, DBGA_UB4, 1u, DBGA_UB4, 2u,
                  DBGA_STR, "unused");
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, DBGT_TEXT("percent at the end %"), 0);
      // Eleven long strings: the line is cut at its end.
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, DBGT_TEXT("%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s\n"), 11, DBGA_STR,
                  arg200.c_str(), DBGA_STR, arg200.c_str(), DBGA_STR, arg200.c_str(), DBGA_STR, arg200.c_str(),
                  DBGA_STR, arg200.c_str(), DBGA_STR, arg200.c_str(), DBGA_STR, arg200.c_str(), DBGA_STR,
                  arg200.c_str(), DBGA_STR, arg200.c_str(), DBGA_STR, arg200.c_str(), DBGA_STR, arg200.c_str());
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, longFmt.c_str(), 1, DBGA_UB4, round);
      // What the short formatter leaves to the general one.
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, DBGT_TEXT("p=%p c=%c f=%.2f\n"), 3, DBGA_PTR,
                  reinterpret_cast<void *>(0x1230), kUB1, 'q', kDBL, 2.5);
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, DBGT_TEXT("flags %+d % d %#x %*u %.2u\n"), 6, DBGA_UB4, 3u,
                  DBGA_UB4, 4u, DBGA_UB4, 5u, DBGA_UB4, 6u, DBGA_UB4, 7u, DBGA_UB4, 8u);
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, DBGT_TEXT("attr %u and %s of %u\n"), 3, 0x23, 11u, 5u, DBGA_STR,
                  "plain", DBGA_UB4, 12u);
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, DBGT_TEXT("mismatch %s %u\n"), 2, DBGA_UB4, 1u, DBGA_STR, "s");
      // Trace-point texts of odd shapes: no line number, a line number
      // with a tail, no separator at all.
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, "nofile:\x01no line %u\n", 1, DBGA_UB4, 9u);
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, "y.c:12ab\x01tail %u\n", 1, DBGA_UB4, 9u);
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, "no separator", 0);
      // Trace-point texts built in one buffer: the same address with
      // another text is formatted as that text, twice each so that the
      // second of a pair finds the first one's text kept.
      static char built[96];
      static const struct {
        const char *text;
        bool strFirst;
      } shapes[] = {{"buf.c:5\x01" "first %u of %s\n", false},
                    {"buf.c:5\x01" "second %s, %u\n", true},
                    {"buf.c:77\x01" "third %u [%s]\n", false},
                    {"buf.c:77\x01" "third %u [%s]!\n", false}};
      for (const auto &sh : shapes) {
        for (uint32_t k = 0; k < 2; k++) {
          std::snprintf(built, sizeof built, "%s", sh.text);
          if (sh.strFirst)
            dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, built, 2, DBGA_STR, "word", DBGA_UB4, 40u + k);
          else
            dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, built, 2, DBGA_UB4, 40u + k, DBGA_STR, "word");
        }
      }
      // More steps than one compiled format holds.
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr,
                  DBGT_TEXT("%u|%u|%u|%u|%u|%u|%u|%u|%u|%u|%u|%u|%-3u|%s end\n"), 14, DBGA_UB4, 1u, DBGA_UB4, 2u,
                  DBGA_UB4, 3u, DBGA_UB4, 4u, DBGA_UB4, 5u, DBGA_UB4, 6u, DBGA_UB4, 7u, DBGA_UB4, 8u, DBGA_UB4, 9u,
                  DBGA_UB4, 10u, DBGA_UB4, 11u, DBGA_UB4, 12u, DBGA_UB4, 13u, DBGA_STR, "fourteen");
      // The same record for memory too: its disk part goes the short way.
      dbgtTrc_int(ctx, z, 0, lo | DBGT_CTL_MEM, 0, f, bucket, DBGT_TEXT("also in memory %u\n"), 1, DBGA_UB4,
                  round);
      // Groups and the default-file flag keep the full road.
      dbgtGrp g{};
      dbgtGrpB_int(&g, DBGT_GRP_SECT, ctx, z, 0, lo, 0, f, nullptr, DBGT_GTEXT("sect", "begin %u\n"), 1, DBGA_UB4,
                   round);
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, DBGT_TEXT("inside %s\n"), 1, DBGA_STR, "the section");
      dbgtGrpE_int(&g, f, DBGT_TEXT("end\n"), 0);
      plain += 14 + 8 + 1;
    }
    // One trace point many times over: its metadata entries repeat, now
    // and then broken by a stamp, across the metadata's restart points.
    for (uint32_t i = 0; i < 1500; i++) {
      uint32_t lo = kDisk | DBGT_CTL_P_COMP | DBGT_CTL_P_FILELINE | (i % 97 == 0 ? uint32_t(DBGT_CTL_P_TIME) : 0u);
      dbgtTrc_int(ctx, z, 0, lo, 0, f, nullptr, DBGT_TEXT("repeat %u of %s\n"), 2, DBGA_UB4, i * 37u, DBGA_STR,
                  i % 5 ? "one" : "another");
    }
    plain += 1500;
  }
  return plain;
}

struct Written {
  std::string trc, trm;
  uint32_t shortRoad = 0;
};

Written runTable(bool shortRoad, bool memo = true) {
  Written r;
  dbgt_disk_plain = shortRoad ? 1 : 0;
  dbgtfm_entry_memo = memo ? 1 : 0;
  dbgt_proc_seq = 100;
  dbgt_last_ts = 0;
  g_now = 1800000000ull * 1000000000ull;
  slrt_clock_fn old = slrt_set_clock(SLRT_CLOCK_REALTIME, steppingClock);
  {
    Env e(true, -1, true);
    dbgtfFile f;
    dbgtfdFileInit(e.ctx, &f, nullptr, "plain.trc", 0);
    EXPECT_EQ(dbgtfFilePush(e.ctx, &f), 1);
    writeTable(e.ctx, e.defBucket());
    r.shortRoad = e.tctx()->plainrecs_dbgtc;
    char name[600];
    dbgtfdFileGetName(e.ctx, &f, name, sizeof name, 0);
    dbgtfFile *out = nullptr;
    dbgtfFilePop(e.ctx, &out);
    f.cbk_dbgtfFile(e.ctx, &f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
    std::string trc = name;
    r.trc = qt::read_file(trc);
    r.trm = qt::read_file(trc.substr(0, trc.size() - 4) + ".trm");
    e.errors();
  }
  slrt_set_clock(SLRT_CLOCK_REALTIME, old);
  dbgt_disk_plain = 1;
  dbgtfm_entry_memo = 1;
  return r;
}

TEST(TraceFilePlainRoad, SameBytesAsTheFullRoad) {
  Written fast = runTable(true);
  // The full road with every metadata entry encoded in full.
  Written full = runTable(false, false);
  EXPECT_EQ(full.shortRoad, 0u);
  // Every record the short road can take took it: the rest (other
  // conversions, attributes, bad texts, groups) went the full way.
  EXPECT_EQ(fast.shortRoad, 3u * (7u * (14u + 8u + 1u) + 1500u));
  ASSERT_GT(full.trc.size(), 20000u);
  ASSERT_GT(full.trm.size(), 1000u);
  // The first lines name the home, which differs.
  EXPECT_EQ(afterFirstLine(fast.trc), afterFirstLine(full.trc));
  EXPECT_EQ(afterFirstLine(fast.trm), afterFirstLine(full.trm));
  // Spot checks of what both wrote.
  EXPECT_NE(full.trc.find("u=7 d=-3 i=-1 x=1234abcd00000 X=BEEF\n"), std::string::npos);
  EXPECT_NE(full.trc.find("s=text n=(null) w=|ab   |   right| p=pre %\n"), std::string::npos);
  EXPECT_NE(full.trc.find("ptr as dead0 beef0 10 ABC0\n"), std::string::npos);
  EXPECT_NE(full.trc.find("|42    |-00042|   a|\n"), std::string::npos);
  EXPECT_NE(full.trc.find("second word, 41\n"), std::string::npos);
  EXPECT_NE(full.trc.find("third 41 [word]!\n"), std::string::npos);
  EXPECT_NE(full.trc.find("11|12|13 |fourteen end\n"), std::string::npos);
}

}  // namespace
