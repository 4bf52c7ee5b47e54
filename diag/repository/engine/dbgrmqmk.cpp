// Key choice at the first fetch and the key scan: the comparisons of the
// WHERE predicate pick at most one key and become a start and a stop key
// image (or one pair per IN value); the key's range entries then name the
// data pages that can hold matching rows, and the high-water-mark page,
// which has no range entry while it is being filled, comes last.
#include <cstring>
#include <initializer_list>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmmdmr.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmqmki.h"
#include "diag/repository/engine/dbgrmqmxr.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "kernel/kgapi.h"
#include "platform/kdb/kdb.h"
#include "platform/nls/ldi.h"

namespace {

constexpr int kMaxKeys = DBGRM_MAX_KEYS;
constexpr int kMaxFields = DBGRM_MAX_FIELDS;
constexpr int kPerField = 3;
constexpr uint32_t kImg = DBGRM_KEY_IMAGE_MAX;

constexpr int kU16 = DBGRMMD_TA_U16, kU32 = DBGRMMD_TA_U32, kText = DBGRMMD_TA_TEXT;
constexpr uint32_t kMem = DBGRMMD_TRC_MEM;

enum : uint32_t { kLT = 1, kGE = 2, kGT = 3, kLE = 4, kEQ = 5, kIN = 11, kBETWEEN = 15 };
constexpr uint32_t kRownumFlag = 0x20;     // the field element is ROWNUM
constexpr uint32_t kOtherFlag = 0x10000;   // a field of a joined relation

bool usable(uint32_t op) { return (op >= kLT && op <= kEQ) || op == kIN || op == kBETWEEN; }

// TEXT compares without letter case, but key images hold the stored bytes:
// an equality bounds its rows by its upper-case and lower-case spellings
// (the lowest and highest image of the same length); a range of TEXT has
// no such bound in image order, so it chooses no key.
bool text_usable(uint32_t op) { return op == kEQ || op == kIN; }
bool folds(const dbgrmmdrs *rs, int16_t fno) {
  const dbgrmmdfd *fd = fno >= 0 && fno < kMaxFields ? rs->fields[fno] : nullptr;
  return fd && fd->type == DBGRM_T_TEXT && !(rs->flags & DBGRMMD_SF_NOFILE);
}

uint16_t rd16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// One collected condition; values copied so they outlive the callback.
struct Cond {
  uint32_t op;
  int16_t fno;
  uint32_t fflags;
  uint16_t nvals;
  uint16_t vector;
  dbgrmekv *vals;
  uint16_t live, first;
};

struct Conds {
  dbgc *ctx;
  Cond *list = nullptr;
  uint32_t n = 0, cap = 0;
};

void collect(dbgc *ctx, void *cbctx, const dbgrmekc *c) {
  auto *cs = static_cast<Conds *>(cbctx);
  kgsmp *gp = ctx->gp;
  if (cs->n == cs->cap) {
    uint32_t cap = cs->cap ? cs->cap * 2 : 8;
    auto *nl = static_cast<Cond *>(kghalf(gp, ctx->heap, sizeof(Cond) * cap, 1, 0, "condition list"));
    if (cs->list) {
      memcpy(nl, cs->list, sizeof(Cond) * cs->n);
      kghfrf(gp, ctx->heap, cs->list, "condition list");
    }
    cs->list = nl;
    cs->cap = cap;
  }
  Cond &d = cs->list[cs->n++];
  d = Cond{c->op, c->fno, c->fflags, 0, c->vector, nullptr, c->live, c->first};
  if (!c->nvals) return;
  size_t bytes = sizeof(dbgrmekv) * c->nvals;
  for (uint16_t i = 0; i < c->nvals; ++i) bytes += c->vals[i].data ? size_t(c->vals[i].len) : 0;
  auto *mem = static_cast<uint8_t *>(kghalf(gp, ctx->heap, bytes, 1, 0, "condition values"));
  d.vals = reinterpret_cast<dbgrmekv *>(mem);
  uint8_t *at = mem + sizeof(dbgrmekv) * c->nvals;
  for (uint16_t i = 0; i < c->nvals; ++i) {
    d.vals[i] = c->vals[i];
    if (c->vals[i].data) {
      memcpy(at, c->vals[i].data, size_t(c->vals[i].len));
      d.vals[i].data = at;
      at += c->vals[i].len;
    }
  }
  d.nvals = c->nvals;
}

void free_conds(dbgc *ctx, Conds *cs) {
  for (uint32_t i = 0; i < cs->n; ++i)
    if (cs->list[i].vals) kghfrf(ctx->gp, ctx->heap, cs->list[i].vals, "condition values");
  if (cs->list) kghfrf(ctx->gp, ctx->heap, cs->list, "condition list");
  cs->list = nullptr;
  cs->n = cs->cap = 0;
}

// A constant as a signed or unsigned integer of width bytes, host order.
void to_int(dbgc *ctx, const dbgrmekv &v, uint32_t width, bool is_signed, uint8_t *out) {
  kgsmp *gp = ctx->gp;
  auto *p = static_cast<const uint8_t *>(v.data);
  uint32_t t = v.type;
  if (t >= DBGRM_T_UB8 && t <= DBGRM_T_SEQ && (v.len == 4 || v.len == 8)) {
    // Host-order integer: widen or narrow by value.
    int64_t s = 0;
    uint64_t u = 0;
    if (v.len == 8) memcpy(&u, p, 8), s = int64_t(u);
    else if (t == DBGRM_T_SB4) { int32_t x; memcpy(&x, p, 4); s = x; u = uint64_t(s); }
    else { uint32_t x; memcpy(&x, p, 4); u = x; s = int64_t(x); }
    if (width == 8) memcpy(out, &u, 8);
    else { uint32_t x = uint32_t(is_signed ? uint32_t(int32_t(s)) : uint32_t(u)); memcpy(out, &x, 4); }
    return;
  }
  if (t == DBGRM_T_JNUM && p) {
    if (width == 8 && !is_signed) {
      int64_t x = 0;
      if (lnxsni(p, size_t(v.len), &x, 8, LNX_SIGNED) == 0) {
        memcpy(out, &x, 8);
        return;
      }
    } else if (lnxsni(p, size_t(v.len), out, width, is_signed ? LNX_SIGNED : LNX_UNSIGNED) == 0) {
      return;
    }
  }
  kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_CONVERT);
}

// The column image of one value for a key column.
uint32_t column(dbgc *ctx, const dbgrmmdfd *fd, const dbgrmekv &v, uint8_t *img) {
  uint32_t t = fd->type;
  if (!v.data) return dbgrmf_key_image_add(img, 0, t, nullptr, 0);
  if (t >= DBGRM_T_BO_UB8 && t <= DBGRM_T_BO_SEQ) {
    uint32_t w = (t == DBGRM_T_BO_UB4 || t == DBGRM_T_BO_SB4) ? 4 : 8;
    bool sgn = t == DBGRM_T_BO_SB4 || t == DBGRM_T_BO_SB8;
    if (v.type == t && uint32_t(v.len) == w) return dbgrmf_key_image_add(img, 0, t, static_cast<const uint8_t *>(v.data), w);
    uint8_t host[8];
    to_int(ctx, v, w, sgn, host);
    // The same routine as stored images: host order reversed, sign flipped.
    return dbgrmf_key_image_add(img, 0, t - DBGRM_T_BO_DELTA, host, w);
  }
  uint32_t n = dbgrmf_key_image_add(img, 0, t, static_cast<const uint8_t *>(v.data), uint32_t(v.len));
  if (!n) kgesec0(ctx->gp, dbgc_fac(ctx), DBGRMQM_ERR_CONVERT);
  return n;
}

// Range entries of a key page (table 0, slot 0 the page's own links).
struct KeyPage {
  const uint8_t *dh = nullptr;
  uint32_t span = 0, hlen = 0;
  int ntab = 0;
  explicit KeyPage(const uint8_t *page) {
    const uint8_t *body = page + DBGRM_HDR_SIZE;
    uint32_t d = kdbdhoff(body);
    if (!d) return;
    dh = body + d;
    span = DBGRM_BODY_SIZE - d;
    hlen = kdbdhlen(dh);
    ntab = int8_t(dh[1]);
    if (hlen + 4u * uint32_t(ntab > 0 ? ntab : 0) > span) dh = nullptr;
  }
  int count() const { return dh && ntab > 0 ? rd16(dh + hlen + 2) : 0; }
  // The entry in slot s: lowest and highest images and data page.
  bool entry(int s, const uint8_t **lo, const uint8_t **hi, uint32_t *page, uint16_t *lens_out = nullptr) const {
    if (!dh || s < 0 || s >= count()) return false;
    uint32_t at = hlen + 4u * uint32_t(ntab) + 2u * uint32_t(rd16(dh + hlen) + s);
    if (at + 2 > span) return false;
    int off = rd16(dh + at);
    if (off < rd16(dh + 8) || uint32_t(off) >= span) return false;
    const uint8_t *cols[3] = {};
    uint16_t lens[3] = {};
    uint8_t nulls[1] = {};
    // The constructor's check bounded every row a live entry names within
    // the body: the row is read as a sound one, with no search of the
    // directory for each entry.
    if (kdrrea2(nullptr, dh + off, nullptr, 3, cols, lens, nulls, nullptr, 0, 0) < 3) return false;
    if (!cols[0] || !cols[1] || !cols[2] || lens[2] != 4) return false;
    *lo = cols[0];
    *hi = cols[1];
    memcpy(page, cols[2], 4);
    if (lens_out) lens_out[0] = lens[0], lens_out[1] = lens[1];
    return true;
  }
};

int32_t cmp(const uint8_t *a, const uint8_t *b) {
  uint32_t la = dbgrmf_key_image_len(a, kImg), lb = dbgrmf_key_image_len(b, kImg);
  return kdk4cml(a, b, la > lb ? la : lb);
}

// Element flags of a compared field that make its value other than the
// row's stored one (a function, a pseudo column, an outer or joined
// relation's field, a vector).
constexpr uint32_t kNotStored = DBGRME_EF_CONST | DBGRME_EF_FUNC | DBGRME_EF_NULL | DBGRME_EF_ROWNUM |
                                DBGRME_EF_VEC | DBGRME_EF_UNRES | DBGRME_EF_LIST | DBGRME_EF_LITLIST |
                                DBGRME_EF_BIND | DBGRME_EF_BFCONV | DBGRME_EF_VECLEN | DBGRME_EF_BFVCONV |
                                DBGRME_EF_OUTER | DBGRME_EF_OTHER | DBGRME_EF_EMPTY;

// A full scan of a reading handle: the equality of an integer column with
// one non-NULL literal value (no bind, pseudo-field or function, which the
// evaluator reads again for each row) that the evaluation of the
// predicates makes first and whose failure ends it (no error or trace of
// a later comparison is lost), as the column's stored bytes (kf_*). A row
// whose stored image of that column has the column's width and other
// bytes holds another value, so the comparison fails; NULLs and images of
// another width are read and tested. A constant that does not convert to
// the column's width filters nothing.
void full_scan_filter(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmss *ss) {
  const dbgrmmdrs *rs = rh->shared;
  kgsmp *gp = ctx->gp;
  if (rh->mode != DBGRMMD_READ || (rs->flags & DBGRMMD_SF_NOFILE) ||
      (ss->flags & (DBGRMQM_SF_JOINED | DBGRMQM_SF_RAW | DBGRMQM_SF_ONEPAGE)) || dbgrmqmx_is_ext(rh) ||
      (!rh->pred && !rh->inner_pred))
    return;
  Conds cs{ctx};
  int32_t before = kgetop(gp);
  int err = dbgc_protect(ctx, [&] {
    // The predicate evaluated first: what the other would make of a row
    // is never asked when this one fails it.
    void *p = rh->pred ? rh->pred : rh->inner_pred;
    if (!dbgrmekc_key_conds(ctx, static_cast<dbgrmepst *>(p), &collect, &cs)) kgerse(gp);
  });
  uint32_t fields = uint32_t(rs->field_cnt < 0 ? 0 : rs->field_cnt);
  for (uint32_t i = 0; !err && i < cs.n && ss->kf_cols < kMaxKeys; ++i) {
    const Cond &c = cs.list[i];
    if (!c.first || c.op != kEQ || c.nvals != 1 || c.vector || c.live || (c.fflags & kNotStored) || c.fno < 0 ||
        uint32_t(c.fno) >= fields || c.fno >= kMaxFields || !c.vals[0].data)
      continue;
    const dbgrmmdfd *fd = rs->fields[c.fno];
    if (!fd || fd->type < DBGRM_T_BO_UB8 || fd->type > DBGRM_T_BO_SEQ) continue;
    uint32_t w = (fd->type == DBGRM_T_BO_UB4 || fd->type == DBGRM_T_BO_SB4) ? 4 : 8;
    uint8_t img[kImg];
    uint32_t n = 0;
    int32_t mark = kgetop(gp);
    if (dbgc_protect(ctx, [&] { n = column(ctx, fd, c.vals[0], img); })) {
      kge::drop_to(gp, mark);
      continue;
    }
    if (n != 1 + w || img[0] != w) continue;
    uint8_t j = ss->kf_cols++;
    ss->kf_field[j] = c.fno;
    ss->kf_len[j] = uint8_t(w);
    memcpy(ss->kf_val[j], img + 1, w);
    // Images of signed integers carry the sign bit flipped; rows as stored.
    if (fd->type == DBGRM_T_BO_SB4 || fd->type == DBGRM_T_BO_SB8) ss->kf_val[j][0] ^= 0x80;
  }
  free_conds(ctx, &cs);
  if (err) {
    // Then the rows are all tested, as without the filter.
    ss->kf_cols = 0;
    kge::drop_to(gp, before);
  }
}

}  // namespace

extern "C" {

uint32_t dbgrmqm_key_entries(const uint8_t *page) { return uint32_t(KeyPage(page).count()); }

int dbgrmqm_key_entry(const uint8_t *page, uint32_t slot, const uint8_t **lo, uint16_t *lolen, const uint8_t **hi,
                      uint16_t *hilen, uint32_t *data_page) {
  return dbgrmqm_key_each(page, slot, slot + 1, [&](uint32_t, const uint8_t *l, uint16_t ll, const uint8_t *h,
                                                   uint16_t hl, uint32_t dp) {
    *lo = l, *lolen = ll, *hi = h, *hilen = hl, *data_page = dp;
  }) != 0;
}

uint32_t dbgrmqm_key_each_cb(const uint8_t *page, uint32_t from, uint32_t to, dbgrmqm_entry_fn fn, void *arg) {
  KeyPage kpg(page);
  uint32_t n = uint32_t(kpg.count()), seen = 0;
  for (uint32_t s = from; s < to && s < n; ++s) {
    const uint8_t *lo = nullptr, *hi = nullptr;
    uint32_t dp = 0;
    uint16_t l[2] = {};
    if (!kpg.entry(int(s), &lo, &hi, &dp, l)) continue;
    fn(arg, s, lo, l[0], hi, l[1], dp);
    ++seen;
  }
  return seen;
}

int32_t dbgrmqm_key_cmp(const uint8_t *a, const uint8_t *b) { return cmp(a, b); }

}  // extern "C"

extern "C" {

// Collects the key-usable comparisons of the handle's WHERE and internal
// predicates and picks the key; a query without them scans every page.
void dbgrmqm_choose_key(dbgc *ctx, dbgrmmdrh *rh) {
  Conds cs{ctx};
  int err = dbgc_protect(ctx, [&] {
    for (void *p : {rh->pred, rh->inner_pred})
      if (p && !dbgrmekc_key_conds(ctx, static_cast<dbgrmepst *>(p), &collect, &cs)) kgerse(ctx->gp);
    dbgrmqmqpk_query_pick_key(ctx, rh, &cs);
  });
  free_conds(ctx, &cs);
  if (err) kgerse(ctx->gp);
}

void dbgrmqm_key_filter_plan(dbgc *ctx, dbgrmmdrh *rh) {
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  const dbgrmmdrs *rs = rh->shared;
  ss->kf_cols = 0;
  if (rs && (ss->flags & DBGRMQM_SF_FULL) && !(ss->flags & DBGRMQM_SF_KEY)) return full_scan_filter(ctx, rh, ss);
  // The rows passed over so are not tested, as those of the pages the key
  // walk passes over are not.
  if (!(ss->flags & DBGRMQM_SF_KEY) || ss->inlist_cnt || rh->mode != DBGRMMD_READ || !rs ||
      ss->key_idx < 0 || ss->key_idx >= kMaxKeys || !rs->keys[ss->key_idx])
    return;
  const dbgrmkd *kd = rs->keys[ss->key_idx];
  if (kd->cnt < 1 || kd->cnt > kMaxKeys) return;
  // Every column one value of its stored width: "=" on each, no open
  // column, the start image the stop image.
  uint32_t at = 0;
  for (int j = 0; j < kd->cnt; ++j) {
    int f = kd->fidx[j];
    const dbgrmmdfd *fd = f >= 0 && f < kMaxFields ? rs->fields[f] : nullptr;
    if (!fd || fd->type < DBGRM_T_BO_UB8 || fd->type > DBGRM_T_BO_SEQ) return;
    uint32_t w = (fd->type == DBGRM_T_BO_UB4 || fd->type == DBGRM_T_BO_SB4) ? 4 : 8;
    if (at + 1 + w >= kImg || ss->start_key[at] != w) return;
    ss->kf_field[j] = int16_t(f);
    ss->kf_len[j] = uint8_t(w);
    memcpy(ss->kf_val[j], ss->start_key + at + 1, w);
    // Images of signed integers carry the sign bit flipped; rows as stored.
    if (fd->type == DBGRM_T_BO_SB4 || fd->type == DBGRM_T_BO_SB8) ss->kf_val[j][0] ^= 0x80;
    at += 1 + w;
  }
  if (ss->start_key[at] != DBGRM_KI_END || memcmp(ss->start_key, ss->stop_key, at + 1) != 0) return;
  ss->kf_cols = uint8_t(kd->cnt);
}

void dbgrmqmqpk_query_pick_key(dbgc *ctx, dbgrmmdrh *rh, void *condsp) {
  kgsmp *gp = ctx->gp;
  auto *cs = static_cast<Conds *>(condsp);
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  const dbgrmmdrs *rs = rh->shared;
  if (!cs || !ss) return;
  bool stored = !(rs->flags & DBGRMMD_SF_NOFILE);
  // 1. Marking.
  bool marked[kMaxFields] = {};
  bool any = false;
  for (uint32_t i = 0; i < cs->n; ++i) {
    const Cond &c = cs->list[i];
    if (c.fflags & kRownumFlag) {
      if (c.nvals < 1 || (c.op != kLT && c.op != kLE)) continue;
      int32_t lim = 0;
      to_int(ctx, c.vals[0], 4, true, reinterpret_cast<uint8_t *>(&lim));
      if (c.op == kLE) ++lim;
      ss->row_limit = uint32_t(lim < 0 ? 0 : lim);
      ss->row_limited = 1;
      continue;
    }
    if (!usable(c.op) || (c.fflags & kOtherFlag) || c.fno < 0 || c.fno >= kMaxFields) continue;
    if (folds(rs, c.fno) && !text_usable(c.op)) continue;
    for (int k = 0; k < kMaxKeys; ++k) {
      const dbgrmkd *kd = rs->keys[k];
      if (!kd || rs->key_obj[k] == -1) continue;
      for (int j = 0; j < kd->cnt && j < kMaxKeys; ++j)
        if (kd->fidx[j] == c.fno) marked[c.fno] = any = true;
    }
  }
  if (!any) return;
  // 2. Choosing: the most leading marked columns; an earlier key wins ties.
  int best = -1, best_cnt = 0;
  for (int k = 0; k < kMaxKeys; ++k) {
    const dbgrmkd *kd = rs->keys[k];
    if (!kd || rs->key_obj[k] == -1) continue;
    int n = 0;
    while (n < kd->cnt && n < kMaxKeys && kd->fidx[n] >= 0 && kd->fidx[n] < kMaxFields && marked[kd->fidx[n]]) ++n;
    if (n > best_cnt) best = k, best_cnt = n;
  }
  if (best < 0) return;
  const dbgrmkd *kd = rs->keys[best];
  // 3. Assigning.
  auto *assigned = static_cast<uint8_t *>(kghalf(gp, ctx->heap, cs->n ? cs->n : 1, 1, 0, "expr_idx"));
  int err = dbgc_protect(ctx, [&] {
    uint8_t per_field[kMaxFields] = {};
    for (uint32_t i = 0; i < cs->n; ++i) {
      const Cond &c = cs->list[i];
      if (!usable(c.op) || (c.fflags & kRownumFlag)) continue;
      if ((c.op == kIN || c.op == kBETWEEN) && (kd->cnt != 1 || !stored || c.vector)) return;
      if (c.fflags & kOtherFlag) continue;
      bool in_key = false;
      for (int j = 0; j < kd->cnt && j < kMaxKeys; ++j) in_key |= kd->fidx[j] == c.fno;
      if (!in_key || (folds(rs, c.fno) && !text_usable(c.op))) continue;
      if (++per_field[c.fno] > kPerField) return;
      assigned[i] = 1;
    }
    ss->key_idx = int16_t(best);
    if (!(ss->flags & DBGRMQM_SF_KEEPKEY)) ss->flags_kp |= DBGRMQM_KF_RESTART;
    ss->flags = uint16_t((ss->flags & ~DBGRMQM_SF_FULL) | DBGRMQM_SF_KEY);
    DBGRMMD_TRC(ctx, rh, 1, kMem, "dbgrmqmqpk_query_pick_key", "key=%s flg = %d kpflg = %d\n", 3, kText, kd->name,
                kU16, int(ss->flags), kU16, int(ss->flags_kp));
    // Images.
    memset(ss->start_key, DBGRM_KI_END, kImg);
    memset(ss->stop_key, DBGRM_KI_END, kImg);
    uint32_t sl = 0, tl = 0;
    int bound_cols = 0;
    for (int j = 0; j < kd->cnt && j < kMaxKeys; ++j) {
      int f = kd->fidx[j];
      if (f < 0 || f >= kMaxFields || !marked[f]) break;
      const dbgrmmdfd *fd = rs->fields[f];
      if (!fd) break;
      uint8_t lo[kImg], hi[kImg], tmp[kImg];
      uint32_t lol = 0, hil = 0;
      const bool fold = folds(rs, int16_t(f));
      char spelt[kImg];
      // The value in one letter case, for a TEXT column.
      auto spell = [&](const dbgrmekv &v, bool up) {
        dbgrmekv w = v;
        if (!fold || !v.data || v.len <= 0 || uint32_t(v.len) > sizeof spelt) return w;
        const auto *src = static_cast<const unsigned char *>(v.data);
        for (int16_t b = 0; b < v.len; ++b)
          spelt[b] = char(up ? (src[b] >= 'a' && src[b] <= 'z' ? src[b] - 32 : src[b])
                             : (src[b] >= 'A' && src[b] <= 'Z' ? src[b] + 32 : src[b]));
        w.data = spelt;
        return w;
      };
      auto lower = [&](const dbgrmekv &v0) {
        dbgrmekv v = spell(v0, true);
        uint32_t n = column(ctx, fd, v, tmp);
        if (!lol || kdk4cml(tmp, lo, n > lol ? n : lol) > 0) memcpy(lo, tmp, n), lol = n;
      };
      auto upper = [&](const dbgrmekv &v0) {
        dbgrmekv v = spell(v0, false);
        uint32_t n = column(ctx, fd, v, tmp);
        if (!hil || kdk4cml(tmp, hi, n > hil ? n : hil) < 0) memcpy(hi, tmp, n), hil = n;
      };
      for (uint32_t i = 0; i < cs->n; ++i) {
        const Cond &c = cs->list[i];
        if (!assigned[i] || c.fno != f) continue;
        if (c.op == kIN) {
          uint16_t n = c.nvals;
          if (!(ss->flags & DBGRMQM_SF_KEEPKEY)) {
            ss->inlist_start = static_cast<uint8_t **>(kghalf(gp, ctx->heap, sizeof(uint8_t *) * (n ? n : 1), 1, 0, "inlist_start"));
            ss->inlist_stop = static_cast<uint8_t **>(kghalf(gp, ctx->heap, sizeof(uint8_t *) * (n ? n : 1), 1, 0, "inlist_stop"));
            ss->inlist_cnt = n;
            size_t sz = size_t(uint16_t(fd->len)) + 2 + (fd->len > 127 ? 1 : 0) + 1;
            for (uint16_t m = 0; m < n; ++m) {
              ss->inlist_start[m] = static_cast<uint8_t *>(kghalf(gp, ctx->heap, sz, 0, 0, "inlist_start_buf"));
              ss->inlist_stop[m] = static_cast<uint8_t *>(kghalf(gp, ctx->heap, sz, 0, 0, "inlist_stop_buf"));
            }
          }
          for (uint16_t m = 0; m < n && m < ss->inlist_cnt; ++m) {
            uint32_t len = column(ctx, fd, spell(c.vals[m], true), tmp);
            memcpy(ss->inlist_start[m], tmp, len);
            ss->inlist_start[m][len] = DBGRM_KI_END;
            len = column(ctx, fd, spell(c.vals[m], false), tmp);
            memcpy(ss->inlist_stop[m], tmp, len);
            ss->inlist_stop[m][len] = DBGRM_KI_END;
          }
          continue;
        }
        switch (c.op) {
          case kEQ: lower(c.vals[0]); upper(c.vals[0]); break;
          case kBETWEEN: lower(c.vals[0]); upper(c.vals[1]); break;
          case kLT: case kLE: upper(c.vals[0]); break;
          case kGT: case kGE: lower(c.vals[0]); break;
          default: kgesin(gp, dbgc_fac(ctx), "dbgrmqmqpk_query_pick_key_2", 1, KGE_NUM(c.op));
        }
      }
      if (!lol && !hil) break;
      // An open side: 0x01 0x00 sorts below every value, 0xFF (NULL) above.
      if (!lol) lo[0] = 0x01, lo[1] = 0x00, lol = 2;
      if (!hil) hi[0] = DBGRM_KI_NULL, hil = 1;
      if (sl + lol >= kImg || tl + hil >= kImg) break;
      memcpy(ss->start_key + sl, lo, lol), sl += lol;
      memcpy(ss->stop_key + tl, hi, hil), tl += hil;
      ++bound_cols;
    }
    if (bound_cols < kd->cnt && sl + 2 < kImg && tl + 1 < kImg) {
      ss->start_key[sl++] = 0x01;
      ss->start_key[sl++] = 0x00;
      ss->stop_key[tl++] = DBGRM_KI_NULL;
    }
  });
  kghfrf(gp, ctx->heap, assigned, "expr_idx");
  if (err) kgerse(gp);
}

uint32_t dbgrmqmsk_scan_key(dbgc *ctx, dbgrmmdrh *rh, uint32_t *page, int32_t *inside) {
  kgsmp *gp = ctx->gp;
  constexpr const char *kFunc = "dbgrmqmsk_scan_key";
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  const dbgrmmdrs *rs = rh->shared;
  int k = ss->key_idx;
  if (k < 0 || k >= kMaxKeys) kgesin(gp, dbgc_fac(ctx), "dbgrmqmsk_scan_key_2", 1, KGE_NUM(k));
  *page = 0;
  DBGRMMD_TRC(ctx, rh, 1, kMem, kFunc, "scan key being called - kpflg = %d\n", 1, kU16, int(ss->flags_kp));
  // The per-entry record below asks for its control once per call, not
  // once for each of the thousands of entries a lookup passes.
  void *entry_bucket = dbgrmmd_bucket(rh);
  uint64_t entry_ctl = dbgrmmdtc_trace_ctl(ctx, 1, kMem, entry_bucket, kFunc, __FILE_NAME__, __LINE__);
  // The next key page of the pre-cache, 0 when it has no more.
  auto from_cache = [&] {
    uint32_t kpg = 0;
    dbgrmqmsc_scan_cache(ctx, rh, &kpg);
    if (!kpg)
      DBGRMMD_TRC(ctx, rh, 1, kMem, kFunc, "no more entries in the pre-cache (kpflg = %d)\n", 1, kU32, ss->hwm_dba);
    ss->curr_kp = kpg;
  };
  if (ss->flags_kp & DBGRMQM_KF_RESTART) {
    ss->curr_kp = rs->root_dba[k];
    ss->curr_sno = 1;
    if (!ss->inlist_cnt && cmp(ss->start_key, ss->stop_key) > 0) ss->flags_kp |= DBGRMQM_KF_INVERTED;
    ss->flags_kp &= uint16_t(~(DBGRMQM_KF_LOADED | DBGRMQM_KF_RESTART | DBGRMQM_KF_HWM | DBGRMQM_KF_CACHE));
    // The kept key-range index answers for the key pages and the last data
    // page; a scan that asked for the pre-cache walks the pages it gathered.
    bool indexed = !ss->precache && dbgrmqmki_begin(ctx, rh);
    if (!indexed) {
      dbgrmqmki_release(ctx, ss);
      // Read again at every restart: rows may have gone to a new page since
      // a kept pre-cache was built.
      dbgrmsmhwm_ldb(ctx, &ss->sd, &rh->fref, &ss->hwm_dba, DBGRMSM_LDB_GET);
    }
    DBGRMMD_TRC(ctx, rh, 1, kMem, kFunc, "hwm found is %d\n", 1, kU32, ss->hwm_dba);
    // The pre-cache names the key pages worth reading.
    if (!indexed && ss->precache && !(ss->flags_kp & DBGRMQM_KF_INVERTED) && !inside) {
      ss->flags_kp |= DBGRMQM_KF_CACHE;
      ss->precache_cur = ss->precache;
      from_cache();
    }
  } else if (!(ss->flags_kp & DBGRMQM_KF_ADVANCE)) {
    return *page = ss->dp_dba;
  }
  ss->flags_kp &= uint16_t(~DBGRMQM_KF_ADVANCE);
  if (!(ss->flags_kp & DBGRMQM_KF_LOADED) && !ss->curr_kp && (ss->flags_kp & DBGRMQM_KF_HWM)) {
    DBGRMMD_TRC(ctx, rh, 1, kMem, kFunc, "already yielded hwm page (kpflg = %d)\n", 1, kU32, ss->hwm_dba);
    return 0;
  }
  dbgrmblpd *kp = &ss->kp_desc;
  if (ss->ki && ss->curr_kp) {
    if (uint32_t dp = dbgrmqmki_next(ctx, rh, inside, entry_ctl)) return *page = dp;
    ss->curr_kp = 0;
  }
  for (uint32_t steps = 0; ss->curr_kp != 0; ++steps) {
    if (!(ss->flags_kp & DBGRMQM_KF_LOADED)) {
      *kp = dbgrmblpd{kp->buf, ss->curr_kp, DBGRM_KIND_KEY, 0};
      dbgrmqm_key_page(ctx, rh, kp, &dbgrmqmgp_get_page);
      if (kp->flags & DBGRMBL_UNUSABLE) {
        dbgrmmd_disable_damaged_key(ctx, rh, k);
        kgesec1(gp, dbgc_fac(ctx), DBGRMQM_ERR_KEYUNUSABLE, KGE_NUM(ss->curr_kp));
      }
      ss->flags_kp |= DBGRMQM_KF_LOADED;
      if (kp->kind != DBGRM_KIND_KEY)
        kgesin(gp, dbgc_fac(ctx), "dbgrmqmsk_scan_key_1", 3, KGE_NUM(ss->curr_kp), KGE_NUM(kp->kind), KGE_NUM(k));
      dbgrmblkprmd_kp_rmd(kp->buf, &ss->kp_meta);
      if (ss->kp_meta.key_obj == -1) break;
      if (!(ss->flags_kp & DBGRMQM_KF_CACHE)) dbgrmqm_key_ahead(ctx, rh, ss->kp_meta.next);
      if (ss->kp_meta.key_obj != rs->key_obj[k])
        kgesec3(gp, dbgc_fac(ctx), DBGRMQM_ERR_KEYPAGE, KGE_NUM(ss->kp_meta.key_obj), KGE_NUM(k),
                KGE_NUM(rs->key_obj[k]));
    }
    KeyPage kpg(kp->buf);
    int n = kpg.count();
    DBGRMMD_TRC(ctx, rh, 1, kMem, kFunc, "dba = 0x%08x sno = %d nrow = %d\n", 3, kU32, ss->curr_kp, kU16,
                int(ss->curr_sno), kU32, n);
    for (; ss->curr_sno < n; ++ss->curr_sno) {
      const uint8_t *lo = nullptr, *hi = nullptr;
      uint32_t dp = 0;
      if (!kpg.entry(ss->curr_sno, &lo, &hi, &dp)) continue;
      if (dp == ss->hwm_dba) ss->flags_kp |= DBGRMQM_KF_HWM;
      bool match = false, whole = false;
      uint16_t ranges = ss->inlist_cnt ? ss->inlist_cnt : 1;
      for (uint16_t r = 0; r < ranges && !match; ++r) {
        const uint8_t *st = ss->inlist_cnt ? ss->inlist_start[r] : ss->start_key;
        const uint8_t *sp = ss->inlist_cnt ? ss->inlist_stop[r] : ss->stop_key;
        if (ss->flags_kp & DBGRMQM_KF_INVERTED)
          match = cmp(lo, sp) <= 0 || cmp(hi, st) >= 0;
        else
          match = cmp(st, hi) <= 0 && cmp(sp, lo) >= 0;
        if (match) whole = cmp(st, lo) <= 0 && cmp(sp, hi) >= 0;
      }
      if (entry_ctl)
        dbgd_trc.trc(ctx, DBGRMMD_COMP, 0, uint32_t(entry_ctl), uint32_t(entry_ctl >> 32), kFunc, entry_bucket,
                     DBGRMMD_AT("index block=0x%08x index slot=0x%04x match=%d\n"), 3, kU32, ss->curr_kp, kU16,
                     int(ss->curr_sno), kU32, match ? 1 : 0);
      if (match) {
        if (inside) *inside = whole ? 1 : 0;
        ss->dp_dba = dp;
        ++ss->curr_sno;
        return *page = dp;
      }
    }
    ss->curr_sno = 1;
    ss->flags_kp &= uint16_t(~DBGRMQM_KF_LOADED);
    if (ss->flags_kp & DBGRMQM_KF_CACHE) {
      auto *it = static_cast<dbgrmqmpci *>(ss->precache_cur);
      ss->precache_cur = it ? it->next : nullptr;
      from_cache();
    } else {
      ss->curr_kp = ss->kp_meta.next;
    }
    if (steps > 1000000) kgesin(gp, dbgc_fac(ctx), "dbgrmqmsk_scan_key_3", 1, KGE_NUM(ss->curr_kp));
  }
  // End of the chain: the high-water-mark page once. A range entry that
  // names it does not end the walk early: later key pages may still hold
  // matching pages.
  ss->curr_kp = 0;
  ss->flags_kp &= uint16_t(~DBGRMQM_KF_LOADED);
  DBGRMMD_TRC(ctx, rh, 1, kMem, kFunc, "yielding hwm page? kp_flag = %d\n", 1, kU16, int(ss->flags_kp));
  if (ss->flags_kp & DBGRMQM_KF_HWM) {
    DBGRMMD_TRC(ctx, rh, 1, kMem, kFunc, "nope! - kp_flg = %d\n", 1, kU16, int(ss->flags_kp));
    return 0;
  }
  ss->flags_kp |= DBGRMQM_KF_HWM;
  ss->dp_dba = ss->hwm_dba;
  DBGRMMD_TRC(ctx, rh, 1, kMem, kFunc, "yes - dba  = %d\n", 1, kU32, ss->hwm_dba);
  return *page = ss->hwm_dba;
}

}  // extern "C"
