// Incidents written at once: handle and rows, problems, directories and
// files, keys, the alert message, CREATE INCIDENT and REGISTER INCIDENT
// FILE.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "diag/core/dbgf.h"
#include "diag/core/dbgfco.h"
#include "diag/language/dbgvp.h"
#include "diag/repository/catalog/dbgripcr.h"
#include "incident/incenv.h"
#include "kernel/kgg.h"

namespace fs = std::filesystem;
using inc::Home;

namespace {

// The short id is the remainder of the full 64-bit id divided by 1000000000, so ids below that
// value map to themselves and 1000000000 wraps to 0. Directory names are built from the short id,
// which means two different incidents can share one name.
TEST(IncidentIds, ShortIds) {
  const struct {
    uint64_t id;
    uint32_t shortid;
  } cases[] = {
      {0, 0},
      {42, 42},
      {999999999, 999999999},
      {1000000000, 0},
      {1000000001, 1},
      {(uint64_t(1) << 32) + 5, uint32_t(((uint64_t(1) << 32) + 5) % 1000000000)},
  };
  for (const auto &c : cases) EXPECT_EQ(dbgrimshortiid(c.id), c.shortid) << c.id;
  // The remainder must be taken before the id is narrowed to 32 bits. 2^32 + 5 is 4294967301 and
  // leaves 294967301, while cutting to the low 32 bits first would give 5.
  EXPECT_NE(dbgrimshortiid((uint64_t(1) << 32) + 5), 5u);
  char a[32], b[32];
  dbgrimgidn_gen_incdir_name(a, 1);
  // 1000000001 has short id 1, the same as the id 1 above, so both names come out alike.
  dbgrimgidn_gen_incdir_name(b, 1000000001);
  EXPECT_STREQ(a, "incdir_1");
  EXPECT_STREQ(a, b);
}

TEST(IncidentIds, DirectoryNamesParse) {
  const struct {
    const char *name;
    int ok;
    uint64_t id;
  } cases[] = {{"incdir_17", 1, 17}, {"incdir_0", 1, 0}, {"incdir_", 0, 0}, {"trace", 0, 0}, {"incdir", 0, 0}};
  for (const auto &c : cases) {
    // 99 is a marker that appears in no row. For incdir_0 it proves that the parser really stored
    // 0 and did not merely leave the variable alone.
    uint64_t id = 99;
    EXPECT_EQ(dbgrimgifd_get_iid_from_dirname(c.name, &id), c.ok) << c.name;
    // The stored id is compared for accepted names alone; for a refused name the test makes no
    // demand on what the output holds.
    if (c.ok) {
      EXPECT_EQ(id, c.id) << c.name;
    }
  }
}

TEST_F(Home, InitialisersLeaveTheDocumentedState) {
  auto h = std::make_unique<dbgriichd>();
  // The fill makes untouched bytes visible: a field that reads 0 afterwards was set by the
  // initialiser, and one that still reads 0xA5 was skipped. Zeroed memory would hide the
  // difference.
  memset(h.get(), 0xA5, sizeof *h);
  ASSERT_EQ(dbgrim_init_ichd(ctx(), h.get()), 1);
  EXPECT_EQ(h->hdr.magic, DBGRIICHD_MAGIC);
  EXPECT_EQ(h->hdr.iid, 0u);
  EXPECT_EQ(h->hdr.flags, 0u);
  EXPECT_EQ(h->hdr.pkey_len, 0);
  EXPECT_EQ(h->hdr.icr.creatm_len, 32766);
  EXPECT_EQ(h->hdr.icr.clostm_len, 32766);
  EXPECT_EQ(h->hdr.icr.status, 0u);
  EXPECT_EQ(h->hdr.ifr.ownid, 1u);
  EXPECT_EQ(h->hdr.ifr.flags, 0u);
  EXPECT_EQ(h->hdr.ifr.bfile_len, 808);
  EXPECT_EQ(h->hdr.ifr.bfile.magic, DBGRF_FH_VALID);
  EXPECT_EQ(h->itcx.magic, DBGRIPITCX_MAGIC);
  EXPECT_EQ(h->ika.count, 0);
  EXPECT_EQ(h->nfiles, 0u);
  // The header alone has no magic, even at the start of a handle.
  ASSERT_EQ(dbgristih_init(ctx(), &h->hdr), 1);
  // dbgrim_init_ichd had set this magic, so the header initialiser clears it again. A header
  // prepared this way alone does not pass the magic check in dbgrim_create_incident.
  EXPECT_EQ(h->hdr.magic, 0u);
  // Parts it does not own keep what they held.
  EXPECT_EQ(h->hdr.pid, 0xA5A5A5A5A5A5A5A5u);
}

TEST_F(Home, ImmediateCreationWritesProblemKeysIncidentDirectoryAndAlert) {
  ldidate t = inc::utc(2026, 3, 1, 10, 0, 0);
  auto h = handle("DUD 600 [a]", &t);
  const char *kn[] = {"SID", "MODULE"};
  const char *kv[] = {"42", "payroll"};
  // The keys are packed with id 0 because the incident has no id yet. Creation supplies the new
  // id, which is why the key rows read further down carry it.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(dbgrimpimd_pack_incmd(ctx(), &h->ika, 0, kn[i], uint16_t(strlen(kn[i])), kv[i],
                                    uint16_t(strlen(kv[i])), 1),
              1);
  // The streamed text is evaluated only when the assertion fails, so inc::take does not run on
  // success.
  ASSERT_EQ(dbgrim_create_incident(ctx(), &h->hdr, 0), 1) << inc::take(ctx()).text;
  uint64_t id = h->hdr.iid;
  ASSERT_NE(id, 0u);
  auto incs = inc::incidents(ctx());
  ASSERT_EQ(incs.count(id), 1u);
  const inc::IncRow &r = incs[id];
  EXPECT_EQ(r.status, 2u);
  EXPECT_EQ(r.close_len, 0);
  EXPECT_EQ(r.ctime_len, 20);
  EXPECT_EQ(r.fac, "DUD");
  EXPECT_EQ(r.errnum, 600u);
  // Starting from 1 makes sure that a 0 found below was written by the comparison and is not a
  // leftover.
  int32_t order = 1;
  LdiDateCompare(&r.ctime, &t, &order);
  EXPECT_EQ(order, 0);
  auto probs = inc::problems(ctx());
  ASSERT_EQ(probs.count("DUD 600 [a]"), 1u);
  // The problem id must agree in three places: the problem row, the incident row and the caller's
  // handle, which creation fills in.
  EXPECT_EQ(probs["DUD 600 [a]"].pid, r.pid);
  EXPECT_EQ(h->hdr.pid, r.pid);
  auto ks = inc::keys(ctx());
  ASSERT_EQ(ks.size(), 2u);
  EXPECT_EQ(ks[0].iid, id);
  EXPECT_EQ(ks[0].name + "=" + ks[0].value, "SID=42");
  EXPECT_EQ(ks[1].name + "=" + ks[1].value, "MODULE=payroll");
  // The directory exists and the header's handle names it.
  std::string dir = incarea() + "/incdir_" + std::to_string(dbgrimshortiid(id));
  EXPECT_TRUE(fs::is_directory(dir));
  // The mask can be read only by replacing it, so it is set to 0 and put back at once. The
  // directory exists by now and is not affected. With a mask of 022 the expected mode is 0775 &
  // ~022, which is 0755.
  mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0775 & ~mask);
  char path[DBGRF_PATH_BUF] = {};
  ASSERT_EQ(dbgrfgpp_get_pathinfo_pathname(ctx(), &h->hdr.ifr.bfile.location.path, path, sizeof path,
                                           DBGRF_FORM_PHYS, 0, 0),
            1);
  // Both sides are made canonical so that a symbolic link in the path to the temporary home cannot
  // make equal directories look different.
  EXPECT_EQ(fs::canonical(path), fs::canonical(dir));
  // The alert carries the message, the problem-key hash and the creation time.
  std::string log = qt::read_file(repo.home() + "/alert/log.xml");
  EXPECT_NE(log.find("test message"), std::string::npos) << log;
  // 11 is the length of the problem key without its terminator. The hash covers the key alone, so
  // every incident of one problem gets the same msg_id.
  uint32_t hash = kgghash("DUD 600 [a]", 11, 0);
  EXPECT_NE(log.find("msg_id='" + std::to_string(hash) + "'"), std::string::npos) << log;
  EXPECT_NE(log.find("2026-03-01T10:00:00"), std::string::npos) << log;
}

// One problem row serves all incidents with the same key. An incident replaces the first one only
// when strictly earlier and the last one only when strictly later. The times 10:00, 12:00 and
// 08:00 leave the third incident as first and the second as last, and the two ties that follow
// change nothing.
TEST_F(Home, ProblemRowFollowsTheEarliestAndLatestIncident) {
  const ldidate t10 = inc::utc(2026, 1, 1, 10, 0, 0), t12 = inc::utc(2026, 1, 1, 12, 0, 0),
                t08 = inc::utc(2026, 1, 1, 8, 0, 0);
  struct Step {
    const char *what;
    ldidate t;
    bool first_moves, last_moves;
  };
  const Step steps[] = {
      {"first incident", t10, true, true},
      {"later", t12, false, true},
      {"earlier", t08, true, false},
      {"equal to the first", t08, false, false},
      {"equal to the last", t12, false, false},
  };
  uint64_t want_first = 0, want_last = 0, pid = 0;
  ldidate ft{}, lt{};
  for (const Step &s : steps) {
    uint64_t id = create("PK-model", &s.t);
    ASSERT_NE(id, 0u) << s.what << " " << last.text;
    // The expected values carry over from step to step, so a step that should move nothing is
    // checked against the incident that set the bound earlier.
    if (s.first_moves) want_first = id, ft = s.t;
    if (s.last_moves) want_last = id, lt = s.t;
    auto probs = inc::problems(ctx());
    ASSERT_EQ(probs.size(), 1u) << s.what;
    const inc::ProbRow &p = probs["PK-model"];
    // The problem id from the first step is kept, so each later step proves that the row was
    // updated in place and not replaced by a new one.
    if (!pid) pid = p.pid;
    EXPECT_EQ(p.pid, pid) << s.what;
    EXPECT_EQ(p.first, want_first) << s.what;
    EXPECT_EQ(p.last, want_last) << s.what;
    int32_t o1 = 1, o2 = 1;
    LdiDateCompare(&p.ftime, &ft, &o1);
    LdiDateCompare(&p.ltime, &lt, &o2);
    EXPECT_EQ(o1, 0) << s.what;
    EXPECT_EQ(o2, 0) << s.what;
    EXPECT_EQ(p.sr_len, 0);
    EXPECT_EQ(p.bug_len, 0);
    // Joining the four impacts with OR gives 0 only if each of them is 0.
    EXPECT_EQ(p.impact[0] | p.impact[1] | p.impact[2] | p.impact[3], 0u);
    EXPECT_EQ(inc::incidents(ctx())[id].pid, pid) << s.what;
  }
}

TEST_F(Home, IdsStagedRefusedImmediateFromTheSequence) {
  auto h = handle("PK-ids");
  // The staged flag is given while the handle has no id. That is refused before any row is
  // written, since a staged incident must bring its own id, as the handle with 500 does further
  // down.
  ASSERT_EQ(dbgrim_create_incident(ctx(), &h->hdr, DBGRIM_CF_STAGED), 0);
  inc::Err e = inc::take(ctx());
  EXPECT_NE(e.text.find("dbgrim_create_incident"), std::string::npos) << e.text;
  EXPECT_TRUE(inc::incidents(ctx()).empty());
  EXPECT_TRUE(inc::problems(ctx()).empty());
  uint64_t a = create("PK-ids"), b = create("PK-ids");
  ASSERT_NE(a, 0u) << last.text;
  // Two creations in a row take neighbouring ids even though they belong to the same problem.
  EXPECT_EQ(b, a + 1);
  // A staged creation with an id writes a staging document, no rows.
  auto s = handle("PK-staged");
  ASSERT_EQ(dbgrimbsi_begin_staged_inc(ctx(), &s->hdr, 500), 1);
  // The flags argument is 0 here, so the staged path is chosen by what dbgrimbsi_begin_staged_inc
  // left in the handle. The id 500 then appears in the name of the sweep file.
  EXPECT_EQ(dbgrim_create_incident(ctx(), &s->hdr, 0), 1) << inc::take(ctx()).text;
  EXPECT_TRUE(fs::exists(repo.home() + "/sweep/stgx_500_inc.swp"));
  EXPECT_EQ(inc::incidents(ctx()).count(500), 0u);
  EXPECT_EQ(inc::problems(ctx()).count("PK-staged"), 0u);
  // A handle whose magic is not set is refused before anything is written.
  auto bad = handle("PK-magic");
  // handle() returns a prepared handle, so clearing the magic by hand is the one thing that makes
  // this creation fail.
  bad->hdr.magic = 0;
  EXPECT_EQ(dbgrim_create_incident(ctx(), &bad->hdr, 0), 0);
  e = inc::take(ctx());
  EXPECT_NE(e.text.find("dbgriichd_mgcchk_1: invalid MGC"), std::string::npos) << e.text;
  EXPECT_EQ(inc::problems(ctx()).count("PK-magic"), 0u);
}

TEST(IncidentNoRepository, CreationIsRefusedWith48315) {
  // The repository stays off: the base is only named.
  qt::TempDir base;
  dbgc *c = nullptr;
  ASSERT_EQ(dbgc_new_diagctx(5, &c), 0);
  ASSERT_EQ(dbgc_iset_hvd_par(5, c, base.path().c_str(), 1, "prod", "inst"), 0);
  ASSERT_EQ(dbgc_init_all(5, c), 0);
  auto h = std::make_unique<dbgriichd>();
  // Preparing a handle works without a repository. It is the creation that needs one, and it must
  // fail without giving the handle an id.
  ASSERT_EQ(dbgrim_init_ichd(c, h.get()), 1);
  EXPECT_EQ(dbgrim_create_incident(c, &h->hdr, 0), 0);
  EXPECT_EQ(inc::take(c).num, 48315);
  EXPECT_EQ(h->hdr.iid, 0u);
  dbgc_rls_diagctx(5, &c);
}

TEST_F(Home, AnAreaThatCannotHoldADirectoryFallsBackToTheTraceDirectory) {
  // A plain file in place of the incident area: mkdir fails even for root.
  fs::remove_all(incarea());
  // The temporary stream is closed at the end of this statement, so the blocking file is in place
  // before the creation starts.
  std::ofstream(incarea()) << "x";
  auto h = handle("PK-fallback");
  ASSERT_EQ(dbgrim_create_incident(ctx(), &h->hdr, 0), 1) << inc::take(ctx()).text;
  // The failed mkdir must not surface as a pending error, because the creation as a whole
  // succeeded by using another directory.
  EXPECT_EQ(kgetop(ctx()->gp), 0);
  char path[DBGRF_PATH_BUF] = {};
  ASSERT_EQ(dbgrfgpp_get_pathinfo_pathname(ctx(), &h->hdr.ifr.bfile.location.path, path, sizeof path,
                                           DBGRF_FORM_PHYS, 0, 0),
            1);
  EXPECT_EQ(fs::canonical(path), fs::canonical(repo.home() + "/trace"));
  // The incident row is written even though the incident has no directory of its own.
  EXPECT_EQ(inc::incidents(ctx()).count(h->hdr.iid), 1u);
}

TEST_F(Home, DirectoriesCreatedTwiceAndTheAreaItself) {
  pathinfo pi;
  // Id 0 stands for the incident area itself and not for a directory incdir_0 inside it.
  ASSERT_EQ(dbgrim_create_incdir(ctx(), &pi, 0), 1);
  EXPECT_TRUE(fs::is_directory(incarea()));
  ASSERT_EQ(dbgrim_create_incdir(ctx(), &pi, 17), 1);
  // This marker file shows whether a repeated call keeps the directory or empties and rebuilds it.
  // An existing directory counts as success and leaves no error behind.
  std::ofstream(incarea() + "/incdir_17/keep") << "k";
  ASSERT_EQ(dbgrim_create_incdir(ctx(), &pi, 17), 1) << inc::take(ctx()).text;
  EXPECT_EQ(kgetop(ctx()->gp), 0);
  EXPECT_TRUE(fs::exists(incarea() + "/incdir_17/keep"));
  // Ids that share a short id share the directory.
  ASSERT_EQ(dbgrim_create_incdir(ctx(), &pi, 1000000017), 1);
  // 1000000017 leaves 17 after division by 1000000000, so the call lands on the directory that
  // already holds the marker.
  EXPECT_TRUE(fs::exists(incarea() + "/incdir_17/keep"));
}

// The same handle is initialised three times, and each call must replace what the one before left.
// The last argument decides whether the given id is taken over: with 1 the handle names the
// incident, with 0 its id is 0 although a real id was passed.
TEST_F(Home, AHandleForAnExistingIncident) {
  auto h = std::make_unique<dbgriichd>();
  uint64_t id = create("PK-existing");
  ASSERT_NE(id, 0u);
  char path[DBGRF_PATH_BUF];
  ASSERT_EQ(dbgrimiiha_init_ichd_all(ctx(), h.get(), id, 1), 1);
  EXPECT_EQ(h->hdr.iid, id);
  EXPECT_EQ(h->hdr.magic, DBGRIICHD_MAGIC);
  dbgrfgpp_get_pathinfo_pathname(ctx(), &h->hdr.ifr.bfile.location.path, path, sizeof path, DBGRF_FORM_PHYS, 0, 0);
  EXPECT_EQ(fs::canonical(path), fs::canonical(incarea() + "/incdir_" + std::to_string(id)));
  // The incident row stays while its directory goes, so the next call meets a known incident with
  // nowhere to put files and must fall back to the trace directory.
  fs::remove_all(incarea() + "/incdir_" + std::to_string(id));
  ASSERT_EQ(dbgrimiiha_init_ichd_all(ctx(), h.get(), id, 1), 1);
  dbgrfgpp_get_pathinfo_pathname(ctx(), &h->hdr.ifr.bfile.location.path, path, sizeof path, DBGRF_FORM_PHYS, 0, 0);
  EXPECT_EQ(fs::canonical(path), fs::canonical(repo.home() + "/trace"));
  EXPECT_EQ(kgetop(ctx()->gp), 0);
  ASSERT_EQ(dbgrimiiha_init_ichd_all(ctx(), h.get(), id, 0), 1);
  EXPECT_EQ(h->hdr.iid, 0u);
}

// ---------------------------------------------------------------------------
// Keys.

struct KeySet {
  std::vector<std::string> names, values;
  // This vector is the storage that the key array a is set up on. It gets its full size in the
  // constructor and must not be resized after pack, since growing could move the entries.
  std::vector<dbgrimimde> ents;
  dbgrimimda a{};
  // bad_at picks the entry that gets a 65-byte name, one byte over the limit of 64. The default of
  // -1 matches no index, so all names are then valid.
  explicit KeySet(int n, int bad_at = -1) : names(n), values(n), ents(n) {
    for (int i = 0; i < n; ++i) {
      names[i] = i == bad_at ? std::string(65, 'n') : "K" + std::to_string(i);
      values[i] = "v" + std::to_string(i);
    }
  }
  // Each key's flags are set to its index so that a reader can check the order of the rows. The
  // overlong name is accepted here as well: this packing does not check lengths, and the error
  // appears when the array is inserted. A failed assertion leaves this method only, not the
  // calling test.
  void pack(dbgc *ctx, uint64_t id) {
    ASSERT_EQ(dbgrimimdai_init(ctx, &a, ents.data(), uint32_t(ents.size())), 1);
    for (size_t i = 0; i < names.size(); ++i)
      ASSERT_EQ(dbgrimdapk_pack_imda(ctx, &a, id, names[i].data(), uint16_t(names[i].size()),
                                     values[i].data(), uint16_t(values[i].size()), uint32_t(i)),
                1);
  }
};

TEST_F(Home, KeysAreWrittenTenAtATimeInEntryOrder) {
  // The counts sit around the batch size of ten: 0 writes nothing, 10 fills one batch exactly, 11
  // leaves one key for a second batch, and 25 gives batches of 10, 10 and 5.
  for (int n : {0, 10, 11, 25}) {
    uint64_t id = create("PK-keys-" + std::to_string(n));
    ASSERT_NE(id, 0u) << last.text;
    auto h = std::make_unique<dbgriichd>();
    ASSERT_EQ(dbgrim_init_ichd(ctx(), h.get()), 1);
    KeySet ks(n);
    ks.pack(ctx(), id);
    // Rows of earlier rounds stay in the relation, so this round's rows start at this offset: 0,
    // 0, 10 and 21 for the four counts.
    size_t before = inc::keys(ctx()).size();
    ASSERT_EQ(dbgrimdain_insert_imda(ctx(), h.get(), &ks.a, 0), 1) << inc::take(ctx()).text;
    auto all = inc::keys(ctx());
    ASSERT_EQ(all.size(), before + size_t(n)) << n;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(all[before + i].iid, id);
      EXPECT_EQ(all[before + i].name, "K" + std::to_string(i));
      EXPECT_EQ(all[before + i].flags, uint32_t(i));
    }
  }
  // A bad 22nd key stops its array: the first twenty stay written, the
  // last five are not written.
  uint64_t id = create("PK-keys-bad");
  auto h = std::make_unique<dbgriichd>();
  ASSERT_EQ(dbgrim_init_ichd(ctx(), h.get()), 1);
  // Index 21 falls in the third batch, which covers 20 to 24. K20 is valid but shares that batch,
  // so it is not written either. The two finished batches are not taken back, so a caller that
  // gets 0 may still find twenty new rows.
  KeySet ks(25, 21);
  ks.pack(ctx(), id);
  size_t before = inc::keys(ctx()).size();
  EXPECT_EQ(dbgrimdain_insert_imda(ctx(), h.get(), &ks.a, 0), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimpimd_4: key name too long"), std::string::npos);
  EXPECT_EQ(inc::keys(ctx()).size(), before + 20);
}

TEST_F(Home, KeyPackingErrors) {
  dbgrimimde one;
  dbgrimimda a;
  // The array is given room for a single entry, so the second key below must be refused and not
  // written past the end.
  ASSERT_EQ(dbgrimimdai_init(ctx(), &a, &one, 1), 1);
  ASSERT_EQ(dbgrimdapk_pack_imda(ctx(), &a, 8, "A", 1, "1", 1, 0), 1);
  EXPECT_EQ(dbgrimdapk_pack_imda(ctx(), &a, 8, "B", 1, "2", 1, 0), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimimdapi_2: max count exceeded"), std::string::npos);
  dbgrimimda big;
  ASSERT_EQ(dbgrimimdaa_alloc(ctx(), &big, 4), 1);
  ASSERT_EQ(dbgrimdapk_pack_imda(ctx(), &big, 8, "A", 1, "1", 1, 0), 1);
  // The first key binds the array to incident 8. A key for 7 is refused and the count stays at 1,
  // so an array cannot mix the keys of two incidents.
  EXPECT_EQ(dbgrimdapk_pack_imda(ctx(), &big, 7, "B", 1, "2", 1, 0), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimimdapi_3: IID mismatch"), std::string::npos);
  EXPECT_EQ(big.count, 1u);
  // An array from dbgrimimdaa_alloc has to be released with its counterpart, which also clears the
  // entries pointer.
  ASSERT_EQ(dbgrimimdaf_free(ctx(), &big), 1);
  EXPECT_EQ(big.entries, nullptr);
  EXPECT_EQ(dbgrimdapk_pack_imda(ctx(), nullptr, 8, "A", 1, "1", 1, 0), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimimdapi_1: invalid IMDAP"), std::string::npos);

  dbgrika ka{};
  // A dbgrika holds ten keys and refuses the eleventh. Longer lists therefore go through a
  // dbgrimimda, which is inserted in batches of that size.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(dbgrimpimd_pack_incmd(ctx(), &ka, 3, "K", 1, "V", 1, 0), 1);
  EXPECT_EQ(dbgrimpimd_pack_incmd(ctx(), &ka, 3, "K", 1, "V", 1, 0), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimpimd_pack_incmd_2: max count exceeded"), std::string::npos);
  dbgrika kb{};
  ASSERT_EQ(dbgrimpimd_pack_incmd(ctx(), &kb, 3, "K", 1, "V", 1, 0), 1);
  EXPECT_EQ(dbgrimpimd_pack_incmd(ctx(), &kb, 4, "K", 1, "V", 1, 0), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimpimd_3: IID mismatch"), std::string::npos);
  EXPECT_EQ(dbgrimpimd_pack_incmd(ctx(), nullptr, 4, "K", 1, "V", 1, 0), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimpimd_pack_incmd_1"), std::string::npos);
  // Names over 64 and values over 526 bytes are refused, never cut.
  std::string name65(65, 'n'), value527(527, 'v'), name64(64, 'n'), value526(526, 'v');
  dbgrika kc{};
  EXPECT_EQ(dbgrimpimd_pack_incmd(ctx(), &kc, 3, name65.data(), 65, "V", 1, 0), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimpimd_4"), std::string::npos);
  EXPECT_EQ(dbgrimpimd_pack_incmd(ctx(), &kc, 3, "K", 1, value527.data(), 527, 0), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimpimd_5"), std::string::npos);
  // Neither refusal used up a slot, so the valid key that follows lands in keys[0]. Its lengths of
  // 64 and 526 show that both limits are inclusive.
  EXPECT_EQ(kc.count, 0);
  ASSERT_EQ(dbgrimpimd_pack_incmd(ctx(), &kc, 3, name64.data(), 64, value526.data(), 526, 0), 1);
  EXPECT_EQ(kc.keys[0].kname_len, 64);
  EXPECT_EQ(kc.keys[0].value_len, 526);
  // The placeholders record their errors.
  EXPECT_EQ(dbgrimichd_pack_incmd(ctx()), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimichd_pack_incmd: not supported"), std::string::npos);
  EXPECT_EQ(dbgrimaimh_addimd_ichd(ctx()), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimaimh_1: addimd staging not supported"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Incident information and alert message.

TEST_F(Home, PackingCutsTextsToTheirFields) {
  auto h = std::make_unique<dbgriichd>();
  ASSERT_EQ(dbgrim_init_ichd(ctx(), h.get()), 1);
  std::string comp(70, 'c'), pkey(600, 'p');
  // Unlike key names and values, these texts are shortened silently: the facility to 10 bytes, the
  // components and the execution context id to 64, and the problem key to 550. A null text becomes
  // an empty field.
  ASSERT_EQ(dbgrim_pack_incinfo(ctx(), &h->hdr, "ABCDEFGHIJKL", 7, 1, 3, comp.c_str(), "sub", nullptr,
                                nullptr, comp.c_str(), pkey.data(), uint16_t(pkey.size()), 9),
            1);
  // This is a reference into the handle, so the checks after the second packing see the new
  // values.
  const dbgricr &r = h->hdr.icr;
  EXPECT_EQ(std::string(r.errfac, r.errfac_len), "ABCDEFGHIJ");
  EXPECT_EQ(r.sigcmp_len, 64);
  EXPECT_EQ(r.sigcmp[64], '\0');
  EXPECT_EQ(std::string(r.sigsubcmp, r.sigsubcmp_len), "sub");
  EXPECT_EQ(r.suspcmp_len, 0);
  EXPECT_EQ(r.ecid_len, 64);
  EXPECT_EQ(h->hdr.pkey_len, 550);
  // The terminator comes after the 550 kept bytes, so the buffer needs one byte more than the
  // longest key.
  EXPECT_EQ(h->hdr.pkey[550], '\0');
  EXPECT_EQ(r.errnum, 7u);
  EXPECT_EQ(r.fldctl, 1u);
  EXPECT_EQ(r.impact, 3u);
  EXPECT_EQ(r.flags, 9u);
  ASSERT_EQ(dbgrim_pack_incinfo(ctx(), &h->hdr, nullptr, 7, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, 0, 0),
            1);
  // A null facility does not give an empty field but falls back to DUD.
  EXPECT_EQ(std::string(r.errfac, r.errfac_len), "DUD");
  std::string arg(100, 'a');
  dbgrimpea_pack_errarg(ctx(), &h->hdr, 0, arg.data(), 100);
  dbgrimpea_pack_errarg(ctx(), &h->hdr, 11, "last", 4);
  EXPECT_EQ(r.errargv[0].len, 64);
  EXPECT_EQ(std::string(r.errargv[11].text, r.errargv[11].len), "last");
  // Slots run from 0 to 11. Index 12 is reported by raising an error and not by a return value, so
  // the call has to run under dbgc_protect for the test to go on.
  int err = dbgc_protect(ctx(), [&] { dbgrimpea_pack_errarg(ctx(), &h->hdr, 12, "x", 1); });
  EXPECT_NE(err, 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimpea_1: max count exceeded"), std::string::npos);
}

TEST_F(Home, AlertRecordFields) {
  auto a = handle("DUD 600 [same]");
  auto b = handle("DUD 600 [same]");
  // The upper half of the id is set on purpose. The alert's errid takes the low 32 bits, so 3 *
  // 2^32 + 77 shows up as 77.
  a->hdr.iid = (uint64_t(3) << 32) | 77;
  ASSERT_EQ(dbgrim_pack_alert(ctx(), &a->hdr, 2, a->hdr.pkey, "/p", nullptr, "m"), 1);
  const dbgrl_msg_detail &m = a->hdr.alert;
  ASSERT_NE(m.msg_id, nullptr);
  // The alert of b was already packed when handle() built it. Equal keys must give equal msg_id
  // texts, even from separate handles.
  EXPECT_STREQ(m.msg_id, b->hdr.alert.msg_id);
  EXPECT_EQ(std::to_string(kgghash("DUD 600 [same]", 14, 0)), m.msg_id);
  EXPECT_EQ(m.errid, 77u);
  EXPECT_EQ(m.level, 1u);
  EXPECT_EQ(m.type, 2u);
  EXPECT_STREQ(m.detail_path, "/p");
  EXPECT_EQ(m.textlen, 1u);
  EXPECT_STREQ(m.upstream_comp, "suspcomp");
  EXPECT_STREQ(m.downstream_comp, "sigcomp");
  EXPECT_EQ(m.group, dbgrlGetMsgGroup(ctx(), "DUD", 600));
  EXPECT_EQ(m.attr, nullptr);
  EXPECT_EQ(m.time_set, 0);
  // No key: no msg_id.
  ASSERT_EQ(dbgrim_pack_alert(ctx(), &a->hdr, 2, nullptr, "/p", nullptr, "m"), 1);
  // The same handle had a msg_id from the packing above, so this also proves that packing again
  // clears the old value.
  EXPECT_EQ(a->hdr.alert.msg_id, nullptr);
  // The first impact's name becomes the IMPACT attribute.
  const uint32_t impacts[] = {dbgfGid(1, 17, 2), 0};
  ASSERT_EQ(dbgrim_pack_alert(ctx(), &a->hdr, 2, nullptr, "/p", impacts, "m"), 1);
  ASSERT_NE(a->hdr.alert.attr, nullptr);
  EXPECT_STREQ(a->hdr.alert.attr, "name='IMPACT' value='Diag Utest Impact2'");
}

TEST(IncidentAlertText, BuiltWithinItsBuffer) {
  dbgristih h{};
  h.iid = 12;
  char out[200];
  // The message length of 4 is obeyed, so the text stops after boom although the string goes on.
  // The builder also works with a null context.
  dbgrimbam_build_alert_msg(nullptr, &h, out, sizeof out, "boom and more", 4, "/x/incdir_12");
  EXPECT_STREQ(out, "Errors in directory: /x/incdir_12  (incident=12):\nboom");
  // A message longer than the room left is cut and terminated.
  std::string big(1024, 'm');
  char small[64];
  memset(small, 'Z', sizeof small);
  // The builder is told 60 of the 64 bytes. The heading takes 40, leaving room for 19 letters and
  // the terminator at index 59. Byte 60 must keep its Z, which proves that nothing was written
  // past the stated size.
  dbgrimbam_build_alert_msg(nullptr, &h, small, 60, big.data(), 1024, "/d");
  EXPECT_EQ(strlen(small), 59u);
  EXPECT_EQ(small[60], 'Z');
  EXPECT_EQ(std::string(small).rfind("Errors in directory: /d  (incident=12):\nmmm", 0), 0u);
}

// ---------------------------------------------------------------------------
// CREATE INCIDENT, REGISTER INCIDENT FILE, set-up.

TEST_F(Home, CreateIncidentOnRequest) {
  // The third argument gives the handle an execution context id, and the request turns it into an
  // ECID key row. The second handle has none, so the number of key rows stays at one after both
  // requests.
  auto h = handle("PK-request", nullptr, "ecid-1");
  h->hdr.msgtxt = "requested";
  ASSERT_EQ(dbgrimxcri_exec_create_inc(ctx(), h.get()), 1) << inc::take(ctx()).text;
  uint64_t a = h->hdr.iid;
  auto ks = inc::keys(ctx());
  ASSERT_EQ(ks.size(), 1u);
  EXPECT_EQ(ks[0].iid, a);
  EXPECT_EQ(ks[0].name, "ECID");
  EXPECT_EQ(ks[0].value, "ecid-1");
  EXPECT_EQ(ks[0].flags, 6u);
  std::string log = qt::read_file(repo.home() + "/alert/log.xml");
  EXPECT_NE(log.find("Errors in directory: "), std::string::npos) << log;
  EXPECT_NE(log.find("incdir_" + std::to_string(a) + "  (incident=" + std::to_string(a) + "):\nrequested"),
            std::string::npos)
      << log;
  auto b = handle("PK-request");
  b->hdr.msgtxt = "again";
  ASSERT_EQ(dbgrimxcri_exec_create_inc(ctx(), b.get()), 1);
  EXPECT_EQ(inc::keys(ctx()).size(), 1u);
  auto incs = inc::incidents(ctx());
  // The two requests share a problem key, so they are separate incidents under one problem.
  EXPECT_EQ(incs[a].pid, incs[b->hdr.iid].pid);
  EXPECT_EQ(inc::problems(ctx()).size(), 1u);
  EXPECT_EQ(dbgrimxcri_exec_create_inc(ctx(), nullptr), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimxcri_1: invalid ichd"), std::string::npos);
}

class RegisterFile : public Home {
 protected:
  int reg(uint64_t id, const char *dir, const char *name) {
    dbgvpincfile a{name, id, dir};
    int ok = dbgrimxaif_exec_add_incfile(ctx(), &a);
    // The error is taken only on failure, so last keeps the latest refusal and says nothing about
    // a call that succeeded.
    if (!ok) last = inc::take(ctx());
    return ok;
  }
};

TEST_F(RegisterFile, InsideOutsideDotDotAndLink) {
  uint64_t id = create("PK-files");
  ASSERT_NE(id, 0u);
  qt::TempDir outside;
  std::string home = repo.home();
  fs::create_directories(home + "/user/sub");
  // The link lies inside the home but leads out of it, so a check on the text of the path alone
  // would accept it.
  fs::create_symlink(outside.path(), home + "/user/out");
  struct Case {
    std::string dir;
    bool ok;
  } cases[] = {
      {home + "/user", true},
      {home + "/user/sub/..", true},
      {outside.path(), false},
      {home + "/user/../../../..", false},
      {home + "/user/sub/../../../" + fs::path(home).filename().string() + "/user", true},
      {home + "/user/out", false},
      {home + "/user/out/..", false},
      {home + "/user/not-yet", true},
      {home + "/user/not-yet/../..", false},
  };
  // A directory is judged by where it finally leads. user/sub/../../../ climbs to the parent of
  // the home, but the rest of the path returns, so it is accepted. In user/out/.. the link is
  // followed first and .. then leads to the parent of the outside directory; shortening the text
  // would wrongly give user. A directory that does not exist yet is accepted inside the home.
  for (const Case &c : cases) {
    size_t before = inc::files(ctx()).size();
    EXPECT_EQ(reg(id, c.dir.c_str(), "f.trc"), c.ok ? 1 : 0) << c.dir << " " << last.text;
    if (!c.ok) {
      EXPECT_EQ(last.num, DBGRIM_ERR_OUTSIDE) << c.dir;
    }
    size_t after = inc::files(ctx()).size();
    // The count may stay the same for an accepted path, since another spelling may already have
    // registered the same file. Both sizes are unsigned, so a lost row would wrap to a huge
    // difference and fail here.
    EXPECT_LE(after - before, c.ok ? 1u : 0u) << c.dir;
  }
  // Inside: one row per file, and the same file twice stays one row.
  auto rows = inc::files(ctx());
  size_t user_rows = 0;
  for (auto &r : rows) {
    EXPECT_EQ(r.iid, id);
    EXPECT_EQ(r.owner, 1u);
    EXPECT_EQ(r.flags, 0u);
    EXPECT_EQ(r.name, "f.trc");
    // weakly_canonical is used because user/not-yet was never created, and canonical would throw
    // for a missing path. Three of the accepted spellings lead to user, yet they must share one
    // row.
    if (fs::weakly_canonical(r.dir) == fs::weakly_canonical(home + "/user")) ++user_rows;
  }
  EXPECT_EQ(user_rows, 1u);
  // No directory: the incident's own.
  ASSERT_EQ(reg(id, nullptr, "dump.trc"), 1) << last.text;
  bool found = false;
  for (auto &r : inc::files(ctx()))
    if (r.name == "dump.trc") {
      found = true;
      EXPECT_EQ(fs::weakly_canonical(r.dir), fs::weakly_canonical(incarea() + "/incdir_" + std::to_string(id)));
    }
  EXPECT_TRUE(found);
  // Null arguments count as nothing to do and return 1, while dbgrimxcri_exec_create_inc refuses a
  // null handle with 0.
  EXPECT_EQ(dbgrimxaif_exec_add_incfile(ctx(), nullptr), 1);
}

TEST_F(Home, InitializeCreatesMissingRelations) {
  ASSERT_EQ(dbgrim_initialize(ctx()), 1);
  // Dropping one relation after a good set-up shows that a second run rebuilds what is missing and
  // accepts what is still there. The creation at the end proves that the new relation can be used.
  ASSERT_EQ(dbgripdr2_destroy_relation_2(ctx(), DBGRIM_RID_INCIDENT, 0, nullptr), 1) << inc::take(ctx()).text;
  ASSERT_EQ(dbgrim_initialize(ctx()), 1) << inc::take(ctx()).text;
  EXPECT_NE(create("PK-init"), 0u) << last.text;
}

// A random series of creations against a model of the problem rows.
TEST_F(Home, RandomSeriesMatchesAModelOfProblems) {
  // The fixed seed repeats the same series on each run. Forty creations over five keys and twenty
  // seconds bring many repeated keys and some equal times.
  std::mt19937 rng(7);
  struct Model {
    uint64_t first = 0, last = 0;
    int64_t ft = 0, lt = 0;
  };
  std::map<std::string, Model> model;
  size_t nkeys = 0;
  for (int i = 0; i < 40; ++i) {
    std::string key = "PK-r" + std::to_string(rng() % 5);
    int sec = int(rng() % 20);
    ldidate t = inc::utc(2026, 2, 1, 0, 0, sec);
    auto h = handle(key, &t);
    int n = int(rng() % 4);
    // A handle may carry up to three keys with the same name and value. They are not merged: each
    // must become a row of its own, and nkeys counts them that way.
    for (int k = 0; k < n; ++k) ASSERT_EQ(dbgrimpimd_pack_incmd(ctx(), &h->ika, 0, "K", 1, "V", 1, 0), 1);
    ASSERT_EQ(dbgrim_create_incident(ctx(), &h->hdr, 0), 1) << inc::take(ctx()).text;
    nkeys += size_t(n);
    Model &m = model[key];
    // A first of 0 marks an entry that model[key] has just made, which works because a created
    // incident never has id 0.
    if (!m.first) {
      m = {h->hdr.iid, h->hdr.iid, sec, sec};
    } else {
      // Strict comparisons keep the older holder on a tie: for seconds 7, 3 and 3 the second
      // incident stays first, and the third changes nothing.
      if (sec < m.ft) m.first = h->hdr.iid, m.ft = sec;
      if (sec > m.lt) m.last = h->hdr.iid, m.lt = sec;
    }
  }
  auto probs = inc::problems(ctx());
  // Equal sizes rule out extra problem rows, which the loop over the model would not notice.
  ASSERT_EQ(probs.size(), model.size());
  for (auto &[k, m] : model) {
    EXPECT_EQ(probs[k].first, m.first) << k;
    EXPECT_EQ(probs[k].last, m.last) << k;
  }
  EXPECT_EQ(inc::incidents(ctx()).size(), 40u);
  EXPECT_EQ(inc::keys(ctx()).size(), nkeys);
}

}  // namespace

namespace {

TEST_F(Home, DebugLinesOfProblemAssignmentAndTheSwitchCheck) {
  rt::printed().clear();
  // Output is captured from here on, after the buffer has been emptied, so the searches below see
  // the lines of this test alone.
  ctx()->printf_out = rt::print_capture;
  auto a = handle("PK-debug");
  a->hdr.flags |= DBGRIM_F_DEBUG;
  ASSERT_EQ(dbgrim_create_incident(ctx(), &a->hdr, 0), 1) << inc::take(ctx()).text;
  EXPECT_NE(rt::printed().find("  DBGRIPDMLACT_INSERT - no matching Problem record found.\n"), std::string::npos);
  // The first incident of a key must take the insert branch and no other. This has to be checked
  // before the second creation, which adds the update line to the same buffer.
  EXPECT_EQ(rt::printed().find("DBGRIPDMLACT_UPDATE"), std::string::npos);
  auto b = handle("PK-debug");
  b->hdr.flags |= DBGRIM_F_DEBUG;
  ASSERT_EQ(dbgrim_create_incident(ctx(), &b->hdr, 0), 1);
  EXPECT_NE(rt::printed().find("  DBGRIPDMLACT_UPDATE - update this Problem record: \n"), std::string::npos);
  // Without the flag nothing more is written.
  size_t n = rt::printed().size();
  EXPECT_NE(create("PK-debug"), 0u);
  EXPECT_EQ(rt::printed().size(), n);
  // Test flag 0x400: the safe-to-switch answer on the debug output.
  repo.hvd()->testflags |= DBGR_TA_INCCREATE;
  EXPECT_NE(create("PK-debug"), 0u);
  // The complement is computed as an int, so it is cast back to the width of the flags. Clearing
  // this one bit leaves other test flags as they were.
  repo.hvd()->testflags &= uint16_t(~DBGR_TA_INCCREATE);
  // Either answer will do, since the test asks only that the check ran and reported its result.
  EXPECT_TRUE(rt::printed().find("[dbgrim_create_incident]: Safe to switch HvdBase\n") != std::string::npos ||
              rt::printed().find("[dbgrim_create_incident]: Unsafe to switch HvdBase\n") != std::string::npos)
      << rt::printed();
  ctx()->printf_out = nullptr;
}

TEST_F(Home, TimeComparison) {
  ldidate a = inc::utc(2026, 1, 1, 0, 0, 0), b = inc::utc(2026, 1, 1, 0, 0, 1);
  EXPECT_EQ(dbgrimt1io_t1_is_older(ctx(), &a, &b), 1);
  EXPECT_EQ(dbgrimt1io_t1_is_older(ctx(), &b, &a), 0);
  // Equal times are not older, which is why an incident at the same time as the first one does not
  // replace it in the problem row.
  EXPECT_EQ(dbgrimt1io_t1_is_older(ctx(), &a, &a), 0);
  ldidate bad = a;
  bad.month = 13;
  int32_t order = 0;
  // This first makes sure that month 13 really makes the plain comparison fail. The wrapper has no
  // return value for that case and raises an error instead, so it is called under dbgc_protect.
  ASSERT_NE(LdiDateCompare(&bad, &a, &order), 0);
  int err = dbgc_protect(ctx(), [&] { dbgrimt1io_t1_is_older(ctx(), &bad, &a); });
  EXPECT_NE(err, 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimt1io_1: Compare failed"), std::string::npos);
}

}  // namespace
