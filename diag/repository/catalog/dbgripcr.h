// Schema creation from the catalogue: the two set-up phases of a home,
// creation of a relation (fields, keys, init action, the initialised mark),
// creation when an open finds a relation missing, repair creation, destroy,
// init actions and the alert of an error that creation swallows.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPCR_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPCR_H

#include <cstdint>

#include "diag/repository/catalog/dbgrip.h"

extern "C" {

struct dbgc;
struct dbgrmmdrh;
struct dbgripitcx;

// Create options.
enum : uint32_t {
  DBGRIPCR_EXISTS_OK = 0x1,        // an existing relation is success
  DBGRIPCR_NO_INIT = 0x2,          // skip the init action
};
// Relation-file flags composed for the engine's create-relation.
enum : uint32_t {
  DBGRIPCR_RF_STORED = 0x1,
  DBGRIPCR_RF_INIT = 0x2,
  DBGRIPCR_RF_NOINIT = 0x4,        // made without its init action (open or repair)
  DBGRIPCR_RF_FLAG8 = 0x8,
  DBGRIPCR_RF_VIEW = 0x20,
};
// Creation answers for a relation an open finds missing.
enum : uint32_t { DBGRIPCR_REFUSE = 1, DBGRIPCR_NOINIT = 2, DBGRIPCR_WITHINIT = 3 };
// Auto-creation phases.
enum : uint32_t { DBGRIPCR_PHASE1 = 1, DBGRIPCR_PHASE2 = 2, DBGRIPCR_BOTH = 3 };
enum : uint32_t { DBGRIPCR_INIT_DEPTH_MAX = 10, DBGRIPCR_ALERT_BUF = 1024 };
// The alert of a swallowed error.
enum : uint32_t { DBGRIPCR_ALERT_TYPE = 3, DBGRIPCR_ALERT_COMP = 17104911, DBGRIPCR_ALERT_LEVEL = 8 };
enum { DBGRIPCR_ERR_CREATE = 48316, DBGRIPCR_ERR_NONAME = 48321 };

// The schema phases of a home; raise the kept error on failure.
void dbgripp1is_phase1_init_schema(dbgc *ctx);
void dbgripp2is_phase2_init_schema(dbgc *ctx);
// Auto-creation; 1, or 0 with the error kept.
int dbgripacrr_autocrea_regrltn(dbgc *ctx, uint32_t opts);
int dbgripacrr2_autocrea_regrltn_2(dbgc *ctx, uint32_t opts, uint32_t phase);

// Opens the iterator's relation, creating it once when it is missing;
// 1, raises on failure.
int dbgriporc_openrel_wcreate(dbgc *ctx, dbgripitcx *itcx);
uint32_t dbgripgacrc_get_autocrea_rc(dbgc *ctx, dbgripitcx *itcx);

// One relation with its init action and mark; 1, raises 48316 (name).
int dbgripc1r_create_one_rltn(dbgc *ctx, const dbgripri *ri, uint32_t opts, uint32_t fflags);
// The relation file, fields and keys; 1, or 0 with the error kept. The
// handle slot may be null; althome null is the current home.
int dbgripcr3_create_relation_3(dbgc *ctx, const dbgripri *ri, uint32_t opts, uint32_t fflags,
                                dbgrmmdrh **slot, const char *althome);
int dbgripcr2_create_relation_2(dbgc *ctx, uint32_t rid, uint32_t opts, uint32_t fflags, dbgrmmdrh **slot,
                                const char *althome);
// Every key of the entry; raise on failure.
void dbgripckbr_create_key_by_rifp(dbgc *ctx, const dbgripri *ri, uint32_t kflags, dbgrmmdrh **slot);
void dbgripcrk_create_key(dbgc *ctx, uint32_t rid, uint32_t kflags, dbgrmmdrh **slot);
// Re-creates a catalogue relation for repair, marked, without its init
// action; 48321 (name) when the name is not catalogued.
void dbgripcfr_create_for_repair(dbgc *ctx, const char *name);

// Init actions; raise on failure.
void dbgripxiam_exec_initact_main(dbgc *ctx, uint32_t rid);
void dbgripxia_exec_init_action(dbgc *ctx, uint32_t rid);

// Destroy options: 0x1 a missing file is success. 1, or 0 with the error kept.
enum : uint32_t { DBGRIPCR_DESTROY_MISSING_OK = 0x1 };
int dbgripdr2_destroy_relation_2(dbgc *ctx, uint32_t rid, uint32_t opts, const char *althome);
int dbgripdrr_destroy_reg_rltn(dbgc *ctx);

// Writes the error stack as an alert "[what]: following error ...".
void dbgriprae_record_alert_errmsg(dbgc *ctx, const char *what);

}  // extern "C"

// Whether a relation's file is in the home (null: the current one); a
// home that cannot be asked counts as holding it, so that nothing is
// re-created over a file that may be there. Raises nothing.
bool dbgripcr_file_present(dbgc *ctx, const char *name, const char *althome);
// What a relation's file holds as a header: no file, a creation that never
// finished (short file, empty header: nothing stored, safe to make again),
// a damaged header (rows may be there: left for repair), or a sound one.
enum dbgripcr_hdr { DBGRIPCR_HDR_ABSENT, DBGRIPCR_HDR_UNFINISHED, DBGRIPCR_HDR_DAMAGED, DBGRIPCR_HDR_SOUND };
dbgripcr_hdr dbgripcr_header_state(dbgc *ctx, const char *name, const char *althome);
// The relation may be made (again) from the catalogue after an open or a
// sequence operation found it missing or unreadable; else 48316 (name) is
// raised over the errors, the file left for repair.
void dbgripcr_check_remake(dbgc *ctx, const char *name, const char *althome);
// The field-flag rules of a catalogue field (a not-null field has no
// surrogate; a standard surrogate excludes the field's own): internal error
// notnull_tag or stdsurr_tag with the field name and flags.
void dbgripcr_field_rules(dbgc *ctx, const dbgripfi *fi, const char *notnull_tag, const char *stdsurr_tag);
// The surrogate a catalogue field gives the engine: the type's standard
// one, the field's own, or none.
void dbgripcr_field_surrogate(const dbgripfi *fi, const void **value, uint16_t *len);

#endif
