// The repository control row of a home (relation HVD_CONTROL): its
// creation with the defaults, reading, the retention policies and the
// schema version sum.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRUPCTL_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRUPCTL_H

#include <cstddef>
#include <cstdint>

#include "platform/nls/ldi.h"

extern "C" {

struct dbgc;
struct dbgrippred;

// The record of HVD_CONTROL as the catalogue lays it out (124 bytes).
#pragma pack(push, 4)
struct dbgrupctl_rec {
  uint32_t hvdid;
  uint32_t longp_policy;
  uint32_t shortp_policy;
  ldidate last_mod_time;
  uint16_t last_mod_time_len;
  uint16_t pad1;
  ldidate last_autoprg_time;
  uint16_t last_autoprg_time_len;
  uint16_t pad2;
  ldidate last_manuprg_time;
  uint16_t last_manuprg_time_len;
  uint16_t pad3;
  uint32_t hvddir_version;
  uint32_t hvdschm_version;
  uint32_t hvdschmv_summary;
  uint32_t hvdalert_version;
  ldidate create_time;
  uint16_t create_time_len;
  uint16_t pad4;
};
#pragma pack(pop)
static_assert(sizeof(dbgrupctl_rec) == 124, "HVD_CONTROL record");
static_assert(offsetof(dbgrupctl_rec, shortp_policy) == 8 && offsetof(dbgrupctl_rec, last_mod_time) == 12 &&
                  offsetof(dbgrupctl_rec, last_mod_time_len) == 32 &&
                  offsetof(dbgrupctl_rec, last_autoprg_time_len) == 56 &&
                  offsetof(dbgrupctl_rec, last_manuprg_time_len) == 80 &&
                  offsetof(dbgrupctl_rec, hvddir_version) == 84 &&
                  offsetof(dbgrupctl_rec, hvdschmv_summary) == 92 && offsetof(dbgrupctl_rec, create_time) == 100 &&
                  offsetof(dbgrupctl_rec, create_time_len) == 120,
              "HVD_CONTROL field offsets");

enum : uint32_t {
  DBGRUPCTL_LONGP_DEFAULT = 8760,   // hours: 365 days
  DBGRUPCTL_SHORTP_DEFAULT = 720,   // hours: 30 days
  DBGRUPCTL_FID_SHORTP = 1,
  DBGRUPCTL_FID_LONGP = 2,
  DBGRUPCTL_FID_LASTMOD = 3,
  DBGRUPCTL_FID_HVDID = 0,
  DBGRUPCTL_FID_SUM = 8,
  DBGRUPCTL_PRED = 8,               // canned predicate "hvdid = :1"
};
enum { DBGRUPCTL_ERR_FIELD = 48314, DBGRUPCTL_ERR_NUMBER = 48467 };

// The value of the version fields of rows stored before they existed.
extern const uint32_t dbgructl_default_hvdv;

// One {field name, value text} pair of SET CONTROL.
struct dbgrupctl_pair {
  const char *name;
  const char *value;
};
struct dbgrupctl_list {
  uint32_t count;
  const dbgrupctl_pair *pairs;
};

// 1, or 0 with the error kept, unless stated.
int dbgrupctl_init(dbgc *ctx);
// 1 when the current home's row was read into rec, 0 when there is none;
// raises errors of the relation layer.
int dbgruprac_read_hvdctl(dbgc *ctx, dbgrupctl_rec *rec);
void dbgrupsacp_setup_hvdctl_query(dbgc *ctx, dbgrippred *pred);
// Raises on failure.
int dbgrupuac_update_hvdcntl(dbgc *ctx, dbgrippred *pred, dbgrupctl_rec *rec);
int dbgrupsac_set_hvd_control(dbgc *ctx, const dbgrupctl_list *list);
// -1 leaves a policy unchanged.
int dbgrupspp_set_pgpol(dbgc *ctx, int32_t shortp, int32_t longp);
int dbgruprfid_refresh_hvdid(dbgc *ctx);
int dbgrupusv_update_schema_version(dbgc *ctx, uint32_t sum);
uint64_t dbgrup_conv_str2ub8(const char *text);

}  // extern "C"

#endif
