// Row access tests: catalogue relations made afresh from their catalogue
// entries, and
// INCIDENT rows built in the catalogue's record layout.
#ifndef QUILL_TESTS_REPOSITORY_DBGRIP_IT_ENV_H
#define QUILL_TESTS_REPOSITORY_DBGRIP_IT_ENV_H

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "diag/repository/catalog/dbgripcr.h"
#include "diag/repository/catalog/dbgripit.h"
#include "repository/rel_make.h"

namespace itt {

// A fresh, empty catalogue relation with its keys in place of the one the
// home's set-up made; "" or the newest error.
inline std::string create_cat(dbgc *ctx, uint32_t rid) {
  if (!dbgripdr2_destroy_relation_2(ctx, rid, DBGRIPCR_DESTROY_MISSING_OK, nullptr)) return rt::newest_error(ctx);
  if (!dbgripcr2_create_relation_2(ctx, rid, 0, 0, nullptr, nullptr)) return rt::newest_error(ctx);
  return "";
}

// INCIDENT (rid 2) in its catalogue layout: the fields the tests use.
constexpr uint32_t kInc = 2;
constexpr uint16_t kIncSize = 1324, kId = 0, kProb = 8, kStatus = 64, kFlags = 68, kFac = 76, kFacLen = 88;
constexpr uint16_t kStatusPos = 4, kFlagsPos = 5, kFacPos = 7;

struct Inc {
  uint8_t b[kIncSize];
  Inc() { memset(b, 0, sizeof b); }
  Inc(uint64_t id, uint32_t status, const std::string &fac = "") : Inc() { set(id, status, fac); }
  void set(uint64_t id, uint32_t status, const std::string &fac = "") {
    memcpy(b + kId, &id, 8);
    memcpy(b + kStatus, &status, 4);
    uint16_t n = uint16_t(fac.size());
    memcpy(b + kFac, fac.data(), n);
    memcpy(b + kFacLen, &n, 2);
  }
  uint64_t id() const { return get<uint64_t>(kId); }
  uint32_t status() const { return get<uint32_t>(kStatus); }
  uint32_t flags() const { return get<uint32_t>(kFlags); }
  std::string fac() const { return std::string(reinterpret_cast<const char *>(b + kFac), get<uint16_t>(kFacLen)); }
  template <class T>
  T get(uint16_t off) const {
    T v;
    memcpy(&v, b + off, sizeof v);
    return v;
  }
  template <class T>
  void put(uint16_t off, T v) {
    memcpy(b + off, &v, sizeof v);
  }
};

struct Row {
  uint32_t status;
  std::string fac;
  bool operator==(const Row &o) const { return status == o.status && fac == o.fac; }
};

// Every INCIDENT row by incident_id, read through the iterator; a failure
// is reported and gives what was read so far.
inline std::map<uint64_t, Row> rows(dbgc *ctx, dbgrippred *pred = nullptr) {
  std::map<uint64_t, Row> out;
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  Inc r;
  for (;;) {
    if (!dbgrip_relation_iterator(ctx, &it, kInc, nullptr, DBGRIP_MODE_READ, r.b, pred)) {
      ADD_FAILURE() << rt::newest_error(ctx);
      break;
    }
    if (it.flags & DBGRIPIT_EOD) break;
    out[r.id()] = Row{r.status(), r.fac()};
  }
  return out;
}

inline std::string insert(dbgc *ctx, const Inc &r) {
  Inc c = r;
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_INSERT, kInc, c.b, nullptr, nullptr, nullptr)) return rt::newest_error(ctx);
  return "";
}

// A fresh repository holding an empty INCIDENT.
class IncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    ASSERT_EQ(create_cat(ctx(), kInc), "");
  }
  dbgc *ctx() { return repo.ctx(); }
  rt::Repo repo;
};

// The newest error's text (named internal errors carry their name).
inline std::string top_text(dbgc *ctx) {
  std::string s = kge_stack_text(ctx->gp);
  kgeres_where(ctx->gp, "test");
  return s;
}

}  // namespace itt

#endif
