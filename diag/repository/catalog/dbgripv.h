// Views: the parse of a create-view text into a view definition (relation
// entry, field entries, row-source templates and the view information
// block), the hint list, the parsed-view cache over kind 4 of the metadata
// cache, and user views stored in VIEW and VIEWCOL.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPV_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPV_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/catalog/dbgripit.h"

extern "C" {

struct dbgc;
struct kghds;
struct dbgvpctx;
struct dbgve_elem;

enum : uint32_t {
  DBGRIPV_MAX_ITEMS = 70,          // qualified-name slots of select, group-by, order-by
  DBGRIPV_NHINTS = 9,
  DBGRIPV_QUAL_SLOT = 31,          // 30 characters and a terminator
  DBGRIPV_STMT_BUF = 4096,         // statement text buffer of the split
  DBGRIPV_FUNC_BUF = 1024,         // rebuilt function text
  DBGRIPV_NAME_MAX = 64,           // VIEW.name
  DBGRIPV_TEXT_MAX = 3800,         // VIEW.text
  DBGRIPV_KEY_MAX = 128,           // cache key
  DBGRIPV_CACHE_KIND = 4,          // metadata cache kind of parsed views
  DBGRIPV_DEF_FLAGS = 0x108E,      // added to every parsed definition
  DBGRIPV_RID_VIEW = 8,
  DBGRIPV_RID_VIEWCOL = 9,
};

// Errors.
enum : uint32_t {
  DBGRIPV_ERR_EXISTS = 48328,      // a view of that name exists, no replace
  DBGRIPV_ERR_QUALNAME = 48332,    // (name) qualified name breaks the 30-character limits
  DBGRIPV_ERR_FUNCARG = 48338,     // (position) function argument neither field nor literal
  DBGRIPV_ERR_NOVIEW = 48339,      // (name) no such view
  DBGRIPV_ERR_TOOLONG = 48499,     // (name, length) name or text too long for VIEW
  DBGRIPV_ERR_COLCOUNT = 48938,    // column list and select list differ in length
  DBGRIPV_ERR_SELALL = 48939,      // select-all view
};

// Hint slots, in the order of the hint table.
enum : uint32_t {
  DBGRIPV_H_JORDER_ASC = 0,
  DBGRIPV_H_JORDER_DSC = 1,
  DBGRIPV_H_JEXISTS_ASC = 2,
  DBGRIPV_H_JEXISTS_DSC = 3,
  DBGRIPV_H_JNOTEXISTS_ASC = 4,
  DBGRIPV_H_JNOTEXISTS_DSC = 5,
  DBGRIPV_H_GROUPBY_ASC = 6,
  DBGRIPV_H_GROUPBY_DSC = 7,
  DBGRIPV_H_NOGBYCHECK = 8,
};
struct dbgriphint {
  uint32_t id;
  uint16_t present;
  uint32_t arg;                    // always 0
};
struct dbgriphintdef {
  uint32_t id;
  const char *word;
};
extern const dbgriphintdef hints[DBGRIPV_NHINTS];

// Qualified name: source and field, each NUL-terminated in its half.
struct dbgripifn {
  char qual[DBGRIPV_QUAL_SLOT];
  char fname[DBGRIPV_QUAL_SLOT];
};
static_assert(sizeof(dbgripifn) == 62, "qualified name is two 31-byte halves");

// View information block of a parsed view.
struct dbgripvif {
  const dbgripri *cat;             // catalogue entry, null for a user view
  const char *where;
  dbgripifn *sel[DBGRIPV_MAX_ITEMS];     // plain select items by position; null for functions
  uint16_t gbycnt;
  dbgripifn *gby[DBGRIPV_MAX_ITEMS];
  dbgriphint *hints;               // DBGRIPV_NHINTS slots, or null without a hint clause
  uint32_t oflag;                  // 1 without order by, else the parser's word (nonzero ascending)
  uint16_t obycnt;
  dbgripifn *oby[DBGRIPV_MAX_ITEMS];
  const char *having;
};

// Column list of a view.
struct dbgripcl {
  uint16_t count;
  const char *names[DBGRIPV_MAX_ITEMS];
  uint8_t flags[DBGRIPV_MAX_ITEMS];      // 1 for every name given
};

#pragma pack(push, 4)
// Record of VIEW (3916 bytes).
struct dbgripviewrec {
  uint64_t obj_id;
  char name[DBGRIPV_NAME_MAX + 1];
  uint16_t namelen;
  char text[DBGRIPV_TEXT_MAX + 1];
  uint16_t textlen;
  uint8_t ctime[20];
  uint16_t ctimelen;               // 0x7FFE: the engine stores the time of the write
  uint32_t scope;                  // 1 public
  uint32_t version;
  uint8_t pad[4];
};
static_assert(sizeof(dbgripviewrec) == 3916, "VIEW record");
static_assert(offsetof(dbgripviewrec, name) == 8 && offsetof(dbgripviewrec, namelen) == 74, "VIEW name");
static_assert(offsetof(dbgripviewrec, text) == 76 && offsetof(dbgripviewrec, textlen) == 3878, "VIEW text");
static_assert(offsetof(dbgripviewrec, ctime) == 3880 && offsetof(dbgripviewrec, ctimelen) == 3900, "VIEW time");
static_assert(offsetof(dbgripviewrec, scope) == 3904 && offsetof(dbgripviewrec, version) == 3908, "VIEW scope");
// Record of VIEWCOL (80 bytes).
struct dbgripvcolrec {
  uint64_t obj_id;
  uint32_t order_id;
  char name[DBGRIPV_NAME_MAX + 1];
  uint16_t namelen;
};
static_assert(sizeof(dbgripvcolrec) == 80 && offsetof(dbgripvcolrec, name) == 12 &&
                  offsetof(dbgripvcolrec, namelen) == 78,
              "VIEWCOL record");
#pragma pack(pop)
enum : uint16_t { DBGRIPV_LEN_WRITETIME = 0x7FFE };

// Parsed-view cache handle; lives in its own sub-heap.
struct dbgriplhdl {
  char *key;                       // upper-cased name ("dbgripl_cache_key")
  uint16_t keylen;
  char *home;                      // home path, or null for the current home
  kghds *heap;                     // the handle's sub-heap
  dbgripri *value;                 // the definition, null while it is built
  uint32_t kind;                   // DBGRIPV_CACHE_KIND
  uint16_t refcnt;                 // references of the view layer
  uint16_t stored;                 // 1 once in the metadata cache
  uint16_t storeref;               // the store's reference (holds without a pin) is live
};

// Parse and build. Parses answer 1, or 0 when the name has no view text;
// they raise their errors.
// The parse through the parsed-view cache fills the caller's entry (1), or
// answers 0 when the name has no view text. The view fetch callback serves
// a parsed view's rows from its row sources.
int dbgrippvc_parse_view_via_cache(dbgc *ctx, kghds *heap, const char *home, const char *name, dbgripri *def);
void dbgripvfcb_view_fetchcb(dbgc *ctx, void **state, void *hdl, void *vals, uint16_t **lens, uint32_t *eod,
                             uint16_t op, int32_t keyid, void **lowv, uint16_t *lowl, void **highv,
                             uint16_t *highl);
int dbgrippv_parse_view(dbgc *ctx, kghds *heap, const char *home, const char *name, dbgripri *def,
                        dbgriplhdl **hdl);
int dbgripgvtc_get_vtext_wcreate(dbgc *ctx, kghds *heap, const char *name, dbgripviewrec *rec, dbgripcl *cl,
                                 dbgripri *def);
// Splits a parsed create-view statement; `text` has DBGRIPV_STMT_BUF bytes
// and receives the statement, *select points into it.
void dbgripcvs_create_view_syntax(dbgc *ctx, dbgvpctx *stmt, dbgripcl *cl, char *text, char **select);
void dbgripbvd_build_viewdef(dbgc *ctx, kghds *heap, dbgripri *def, const dbgripviewrec *rec, const dbgripcl *cl,
                             dbgvpctx *sel);
void dbgripbvd_build_view_fielddef(dbgc *ctx, kghds *heap, dbgripri *def, const dbgripviewrec *rec,
                                   const dbgripcl *cl, dbgvpctx *sel);
void dbgripfnd_field_name_decompose(dbgc *ctx, kghds *heap, const char *name, dbgripifn **slot);
void dbgrippf_parse_function(dbgc *ctx, kghds *heap, dbgripfi *fi, const dbgve_elem *func);
// 1, or 0 with the error kept.
int dbgriplqh_query_hint(dbgc *ctx, const char *text, dbgriphint *list);
void dbgriplph_process_hint(dbgc *ctx, const char *word, dbgriphint *list);
// Row-source templates of a definition: one per source and an end entry.
void dbgripbrsd_build_rsobdef(dbgc *ctx, kghds *heap, dbgripri *def, uint16_t count, const char *const *names);
// Deep copy of a parsed definition into `dst` on `heap`.
void dbgripridc_ri_deep_copy(dbgc *ctx, kghds *heap, dbgripri *dst, const dbgripri *src);

// Row-source run time that the view fetch service drives (built with the
// row sources): one view row into the view's value and length slots, and
// the field-mapping callback handed to the engine's push-down.
struct dbgrmmdrh;
void dbgripfvr_fetch_viewrec(dbgc *ctx, dbgripitcx *itcx, void **vals, uint16_t **lens, uint32_t *eod);
void dbgripmfrs_map_field_to_rowsrc(dbgc *ctx, void *mapval, int16_t tag, dbgrmmdrh **rel, int16_t *fno,
                                    const char **name, uint32_t *pushable);

// Parsed-view cache. 1, or 0 with the error kept, unless said otherwise.
int dbgriplf_find(dbgc *ctx, const char *name, uint16_t len, const char *home, uint32_t kind, dbgriplhdl **hdl,
                  int *found);
int dbgriplce_create_entry(dbgc *ctx, const char *name, uint16_t len, const char *home, uint32_t kind,
                           dbgriplhdl **hdl);
int dbgripls_store(dbgc *ctx, dbgriplhdl *hdl);
int dbgriplfs_find_or_store(dbgc *ctx, const char *name, uint16_t len, const char *home, uint32_t kind,
                            dbgriplhdl **hdl, int *found);
int dbgriplfr_free_ref(dbgc *ctx, dbgriplhdl **slot);
int dbgriplpe_purge_entry(dbgc *ctx, dbgriplhdl **slot);
// Raises.
void dbgrippvc_purge_view_cache(dbgc *ctx, const char *name);
int dbgriplalm_alloc_mem(dbgc *ctx, void **slot, kghds *heap, size_t size, uint32_t flags, const char *comment);
int dbgriplfrm_free_mem(dbgc *ctx, void **slot, kghds *heap, const char *comment);
// Raises "dbgripupc_upcase" for a length over 128; buf holds len + 1.
void dbgripupc_upcase(dbgc *ctx, char *buf, const char *name, size_t len);

// User views. 1, or 0 with the error kept; reading back raises.
int dbgripcv_create_view_full(dbgc *ctx, const char *name, const char *select, const dbgripcl *cl, int replace,
                              int pub);
int dbgripicv_internal_create_view(dbgc *ctx, const char *name, const char *text, int pub, uint32_t version);
int dbgripdv_drop_view(dbgc *ctx, const char *name, int purgeonly);
int dbgripgvt_get_view_text(dbgc *ctx, kghds *heap, const char *name, dbgripviewrec *rec, dbgripcl *cl);
// Modes: 0 a new user view, 1 a catalogue name.
int dbgripln_legal_name(dbgc *ctx, const char *name, uint32_t mode, int *legal);
int dbgripvo_view_objid(dbgc *ctx, uint64_t *out);
uint32_t dbgripcv_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);
uint32_t dbgripdv_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);

}  // extern "C"

#endif
