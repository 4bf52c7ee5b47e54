// Parser driver of the query and command language: the parser context,
// the command block that statements fill, and the path and display results
// of trace path and display texts.
#ifndef QUILL_DIAG_LANGUAGE_DBGVP_H
#define QUILL_DIAG_LANGUAGE_DBGVP_H

#include <cstddef>
#include <cstdint>

#include "diag/language/dbgve.h"
#include "diag/language/dbgvl.h"

extern "C" {

struct dbgc;
struct kghds;

// Parse modes.
enum {
  DBGVP_MODE_STMT = 1, DBGVP_MODE_PRED = 2, DBGVP_MODE_PATH = 3, DBGVP_MODE_DISPLAY = 4,
  DBGVP_MODE_FUNC = 5,
};

enum { DBGVP_NOCMD = 0xFFFF, DBGVP_CMD_SELECT = 78 };

// Limits of the command records.
enum {
  DBGVP_MAXORDER = 20, DBGVP_MAXFIELDS = 64, DBGVP_MAXRELS = 2, DBGVP_MAXINC = 32,
  DBGVP_MAXHOMES = 64, DBGVP_MAXPATHS = 64, DBGVP_MAXFILES = 32, DBGVP_MAXDEBUG = 30,
  DBGVP_MAXCTRL = 16,
};

// Option bits 1 of the command block.
enum {
  DBGVP_O1_PRED = 0x1, DBGVP_O1_DEBUG = 0x2, DBGVP_O1_OBJECT = 0x4, DBGVP_O1_INCLIST = 0x8,
  DBGVP_O1_HOMES = 0x10, DBGVP_O1_TRACEPATHS = 0x20, DBGVP_O1_FILES = 0x40,
  DBGVP_O1_ORDERBY = 0x80, DBGVP_O1_ECHO = 0x100, DBGVP_O1_HOST = 0x200,
  DBGVP_O1_DEFINE = 0x800, DBGVP_O1_ATAT = 0x1000, DBGVP_O1_IMPEXP = 0x2000,
  DBGVP_O1_FIELDS = 0x4000, DBGVP_O1_CONTROL = 0x10000, DBGVP_O1_DISPLAY = 0x20000,
  DBGVP_O1_SURROGATE = 0x40000, DBGVP_O1_INLIST = 0x80000, DBGVP_O1_TIMERANGE = 0x100000,
  DBGVP_O1_PLAIN = 0x200000, DBGVP_O1_VERB = 0x400000, DBGVP_O1_SHELL = 0x800000,
  DBGVP_O1_AGE = 0x1000000, DBGVP_O1_LAST = 0x2000000, DBGVP_O1_KEYLIST = 0x4000000,
  DBGVP_O1_COLUMNS = 0x8000000, DBGVP_O1_GROUPBY = 0x10000000, DBGVP_O1_HAVING = 0x20000000,
};

struct dbgvpdef { char *name_dbgvpdef; char *value_dbgvpdef; };
struct dbgvporderby {
  uint16_t count_dbgvporderby;
  uint32_t asc_dbgvporderby;                 // nonzero ascending
  char *field_dbgvporderby[DBGVP_MAXORDER];
};
struct dbgvpgroupby {
  uint16_t count_dbgvpgroupby;
  char *field_dbgvpgroupby[DBGVP_MAXORDER];
};
struct dbgvpinclist { uint16_t count_dbgvpinclist; uint64_t id_dbgvpinclist[DBGVP_MAXINC]; };
struct dbgvptexts64 { uint16_t count_dbgvptexts64; char *text_dbgvptexts64[64]; };
struct dbgvpfiles {
  uint16_t count_dbgvpfiles;
  char *name_dbgvpfiles[DBGVP_MAXFILES];
  char *path_dbgvpfiles[DBGVP_MAXFILES];
  uint32_t slash_dbgvpfiles[DBGVP_MAXFILES];
};
struct dbgvpdebug {
  uint16_t count_dbgvpdebug;
  uint16_t litmask_dbgvpdebug;
  char *layer_dbgvpdebug;
  char *param_dbgvpdebug[DBGVP_MAXDEBUG];
};
struct dbgvpimpexp {
  uint16_t bits_dbgvpimpexp;
  char *relation_dbgvpimpexp, *pred_dbgvpimpexp, *file_dbgvpimpexp, *dir_dbgvpimpexp;
};
struct dbgvpreport { char *type_dbgvpreport; char *id_dbgvpreport; };
// Field list (also the column and INSERT value lists): names or calls.
struct dbgvpfields {
  uint16_t count_dbgvpfields;
  char *name_dbgvpfields[DBGVP_MAXFIELDS];
  dbgve_elem *func_dbgvpfields[DBGVP_MAXFIELDS];
  uint16_t zero_dbgvpfields;
};
struct dbgvpctrl {
  uint32_t count_dbgvpctrl;
  dbgvpdef *pair_dbgvpctrl[DBGVP_MAXCTRL];
};
struct dbgvptimerange {
  uint32_t bits_dbgvptimerange;
  uint32_t format_dbgvptimerange;
  uint32_t kind_dbgvptimerange;
  uint8_t ref_dbgvptimerange[20];
  uint64_t incid_dbgvptimerange;
  uint64_t first_dbgvptimerange;
  uint64_t second_dbgvptimerange;
};
struct dbgvprels { uint16_t count_dbgvprels; char *name_dbgvprels[DBGVP_MAXRELS]; };
struct dbgvpgxkcmd;
struct dbgvpzmwcmd;
struct dbgvpkeylist;

// The parsed form of a statement; cleared at every parse.
struct dbgvpcmd {
  uint16_t cmdid_dbgvpcmd;          // DBGVP_NOCMD when none was recognised
  uint32_t opt1_dbgvpcmd;           // DBGVP_O1_*
  uint32_t opt2_dbgvpcmd;
  uint16_t showmode_dbgvpcmd;
  uint16_t synerr_dbgvpcmd;         // 1 SHOW, 2 SET, 3 HELP
  uint32_t rpttype_dbgvpcmd;
  uint32_t level_dbgvpcmd;
  char *object_dbgvpcmd;
  char *host_dbgvpcmd;
  dbgvpdef *define_dbgvpcmd;
  char *echo_dbgvpcmd;
  dbgvporderby *orderby_dbgvpcmd;
  dbgvpgroupby *groupby_dbgvpcmd;
  char *pred_dbgvpcmd;
  char *having_dbgvpcmd;
  dbgvpinclist *inclist_dbgvpcmd;
  dbgvptexts64 *homes_dbgvpcmd;
  dbgvptexts64 *tracepaths_dbgvpcmd;
  dbgvpfiles *files_dbgvpcmd;
  dbgvpdebug *debug_dbgvpcmd;
  dbgvpimpexp *impexp_dbgvpcmd;
  uint32_t help_dbgvpcmd;
  uint32_t helpsub_dbgvpcmd;
  dbgvpgxkcmd *gxk_dbgvpcmd;
  dbgvpzmwcmd *zmw_dbgvpcmd;
  dbgvpreport *report_dbgvpcmd;
  char *text_dbgvpcmd;
  dbgvpfields *fields_dbgvpcmd;
  uint32_t number_dbgvpcmd;
  dbgve_elist *curfunc_dbgvpcmd;    // parameters of the call being parsed
  dbgve_elist *curlist_dbgvpcmd;    // values of the IN list being parsed
  dbgvpctrl *control_dbgvpcmd;
  char *display_dbgvpcmd;
  dbgvptimerange *timerange_dbgvpcmd;
  uint32_t purgesvc_dbgvpcmd;
  dbgvpkeylist *keylist_dbgvpcmd;
  dbgvpfields *columns_dbgvpcmd;
  dbgvprels *rels_dbgvpcmd;
  char *hint_dbgvpcmd;
};

// Path result of a trace path expression.
enum { DBGVP_PATH_RECORD = 0x1, DBGVP_PATH_SUB = 0x2 };
enum { DBGVP_PN_PRED = 0x1, DBGVP_PN_TYPE = 0x10 };
enum { DBGVP_PN_NORMAL = 0, DBGVP_PN_ABBREV = 1, DBGVP_PN_ALL = 2 };
enum {
  DBGVP_PT_RECORD = 1, DBGVP_PT_FREEFORM = 2, DBGVP_PT_SECTION = 3, DBGVP_PT_DUMP = 4,
  DBGVP_PT_BDUMP = 5, DBGVP_PT_NONE = 10, DBGVP_PT_RECORDEND = 11,
};
struct dbgvpnode {
  dbgvpnode *next_dbgvpnode;
  dbgvpnode *prev_dbgvpnode;
  uint32_t bits_dbgvpnode;          // DBGVP_PN_PRED, DBGVP_PN_TYPE
  uint32_t kind_dbgvpnode;          // DBGVP_PN_NORMAL ...
  uint32_t type_dbgvpnode;          // DBGVP_PT_*
  char *pred_dbgvpnode;
};
struct dbgvppathhd {
  uint32_t bits_dbgvppathhd;        // DBGVP_PATH_*
  uint32_t count_dbgvppathhd;
  uint32_t levels_dbgvppathhd;
  dbgvpnode *first_dbgvppathhd;     // circular; the sentinel is the header's own link pair
  dbgvpnode *last_dbgvppathhd;
  dbgvppathhd *sub_dbgvppathhd;
};
// The first node of a path list, or null when it is empty.
inline dbgvpnode *dbgvp_path_first(const dbgvppathhd *h) {
  const void *sentinel = &h->first_dbgvppathhd;
  return h->first_dbgvppathhd == sentinel ? nullptr : h->first_dbgvppathhd;
}
inline dbgvpnode *dbgvp_path_next(const dbgvppathhd *h, const dbgvpnode *n) {
  const void *sentinel = &h->first_dbgvppathhd;
  return n->next_dbgvpnode == sentinel ? nullptr : n->next_dbgvpnode;
}

enum { DBGVP_DISP_FWD = 1, DBGVP_DISP_BWD = 2 };
enum { DBGVP_DISP_NODE = 1, DBGVP_DISP_SUBTREE = 3 };
struct dbgvpdisp {
  uint32_t dir_dbgvpdisp;
  uint32_t steps_dbgvpdisp;
  uint32_t mode_dbgvpdisp;
};

struct dbgvpctx {
  kghds *pheap_dbgvpctx;            // parser heap: tokens and command records
  dbgc *ctx_dbgvpctx;
  dbgvlctx lex_dbgvpctx;
  dbgvpcmd cmd_dbgvpctx;
  dbgve_pred *pred_dbgvpctx;        // mode 2
  int32_t ok_dbgvpctx;              // cleared by an action that records an error
  int32_t mode_dbgvpctx;
  kghds *nheap_dbgvpctx;            // expression nodes; not reset by a parse
  dbgvppathhd *path_dbgvpctx;       // mode 3
  dbgvpdisp *disp_dbgvpctx;         // mode 4
  dbgve_elem *func_dbgvpctx;        // mode 5
};

kghds *dbgvpi_init(dbgc *ctx, dbgvpctx *pctx, kghds *nheap);
int dbgvpp_parse(dbgc *ctx, dbgvpctx *pctx, const char *text, const dbgvlcbs *cbs, int mode, int trace);
void dbgvprs_reset(dbgc *ctx, dbgvpctx *pctx, const char *text, const dbgvlcbs *cbs);
void dbgvpc_cleanup(dbgc *ctx, dbgvpctx *pctx);
void *dbgvpma_memory_alloc(dbgvpctx *pctx, void **out, size_t size, const char *comment);
void dbgvpmf_memory_free(dbgvpctx *pctx, void *chunk, const char *comment);

// Callbacks handed to the parser runtime.
pztokn *dbgvpl_lexer(void *pctx, int request, pztokn *value);
void *dbgvpmc_malloc_cbk(void *pctx, size_t size);
void *dbgvprc_realloc_cbk(void *pctx, void *old, size_t size);
void dbgvpfc_free_cbk(void *pctx, void *chunk);
void dbgvplm_log_mesg(void *pctx, int msgnum, int, int, pz7arl *args);
int dbgvpkr_key_read(void *pctx, int token);

// Path and display results.
int dbgvp_gen_path_node(dbgvpctx *pctx, uint32_t kind, uint32_t type, const char *pred, dbgvpnode **out);
uint32_t dbgvp_add_path_node(dbgvpctx *pctx, dbgvpnode *node);
int dbgvp_proc_display_node(dbgvpctx *pctx, uint32_t dir, uint32_t mode);

}  // extern "C"

#endif

extern "C" {
// Marks the parse failed after an action recorded an error: the lexer stops
// and the driver signals what was recorded.
void dbgvp_fail(dbgvpctx *pctx);
}
