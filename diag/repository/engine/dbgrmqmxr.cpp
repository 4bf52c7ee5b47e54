// Rows from a relation's fetch callback: the comparisons and key bounds
// handed over at the start of a scan, and the fetch that takes the
// callback's rows through the stored form, tests the predicates and hands
// a passing row to the caller.
#include "diag/repository/engine/dbgrmqmxr.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "kernel/kgapi.h"
#include "platform/kdb/kdb.h"
#include "platform/nls/ldi.h"

namespace {

constexpr int kMaxFields = DBGRM_MAX_FIELDS;
constexpr int kKeyCols = DBGRMQM_EXT_COLS;
enum : uint32_t { kLT = 1, kGE = 2, kGT = 3, kLE = 4, kEQ = 5, kLIKE = 7 };
constexpr uint32_t kRownumFlag = 0x20;
constexpr uint32_t kOtherFlag = 0x10000;

// What a scan of the relation keeps: the comparisons with copies of their
// constants, and the scratch row of stored values.
struct ExtState {
  dbgrmqmxt *terms;
  uint32_t nterms, cap;
  uint8_t *vals;              // constants, one after the other
  uint32_t used, vcap;
  dbgrmqmxtl list;
  uint8_t *row;               // stored values of the current row
  uint32_t rowcap;
  uint32_t row_limit;         // a ROWNUM bound: rows before it
  uint32_t limited;
  uint8_t *img;               // the row's image, for the order-by area
  uint32_t imgcap;
  // Set at the scan's first fetch: the fields a row handed on as it came
  // is checked and finished for (all, or only those the caller reads),
  // and with sparse the callback's value and length arrays, null for the
  // fields left out.
  uint32_t prepared, sparse, nlist;
  uint8_t all[kMaxFields], wanted[kMaxFields];
  void *svals[kMaxFields];
  uint16_t *slens[kMaxFields];
  // The last timestamp normalised and what it became: the rows of a log
  // mostly repeat the one before.
  uint32_t memo;
  ldidate tin, tout;
};

dbgrmqmss *scan(dbgrmmdrh *rh) { return static_cast<dbgrmqmss *>(rh->scan); }

uint32_t row_room(const dbgrmmdrs *rs) {
  uint32_t n = 0;
  for (int i = 0; i < rs->field_cnt && i < kMaxFields; ++i) {
    const dbgrmmdfd *fd = rs->fields[i];
    if (!fd) continue;
    uint32_t w = uint16_t(fd->len);
    if (fd->type == DBGRM_T_BFILE && w < DBGRMDM_BFILE_BUF) w = DBGRMDM_BFILE_BUF;
    if (fd->type == DBGRM_T_JTIM && w < LDI_ARRAY_MAX) w = LDI_ARRAY_MAX;
    n += w + 8;
  }
  return n ? n : 8;
}

void add_term(dbgc *ctx, ExtState *st, const dbgrmekc *c) {
  kgsmp *gp = ctx->gp;
  if (st->nterms == st->cap) {
    uint32_t cap = st->cap ? st->cap * 2 : 8;
    auto *nt = static_cast<dbgrmqmxt *>(kghalf(gp, ctx->heap, sizeof(dbgrmqmxt) * cap, 1, 0, "ext terms"));
    if (st->terms) {
      memcpy(nt, st->terms, sizeof(dbgrmqmxt) * st->nterms);
      kghfrf(gp, ctx->heap, st->terms, "ext terms");
    }
    st->terms = nt;
    st->cap = cap;
  }
  const dbgrmekv *v = c->nvals ? &c->vals[0] : nullptr;
  dbgrmqmxt t{c->op, c->fno, nullptr, 0, v ? v->type : 0};
  if (v && v->data && v->len > 0) {
    uint32_t need = uint32_t(v->len);
    if (st->used + need > st->vcap) {
      uint32_t cap = (st->vcap + need) * 2;
      auto *nv = static_cast<uint8_t *>(kghalf(gp, ctx->heap, cap, 0, 0, "ext values"));
      if (st->vals) {
        memcpy(nv, st->vals, st->used);
        // Earlier terms point into the old block.
        for (uint32_t i = 0; i < st->nterms; ++i)
          if (st->terms[i].val)
            st->terms[i].val = nv + (static_cast<const uint8_t *>(st->terms[i].val) - st->vals);
        kghfrf(gp, ctx->heap, st->vals, "ext values");
      }
      st->vals = nv;
      st->vcap = cap;
    }
    memcpy(st->vals + st->used, v->data, need);
    t.val = st->vals + st->used;
    t.len = v->len;
    st->used += need;
  }
  st->terms[st->nterms++] = t;
}

void collect(dbgc *ctx, void *cbctx, const dbgrmekc *c) {
  auto *st = static_cast<ExtState *>(cbctx);
  if (c->fflags & kRownumFlag) {
    // A ROWNUM bound ends the scan early, which matters most to a callback
    // that would wait for more rows.
    int64_t lim = 0;
    const dbgrmekv *v = c->nvals ? &c->vals[0] : nullptr;
    if ((c->op != kLT && c->op != kLE) || !v || !v->data) return;
    if (v->type == DBGRM_T_JNUM) {
      if (lnxsni(static_cast<const uint8_t *>(v->data), size_t(v->len), &lim, 8, LNX_SIGNED)) return;
    } else if (v->len == 4) {
      int32_t x;
      memcpy(&x, v->data, 4);
      lim = x;
    } else {
      return;
    }
    if (c->op == kLE) ++lim;
    st->row_limit = lim < 0 ? 0 : lim > 0x7FFFFFFF ? 0x7FFFFFFF : uint32_t(lim);
    st->limited = 1;
    return;
  }
  if ((c->fflags & kOtherFlag) || c->fno < 0 || c->fno >= kMaxFields || c->vector) return;
  add_term(ctx, st, c);
}

void free_key_vals(dbgc *ctx, dbgrmqmss *ss) {
  for (int i = 0; i < kKeyCols; ++i) {
    if (ss->ext_start[i]) kghfrf(ctx->gp, ctx->heap, ss->ext_start[i], "ext key");
    if (ss->ext_stop[i]) kghfrf(ctx->gp, ctx->heap, ss->ext_stop[i], "ext key");
    ss->ext_start[i] = ss->ext_stop[i] = nullptr;
    ss->ext_start_len[i] = ss->ext_stop_len[i] = 0;
  }
}

void free_state(dbgc *ctx, ExtState *st) {
  kgsmp *gp = ctx->gp;
  if (st->terms) kghfrf(gp, ctx->heap, st->terms, "ext terms");
  if (st->vals) kghfrf(gp, ctx->heap, st->vals, "ext values");
  if (st->row) kghfrf(gp, ctx->heap, st->row, "ext row");
  if (st->img) kghfrf(gp, ctx->heap, st->img, "ext row image");
  kghfrf(gp, ctx->heap, st, "ext state");
}

// A key bound in the form the callback reads: integers as host integers
// of the column's width, timestamps as 20-byte records, texts as given.
void key_value(dbgc *ctx, const dbgrmmdfd *fd, const dbgrmqmxt &t, void **out, int16_t *len, bool like) {
  kgsmp *gp = ctx->gp;
  uint8_t buf[sizeof(ldidate) > 8 ? sizeof(ldidate) : 8] = {};
  const void *src = t.val;
  int16_t n = t.len;
  uint32_t ft = dbgrmqmst_set_typ(fd);
  if (ft >= DBGRM_T_UB8 && ft <= DBGRM_T_SEQ && t.type == DBGRM_T_JNUM && t.val) {
    uint32_t w = (ft == DBGRM_T_UB4 || ft == DBGRM_T_SB4) ? 4 : 8;
    int64_t x = 0;
    if (lnxsni(static_cast<const uint8_t *>(t.val), size_t(t.len), &x, 8, LNX_SIGNED))
      kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_CONVERT);
    if (w == 4) {
      uint32_t v = uint32_t(x);
      memcpy(buf, &v, 4);
    } else {
      memcpy(buf, &x, 8);
    }
    src = buf;
    n = int16_t(w);
  } else if (ft == DBGRM_T_JTIM && t.val && t.len != int16_t(sizeof(ldidate))) {
    int32_t kind = t.len == LDI_ARRAY_MAX ? LDI_TSTZ : t.len == 11 ? LDI_TIMESTAMP : t.len == 7 ? LDI_DATE : 0;
    ldidate d{};
    if (!kind || LdiDateFromArray(static_cast<const uint8_t *>(t.val), kind, 9, 0, &d, 0))
      kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_CONVERT);
    memcpy(buf, &d, sizeof d);
    src = buf;
    n = int16_t(sizeof d);
  }
  if (like && n > 0 && static_cast<const char *>(src)[n - 1] == '%') --n;
  if (!src || n <= 0) {
    *out = nullptr;
    *len = 0;
    return;
  }
  auto *copy = static_cast<uint8_t *>(kghalf(gp, ctx->heap, size_t(n) + 1, 1, 0, "ext key"));
  memcpy(copy, src, size_t(n));
  *out = copy;
  *len = n;
}

// The key whose leading columns the comparisons bind most, and its bounds.
void choose(dbgc *ctx, dbgrmmdrh *rh, ExtState *st) {
  dbgrmqmss *ss = scan(rh);
  const dbgrmmdrs *rs = rh->shared;
  bool marked[kMaxFields] = {};
  bool any = false;
  for (uint32_t i = 0; i < st->nterms; ++i) {
    uint32_t op = st->terms[i].op;
    if (op < kLT || (op > kEQ && op != kLIKE)) continue;
    marked[st->terms[i].fno] = any = true;
  }
  if (!any) return;
  int best = -1, best_cnt = 0;
  for (int k = 0; k < int(DBGRM_MAX_KEYS); ++k) {
    const dbgrmkd *kd = rs->keys[k];
    if (!kd || rs->key_obj[k] == -1) continue;
    int n = 0;
    while (n < kd->cnt && n < kKeyCols && kd->fidx[n] >= 0 && kd->fidx[n] < kMaxFields && marked[kd->fidx[n]]) ++n;
    if (n > best_cnt) best = k, best_cnt = n;
  }
  if (best < 0) return;
  const dbgrmkd *kd = rs->keys[best];
  ss->key_idx = int16_t(best);
  for (int j = 0; j < best_cnt; ++j) {
    int f = kd->fidx[j];
    const dbgrmmdfd *fd = rs->fields[f];
    ss->ext_start_type[j] = ss->ext_stop_type[j] = dbgrmqmst_set_typ(fd);
    for (uint32_t i = 0; i < st->nterms; ++i) {
      const dbgrmqmxt &t = st->terms[i];
      if (t.fno != f) continue;
      bool lo = t.op == kEQ || t.op == kLIKE || t.op == kGE || t.op == kGT;
      bool hi = t.op == kEQ || t.op == kLIKE || t.op == kLT || t.op == kLE;
      if (lo && !ss->ext_start[j]) key_value(ctx, fd, t, &ss->ext_start[j], &ss->ext_start_len[j], t.op == kLIKE);
      if (hi && !ss->ext_stop[j]) key_value(ctx, fd, t, &ss->ext_stop[j], &ss->ext_stop_len[j], t.op == kLIKE);
    }
  }
}


// Integers kept in byte order on the page: a value is exactly their width.
bool type_reversed(uint32_t type) { return type >= DBGRM_T_BO_UB8 && type <= DBGRM_T_BO_SEQ; }

// Whether the scan's predicates read any field's stored image.
bool reads_fields(const dbgrmmdrh *rh) {
  for (uint64_t w : rh->pred_reads)
    if (w) return true;
  return false;
}

bool same_but_nsec(const ldidate &a, const ldidate &b) {
  constexpr size_t at = offsetof(ldidate, nsec), after = at + sizeof a.nsec;
  const auto *x = reinterpret_cast<const uint8_t *>(&a), *y = reinterpret_cast<const uint8_t *>(&b);
  return memcmp(x, y, at) == 0 && memcmp(x + after, y + after, sizeof a - after) == 0;
}

// A row of the callback's values handed on as the caller's values without
// the stored form between: what that round trip leaves in the buffers is
// made here directly. Null fields get their null pattern and no length,
// timestamps are normalised through their array form; texts and numbers
// come back as they went in. Nothing is written, and false is answered,
// when a field needs more than that (a marker length, a file handle, a
// bad length, a null in a NOT NULL field): the full round trip then
// handles the row and raises what it raises.
bool pass_through(dbgc *ctx, dbgrmmdrh *rh, ExtState *st, const uint8_t *list, uint32_t n) {
  const dbgrmmdrs *rs = rh->shared;
  bool isnull[kMaxFields];
  ldidate times[kMaxFields];
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t i = list[k];
    const dbgrmmdfd *fd = rs->fields[i];
    if (!fd) return false;
    uint32_t L = rh->lengths[i] ? *rh->lengths[i] : 0;
    const uint8_t *v = static_cast<const uint8_t *>(rh->values[i]);
    uint32_t max = uint32_t(uint16_t(fd->len));
    if (fd->type == DBGRM_T_BFILE || L >= DBGRMDM_LEN_UNCHECKED || L > max || (L && !v)) return false;
    bool nul = L == 0;
    if (!nul && (fd->flags & DBGRMMD_FD_SURROGATE) && fd->surrogate && fd->surrogate_len > 0 &&
        L >= uint32_t(fd->surrogate_len))
      nul = memcmp(v, fd->surrogate, size_t(fd->surrogate_len)) == 0;
    isnull[i] = nul;
    if (nul) {
      if (fd->flags & DBGRMMD_FD_NOTNULL) return false;
      continue;
    }
    switch (fd->type) {
      case DBGRM_T_JDAT:
        if (L != LDI_JDAT_SIZE) return false;
        break;
      case DBGRM_T_JTIM: {
        if (L != sizeof(ldidate)) return false;
        ldidate d;
        memcpy(&d, v, sizeof d);
        if (st->memo && d.nsec < 1000000000u && same_but_nsec(d, st->tin)) {
          times[i] = st->tout;
          times[i].nsec = d.nsec;
          break;
        }
        uint8_t arr[DBGRMDM_TIM_ARRAY];
        size_t alen = 0;
        if (LdiDateToArray(&d, arr, sizeof arr, 0, 9, &alen, 0)) return false;
        int32_t kind = alen == LDI_ARRAY_MAX ? LDI_TSTZ : alen == 11 ? LDI_TIMESTAMP : alen == 7 ? LDI_DATE : 0;
        if (!kind || LdiDateFromArray(arr, kind, 9, 0, &times[i], 0)) return false;
        // The fraction goes through unchanged: a time differing only
        // in it becomes the last result with its own fraction.
        st->tin = d;
        st->tout = times[i];
        st->memo = times[i].nsec == d.nsec;
        break;
      }
      case DBGRM_T_TEXT:
        // Its terminator must fit.
        if (L == max) return false;
        break;
      default:
        if (type_reversed(fd->type) && L != dbgrmf_type_width(fd->type)) return false;
        break;
    }
  }
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t i = list[k];
    const dbgrmmdfd *fd = rs->fields[i];
    auto *out = static_cast<uint8_t *>(rh->values[i]);
    if (isnull[i]) {
      if (rh->lengths[i]) *rh->lengths[i] = 0;
      // A NULL number of a view (an aggregate over no value) has no
      // stored filler: its length alone says NULL.
      if (!out || fd->type == DBGRM_T_JNUM || fd->type == DBGRM_T_DOUBLE) continue;
      dbgrmqm_put_null(ctx, fd, out);
      continue;
    }
    if (fd->type == DBGRM_T_JTIM && out) memcpy(out, &times[i], sizeof(ldidate));
    else if (fd->type == DBGRM_T_TEXT && out) out[*rh->lengths[i]] = 0;
  }
  return true;
}

bool wants(const dbgrmmdrh *rh, uint32_t i) { return (rh->reads_only[i / 64] >> (i % 64)) & 1; }

// The fields handed on at the scan's first fetch. Only the caller's
// fields go to the callback when it said which it reads, no field left
// out must hold a value and no projection of the handle reads values of
// its own; the others keep length 0.
void prepare(const dbgrmmdrh *rh, ExtState *st, uint32_t fields) {
  const dbgrmmdrs *rs = rh->shared;
  st->prepared = 1;
  st->nlist = 0;
  for (uint32_t i = 0; i < fields; ++i) st->all[i] = uint8_t(i);
  bool sparse = rh->reads_only_set && rh->proj_cnt == 0;
  for (uint32_t i = 0; i < fields && sparse; ++i) {
    const dbgrmmdfd *fd = rs->fields[i];
    if (wants(rh, i)) st->wanted[st->nlist++] = uint8_t(i);
    else if (!fd || (fd->flags & DBGRMMD_FD_NOTNULL)) sparse = false;
  }
  st->sparse = sparse;
  if (!sparse) return;
  for (uint32_t i = 0; i < fields; ++i) {
    st->svals[i] = nullptr;
    st->slens[i] = nullptr;
    if (!wants(rh, i) && rh->lengths[i]) *rh->lengths[i] = 0;
  }
}

}  // namespace

extern "C" {

void dbgrmqmxw_ext_wants(dbgrmmdrh *rh, const uint64_t *mask) {
  rh->reads_only_set = mask ? 1 : 0;
  for (size_t w = 0; w < sizeof rh->reads_only / sizeof rh->reads_only[0]; ++w) rh->reads_only[w] = mask ? mask[w] : 0;
}

bool dbgrmqmx_is_ext(const dbgrmmdrh *rh) {
  return rh && rh->fetch_cb && rh->shared && !(rh->shared->flags & DBGRMMD_SF_STORED);
}

void dbgrmqmxc_ext_close(dbgc *ctx, dbgrmmdrh *rh) {
  dbgrmqmss *ss = scan(rh);
  if (!ss) return;
  free_key_vals(ctx, ss);
  if (ss->ext) free_state(ctx, static_cast<ExtState *>(ss->ext));
  ss->ext = nullptr;
}

void dbgrmqmxs_ext_start(dbgc *ctx, dbgrmmdrh *rh, int choose_key) {
  kgsmp *gp = ctx->gp;
  dbgrmqmss *ss = scan(rh);
  dbgrmqmxc_ext_close(ctx, rh);
  auto *st = static_cast<ExtState *>(kghalf(gp, ctx->heap, sizeof(ExtState), 1, 0, "ext state"));
  ss->ext = st;
  st->rowcap = row_room(rh->shared);
  st->row = static_cast<uint8_t *>(kghalf(gp, ctx->heap, st->rowcap, 0, 0, "ext row"));
  // Column lengths take at most 3 bytes each beside the values.
  st->imgcap = st->rowcap + 3 * uint32_t(DBGRM_MAX_FIELDS) + 16;
  st->img = static_cast<uint8_t *>(kghalf(gp, ctx->heap, st->imgcap, 0, 0, "ext row image"));
  ss->key_idx = -1;
  for (void *p : {rh->pred, ss->flags & DBGRMQM_SF_JOINED ? nullptr : rh->inner_pred})
    if (p && !dbgrmekc_key_conds(ctx, static_cast<dbgrmepst *>(p), &collect, st)) kgerse(gp);
  if (choose_key) choose(ctx, rh, st);
  st->list = dbgrmqmxtl{st->nterms, st->terms};
  auto cb = reinterpret_cast<dbgripfcb *>(rh->fetch_cb);
  cb(ctx, &rh->fetch_state, rh, &st->list, nullptr, nullptr, 2, ss->key_idx, ss->ext_start,
     reinterpret_cast<uint16_t *>(ss->ext_start_len), ss->ext_stop, reinterpret_cast<uint16_t *>(ss->ext_stop_len));
}

void dbgrmqmxf_ext_fetch(dbgc *ctx, dbgrmmdrh *rh, uint32_t *eod, int32_t *newer) {
  dbgrmqmss *ss = scan(rh);
  auto *st = static_cast<ExtState *>(ss->ext);
  if (!st) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmxf_ext_fetch", 0);
  const dbgrmmdrs *rs = rh->shared;
  uint32_t fields = uint32_t(rs->field_cnt < 0 ? 0 : rs->field_cnt);
  if (fields > uint32_t(kMaxFields)) fields = kMaxFields;
  auto cb = reinterpret_cast<dbgripfcb *>(rh->fetch_cb);
  *eod = 0;
  if (newer) *newer = 0;
  ss->flags &= uint16_t(~DBGRMQM_SF_START);
  if (!st->prepared) prepare(rh, st, fields);
  // No predicate reads a stored image and no order-by area takes the
  // row: its values go on as they came, and only what the stored form
  // would change in them is changed.
  const bool direct = !reads_fields(rh) && !(ss->ob && !(ss->flags & DBGRMQM_SF_COLLECTED));
  const bool sparse = direct && st->sparse;
  for (;;) {
    uint32_t end = 0;
    if (sparse) {
      for (uint32_t k = 0; k < st->nlist; ++k) {
        uint32_t i = st->wanted[k];
        st->svals[i] = rh->values[i];
        st->slens[i] = rh->lengths[i];
        if (rh->lengths[i]) *rh->lengths[i] = 0;
      }
    } else {
      for (uint32_t i = 0; i < fields; ++i)
        if (rh->lengths[i]) *rh->lengths[i] = 0;
    }
    if (st->limited && rh->rownum >= st->row_limit) break;
    cb(ctx, &rh->fetch_state, rh, sparse ? st->svals : rh->values, sparse ? st->slens : rh->lengths, &end, 8, -1,
       nullptr, nullptr, nullptr, nullptr);
    if (end) break;
    if (direct && pass_through(ctx, rh, st, sparse ? st->wanted : st->all, sparse ? st->nlist : fields)) {
      ++ss->examined_cnt;
      // Without predicates every row passes.
      if (rh->pred || rh->inner_pred) {
        kdrhd none{};
        const uint8_t *nocols[DBGRM_MAX_FIELDS] = {};
        uint16_t nolens[DBGRM_MAX_FIELDS] = {};
        uint8_t nonulls[DBGRMDM_NULL_BYTES] = {};
        if (!dbgrmqm_row_passes(ctx, rh, &none, nocols, nolens, nonulls)) continue;
      }
      if (!(ss->flags & DBGRMQM_SF_JOINED)) ++ss->fetched_cnt;
      dbgrmqm_row_out(rh);
      dbgrmqmn_next(ctx, rh);
      return;
    }
    // The stored form, copied aside: the predicate reads the buffers in it.
    uint16_t lens[DBGRM_MAX_FIELDS] = {};
    for (uint32_t i = 0; i < fields; ++i) lens[i] = rh->lengths[i] ? *rh->lengths[i] : 0;
    kdrhd head;
    uint32_t size = 0;
    const uint8_t *outv[DBGRM_MAX_FIELDS] = {};
    uint16_t outl[DBGRM_MAX_FIELDS] = {};
    uint8_t nulls[DBGRMDM_NULL_BYTES] = {};
    uint8_t scratch[DBGRM_MAX_FIELDS][8];
    // The field buffers of the last row are filled again (freed at the end).
    dbgrmdmmr_marshall_rec(ctx, rh, &head, &size, rh->values, outv, lens, outl, nulls, scratch);
    const uint8_t *cols[DBGRM_MAX_FIELDS] = {};
    uint32_t at = 0;
    for (uint32_t i = 0; i < fields; ++i) {
      if (!outv[i]) continue;
      if (at + outl[i] > st->rowcap) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmxf_ext_fetch_1", 2, KGE_NUM(i), KGE_NUM(at));
      memcpy(st->row + at, outv[i], outl[i]);
      cols[i] = st->row + at;
      at += outl[i];
    }
    ++ss->examined_cnt;
    bool pass = dbgrmqm_row_passes(ctx, rh, &head, cols, outl, nulls);
    if (pass && ss->ob && !(ss->flags & DBGRMQM_SF_COLLECTED)) {
      // Ordered or grouped: the row's image goes to the order-by area.
      if (!(ss->flags & DBGRMQM_SF_JOINED)) ++ss->fetched_cnt;
      uint32_t len = kdrrsz(head.flag, head.cc, outl, nullptr);
      if (len > st->imgcap) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmxf_ext_fetch_2", 1, KGE_NUM(len));
      len = kdrwri(st->img, &head, 0, cols, outl, nullptr);
      dbgrmqmpr_put_rec(ctx, rh, static_cast<dbgrmqmob *>(ss->ob), st->img, len, 0, 0, newer);
      continue;
    }
    if (!pass) continue;
    if (!(ss->flags & DBGRMQM_SF_JOINED)) ++ss->fetched_cnt;
    dbgrmqmmr_marshall_row(ctx, rh, &head, cols, outl, nulls);
    dbgrmqm_row_out(rh);
    dbgrmqmn_next(ctx, rh);
    return;
  }
  dbgrmdmft_free_temp(ctx, rh);
  ss->flags |= DBGRMQM_SF_END;
  *eod = 1;
}

}  // extern "C"
