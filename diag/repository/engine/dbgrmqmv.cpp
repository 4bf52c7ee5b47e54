// Predicate push-down and views: comparisons of an upper handle's WHERE
// predicate that concern one related handle are relinked into that
// handle's predicate with their fields re-resolved, so its scan applies
// them (and may choose a key); a view's join conditions are taken out and
// reported as the join definition. A moved comparison stays in the upper
// predicate's sub-heap: the pair is recorded on both handles so that
// neither close order leaves a predicate pointing into freed memory.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmqmv.h"
#include "diag/repository/engine/dbgrmqmvh.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "kernel/kgapi.h"

namespace {

constexpr uint32_t kRow = 0x1, kRownum = 0x20, kOuterMark = 0x8000, kOther = 0x10000, kPseudo = 0x20000;
constexpr uint32_t kEq = 5;
constexpr int32_t kNoCanned = 0x7fffffff;

dbgrmepst *st_of(void *p) { return static_cast<dbgrmepst *>(p); }

void del_cond(dbgc *ctx, void *state, dbgrmecmp *c) {
  if (state && !dbgrme_del_cond(ctx, st_of(state), c)) kgerse(ctx->gp);
}

// Records that T's WHERE predicate now uses c from H's.
void lend(dbgc *ctx, dbgrmmdrh *H, dbgrmmdrh *T, dbgrmecmp *c) {
  auto *r = static_cast<dbgrmqmvpc *>(kghalf(ctx->gp, ctx->heap, sizeof(dbgrmqmvpc), 1, 0, "pushed condition"));
  r->cmp = c;
  r->lender = H;
  r->lender_state = H->pred;
  r->borrower = T;
  r->borrower_state = T->pred;
  r->next_lent = H->pushed_lent;
  H->pushed_lent = r;
  r->next_borrowed = T->pushed_borrowed;
  T->pushed_borrowed = r;
}

void unlink_lent(dbgrmmdrh *H, dbgrmqmvpc *r) {
  for (dbgrmqmvpc **pp = &H->pushed_lent; *pp; pp = &(*pp)->next_lent)
    if (*pp == r) {
      *pp = r->next_lent;
      return;
    }
}

void unlink_borrowed(dbgrmmdrh *T, dbgrmqmvpc *r) {
  for (dbgrmqmvpc **pp = &T->pushed_borrowed; *pp; pp = &(*pp)->next_borrowed)
    if (*pp == r) {
      *pp = r->next_borrowed;
      return;
    }
}

// Moves c from H's WHERE predicate into T's.
void move_cond(dbgc *ctx, dbgrmmdrh *H, dbgrmmdrh *T, dbgrmecmp *c) {
  if (!dbgrme_add_cond(ctx, reinterpret_cast<dbgrmepst **>(&T->pred), c)) kgerse(ctx->gp);
  lend(ctx, H, T, c);
  del_cond(ctx, H->pred, c);
}

bool outer_inner(const dbgrmmdrh *T) {
  return T->join_type == DBGRMJ_JOINED && (T->flags & DBGRMJ_HF_OUTER);
}

// A condition that stays in the view handle reads each field where the
// view's row was put together: in the view's own row or in the buffers of
// its row sources. A field of a relation further down (through a view
// that sorts or groups) holds there the last row that relation's scan
// read, not this row's: such a condition, kept up by its OR, is refused.
void refuse_stale_fields(dbgc *ctx, dbgrmmdrh *H) {
  kgsmp *gp = ctx->gp;
  if (!H->pred || dbgrmeca_check_ands(ctx, st_of(H->pred))) return;
  dbgrmqmlst *head = nullptr;
  const char *stale = nullptr;
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrme_const(ctx, st_of(H->pred), &dbgrmqmopt_cb, &head, 1)) kgerse(gp);
    for (dbgrmqmlst *n = head; n && !stale; n = n->next) {
      dbgrmecd d;
      if (!dbgrmecd_cmp_desc(n->cmp, &d)) continue;
      for (auto [flags, name] : {std::pair{d.fflags, d.fname}, std::pair{d.single ? d.rflags : 0u, d.rname}}) {
        if (!(flags & kOther) || !name) continue;
        int16_t pos = 0;
        dbgrmmdrh *owner = H;
        dbgrmmdff_find_field_full(ctx, name, H, &pos, &owner);
        bool near = owner == H;
        for (int16_t i = 0; i < H->related_cnt && i < 2; ++i) near |= owner == H->related[i];
        if (!near) stale = name;
      }
    }
  });
  dbgrmqmdl_del_lst(ctx, head);
  if (err) kgerse(gp);
  if (stale) {
    char why[160];
    snprintf(why, sizeof why, "a condition with OR on %s, which is not a field of the view or of its row sources",
             stale);
    kgesec1(gp, dbgc_fac(ctx), DBGRMQMV_ERR_UNSUPPORTED, KGE_STR(why));
  }
}

// Push-down; nullside is a handle that supplies NULLs to a join not yet
// declared (a view's outer join), which nothing may move into either.
void push_down(dbgc *ctx, dbgrmmdrh *H, int16_t m, dbgrmmdrh **B, dbgrmqmmapper mapper, void *mapval,
               dbgrmmdrh *nullside) {
  kgsmp *gp = ctx->gp;
  if (!H->pred) return;
  if (!dbgrmeca_check_ands(ctx, st_of(H->pred))) return refuse_stale_fields(ctx, H);
  dbgrmqmlst *head = nullptr;
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrme_const(ctx, st_of(H->pred), &dbgrmqmopt_cb, &head, m == 1 ? 1 : 0)) kgerse(gp);
    auto *hss = static_cast<dbgrmqmss *>(H->scan);
    for (dbgrmqmlst *n = head; n; n = n->next) {
      dbgrmecmp *c = n->cmp;
      dbgrmecd d;
      if (!dbgrmecd_cmp_desc(c, &d)) continue;
      uint32_t f = d.fflags & 0xFFFFFF;
      // ROWNUM numbers the ordered rows of the upper handle.
      if ((f & kRownum) && hss && hss->ob) continue;
      dbgrmmdrh *T = nullptr;
      if ((f & kRow) && d.fname && strchr(d.fname, '.') && dbgrmmdsr_strip_relation(d.fname, H) == d.fname) {
        T = dbgrmmdr_relation(ctx, d.fname, H);
        if (T != H) {
          // Resolved as another relation's field it would read T's buffer in
          // delivered form, but T's scan holds the stored form there.
          if (m < 2 || (!outer_inner(T) && T != nullside)) {
            dbgrmqmmc_map_cond(ctx, H, mapper, mapval, c);
            move_cond(ctx, H, T, c);
          }
          continue;
        }
      }
      bool pushable = false;
      if (f & kOther) {
        int16_t pos = 0;
        dbgrmmdrh *owner = H;
        dbgrmmdff_find_field_full(ctx, d.fname ? d.fname : "", H, &pos, &owner);
        if (owner == H) continue;
        if (pos != d.fno) kgesin(gp, dbgc_fac(ctx), "dbgrmqmppd_1", 2, KGE_NUM(int64_t(d.fno)), KGE_NUM(int64_t(pos)));
        T = owner;
        pushable = true;
      } else if (f & kPseudo) {
        if (m != 1 || !B || !B[0]) continue;
        T = B[0];
        pushable = true;
      } else {
        if (!mapper) continue;
        int16_t no = 0;
        const char *name = nullptr;
        uint32_t ok = 0;
        mapper(ctx, mapval, d.fno, &T, &no, &name, &ok);
        pushable = ok && T;
      }
      if (!pushable || !T) continue;
      if (m >= 2 && (outer_inner(T) || T == nullside)) continue;
      if (T->pred && !dbgrmeca_check_ands(ctx, st_of(T->pred))) continue;
      dbgrmqmmc_map_cond(ctx, H, mapper, mapval, c);
      move_cond(ctx, H, T, c);
    }
  });
  dbgrmqmdl_del_lst(ctx, head);
  if (err) kgerse(gp);
}


}  // namespace

extern "C" {

void dbgrmqmopt_cb(dbgc *ctx, void *head, dbgrmecmp *cmp) {
  auto **tail = static_cast<dbgrmqmlst **>(head);
  while (*tail) tail = &(*tail)->next;
  auto *n = static_cast<dbgrmqmlst *>(kghalf(ctx->gp, ctx->heap, sizeof(dbgrmqmlst), 1, 0, "lst node"));
  n->cmp = cmp;
  *tail = n;
}

void *dbgrmqmdl_del_lst(dbgc *ctx, dbgrmqmlst *head) {
  while (head) {
    dbgrmqmlst *next = head->next;
    kghfrf(ctx->gp, ctx->heap, head, "lst node");
    head = next;
  }
  return nullptr;
}

void __PGOSF47_dbgrmqmrm_remap_field(dbgc *ctx, const char *name, void *frcp, void **value, int16_t **lenp,
                                     int16_t *width, uint32_t *type, uint32_t *flags, int16_t *tag) {
  kgsmp *gp = ctx->gp;
  auto *X = static_cast<dbgrmqmfrc *>(frcp);
  dbgrmmdrh *H = X->rh, *T = nullptr;
  const char *use = name;
  if (*flags & kOther) {
    X->moved = 1;
    int16_t pos = 0;
    dbgrmmdrh *owner = H;
    dbgrmmdff_find_field_full(ctx, name, H, &pos, &owner);
    if (pos != *tag) kgesin(gp, dbgc_fac(ctx), "dbgrmqmppd_2", 2, KGE_NUM(int64_t(*tag)), KGE_NUM(int64_t(pos)));
    T = owner;
  } else if (*flags & kPseudo) {
    T = H->related_cnt > 0 ? H->related[0] : nullptr;
  } else {
    auto mapper = reinterpret_cast<dbgrmqmmapper>(X->mapper);
    if (!mapper) kgesin(gp, dbgc_fac(ctx), "dbgrmqmrm_remap_field", 1, KGE_STR(name));
    int16_t no = 0;
    mapper(ctx, X->mapval, *tag, &T, &no, &use, &X->moved);
  }
  if (!T || !use) kgesin(gp, dbgc_fac(ctx), "dbgrmqmrm_remap_field", 1, KGE_STR(name));
  // In its new home the field is that relation's own.
  *flags &= ~kOther;
  X->rh = T;
  int err = dbgc_protect(ctx, [&] { dbgrmqmpff_predicate_find_field(ctx, use, X, value, lenp, width, type, flags, tag); });
  X->rh = H;
  if (err) kgerse(gp);
}

void dbgrmqmmc_map_cond(dbgc *ctx, dbgrmmdrh *H, dbgrmqmmapper mapper, void *mapval, dbgrmecmp *cmp) {
  dbgrmqmfrc X{1, H, mapval, reinterpret_cast<void *>(mapper), 0};
  if (!dbgrmemc_map_cond(ctx, st_of(H->pred), &__PGOSF47_dbgrmqmrm_remap_field, &X, cmp)) kgerse(ctx->gp);
}

void dbgrmqmvpg_pred_gone(dbgc *ctx, dbgrmmdrh *rh, void *state) {
  if (!state) return;
  for (dbgrmqmvpc **pp = &rh->pushed_lent; *pp;) {
    dbgrmqmvpc *r = *pp;
    if (r->lender_state != state) {
      pp = &r->next_lent;
      continue;
    }
    *pp = r->next_lent;
    dbgrmmdrh *T = r->borrower;
    unlink_borrowed(T, r);
    int err = dbgc_protect(ctx, [&] {
      for (void *p : {T->pred, T->inner_pred, T->having_pred}) del_cond(ctx, p, r->cmp);
    });
    kghfrf(ctx->gp, ctx->heap, r, "pushed condition");
    if (err) kgerse(ctx->gp);
  }
  for (dbgrmqmvpc **pp = &rh->pushed_borrowed; *pp;) {
    dbgrmqmvpc *r = *pp;
    if (r->borrower_state != state) {
      pp = &r->next_borrowed;
      continue;
    }
    *pp = r->next_borrowed;
    unlink_lent(r->lender, r);
    kghfrf(ctx->gp, ctx->heap, r, "pushed condition");
  }
}

int dbgrmqmppd_predicate_push_down(dbgc *ctx, dbgrmmdrh *H, int16_t mode, dbgrmmdrh **rel, dbgrmqmmapper mapper,
                                   void *mapval) {
  return dbgrmqmv::on_handle(ctx, H, "dbgrmqmppd_predicate_push_down",
                   [&] { push_down(ctx, H, mode, rel, mapper, mapval, nullptr); });
}

int dbgrmqmvo_view_optimization(dbgc *ctx, dbgrmmdrh *H, int16_t mode, dbgrmmdrh **rel, dbgrmqmmapper mapper,
                                void *mapval) {
  int ok = 0;
  int err = dbgc_protect(ctx, [&] {
    ok = dbgrmqmppd_predicate_push_down(ctx, H, mode, rel, mapper, mapval);
    if (!ok) kgerse(ctx->gp);
  });
  return err ? 0 : 1;
}

int dbgrmmdpv_process_view(dbgc *ctx, dbgrmmdrh *V, const char *text, dbgrmqmmapper mapper, void *mapval,
                           dbgrmmdjside *L, dbgrmmdjside *R, uint32_t *kind) {
  kgsmp *gp = ctx->gp;
  return dbgrmqmv::on_handle(ctx, V, "dbgrmmdpv_process_view", [&] {
    if (!L) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(6));
    if (!R) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(7));
    if (!kind) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(8));
    if (text && !dbgrmqmp_predicate(ctx, V, text, kNoCanned)) kgerse(gp);
    int16_t nrel = V->related_cnt < 0 ? 0 : V->related_cnt > 2 ? 2 : V->related_cnt;
    *kind = nrel == 1 ? uint32_t(DBGRMQMV_K_ONE) : uint32_t(DBGRMJ_K_ALL);
    *L = dbgrmmdjside{};
    *R = dbgrmmdjside{};
    dbgrmqmlst *head = nullptr;
    int err = dbgc_protect(ctx, [&] {
      if (V->pred && !dbgrme_const(ctx, st_of(V->pred), &dbgrmqmopt_cb, &head, 1)) kgerse(gp);
      for (dbgrmqmlst *n = head; n; n = n->next) {
        dbgrmecd d;
        if (!dbgrmecd_cmp_desc(n->cmp, &d)) continue;
        if (d.op != kEq || !d.single || !(d.rflags & kRow) || !d.rname || !(d.fflags & kRow) || !d.fname) continue;
        if (nrel == 1) {
          if ((d.fflags | d.rflags) & kOuterMark) kgesec0(gp, dbgc_fac(ctx), DBGRMQMV_ERR_ONEREL);
          continue;
        }
        int16_t lp = -1, rp = -1;
        dbgrmmdrh *lo = V, *ro = V;
        dbgrmmdff_find_field_full(ctx, d.fname, V, &lp, &lo);
        dbgrmmdff_find_field_full(ctx, d.rname, V, &rp, &ro);
        if (lp < 0 || rp < 0 || lo == V || ro == V || lo == ro || !lo || !ro) continue;
        uint32_t k = (d.rflags & kOuterMark) ? DBGRMJ_K_OUTER : DBGRMJ_K_INNER;
        if (*kind == DBGRMJ_K_ALL)
          *kind = k;
        else if (*kind != k)
          kgesec0(gp, dbgc_fac(ctx), DBGRMQMV_ERR_MIXED);
        // The sides hold 5 conditions: a sixth is refused before it is written.
        if (L->cnt >= DBGRMJ_MAX_FIELDS)
          kgesec3(gp, dbgc_fac(ctx), DBGRMJ_ERR_COUNT, KGE_NUM(4), KGE_NUM(L->cnt + 1), KGE_NUM(DBGRMJ_MAX_FIELDS));
        // A condition written the other way round keeps the sides' relations.
        if (L->rh && lo == R->rh && ro == L->rh) {
          std::swap(lo, ro);
          std::swap(lp, rp);
        }
        snprintf(L->names[L->cnt], sizeof L->names[0], "%s", lo->shared->fields[lp]->name);
        snprintf(R->names[R->cnt], sizeof R->names[0], "%s", ro->shared->fields[rp]->name);
        ++L->cnt;
        ++R->cnt;
        L->rh = lo;
        R->rh = ro;
        del_cond(ctx, V->pred, n->cmp);
      }
    });
    dbgrmqmdl_del_lst(ctx, head);
    if (err) kgerse(gp);
    if (*kind == DBGRMJ_K_ALL) {
      L->rh = V->related[0];
      R->rh = V->related[1];
    }
    push_down(ctx, V, nrel, V->related, mapper, mapval, *kind == DBGRMJ_K_OUTER ? R->rh : nullptr);
    // The rest is evaluated on every joined row.
    if (V->inner_pred) {
      dbgrmqmvpg_pred_gone(ctx, V, V->inner_pred);
      if (!dbgrme_delete_predicate(ctx, reinterpret_cast<dbgrmepst **>(&V->inner_pred))) kgerse(gp);
    }
    V->inner_pred = V->pred;
    V->pred = nullptr;
  });
}

}  // extern "C"
