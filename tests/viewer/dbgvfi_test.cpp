// Incident lookups of the viewer over incident and incident_file rows of a
// real home: the incident alone, and a window around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "diag/home/dbgrfr.h"
#include "diag/viewer/dbgvf.h"
#include "incident/incenv.h"

namespace {

struct Seen {
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> files;  // name, kind, flags
  static int cb(dbgc *, void *c, dbgvf_fentry *fe) {
    static_cast<Seen *>(c)->files.emplace_back(std::string(fe->name_dbgvf_fentry, fe->namelen_dbgvf_fentry),
                                               fe->kind_dbgvf_fentry, fe->flags_dbgvf_fentry);
    return 1;
  }
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> sorted() const {
    auto v = files;
    std::sort(v.begin(), v.end());
    return v;
  }
};

class IncLookups : public inc::Home {
 protected:
  void addFile(uint64_t iid, const std::string &dir, const std::string &name, uint32_t flags) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + name) << "x\n";
    dbgrifr fr{};
    fr.iid = iid;
    fr.flags = flags;
    std::string ref = dir + "/" + name;
    ASSERT_EQ(dbgrfifh_init_filehdl(ctx(), &fr.bfile), 1);
    ASSERT_EQ(dbgrfcsf_convert_string_fileloc(ctx(), ref.c_str(), 1, &fr.bfile.location), 1) << inc::take(ctx()).text;
    fr.bfile_len = sizeof fr.bfile;
    int err = kge_protect(ctx()->gp, [&] { dbgrimafi_add_incfile_immed(ctx(), &fr, 0); },
                          [&](int) { kgekeep(ctx()->gp); });
    ASSERT_EQ(err, 0) << inc::take(ctx()).text;
  }
};

TEST_F(IncLookups, TheIncidentAndAWindowAroundIt) {
  uint64_t a = create("PK-a"), b = create("PK-b");
  ASSERT_NE(a, 0u) << last.text;
  ASSERT_NE(b, 0u) << last.text;
  std::string home = repo.home();
  std::string ia = incarea() + "/incdir_" + std::to_string(a), ib = incarea() + "/incdir_" + std::to_string(b);
  addFile(a, ia, "a_i.trc", 1);
  addFile(a, home + "/trace", "proc_a.trc", 2);
  addFile(a, ia, "other.txt", 0);
  addFile(b, ib, "b_i.trc", 1);
  addFile(b, home + "/trace", "proc_b.trc", 2);
  uint64_t ct = 0;
  dbgvf_get_inc_ctime(ctx(), a, &ct);
  EXPECT_GT(ct, 0u);
  // The incident alone: its rows, its own process trace file, no scan of
  // the trace directory.
  Seen s;
  ASSERT_EQ(dbgvf_get_trace_file_byinc(ctx(), a, 0, 0, Seen::cb, &s, 1), 1) << inc::take(ctx()).text;
  using T = std::tuple<std::string, uint32_t, uint32_t>;
  EXPECT_EQ(s.sorted(), std::vector<T>({T{"a_i.trc", 1, 1}, T{"other.txt", 0, 1}, T{"proc_a.trc", 3, 0}}));
  // A window around it: the incidents created in it contribute their
  // files, a process trace file only for the incident itself, and the
  // trace directory's files that touch the window follow.
  Seen w;
  ASSERT_EQ(dbgvf_get_trace_file_byinc(ctx(), a, 3600, 3600, Seen::cb, &w, 0), 1) << inc::take(ctx()).text;
  auto got = w.sorted();
  EXPECT_NE(std::find(got.begin(), got.end(), T{"b_i.trc", 1, 1}), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), T{"a_i.trc", 1, 1}), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), T{"proc_a.trc", 3, 0}), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), T{"proc_b.trc", 3, 0}), got.end());
  // The process trace files also lie in the trace directory: found there
  // as trace files.
  EXPECT_NE(std::find(got.begin(), got.end(), T{"proc_b.trc", 4, 0}), got.end());
  EXPECT_EQ(inc::take(ctx()).text, "");
}

}  // namespace
