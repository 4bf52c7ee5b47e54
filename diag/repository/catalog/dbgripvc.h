// Schema versions: the schema version sum, the control row's match, the
// version check of an opened relation, the initialised mark in the file
// header's client-info words, and migration of one or all relations.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPVC_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPVC_H

#include <cstdint>

#include "diag/repository/catalog/dbgrip.h"

extern "C" {

struct dbgc;
struct dbgrmmdrh;
struct dbgripitcx;
struct dbgrupctl_rec;
struct dbgrmmdfdef;
struct dbgrmmdkdef;

// Version-check answers.
enum : uint32_t { DBGRIPVC_CURRENT = 1, DBGRIPVC_RECREATE = 2, DBGRIPVC_REINIT = 3, DBGRIPVC_MIGRATE = 4 };
// The control row's schema version when no sum is stored yet.
enum : uint32_t { DBGRIPVC_SCHEMA_VERSION = 2 };
enum : uint32_t { DBGRIPVC_MAX_FIELDS = 80, DBGRIPVC_MAX_KEYS = 5 };
enum : uint16_t { DBGRIPVC_INIT_DONE = 0x1 };
enum {
  DBGRIPVC_ERR_NOMIGRATE = 48313,
  DBGRIPVC_ERR_TOOOLD = 48317,
  DBGRIPVC_ERR_TOONEW = 48318,
  DBGRIPVC_ERR_MISMATCH = 48322,
};

// The client-info words seen as a record: word 0 = state << 16 | spare1.
struct dbgripci {
  uint16_t state;
  uint16_t spare1;
  uint32_t spare2;
};

uint32_t dbgripgsvs_get_schema_versum(void);
int dbgripsvsm_schema_versum_matched(dbgc *ctx, const dbgrupctl_rec *row);
// 1 when the home's control row matches; raises 48321 or 48322 (name).
int dbgripchvdv_check_hvd_version(dbgc *ctx, const char *name);
int dbgripnsm_need_schema_migration(dbgc *ctx, uint32_t sum);
void dbgripmsn_migrate_schema_main(dbgc *ctx, uint32_t sum, int swallow);
// 1, or 0 with the error kept.
int dbgripams_automigr_schema(dbgc *ctx, uint32_t opts);
int dbgripmr_migrate_relation(dbgc *ctx, uint32_t rid, uint32_t opts);
// Definition sets for migration; raise on failure.
void dbgripcfd_create_flddefs(dbgc *ctx, const dbgripri *ri, dbgrmmdrh **defs, uint32_t max, uint32_t *count);
void dbgripckd_create_keydefs(dbgc *ctx, const dbgripri *ri, dbgrmmdkdef *defs, uint32_t max, uint32_t *count);

uint32_t dbgriprvc_rltn_version_check(dbgc *ctx, dbgripitcx *itcx, int first);
int dbgriphokm_home_okto_migrate(dbgc *ctx, dbgripitcx *itcx);
// Client-info words; raise on failure.
void dbgripsrhci_set(dbgc *ctx, const char *name, const dbgripci *ci);
void dbgripgrhci_get(dbgc *ctx, dbgrmmdrh *rh, uint32_t words[2], dbgripci *ci);

}  // extern "C"

#endif
