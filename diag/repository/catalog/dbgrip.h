// The relation catalogue: the compiled-in, read-only description of every
// relation and view of the repository (entries indexed by relation id, each
// with its field, key and row-source tables), its lookups, the external
// relation relmd_ext that lists it, and the application functions that
// view texts call.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIP_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIP_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/engine/dbgrmapi.h"

extern "C" {

struct dbgc;
struct dbgripvif;

enum : uint32_t {
  DBGRIP_RID_COUNT = 100,          // relation ids 0..99; entry 100 ends the table
  DBGRIP_RID_END = 0xFFFF,         // end entry; with a name: look up by name
  DBGRIP_OBJID_END = 0xFFFFFFFFu,
  DBGRIP_ID_END = 0xFFFF,          // field and key tables end here
  DBGRIP_NOSLOT = 0xFFFF,          // fixed-length field: no length slot
  DBGRIP_GUROID_NONE = 0x7FFFFFFF,
  DBGRIP_MAX_RECORD = 4814,        // largest record of a relation or view
  DBGRIP_SQLNAME_SIZE = 24,
  DBGRIP_MAX_KEYS = 5,
  DBGRIP_MAX_KEY_FIELDS = 7,
};

// Catalogue flags (`flag`).
enum : uint32_t {
  DBGRIP_F_FETCHCB = 0x0001,       // rows come from the entry's fetch callback
  DBGRIP_F_REGISTERED = 0x0002,    // created, migrated and destroyed with the schema
  DBGRIP_F_NOTSTORED = 0x0004,     // no relation file
  DBGRIP_F_0008 = 0x0008,          // carried only
  DBGRIP_F_TEST = 0x0010,          // registered only in test mode
  DBGRIP_F_RELFLAG8 = 0x0020,      // created with the engine's relation flag 8
  DBGRIP_F_PHASE1 = 0x0040,        // created before all others
  DBGRIP_F_PARSED = 0x0080,        // run time: built from a parsed view text
  DBGRIP_F_PUBLIC = 0x0100,        // public view
  DBGRIP_F_INIT = 0x0200,          // init action after creation
  DBGRIP_F_NOVERSUM = 0x0400,      // not in the schema version sum
  DBGRIP_F_NOSQL = 0x0800,         // not in the SQL view scripts
  DBGRIP_F_VIEW = 0x1000,          // defined by its view text
  DBGRIP_F_DECLARED = 0x2000,      // field table declares the view's record
  DBGRIP_F_CALLERTEXT = 0x4000,    // run time: view text from the predicate
  DBGRIP_F_CATALOGUED = 0x8000,    // every catalogue entry
};

// Field flags (`flg`).
enum : uint16_t {
  DBGRIP_FF_NOTNULL = 0x1,
  DBGRIP_FF_STDSURR = 0x2,         // the engine's standard surrogate of the type
};

// Field entry.
struct dbgripfi {
  uint32_t rid;                    // owning relation; 0xFFFF in view fields
  uint16_t fid;                    // position; 0xFFFF ends the table
  const char *fname;               // null ends a declared view table
  uint16_t flg;                    // DBGRIP_FF_*
  uint16_t dtyp;                   // DBGRM_T_*; 0 in view fields
  uint16_t recsz;                  // size of the whole record
  uint16_t size;                   // maximum value size (text: with its NUL)
  uint16_t foff;                   // value offset in the record
  uint16_t loff;                   // u16 length slot, or DBGRIP_NOSLOT
  const void *surr;                // user-defined surrogate, or null
  uint16_t vlen;                   // fixed value length; surrogate length
  uint16_t broid;                  // view fields: base row source; 0xFFFF
  uint32_t guroid;                 // view fields: row-source object id
  uint32_t vflg;                   // view fields (run time)
  uint32_t vpos;                   // view fields: position in the row source
  const char *vfunc;               // view fields: function text
  uint32_t vconv;                  // view fields: conversion
};

// Key entry.
struct dbgripki {
  uint32_t rid;
  uint16_t kid;                    // position; 0xFFFF ends the table
  const char *kname;
  const char *const *kfn;          // field names, null-terminated
  uint16_t flg;
};

// Row-source entry; the catalogue holds only end entries.
struct dbgriprsob {
  uint16_t idx;                    // 0xFFFF ends the table
  uint32_t objid;                  // DBGRIP_GUROID_NONE when built
  uint16_t flg;
  uint32_t rid;
  const char *rname;
  const char **jkeys;
  const char **gkeys;
  const char **okeys;
  int32_t odir;
  const char *cond;
  int32_t gdir;
  const char *having;
};

// Relation entry.
struct dbgripri {
  uint32_t rid;
  const char *rname;
  uint32_t flag;
  uint32_t ver;                    // current version
  uint32_t cmpv;                   // oldest version that migrates to ver
  uint16_t fcnt;                   // field entries (0 for views)
  uint32_t est;                    // expected rows, 0 = none
  const dbgripfi *fifp;
  const dbgripki *kifp;
  dbgripfcb *fcb;
  uint32_t objid;
  uint32_t jmode;                  // 0 here; views at run time 1..6
  const dbgriprsob *rsobp;
  dbgripvif *vifp;                 // null here
  char sqlname[DBGRIP_SQLNAME_SIZE];
  const char *vtext;               // create-view text of a view
};

extern const dbgripri dbgriprit[DBGRIP_RID_COUNT + 1];

// Lookups. Modes of dbgrip_get_rinfo_full: 0 by relation id, 1 by name
// (without case), 2 by object id; the first match from entry 0 wins.
const dbgripri *dbgrip_get_rinfo_full(dbgc *ctx, uint32_t mode, uint32_t rid, const char *name,
                                      uint32_t objid);
uint32_t dbgripgri_get_rid(dbgc *ctx, const char *name);           // 0xFFFF: unknown
uint16_t dbgripmfn_map_fname2fid(dbgc *ctx, uint32_t rid, const char *fname);
uint32_t dbgripgcrc_get_cachrel_count(void);
int dbgrip_caseinc_namecmp(const char *a, const char *b);           // 1 when equal

// The entry of a relation id, refusing ids outside the catalogue: null for
// 0xFFFF (the caller goes by name), an internal error "dbgrip_rinfo_rid"
// with the id for any other id of 100 or more.
const dbgripri *dbgrip_rinfo_rid(dbgc *ctx, uint32_t rid);

// The fetch callback of relmd_ext: one row per catalogue entry.
void dbgriprmdx_relmd_ext_cb(dbgc *ctx, void **state, void *hdl, void *vals, uint16_t **lens,
                             uint32_t *eod, uint16_t op, int32_t keyid, void **lowv,
                             uint16_t *lowl, void **highv, uint16_t *highl);
enum : uint32_t { DBGRIP_RMDX_STATE_SIZE = 100 };

// Application functions. The evaluator's value element begins with the
// value pointer and its i16 length; the checks of a function also read
// what the argument is: its type, whether it is a column or a literal and
// a column's name as written.
enum : uint32_t { DBGRIPAF_ARG_COLUMN = 0x1, DBGRIPAF_ARG_LITERAL = 0x2 };
struct dbgripafel {
  void *data;
  int16_t len;                     // 0: empty
  uint32_t type;                   // field type code
  uint32_t flags;                  // DBGRIPAF_ARG_*
  const char *name;                // a column's name, else null
};
enum : uint16_t { DBGRIPAF_COMPUTE = 1, DBGRIPAF_VALIDATE = 4 };
struct dbgripafreq {
  uint16_t mode;
  uint16_t argc;
  dbgripafel **args;
  dbgripafel *result;
  void *appctx;
  uint32_t reserved;
  uint32_t errnum;                 // raised by validation: 48264
  uint32_t rid;                    // relation of the call; 0xFFFF unknown
};
typedef void dbgripafcbf(dbgc *ctx, dbgripafreq *req);

enum : uint32_t { DBGRIP_AF_COUNT = 18, DBGRIP_AF_EXTERNAL = 0x1 };
struct dbgripaf {
  const char *name;                // null ends the table
  dbgripafcbf *fn;                 // null ends the table
  uint32_t typ;                    // result type
  uint16_t size;                   // result size (text: with its NUL)
  uint32_t reserved;
  uint32_t flags;                  // DBGRIP_AF_EXTERNAL: callable from user queries
};
extern const dbgripaf dbgrip_appfunc[DBGRIP_AF_COUNT + 1];

// Resolver: the first row whose name begins with `name` (without case).
// Unknown: *fn is set to null and the other outputs are left alone.
void dbgripaf_app_func(dbgc *ctx, const char *name, uint32_t *typ, uint16_t *size,
                       dbgripafcbf **fn, uint32_t *reserved);
// 1 when a row matches and its flags are 0.
int dbgripis_app_func(dbgc *ctx, const char *name);

}  // extern "C"

#endif
