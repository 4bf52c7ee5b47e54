// Stand-in bodies of the row access interface until each is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "diag/core/dbgcint.h"
#include "diag/repository/dbgripit.h"

extern "C" {

void dbgripclr_clear_itcx(dbgripitcx *itcx) {
  dbgc *ctx = nullptr;
  dbgc_iget_diagctx(&ctx);
  dbgc_ierr(ctx, "dbgripclr_clear_itcx_not_built", 0);
}
int dbgrip_relation_iterator(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, const char *name, uint32_t mode, void *buf,
                             dbgrippred *pred) {
  dbgc_ierr(ctx, "dbgrip_relation_iterator_not_built", 0);
}
int dbgrip_start_iterator(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, const char *name, void *buf, uint32_t mode,
                          dbgrippred *pred) {
  dbgc_ierr(ctx, "dbgrip_start_iterator_not_built", 0);
}
int dbgrip_describe_relation(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, const char *name, void *buf, uint32_t mode,
                             dbgrippred *pred) {
  dbgc_ierr(ctx, "dbgrip_describe_relation_not_built", 0);
}
int dbgripsit_stop_iterator_p(dbgc *ctx, dbgripitcx *itcx) {
  dbgc_ierr(ctx, "dbgripsit_stop_iterator_p_not_built", 0);
}
int dbgripsit2_stop_iterator_2(dbgc *ctx, dbgripitcx *itcx, uint32_t flags) {
  dbgc_ierr(ctx, "dbgripsit2_stop_iterator_2_not_built", 0);
}
int dbgripicl_iter_cleanup(dbgc *ctx, dbgripitcx *itcx) {
  dbgc_ierr(ctx, "dbgripicl_iter_cleanup_not_built", 0);
}
int dbgripitcx_reset_itcx(dbgc *ctx, dbgripitcx *itcx, dbgrippred *pred) {
  dbgc_ierr(ctx, "dbgripitcx_reset_itcx_not_built", 0);
}
int dbgrip_define_buffers(dbgc *ctx, dbgripitcx *itcx) {
  dbgc_ierr(ctx, "dbgrip_define_buffers_not_built", 0);
}
int dbgriprfdl_refresh_dlens(dbgc *ctx, dbgripitcx *itcx, uint32_t direction) {
  dbgc_ierr(ctx, "dbgriprfdl_refresh_dlens_not_built", 0);
}
int dbgrip_fetch_record(dbgc *ctx, dbgripitcx *itcx) {
  dbgc_ierr(ctx, "dbgrip_fetch_record_not_built", 0);
}
uint16_t dbgripffid_find_field_id(const dbgripitcx *itcx, uint16_t engidx) {
  dbgc *ctx = nullptr;
  dbgc_iget_diagctx(&ctx);
  dbgc_ierr(ctx, "dbgripffid_find_field_id_not_built", 0);
}
void dbgripuc_up_case(const char *name, char *buf) {
  dbgc *ctx = nullptr;
  dbgc_iget_diagctx(&ctx);
  dbgc_ierr(ctx, "dbgripuc_up_case_not_built", 0);
}
int dbgripditcx_dump_itcx(dbgc *ctx, dbgripitcx *itcx) {
  dbgc_ierr(ctx, "dbgripditcx_dump_itcx_not_built", 0);
}
int dbgripalm_alloc_mem(dbgc *ctx, void **slot, size_t size, uint32_t flags, const char *comment) {
  dbgc_ierr(ctx, "dbgripalm_alloc_mem_not_built", 0);
}
int dbgripfrm_free_mem(dbgc *ctx, void **slot, const char *comment) {
  dbgc_ierr(ctx, "dbgripfrm_free_mem_not_built", 0);
}
uint32_t dbgripppcb_prep_perform_cbf(dbgc *ctx, dbgripitcx *itcx, void *dmlcx) {
  dbgc_ierr(ctx, "dbgripppcb_prep_perform_cbf_not_built", 0);
}
uint32_t dbgrip_upsert_cbf(dbgc *ctx, dbgripitcx *itcx, void *dmlcx) {
  dbgc_ierr(ctx, "dbgrip_upsert_cbf_not_built", 0);
}
int dbgripricm_rltniter_wcbf_mt(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, const char *name, uint32_t action,
                                uint32_t mode, void *buf, dbgrippred *pred, dbgripritcbf *cb, void *cbctx) {
  dbgc_ierr(ctx, "dbgripricm_rltniter_wcbf_mt_not_built", 0);
}
int dbgripdrm_dmldrv_mt(dbgc *ctx, dbgripitcx *itcx, uint32_t action, uint32_t rid, void *buf, dbgrippred *pred,
                        dbgripdmlcbf *cb, void *cbctx) {
  dbgc_ierr(ctx, "dbgripdrm_dmldrv_mt_not_built", 0);
}
int dbgrip_dmldrv(dbgc *ctx, uint32_t action, uint32_t rid, void *buf, dbgrippred *pred, dbgripdmlcbf *cb,
                  void *cbctx) {
  dbgc_ierr(ctx, "dbgrip_dmldrv_not_built", 0);
}
int dbgripgrc_get_rcount(dbgc *ctx, uint32_t rid, dbgrippred *pred, uint32_t *count) {
  dbgc_ierr(ctx, "dbgripgrc_get_rcount_not_built", 0);
}
int dbgripxdml_exec_dmlact(dbgc *ctx, dbgripitcx *itcx, uint32_t action, const void *src) {
  dbgc_ierr(ctx, "dbgripxdml_exec_dmlact_not_built", 0);
}
uint16_t *dbgrip_xact_mode(dbgc *ctx) {
  dbgc_ierr(ctx, "dbgrip_xact_mode_not_built", 0);
}
uint16_t *dbgrip_xact_depth(dbgc *ctx) {
  dbgc_ierr(ctx, "dbgrip_xact_depth_not_built", 0);
}
int dbgrip_insdrv(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, void *buf, uint32_t stop) {
  dbgc_ierr(ctx, "dbgrip_insdrv_not_built", 0);
}
int dbgripinsd2_insdrv_2(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, void *buf, uint32_t stop, dbgrippred *pred) {
  dbgc_ierr(ctx, "dbgripinsd2_insdrv_2_not_built", 0);
}
int dbgrip_insdrv_clntmem(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, void **vals, uint16_t *lens, uint32_t stop) {
  dbgc_ierr(ctx, "dbgrip_insdrv_clntmem_not_built", 0);
}
int dbgripinxi_init(dbgc *ctx, dbgripinx *inx, uint32_t rid, uint16_t keyfid, uint32_t keytype, uint16_t recsz,
                    uint32_t cap) {
  dbgc_ierr(ctx, "dbgripinxi_init_not_built", 0);
}
void *dbgripinxgnr_get_newrecb(dbgc *ctx, dbgripinx *inx) {
  dbgc_ierr(ctx, "dbgripinxgnr_get_newrecb_not_built", 0);
}
uint32_t dbgripinxar_add_record(dbgc *ctx, dbgripinx *inx, uint32_t klen) {
  dbgc_ierr(ctx, "dbgripinxar_add_record_not_built", 0);
}
int dbgripinxd_insnx_drv(dbgc *ctx, uint32_t rid, dbgrippred *pred, dbgripinx **inxref) {
  dbgc_ierr(ctx, "dbgripinxd_insnx_drv_not_built", 0);
}
void dbgripinxrs_reset(dbgripinx *inx) {
  dbgc *ctx = nullptr;
  dbgc_iget_diagctx(&ctx);
  dbgc_ierr(ctx, "dbgripinxrs_reset_not_built", 0);
}
int dbgripinxdt_destroy(dbgc *ctx, dbgripinx *inx) {
  dbgc_ierr(ctx, "dbgripinxdt_destroy_not_built", 0);
}
extern const dbgripdmlact dbgripdmlacttab[DBGRIP_DMLACT_COUNT] = {};

}  // extern "C"
