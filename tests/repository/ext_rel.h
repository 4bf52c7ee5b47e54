// Relations of the catalogue made in the store from their entries (fields,
// keys, fetch callback), the way the schema creation makes them, and a
// query handle over such a relation whose buffers are one record laid out
// as the catalogue says.
#ifndef QUILL_TESTS_REPOSITORY_EXT_REL_H
#define QUILL_TESTS_REPOSITORY_EXT_REL_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/catalog/dbgripcr.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "repository/rel_make.h"

namespace rt {

// Creates the relation of catalogue entry rid; "" or the first error.
inline std::string make_from_catalogue(dbgc *ctx, uint32_t rid) {
  const dbgripri &ri = dbgriprit[rid];
  dbgrmmdrh *rh = nullptr;
  for (uint16_t i = 0; i < ri.fcnt; ++i) {
    const dbgripfi &f = ri.fifp[i];
    if (!dbgrmmdcf_create_field(ctx, &rh, f.fname, f.dtyp, f.size, (f.flg & DBGRIP_FF_NOTNULL) ? 0 : 1, f.surr,
                                f.surr ? f.vlen : 0))
      return newest_error(ctx);
  }
  bool stored = !(ri.flag & DBGRIP_F_NOTSTORED);
  // The home's set-up made the catalogue's relations: start from none.
  if (stored && !dbgripdr2_destroy_relation_2(ctx, rid, DBGRIPCR_DESTROY_MISSING_OK, nullptr)) return newest_error(ctx);
  uint32_t flags = stored ? DBGRMMD_CF_STORED | DBGRMMD_CF_CREATE : 0;
  if (!dbgrmmdcrf_create_relation_full(ctx, &rh, ri.rname, ri.est, ri.ver, flags, reinterpret_cast<void *>(ri.fcb),
                                       nullptr))
    return newest_error(ctx);
  if (!dbgrmmdcra_close_record_access(ctx, &rh, 1)) return newest_error(ctx);
  if (ri.kifp && ri.kifp->kid != DBGRIP_ID_END) {
    if (!dbgrmmdora_open_record_access_full(ctx, ri.rname, &rh, DBGRMMD_WRITE, nullptr, nullptr, ri.fcb,
                                            DBGRMMD_OF_NOFILECHK | (stored ? uint32_t(DBGRMMD_OF_STORED) : 0u), nullptr))
      return newest_error(ctx);
    for (const dbgripki *k = ri.kifp; k->kid != DBGRIP_ID_END; ++k) {
      int16_t n = 0;
      while (k->kfn[n]) ++n;
      if (!dbgrmmdck_create_key(ctx, rh, k->kname, n, k->kfn, 0)) return newest_error(ctx);
    }
    if (!dbgrmmdcra_close_record_access(ctx, &rh, 1)) return newest_error(ctx);
  }
  return "";
}

// A query on a catalogued relation; each fetched row lands in rec.
struct CatQuery {
  CatQuery(dbgc *c, uint32_t rid, const char *pred = nullptr, int32_t mode = DBGRMMD_READ) : ctx(c), ri(dbgriprit[rid]) {
    rec.assign(DBGRIP_MAX_RECORD + 16, 0);
    bool stored = !(ri.flag & DBGRIP_F_NOTSTORED);
    if (!dbgrmmdora_open_record_access_full(ctx, ri.rname, &rh, mode, nullptr, nullptr, ri.fcb,
                                            stored ? uint32_t(DBGRMMD_OF_STORED) : 0u, nullptr)) {
      err = newest_error(ctx);
      return;
    }
    std::vector<void *> vals(ri.fcnt);
    lens.assign(ri.fcnt, 0);
    std::vector<uint16_t *> lp(ri.fcnt);
    for (uint16_t i = 0; i < ri.fcnt; ++i) {
      vals[i] = rec.data() + ri.fifp[i].foff;
      lp[i] = &lens[i];
    }
    // Buffers go in by the engine's field index: the catalogue's order.
    dbgrmmddb_define_buffers(ctx, rh, vals.data(), lens.data());
    if (dbgc_protect(ctx, [&] { dbgrmqmis_init_scan(ctx, rh); })) err = newest_error(ctx);
    if (pred && err.empty() && !dbgrmqmp_predicate(ctx, rh, pred, 0x7FFFFFFF)) err = newest_error(ctx);
  }
  ~CatQuery() { close(); }
  void close() {
    if (!rh) return;
    if (dbgc_protect(ctx, [&] { dbgrmqmcs_close_scan(ctx, rh, 0); })) ADD_FAILURE() << newest_error(ctx);
    if (!dbgrmmdcra_close_record_access(ctx, &rh, 1)) ADD_FAILURE() << newest_error(ctx);
    rh = nullptr;
  }
  // 1 a row, 0 the end, -1 an error (in err).
  int next() {
    uint32_t res = 0;
    if (!dbgrmqmf_fetch(ctx, rh, &res, nullptr)) {
      err = newest_error(ctx);
      return -1;
    }
    if (res & DBGRMQM_EOD) return 0;
    // The lengths also go into the record's length slots, as the row
    // access layer lays a record out.
    for (uint16_t i = 0; i < ri.fcnt; ++i)
      if (ri.fifp[i].loff != DBGRIP_NOSLOT) memcpy(rec.data() + ri.fifp[i].loff, &lens[i], 2);
    return 1;
  }
  const dbgripfi &field(const char *name) const {
    for (uint16_t i = 0; i < ri.fcnt; ++i)
      if (dbgrip_caseinc_namecmp(ri.fifp[i].fname, name)) return ri.fifp[i];
    ADD_FAILURE() << name;
    return ri.fifp[0];
  }
  std::string text(const char *name) const {
    const dbgripfi &f = field(name);
    return std::string(reinterpret_cast<const char *>(rec.data() + f.foff), lens[f.fid]);
  }
  uint32_t num(const char *name) const {
    uint32_t v;
    memcpy(&v, rec.data() + field(name).foff, 4);
    return v;
  }
  uint16_t len(const char *name) const { return lens[field(name).fid]; }
  // Compiles the predicate (after its binds); "" or the error.
  std::string where(const char *text) {
    if (!dbgrmqmp_predicate(ctx, rh, text, 0x7FFFFFFF)) return newest_error(ctx);
    return "";
  }
  // Binds :num of the predicate; "" or the error.
  std::string bind(const void *value, uint32_t type, int16_t len, int16_t num) {
    if (!dbgrmqmb_bind(ctx, rh, const_cast<void *>(value), type, len, num)) return newest_error(ctx);
    return "";
  }

  dbgc *ctx;
  const dbgripri &ri;
  dbgrmmdrh *rh = nullptr;
  std::vector<uint8_t> rec;
  std::vector<uint16_t> lens;
  std::string err;
};

}  // namespace rt

#endif
