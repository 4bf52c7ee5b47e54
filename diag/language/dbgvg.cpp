// Statement records of the command language (dbgvg.h): init, parse, read the
// parsed command's lists and clean up; the interpreter drives these.
#include "diag/language/dbgvg.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgv_up.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "platform/runtime/sldbgc.h"

#pragma weak dbgvciso_output
#pragma weak pcbs_dbgvcis

namespace {

constexpr int kErrNullArg = 48419;

using dbgcfr::framed;

void needStmt(dbgc *ctx, const void *stmt) {
  if (!stmt) kgesec1(ctx->gp, dbgc_fac(ctx), kErrNullArg, KGE_NUM(2));
}

void dropHome(dbgc *ctx, dbgvgstmt *stmt, const char *comment) {
  if (!(stmt->flags_dbgvgstmt & DBGVG_F_OWNHOME)) return;
  kghfrf(ctx->gp, ctx->heap, stmt->home_dbgvgstmt, comment);
  stmt->home_dbgvgstmt = nullptr;
  stmt->flags_dbgvgstmt &= ~uint32_t(DBGVG_F_OWNHOME);
}

// Makes path the client home and both home selectors point at it.
void clientHome(dbgc *ctx, const char *path) {
  if (!dbgrsca_set_client_hvdhome(ctx, path) || !dbgrsarh_set_hvdread_homeloc(ctx, 1) ||
      !dbgrsawh_set_hvdwrite_homeloc(ctx, 1))
    kgerse(ctx->gp);
}

}  // namespace

extern "C" {

int dbgvgsi_stmt_init(dbgc *ctx, dbgvgstmt *stmt) {
  return framed(ctx, [&] {
    needStmt(ctx, stmt);
    std::memset(stmt, 0, sizeof *stmt);
    dbgvpi_init(ctx, &stmt->pctx_dbgvgstmt, nullptr);
    stmt->output_dbgvgstmt = dbgvciso_output;
  });
}

int dbgvgp_parse(dbgc *ctx, dbgvgstmt *stmt, const char *text, const dbgvlcbs *cbs) {
  return framed(ctx, [&] {
    needStmt(ctx, stmt);
    // Neither a text nor callbacks: the statement is the interpreter's
    // next one, read through its input; without the interpreter there is
    // nothing to read.
    if (!text && !cbs) {
      if (!&pcbs_dbgvcis) kgesec1(ctx->gp, dbgc_fac(ctx), kErrNullArg, KGE_NUM(3));
      cbs = &pcbs_dbgvcis;
    }
    dbgvpp_parse(ctx, &stmt->pctx_dbgvgstmt, text, cbs, DBGVP_MODE_STMT, 0);
  });
}

int dbgvgsc_stmt_cleanup(dbgc *ctx, dbgvgstmt *stmt) {
  return framed(ctx, [&] {
    needStmt(ctx, stmt);
    dbgvpc_cleanup(ctx, &stmt->pctx_dbgvgstmt);
    dropHome(ctx, stmt, "dbgvgsc_stmt_cleanup1:free the home string");
    stmt->flags_dbgvgstmt = 0;
  });
}

const char *dbgvggf_get_fname(const dbgvgstmt *stmt, uint16_t n) {
  if (!stmt) return nullptr;
  const dbgvpcmd &c = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
  if (!(c.opt1_dbgvpcmd & DBGVP_O1_FILES) || !c.files_dbgvpcmd || n >= c.files_dbgvpcmd->count_dbgvpfiles)
    return nullptr;
  return c.files_dbgvpcmd->path_dbgvpfiles[n];
}

int dbgvg_key_exist(dbgc *, const dbgvgstmt *stmt, const char *name) {
  const dbgvpkeylist *l = stmt ? stmt->pctx_dbgvgstmt.cmd_dbgvpctx.keylist_dbgvpcmd : nullptr;
  if (!l || !name) return 0;
  for (const dbgvpkeynode *n = dbgvp_key_first(l); n; n = dbgvp_key_next(l, n))
    if (dbgvp_key_prefix(name, n->key_dbgvpkeynode)) return 1;
  return 0;
}

int dbgvg_get_value_from_keylist(dbgc *, const dbgvgstmt *stmt, void *rec) {
  const dbgvpkeylist *l = stmt ? stmt->pctx_dbgvgstmt.cmd_dbgvpctx.keylist_dbgvpcmd : nullptr;
  if (!l || !rec) return 1;
  char *base = static_cast<char *>(rec);
  for (const dbgvpkeynode *n = dbgvp_key_first(l); n; n = dbgvp_key_next(l, n)) {
    const dbgvpkeydef *d = n->def_dbgvpkeynode;
    if (!d) continue;
    char *dest = base + d->dest_dbgvpkeydef;
    switch (n->type_dbgvpkeynode) {
      case DBGVP_KT_UB8:
      case DBGVP_KT_SB8:
      case DBGVP_KT_SEQ: std::memcpy(dest, &n->value_dbgvpkeynode.ub8, 8); break;
      case DBGVP_KT_UB4: std::memcpy(dest, &n->value_dbgvpkeynode.ub4, 4); break;
      case DBGVP_KT_TIME: std::memcpy(dest, n->value_dbgvpkeynode.time, 20); break;
      case DBGVP_KT_TEXT:
        if (d->bits_dbgvpkeydef & DBGVP_KEY_BYREF) {
          std::memcpy(dest, &n->value_dbgvpkeynode.text, sizeof(const char *));
        } else {
          // Held to the key's maximum when the list was checked.
          uint16_t len = uint16_t(std::strlen(n->value_dbgvpkeynode.text));
          std::memcpy(dest, n->value_dbgvpkeynode.text, len);
          std::memcpy(base + d->lenslot_dbgvpkeydef, &len, 2);
        }
        break;
      default: break;
    }
  }
  return 1;
}

int dbgvgsh_set_homepath(dbgc *ctx, dbgvgstmt *stmt) {
  return framed(ctx, [&] {
    needStmt(ctx, stmt);
    dropHome(ctx, stmt, "dbgvgsh_set_homepath_1:free the home string");
    const dbgvptexts64 *homes = stmt->pctx_dbgvgstmt.cmd_dbgvpctx.homes_dbgvpcmd;
    if (!homes || homes->count_dbgvptexts64 == 0) kgesin(ctx->gp, dbgc_fac(ctx), "dbgvgsh_set_homepath_1", 0);
    const char *path = homes->text_dbgvptexts64[0];
    size_t n = std::strlen(path);
    char *copy = static_cast<char *>(kghalf(ctx->gp, ctx->heap, n + 1, 0, 0, "dbgvgsh_set_homepath_2: alloc home"));
    std::memcpy(copy, path, n + 1);
    stmt->home_dbgvgstmt = copy;
    stmt->flags_dbgvgstmt |= DBGVG_F_OWNHOME;
    clientHome(ctx, copy);
  });
}

int dbgvgsh2_set_homepath_2(dbgc *ctx, const char *path) {
  return framed(ctx, [&] { clientHome(ctx, path); });
}

int dbgvuma_memory_alloc(dbgc *ctx, void **out, size_t size, uint32_t flags, const char *comment) {
  *out = kghalf(ctx->gp, ctx->heap, size, (flags & 1) ? 1 : 0, 0, comment);
  return 1;
}

int dbgvumf_memory_free(dbgc *ctx, void *chunk, const char *comment) {
  kghfrf(ctx->gp, ctx->heap, chunk, comment);
  return 1;
}

}  // extern "C"
