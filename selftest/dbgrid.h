// The repository's DEBUG layer "hmi": one numbered test or maintenance
// operation against the repository of the context's current home, with its
// parameter readers, scan options, help table and test procedures.
#ifndef QUILL_SELFTEST_DBGRID_H
#define QUILL_SELFTEST_DBGRID_H

#include <cstdint>
#include <tuple>
#include <type_traits>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

extern "C" {

struct dbgc;
struct dbgvgstmt;
struct dbgriichd;
struct dbgrikr;
struct tloc;

enum : uint32_t {
  DBGRID_MAX_WORDS = 30,           // word 0 to word 29
  DBGRID_MAX_OPCODE = 94,
  DBGRID_ERR_BADWORD = 48308,      // position, word
};

// Scan option flags.
enum : uint16_t {
  DBGRID_SO_PRED = 0x1,
  DBGRID_SO_BIND = 0x2,
  DBGRID_SO_ORBY = 0x4,
  DBGRID_SO_CKEY = 0x8,
  DBGRID_SO_PKEY = 0x10,
  DBGRID_SO_PRECACHE = 0x20,
  DBGRID_SO_FC = 0x40,
  DBGRID_SO_IID = 0x80,
  DBGRID_SO_RESWEEP = 0x100,
  DBGRID_SO_2PHASE = 0x200,
  DBGRID_SO_STGX = 0x400,
};

struct dbgrid_scaninfo {
  uint16_t flags;                  // DBGRID_SO_*
  const char *rname;
  uint32_t rid;                    // 0xFFFF: unknown name
  const char *predstr;
  uint16_t predlen;
  uint64_t bindnum;                // a number bind lives here
  void *bindval;
  uint16_t bindlen;
  uint32_t bindtype;               // 1 UB8, 9 TEXT
  dbgrippred pred;
  const char *pkey;
  uint64_t iid;
  const char *ckname;
  const char *ckvalue;
  uint32_t cknum;
  uint32_t svcid;                  // purge service, 0xFFFF all
  uint32_t dmlact;                 // 0, or DBGRIP_ACT_INSERT .. DELETE
};

struct dbgridochi {
  uint32_t opcode;                 // 0xFFFFFFFF ends the table
  const char *title;
  const char *params;
};
extern const dbgridochi dbgridochit[];

// 1 when the opcode completed; a failure is raised again to the caller.
int32_t dbgrid_debug_event_driver(dbgc *ctx, dbgvgstmt *stmt);
// The word readers every DEBUG driver uses: word index as a 32-bit number
// widened, or its text (its length returned), dflt when the statement has
// no such word.
int64_t dbgrid_get_debug_numprm(dbgvgstmt *stmt, uint16_t index, int64_t dflt);
uint16_t dbgrid_get_debug_strprm(dbgvgstmt *stmt, uint16_t index, const char **out, const char *dflt);
void dbgrid_extract_scaninfo(dbgc *ctx, dbgvgstmt *stmt, const char **words, dbgrid_scaninfo *si, uint16_t start,
                             int32_t with_rel);
const dbgridochi *dbgridfhi_find_helpinfo(dbgc *ctx, int32_t opcode);
void dbgriddhi_dump_helpinfo(dbgc *ctx, dbgvgstmt *stmt);

// Test relations and DML.
int32_t dbgridtdml_test_dmldrv(dbgc *ctx, dbgvgstmt *stmt, int32_t opcode, const char **words, dbgripitcx *itcx);
uint32_t dbgridr1_dmlcbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);
int32_t dbgridtidv_test_insdrv(dbgc *ctx, dbgvgstmt *stmt, int32_t opcode, const char **words);
void dbgridinx_insert_notexist(dbgc *ctx);
int32_t dbgriddel_dml_delete(dbgc *ctx, dbgvgstmt *stmt, const char **words);
void dbgridtdml_dmldrv_insert(dbgc *ctx);
int32_t dbgrid_init_seed(dbgc *ctx, uint32_t rid, uint64_t *out, int32_t alloc);
void dbgridvs_versioning_setup(dbgc *ctx, dbgvgstmt *stmt);
int32_t dbgridar3r_add_dbgridr3_rec(dbgc *ctx, uint32_t rid, void *rec);
int32_t dbgridar4r_add_dbgridr4_rec(dbgc *ctx, uint32_t rid, void *rec);
void dbgridmr_migrate_relation(dbgc *ctx, dbgvgstmt *stmt, const char **words);
void dbgridms_migrate_schema(dbgc *ctx, dbgvgstmt *stmt);
void dbgridcfr_create_for_repair(dbgc *ctx, dbgvgstmt *stmt, const char **words);
void dbgridsns_set_newseq(dbgc *ctx, dbgvgstmt *stmt, const char **words);
void dbgridxfcb_ext_fetchcb(dbgc *ctx);
void dbgridr2fcb_fetchcb(dbgc *ctx, void **state, void *hdl, void *vals, uint16_t **lens, uint32_t *eod,
                         uint16_t op, int32_t keyid, void **lowv, uint16_t *lowl, void **highv, uint16_t *highl);

// Queries, iterators and views.
int32_t dbgrid_test_scan_by_predicate(dbgc *ctx, dbgvgstmt *stmt, const char **words);
uint32_t dbgrid_test_ritc_cb(dbgc *ctx, dbgripitcx *itcx, void *label);
int32_t dbgridfprj_field_proj(dbgc *ctx, dbgvgstmt *stmt, int32_t opcode, const char **words);
int32_t dbgridmtq_mt_query(dbgc *ctx, dbgvgstmt *stmt, const char **words);
int32_t dbgriditas_itcx_asserts(dbgc *ctx, dbgvgstmt *stmt, const char **words);
void dbgridxp_explain_plan(dbgc *ctx, dbgvgstmt *stmt, const char **words);

// Fake incidents and incident operations.
extern const char *const dbgrid_pkey[10];
extern const char *const dbgrid_errarg_list[12];
extern const dbgrikr dbgridikrt[6];
extern const char *const dbgrid_msgtxt[10];
extern const uint32_t dbgrid_alert_type[10];
int32_t dbgrid_test_create_inc_1(dbgc *ctx, dbgriichd *ih, const dbgrid_scaninfo *si);
int32_t dbgrid_setup_ichd(dbgc *ctx, dbgriichd *ih, const char *facility, uint32_t errnum, uint32_t flood,
                          uint32_t impact, const char *sigcmp, const char *sigsub, const char *suspcmp,
                          const char *suspsub, const char *ecid, const char *pkey, int16_t pkeylen);
int32_t dbgrid_init_alertmsg(dbgc *ctx, dbgriichd *ih, const char *pkey);
int32_t dbgrid_test_full_create_inc(dbgc *ctx, dbgvgstmt *stmt, const char **words, uint32_t staged);
int32_t dbgrid_generate_trace(dbgc *ctx, tloc *t, uint32_t first, uint32_t last);
int32_t dbgrid_gen_zrv_trace(dbgc *ctx, uint32_t first, uint32_t last);
int32_t dbgrididmp_inc_dumping(dbgc *ctx);
int32_t dbgrididmpx_inc_dumping_ext(dbgc *ctx);
int32_t dbgrid_test_add_inc_corrkey(dbgc *ctx, dbgvgstmt *stmt, const char **words);
int32_t dbgridsmik_small_imda(dbgc *ctx, dbgvgstmt *stmt, const char **words);
int32_t dbgrid_test_delete_increc(dbgc *ctx, dbgvgstmt *stmt);
int32_t dbgrid_test_read_inc_info(dbgc *ctx, dbgvgstmt *stmt);
int32_t dbgridcis_change_inc_state(dbgc *ctx, dbgvgstmt *stmt);
int32_t dbgridcli_close_incident(dbgc *ctx, dbgvgstmt *stmt);
int32_t dbgridsif_set_inc_flag(dbgc *ctx, dbgvgstmt *stmt);
int32_t dbgridupsr_update_prob_sr(dbgc *ctx, dbgvgstmt *stmt, const char **words, uint16_t n);
int32_t dbgridhzmw_hmi_zmw(dbgc *ctx);
int32_t dbgridxis_exp_incsch(dbgc *ctx);

// Sweep, staging, purge and repository state.
int32_t dbgrid_sweep(dbgc *ctx, dbgvgstmt *stmt);
int32_t dbgridgswil_get_sweep_list(dbgc *ctx, dbgvgstmt *stmt);
int32_t dbgridswa_sweep_all(dbgc *ctx, dbgvgstmt *stmt, const char **words);
int32_t dbgridsrt_set_retention(dbgc *ctx, dbgvgstmt *stmt);
int32_t dbgridtp_target_purge(dbgc *ctx, dbgvgstmt *stmt, const char **words);
int32_t dbgridfse_flip_dbgr_error(dbgc *ctx, dbgvgstmt *stmt, int32_t opcode, int32_t on);
int32_t dbgridtsab_test_switch_hvdbase(dbgc *ctx, dbgvgstmt *stmt);
int32_t dbgridifia_infinite_init_action(dbgc *ctx, dbgvgstmt *stmt);
void dbgridgswilcb(dbgc *ctx, uint64_t id);
void dbgridpswr_print_swprc(dbgc *ctx, uint64_t id, int32_t result);
void dbgrid_get_stgid(dbgc *ctx, dbgvgstmt *stmt, uint16_t index, const char *dflt, uint32_t *id,
                      const char **name);

}  // extern "C"

// Shared by the driver's files.
namespace dbgrid {
using dbgripdmp::typed;
// Word i as a 64-bit decimal number, 0 when the statement has no word i.
int64_t word_num(dbgvgstmt *stmt, uint32_t i);
// The formatted-print callback with typed arguments. A context without
// one still gets the text, through its debug output.
template <class... A>
inline void print(dbgc *ctx, const char *fmt, A... args) {
  if (ctx->typed_out) {
    std::apply(ctx->typed_out, std::tuple_cat(std::make_tuple(ctx->gp, fmt, int32_t(sizeof...(A))), typed(args)...));
    return;
  }
  char line[DBGRIPDO_LINE];
  std::apply([&](auto... a) { skgoprint(line, sizeof line, fmt, int(sizeof...(A)), a...); },
             std::tuple_cat(typed(args)...));
  dbgripdo_dbgout(ctx, "%s", line);
}
[[noreturn]] void reraise(dbgc *ctx);
inline void check(dbgc *ctx, int rc) {
  if (!rc) reraise(ctx);
}
void summary(dbgc *ctx, uint32_t count);
// Runs body; on an error stops the context if it is still open and passes
// the error on.
template <class F>
void with_itcx(dbgc *ctx, dbgripitcx *itcx, F &&body) {
  if (!dbgc_protect(ctx, body)) return;
  int32_t top = kgetop(ctx->gp);
  if (itcx->magic == DBGRIPITCX_MAGIC && (itcx->flags & DBGRIPIT_OPEN) && dbgc_protect(ctx, [&] { dbgripsit_stop_iterator_p(ctx, itcx); }))
    kge::drop_to(ctx->gp, top);
  kgerse(ctx->gp);
}
void run_relation_opcode(dbgc *ctx, dbgvgstmt *stmt, int32_t opcode, const char **words);
void run_query_opcode(dbgc *ctx, dbgvgstmt *stmt, int32_t opcode, const char **words);
void run_incident_opcode(dbgc *ctx, dbgvgstmt *stmt, int32_t opcode, uint16_t n, const char **words);
void run_sweep_opcode(dbgc *ctx, dbgvgstmt *stmt, int32_t opcode, uint16_t n, const char **words);
}  // namespace dbgrid

#endif
