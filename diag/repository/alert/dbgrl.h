// The alert log: the writer that turns one alert into a msg element of the
// current home's XML alert log (and a line of the text alert file), the
// state it keeps per diagnostic context, the tables that the reader of the
// log shares with it, the two alert files with the rotation of log.xml into
// partitions, and the records of writes that failed.
//
// Writing an alert never raises to the caller: a failure is recorded as
// "** DBGRL Error: " lines in the current trace file and the call returns.
// The write path takes no heap memory: a message is built in fixed
// 4096-byte buffers on the stack.
#ifndef QUILL_DIAG_REPOSITORY_ALERT_DBGRL_H
#define QUILL_DIAG_REPOSITORY_ALERT_DBGRL_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "platform/nls/ldi.h"
#include "platform/runtime/slrt.h"

extern "C" {

struct dbgc;
struct skgpctx;

enum {
  DBGRL_BUF = 4096,              // message, scratch and format buffers
  DBGRL_MSG_LIMIT = 4087,        // a field is appended while the message stays below this
  DBGRL_FIELD_ROOM = 4094,       // what one formatted field may hold
  DBGRL_TXT_MAX = 2048,          // message text, before escaping
  DBGRL_MSGID_BUF = 64,
  DBGRL_HOST_BUF = 65,
  DBGRL_ADDR_BUF = 47,
  DBGRL_DATE_BUF = 128,
  DBGRL_HDR_BUF = 129,
  DBGRL_DEPTH_MAX = 10,          // nested writes
  DBGRL_REPORT_DEPTH_MAX = 3,    // nested failure reports
  DBGRL_HDR_GAP = 999,           // centiseconds between text-file header lines
  DBGRL_NAME_BUF = 64,           // a partition or text-file name
  DBGRL_ERRTEXT = 512,           // error-stack and OS-error texts of a failure report
};
// log.xml moves to a partition once it is larger than this.
constexpr uint64_t DBGRL_LOG_LIMIT = 10485760;
// The highest partition number (the largest a partition name can carry).
constexpr uint32_t DBGRL_PART_MAX = 0xFFFFFFFEu;

// Flags of the alert-log state.
enum {
  DBGRL_F_CALLBACK = 0x1,        // give alerts to the client's alert callback
  DBGRL_F_RAISE = 0x2,           // pass an error of the writer on to the caller
  DBGRL_F_OSDATA = 0x4,          // host name and address filled
};

// Client options that the alert log reads.
enum {
  DBGRL_OPT_TEXT = 0x4,          // also write the text alert file
  DBGRL_OPT_SHARED = 0x10,       // create the files with permission 0664
  DBGRL_OPT_TEXT2 = 0x800,       // also write the text alert file
};

// Stream-open flag words of the two files.
enum : uint32_t {
  DBGRL_OF_LOG = 0x2 | 0x8 | 0x800,
  DBGRL_OF_TEXT = DBGRL_OF_LOG | 0x4000,
  DBGRL_OF_SHARED = 0x100,
};

// Message types.
enum {
  DBGRL_T_UNKNOWN = 1,
  DBGRL_T_INCIDENT_ERROR = 2,
  DBGRL_T_ERROR = 3,
  DBGRL_T_WARNING = 4,
  DBGRL_T_NOTIFICATION = 5,
  DBGRL_T_TRACE = 6,
};
enum { DBGRL_LEVEL_DEFAULT = 16 };

// Field kinds and placements of the field table.
enum { DBGRL_K_TIME = 1, DBGRL_K_TEXT = 2, DBGRL_K_NUM = 3, DBGRL_K_CTEXT = 4, DBGRL_K_INTERNAL = 5 };
enum {
  DBGRL_P_NONE = 0,
  DBGRL_P_ATTR = 1,              // attribute of the msg element
  DBGRL_P_TXT = 2,
  DBGRL_P_ARG = 3,
  DBGRL_P_ATTRS = 4,             // the attr element
  DBGRL_P_SUPPL = 5,
};

// The alert-log state ("adl context") of a diagnostic context.
struct dbgrl_adl_ctx {
  uint32_t flags;                // DBGRL_F_*
  uint32_t lasthdr;              // centisecond clock of the last text header line
  uint32_t depth;                // writes in progress
  uint32_t rptdepth;             // failure reports in progress
  char host[DBGRL_HOST_BUF];
  char addr[DBGRL_ADDR_BUF];
  uint32_t dateword;             // last argument of the current-time query
  uint32_t synchold;             // open holds of the log.xml sync (dbgrlHoldSync)
  int32_t heldfd;                // 1 + a descriptor of log.xml written and not synced yet, else 0
};

// One alert as the caller describes it; zero what is not given.
struct dbgrl_msg_detail {
  ldidate time;
  uint16_t time_set;             // 1: time given
  ldidate time_norm;
  uint16_t time_norm_set;
  const char *org_id;
  const char *comp_id;
  const char *host_id;
  const char *host_addr;
  uint32_t type;
  uint32_t level;
  const char *msg_id;
  const char *group;
  const char *text;              // need not be terminated
  uint32_t textlen;
  const char *prob_key;
  const char *upstream_comp;
  const char *downstream_comp;
  const char *ecid;
  uint32_t rid;
  uint32_t errid;
  uint32_t err_seq;
  uint32_t version;
  const char *client_id;
  const char *module;
  const char *pid;
  const char *tid;
  const char *inst_id;
  const char *user;
  const char *detail_path;
  const char *suppl_detail;
  const char *arg;               // dbgrlPackNameValue texts
  const char *attr;
  uint32_t partition;            // reader's rows; never written
  uint32_t recid;
};

// A row of the field table. off is the value's offset in the detail
// record; aux the offset of a time's presence flag or of a counted text's
// length (0 otherwise); max the longest value in bytes, a number's width.
struct dbgrlFldDef {
  uint32_t idx;
  const char *extname;           // the ALERT_EXT field the reader fills
  uint32_t kind;                 // DBGRL_K_*
  uint32_t place;                // DBGRL_P_*
  const char *open;
  const char *close;             // null: none
  uint32_t off;
  uint32_t aux;
  uint32_t max;
};

struct dbgrlMsgTypeDef {
  uint32_t id;
  const char *name;
};

struct dbgrlXMLEsc {
  char ch;
  const char *entity;
};

struct dbgrlMsgGrpDef {
  uint32_t idx;
  const char *fac;
  uint32_t errnum;
  const char *group;
};

struct dbgrlFileNameDef {
  uint32_t id;
  const char *xmlname;           // in the alert directory, default extension
  const char *textname;          // logical name of the text file
};

enum { DBGRL_FLD_ROWS = 33, DBGRL_TYPE_ROWS = 8, DBGRL_ESC_ROWS = 6, DBGRL_GRP_ROWS = 24,
       DBGRL_FILE_ROWS = 3 };
extern const dbgrlFldDef dbgrlFldDefTab[DBGRL_FLD_ROWS];
extern const dbgrlMsgTypeDef dbgrlMsgTypeDefTab[DBGRL_TYPE_ROWS];
extern const dbgrlXMLEsc dbgrlXMLEscape[DBGRL_ESC_ROWS];
extern const dbgrlMsgGrpDef dbgrlMsgGrpDefTab[DBGRL_GRP_ROWS];
extern const dbgrlFileNameDef dbgrlFileNameDefTab[DBGRL_FILE_ROWS];

// ---------------------------------------------------------------------------
// The writer. dbgrlWraCom_int is declared with the context's hooks
// (diag/core/dbgc_up.h). Each returns 1 when the message was written (or
// handed to the client's callback) and 0 when nothing was written.

int dbgrlWraCom_intva(dbgc *ctx, void *msg, uint32_t type, uint32_t comp, uint32_t oper,
                      uint32_t level, const char *fmt, const char *fn, uint32_t line, int count,
                      va_list ap);
int dbgrlWriteAlertCommon(dbgc *ctx, dbgrl_msg_detail *rec, uint32_t type, uint32_t comp,
                          uint32_t oper, uint32_t level, const char *fn, uint32_t hash,
                          uint32_t line, const char *text, uint32_t len);
int dbgrlWriteAlertText(dbgc *ctx, dbgrl_msg_detail *rec, const char *text, uint32_t len);
// The disk-file layer's alert callback: a type-6 message of level 16;
// returns 0.
int dbgrlWraCbk(dbgc *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int dbgrlWriteAlertDetail(dbgc *ctx, dbgrl_msg_detail *rec);
int dbgrlWriteAlertDetail_int(dbgc *ctx, dbgrl_msg_detail *rec);

// Format of one field: writes into fmt the field's text around conv
// ("%s", "%u" or "%"), opening the line or closing the start tag as the
// layout asks (*closed in and out); returns its length.
uint32_t dbgrlBuildFieldFmtStr(dbgc *ctx, char *fmt, uint32_t size, const char *conv,
                               const dbgrlFldDef *row, uint32_t count, int *closed);
// A text value inside a format with one "%": control characters other than
// line feed and carriage return dropped, the five XML characters replaced
// by entities, the output bounded to 4094 bytes less the format's rest; with
// addnl a line feed ends the value. Returns the length written into out
// (at least DBGRL_BUF bytes).
uint32_t dbgrlFormatArbField(dbgc *ctx, char *out, const char *fmt, const char *value, size_t len,
                             int addnl);
const char *dbgrlGetMsgGroup(dbgc *ctx, const char *fac, uint32_t errnum);
// "name='n' value='v'" (mode 1: name optional, 2: name required); 0 and
// the buffer untouched when it cannot be built.
uint32_t dbgrlPackNameValue(dbgc *ctx, uint32_t mode, char *buf, uint32_t size, const char *name,
                            const char *value);
// Sets the record's version to 1 when log.xml does not exist yet.
void dbgrlCheckNeedVersion(dbgc *ctx, dbgrl_msg_detail *rec);

// State.
void dbgrlAlertInitialize(dbgc *ctx);
void dbgrlAlertDelete(dbgc *ctx);
void dbgrlAlertInitOsData(dbgc *ctx, dbgrl_adl_ctx *st, skgpctx *pinfo, const char *host,
                          const char *addr);
char *dbgrlGetHostName(dbgc *ctx);
char *dbgrlGetNWAddr(dbgc *ctx);
// Sets and clears the client's flags (DBGRL_F_CALLBACK, DBGRL_F_RAISE);
// returns the flags before, 0 without a state.
uint32_t dbgrlAlertSetFlags(dbgc *ctx, uint32_t set, uint32_t clear);

// ---------------------------------------------------------------------------
// Files and failures.

// Appends the message to log.xml and rotates it; the bytes written, or -1
// with the record filled.
int dbgrlWriteAlerttoDisk(dbgc *ctx, slerc *rec, const char *msg);
// Appends the text (and the header line when one is due) to the text alert
// file; the bytes written, or -1.
int dbgrlWriteTextOnly(dbgc *ctx, slerc *rec, const char *text, uint32_t len, const char *hdr);
int dbgrlAlertTextFileLoc(dbgc *ctx, fileloc *fl, uint32_t row);
// Directory-listing callback: *(uint32_t *)highest becomes the larger of
// itself and the number of a partition log_<N>.xml (other files count 0).
int dbgrlPartitionScan(const char *dir, void *highest, dbgrf_dir_entry *ent);
// The partition number of a name "log_<digits>.xml", else 0.
uint32_t dbgrl_partition_of(const char *name);
// The physical path of log.xml; its length, 0 when there is none.
uint32_t dbgrlGetFileName(dbgc *ctx, char *buf, uint32_t size);
void dbgrlRecWriteFailure(dbgc *ctx, const char *label, const char *data, uint32_t len,
                          int errstack, const slerc *os);
// Messages written between a hold and its release are synced once, at the
// release or at the next message written unheld. For messages that follow
// one another with nothing made durable between; a log.xml begun or rotated
// by a message is synced at once. Holds nest.
void dbgrlHoldSync(dbgc *ctx);
void dbgrlReleaseSync(dbgc *ctx);
void dbgrlDmpADLDiagInfo(dbgc *ctx);

}  // extern "C"

// The alert-log state of a context, or null.
inline dbgrl_adl_ctx *dbgrl_state(dbgc *ctx) {
  return ctx ? static_cast<dbgrl_adl_ctx *>(ctx->alertlog) : nullptr;
}

#endif
