// Staging definitions and file names: lookups, the element tables against
// the records they address, names built and read back, and the moves and
// removals of staging files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "osd/sskgfr.h"

#include "repository/stg_env.h"

namespace fs = std::filesystem;

namespace {

using stg::Raised;
using stg::raised;

// What the sync seam saw: each file or directory synced, and whether the
// moved document had already left its source and reached its target then.
struct SyncSeen {
  // Path behind the synced descriptor. For the sync that comes before a rename this is the
  // document's own path, not a directory.
  std::string dir;
  // Both are sampled while the sync runs, so they show on which side of the rename it fell.
  bool src_gone, dst_there;
};
std::vector<SyncSeen> g_synced;
std::string g_src, g_dst;
int g_fail_at = -1;  // the sync that fails, counted from 0

// Stands in for the real sync and flushes nothing. It returns 0 for success or an errno value for
// failure.
int watch_sync(int fd) {
  char link[64], path[PATH_MAX];
  // Only a descriptor arrives here, so its path is read from the link the kernel keeps under
  // /proc/self/fd.
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink adds no terminator; the byte held back leaves room for the one written next. A failed
  // call gives -1 and ends up as an empty path.
  ssize_t n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  g_synced.push_back({path, !fs::exists(g_src), fs::exists(g_dst)});
  // The entry is pushed before the index is compared, so a failing sync is recorded too. With
  // g_fail_at 0, the first call makes the size 1, and 1 - 1 == 0 returns EIO. At -1 no call
  // matches.
  return int(g_synced.size()) - 1 == g_fail_at ? EIO : 0;
}

class Names : public stg::Staging {
 protected:
  // A raised error comes back as text starting with "error: ", so callers can compare a good name
  // or search the error stack through the same return value.
  std::string name(uint32_t typ, uint32_t fid, uint64_t id, int setaside = 0) {
    char buf[DBGRIPSN_NAME_BUF] = {};
    Raised r = raised(k(), [&] {
      // The id is passed as its low and high 32 bits: 4294967296 goes in as 0 and 1.
      dbgripsnsgfn1_gen_fname_1(ctx(), buf, typ, fid, uint32_t(id), uint32_t(id >> 32), setaside);
    });
    return r.err ? "error: " + r.stack : std::string(buf);
  }
};

TEST_F(Names, LookupsMatchLeadingPartsAndWholeFileTypeNames) {
  dbgc *c = ctx();
  EXPECT_EQ(dbgripfsn_find_section_by_name(c, "dbgricr", 7), &dbgripstsect[2]);
  // Entry 2 also begins with these five letters, as the lookup before shows; the shared leading
  // part resolves to entry 0.
  EXPECT_EQ(dbgripfsn_find_section_by_name(c, "dbgri", 5), &dbgripstsect[0]);
  EXPECT_EQ(dbgripfsn_find_section_by_name(c, "dbgricrx", 8), nullptr);
  const stsecmd *stih = &dbgripstsect[0];
  EXPECT_EQ(dbgripfen_find_element_by_name(c, stih, "iid", 3), &stih->elm[0]);
  EXPECT_EQ(dbgripfen_find_element_by_name(c, stih, "iid_dbgristihx", 14), nullptr);
  EXPECT_EQ(dbgripffn_find_fid_by_name(c, "incident"), &dbgripstfilt[1]);
  EXPECT_EQ(dbgripffn_find_fid_by_name(c, "HEALTH_MONITOR"), &dbgripstfilt[3]);
  EXPECT_EQ(dbgripffn_find_fid_by_name(c, "Incident_3"), nullptr);
  EXPECT_EQ(dbgripsnsft_find_snstype(c, "STAGE_ARCHIVE"), DBGRIPSN_ARCHIVE);
  // DBGRIPSN_END is the answer for a name that is not found.
  EXPECT_EQ(dbgripsnsft_find_snstype(c, "stage"), DBGRIPSN_END);
  uint64_t id = 99;
  EXPECT_EQ(dbgripxufid_extract_ufid("incdir_4711", "incdir_%u", &id), 1);
  EXPECT_EQ(id, 4711u);
  EXPECT_EQ(dbgripxufid_extract_ufid("incdir_x", "incdir_%u", &id), 0);
}

// Every element lies inside its section's record, its slots beside it.
TEST_F(Names, ElementTablesStayInsideTheirRecords) {
  int sections = 0;
  for (const stsecmd *s = dbgripstsect; s->sid != DBGRIPST_NONE; ++s, ++sections) {
    // The id must equal the position, because a section id is used directly as an index into this
    // table, as with subsid below.
    EXPECT_EQ(s->sid, uint32_t(sections));
    int n = 0;
    for (const stelmmd *e = s->elm; e->eid != 0xFFFF; ++e, ++n) {
      EXPECT_EQ(e->eid, n) << e->name;
      EXPECT_EQ(e->sid, s->sid) << e->name;
      // An mxac of 0 marks an element that occurs once; otherwise it is the number of array
      // entries that must fit in the record.
      int occ = e->mxac ? e->mxac : 1;
      EXPECT_LE(e->doff + occ * e->aesz, int(s->size)) << e->name;
      // An loff of -1 means the element has no slots. Otherwise there is one 2-byte slot per
      // occurrence, so 12 occurrences take 24 bytes from loff.
      if (e->loff != -1) {
        EXPECT_LE(e->loff + 2 * occ, int(s->size)) << e->name;
      }
      // An element that holds another section must be exactly as large as that section's whole
      // record.
      if (e->subsid != DBGRIPST_NONE) {
        EXPECT_EQ(e->aesz, int(dbgripstsect[e->subsid].size)) << e->name;
      }
    }
    // ElmCount leaves out the closing 0xFFFF entry.
    EXPECT_EQ(n, s->ElmCount) << s->name;
  }
  EXPECT_EQ(sections, int(DBGRIPST_NSECT));
  EXPECT_EQ(dbgripstsect[2].elm[9].mxac, 12);
  EXPECT_EQ(dbgripstsect[4].elm[1].mxac, 10);
}

TEST_F(Names, NamesAreBuiltFromTheIdModuloOneBillion) {
  // The whole 64-bit id is reduced, not just its low half: 4294967296 has low bits 0, yet gives
  // 294967296. Ids that differ by a multiple of one billion therefore share a name.
  struct Case {
    uint32_t typ, fid;
    uint64_t id;
    int setaside;
    const char *name;
  } cases[] = {
      {DBGRIPSN_FIRST_SWEEP, 1, 1000000007ull, 0, "stg1_7_inc"},
      {DBGRIPSN_FIRST_SWEEP, 1, 4294967296ull, 0, "stg1_294967296_inc"},
      {DBGRIPSN_INFLIGHT, 2, 4711, 0, "stgx_4711_inc2"},
      {DBGRIPSN_ARCHIVE, 3, 12, 0, "stg3_12_hm"},
      {DBGRIPSN_OLD_STAGE, DBGRIPST_NONE, 12, 0, "stg_12"},
      {DBGRIPSN_OLD_SWEEP, DBGRIPST_NONE, 12, 1, "sweep_12_err"},
      {DBGRIPSN_SWEEPABLE, 2, 999999999, 1, "stg2_999999999_inc2_err"},
  };
  for (const Case &cs : cases) EXPECT_EQ(name(cs.typ, cs.fid, cs.id, cs.setaside), cs.name);
  EXPECT_NE(name(6, 1, 1).find("dbgripsnsgfn_1: invalid Format type"), std::string::npos);
  EXPECT_NE(name(7, 1, 1).find("dbgrisnscv: illegal Name Type"), std::string::npos);
  EXPECT_NE(name(0, 9, 1).find("dbgripgsoma_1: invalid Ftyp"), std::string::npos);
  char buf[DBGRIPSN_NAME_BUF];
  // The modulus is larger than the value and leaves 1000000012, which the name then reduces to 12.
  dbgripgsfn_gen_osty_sweep_fname(ctx(), buf, 1000000012u % 4294967296u, 0);
  EXPECT_STREQ(buf, "sweep_12");
}

// Every name type and file type, ids of every digit count: the name is
// what the C formatter makes of the type's format.
TEST_F(Names, NamesAreWhatTheFormatterMakesOfTheFormats) {
  // The values straddle the reduction: 999999999 stays as it is, 1000000000 becomes 0, and
  // UINT64_MAX becomes 709551615.
  const uint64_t ids[] = {0, 7, 10, 999999999, 1000000000, 4294967295ull, 123456789012ull, UINT64_MAX};
  int checked = 0;
  for (const dbgripsnsd *r = dbgripsnsdft; r->typ != DBGRIPSN_END; ++r) {
    for (uint32_t fid = 0; fid < DBGRIPST_NFILT; ++fid) {
      for (uint64_t id : ids) {
        for (int setaside : {0, 1}) {
          uint32_t low = dbgrip_ub8name_toub4(id);
          char want[DBGRIPSN_NAME_BUF], plain[DBGRIPSN_NAME_BUF];
          // A file type may have no prefix, and a null pointer must not reach %s.
          const char *prefix = dbgripstfilt[fid].prefix ? dbgripstfilt[fid].prefix : "";
          if (r->kind == DBGRIPSN_KIND_ID)
            snprintf(plain, sizeof plain, r->fmt, low);
          else
            snprintf(plain, sizeof plain, r->fmt, low, prefix);
          // The plain name is cut to 59 characters before the 4 of "_err", so a set-aside name has
          // at most 63 plus the terminator.
          if (setaside)
            snprintf(want, sizeof want, "%.59s_err", plain);
          else
            snprintf(want, sizeof want, "%s", plain);
          EXPECT_EQ(name(r->typ, fid, id, setaside), want) << r->fmt << " " << fid << " " << id;
          ++checked;
        }
      }
    }
  }
  // Each pair of name type and file type adds 16 checks (8 ids, set aside or not), so passing 100
  // takes at least 7 pairs; a table that ended early would fail here.
  EXPECT_GT(checked, 100);
}

TEST_F(Names, FileNamesAreReadBackWithinTheirBounds) {
  struct Case {
    std::string fname;
    int ok;
    uint32_t typ, fid;
    uint64_t id;
  } cases[] = {
      {"stg1_7_inc.swp", 1, 1, 1, 7},
      {"stg2_12_inc_err.swp", 1, 2, DBGRIPST_NONE, 12},
      {"sweep_12.swp", 1, 5, 1, 12},
      {"stg_12.stg", 1, 4, 1, 12},
      {"stg1_12_inc.stg", 0, 1, 0, 0},
      {"stg1_5_incX.swp", 1, 1, 2, 5},
      {"stg3_9_hm.stg", 1, 3, 3, 9},
      {"stgx_1_" + std::string(200, 'p') + ".swp", 0, 0, 0, 0},
      {"stg1_" + std::string(60, '1') + ".swp", 0, 1, 0, 0},
      {"other.swp", 0, DBGRIPSN_END, 0, 0},
      {"stg", 0, DBGRIPSN_END, 0, 0},
      {".swp", 0, DBGRIPSN_END, 0, 0},
  };
  for (const Case &cs : cases) {
    // 77 is no expected result, so a successful call must have written all three outputs.
    uint32_t fid = 77, typ = 77;
    uint64_t id = 77;
    int ok = dbgripgsfi_get_swpfn_info(ctx(), cs.fname.c_str(), &fid, &id, &typ);
    EXPECT_EQ(ok, cs.ok) << cs.fname;
    if (ok) {
      EXPECT_EQ(typ, cs.typ) << cs.fname;
      EXPECT_EQ(fid, cs.fid) << cs.fname;
      EXPECT_EQ(id, cs.id) << cs.fname;
    } else if (cs.typ == DBGRIPSN_END) {
      // Refused names are checked for their type only where the row lists DBGRIPSN_END; for the
      // others the return value alone counts.
      EXPECT_EQ(typ, DBGRIPSN_END) << cs.fname;
    }
  }
  EXPECT_EQ(dbgripstfpx_find_ftypfx(ctx(), "hm"), 3u);
  // Part of a prefix is not enough: "in" does not find "inc".
  EXPECT_EQ(dbgripstfpx_find_ftypfx(ctx(), "in"), DBGRIPST_NONE);
}

TEST_F(Names, MovesReplaceTargetsAndMissingFilesAreNoErrors) {
  std::string first = sweep("stg1_12_inc.swp"), ready = sweep("stg2_12_inc.swp");
  auto run = [&](auto f) {
    Raised r = raised(k(), f);
    EXPECT_EQ(r.err, 0) << r.stack;
  };
  // Neither file exists yet. The move raises nothing and creates no target.
  run([&] { dbgripsnsrf_relocate_stgfile(ctx(), 1, 2, 1, 12, 0, 0); });
  EXPECT_FALSE(fs::exists(ready));
  xt::put(first, "new");
  xt::put(ready, "old");
  EXPECT_EQ(dbgripcsfx_check_stgf_exist(ctx(), 1, 1, 12, 0, 0), 1);
  run([&] { dbgripsnsrf_relocate_stgfile(ctx(), 1, 2, 1, 12, 0, 0); });
  EXPECT_EQ(qt::read_file(ready), "new");
  EXPECT_EQ(dbgripcsfx_check_stgf_exist(ctx(), 1, 1, 12, 0, 0), 0);
  // DBGRIPSN_END as the target type keeps the name type, and the last argument adds "_err" to the
  // name.
  run([&] { dbgripsnsrf_relocate_stgfile(ctx(), 2, DBGRIPSN_END, 1, 12, 0, 1); });
  EXPECT_EQ(qt::read_file(sweep("stg2_12_inc_err.swp")), "new");
  EXPECT_EQ(dbgripcsfx_check_stgf_exist(ctx(), 2, 1, 12, 0, 1), 1);
  // The archive does not exist at this first removal, which must still raise nothing; the second
  // one has a file to delete.
  run([&] { dbgriprstgf_remove_stgfile(ctx(), 3, 1, 12, 0); });
  xt::put(stage("stg3_12_inc.stg"), "x");
  run([&] { dbgriprstgf_remove_stgfile(ctx(), 3, 1, 12, 0); });
  EXPECT_FALSE(fs::exists(stage("stg3_12_inc.stg")));
}

// A move between staging directories is made lasting before it counts as
// done: the document's bytes are synced before the rename that takes it
// off its in-flight name (later names hold it synced already), both
// directories after it (once when they are the same), and a failed sync
// fails the move.
TEST_F(Names, MovesSyncTheDocumentThenBothDirectories) {
  struct Case {
    uint32_t from, to;
    int setaside;
    std::string src, dst;
  } cases[] = {
      {0, 1, 0, sweep("stgx_12_inc.swp"), sweep("stg1_12_inc.swp")},
      {0, DBGRIPSN_END, 1, sweep("stgx_12_inc.swp"), sweep("stgx_12_inc_err.swp")},
      {1, 2, 0, sweep("stg1_12_inc.swp"), sweep("stg2_12_inc.swp")},
      {2, 3, 0, sweep("stg2_12_inc.swp"), stage("stg3_12_inc.stg")},
      {3, 2, 0, stage("stg3_12_inc.stg"), sweep("stg2_12_inc.swp")},
      {2, DBGRIPSN_END, 1, sweep("stg2_12_inc.swp"), sweep("stg2_12_inc_err.swp")},
  };
  sskgfr_sync_fn saved = sskgfr_set_sync(watch_sync);
  for (const Case &cs : cases) {
    const bool doc = cs.from == DBGRIPSN_INFLIGHT;
    const bool onedir = fs::path(cs.src).parent_path() == fs::path(cs.dst).parent_path();
    // Counts the syncs of a complete move: 0 to 1 makes 2 (document, shared directory), 1 to 2
    // makes 1, and 2 to 3 makes 2 (two directories).
    const int nsync = int(doc) + (onedir ? 1 : 2);
    // Round -1 lets the move succeed; the later rounds fail each of its syncs in turn.
    for (int fail = -1; fail < nsync; ++fail) {
      SCOPED_TRACE(cs.src + " -> " + cs.dst + " (failing sync " + std::to_string(fail) + ")");
      // Earlier rounds may have left the target behind and moved the source away, so both are set
      // up afresh.
      fs::remove(cs.dst);
      xt::put(cs.src, "doc");
      g_src = cs.src;
      g_dst = cs.dst;
      g_synced.clear();
      g_fail_at = fail;
      Raised r = raised(k(), [&] {
        dbgripsnsrf_relocate_stgfile(ctx(), cs.from, cs.to, 1, 12, 0, cs.setaside);
      });
      g_fail_at = -1;
      // The recorded paths come from the kernel with symbolic links resolved, so the expected ones
      // are made canonical. The parent is used because the file itself may be gone by now.
      std::string sdir = fs::canonical(fs::path(cs.src).parent_path()).string();
      std::string ddir = fs::canonical(fs::path(cs.dst).parent_path()).string();
      if (fail >= 0) {
        // A failed sync fails the move: the document's before the rename
        // (which then never happens), a directory's after it (48192).
        EXPECT_NE(r.err, 0);
        EXPECT_NE(std::find(r.nums.begin(), r.nums.end(), DBGRF_ERR_MOVE), r.nums.end()) << r.stack;
        if (!(doc && fail == 0)) {
          EXPECT_NE(std::find(r.nums.begin(), r.nums.end(), 48192), r.nums.end()) << r.stack;
        }
        // The source survives only if the document's own sync failed. After a failed directory
        // sync the rename stands and is not undone.
        EXPECT_EQ(fs::exists(cs.src), doc && fail == 0);
        // The failing sync is the last one: the move gives up without trying the rest.
        ASSERT_EQ(g_synced.size(), size_t(fail + 1));
        continue;
      }
      EXPECT_EQ(r.err, 0) << r.stack;
      EXPECT_EQ(qt::read_file(cs.dst), "doc");
      // The document itself first, under its old name; then the directories.
      if (doc) {
        ASSERT_FALSE(g_synced.empty());
        EXPECT_EQ(g_synced[0].dir, sdir + "/" + fs::path(cs.src).filename().string());
        EXPECT_FALSE(g_synced[0].src_gone) << "the document synced after its rename";
        // With the document's entry dropped, the remaining entries must all be directories synced
        // after the rename.
        g_synced.erase(g_synced.begin());
      }
      std::set<std::string> dirs;
      for (const SyncSeen &s : g_synced) {
        dirs.insert(s.dir);
        EXPECT_TRUE(s.src_gone && s.dst_there) << s.dir << ": synced before the rename";
      }
      // The set holds one path when source and target share a directory, so the same comparison
      // serves both kinds of move; the size check after it catches repeats.
      EXPECT_EQ(dirs, (std::set<std::string>{sdir, ddir}));
      EXPECT_EQ(g_synced.size(), dirs.size()) << "a directory synced twice";
    }
  }
  sskgfr_set_sync(saved);
}

}  // namespace
