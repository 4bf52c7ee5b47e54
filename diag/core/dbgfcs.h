// The definition registry: per library and definition kind, a pointer to a
// compiled-in table of definition records, named by gid. One process-wide
// table shared by every context; a table stays until its last reference
// unregisters it.
#ifndef QUILL_DIAG_CORE_DBGFCS_H
#define QUILL_DIAG_CORE_DBGFCS_H

#include <cstddef>
#include <cstdint>

#include "diag/core/dbgf.h"

extern "C" {

// One registration per (library, kind).
struct RegDef {
  uint32_t version;
  uint32_t elsize;
  uint32_t count;                   // rows, including the empty row 0
  uint32_t refcnt;
  RegDef *next;                     // never set: nothing superseded is kept
  const void *const *tab;           // NULL while nothing is registered
  const void *const *ident;         // the table pointer as registered
};
extern RegDef dbgfcsRegDefTab[DBGF_LIB_COUNT][DBGF_KIND_COUNT];

// Counts the changes of any row: a table set or removed. A reader that
// keeps a definition or a name looked up by gid keeps the count it read
// before the look-up and looks again once the count differs.
extern uint32_t dbgfcsRegGen;
inline uint32_t dbgfcsRegGeneration() { return __atomic_load_n(&dbgfcsRegGen, __ATOMIC_ACQUIRE); }

// Library table: rows 0 and 20 are empty.
struct dbgfcsLibDef {
  uint32_t flags;
  uint32_t group;
  const char *name;
  const char *desc;
};
extern const dbgfcsLibDef dbgfcsLibDefTab[DBGF_LIB_COUNT + 1];

// Kind table: rows 0..4 are empty.
enum { DBGFCS_KIND_NOUNIQ = 0x1 };   // exempt from the name-uniqueness check
typedef int (*dbgfcsDumpCbf)(dbgc *ctx, const void *def);
typedef const void *(*dbgfcsConvCbf)(dbgc *ctx, const void *def, uint32_t version);
typedef void (*dbgfcsRegNfyCbf)(dbgc *ctx, uint32_t lib, uint32_t kind, uint32_t rows,
                                uint32_t registered, uint32_t zero);
struct dbgfcsIlcsDef {
  uint32_t flags;
  uint32_t version;                 // current version of the kind
  const char *name;
  const char *desc;
  uint32_t recsize;
  uint32_t nameoff;                 // byte offset of the name in a record
  dbgfcsDumpCbf dump;
  dbgfcsConvCbf conv;
  dbgfcsRegNfyCbf regnfy;
};
extern const dbgfcsIlcsDef dbgfcsIlcsDefTab[DBGF_KIND_COUNT];

// The name of a definition of a kind (NULL for none).
const char *dbgfcsDefName(uint32_t kind, const void *def);

void dbgfcsIlcsRegister(dbgc *ctx, uint32_t lib, uint32_t kind, uint32_t version,
                        uint32_t elsize, uint32_t count, const void *const *table);
void dbgfcsIlcsUnRegister(dbgc *ctx, uint32_t lib, uint32_t kind, const void *const *table);

// One kind of a library's compiled-in tables, so that a library lists its
// tables once and registers or unregisters them all in one call.
struct dbgfcsRegRow {
  uint32_t kind;
  uint32_t version;
  uint32_t elsize;
  uint32_t rows;                    // including the empty row 0
  const void *const *tab;
};
#define DBGFCS_REG_ROW(k, v, T, tab) \
  {k, v, uint32_t(sizeof(T)), uint32_t(sizeof(tab) / sizeof(tab[0])), tab}
void dbgfcsIlcsRegisterRows(dbgc *ctx, uint32_t lib, const dbgfcsRegRow *rows, size_t n);
void dbgfcsIlcsUnRegisterRows(dbgc *ctx, uint32_t lib, const dbgfcsRegRow *rows, size_t n);
const void *dbgfcsIlcsGetDef(dbgc *ctx, uint32_t gid);
const void *dbgfcsIlcsGetNextDef(dbgc *ctx, uint32_t kind, uint32_t lib, uint32_t *cursor);
uint32_t dbgfcsIlcsGetDefByName(dbgc *ctx, uint32_t kind, uint32_t lib, const char *name,
                                size_t len, const void **def);
uint32_t dbgfcsNameToGid(dbgc *ctx, uint32_t kind, const char *libname, const char *name);
int dbgfcsParseName(dbgc *ctx, uint32_t kind, const char *text, uint32_t *lib, uint32_t *gid);
uint32_t dbgfcsSearchLibByName(dbgc *ctx, const char *text, size_t len);
const char *dbgfcsLibName(dbgc *ctx, uint32_t lib);
uint32_t dbgfcsGetLibGroup(dbgc *ctx);
RegDef *dbgfcsGetRegisterDef(dbgc *ctx, uint32_t lib, uint32_t kind);
uint32_t dbgfcsSearchName(const RegDef *reg, const dbgfcsIlcsDef *kindrow, uint32_t ignored,
                          const char *name, size_t len);
void dbgfcsIlcsDumpDef(dbgc *ctx, uint32_t gid);

// Name-uniqueness check run at registration (options bit value 1).
struct dbgfcsHashEnt {
  uint32_t hash;
  const void *def;
};
void dbgfcsCheckNameUniqueness(dbgc *ctx, uint32_t lib, uint32_t kind);
// Adds a definition; returns the definition already there under the same
// name, else NULL.
const void *dbgfcsAddHashTab(dbgc *ctx, dbgfcsHashEnt *tab, uint32_t nent, uint32_t kind,
                             const void *def);
const void *dbgfcsLookupHashTab(dbgc *ctx, const dbgfcsHashEnt *tab, uint32_t nent,
                                uint32_t kind, const void *def);

// Attaches the registry to a context and registers library 1's tables.
void dbgfcsInitDiagCtx(dbgc *ctx);

}  // extern "C"

#endif
