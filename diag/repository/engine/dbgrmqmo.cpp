// ORDER BY and GROUP BY: rows collected into record pages, a heap sort of
// their addresses, and the sorted delivery that collapses groups.
#include <cstring>
#include <ctime>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "kernel/kgapi.h"

namespace {

constexpr int16_t kNoSetting = 0x7fff;
constexpr uint32_t kItem = sizeof(uint8_t *);

struct Decoded {
  kdrhd head;
  const uint8_t *cols[KDR_MAXCOLS];
  uint16_t lens[KDR_MAXCOLS];
  uint8_t nulls[(KDR_MAXCOLS + 7) / 8];
};

// A sort record carries, between its header and the row, where each sort
// field lies in the row (offset, or kNullKey, and length, u16 each): the
// comparisons of the sort read them instead of decoding both rows.
constexpr uint16_t kNullKey = 0xFFFF;
uint32_t key_bytes(const dbgrmqmob *ob) { return uint32_t(ob->field_cnt) * 4; }
const uint8_t *image_of(const dbgrmqmob *ob, const uint8_t *rec) { return rec + DBGRMQMO_RECHDR + key_bytes(ob); }

// Decodes the stored row of a sort record (its first maxcols columns).
void decode(const dbgrmqmob *ob, const uint8_t *rec, uint32_t maxcols, Decoded *d) {
  int32_t cc = kdrrea2(nullptr, image_of(ob, rec), &d->head, maxcols ? maxcols : 1, d->cols, d->lens, d->nulls,
                       nullptr, 0, 0);
  if (cc < 0) d->head.cc = 0;
}

bool isnull(const Decoded &d, int f) { return f >= d.head.cc || ((d.nulls[f / 8] >> (f % 8)) & 1) || !d.cols[f]; }

bool signed_type(uint32_t t) {
  return t == DBGRM_T_SB4 || t == DBGRM_T_SB8 || t == DBGRM_T_BO_SB4 || t == DBGRM_T_BO_SB8;
}

// Byte-string order; signed integers (stored most significant byte first)
// compare numerically.
int colcmp(uint32_t type, const uint8_t *a, uint16_t al, const uint8_t *b, uint16_t bl) {
  if (signed_type(type) && al == bl && al > 0) {
    uint8_t x = uint8_t(a[0] ^ 0x80), y = uint8_t(b[0] ^ 0x80);
    if (x != y) return x < y ? -1 : 1;
    int r = memcmp(a + 1, b + 1, size_t(al - 1));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
  }
  int r = memcmp(a, b, al < bl ? al : bl);
  if (r) return r < 0 ? -1 : 1;
  return al < bl ? -1 : al > bl ? 1 : 0;
}

// 0 when the two decoded rows are equal on the fields, else nonzero
// (in the state's order when d is given).
int fields_cmp(const dbgrmmdrs *rs, const Decoded &x, const Decoded &y, const int16_t *fields, uint16_t n,
               int32_t d) {
  for (uint16_t i = 0; i < n; ++i) {
    int f = fields[i];
    bool xn = isnull(x, f), yn = isnull(y, f);
    if (xn && yn) continue;
    if (xn) return d;
    if (yn) return -d;
    uint32_t type = f < rs->field_cnt && rs->fields[f] ? rs->fields[f]->type : 0;
    int r = colcmp(type, x.cols[f], x.lens[f], y.cols[f], y.lens[f]);
    if (r) return r * d;
  }
  return 0;
}

// The records are sorted on these fields first, in this order.
bool leads_with(const dbgrmqmob *ob, const int16_t *fields, uint16_t n) {
  if (!n || n > ob->field_cnt) return false;
  for (uint16_t i = 0; i < n; ++i)
    if (ob->fields[i] != fields[i]) return false;
  return true;
}

uint32_t max_col(const int16_t *fields, uint16_t n) {
  uint32_t m = 0;
  for (uint16_t i = 0; i < n; ++i)
    if (uint32_t(fields[i]) + 1 > m) m = uint32_t(fields[i]) + 1;
  return m;
}

// The two records' sort fields (the first n of them; all by default)
// compared through their locators, in the order of fields_cmp.
int keys_cmp(const dbgrmmdrs *rs, const dbgrmqmob *ob, const uint8_t *x, const uint8_t *y, int32_t d,
             uint16_t n = 0xFFFF) {
  const uint8_t *kx = x + DBGRMQMO_RECHDR, *ky = y + DBGRMQMO_RECHDR;
  const uint8_t *ix = kx + key_bytes(ob), *iy = ky + key_bytes(ob);
  if (n > ob->field_cnt) n = ob->field_cnt;
  for (uint16_t i = 0; i < n; ++i, kx += 4, ky += 4) {
    uint16_t ox, lx, oy, ly;
    memcpy(&ox, kx, 2);
    memcpy(&lx, kx + 2, 2);
    memcpy(&oy, ky, 2);
    memcpy(&ly, ky + 2, 2);
    bool xn = ox == kNullKey, yn = oy == kNullKey;
    if (xn && yn) continue;
    if (xn) return d;
    if (yn) return -d;
    int f = ob->fields[i];
    uint32_t type = f < rs->field_cnt && rs->fields[f] ? rs->fields[f]->type : 0;
    int r = colcmp(type, ix + ox, lx, iy + oy, ly);
    if (r) return r * d;
  }
  return 0;
}

// The heap sort over 1-based positions 1..n: cmp(a, b) orders the items
// at two positions, swap exchanges them. One body for the record array
// and for the key array below, so that both give the same order, ties
// included.
template <class Cmp, class Swap>
void heap_sort(uint32_t n, Cmp cmp, Swap swap) {
  if (n < 2) return;
  for (uint32_t i = 2; i <= n; ++i) {
    for (uint32_t k = i; k > 1 && cmp(k, k / 2) >= 1; k /= 2) swap(k, k / 2);
  }
  for (uint32_t a = n; a >= 2; --a) {
    swap(1, a);
    if (a == 2) break;
    uint32_t m = a - 1;
    for (uint32_t k = 1; 2 * k <= m;) {
      uint32_t c = 2 * k;
      if (c + 1 <= m && cmp(c, c + 1) < 1) ++c;
      if (cmp(c, k) < 1) break;
      swap(c, k);
      k = c;
    }
  }
}

// A record's place in the sort with the first sort field's leading bytes
// beside it: most comparisons end on those, in one array, without reaching
// the records.
struct SortKey {
  uint64_t lead;           // first 8 bytes, most significant first, zero-padded
  uint8_t *rec;
  uint32_t null;           // first field NULL: after every value
};

// Whether leading bytes order the first field as colcmp does: not for
// the signed types, whose first byte is read with its sign.
bool lead_usable(const dbgrmmdrs *rs, const dbgrmqmob *ob) {
  if (!ob->field_cnt) return false;
  int f = ob->fields[0];
  uint32_t type = f < rs->field_cnt && rs->fields[f] ? rs->fields[f]->type : 0;
  return !signed_type(type);
}

SortKey key_of(const dbgrmqmob *ob, uint8_t *rec, bool lead) {
  SortKey k{0, rec, 0};
  if (!lead) return k;
  const uint8_t *loc = rec + DBGRMQMO_RECHDR;
  uint16_t off, len;
  memcpy(&off, loc, 2);
  memcpy(&len, loc + 2, 2);
  if (off == kNullKey) {
    k.null = 1;
    return k;
  }
  const uint8_t *v = image_of(ob, rec) + off;
  if (len >= 8) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the swap reads the bytes most significant first");
    uint64_t w;
    memcpy(&w, v, 8);
    k.lead = __builtin_bswap64(w);
  } else {
    for (uint32_t i = 0; i < 8; ++i) k.lead = k.lead << 8 | (i < len ? v[i] : 0);
  }
  return k;
}

// Sorts the records by their keys through a key array, then puts the
// pointers back in the order found. A comparison gives the sign the
// record comparison gives: a NULL first field after values, unequal
// leading bytes as the bytes order (a shorter value's padding is below
// any byte that differs), otherwise the whole keys.
void sort_records(dbgc *ctx, dbgrmqmob *ob, dbgrmmdrh *rh) {
  kgsmp *gp = ctx->gp;
  uint32_t n = ob->reccnt;
  if (n < 2) return;
  const dbgrmmdrs *rs = rh->shared;
  bool lead = lead_usable(rs, ob);
  int32_t d = ob->direction;
  auto *keys = static_cast<SortKey *>(kghalf(gp, ctx->heap, size_t(n) * sizeof(SortKey), 0, 0, "sort keys"));
  for (uint32_t i = 0; i < n; ++i) keys[i] = key_of(ob, *static_cast<uint8_t **>(kghssg_item(gp, &ob->recs, i)), lead);
  SortKey *at = keys - 1;   // 1-based
  heap_sort(
      n,
      [&](uint32_t a, uint32_t b) -> int {
        const SortKey &x = at[a], &y = at[b];
        if (x.null != y.null) return x.null ? d : -d;
        if (!x.null && x.lead != y.lead) return x.lead < y.lead ? -d : d;
        return keys_cmp(rs, ob, x.rec, y.rec, d);
      },
      [&](uint32_t a, uint32_t b) {
        SortKey t = at[a];
        at[a] = at[b];
        at[b] = t;
      });
  for (uint32_t i = 0; i < n; ++i) *static_cast<uint8_t **>(kghssg_item(gp, &ob->recs, i)) = keys[i].rec;
  kghfrf(gp, ctx->heap, keys, "sort keys");
}

uint8_t *rec_at(kgsmp *gp, dbgrmqmob *ob, uint32_t i) {
  return *static_cast<uint8_t **>(kghssg_item(gp, &ob->recs, i));
}

void init_rows(dbgc *ctx, dbgrmqmob *ob) {
  kgsmp *gp = ctx->gp;
  kghini(gp, ob->sub, DBGRMQMO_PAGE, ctx->heap, kNoSetting, kNoSetting, kNoSetting, 1, nullptr, nullptr, 0,
         "dbgrmqmo sub_heap");
  kghssgai(gp, &ob->recs, ob->sub, DBGRMQMO_SEG, kItem, DBGRMQMO_SEG, DBGRMQMO_SEG, KGHSSG_FREEABLE,
           "dbgrmqmo segment record", nullptr);
  ob->freebytes = 0;
  ob->wpos = nullptr;
  ob->reccnt = ob->recpos = ob->sort_done = 0;
  ob->flags &= uint16_t(~DBGRMQMO_EMPTYOUT);
}

void free_state(dbgc *ctx, dbgrmqmob *ob) {
  kgsmp *gp = ctx->gp;
  if (ob->sub) {
    kghfrh(gp, ob->sub);
    kghfrf(gp, ctx->heap, ob->sub, "row buffer sub-heap");
  }
  kghfrf(gp, ctx->heap, ob, "order by state");
}

// A stored field of the handle's own relation, usable for ordering.
int16_t sort_field(dbgc *ctx, dbgrmmdrh *rh, const char *name, uint16_t i) {
  kgsmp *gp = ctx->gp;
  int16_t pos = 0;
  dbgrmmdff_find_field_full(ctx, name, rh, &pos, nullptr);
  if (pos < 0 || pos >= rh->shared->field_cnt)
    kgesec1(gp, dbgc_fac(ctx), DBGRMQM_ERR_FIELD, KGE_TXT(name, strlen(name)));
  uint32_t t = rh->shared->fields[pos]->type;
  if (t == DBGRM_T_RAW || t == DBGRM_T_BFILE) kgesec1(gp, dbgc_fac(ctx), DBGRMQM_ERR_RAWFIELD, KGE_NUM(i));
  return pos;
}

}  // namespace

extern "C" {

int dbgrmqmoi_order_by(dbgc *ctx, dbgrmmdrh *rh, const char *const *names, uint16_t count, int32_t direction,
                       uint32_t, uint32_t, int32_t mode) {
  kgsmp *gp = ctx->gp;
  bool pushed = false;
  uint64_t push = 0;
  dbgrmqmob *made = nullptr;
  int err = dbgc_protect(ctx, [&] {
    if (!rh) kgesec1(gp, dbgc_fac(ctx), DBGRMQM_ERR_NULLARG, KGE_NUM(2));
    if (count && !names) kgesec1(gp, dbgc_fac(ctx), DBGRMQM_ERR_NULLARG, KGE_NUM(3));
    if (rh->magic != DBGRMMD_HANDLE_MAGIC)
      kgesec2(gp, dbgc_fac(ctx), DBGRMQM_ERR_MAGIC, KGE_NUM(3), KGE_NUM(rh->magic));
    push = dbgrmmd_push(ctx, rh, "dbgrmqmo_order_by");
    pushed = true;
    if (rh->mode == DBGRMMD_NOACCESS)
      kgesec2(gp, dbgc_fac(ctx), DBGRMQM_ERR_MODE, KGE_NUM(2), KGE_NUM(uint32_t(rh->mode)));
    if (direction != 1 && direction != -1) kgesec1(gp, dbgc_fac(ctx), DBGRMQM_ERR_NULLARG, KGE_NUM(direction));
    if (!(rh->flags & DBGRMMD_HF_PREPARED)) kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_NOTOPEN);
    if (rh->flags & DBGRMMD_HF_TAIL) kgesin(gp, dbgc_fac(ctx), "dbgrmqmo_order_by_and_cont", 0);
    auto *ss = static_cast<dbgrmqmss *>(rh->scan);
    if (!ss) kgesin(gp, dbgc_fac(ctx), "dbgrmqm_no_scan", 0);
    if (!(ss->flags & DBGRMQM_SF_START)) kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_STARTED);
    if (count > DBGRM_MAX_FIELDS) kgesec1(gp, dbgc_fac(ctx), DBGRMQM_ERR_NULLARG, KGE_NUM(4));
    auto *ob = static_cast<dbgrmqmob *>(ss->ob);
    if (ob) {
      if (mode == 2 && (ob->flags & DBGRMQMO_GROUP)) kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_STARTED);
      for (uint16_t i = 0; i < count; ++i) {
        int16_t pos = sort_field(ctx, rh, names[i], i);
        if (i >= ob->field_cnt || ob->fields[i] != pos) kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_STARTED);
      }
      if (mode == 1) {
        ob->direction = direction;
        ob->flags |= DBGRMQMO_DIRSET;
      }
    } else {
      ob = made = static_cast<dbgrmqmob *>(kghalf(gp, ctx->heap, sizeof(dbgrmqmob), 1, 0, "order by state"));
      ob->sub = static_cast<kghds *>(kghalf(gp, ctx->heap, KGH_DS_SIZE(1), 1, 0, "row buffer sub-heap"));
      init_rows(ctx, ob);
      ob->field_cnt = count;
      for (uint16_t i = 0; i < count; ++i) ob->fields[i] = sort_field(ctx, rh, names[i], i);
      ob->direction = direction;
      if (!count) ob->flags |= DBGRMQMO_NOFIELDS;
      ss->ob = ob;
    }
    if (mode == 2) ob->flags |= DBGRMQMO_GROUP;
  });
  if (err && rh && rh->scan) {
    // No ordering is left behind after a failure.
    auto *ss = static_cast<dbgrmqmss *>(rh->scan);
    if (made && ss->ob != made) free_state(ctx, made);
    dbgc_protect(ctx, [&] { dbgrmqmro_remove_orderby(ctx, rh); });
  }
  if (pushed) dbgrmmd_pop(ctx, push);
  return err ? 0 : 1;
}

int dbgrmqmo_order_by(dbgc *ctx, dbgrmmdrh *rh, const char *const *names, uint16_t count, int32_t direction,
                      uint32_t u1, uint32_t u2) {
  return dbgrmqmoi_order_by(ctx, rh, names, count, direction, u1, u2, 1);
}

int dbgrmqmg_group_by(dbgc *ctx, dbgrmmdrh *rh, const char *const *names, uint16_t count, int32_t direction,
                      uint32_t u1, uint32_t u2) {
  return dbgrmqmoi_order_by(ctx, rh, names, count, direction, u1, u2, 2);
}

void dbgrmqmro_remove_orderby(dbgc *ctx, dbgrmmdrh *rh) {
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  if (!ss || !ss->ob) return;
  auto *ob = static_cast<dbgrmqmob *>(ss->ob);
  ss->ob = nullptr;
  free_state(ctx, ob);
}

void dbgrmqmoe_empty_orderby(dbgc *ctx, dbgrmqmob *ob) {
  kghfrh(ctx->gp, ob->sub);
  init_rows(ctx, ob);
}

int dbgrmqmpr_put_rec(dbgc *ctx, dbgrmmdrh *, dbgrmqmob *ob, const uint8_t *image, uint32_t len, uint32_t page,
                      uint16_t slot, const int32_t *newer) {
  kgsmp *gp = ctx->gp;
  uint32_t kb = key_bytes(ob);
  uint32_t need = len + DBGRMQMO_RECHDR + kb;
  if (need > DBGRMQMO_PAGE) kgesin(gp, dbgc_fac(ctx), "dbgrmqmpr_put_rec_1", 1, KGE_NUM(len));
  if (!ob->wpos || ob->freebytes < need) {
    ob->wpos = static_cast<uint8_t *>(kghalp(gp, ob->sub, DBGRMQMO_PAGE, 0, 0, "record page"));
    ob->freebytes = DBGRMQMO_PAGE;
  }
  if (ob->reccnt >= ob->recs.maxitems) kghssggr(gp, &ob->recs, ob->recs.maxitems + DBGRMQMO_SEG);
  auto *item = static_cast<uint8_t **>(kghssg_item(gp, &ob->recs, ob->reccnt));
  *item = ob->wpos;
  uint8_t *w = ob->wpos;
  w[0] = newer ? uint8_t(*newer) : 0;
  memcpy(w + 1, &page, 4);
  memcpy(w + 5, &slot, 2);
  uint8_t *img = w + DBGRMQMO_RECHDR + kb;
  memcpy(img, image, len);
  if (kb) {
    // Located once here rather than at every comparison.
    Decoded d;
    decode(ob, w, max_col(ob->fields, ob->field_cnt), &d);
    uint8_t *k = w + DBGRMQMO_RECHDR;
    for (uint16_t i = 0; i < ob->field_cnt; ++i, k += 4) {
      int f = ob->fields[i];
      uint16_t off = kNullKey, flen = 0;
      if (!isnull(d, f)) {
        if (d.cols[f] < img || d.cols[f] + d.lens[f] > img + len)
          kgesin(gp, dbgc_fac(ctx), "dbgrmqmpr_put_rec_2", 2, KGE_NUM(f), KGE_NUM(len));
        off = uint16_t(d.cols[f] - img);
        flen = d.lens[f];
      }
      memcpy(k, &off, 2);
      memcpy(k + 2, &flen, 2);
    }
  }
  ob->wpos += need;
  ob->freebytes -= need;
  ++ob->reccnt;
  return 1;
}

void dbgrmqms_sort(dbgc *ctx, kghssg *arr, uint32_t n, uint32_t, dbgrmqmscb cmp, void *cbctx) {
  kgsmp *gp = ctx->gp;
  auto at = [&](uint32_t k) { return static_cast<uint8_t **>(kghssg_item(gp, arr, k - 1)); };   // 1-based
  heap_sort(
      n, [&](uint32_t a, uint32_t b) { return cmp(cbctx, at(a), at(b)); },
      [&](uint32_t a, uint32_t b) {
        uint8_t **x = at(a), **y = at(b);
        uint8_t *t = *x;
        *x = *y;
        *y = t;
      });
}

int dbgrmqmsc_sort_callback(void *state, const void *a, const void *b) {
  auto *ctx = static_cast<void **>(state);
  auto *ob = static_cast<dbgrmqmob *>(ctx[0]);
  auto *rh = static_cast<dbgrmmdrh *>(ctx[1]);
  return keys_cmp(rh->shared, ob, *static_cast<uint8_t *const *>(a), *static_cast<uint8_t *const *>(b),
                  ob->direction);
}

void dbgrmqmgr_get_rec(dbgc *ctx, dbgrmqmob *ob, dbgrmmdrh *rh, uint32_t *eod, int32_t *newer) {
  kgsmp *gp = ctx->gp;
  if (!ob->sort_done) {
    clock_t t0 = clock();
    sort_records(ctx, ob, rh);
    rh->stats.sort_time = uint32_t(clock() - t0);
    ob->sort_done = 1;
  }
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  bool group = ob->flags & DBGRMQMO_GROUP;
  bool driving = rh->join_type == 1;
  uint32_t fields = uint32_t(rh->shared->field_cnt < 0 ? 0 : rh->shared->field_cnt);
  // ROWNUM numbers the rows as they come out sorted, and its bound ends
  // them there: while they were gathered every row stood at 1. A join's
  // sides are numbered by the join's output, not here.
  dbgrmqm_number_next(rh);
  if (rh->join_type == 0 && ss->row_limited && rh->rownum >= ss->row_limit && ob->recpos < ob->reccnt) {
    ss->flags |= DBGRMQM_SF_LIMITED;
    *eod = 1;
    return;
  }
  for (;;) {
    if (ob->recpos >= ob->reccnt) {
      if (ob->reccnt == 0 && (ob->flags & DBGRMQMO_WHOLE) && !(ob->flags & DBGRMQMO_EMPTYOUT)) {
        // Aggregates over no row still answer: count 0, the others NULL,
        // every stored field NULL.
        ob->flags |= DBGRMQMO_EMPTYOUT;
        for (uint32_t i = 0; i < fields && i < DBGRM_MAX_FIELDS; ++i)
          if (rh->lengths[i]) *rh->lengths[i] = 0;
        for (uint16_t i = 0; i < rh->proj_cnt; ++i) {
          auto *fp = static_cast<dbgrmqmfp *>(rh->proj[i]);
          if (fp && fp->node && fp->node->res && fp->vfield && fp->vfield->agg && fp->lenp)
            *fp->lenp = functions_0[fp->node->row].fn == dbgrme_cnt ? fp->node->res->len : 0;
        }
        rh->rowcnt = 0;
        dbgrmqm_row_out(rh);
        *eod = 0;
        return;
      }
      *eod = 1;
      return;
    }
    uint8_t *rec = rec_at(gp, ob, ob->recpos);
    bool collapse = false;
    if ((group || driving) && (ob->recpos != 0 || (group && ob->reccnt > 1))) {
      if (group) {
        if (ob->recpos + 1 < ob->reccnt) collapse = keys_cmp(rh->shared, ob, rec, rec_at(gp, ob, ob->recpos + 1), 1) == 0;
      } else {
        const uint8_t *prev = rec_at(gp, ob, ob->recpos - 1);
        bool eq;
        if (leads_with(ob, rh->join_fields, rh->join_fcnt)) {
          // Sorted on the join fields first: their locators in the records.
          eq = keys_cmp(rh->shared, ob, rec, prev, 1, rh->join_fcnt) == 0;
        } else {
          Decoded x, y;
          uint32_t m = max_col(rh->join_fields, rh->join_fcnt);
          decode(ob, rec, m, &x);
          decode(ob, prev, m, &y);
          eq = fields_cmp(rh->shared, x, y, rh->join_fields, rh->join_fcnt, 1) == 0;
        }
        rh->flags &= ~uint32_t(DBGRMMD_HF_JOINEQ);
        if (eq) rh->flags |= DBGRMMD_HF_JOINEQ;
      }
    }
    ++ob->recpos;
    if (newer) *newer = rec[0];
    uint32_t page;
    uint16_t slot;
    memcpy(&page, rec + 1, 4);
    memcpy(&slot, rec + 5, 2);
    ss->ridblk_scan = page;
    ss->ridsno_scan = int16_t(slot);
    Decoded d;
    decode(ob, rec, fields, &d);
    dbgrmqmmr_marshall_row(ctx, rh, &d.head, d.cols, d.lens, d.nulls);
    dbgrmqmpe_projection_eval(ctx, rh, DBGRMQM_PE_ACC);
    if (!collapse) break;
    ++rh->rowcnt;
  }
  dbgrmqm_row_out(rh);
  *eod = 0;
}

}  // extern "C"
