// Schema changes of stored relations: migration of a relation file to the
// definition the current code registers, adding a field, deleting a key by
// name and disabling a key found damaged. Each returns 1, or 0 with the
// error kept on the error stack.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMMDMR_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMMDMR_H

#include <cstdint>

#include "diag/repository/engine/dbgrmmd.h"

extern "C" {

struct dbgc;

// One registered key. key_obj and key are written by the migration: the
// stored key of the same name (object number and descriptor), or -1 and
// null.
enum { DBGRMMDMR_KEY_FIELDS = 5 };
struct dbgrmmdkdef {
  const char *name;
  int16_t field_cnt;                                  // 1..5
  const char *fields[DBGRMMDMR_KEY_FIELDS];
  int16_t key_obj;
  const dbgrmkd *key;
};

// Options of the migration.
enum : uint32_t {
  DBGRMMDMR_OPT_NEWER = 0x1,        // refuse a newer stored version; no internal error on failure
  DBGRMMDMR_OPT_SKIP = 0x2,         // a relation that cannot be opened is skipped
};
enum : uint32_t { DBGRMMDMR_KEEP_VERSION = 0xFFFFFFFFu };
enum {
  DBGRMMDMR_ERR_NEWER = 48252,
  DBGRMMDMR_ERR_REFUSED = 48254,
  DBGRMMDMR_ERR_NOTNULL = 48243,
};

// def: a handle built with dbgrmmdcf_create_field only; the migration owns
// it and closes it before returning.
int dbgrmmdmr_migrate_relation(dbgc *ctx, dbgrmmdrh *def, const char *name, dbgrmmdkdef *keys, int16_t key_cnt,
                               uint32_t version, uint32_t options);
// version DBGRMMDMR_KEEP_VERSION keeps the shared version.
int dbgrmmdaf_add_field(dbgc *ctx, dbgrmmdrh *rh, const dbgrmmdfd *fd, uint32_t version);
int dbgrmmddk_delete_key(dbgc *ctx, dbgrmmdrh *rh, const char *name);
// Never waits for the relation lock: a busy lock leaves the key enabled.
int dbgrmmddk_disable_key(dbgc *ctx, dbgrmmdrh *rh, int16_t slot);
// For readers that found a key page of the slot damaged and are about to
// raise: disables the key, dropping any error of its own.
void dbgrmmd_disable_damaged_key(dbgc *ctx, dbgrmmdrh *rh, int16_t slot);

}  // extern "C"

#endif
