// Component invalidation: one mark per component in HVD_INVALIDATION, the
// table of components with their cleanup callbacks, and the upsert that
// writes a mark.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRUINV_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRUINV_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct dbgc;
struct dbgripitcx;

typedef int dbgruinvcbf(dbgc *ctx, void *arg);
struct dbgruinv_compdef {
  uint32_t compid;
  const char *name;
  uint32_t w1;
  uint32_t w2;
  dbgruinvcbf *cleanup;
};
enum : uint32_t { DBGRUINV_END = 0xFFFF, DBGRUINV_COMP_FOO = 0, DBGRUINV_COMP_HM = 1, DBGRUINV_RID = 1 };
extern const dbgruinv_compdef dbgruinvt[3];

// The record of HVD_INVALIDATION as the catalogue lays it out (20 bytes).
#pragma pack(push, 4)
struct dbgruinv_rec {
  uint32_t compid;
  uint32_t unused[2];
  uint32_t valid;
  uint32_t unused2;
};
#pragma pack(pop)
static_assert(sizeof(dbgruinv_rec) == 20 && offsetof(dbgruinv_rec, valid) == 12, "HVD_INVALIDATION record");

int dbgruinviv_is_valid(dbgc *ctx, uint32_t compid, uint32_t *valid);
int dbgruinvi_invalidate_int(dbgc *ctx, uint32_t compid, uint32_t valid);
int dbgruinvc_cleanup(dbgc *ctx, uint32_t compid, void *arg);
uint32_t dbgruiuc_inv_upsert_cbf(dbgc *ctx, dbgripitcx *itcx, void *mark, uint32_t action);
int dbgrupinvf_invalidate_foo(dbgc *ctx, void *arg);

}  // extern "C"

#endif
