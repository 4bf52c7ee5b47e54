// Schema creation: a fresh home's relations, auto-creation over a partly
// made home, init actions (their depth, a failed one, a process killed in
// one), creation on open in a client home, version answers and migration,
// destroy, repair creation and the alert of a swallowed error.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripcr.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripvc.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmmdmr.h"
#include "diag/repository/catalog/dbgrupctl.h"
#include "osd/sskgfr.h"
#include "repository/repo_env.h"
#include "support/fsfault.h"
#include "support/printcap.h"

namespace {

// Filled by record_alert, one string per alert of a swallowed error, and read by the tests once
// the calls under test have returned.
std::vector<std::string> g_alerts;
// Turns an alert into one searchable line: type/comp/level, a blank, the format as given, then "
// |" before each string argument. The format is not expanded, so a test can look for its literal
// %s text and the arguments after it in one search.
int record_alert(dbgc *, void *, uint32_t type, uint32_t comp, uint32_t, uint32_t level, const char *fmt,
                 const char *, uint32_t, int count, ...) {
  // Only the swallowed-error alerts; an internal error writes others.
  if (strncmp(fmt, "[%s]: following", 15) != 0) return 0;
  std::string text = std::to_string(type) + "/" + std::to_string(comp) + "/" + std::to_string(level) + " " + fmt;
  va_list ap;
  va_start(ap, count);
  for (int i = 0; i < count; ++i) {
    // An int tag comes before the value of a string argument. Tag 8 means a C string follows,
    // which has to be taken from the list in the same step, or the next tag would be read from the
    // wrong place.
    int kind = va_arg(ap, int);
    if (kind == 8) text += std::string(" |") + va_arg(ap, const char *);
  }
  va_end(ap);
  g_alerts.push_back(text);
  return 0;
}
using AlertCapture = rt::AlertCapture<&g_alerts, record_alert>;

std::string g_printed;
constexpr auto capture = qt::print_into<&g_printed, int, kgsmp>;

// Gives the relation names that have a file, with the .hms ending cut off. A directory that cannot
// be opened gives the same empty set as one without such files.
std::set<std::string> hms_files(const std::string &dir) {
  std::set<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      // A name must be longer than the four bytes of its ending, so a file called just ".hms" is
      // passed over and no empty name enters the set.
      if (n.size() > 4 && n.substr(n.size() - 4) == ".hms") out.insert(n.substr(0, n.size() - 4));
    }
    closedir(d);
  }
  return out;
}

std::string upper(std::string s) {
  // toupper is defined only for EOF and unsigned char values, so a negative char has to be cast
  // first.
  for (char &c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

// googletest builds a new fixture for each test, so every test starts with its own repo member. A
// fatal failure in SetUp keeps the test body from running on a home that was not made.
class Schema : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  dbgrhvdctx *hvd() { return repo.hvd(); }
  std::string meta() { return repo.home() + "/metadata"; }
  // Relation files carry upper-case names, so callers may give a name in either case.
  bool present(const char *name) { return access((meta() + "/" + upper(name) + ".hms").c_str(), F_OK) == 0; }
  // With 1 as third argument a relation that was never created counts as destroyed; with 0 it is
  // error 48119, as DestroyAndRepairCreation shows for rid 44. The assertion ends only this
  // helper, and the calling test runs on.
  void destroy(uint32_t rid) { ASSERT_EQ(dbgripdr2_destroy_relation_2(ctx(), rid, 1, nullptr), 1) << repo.take_errors(); }
  // The client-info words of a relation file, read through a handle.
  uint32_t word0(const char *name) {
    uint32_t w[2] = {0, 0};
    EXPECT_EQ(dbgrmmdci_client_info_op(ctx(), nullptr, name, w, 0), 1) << repo.take_errors();
    dbgrmmdrh *rh = nullptr;
    // When this open fails, w still holds what the client-info call put there, and that is what is
    // returned.
    if (dbgrmmdora_open_record_access_full(ctx(), name, &rh, DBGRMMD_READ, nullptr, nullptr, nullptr,
                                           DBGRMMD_OF_STORED, nullptr)) {
      dbgripci ci;
      dbgripgrhci_get(ctx(), rh, w, &ci);
      dbgrmmdcra_close_record_access(ctx(), &rh, 1);
    }
    // Drops whatever the open left behind, so that a later check of the error text sees only its
    // own errors.
    repo.take_errors();
    return w[0];
  }
  uint32_t rows(uint32_t rid) {
    uint32_t n = 0;
    EXPECT_EQ(dbgripgrc_get_rcount(ctx(), rid, nullptr, &n), 1) << repo.take_errors();
    return n;
  }
  rt::Repo repo;
};

TEST_F(Schema, FreshHomeHoldsTheRegisteredStoredRelations) {
  std::set<std::string> want;
  // The expected set comes from the catalogue's own flags: registered, and neither unstored nor a
  // test relation. The fixed count below catches a changed catalogue, which a comparison with the
  // catalogue alone would accept.
  for (const dbgripri *ri = dbgriprit; ri->rid != DBGRIP_RID_END; ++ri)
    if ((ri->flag & DBGRIP_F_REGISTERED) && !(ri->flag & (DBGRIP_F_NOTSTORED | DBGRIP_F_TEST))) want.insert(upper(ri->rname));
  EXPECT_EQ(want.size(), 39u);
  EXPECT_EQ(hms_files(meta()), want);
  EXPECT_FALSE(present("ZMW_PACKAGE_UNPACK_HISTORY"));
  EXPECT_EQ(rows(0), 1u);
  // Relations with an init action are marked initialised.
  for (const char *n : {"HVD_CONTROL", "HVD_INVALIDATION", "INC_METER_IMPT_DEF", "GXK_USER_ACTION_DEF"})
    EXPECT_EQ(word0(n), 1u << 16) << n;
  // Phase 2 over a home whose INCIDENT exists does nothing.
  destroy(26);
  // HM_RUN (26) is gone but INCIDENT (2) still has its file. A phase 2 that looked at each
  // relation by itself would bring HM_RUN back; its absence afterwards shows that INCIDENT alone
  // decides for the whole phase.
  dbgripp2is_phase2_init_schema(ctx());
  EXPECT_FALSE(present("HM_RUN"));
}

TEST_F(Schema, AutoCreationGoesPastExistingAndFailingRelations) {
  // Only these four are missing and the rest keep their files, so the walk has to pass existing
  // relations and still reach the last one.
  for (uint32_t rid : {0u, 2u, 26u, 59u}) destroy(rid);
  AlertCapture cap;
  ASSERT_EQ(dbgripacrr_autocrea_regrltn(ctx(), 0), 1) << repo.take_errors();
  EXPECT_TRUE(g_alerts.empty()) << g_alerts[0];
  for (const char *n : {"HVD_CONTROL", "INCIDENT", "HM_RUN", "HMS_XACTION"}) EXPECT_TRUE(present(n)) << n;
  // The re-created control relation got its one row from its init action, and the walk did not add
  // a second.
  EXPECT_EQ(rows(0), 1u);
  // Failures are alerted and the walk goes on to the next relation.
  for (uint32_t rid : {2u, 26u}) destroy(rid);
  int rc, refused;
  {
    // Refuses creating opens below the metadata directory for as long as the object lives. The
    // inner block ends that before the checks and the later successful run, so the hit count has
    // to be copied out inside it.
    qt::FailOpens no_room(meta() + "/", O_CREAT, EACCES);
    rc = dbgripacrr_autocrea_regrltn(ctx(), 0);
    refused = no_room.hits();
  }
  // Two failed creations still give 1 and an empty error stack; the two alerts are the only trace
  // they leave.
  EXPECT_EQ(rc, 1);
  EXPECT_GE(refused, 2);
  EXPECT_EQ(repo.take_errors(), "");
  ASSERT_EQ(g_alerts.size(), 2u);
  for (const std::string &a : g_alerts) {
    // The part before the first blank is type/comp/level as record_alert writes it.
    EXPECT_EQ(a.substr(0, a.find(' ')), "3/17104911/8");
    EXPECT_NE(a.find("[%s]: following error encountered and ignored:\n%s |AutoCreate Relation |"), std::string::npos) << a;
    EXPECT_NE(a.find("48316"), std::string::npos) << a;
  }
  ASSERT_EQ(dbgripacrr_autocrea_regrltn(ctx(), 0), 1);
  EXPECT_TRUE(present("INCIDENT") && present("HM_RUN"));
}

TEST_F(Schema, InitActionDepth) {
  struct Case {
    uint32_t start;
    uint16_t flags;
    bool fails;
  };
  // The limit lies between a starting depth of 9, which still runs, and 10, which is refused. The
  // last case starts at 0 with the endless flag, so the action has to climb to the same limit by
  // itself.
  const Case cases[] = {{0, 0, false}, {9, 0, false}, {10, 0, true}, {0, DBGR_TA_INITACT, true}};
  for (const Case &c : cases) {
    hvd()->initdepth = c.start;
    hvd()->testflags = c.flags;
    int err = dbgc_protect(ctx(), [&] { dbgripxiam_exec_initact_main(ctx(), 1); });
    std::string e = repo.take_errors();
    EXPECT_EQ(err != 0, c.fails) << c.start << " " << e;
    if (c.fails) {
      EXPECT_NE(e.find("dbgripmg_2: infinite init action"), std::string::npos) << e;
    }
    // The depth is put back even when the action raised; otherwise each failure would use up part
    // of the limit for later actions.
    EXPECT_EQ(hvd()->initdepth, c.start);
    EXPECT_EQ(hvd()->testflags & DBGR_TA_INITACT, 0) << "the endless flag is cleared";
  }
  hvd()->initdepth = 0;
  hvd()->testflags = 0;
  EXPECT_NE(dbgc_protect(ctx(), [&] { dbgripxia_exec_init_action(ctx(), 2); }), 1);
  EXPECT_EQ(repo.take_errors(), "") << "no action for INCIDENT";
}

TEST_F(Schema, FailedInitActionLeavesTheRelationUnmarkedUntilItsNextOpen) {
  destroy(0);
  // This flag makes the init action fail on purpose, with the printed line checked below. It is
  // cleared before the next open, or the repeated action would fail as well.
  hvd()->testflags = DBGR_TA_RELCREATE;
  g_printed.clear();
  auto saved = ctx()->printf_out;
  ctx()->printf_out = capture;
  ASSERT_EQ(dbgripc1r_create_one_rltn(ctx(), &dbgriprit[0], 0, 0), 1) << repo.take_errors();
  ctx()->printf_out = saved;
  hvd()->testflags = 0;
  EXPECT_EQ(g_printed, "*** relation[HVD_CONTROL]: simulate HMI Init error\n");
  EXPECT_TRUE(present("HVD_CONTROL"));
  // Creation answered 1 and the file exists, so this unset word is the only sign that the init
  // action did not finish. The next open goes by it.
  EXPECT_EQ(word0("HVD_CONTROL"), DBGRMMD_CI_UNSET);
  // The next open destroys and re-creates it; the init action runs once.
  dbgrupctl_rec r;
  int found = 0;
  ASSERT_EQ(dbgc_protect(ctx(), [&] { found = dbgruprac_read_hvdctl(ctx(), &r); }), 0) << repo.take_errors();
  EXPECT_EQ(found, 1);
  EXPECT_EQ(rows(0), 1u);
  EXPECT_EQ(word0("HVD_CONTROL"), 1u << 16);
}

// A process killed at every write of a control row's init action: the
// next open in a fresh process brings the relation back with one row.
dbgrhvdctx *g_hvd = nullptr;
// The forked child sets these in its own memory. The parent's copies stay at zero, so each round
// counts from the start.
int g_kill_at = 0, g_writes = 0;
// Counts only writes made while the relation-creation flag is up, since the increment stands
// behind that check. With g_kill_at 3, two such writes pass and the third kills the process.
// SIGKILL cannot be caught, so no cleanup runs. The return value 0 lets a write go on.
int kill_in_init(int, size_t *, uint64_t) {
  if (g_hvd && (g_hvd->flags & DBGR_F_RELCREATE) && ++g_writes == g_kill_at) raise(SIGKILL);
  return 0;
}

TEST(SchemaKill, ChildKilledInsideAnInitAction) {
  rt::Repo repo;
  ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
  std::string base = repo.base();
  int killed = 0;
  // Moves the kill one write further each round, until a child gets through the whole init action
  // and exits. 60 is only an upper bound for the loop.
  for (int at = 1; at < 60; ++at) {
    pid_t pid = rt::fork_child(base, [&](rt::Repo &child) {
      // Exit status 4 means the destroy failed, 5 that the creation raised, 0 that it went
      // through.
      if (!dbgripdr2_destroy_relation_2(child.ctx(), 0, 1, nullptr)) _exit(4);
      g_hvd = child.hvd();
      g_kill_at = at;
      static const sskgfr_faults faults = {kill_in_init, nullptr, nullptr, nullptr};
      sskgfr_set_faults(&faults);
      int err = dbgc_protect(child.ctx(), [&] { dbgripc1r_create_one_rltn(child.ctx(), &dbgriprit[0], 0, 0); });
      return err ? 5 : 0;
    });
    ASSERT_GE(pid, 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    uint32_t n = 0;
    std::string errors;
    // Opens the same base anew, with nothing in memory from the killed child. Counting the rows
    // opens the control relation, and that open has to bring it back. The results are declared
    // outside because the fresh Repo ends with the lambda.
    qt::on_own_thread([&] {
      rt::RepoOpts o;
      o.base = base.c_str();
      rt::Repo fresh(o);
      // The added blank keeps the text non-empty even if the failure left no error, so it cannot
      // pass for success.
      if (fresh.rc() || !dbgripgrc_get_rcount(fresh.ctx(), 0, nullptr, &n)) errors = fresh.take_errors() + " ";
    });
    EXPECT_EQ(errors, "") << "kill at " << at;
    EXPECT_EQ(n, 1u) << "kill at " << at;
    // A killed child did not exit, so this holds only in the round where at is beyond the last
    // write. The row checks above have already covered that undisturbed round too.
    if (WIFEXITED(st)) {
      EXPECT_EQ(WEXITSTATUS(st), 0) << "kill at " << at;
      break;
    }
    ++killed;
  }
  // Without one kill the loop would have proved nothing about recovery.
  EXPECT_GT(killed, 0) << "the init action writes pages";
}

TEST_F(Schema, DestroyAndRepairCreation) {
  EXPECT_EQ(dbgripdr2_destroy_relation_2(ctx(), 44, 0, nullptr), 0) << "never created";
  EXPECT_NE(repo.take_errors().find("48119"), std::string::npos);
  EXPECT_EQ(dbgripdr2_destroy_relation_2(ctx(), 44, 1, nullptr), 1);
  // Repair makes the relation again, marked, without its init action.
  // Repair registers the relation again and keeps an existing file with
  // its rows: the next writer opens the file and changes its one row.
  ASSERT_EQ(dbgrupspp_set_pgpol(ctx(), 5, -1), 1) << repo.take_errors();
  dbgripcfr_create_for_repair(ctx(), "hvd_control");
  EXPECT_EQ(repo.take_errors(), "");
  // The value -1 leaves a policy as it is. The 5 was stored before the repair and the 6 after it,
  // so reading both back shows that the row outlived the repair and was changed in place.
  ASSERT_EQ(dbgrupspp_set_pgpol(ctx(), -1, 6), 1) << repo.take_errors();
  dbgrupctl_rec r;
  EXPECT_EQ(dbgc_protect(ctx(), [&] { EXPECT_EQ(dbgruprac_read_hvdctl(ctx(), &r), 1); }), 0) << repo.take_errors();
  EXPECT_EQ(r.shortp_policy, 5u);
  EXPECT_EQ(r.longp_policy, 6u);
  EXPECT_EQ(rows(0), 1u);
  EXPECT_EQ(word0("HVD_CONTROL"), 1u << 16);
  EXPECT_NE(dbgc_protect(ctx(), [&] { dbgripcfr_create_for_repair(ctx(), "NOSUCH"); }), 0);
  EXPECT_EQ(repo.take_errors(), "48321(NOSUCH)");
  // Every registered relation goes.
  ASSERT_EQ(dbgripdrr_destroy_reg_rltn(ctx()), 1) << repo.take_errors();
  // After this the home has no relation file left, so no later check in this test may count on
  // one.
  EXPECT_TRUE(hms_files(meta()).empty());
  EXPECT_NE(dbgripcr2_create_relation_2(ctx(), DBGRIP_RID_END, 0, 0, nullptr, nullptr), 1);
  EXPECT_NE(repo.take_errors().find("dbgripcrel_3: illegal rid"), std::string::npos);
}

TEST_F(Schema, AlertOfASwallowedErrorUpTo1023Bytes) {
  AlertCapture cap;
  char probe[64];
  // The formatted length of an error whose text is n bytes long.
  auto push = [&](size_t n) {
    std::string t(n, 'x');
    // Puts the error on the stack without raising it, so push returns to its caller and the alert
    // function finds the error there.
    kgerec1(ctx()->gp, dbgc_fac(ctx()), 48250, KGE_STR(t.c_str()));
  };
  push(10);
  // What the message adds around its text. If that were 20 bytes, the texts below would be 1003
  // and 1004 bytes long and the messages 1023 and 1024, one on each side of the limit.
  size_t extra = kgebem(ctx()->gp, 1, probe, sizeof probe) - 10;
  repo.take_errors();
  push(1023 - extra);
  dbgriprae_record_alert_errmsg(ctx(), "what");
  // The alert leaves the error on the stack; removing it is up to the caller.
  EXPECT_EQ(repo.take_errors(), std::string("48250(") + std::string(1023 - extra, 'x') + ")");
  ASSERT_EQ(g_alerts.size(), 1u);
  push(1024 - extra);
  // The message that is one byte too long raises before an alert is written, so the count stays at
  // 1.
  EXPECT_NE(dbgc_protect(ctx(), [&] { dbgriprae_record_alert_errmsg(ctx(), "what"); }), 0);
  EXPECT_NE(repo.take_errors().find("dbgriprae_1: exceeded max length"), std::string::npos);
  EXPECT_EQ(g_alerts.size(), 1u);
}


// hmitest3 stored with the layout of one catalogue entry and opened with
// another: the version answers, and migrations that keep the row.
class Versions : public Schema {
 protected:
  // Replaces the file by one in the layout of this entry, holding a single row with id 42. The
  // text "ab" lies at offset 8 and its two-byte length at 38; the other bytes are zero.
  void store(uint32_t rid) {
    ASSERT_EQ(dbgripdr2_destroy_relation_2(ctx(), rid, 1, nullptr), 1) << repo.take_errors();
    ASSERT_EQ(dbgripcr2_create_relation_2(ctx(), rid, 0, 0, nullptr, nullptr), 1) << repo.take_errors();
    uint8_t rec[80] = {};
    uint64_t id = 42;
    memcpy(rec, &id, 8);
    uint16_t len = 2;
    memcpy(rec + 8, "ab", 2);
    memcpy(rec + 38, &len, 2);
    ASSERT_EQ(dbgrip_dmldrv(ctx(), DBGRIP_ACT_INSERT, rid, rec, nullptr, nullptr, nullptr), 1) << repo.take_errors();
  }
  // "" and the ids read, or the newest error.
  std::string open(uint32_t rid, uint32_t mode) {
    dbgripitcx itcx;
    dbgripclr_clear_itcx(&itcx);
    uint8_t rec[80] = {};
    std::string out;
    // The iterator keeps its place in itcx, so the same call goes on to the next row. The end flag
    // comes with a call that delivers no row and must be checked before rec is read.
    for (;;) {
      if (!dbgrip_relation_iterator(ctx(), &itcx, rid, nullptr, mode, rec, nullptr)) {
        std::string e = repo.take_errors();
        // Keeps what follows the last blank, which is the newest error. Without a blank, npos + 1
        // wraps to 0 and the whole text is returned.
        return e.substr(e.rfind(' ') + 1);
      }
      if (itcx.flags & DBGRIPIT_EOD) break;
      uint64_t id;
      memcpy(&id, rec, 8);
      out += std::to_string(id) + ";";
    }
    return out;
  }
  // Switching on names the client home and then sends both reads and writes there; switching off
  // takes the single unset call.
  void client(bool on) {
    if (on) {
      ASSERT_EQ(dbgrsca_set_client_hvdhome(ctx(), repo.home().c_str()), 1) << repo.take_errors();
      ASSERT_EQ(dbgrsarh_set_hvdread_homeloc(ctx(), 1), 1);
      ASSERT_EQ(dbgrsawh_set_hvdwrite_homeloc(ctx(), 1), 1);
    } else {
      dbgruca_unset_client_hvdhome(ctx());
    }
  }
};

TEST_F(Versions, AnswersAndMigration) {
  struct Case {
    const char *what;
    uint32_t stored, opened, mode;
    bool test, client;
    const char *want;
  };
  // Mode 1 reads and 2 updates. The number in an error is the version found in the file: entry 13
  // stores hmitest3 at 1, 17 stores hmitest4 at 2 and 24 stores it at 5. 48317 says the file is
  // too old to migrate, 48318 that it is newer than the entry, 48313 that this open may not
  // migrate it.
  const Case cases[] = {
      {"older file read in the default home is migrated at once", 13, 14, 1, true, false, "42;"},
      {"older file written in the default home", 14, 15, 2, true, false, "42;"},
      {"below the oldest migratable version", 13, 15, 1, true, false, "48317(hmitest3,1)"},
      {"hmitest4 at 2 opened with the entry whose oldest is 5", 17, 24, 1, true, false, "48317(hmitest4,2)"},
      {"hmitest4 at 5 opened with version 4", 24, 16, 1, true, false, "48318(hmitest4,5)"},
      {"read in a client home", 13, 14, 1, false, true, "48313(hmitest3,1)"},
      {"read in a client home in test mode", 13, 14, 1, true, true, "48313(hmitest3,1)"},
      {"update in a client home in test mode", 13, 14, 2, true, true, "42;"},
      {"same version", 15, 15, 1, false, false, "42;"},
  };
  for (const Case &c : cases) {
    // Storing a test relation needs test mode, so the flag goes up for every case and comes down
    // again only where the case runs without it. The client home follows after the store, so the
    // file is always made from the default home.
    hvd()->flags |= DBGR_F_TOOLCMD;
    store(c.stored);
    if (!c.test) hvd()->flags &= ~uint32_t(DBGR_F_TOOLCMD);
    client(c.client);
    EXPECT_EQ(open(c.opened, c.mode), c.want) << c.what;
    client(false);
    hvd()->flags |= DBGR_F_TOOLCMD;
    // Once migrated, the file answers current with its row.
    if (std::string(c.want) == "42;") {
      EXPECT_EQ(open(c.opened, 1), "42;") << c.what;
    }
    hvd()->flags &= ~uint32_t(DBGR_F_TOOLCMD);
  }
}

TEST_F(Versions, CreationOnOpenInAClientHome) {
  for (uint32_t rid : {1u, 3u}) destroy(rid);
  client(true);
  // A reader: registered without its init action and without a file.
  EXPECT_EQ(open(3, 1), "");
  EXPECT_FALSE(present("PROBLEM"));
  // A first-phase relation is not made from a client home.
  EXPECT_EQ(open(1, 2), "48316(HVD_INVALIDATION)");
  EXPECT_FALSE(present("HVD_INVALIDATION"));
  // Any other is made once the home's schema matches.
  ASSERT_EQ(dbgrupusv_update_schema_version(ctx(), 75), 1) << repo.take_errors();
  // Version 75 is not the one the code expects, so the open is refused and leaves no file. With 76
  // set below, the same open succeeds.
  EXPECT_EQ(open(3, 2), "48322(PROBLEM,2,2)");
  EXPECT_FALSE(present("PROBLEM"));
  ASSERT_EQ(dbgrupusv_update_schema_version(ctx(), 76), 1) << repo.take_errors();
  EXPECT_EQ(open(3, 2), "");
  EXPECT_TRUE(present("PROBLEM"));
  // The test flag makes a client home count as the default one.
  hvd()->testflags = DBGR_TA_AUTOCREATE;
  // The same open gave 48316 above; only the test flag has changed.
  EXPECT_EQ(open(1, 2), "");
  hvd()->testflags = 0;
  EXPECT_TRUE(present("HVD_INVALIDATION"));
  client(false);
}


TEST_F(Versions, DefinitionLimitsAndFieldRules) {
  static const char *const kfn[] = {"f0", nullptr};
  static const uint32_t one = 1;
  std::vector<std::string> names;
  // All names are made before a pointer to one is taken. Growing the vector later would move the
  // strings and leave the c_str pointers in the entries dangling.
  for (int i = 0; i < 81; ++i) names.push_back("f" + std::to_string(i));
  // Makes n four-byte fields packed at 4 * i, of which only the first gets the flag and surrogate
  // under test. The closing DBGRIP_ID_END entry is needed because the array is handed over without
  // a count.
  auto fields = [&](int n, uint16_t flg0, const void *surr0) {
    std::vector<dbgripfi> f;
    for (int i = 0; i < n; ++i)
      f.push_back(dbgripfi{99, uint16_t(i), names[size_t(i)].c_str(), uint16_t(i ? 0 : flg0), DBGRM_T_UB4, 0, 4,
                           uint16_t(4 * i), DBGRIP_NOSLOT, i ? nullptr : surr0, 4, 0xFFFF, DBGRIP_GUROID_NONE, 0,
                           DBGRIP_GUROID_NONE, nullptr, 0});
    f.push_back(dbgripfi{99, DBGRIP_ID_END, nullptr, 0, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, nullptr, 0});
    return f;
  };
  auto keys = [&](int n) {
    std::vector<dbgripki> k;
    for (int i = 0; i < n; ++i) k.push_back(dbgripki{99, uint16_t(i), names[size_t(i)].c_str(), kfn, 0});
    k.push_back(dbgripki{99, DBGRIP_ID_END, nullptr, nullptr, 0});
    return k;
  };
  struct Case {
    const char *what;
    int nf;
    uint16_t flg0;
    const void *surr0;
    int nk;
    const char *want;   // "" or a text of the error
  };
  const Case cases[] = {
      {"70 fields, 5 keys", 70, 0, nullptr, 5, ""},
      {"81 fields", 81, 0, nullptr, 0, "dbgripcfd_3: maxfield count exceeded"},
      {"6 keys", 1, 0, nullptr, 6, "dbgripckd_1: maxkey count exceeded"},
      {"not null with a surrogate", 1, DBGRIP_FF_NOTNULL, &one, 0, "dbgripcfd_1: missing surrogate"},
      {"both surrogates", 1, DBGRIP_FF_STDSURR, &one, 0, "dbgripcfd_2: Illegal UserDf Surg"},
  };
  for (const Case &c : cases) {
    std::vector<dbgripfi> f = fields(c.nf, c.flg0, c.surr0);
    std::vector<dbgripki> k = keys(c.nk);
    // Works on a copy of a catalogue entry, so only the field and key lists differ and the shared
    // table stays as it is.
    dbgripri ri = dbgriprit[12];
    ri.fifp = f.data();
    ri.kifp = k.data();
    dbgrmmdrh *def = nullptr;
    dbgrmmdkdef kd[DBGRIPVC_MAX_KEYS];
    uint32_t nf = 0, nk = 0;
    int err = dbgc_protect(ctx(), [&] {
      // A raise here skips the key definitions, so the case with six keys uses one valid field to
      // get that far.
      dbgripcfd_create_flddefs(ctx(), &ri, &def, DBGRIPVC_MAX_FIELDS, &nf);
      dbgripckd_create_keydefs(ctx(), &ri, kd, DBGRIPVC_MAX_KEYS, &nk);
    });
    std::string e = repo.take_errors();
    // The handle may exist already when a later step raised, so it is closed for failing cases
    // too.
    if (def) dbgrmmdcra_close_record_access(ctx(), &def, 1);
    if (!*c.want) {
      EXPECT_EQ(err, 0) << c.what << ": " << e;
      EXPECT_EQ(nf, uint32_t(c.nf)) << c.what;
      EXPECT_EQ(nk, uint32_t(c.nk)) << c.what;
    } else {
      EXPECT_NE(e.find(c.want), std::string::npos) << c.what << ": " << e;
    }
  }
  EXPECT_NE(dbgripmr_migrate_relation(ctx(), DBGRIP_RID_END, 0), 1);
  EXPECT_NE(repo.take_errors().find("dbgripmg_1: illegal rid"), std::string::npos);
  // Automatic migration of a current home changes nothing and keeps the sum.
  EXPECT_EQ(dbgripams_automigr_schema(ctx(), 0), 1) << repo.take_errors();
  EXPECT_FALSE(present("ZMW_PACKAGE_UNPACK_HISTORY"));
  EXPECT_FALSE(present("hmitest3")) << "test relations outside test mode";
}

}  // namespace
