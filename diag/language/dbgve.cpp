// Parsed expressions: predicate, select and function texts parsed into
// trees in expression heaps, canned predicates cached in the repository's
// metadata cache, clean-up and the postfix dump.

#include "diag/language/dbgve.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgv_up.h"
#include "diag/language/dbgvp.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

#pragma weak dbgvciso_output

extern "C" {

const dbgve_predtab_row predtab[DBGVE_NCANNED + 1] = {
    {0, "incident_id = :1"},
    {1, "problem_id = :1"},
    {2, "problem_key = :1"},
    {3, "incident_id = :1 and bfile = :2"},
    {4, "root_dir = logical_path('<HVD_HOME>/sweep') and logical_filename like 'sweep_%.swp' and "
        "logical_filename not like 'sweep_%_err.swp'"},
    {5, "root_dir = logical_path('<HVD_HOME>/sweep') and ((logical_filename like 'sweep_%.swp' and "
        "logical_filename not like 'sweep_%_err.swp') or logical_filename like 'stg1_%.swp' or "
        "logical_filename like 'stg2_%.swp') "},
    {6, "root_dir = logical_path('<HVD_HOME>/sweep') and ((logical_filename like 'sweep_%.swp' and "
        "logical_filename not like 'sweep_%_err.swp') or logical_filename like 'stg1_%.swp' or "
        "logical_filename like 'stg2_%.swp') or root_dir = logical_path('<HVD_HOME>/sweep') and "
        "logical_filename like 'stgx_%.swp' and logical_filename not like 'stgx_%_err.swp' "},
    {7, "root_dir = logical_path('<HVD_HOME>/stage') and logical_filename like 'stg3_%.stg' and "
        "logical_filename not like 'stg3_%_err.stg' "},
    {8, "hvdid = :1"},
    {9, "f1 > f2"},
    {10, ""},
};

const uint32_t bucketsizes_dbgve[2] = {32, 512};
const uint32_t buckettypes_dbgve[2] = {KGHAL_FREEABLE, KGHAL_FREEABLE};

}  // extern "C"

namespace {

constexpr uint32_t kCacheKind = 1;
constexpr int16_t kNoSetting = 0x7fff;

kghds *newExprHeap(dbgc *ctx, const char *comment, const char *name) {
  kgsmp *gp = ctx->gp;
  kghds *h = static_cast<kghds *>(kghalf(gp, ctx->heap, KGH_DS_SIZE(2), 1, 0, comment));
  kghini(gp, h, 4096, ctx->heap, kNoSetting, kNoSetting, kNoSetting, 2, bucketsizes_dbgve,
         buckettypes_dbgve, 0, name);
  return h;
}

void freeExprHeap(dbgc *ctx, kghds **slot, const char *comment) {
  if (!slot || !*slot) return;
  kghfrh(ctx->gp, *slot);
  kghfrf(ctx->gp, ctx->heap, *slot, comment);
  *slot = nullptr;
}

// A parse into an expression heap of its own. An error inside run releases
// the parse context and the heap made so far and stays for the caller.
struct OwnParse {
  dbgvpctx pc;
  bool inited = false, created = false;

  void open(dbgc *ctx, kghds **heap, const char *comment, const char *name) {
    *heap = newExprHeap(ctx, comment, name);
    created = true;
    dbgvpi_init(ctx, &pc, *heap);
    inited = true;
  }
  void close(dbgc *ctx) {
    dbgvpc_cleanup(ctx, &pc);
    inited = false;
  }
  template <class F>
  int run(dbgc *ctx, kghds **heap, F body) {
    kgsmp *gp = ctx->gp;
    int err = kge_protect(gp, body, [&](int) {
      if (inited) dbgvpc_cleanup(ctx, &pc);
      if (created) freeExprHeap(ctx, heap, "dbgvec_cleanup_1");
      kgekeep(gp);
    });
    return err ? 0 : 1;
  }
};

void out(dbgc *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void out(dbgc *ctx, const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (dbgvciso_output)
    dbgvciso_output(ctx, "%s", buf);
  else
    dbgc_trcprintf(ctx, "%s", buf);
}

void dumpElemList(dbgc *ctx, const dbgve_elist *l) {
  if (!l) return;
  for (uint32_t i = 0; i < l->count_dbgve_elist; i++) dbgved_dump_element(ctx, l->elem_dbgve_elist[i]);
}

void dumpExpr(dbgc *ctx, const dbgve_expr *x);

// An operand by its kind; false when the kind is unknown.
bool dumpOperand(dbgc *ctx, uint32_t kind, const void *p) {
  if (kind == DBGVE_OPND_ELEM)
    dbgved_dump_element(ctx, static_cast<const dbgve_elem *>(p));
  else if (kind == DBGVE_OPND_EXPR)
    dumpExpr(ctx, static_cast<const dbgve_expr *>(p));
  else
    return false;
  return true;
}

void dumpExpr(dbgc *ctx, const dbgve_expr *x) {
  if (!x) return;
  if (!dumpOperand(ctx, x->lkind_dbgve_expr, x->left_dbgve_expr)) return;
  if (!dumpOperand(ctx, x->rkind_dbgve_expr, x->right_dbgve_expr)) return;
  static const char *const ops[] = {"", " + ", " - ", " * ", " / "};
  if (x->op_dbgve_expr >= 1 && x->op_dbgve_expr <= 4) out(ctx, "%s", ops[x->op_dbgve_expr]);
}

void dumpCmp(dbgc *ctx, const dbgve_cmpexpr *x) {
  static const char *const ops[] = {"",         " < ",       " >= ",    " > ",
                                    " <= ",     " = ",       " != ",    "(like)",
                                    "(notlike)", "(isnull)", "(is not null)", " in ",
                                    " &= ",     " |= ",      " not in ", " between ",
                                    " not between ", " ~= "};
  dbgved_dump_element(ctx, x->field_dbgve_cmpexpr);
  dumpOperand(ctx, x->kind2_dbgve_cmpexpr, x->opnd2_dbgve_cmpexpr);
  dumpOperand(ctx, x->kind3_dbgve_cmpexpr, x->opnd3_dbgve_cmpexpr);
  if (x->op_dbgve_cmpexpr >= 1 && x->op_dbgve_cmpexpr <= 17) out(ctx, "%s", ops[x->op_dbgve_cmpexpr]);
}

void dumpLogical(dbgc *ctx, const dbgve_lexpr *x) {
  auto side = [ctx](uint32_t kind, const void *p) {
    if (kind == DBGVE_CMP)
      dumpCmp(ctx, static_cast<const dbgve_cmpexpr *>(p));
    else if (kind == DBGVE_LOGICAL)
      dumpLogical(ctx, static_cast<const dbgve_lexpr *>(p));
  };
  side(x->lkind_dbgve_lexpr, x->left_dbgve_lexpr);
  side(x->rkind_dbgve_lexpr, x->right_dbgve_lexpr);
  out(ctx, "%s", x->op_dbgve_lexpr == DBGVE_AND ? " AND " : " OR ");
}

}  // namespace

extern "C" {

int dbgvepp_parse_pred(dbgc *ctx, const char *text, dbgve_pred **root, int32_t predid, kghds **heap) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  OwnParse op;
  return op.run(ctx, heap, [&] {
    if (!root) kgesin(gp, dbgc_fac(ctx), "dbgvepp_parse_pred_1", 0);
    *heap = nullptr;
    const char *t = text;
    bool canned = predid != DBGVE_NOT_CANNED;
    if (canned) {
      t = dbgvegp_get_predstr(ctx, predid);
      uintptr_t v = 0;
      int found = 0;
      if (!dbgrfe_find_entry1(ctx, kCacheKind, &predid, sizeof predid, &v, 1, nullptr, &found))
        kgerse(gp);
      if (found && v) {
        *root = reinterpret_cast<dbgve_pred *>(v);
        return;
      }
    }
    if (!t) kgesin(gp, dbgc_fac(ctx), "dbgvepp_parse_pred_2: illegal NULL predicate", 0);
    op.open(ctx, heap, "dbgvepp_parse_pred:subheap", "dbgvepp_parse_pred: expr heap");
    *root = nullptr;
    dbgvpp_parse(ctx, &op.pc, t, nullptr, DBGVP_MODE_PRED, 0);
    dbgve_pred *r = op.pc.pred_dbgvpctx;
    op.close(ctx);
    if (!r) kgesin(gp, dbgc_fac(ctx), "dbgvepp_parse_pred_3", 0);
    *root = r;
    if (!canned) {
      r->predid_dbgve_pred = DBGVE_NOT_CANNED;
      return;
    }
    r->predid_dbgve_pred = predid;
    r->text_dbgve_pred = t;
    r->heap_dbgve_pred = *heap;
    uintptr_t displaced = 0;
    if (!dbgrce_create_entry1(ctx, kCacheKind, &predid, sizeof predid, reinterpret_cast<uintptr_t>(r),
                              &displaced, 0, nullptr))
      kgerse(gp);
    // The cache owns the tree now; a tree it let go of is ours to free.
    *heap = nullptr;
    op.created = false;
    if (displaced) {
      kghds *old = reinterpret_cast<dbgve_pred *>(displaced)->heap_dbgve_pred;
      freeExprHeap(ctx, &old, "dbgvec_cleanup_1");
    }
  });
}

int dbgveps_parse_select(dbgc *ctx, const char *text, dbgvpctx **pctx, kghds **heap) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  bool inited = false, created = false;
  int err = kge_protect(
      gp,
      [&] {
        *heap = nullptr;
        *heap = newExprHeap(ctx, "dbgveps_parse_select:subheap", "dbgveps_parse_select: expr heap");
        created = true;
        *pctx = static_cast<dbgvpctx *>(kghalf(gp, *heap, sizeof(dbgvpctx), 1, 0, "dbgveps_parse_select:pctx"));
        dbgvpi_init(ctx, *pctx, *heap);
        inited = true;
        dbgvpp_parse(ctx, *pctx, text, nullptr, DBGVP_MODE_STMT, 0);
      },
      [&](int) {
        if (inited)
          dbgvecs_cleanup_select(ctx, pctx, heap);
        else if (created)
          freeExprHeap(ctx, heap, "dbgvecs_cleanup_select_1");
        kgekeep(gp);
      });
  return err ? 0 : 1;
}

int dbgvepf_parse_function(dbgc *ctx, const char *text, dbgve_elem **elem, kghds **heap) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  OwnParse op;
  return op.run(ctx, heap, [&] {
    *heap = nullptr;
    if (!elem) kgesin(gp, dbgc_fac(ctx), "dbgvepf_parse_function_1", 0);
    if (!text) kgesin(gp, dbgc_fac(ctx), "dbgvepf_parse_function_2: illegal NULL string", 0);
    op.open(ctx, heap, "dbgvepf_parse_function:subheap", "dbgvepf_parse_function: func heap");
    *elem = nullptr;
    dbgvpp_parse(ctx, &op.pc, text, nullptr, DBGVP_MODE_FUNC, 0);
    *elem = op.pc.func_dbgvpctx;
    op.close(ctx);
  });
}

int dbgvec_cleanup(dbgc *ctx, dbgve_pred *, kghds **heap) {
  if (!ctx) return 0;
  int err = dbgc_protect(ctx, [&] { freeExprHeap(ctx, heap, "dbgvec_cleanup_1"); });
  return err ? 0 : 1;
}

int dbgvecf_clean_function(dbgc *ctx, dbgve_elem *, kghds **heap) { return dbgvec_cleanup(ctx, nullptr, heap); }

int dbgvecs_cleanup_select(dbgc *ctx, dbgvpctx **pctx, kghds **heap) {
  if (!ctx) return 0;
  int err = dbgc_protect(ctx, [&] {
    if (pctx && *pctx) {
      dbgvpc_cleanup(ctx, *pctx);
      *pctx = nullptr;
    }
    freeExprHeap(ctx, heap, "dbgvecs_cleanup_select_1");
  });
  return err ? 0 : 1;
}

const char *dbgvegp_get_predstr(dbgc *ctx, int32_t predid) {
  if (predid >= 0 && predid < DBGVE_NCANNED) return predtab[predid].text;
  if (ctx) kgesin(ctx->gp, dbgc_fac(ctx), "dbgvegp_get_predstr_1", 1, KGE_NUM(uint32_t(predid)));
  return nullptr;
}

int dbgvevi_verify_iden(const char *text, int n) {
  if (!text) return -1;
  unsigned char c0 = static_cast<unsigned char>(text[0]);
  if (!(std::isalpha(c0) || c0 == '_')) return -1;
  int upto = n > 2 ? n : 2;
  for (int i = 1; i < upto; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0) return 1;
    if (!(std::isalnum(c) || c == '_')) return -1;
  }
  return 1;
}

void dbgved_dump_element(dbgc *ctx, const dbgve_elem *e) {
  if (!ctx || !e) return;
  switch (e->kind_dbgve_elem) {
    case DBGVE_FIELD:
    case DBGVE_BIND:
      out(ctx, "(%s)", e->name_dbgve_elem ? e->name_dbgve_elem : "");
      break;
    case DBGVE_LITERAL: {
      const void *v = e->value_dbgve_elem;
      if (!v) break;
      switch (e->ltype_dbgve_elem) {
        case DBGVE_UB8: {
          uint64_t u;
          std::memcpy(&u, v, 8);
          out(ctx, "(%llu)", static_cast<unsigned long long>(u));
          break;
        }
        case DBGVE_SB8: {
          int64_t s;
          std::memcpy(&s, v, 8);
          out(ctx, "(%lld)", static_cast<long long>(s));
          break;
        }
        case DBGVE_DOUBLE: {
          double d;
          std::memcpy(&d, v, 8);
          out(ctx, "(%f)", d);
          break;
        }
        case DBGVE_TEXT:
          out(ctx, "(%s)", static_cast<const char *>(v));
          break;
        default:
          break;
      }
      break;
    }
    case DBGVE_FUNC:
      out(ctx, "%s(", e->name_dbgve_elem ? e->name_dbgve_elem : "");
      dumpElemList(ctx, static_cast<const dbgve_elist *>(e->value_dbgve_elem));
      out(ctx, ")");
      break;
    case DBGVE_LIST:
      out(ctx, "(");
      dumpElemList(ctx, static_cast<const dbgve_elist *>(e->value_dbgve_elem));
      out(ctx, ")");
      break;
    default:
      break;
  }
}

void dbgved_dump(dbgc *ctx, const dbgve_pred *root) {
  if (!ctx || !root) return;
  if (root->kind_dbgve_pred == DBGVE_CMP)
    dumpCmp(ctx, static_cast<const dbgve_cmpexpr *>(root->node_dbgve_pred));
  else if (root->kind_dbgve_pred == DBGVE_LOGICAL)
    dumpLogical(ctx, static_cast<const dbgve_lexpr *>(root->node_dbgve_pred));
  else
    return;
  out(ctx, "\n");
}

}  // extern "C"
