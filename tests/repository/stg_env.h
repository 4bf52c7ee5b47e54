// Staging tests: a repository home, a sample incident (header, record, two
// keys, one file), and the calls that write and read its document.
#ifndef QUILL_TESTS_REPOSITORY_STG_ENV_H
#define QUILL_TESTS_REPOSITORY_STG_ENV_H

#include "qt_paths.h"
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "diag/repository/catalog/dbgripsn.h"
#include "diag/repository/catalog/dbgripst.h"
#include "diag/repository/catalog/dbgripsti.h"
#include "repository/xml_env.h"
#include "repository/stg_inc.h"

namespace stg {

using xt::Raised;
using xt::raised;

// Builds a sample incident in memory, writes it to the staging area as a document and reads it
// back for comparison. Staging::fill sets up the records, write sends them through begin, four
// section calls and end, and read runs the same path in the other direction until no section is
// left. The repository calls of write, to_sweepable and read run inside raised, which hands back
// the error number and stack as a Raised.
const std::string kPinned = std::string(QUILL_TESTS_DIR) + "/fixtures/staging/";

inline void set_text(char *dst, uint16_t *len, const std::string &s) {
  // No terminator is written, so the length alone marks the end and an embedded zero byte
  // survives. The caller keeps s within the room at dst.
  memcpy(dst, s.data(), s.size());
  *len = uint16_t(s.size());
}

inline ldidate when(int hour) {
  ldidate d{};
  lditz tz{2, 0, 0};
  EXPECT_EQ(LdiDateConstructN(&d, 2026, 12, 15, hour, 30, 5, 123000000, &tz, LDI_TSTZ), 0);
  return d;
}

class Staging : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs on a repository that did
  // not open.
  void SetUp() override { ASSERT_EQ(repo.rc(), 0); }
  dbgc *ctx() { return repo.ctx(); }
  kgsmp *k() { return repo.gp(); }
  std::string sweep(const std::string &name) { return repo.home() + "/sweep/" + name; }
  std::string stage(const std::string &name) { return repo.home() + "/stage/" + name; }

  // The sample incident of id.
  void fill(stg_inc *h, uint64_t id) {
    // Callers may pass an uninitialised stg_inc; clearing it first leaves the fields not set
    // below, among them the closing time, at zero.
    memset(h, 0, sizeof *h);
    h->iid = id;
    h->pid = 3;
    set_text(h->pkey, &h->pkey_len, "TVK 600 [kgh<&>]");
    h->creatm = when(6);
    dbgricr &r = h->icr;
    r.iid = id;
    r.pid = 3;
    r.creatm = when(6);
    r.creatm_len = DBGRIPST_JTIM_LEN;
    r.clostm_len = DBGRIPST_SYSTIME;
    r.status = 1;
    r.flags = 4;
    r.errnum = 600;
    set_text(r.errfac, &r.errfac_len, "TVK");
    set_text(r.errargv[0].text, &r.errargv[0].len, "internal");
    set_text(r.errargv[1].text, &r.errargv[1].len, "a\tb");
    set_text(r.sigcmp, &r.sigcmp_len, "dbgr");
    set_text(r.suspcmp, &r.suspcmp_len, "x<&\"y");
    r.impact = 7;
    dbgrika &a = h->ika;
    a.iid = id;
    // The count must match the keys filled in below.
    a.count = 2;
    a.keys[0].iid = id;
    a.keys[0].flags = 1;
    set_text(a.keys[0].kname, &a.keys[0].kname_len, "SID");
    set_text(a.keys[0].value, &a.keys[0].value_len, "42");
    a.keys[1].iid = id;
    set_text(a.keys[1].kname, &a.keys[1].kname_len, "bin");
    // The explicit length is needed because the first byte is zero: built from the literal alone,
    // the string would be empty.
    set_text(a.keys[1].value, &a.keys[1].value_len, std::string("\x00\xff\x41", 3));
    dbgrifr &f = h->ifr;
    f.iid = id;
    f.ownid = 2;
    // The handle is initialised before the path, file name and position are put into it.
    dbgrfifh_init_filehdl(ctx(), &f.bfile);
    EXPECT_EQ(dbgrfspsda_set_pathinfo_svctypediralt(ctx(), &f.bfile.location.path,
                                                    DBGR_SVC_INCIDENT, 1, "incdir_7", nullptr,
                                                    nullptr, nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &f.bfile.location.file, "x_1.trc"), 1);
    dbgrfss_set_seekloc(ctx(), &f.bfile.position, 0, 4096, 1);
    f.bfile_len = DBGRIPST_BFILE_LEN;
  }

  // Writes h as the document of (fid, id): begin, the four sections, end
  // with the move to the first-sweep name (unless move is false).
  Raised write(stg_inc *h, uint64_t id, uint32_t fid = DBGRIPST_FID_INCIDENT, bool move = true) {
    return raised(k(), [&] {
      stgcx &s = h->scx;
      // The 64-bit id travels as two halves: 0x100000007 becomes low 7 and high 1.
      dbgripscxi_stgcx_init(ctx(), &s, fid, uint32_t(id), uint32_t(id >> 32), DBGRIPST_WRITE, 0, 0);
      dbgripst::ok(ctx(), dbgrippsb_pstaging_begin(ctx(), &s));
      // Records go in as void pointers, so each section id must be paired with the record type
      // that belongs to it.
      std::pair<uint32_t, void *> secs[] = {{DBGRIPST_SID_STIH, h},
                                            {DBGRIPST_SID_CR, &h->icr},
                                            {DBGRIPST_SID_KA, &h->ika},
                                            {DBGRIPST_SID_FR, &h->ifr}};
      for (auto [sid, rec] : secs) {
        s.sid = sid;
        s.currec = rec;
        dbgripst::ok(ctx(), dbgripsws_staging_write_section(ctx(), &s));
      }
      dbgripst::ok(ctx(), dbgrippse_pstaging_end(ctx(), &s, move ? uint32_t(DBGRIPST_END_MOVE) : 0u));
    });
  }

  // Moves the first-sweep file of (fid, id) to the sweepable name.
  void to_sweepable(uint64_t id, uint32_t fid = DBGRIPST_FID_INCIDENT) {
    // The ASSERT below leaves just this helper; a calling test runs on after a failed move.
    Raised r = raised(k(), [&] {
      dbgripsnsrf_relocate_stgfile(ctx(), DBGRIPSN_FIRST_SWEEP, DBGRIPSN_SWEEPABLE, fid,
                                   uint32_t(id), uint32_t(id >> 32), 0);
    });
    ASSERT_EQ(r.err, 0) << r.stack;
  }

  // Reads every section into the records of out (caller-owned) and
  // returns the section ids in order.
  std::vector<uint32_t> read(stg_inc *out, uint64_t id, Raised *res = nullptr,
                             uint32_t flags = 0, uint32_t fid = DBGRIPST_FID_INCIDENT) {
    std::vector<uint32_t> sids;
    stgcx s{};
    Raised r = raised(k(), [&] {
      dbgripscxi_stgcx_init(ctx(), &s, fid, uint32_t(id), uint32_t(id >> 32), DBGRIPST_READ,
                            flags, 0);
      // Without out no record is attached, yet the section ids are still collected.
      if (out) {
        s.secrec[DBGRIPST_SID_STIH] = out;
        s.secrec[DBGRIPST_SID_CR] = &out->icr;
        s.secrec[DBGRIPST_SID_KA] = &out->ika;
        s.secrec[DBGRIPST_SID_FR] = &out->ifr;
      }
      // The inner frame catches a read error so that the end call below still runs; kgerse then
      // raises the error again for the outer frame.
      int err = kge_protect(
          k(),
          [&] {
            dbgripst::ok(ctx(), dbgrippsb_pstaging_begin(ctx(), &s));
            for (;;) {
              dbgripst::ok(ctx(), dbgriprpss_read_pstaging_section(ctx(), &s));
              if (s.sid == DBGRIPST_NONE) break;
              sids.push_back(s.sid);
            }
          },
          [&](int) { kgekeep(k()); });
      // After a read without error, ending the staging must leave the error stack as deep as it
      // was; a change in depth fails the check.
      int32_t before = kgetop(k());
      dbgrippse_pstaging_end(ctx(), &s, 0);
      if (!err) dbgripst::ok(ctx(), kgetop(k()) == before);
      if (err) kgerse(k());
    });
    // A caller that passes res judges the error itself and gets the ids read before it; without
    // res, an error fails the test.
    if (res)
      *res = r;
    else
      EXPECT_EQ(r.err, 0) << r.stack;
    return sids;
  }

  rt::Repo repo;
};

}  // namespace stg

#endif
