// Catalogue checks and dumps for support engineers: verification of the
// catalogue's metadata, listings of its declarations and record sizes,
// dumps of relations, rows and values, the SQL scripts that expose the
// catalogue as views of a database, and the staging metadata dumps.
//
// Separator and most dump lines go through the debug-line routine
// (dbgripdo_dbgout: nothing without a line-output callback); the lines
// said to be printed go through the context's typed print callback.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPDMP_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPDMP_H

#include <cstdint>
#include <tuple>
#include <type_traits>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/catalog/dbgripdo.h"
#include "diag/repository/catalog/dbgripst.h"

extern "C" {

struct dbgripitcx;
struct dbgrippred;
struct dbgripsnsd;
struct filedesc;

// Verification and its checks. The checks add to *errors; the view
// definition check answers 1, or 0 with the describe error kept.
void dbgripvrmd_verify_relation_md(dbgc *ctx);
void dbgripcorm_check_one_regrltn_md(dbgc *ctx, const dbgripri *ri, uint32_t *errors);
void dbgripcovm_check_one_view_md(dbgc *ctx, const dbgripri *ri, uint32_t *errors);
int dbgripcvad_chkview_alias_n_def(dbgc *ctx, const dbgripri *ri, uint32_t *errors);

// Listings.
void dbgript_check_sty_maxsize(dbgc *ctx);
void dbgript_check_one_sty(dbgc *ctx, uint32_t rid, const char *fname, uint16_t recsz);
void dbgript_dump_relation_declaration(dbgc *ctx);

// Metadata dump.
void dbgrip_dump_reg_relation_md(dbgc *ctx, int brief);
void dbgrip_dump_rif(dbgc *ctx, const dbgripri *ri, int brief);
void dbgrip_dump_fif(dbgc *ctx, const dbgripfi *fi, int brief);

// Relation and row dumps. dbgrip_dump_one_relation answers 1, or 0 with
// the error kept; dbgrip_dump_relation_wpred raises.
int dbgrip_dump_one_relation(dbgc *ctx, uint32_t rid, const char *name, int records);
void dbgrip_dump_relation_wpred(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, const char *name, int records,
                                dbgrippred *pred);
int dbgrip_dump_one_record(dbgc *ctx, dbgripitcx *itcx);

// Value printers.
void dbgripdts_dump_timestamp(dbgc *ctx, const void *value);
void dbgrip_dumpnum(dbgc *ctx, const void *value, uint32_t type);
void dbgrip_dumpstr(dbgc *ctx, const char *prefix, const void *value, uint16_t len);
void dbgrip_dump_filehdl(dbgc *ctx, const char *prefix, const filehdl *fh);
void dbgripdes_dump_errstack(dbgc *ctx);

// SQL view scripts, written into the current home's trace directory.
// 1, or 0 with the error kept.
int dbgripgca_generate_cat_hvd(dbgc *ctx);
void dbgripwp_write_preamble(dbgc *ctx, filedesc *fd);
void dbgripwsf_write_stream_file(dbgc *ctx, filedesc *fd, const void *bytes, uint32_t len);

// Staging metadata dumps.
void dbgriptdpsf_dump_portable_staging_md(dbgc *ctx);
void dbgriptdsf_dump_staging_filedef(dbgc *ctx);
void dbgripdasm_dump_all_stsecmd(dbgc *ctx);
void dbgripdasfm_dump_all_stfilmd(dbgc *ctx);
void dbgripdssm_dump_stsecmd(dbgc *ctx, const stsecmd *sec);
void dbgripdsem_dump_stelmmd(dbgc *ctx, const stelmmd *elm);
void dbgripdfns_dump_fnamesvc(dbgc *ctx);

}  // extern "C"

namespace dbgripdmp {

// An argument of the typed print callback: its width word and its value.
inline std::tuple<int32_t, const char *> typed(const char *s) { return {8, s ? s : ""}; }
template <class T, std::enable_if_t<std::is_integral_v<T> && (sizeof(T) <= 4), int> = 0>
inline std::tuple<int32_t, int32_t> typed(T v) {
  return {4, int32_t(v)};
}
template <class T, std::enable_if_t<std::is_integral_v<T> && (sizeof(T) == 8), int> = 0>
inline std::tuple<int32_t, uint64_t> typed(T v) {
  return {8, uint64_t(v)};
}

// Prints through the context's typed print callback.
template <class... A>
inline void print(dbgc *ctx, const char *fmt, A... args) {
  dbgc_typed_fn fn = dbgc_typed_out(ctx);
  if (!fn) return;
  std::apply(fn, std::tuple_cat(std::make_tuple(ctx->gp, fmt, int32_t(sizeof...(A))), typed(args)...));
}

// The file-name service dump over a given table (its ids must equal their
// positions; a table that breaks this raises).
void dump_fnamesvc(dbgc *ctx, const dbgripsnsd *tab);

}  // namespace dbgripdmp

#endif
