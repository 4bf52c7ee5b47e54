// OS error records turned into error-stack entries.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/kge_host.h"

namespace {

// Builds operating-system error records by hand and checks the entries they leave on the error
// stack. Full slos records go through kgerecoserr, which adds up to four entries and leaves
// signalling to the caller. Short slerc records go through kgecrs, which records, or kgecss, which
// also signals. Entries are checked both as numbers with arguments and, through line, as finished
// text.
slos record(int32_t code, uint32_t err, const char *op, const char *loc, const char *info) {
  slos r;
  slosClear(&r);
  slosFillErr(&r, code, err, op, loc);
  if (info) slosOtherInfo(&r, info);
  if (code == -1) slosFillInt(&r, loc);
  return r;
}

// i counts from the oldest entry, starting at 0, and the text includes the closing line feed.
std::string line(kgsmp *ctx, int32_t i) {
  char buf[512];
  kgebse(ctx, i, buf, sizeof buf);
  return buf;
}

TEST(KgeOsRecord, FullRecordBecomesFourEntriesNewestLast) {
  KgeHost h;
  slos r = record(27142, ENOENT, "fork", "skgpspawn3", "while starting the daemon");
  kgerecoserr(h.ctx(), h.dud(), &r);
  std::string msg = strerror(ENOENT);
  // kge_stack_text lists the oldest entry first: the extra information, the place, the system
  // message, then the operation with its status.
  EXPECT_EQ(kge_stack_text(h.ctx()),
            "27303(while starting the daemon) 27302(skgpspawn3) 27301(" + msg + ") 27300(fork," +
                std::to_string(ENOENT) + ")");
  EXPECT_EQ(line(h.ctx(), 3), "DUD-27300: OS system dependent operation:fork failed with status: 2\n");
  EXPECT_EQ(line(h.ctx(), 1), "DUD-27302: failure occurred at: skgpspawn3\n");
  // Callers resignal; 27300 is what unwinds.
  EXPECT_EQ(kge_protect(h.ctx(), [&] { kgerse(h.ctx()); }, [&](int) {}), 27300);
}

TEST(KgeOsRecord, NoInformationAndNoMessageGiveTwoEntries) {
  KgeHost h;
  slos r = record(27143, 0, "waitpid", "skgpjoin2", nullptr);
  kgerecoserr(h.ctx(), h.dud(), &r);
  // Status 0 leaves out 27301 and missing information leaves out 27303; the other two entries are
  // still made.
  EXPECT_EQ(kge_stack_text(h.ctx()), "27302(skgpjoin2) 27300(waitpid,0)");
}

TEST(KgeOsRecord, InternalErrorOfTheOsLayerAndTheEmptyRecord) {
  KgeHost h;
  slos r = record(-1, 0, "", "skgsnchkctx1", "bad context");
  kgerecoserr(h.ctx(), h.dud(), &r);
  // For code -1 an internal error takes the place of 27300, and no operation or status is
  // recorded.
  EXPECT_EQ(kge_stack_text(h.ctx()), "27303(bad context) 27302(skgsnchkctx1) 48001(OSDEP_INTERNAL)");
  EXPECT_EQ(h.incident_dumps, 1);

  kgeces(h.ctx());
  slos empty;
  slosClear(&empty);
  // A cleared record holds no error to report, so passing one is itself raised as an internal
  // error.
  EXPECT_EQ(kge_protect(h.ctx(), [&] { kgerecoserr(h.ctx(), h.dud(), &empty); }, [&](int) {}), 48001);
  EXPECT_EQ(kge_stack_text(h.ctx()), "48001(kgerecoserr)");
}

TEST(KgeOsRecord, ShortRecordsRecordedOrSignalled) {
  KgeHost h;
  slerc clear{};
  // A clear short record gives 0 and adds nothing, and kgecss returns without signalling.
  EXPECT_EQ(kgecrs(h.ctx(), h.dud(), &clear), 0);
  kgecss(h.ctx(), h.dud(), &clear);
  EXPECT_EQ(kgetop(h.ctx()), 0);

  slerc r{};
  r.slercoer = 27122;
  r.slercerrno = EACCES;
  r.slercose[0] = 1;
  h.hooks.clear();
  EXPECT_EQ(kgecrs(h.ctx(), h.dud(), &r), 1);
  EXPECT_EQ(kge_stack_text(h.ctx()), "27122 27122");
  // kge_is_oserr counts from 1 at the newest entry, so 2 is the system record lying under the
  // error number.
  EXPECT_EQ(kge_is_oserr(h.ctx(), 2), 1);
  EXPECT_EQ(h.ctx()->kgepga_.ent_kgepg[0].u_kgeent.os.slercerrno, EACCES);
  ASSERT_EQ(h.hooks.size(), 2u);
  // The hook runs for both entries, and the system record comes first, without a facility.
  EXPECT_EQ(h.hooks[0], std::make_pair(static_cast<kgefa *>(nullptr), 27122));
  EXPECT_EQ(h.hooks[1], std::make_pair(h.dud(), 27122));

  kgeces(h.ctx());
  EXPECT_EQ(kge_protect(h.ctx(), [&] { kgecss(h.ctx(), h.dud(), &r); }, [&](int) {}), 27122);
  EXPECT_EQ(kgetop(h.ctx()), 2);
  EXPECT_EQ(line(h.ctx(), 0), std::string(strerror(EACCES)) + "\n");
}

TEST(KgeOsRecord, SystemLibraryStepRecordsOrSignals) {
  KgeHost h;
  // The last field decides whether the step records the error (0) or signals it (1).
  kgecxd_state keep{h.ctx(), h.dud(), 0}, raise{h.ctx(), h.dud(), 1};
  __PGOSF146_kgecxd(&keep, 7206, 1, KGE_STR("clock"));
  EXPECT_EQ(kge_stack_text(h.ctx()), "7206(clock)");
  EXPECT_EQ(kge_protect(h.ctx(), [&] { __PGOSF146_kgecxd(&raise, 7210, 0); }, [&](int) {}), 7210);
}

}  // namespace
