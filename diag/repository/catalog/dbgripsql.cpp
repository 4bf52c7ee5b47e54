// The two SQL scripts that expose every catalogue relation as a view of a
// database's own catalogue, and the drop script that undoes them.
//
// They are written into the current home's trace directory: a fixed name
// in a directory every user can write would let another user's file or
// link be truncated through ours. The open never follows a symbolic link.
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/catalog/dbgripdmp.h"
#include "kernel/kgapi.h"

namespace {

constexpr const char *kCreateName = "cathvdvw.sql";
constexpr const char *kDropName = "drphvdvw.sql";
constexpr size_t kLineBuf = 1024;

const char *const kPreamble[] = {
    "Rem",
    "Rem $Header: ",
    "",
    "Rem cathvdvw.sql",
    "Rem",
    "Rem    Generated from the repository catalogue; changes are lost when it is written again.",
    "Rem",
    "Rem    NAME",
    "Rem      cathvdvw.sql - Catalog HVD Views",
    "Rem",
    "Rem    DESCRIPTION",
    "Rem      The hvd x$/v$ public views",
    "Rem",
    "Rem    NOTES",
    "Rem",
    "Rem    MODIFIED   (MM/DD/YY)",
    "Rem    quillod     12/15/26 - Creation",
    "Rem",
};

const char *const kCreateLines[] = {
    "create or replace view \n\tv_$diag_%s as select * from x$diag_%s;\n",
    "create or replace public synonym \n\tv$diag_%s for v_$diag_%s;\n",
    "grant select on v_$diag_%s to dba;\n",
    "\n",
};
const char *const kDropLines[] = {
    "drop view v_$diag_%s;\n",
    "drop public synonym v$diag_%s;\n",
    "\n",
};

void write_text(dbgc *ctx, filedesc *fd, const char *text) {
  dbgripwsf_write_stream_file(ctx, fd, text, uint32_t(strlen(text)));
}

// One script: the preamble, then per catalogue entry its lines with the
// entry's SQL name. The file is closed also when a write fails.
template <size_t N>
void write_script(dbgc *ctx, const char *name, const char *const (&lines)[N]) {
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  dbgrf_set_fileloc_namesvc0(&fl, DBGR_SVC_TRACE, name, nullptr);
  filedesc fd;
  dbgrfifd_init_filedesc(ctx, &fd);
  if (!dbgrfosf_open_stream_file(ctx, &fl, DBGRF_OF_TRUNC | DBGRF_OF_CREATE, &fd)) kgerse(ctx->gp);
  int err = dbgc_protect(ctx, [&] {
    dbgripwp_write_preamble(ctx, &fd);
    for (uint32_t r = 0; r < DBGRIP_RID_COUNT; ++r) {
      const dbgripri &ri = dbgriprit[r];
      if (ri.flag & DBGRIP_F_NOSQL) continue;
      char sqlname[DBGRIP_SQLNAME_SIZE + 1];
      memcpy(sqlname, ri.sqlname, DBGRIP_SQLNAME_SIZE);
      sqlname[DBGRIP_SQLNAME_SIZE] = '\0';
      for (const char *fmt : lines) {
        char buf[kLineBuf];
        snprintf(buf, sizeof buf, fmt, sqlname, sqlname);
        write_text(ctx, &fd, buf);
      }
    }
  });
  if (err) {
    // Closed also after a failed write: what was written stays.
    dbgc_protect(ctx, [&] { dbgrfcf_close_file(ctx, &fd); });
    kgerse(ctx->gp);
  }
  if (!dbgrfcf_close_file(ctx, &fd)) kgerse(ctx->gp);
}

}  // namespace

extern "C" {

void dbgripwsf_write_stream_file(dbgc *ctx, filedesc *fd, const void *bytes, uint32_t len) {
  uint32_t n = len;
  if (!dbgrfasf_append_stream_file(ctx, fd, bytes, &n)) kgerse(ctx->gp);
  if (n < len) kgesin(ctx->gp, dbgc_fac(ctx), "dbgripwsf_write_stream_file", 2, KGE_NUM(n), KGE_NUM(len));
}

void dbgripwp_write_preamble(dbgc *ctx, filedesc *fd) {
  for (const char *line : kPreamble) {
    write_text(ctx, fd, line);
    write_text(ctx, fd, "\n");
  }
}

int dbgripgca_generate_cat_hvd(dbgc *ctx) {
  return dbgc_protect(ctx, [&] {
           write_script(ctx, kCreateName, kCreateLines);
           write_script(ctx, kDropName, kDropLines);
         }) == 0;
}

}  // extern "C"
