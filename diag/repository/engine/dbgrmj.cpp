// Joins: declaring the two sides, choosing the strategy, and the join
// fetch that answers, per driving row, with the joined relation's matching
// rows, a NULL-extended row, or the news that the driving row is done.
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmj.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmqmv.h"
#include "diag/repository/engine/dbgrmqmxr.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "kernel/kgapi.h"

namespace {

constexpr uint32_t kStrategy = DBGRMJ_HF_SM | DBGRMJ_HF_NL | DBGRMJ_HF_CHOOSE;
constexpr uint32_t kAllJoin = DBGRMJ_HF_SETUP | DBGRMJ_HF_RESTART | kStrategy | DBGRMJ_HF_EQPREV | DBGRMJ_HF_OUTER |
                              DBGRMJ_HF_NULLROW | DBGRMJ_HF_NOTEXISTS | DBGRMJ_HF_EXISTS;
constexpr int kBusy = 48225;
constexpr int32_t kNoCanned = 0x7fffffff;

dbgrmqmss *scan(dbgc *ctx, dbgrmmdrh *rh) {
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  if (!ss) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmj_no_scan", 0);
  return ss;
}

dbgrmqmob *order_of(dbgrmmdrh *rh) {
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  return ss ? static_cast<dbgrmqmob *>(ss->ob) : nullptr;
}

void check_open(dbgc *ctx, dbgrmmdrh *rh) {
  dbgrmmd_check_handle(ctx, rh);
  if (rh->mode == DBGRMMD_NOACCESS)
    kgesec2(ctx->gp, dbgc_fac(ctx), DBGRMQM_ERR_MODE, KGE_NUM(2), KGE_NUM(uint32_t(rh->mode)));
}

// Each name resolved among the relation's own stored fields.
void resolve(dbgc *ctx, dbgrmmdrh *rh, const char *const *names, uint16_t count, int16_t *out) {
  for (uint16_t i = 0; i < count; ++i) {
    int16_t pos = -1;
    dbgrmmdff_find_field_full(ctx, names[i], rh, &pos, nullptr);
    // A pseudo-field has no buffer to join on.
    if (pos < 0 || pos >= rh->shared->field_cnt || !rh->shared->fields[pos])
      kgesec1(ctx->gp, dbgc_fac(ctx), DBGRMQM_ERR_FIELD, KGE_STR(names[i]));
    out[i] = pos;
  }
}

void order_by(dbgc *ctx, dbgrmmdrh *rh, const int16_t *fields, uint16_t count, int32_t direction) {
  const char *names[DBGRMJ_MAX_FIELDS] = {};
  for (uint16_t i = 0; i < count; ++i) names[i] = rh->shared->fields[fields[i]]->name;
  if (!dbgrmqmo_order_by(ctx, rh, names, count, direction, 0, 0)) kgerse(ctx->gp);
}

// J's rows come from a fetch callback that has no key leading with J's
// first join field: a nested loop would have the callback make all of its
// rows again for each driving row, where sort-merge makes them once.
bool rows_again_per_driving_row(const dbgrmmdrh *J) {
  if (!dbgrmqmx_is_ext(J) || J->join_fcnt == 0) return false;
  const dbgrmmdrs *rs = J->shared;
  for (int k = 0; k < int(DBGRM_MAX_KEYS); ++k) {
    const dbgrmkd *kd = rs->keys[k];
    if (kd && rs->key_obj[k] != -1 && kd->cnt > 0 && kd->fidx[0] == J->join_fields[0]) return false;
  }
  return true;
}

// J has a key that leads with the (first) join field: a nested loop finds
// each driving row's rows through it.
bool keyed_on_join(const dbgrmmdrh *J) {
  if (J->join_fcnt == 0) return false;
  const dbgrmmdrs *rs = J->shared;
  for (int k = 0; k < int(DBGRM_MAX_KEYS); ++k) {
    const dbgrmkd *kd = rs->keys[k];
    if (kd && rs->key_obj[k] != -1 && kd->cnt > 0 && kd->fidx[0] == J->join_fields[0]) return true;
  }
  return false;
}

// The join predicate on J's internal slot: nested loop compares J's field
// with a bind on D's buffer (so J's scan can use a key); sort-merge
// compares the two buffers bind against bind.
void make_join_predicate(dbgc *ctx, dbgrmmdrh *J, dbgrmmdrh *D) {
  kgsmp *gp = ctx->gp;
  if (!J->join_fcnt) return;
  bool sm = J->flags & DBGRMJ_HF_SM;
  size_t size = size_t(DBGRMJ_PRED_PER_FIELD) * J->join_fcnt;
  J->join_pred = static_cast<char *>(kghalf(gp, ctx->heap, size, 1, 0, "inner predicate"));
  int err = dbgc_protect(ctx, [&] {
    size_t at = 0;
    for (uint16_t i = 0; i < J->join_fcnt; ++i) {
      const char *sep = i ? " and " : "";
      int n = sm ? snprintf(J->join_pred + at, size - at, "%s:%d = :%d", sep, 2 * i + 1, 2 * i + 2)
                 : snprintf(J->join_pred + at, size - at, "%s %s = :%d", sep,
                            J->shared->fields[J->join_fields[i]]->name, 2 * i + 2);
      at += size_t(n);
    }
    auto bind = [&](dbgrmmdrh *rh, int16_t f, int16_t num) {
      const dbgrmmdfd *fd = rh->shared->fields[f];
      if (!dbgrmqmib_int_bind(ctx, J, rh->values[f], dbgrmj_set_typ(fd), fd->len, num)) kgerse(gp);
      // A bind reads the current length, so NULL and short texts compare as they are.
      if (rh->lengths[f]) {
        if (!dbgrmebl_bind_lenp(ctx, static_cast<dbgrmepst *>(J->inner_pred), num,
                                reinterpret_cast<int16_t *>(rh->lengths[f])))
          kgerse(gp);
      }
    };
    for (uint16_t i = 0; i < J->join_fcnt; ++i) {
      if (sm) bind(J, J->join_fields[i], int16_t(2 * i + 1));
      bind(D, D->join_fields[i], int16_t(2 * i + 2));
    }
    if (!dbgrmqmip_int_predicate(ctx, J, J->join_pred, kNoCanned)) kgerse(gp);
  });
  kghfrf(gp, ctx->heap, J->join_pred, "inner predicate");
  J->join_pred = nullptr;
  if (err) kgerse(gp);
}

// The NULL-extended row: lengths 0, surrogates in their buffers.
void null_row(dbgrmmdrh *J) {
  dbgrmjmn_make_null(J);
  J->flags |= DBGRMJ_HF_NULLROW;
}

// Where J's current row lies against D's in the walk's order: negative
// when J is behind. NULL sorts after every value ascending, so a NULL on
// either side decides by position and never matches.
int32_t position(dbgc *ctx, dbgrmmdrh *J, dbgrmmdrh *D, int32_t dir, int32_t firstcmp) {
  if (firstcmp) return dir * firstcmp;
  for (uint16_t i = 0; i < J->join_fcnt; ++i) {
    const uint16_t *jl = J->lengths[J->join_fields[i]], *dl = D->lengths[D->join_fields[i]];
    bool jn = jl && *jl == 0, dn = dl && *dl == 0;
    if (jn) return dir;          // J's NULL lies after D's value (or D's NULL)
    if (dn) return -dir;
  }
  (void)ctx;
  return dir;
}

}  // namespace

extern "C" {

uint32_t dbgrmj_set_typ(const dbgrmmdfd *fd) {
  uint32_t t = fd->type;
  return t >= DBGRM_T_BO_UB8 && t <= DBGRM_T_BO_SEQ ? t - DBGRM_T_BO_DELTA : t;
}

void dbgrmjmn_make_null(dbgrmmdrh *J) {
  const dbgrmmdrs *rs = J->shared;
  for (int i = 0; i < rs->field_cnt && i < int(DBGRM_MAX_FIELDS); ++i) {
    if (J->lengths[i]) *J->lengths[i] = 0;
    const dbgrmmdfd *fd = rs->fields[i];
    auto *out = static_cast<uint8_t *>(J->values[i]);
    if (!fd || !out || !(fd->flags & DBGRMMD_FD_SURROGATE) || !fd->surrogate) continue;
    memcpy(out, fd->surrogate, size_t(fd->surrogate_len));
    if (fd->type == DBGRM_T_TEXT && fd->surrogate_len < fd->len) out[fd->surrogate_len] = 0;
  }
  for (uint16_t i = 0; i < J->proj_cnt && i < DBGRM_MAX_FIELDS; ++i) {
    auto *fp = static_cast<dbgrmqmfp *>(J->proj[i]);
    if (fp && fp->lenp) *fp->lenp = 0;
  }
}

void dbgrmjo_optimize(dbgc *ctx, dbgrmmdrh *D, uint32_t *strategy) {
  dbgrmqmss *ss = scan(ctx, D);
  dbgrmqmob *ob = order_of(D);
  bool full = !(ss->flags & DBGRMQM_SF_KEY);
  // A driving side already sorted knows its rows: few of them cost fewer
  // keyed reads than a scan of the whole joined relation, however the
  // driving rows were found.
  bool few = ob && ob->sort_done && ob->reccnt <= uint32_t(DBGRMJ_SM_THRESHOLD);
  *strategy = (full && !few) || (ob && ob->reccnt > uint32_t(DBGRMJ_SM_THRESHOLD)) ? DBGRMJ_S_SM : DBGRMJ_S_NL;
}

int dbgrmjoj_open_join(dbgc *ctx, dbgrmmdrh *D, dbgrmmdrh *J, const char *const *names, uint16_t count,
                       uint32_t node_type, uint32_t hint, int32_t direction, uint32_t kind) {
  kgsmp *gp = ctx->gp;
  uint64_t id = 0;
  bool pushed = false;
  int err = dbgc_protect(ctx, [&] {
    if (!D) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
    check_open(ctx, D);
    if (J) check_open(ctx, J);
    dbgrmmdrh *self = node_type == DBGRMJ_JOINED && J ? J : D;
    id = dbgrmmd_push(ctx, self, "dbgrmjoj_open_join");
    pushed = true;
    // The join state holds 5 fields: more are refused before any is kept.
    if (count > DBGRMJ_MAX_FIELDS)
      kgesec3(gp, dbgc_fac(ctx), DBGRMJ_ERR_COUNT, KGE_NUM(4), KGE_NUM(count), KGE_NUM(DBGRMJ_MAX_FIELDS));
    if (count && !names) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(4));
    int16_t fields[DBGRMJ_MAX_FIELDS] = {};
    if (node_type == DBGRMJ_DRIVING) {
      resolve(ctx, D, names, count, fields);
      uint32_t flags = 0;
      bool ordered = true;
      if (kind == DBGRMJ_K_EXISTS || kind == DBGRMJ_K_NOTEXISTS) {
        flags = DBGRMJ_HF_SM;
      } else if (kind == DBGRMJ_K_ALL) {
        flags = DBGRMJ_HF_NL;
        ordered = false;
      } else if (hint == DBGRMJ_H_SM) {
        flags = DBGRMJ_HF_SM;
      } else if (hint == DBGRMJ_H_NL) {
        flags = DBGRMJ_HF_NL;
      } else if (hint == DBGRMJ_H_CHOOSE) {
        flags = DBGRMJ_HF_CHOOSE;
      } else {
        kgesin(gp, dbgc_fac(ctx), "dbgrmjoj_open_join_invalid_hint", 1, KGE_NUM(hint));
      }
      if (ordered) order_by(ctx, D, fields, count, direction);
      if (kind == DBGRMJ_K_OUTER) flags |= DBGRMJ_HF_OUTER;
      if (kind == DBGRMJ_K_NOTEXISTS) flags |= DBGRMJ_HF_NOTEXISTS;
      if (kind == DBGRMJ_K_EXISTS) flags |= DBGRMJ_HF_EXISTS;
      D->flags = (D->flags & ~kAllJoin) | flags;
      D->join_type = DBGRMJ_DRIVING;
      D->join_fcnt = count;
      memcpy(D->join_fields, fields, sizeof fields);
      return;
    }
    if (node_type != DBGRMJ_JOINED) kgesin(gp, dbgc_fac(ctx), "dbgrmjoj_open_join_invalid_node_type", 0);
    if (!J) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(3));
    if (kind != DBGRMJ_K_ALL) resolve(ctx, J, names, count, fields);
    // Every joined field pairs with a driving one.
    if (kind != DBGRMJ_K_ALL && count > D->join_fcnt)
      kgesec3(gp, dbgc_fac(ctx), DBGRMJ_ERR_COUNT, KGE_NUM(5), KGE_NUM(count), KGE_NUM(D->join_fcnt));
    uint32_t flags = (D->flags & (kStrategy | DBGRMJ_HF_OUTER)) | DBGRMJ_HF_SETUP;
    if (flags & (DBGRMJ_HF_SM | DBGRMJ_HF_CHOOSE)) {
      dbgrmqmob *dob = order_of(D);
      order_by(ctx, J, fields, kind != DBGRMJ_K_ALL ? count : 0, dob ? dob->direction : 1);
    }
    J->flags = (J->flags & ~kAllJoin) | flags;
    J->join_fcnt = kind != DBGRMJ_K_ALL ? count : 0;
    memcpy(J->join_fields, fields, sizeof fields);
    J->join_driving = D;
    J->join_type = DBGRMJ_JOINED;
    J->join_run = -1;
    J->join_matches = 0;
  });
  if (pushed) dbgrmmd_pop(ctx, id);
  return err ? 0 : 1;
}

void dbgrmjfc_fetch_compare(dbgc *ctx, dbgrmmdrh *J, dbgrmmdrh *D, uint32_t *out, int32_t *newer) {
  kgsmp *gp = ctx->gp;
  if (!D) kgesin(gp, dbgc_fac(ctx), "dbgrmjfc_fetch_compare_no_driver", 0);
  for (;;) {
    // 1. Set-up at the first join fetch.
    if (J->flags & DBGRMJ_HF_SETUP) {
      if (J->flags & DBGRMJ_HF_CHOOSE) {
        uint32_t s = 0;
        dbgrmjo_optimize(ctx, D, &s);
        // A full driving scan of few sorted rows takes the nested loop only
        // where J's key finds each row's match.
        dbgrmqmob *dob = order_of(D);
        if (s == DBGRMJ_S_NL && !(scan(ctx, D)->flags & DBGRMQM_SF_KEY) && dob && !keyed_on_join(J))
          s = DBGRMJ_S_SM;
        if (s == DBGRMJ_S_NL && rows_again_per_driving_row(J)) s = DBGRMJ_S_SM;
        if (s == DBGRMJ_S_NL) {
          dbgrmqmro_remove_orderby(ctx, J);
          J->flags |= DBGRMJ_HF_NL;
        } else {
          J->flags |= DBGRMJ_HF_SM;
        }
      }
      // A reader's lookups go through the kept key-range index, one round
      // trip each, which a pre-cache would turn off for a walk of the
      // space map and the key pages at every driving row; writers and
      // relations fed by a callback still gather it.
      if ((J->flags & DBGRMJ_HF_NL) && (J->mode != DBGRMMD_READ || dbgrmqmx_is_ext(J))) {
        if (!dbgrmqmfs_fetch_services(ctx, J, DBGRMQM_FS_PRECACHE, nullptr, 0)) kgerse(gp);
      }
      if (J->flags & DBGRMJ_HF_SM) {
        scan(ctx, J)->flags |= DBGRMQM_SF_JOINED;
        dbgrmqmob *dob = order_of(D), *job = order_of(J);
        if (dob && job && (dob->flags & DBGRMQMO_DIRSET)) job->direction = dob->direction;
      }
      make_join_predicate(ctx, J, D);
      J->join_matches = 0;
      J->flags &= ~DBGRMJ_HF_SETUP;
    }
    // 2. The driving relation is exhausted.
    *out = DBGRMJ_A_NONE;
    if (scan(ctx, D)->flags & DBGRMQM_SF_END) {
      *out = DBGRMJ_A_EOD;
      return;
    }
    bool sm = J->flags & DBGRMJ_HF_SM;
    bool positioned = false;
    // 3. A new driving row: under sort-merge, rewind over a run of equal
    // driving values, else remember where this run starts.
    if (D->flags & DBGRMJ_HF_NEWROW) {
      D->flags &= ~DBGRMJ_HF_NEWROW;
      if (sm) {
        dbgrmqmob *job = order_of(J);
        if (D->flags & DBGRMJ_HF_EQPREV) {
          if (J->join_run < 0) J->join_run = 0;
          if (job && job->reccnt && !dbgrmqmsr_seek_record(ctx, J, uint32_t(J->join_run))) kgerse(gp);
          positioned = true;
        } else {
          J->join_run = job ? int32_t(job->recpos) - 1 : -1;
        }
      }
    }
    // 4. Deliver.
    bool fallback = false;
    for (;;) {
      if ((D->flags & DBGRMJ_HF_OUTER) && (J->flags & DBGRMJ_HF_NULLROW)) {
        J->flags &= ~DBGRMJ_HF_NULLROW;
        J->flags |= DBGRMJ_HF_RESTART;
        J->join_matches = 0;
        *out = DBGRMJ_A_NONE;
        return;
      }
      if (J->flags & DBGRMJ_HF_RESTART) {
        J->flags &= ~DBGRMJ_HF_RESTART;
        if (!sm) {
          if (!dbgrmqmrq_reset_query_full(ctx, J, 0)) kgerse(gp);
        } else if (!positioned && !(scan(ctx, J)->flags & DBGRMQM_SF_END)) {
          // The inner row that ended the previous run is compared again.
          dbgrmqmob *job = order_of(J);
          if (job && job->recpos > 0 && !dbgrmqmsr_seek_record(ctx, J, job->recpos - 1)) kgerse(gp);
        }
      }
      uint32_t res = 0;
      int32_t before = kgetop(gp);
      if (dbgc_protect(ctx, [&] { dbgrmqmf_fetch_real(ctx, J, &res, newer); })) {
        if (kge::drop_if_top(gp, before, kBusy)) {
          fallback = true;
          break;
        }
        kgerse(gp);
      }
      dbgrmqmss *jss = scan(ctx, J);
      if (res & DBGRMQM_EOD) {
        if (!sm) {
          J->flags |= DBGRMJ_HF_RESTART;
          if ((D->flags & DBGRMJ_HF_OUTER) && jss->fetched_cnt == 0) {
            *out = DBGRMJ_A_ROW;
            null_row(J);
          }
          return;
        }
        if ((D->flags & (DBGRMJ_HF_OUTER | DBGRMJ_HF_NOTEXISTS)) && J->join_matches == 0) {
          *out = (D->flags & DBGRMJ_HF_NOTEXISTS) ? DBGRMJ_A_DECIDED : DBGRMJ_A_ROW;
          null_row(J);
        }
        J->join_matches = 0;
        return;
      }
      if (!sm) {
        *out = DBGRMJ_A_ROW;
        return;
      }
      uint32_t holds = 0;
      if (J->inner_pred) {
        if (!dbgrme_eval(ctx, static_cast<dbgrmepst *>(J->inner_pred), &holds)) kgerse(gp);
      } else {
        holds = 1;
      }
      dbgrmqmob *dob = order_of(D);
      int32_t dir = dob ? dob->direction : 1;
      int32_t c = holds ? 0
                        : position(ctx, J, D, dir,
                                   dbgrmefc_first_cmp(static_cast<dbgrmepst *>(J->inner_pred)));
      if (!(D->flags & DBGRMJ_HF_NOTEXISTS)) {
        if (holds) {
          *out = (D->flags & DBGRMJ_HF_EXISTS) ? DBGRMJ_A_DECIDED : DBGRMJ_A_ROW;
          ++jss->fetched_cnt;
          ++J->join_matches;
          return;
        }
        if (c < 0) continue;
        if ((D->flags & DBGRMJ_HF_OUTER) && J->join_matches == 0) {
          *out = DBGRMJ_A_ROW;
          null_row(J);
          return;
        }
        J->flags |= DBGRMJ_HF_RESTART;
        J->join_matches = 0;
        *out = DBGRMJ_A_NONE;
        return;
      }
      if (holds) {
        *out = DBGRMJ_A_NONE;
        return;
      }
      if (c > 0) {
        *out = DBGRMJ_A_DECIDED;
        J->flags |= DBGRMJ_HF_RESTART;
        return;
      }
    }
    if (!fallback) return;
    // 5. Sort-merge could not go on: the joined query runs again per
    // driving row.
    dbgrmqmro_remove_orderby(ctx, J);
    if (J->inner_pred) {
      dbgrmqmvpg_pred_gone(ctx, J, J->inner_pred);
      if (!dbgrme_delete_predicate(ctx, reinterpret_cast<dbgrmepst **>(&J->inner_pred))) kgerse(gp);
    }
    if (!dbgrmqmrq_reset_query_full(ctx, J, 0)) kgerse(gp);
    J->flags &= ~(DBGRMJ_HF_SM | DBGRMJ_HF_CHOOSE);
    J->flags |= DBGRMJ_HF_NL | DBGRMJ_HF_SETUP;
  }
}

}  // extern "C"
