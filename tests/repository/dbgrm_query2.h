// A small relation (ID UB4, V SB4, T TEXT(16), PAD TEXT) with a key on ID
// and a handle with its buffers defined, for the update, ordering,
// projection, reset and purge tests.
#ifndef QUILL_TESTS_REPOSITORY_DBGRM_QUERY2_H
#define QUILL_TESTS_REPOSITORY_DBGRM_QUERY2_H

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "repository/rel_make.h"

namespace q2 {

struct Rec {
  uint32_t id = 0;
  std::optional<int32_t> v;
  std::string t;
  size_t pad = 0;
  bool operator==(const Rec &o) const { return id == o.id && v == o.v && t == o.t && pad == o.pad; }
  bool operator<(const Rec &o) const { return id < o.id; }
};

struct Tab {
  // objid: the catalogue's number for the name, which transactions need.
  Tab(rt::Repo &repo, const char *n, uint16_t padmax = 3000, bool keyed = true, uint32_t objid = 0xFFFFFFFFu)
      : m(repo), name(n) {
    EXPECT_EQ(m.fields({{"ID", 3, 4}, {"V", 4, 4}, {"T", 9, 16}, {"PAD", 9, padmax}}), "");
    if (m.rh) m.rh->shared->objid = objid;
    EXPECT_EQ(m.create(name), "");
    EXPECT_EQ(m.open(name), "");
    if (keyed) {
      EXPECT_EQ(m.key("BYID", {"ID"}), "");
    }
  }
  int insert(const Rec &r) {
    uint32_t id = r.id;
    int32_t v = r.v.value_or(0);
    std::string t = r.t, pad(r.pad, 'p');
    void *vals[4] = {&id, &v, t.data(), pad.data()};
    uint16_t lens[4] = {4, uint16_t(r.v ? 4 : 0), uint16_t(t.size()), uint16_t(pad.size())};
    return dbgrmdmir_insert_record(m.ctx(), m.rh, vals, lens);
  }
  rt::Made m;
  const char *name;
};

// A handle with buffers defined and its scan made.
struct H {
  H(dbgc *c, const char *name, int32_t mode = DBGRMMD_READ) : ctx(c), pad(3001, 0) {
    ok = dbgrmmdora_open_record_access_full(ctx, name, &rh, mode, nullptr, nullptr, nullptr, DBGRMMD_OF_STORED,
                                            nullptr);
    if (!ok) return;
    void *vals[4] = {&id, &v, t, pad.data()};
    dbgrmmddb_define_buffers(ctx, rh, vals, lens);
    dbgc_protect(ctx, [&] { dbgrmqmis_init_scan(ctx, rh); });
  }
  ~H() {
    if (!rh) return;
    if (dbgc_protect(ctx, [&] { dbgrmqmcs_close_scan(ctx, rh, 0); })) ADD_FAILURE() << rt::newest_error(ctx);
    if (!dbgrmmdcra_close_record_access(ctx, &rh, 1)) ADD_FAILURE() << rt::newest_error(ctx);
  }
  dbgrmqmss *scan() { return static_cast<dbgrmqmss *>(rh->scan); }
  Rec rec() const {
    Rec r;
    r.id = id;
    if (lens[1]) r.v = v;
    r.t = std::string(t, lens[2]);
    r.pad = lens[3];
    return r;
  }
  // One fetch: 1 a row, 0 end of data, -1 an error (in err).
  int next() {
    uint32_t res = 0;
    if (!dbgrmqmf_fetch(ctx, rh, &res, nullptr)) {
      err = rt::newest_error(ctx);
      return -1;
    }
    return (res & DBGRMQM_EOD) ? 0 : 1;
  }
  std::vector<Rec> all() {
    std::vector<Rec> out;
    while (next() == 1) out.push_back(rec());
    return out;
  }
  // Sets the buffers to a row's values.
  void set(const Rec &r) {
    id = r.id;
    v = r.v.value_or(0);
    memset(t, 0, sizeof t);
    memcpy(t, r.t.data(), r.t.size());
    std::fill(pad.begin(), pad.end(), 0);
    std::fill(pad.begin(), pad.begin() + long(r.pad), 'q');
    lens[0] = 4;
    lens[1] = r.v ? 4 : 0;
    lens[2] = uint16_t(r.t.size());
    lens[3] = uint16_t(r.pad);
  }
  dbgc *ctx;
  dbgrmmdrh *rh = nullptr;
  int ok = 0;
  uint32_t id = 0;
  int32_t v = 0;
  char t[17] = {};
  std::vector<char> pad;
  uint16_t lens[4] = {};
  std::string err;
};

}  // namespace q2

#endif
