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

// Command ids of the parsed statements, in id order: {name, id, the
// statement}. The ids are kept as they are (stored and printed); ids not
// listed are no command. The interpreter's dispatch table has one row for
// each, checked when it compiles.
#define DBGVP_COMMANDS(X)                                                                   \
  X(DBGVP_CMD_EMPTY, 0)              /* an empty statement */                              \
  X(DBGVP_CMD_SPOOL_OFF, 1)          /* SPOOL OFF */                                       \
  X(DBGVP_CMD_TERMOUT_ON, 2)         /* SET TERMOUT ON */                                  \
  X(DBGVP_CMD_TERMOUT_OFF, 3)        /* SET TERMOUT OFF */                                 \
  X(DBGVP_CMD_EXIT, 4)               /* EXIT, QUIT */                                      \
  X(DBGVP_CMD_ECHO, 5)               /* ECHO [text] */                                     \
  X(DBGVP_CMD_SHOW_TRACE, 6)         /* SHOW TRACE, SHOW DUMP, SHOW SECTION */             \
  X(DBGVP_CMD_SHOW_TRACEFILE, 7)     /* SHOW TRACEFILE(S) */                               \
  X(DBGVP_CMD_SHOW_TRACEMAP, 8)      /* SHOW TRACEMAP */                                   \
  X(DBGVP_CMD_SHOW_CATALOG, 9)       /* SHOW CATALOG */                                    \
  X(DBGVP_CMD_SET_HOMES, 10)         /* SET HOMES, HOME, HOMEPATH */                       \
  X(DBGVP_CMD_SET_TRACEPATH, 11)     /* SET TRACEPATH: parsed, not run */                  \
  X(DBGVP_CMD_DESCRIBE, 12)          /* DESCRIBE, DESC */                                  \
  X(DBGVP_CMD_QUERY, 13)             /* QUERY */                                           \
  X(DBGVP_CMD_SHOW_INCIDENT, 14)     /* SHOW INCIDENT(S) */                                \
  X(DBGVP_CMD_SHOW_PROBLEM, 15)      /* SHOW PROBLEM(S) */                                 \
  X(DBGVP_CMD_SHOW_ALERT, 16)        /* SHOW ALERT */                                      \
  X(DBGVP_CMD_DEBUG, 17)             /* DEBUG layer [words] */                             \
  X(DBGVP_CMD_RUN, 18)               /* RUN, @, @@ */                                      \
  X(DBGVP_CMD_HOST, 19)              /* HOST [text] */                                     \
  X(DBGVP_CMD_DEFINE, 21)            /* DEFINE name value */                               \
  X(DBGVP_CMD_UNDEFINE, 22)          /* UNDEFINE name */                                   \
  X(DBGVP_CMD_LIST_DEFINE, 23)       /* LIST DEFINE */                                     \
  X(DBGVP_CMD_ECHO_ON, 24)           /* SET ECHO ON */                                     \
  X(DBGVP_CMD_ECHO_OFF, 25)          /* SET ECHO OFF */                                    \
  X(DBGVP_CMD_SPOOL_STATUS, 26)      /* SPOOL */                                           \
  X(DBGVP_CMD_IMPORT, 27)            /* IMPORT */                                          \
  X(DBGVP_CMD_EXPORT, 28)            /* EXPORT */                                          \
  X(DBGVP_CMD_SPOOL, 29)             /* SPOOL file [APPEND] */                             \
  X(DBGVP_CMD_HELP, 30)              /* HELP [topic] */                                    \
  X(DBGVP_CMD_GXK, 31)               /* GXK sub-command */                                 \
  X(DBGVP_CMD_ZMW, 32)               /* ZMW sub-command */                                 \
  X(DBGVP_CMD_SWEEP, 33)             /* SWEEP */                                           \
  X(DBGVP_CMD_SHOW_INCDIR, 34)       /* SHOW INCDIR */                                     \
  X(DBGVP_CMD_SHOW_REPORT, 35)       /* SHOW REPORT type id */                             \
  X(DBGVP_CMD_CREATE_REPORT, 36)     /* CREATE REPORT type id */                           \
  X(DBGVP_CMD_SET_BROWSER, 37)       /* SET BROWSER */                                     \
  X(DBGVP_CMD_SET_COLUMN, 38)        /* SET COLUMN TEXT n */                               \
  X(DBGVP_CMD_SHOW_HM_RUN, 39)       /* SHOW HM_RUN */                                     \
  X(DBGVP_CMD_SET_CONTROL, 40)       /* SET CONTROL (name=value ...) */                    \
  X(DBGVP_CMD_SHOW_CONTROL, 41)      /* SHOW CONTROL */                                    \
  X(DBGVP_CMD_SET_ARRAYSIZE, 42)     /* SET ARRAYSIZE */                                   \
  X(DBGVP_CMD_SHOW_HOMEPATH, 43)     /* carried by no statement */                         \
  X(DBGVP_CMD_SET_EDITOR, 44)        /* SET EDITOR */                                      \
  X(DBGVP_CMD_SET_BASE, 45)          /* SET BASE */                                        \
  X(DBGVP_CMD_SHOW_BASE, 46)         /* SHOW BASE */                                       \
  X(DBGVP_CMD_SHOW_HOMES, 47)        /* SHOW HOMES, HOME, HOMEPATH */                      \
  X(DBGVP_CMD_MERGE_ALERT, 49)       /* MERGE ALERT */                                     \
  X(DBGVP_CMD_MERGE_FILE, 50)        /* MERGE FILE */                                      \
  X(DBGVP_CMD_SET_EVENT, 51)         /* SET EVENT text */                                  \
  X(DBGVP_CMD_HELP_ZMW, 52)          /* HELP ZMW [topic] */                                \
  X(DBGVP_CMD_HELP_GXK, 53)          /* HELP GXK [topic] */                                \
  X(DBGVP_CMD_VIEW_INTERNAL, 54)     /* VIEW_INTERNAL file */                              \
  X(DBGVP_CMD_PURGE, 55)             /* PURGE */                                           \
  X(DBGVP_CMD_CREATE_HOME, 57)       /* CREATE HOME key=value ... */                       \
  X(DBGVP_CMD_CREATE_INCIDENT, 58)   /* CREATE INCIDENT key=value ... */                   \
  X(DBGVP_CMD_ADD_INCIDENTFILE, 59)  /* REGISTER INCIDENT FILE key=value ... */            \
  X(DBGVP_CMD_AUTOSHELL_ON, 61)      /* SET AUTOSHELL ON */                                \
  X(DBGVP_CMD_AUTOSHELL_OFF, 62)     /* SET AUTOSHELL OFF */                               \
  X(DBGVP_CMD_VIEW, 63)              /* VIEW files */                                      \
  X(DBGVP_CMD_BEGIN_BACKUP, 65)      /* BEGIN BACKUP */                                    \
  X(DBGVP_CMD_END_BACKUP, 66)        /* END BACKUP */                                      \
  X(DBGVP_CMD_CD, 67)                /* CD path, CD -I n */                                \
  X(DBGVP_CMD_REPAIR_RELATION, 68)   /* REPAIR RELATION name */                            \
  X(DBGVP_CMD_REPAIR_SCHEMA, 69)     /* REPAIR SCHEMA name */                              \
  X(DBGVP_CMD_CREATE_XMLSCHEMA, 70)  /* CREATE STAGING XMLSCHEMA */                        \
  X(DBGVP_CMD_XMLSCHEMA_MESSAGE, 71) /* carried by no statement: 70's message only */      \
  X(DBGVP_CMD_GENERATE_CATHVDVW, 72) /* GENERATE CATHVDVW */                               \
  X(DBGVP_CMD_MIGRATE_RELATION, 73)  /* MIGRATE RELATION name */                           \
  X(DBGVP_CMD_MIGRATE_SCHEMA, 74)    /* MIGRATE SCHEMA */                                  \
  X(DBGVP_CMD_INSERT, 75)            /* INSERT INTO */                                     \
  X(DBGVP_CMD_DELETE, 76)            /* DELETE FROM */                                     \
  X(DBGVP_CMD_UPDATE, 77)            /* UPDATE */                                          \
  X(DBGVP_CMD_SELECT, 78)            /* SELECT */                                          \
  X(DBGVP_CMD_COMMIT, 79)            /* COMMIT */                                          \
  X(DBGVP_CMD_ROLLBACK, 80)          /* ROLLBACK */                                        \
  X(DBGVP_CMD_CREATE_VIEW, 81)       /* CREATE [OR REPLACE] [scope] VIEW */                \
  X(DBGVP_CMD_DROP_VIEW, 82)         /* DROP VIEW name */

#define DBGVP_CMD_ENUM_ROW(name, id) name = id,
enum dbgvpcmdid : uint16_t {
  DBGVP_COMMANDS(DBGVP_CMD_ENUM_ROW)
  DBGVP_NOCMD = 0xFFFF,
};
#undef DBGVP_CMD_ENUM_ROW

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
// Time-range flags; the record's own -T mark lives in option bits 2.
enum { DBGVP_TR_INSINC = 0x1, DBGVP_TR_ALERT = 0x2, DBGVP_TR_FILES = 0x8 };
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

// Option bits 2 of the command block.
enum {
  DBGVP_O2_APPEND = 0x1, DBGVP_O2_PRODUCT = 0x2, DBGVP_O2_MODE = 0x4, DBGVP_O2_CHECK = 0x8,
  DBGVP_O2_LEVEL = 0x200, DBGVP_O2_LONG = 0x400, DBGVP_O2_RT = 0x800, DBGVP_O2_TLIST = 0x1000,
  DBGVP_O2_TAIL = 0x4000, DBGVP_O2_TERM = 0x8000, DBGVP_O2_ALERTFILE = 0x10000,
  DBGVP_O2_PURGESVC = 0x20000, DBGVP_O2_HOMETEXT = 0x40000, DBGVP_O2_ALL = 0x80000,
  DBGVP_O2_FOLLOW = 0x100000, DBGVP_O2_HOMEBASE = 0x200000, DBGVP_O2_RESWEEP = 0x400000,
  DBGVP_O2_REPLACE = 0x800000, DBGVP_O2_PUBLIC = 0x1000000, DBGVP_O2_PRIVATE = 0x2000000,
  DBGVP_O2_TEMPORARY = 0x4000000, DBGVP_O2_FORCE = 0x8000000,
};

// -MODE and -TYPE values.
enum { DBGVP_MODE_DETAIL = 1, DBGVP_MODE_BRIEF = 2, DBGVP_MODE_BASIC = 4 };
enum { DBGVP_RPT_TEXT = 1, DBGVP_RPT_XML = 3, DBGVP_RPT_XMLELEM = 4 };

// GXK command record ("DBGVG.Y: gxk options").
enum { DBGVP_GXK_INCIDENT = 0x1, DBGVP_GXK_FULL = 0x2, DBGVP_GXK_TYPE = 0x4 };
enum {
  DBGVP_GXK_SET_INCIDENT = 1, DBGVP_GXK_SHOW_ACTIONS = 2, DBGVP_GXK_SHOW_AVAILABLE = 3,
  DBGVP_GXK_EXECUTE = 4, DBGVP_GXK_SET_PARAMETER = 5, DBGVP_GXK_CREATE_INCIDENT = 6,
};
struct dbgvpgxkcmd {
  uint16_t bits_dbgvpgxkcmd;
  uint32_t sub_dbgvpgxkcmd;
  uint64_t incid_dbgvpgxkcmd;
  char *action_dbgvpgxkcmd;
  uint32_t invocation_dbgvpgxkcmd;
  uint32_t position_dbgvpgxkcmd;
  char *value_dbgvpgxkcmd;
  char *inctype_dbgvpgxkcmd;
};

// ZMW command record ("DBGVG.Y: zmw options").
enum {
  DBGVP_ZMW_INCREMENTAL = 0x1, DBGVP_ZMW_PACKAGE = 0x2, DBGVP_ZMW_KEYFILE = 0x4,
  DBGVP_ZMW_OVERWRITE = 0x8, DBGVP_ZMW_INCIDENT = 0x10, DBGVP_ZMW_CONFIG = 0x20,
  DBGVP_ZMW_FORCE = 0x40, DBGVP_ZMW_ALL = 0x80, DBGVP_ZMW_PROBLEM = 0x100, DBGVP_ZMW_FIRST = 0x200,
  DBGVP_ZMW_LAST = 0x400, DBGVP_ZMW_NUMPARAM = 0x800, DBGVP_ZMW_DEFAULT = 0x1000,
};
// Sub-command ids, in id order: {name, id, the words after ZMW}. They are
// also the numbers of the HELP ZMW topics. The packaging service's command
// table has one row for each, checked when it compiles.
#define DBGVP_ZMW_SUBCOMMANDS(X)                                                              \
  X(DBGVP_ZMW_CREATE, 1)             /* CREATE PACKAGE */                                    \
  X(DBGVP_ZMW_ADD, 2)                /* ADD source */                                        \
  X(DBGVP_ZMW_ADD_RANGE, 3)          /* ADD INCIDENT RANGE a TO b: parsed, not run */        \
  X(DBGVP_ZMW_REMOVE, 4)             /* REMOVE source */                                     \
  X(DBGVP_ZMW_SHOW_INCIDENTS, 5)     /* SHOW INCIDENTS */                                    \
  X(DBGVP_ZMW_ADD_FILE, 6)           /* ADD FILE */                                          \
  X(DBGVP_ZMW_REMOVE_FILE, 7)        /* REMOVE FILE */                                       \
  X(DBGVP_ZMW_SHOW_FILES, 8)         /* SHOW FILES */                                        \
  X(DBGVP_ZMW_GET_MANIFEST, 9)       /* GET MANIFEST FROM */                                 \
  X(DBGVP_ZMW_COPY_IN, 10)           /* COPY IN FILE */                                      \
  X(DBGVP_ZMW_COPY_OUT, 11)          /* COPY OUT FILE */                                     \
  X(DBGVP_ZMW_GET_REMOTE_KEYS, 12)   /* GET REMOTE KEYS */                                   \
  X(DBGVP_ZMW_CHECK_REMOTE_KEYS, 13) /* CHECK REMOTE KEYS */                                 \
  X(DBGVP_ZMW_USE_REMOTE_KEYS, 14)   /* USE REMOTE KEYS */                                   \
  X(DBGVP_ZMW_SHOW_CONFIG, 15)       /* SHOW CONFIGURATION */                                \
  X(DBGVP_ZMW_FINALIZE, 16)          /* FINALIZE PACKAGE */                                  \
  X(DBGVP_ZMW_GENERATE, 17)          /* GENERATE PACKAGE */                                  \
  X(DBGVP_ZMW_UNPACK_FILE, 18)       /* UNPACK FILE */                                       \
  X(DBGVP_ZMW_SET_CONFIG, 19)        /* SET CONFIGURATION */                                 \
  X(DBGVP_ZMW_GET_METADATA, 20)      /* GET METADATA FROM */                                 \
  X(DBGVP_ZMW_ADD_NEW, 21)           /* ADD NEW INCIDENTS */                                 \
  X(DBGVP_ZMW_PACK, 24)              /* PACK */                                              \
  X(DBGVP_ZMW_DELETE, 25)            /* DELETE PACKAGE */                                    \
  X(DBGVP_ZMW_SHOW_PACKAGE, 26)      /* SHOW PACKAGE */                                      \
  X(DBGVP_ZMW_UNPACK_PACKAGE, 27)    /* UNPACK PACKAGE */

#define DBGVP_ZMW_ENUM_ROW(name, id) name = id,
enum dbgvpzmwsub : uint32_t { DBGVP_ZMW_SUBCOMMANDS(DBGVP_ZMW_ENUM_ROW) };
#undef DBGVP_ZMW_ENUM_ROW
// Content sources and correlation levels.
enum {
  DBGVP_ZMW_SRC_NONE = 0, DBGVP_ZMW_SRC_PROBLEMKEY = 1, DBGVP_ZMW_SRC_INCIDENT = 2,
  DBGVP_ZMW_SRC_PROBLEM = 3, DBGVP_ZMW_SRC_SECONDS = 4, DBGVP_ZMW_SRC_TIME = 5,
};
// Where GET MANIFEST and GET METADATA read from.
enum { DBGVP_ZMW_FROM_NONE = 0, DBGVP_ZMW_FROM_HVD = 1, DBGVP_ZMW_FROM_FILE = 2 };
struct dbgvpzmwcmd {
  uint16_t bits_dbgvpzmwcmd;
  char *file_dbgvpzmwcmd;
  char *home_dbgvpzmwcmd;
  uint32_t sub_dbgvpzmwcmd;
  uint64_t pkgid_dbgvpzmwcmd;
  uint64_t incid_dbgvpzmwcmd;
  uint64_t probid_dbgvpzmwcmd;
  uint32_t paramnum_dbgvpzmwcmd;
  uint32_t paramval_dbgvpzmwcmd;
  char *probkey_dbgvpzmwcmd;
  uint32_t source_dbgvpzmwcmd;
  uint32_t metasrc_dbgvpzmwcmd;
  uint32_t correlate_dbgvpzmwcmd;
  uint32_t showmode_dbgvpzmwcmd;
  char *first_dbgvpzmwcmd;
  char *second_dbgvpzmwcmd;
  uint32_t seconds_dbgvpzmwcmd;
  char *infile_dbgvpzmwcmd;
  char *outfile_dbgvpzmwcmd;
  char *param_dbgvpzmwcmd;
};

// Key tables: what a key=value list of a command may hold.
enum { DBGVP_KEY_ONCE = 0x1, DBGVP_KEY_REQUIRED = 0x2, DBGVP_KEY_BYREF = 0x4 };
enum {
  DBGVP_KT_UB8 = 1, DBGVP_KT_SB8 = 2, DBGVP_KT_UB4 = 3, DBGVP_KT_SEQ = 5, DBGVP_KT_TIME = 8,
  DBGVP_KT_TEXT = 9,
};
enum { DBGVP_KEY_END = 0x7FFFFFFF };
struct dbgvpkeydef {
  uint32_t bits_dbgvpkeydef;
  uint32_t keynum_dbgvpkeydef;
  uint32_t group_dbgvpkeydef;
  const char *name_dbgvpkeydef;
  uint32_t type_dbgvpkeydef;
  uint32_t max_dbgvpkeydef;
  uint32_t dest_dbgvpkeydef;     // offset of the value in the command's record
  uint32_t lenslot_dbgvpkeydef;  // offset of a copied text's u16 length there
};
struct dbgvpcmdtab {
  uint32_t zero_dbgvpcmdtab;
  uint32_t index_dbgvpcmdtab;
  uint32_t cmdid_dbgvpcmdtab;
  const dbgvpkeydef *keys_dbgvpcmdtab;
};
extern const dbgvpkeydef DBGVP_CMDID_CREATE_INCIDENT_ktab[];
extern const dbgvpkeydef DBGVP_CMDID_CREATE_HOME_ktab[];
extern const dbgvpkeydef DBGVP_CMDID_ADD_INCIDENTFILE_ktab[];
extern const dbgvpkeydef DBGVP_CMDID_SHOW_HOMES_ktab[];
extern const dbgvpcmdtab cmdtab[];

// One key=value pair of a statement ("one key node"), in statement order.
struct dbgvpkeynode {
  dbgvpkeynode *next_dbgvpkeynode;
  dbgvpkeynode *prev_dbgvpkeynode;
  char *key_dbgvpkeynode;
  char *text_dbgvpkeynode;
  uint32_t type_dbgvpkeynode;
  union {
    uint64_t ub8;
    int64_t sb8;
    uint32_t ub4;
    uint8_t time[20];
    const char *text;
  } value_dbgvpkeynode;
  const dbgvpkeydef *def_dbgvpkeynode;
};
struct dbgvpkeylist {
  uint32_t word_dbgvpkeylist;
  dbgvpkeynode *first_dbgvpkeylist;   // circular; the sentinel is this link pair
  dbgvpkeynode *last_dbgvpkeylist;
  uint8_t seen_dbgvpkeylist[256];     // bitmap of the key numbers given
};
inline dbgvpkeynode *dbgvp_key_first(const dbgvpkeylist *l) {
  const void *sentinel = &l->first_dbgvpkeylist;
  return l->first_dbgvpkeylist == sentinel ? nullptr : l->first_dbgvpkeylist;
}
inline dbgvpkeynode *dbgvp_key_next(const dbgvpkeylist *l, const dbgvpkeynode *n) {
  const void *sentinel = &l->first_dbgvpkeylist;
  return n->next_dbgvpkeynode == sentinel ? nullptr : n->next_dbgvpkeynode;
}
// Whether a key as written is a leading part of a key name, in any case.
int dbgvp_key_prefix(const char *given, const char *name);

// What CREATE INCIDENT fills through its key table: the incident header's
// given part. Texts are copied with their lengths, except the message,
// which is held by reference.
enum { DBGVP_INC_NARGS = 12 };
struct dbgvpinchdr {
  uint16_t probkeylen_dbgvpinchdr;
  char probkey_dbgvpinchdr[551];
  uint16_t faclen_dbgvpinchdr;
  char fac_dbgvpinchdr[11];
  uint32_t errnum_dbgvpinchdr;
  const char *errmsg_dbgvpinchdr;
  uint8_t ctime_dbgvpinchdr[20];
  uint32_t flood_dbgvpinchdr;
  uint32_t impact_dbgvpinchdr;
  uint16_t arglen_dbgvpinchdr[DBGVP_INC_NARGS];
  char arg_dbgvpinchdr[DBGVP_INC_NARGS][65];
  uint16_t sigcomplen_dbgvpinchdr;
  char sigcomp_dbgvpinchdr[65];
  uint16_t sigsublen_dbgvpinchdr;
  char sigsub_dbgvpinchdr[65];
  uint16_t suscomplen_dbgvpinchdr;
  char suscomp_dbgvpinchdr[65];
  uint16_t sussublen_dbgvpinchdr;
  char sussub_dbgvpinchdr[65];
  uint16_t ecidlen_dbgvpinchdr;
  char ecid_dbgvpinchdr[65];
  uint32_t flags_dbgvpinchdr;
};
// What CREATE HOME and SHOW HOMES fill: a home's four words.
struct dbgvphomedesc {
  const char *base_dbgvphomedesc;
  const char *prodtype_dbgvphomedesc;
  const char *prodid_dbgvphomedesc;
  const char *instid_dbgvphomedesc;
};
// What REGISTER INCIDENT FILE fills.
struct dbgvpincfile {
  const char *file_dbgvpincfile;
  uint64_t incid_dbgvpincfile;
  const char *path_dbgvpincfile;
};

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
  uint32_t work_dbgvpcmd;           // working: DBGVP_W_* marks of the parse
};
enum { DBGVP_W_TRANGE = 0x1 };      // -T was read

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

// Key lists and help topics.
uint32_t dbgvp_get_cmdid(uint32_t cmdid);
int dbgvp_process_keylist(dbgc *ctx, dbgvpctx *pctx);
uint32_t dbgvp_help(dbgvpctx *pctx, uint32_t topic, uint32_t subtopic);
// The help topic of the words after HELP, HELP GXK or HELP ZMW (by the
// command id), 0xFFFF for words that name none.
uint32_t dbgvp_help_topic(uint32_t cmdid, const char *words);

}  // extern "C"

// The command ids and the ZMW sub-command ids in id order, and whether a
// table's rows, in order, carry exactly such a list of ids (one row for
// each id, none for another): the tables that run them check it when they
// compile.
#define DBGVP_ID_ROW(name, id) name,
inline constexpr dbgvpcmdid dbgvp_command_ids[] = {DBGVP_COMMANDS(DBGVP_ID_ROW)};
inline constexpr dbgvpzmwsub dbgvp_zmw_sub_ids[] = {DBGVP_ZMW_SUBCOMMANDS(DBGVP_ID_ROW)};
#undef DBGVP_ID_ROW
template <class Row, size_t N, class Id, size_t M>
constexpr bool dbgvp_rows_match(const Row (&rows)[N], const Id (&ids)[M]) {
  if (N != M) return false;
  for (size_t i = 0; i < N; ++i)
    if (rows[i].id != ids[i]) return false;
  return true;
}

#endif

extern "C" {
// Marks the parse failed after an action recorded an error: the lexer stops
// and the driver signals what was recorded.
void dbgvp_fail(dbgvpctx *pctx);
}

