// Product types, repository services and file extensions: the compiled-in
// tables, the product types a context defines at run time (most recently
// used first), and the prefixes of error-handling frames.
#ifndef QUILL_DIAG_CORE_DBGFPS_H
#define QUILL_DIAG_CORE_DBGFPS_H

#include <cstdint>

extern "C" {

struct dbgc;

enum {
  DBGFPS_NAME_MAX = 8,              // product-type name
  DBGFPS_CUSTAFN_MAX = 64,          // custom alert file name
  DBGFPS_RT_MAX = 64,               // run-time product types per context
  DBGFPS_CTPROD_MAX = 11,
  DBGFPS_SVC_MAX = 14,
  DBGFPS_FILEEXT_MAX = 18,
  DBGFPS_SVCMASK_ALL = 0x7ffe,
  DBGFPS_SVCMASK_DEFAULT = 0x7f9e,
};

// Product-type flags.
enum {
  DBGFPS_PROD_MEMONLY = 0x1,        // no home directories are created
  DBGFPS_PROD_CUSTAFN = 0x2,        // text alert file named after the custom name
  DBGFPS_PROD_HOMEAFN = 0x4,        // text alert file named after the home
};

struct dbgfpsProdDef {
  uint32_t id;
  const char *name;
  uint32_t svcmask;
  uint32_t flags;
  const char *custafn;              // NULL when none
};

struct dbgfpsSvcDef {
  uint32_t id;
  const char *dir;
  uint32_t extid;                   // 0 = none
  uint32_t flags;                   // 1 created in each new home; 2 the ir service
};

struct dbgfpsFileExtDef {
  uint32_t id;
  const char *ext;                  // without the dot
  uint32_t flags;                   // 1 interpreter scripts, 2 spool files
};

// Run-time product types: a circular list from the context heap.
struct dbgfpsDefNode {
  dbgfpsDefNode *next;
  dbgfpsDefNode *prev;
  dbgfpsProdDef def;
  char name[DBGFPS_NAME_MAX + 1];
};
struct dbgfpsDefList {
  dbgfpsDefNode *first;
  dbgfpsDefNode *last;
  uint32_t count;
};

extern const dbgfpsProdDef dbgfcsHvdProdDefTab[DBGFPS_CTPROD_MAX + 2];
extern const dbgfpsSvcDef dbgfcsHvdSvcDefTab[DBGFPS_SVC_MAX + 2];
extern const dbgfpsFileExtDef dbgfcsFileExtDefTab[DBGFPS_FILEEXT_MAX + 2];
extern const char *const dbgfcsEMPrefDefTab[];

const dbgfpsProdDef *dbgfps_lookup_ctproddef_by_id(uint32_t id);
const dbgfpsProdDef *dbgfps_lookup_ctproddef_by_name(dbgc *ctx, const char *name);
const dbgfpsProdDef *dbgfps_lookup_rtproddef_by_id(dbgc *ctx, uint32_t id);
const dbgfpsProdDef *dbgfps_lookup_rtproddef_by_name(dbgc *ctx, const char *name);
const dbgfpsProdDef *dbgfps_lookup_proddef_by_id(dbgc *ctx, uint32_t id);
const dbgfpsProdDef *dbgfps_lookup_proddef_by_name(dbgc *ctx, const char *name);
const dbgfpsProdDef *dbgfps_get_proddef_by_id(dbgc *ctx, uint32_t id);
const dbgfpsProdDef *dbgfps_get_proddef_by_name(dbgc *ctx, const char *name);
const dbgfpsProdDef *dbgfps_define_product_type(dbgc *ctx, uint32_t id, const char *name,
                                                uint32_t svcmask, uint32_t flags,
                                                const char *custafn);
dbgfpsProdDef *dbgfps_add_proddef(dbgc *ctx, uint32_t id, const char *name, uint32_t svcmask,
                                  uint32_t flags, const char *custafn);
void dbgfps_init_proddef(dbgc *ctx, dbgfpsProdDef *def, uint32_t id, const char *name,
                         uint32_t svcmask, uint32_t flags, const char *custafn);
dbgfpsDefList *dbgfps_new_proddeflist(dbgc *ctx);
dbgfpsDefNode *dbgfps_new_proddefnode(dbgc *ctx);

const dbgfpsSvcDef *dbgfps_get_svcdef_by_id(dbgc *ctx, uint32_t id);
int dbgfps_is_svc_enabled_for_prod(dbgc *ctx, uint32_t prodid, uint32_t svcid,
                                   uint32_t flagmask);
const dbgfpsFileExtDef *dbgfcsFileExtGetDefById(dbgc *ctx, uint32_t id);
const char *const *dbgfcsGetEMPrefixes(void);

// Exported forwarders.
int dbgfcsHvdSvcEnab(dbgc *ctx, uint32_t svcid);
int dbgfcsHvdProdSvcEnab(dbgc *ctx, uint32_t prodid, uint32_t svcid, uint32_t flagmask);
const dbgfpsProdDef *dbgfcsHvdProdGetDefByName(dbgc *ctx, const char *name);
const dbgfpsProdDef *dbgfcsHvdProdGetDefById(dbgc *ctx, uint32_t id);
const dbgfpsProdDef *dbgfcsHvdProdGetDefById2(uint32_t id);
const dbgfpsSvcDef *dbgfcsHvdSvcGetDefById(dbgc *ctx, uint32_t id);
const dbgfpsProdDef *dbgfcsGetHvdProdDefTab(void);
const dbgfpsSvcDef *dbgfcsGetHvdSvcDefTab(void);

}  // extern "C"

#endif
