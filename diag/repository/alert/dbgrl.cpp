// Alert message writer: the entry points that format an alert, the guard
// that bounds nesting and keeps errors from the caller, and the building of
// one msg element from the field table.
#include "diag/repository/alert/dbgrl.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/home/dbgr_up.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/nls/ldi.h"

// Turns one alert record into a single msg element built in fixed stack buffers, then appends it
// to the XML log and, when the client options ask, to the text alert file. The formatting entry
// points fill a record and pass it to dbgrlWriteAlertDetail, which bounds nesting and catches
// errors around dbgrlWriteAlertDetail_int. That routine walks the field table in order and picks a
// default, a conversion and an output position for the rows that have a value. The per-context
// state carries flags, host data, the nesting depth and the held log descriptor between calls, so
// setting it up again has to preserve what running writes still use.
#define DBGRL_OFF(f) uint32_t(offsetof(dbgrl_msg_detail, f))

extern "C" {

// The row number equals the id, and the writer indexes the table by message type and raises if the
// two differ. Rows 0 and 7 are empty ends.
const dbgrlMsgTypeDef dbgrlMsgTypeDefTab[DBGRL_TYPE_ROWS] = {
    {0, nullptr},
    {1, "UNKNOWN"},
    {2, "INCIDENT_ERROR"},
    {3, "ERROR"},
    {4, "WARNING"},
    {5, "NOTIFICATION"},
    {6, "TRACE"},
    {0, nullptr},
};

// The row with the null entity ends the scan in entity_of, so it has to stay last.
const dbgrlXMLEsc dbgrlXMLEscape[DBGRL_ESC_ROWS] = {
    {'<', "&lt;"}, {'>', "&gt;"}, {'&', "&amp;"}, {'"', "&quot;"}, {'\'', "&apos;"}, {0, nullptr},
};

// Row order is output order. Attribute rows have to come before the element rows, because the
// first element written closes the start tag. The writer also tests some idx values directly (1,
// 3, 5, 8, 10, 11, 12), so renumbering a row changes its defaults. The offset, kind and max of a
// row together decide what type is read from the record.
const dbgrlFldDef dbgrlFldDefTab[DBGRL_FLD_ROWS] = {
    {0, nullptr, 0, 0, nullptr, nullptr, 0, 0, 0},
    {1, "Originating_TimeStamp", 1, 1, " time=", nullptr, DBGRL_OFF(time), DBGRL_OFF(time_set), 20},
    {2, "Normalized_TimeStamp", 1, 1, " time_norm=", nullptr, DBGRL_OFF(time_norm),
     DBGRL_OFF(time_norm_set), 20},
    {3, "Organization_Id", 2, 1, " org_id=", nullptr, DBGRL_OFF(org_id), 0, 64},
    {4, "Instance_Id", 2, 1, " inst_id=", nullptr, DBGRL_OFF(inst_id), 0, 64},
    {5, "Component_Id", 2, 1, " comp_id=", nullptr, DBGRL_OFF(comp_id), 0, 64},
    {6, "Message_Id", 2, 1, " msg_id=", nullptr, DBGRL_OFF(msg_id), 0, 64},
    {7, "Client_Id", 2, 1, " client_id=", nullptr, DBGRL_OFF(client_id), 0, 64},
    {8, "Message_Type", 3, 1, " type=", nullptr, DBGRL_OFF(type), 0, 4},
    {9, "Message_Group", 2, 1, " group=", nullptr, DBGRL_OFF(group), 0, 64},
    {10, "Message_Level", 3, 1, " level=", nullptr, DBGRL_OFF(level), 0, 4},
    {11, "Host_Id", 2, 1, " host_id=", nullptr, DBGRL_OFF(host_id), 0, 64},
    {12, "Host_Address", 2, 1, " host_addr=", nullptr, DBGRL_OFF(host_addr), 0, 46},
    {13, "Module_Id", 2, 1, " module=", nullptr, DBGRL_OFF(module), 0, 64},
    {14, "Process_Id", 2, 1, " pid=", nullptr, DBGRL_OFF(pid), 0, 32},
    {15, "Thread_Id", 2, 1, " tid=", nullptr, DBGRL_OFF(tid), 0, 64},
    {16, "User_Id", 2, 1, " user=", nullptr, DBGRL_OFF(user), 0, 64},
    {17, "Problem_Key", 2, 1, " prob_key=", nullptr, DBGRL_OFF(prob_key), 0, 64},
    {18, "UpStream_Comp_Id", 2, 1, " upstream_comp=", nullptr, DBGRL_OFF(upstream_comp), 0, 100},
    {19, "DownStream_Comp_Id", 2, 1, " downstream_comp=", nullptr, DBGRL_OFF(downstream_comp), 0,
     100},
    {20, "Execution_Context_Id", 2, 1, " ecid=", nullptr, DBGRL_OFF(ecid), 0, 100},
    {21, "Execution_Context_Sequence", 3, 1, " rid=", nullptr, DBGRL_OFF(rid), 0, 4},
    {22, "Error_Instance_ID", 3, 1, " errid=", nullptr, DBGRL_OFF(errid), 0, 4},
    {23, "Error_Instance_Sequence", 3, 1, " err_seq=", nullptr, DBGRL_OFF(err_seq), 0, 4},
    {24, "Detailed_Location", 2, 1, " detail_path=", nullptr, DBGRL_OFF(detail_path), 0, 160},
    {25, "Version", 3, 1, " version=", nullptr, DBGRL_OFF(version), 0, 4},
    {26, "Supplemental_Attributes", 2, 4, " <attr ", "/>", DBGRL_OFF(attr), 0, 128},
    {27, "Message_Text", 4, 2, " <txt>", " </txt>", DBGRL_OFF(text), DBGRL_OFF(textlen), 2048},
    {28, "Message_Arguments", 2, 3, " <arg ", "/>", DBGRL_OFF(arg), 0, 128},
    {29, "Supplemental_Details", 2, 5, " <suppl_detail><![CDATA[", "]]></suppl_detail>",
     DBGRL_OFF(suppl_detail), 0, 128},
    {30, "Partition", 5, 0, nullptr, nullptr, DBGRL_OFF(partition), 0, 4},
    {31, "Record_Id", 5, 0, nullptr, nullptr, DBGRL_OFF(recid), 0, 4},
    {0, nullptr, 0, 0, nullptr, nullptr, 0, 0, 0},
};

// Looked up by facility and error number together. The first and last rows are empty and are
// skipped by the search.
const dbgrlMsgGrpDef dbgrlMsgGrpDefTab[DBGRL_GRP_ROWS] = {
    {0, nullptr, 0, nullptr},
    {1, "TVK", 600, "Generic Internal Error"},
    {2, "TVK", 7445, "Access Violation"},
    {3, "TVK", 3113, "Access Violation"},
    {4, "TVK", 603, "Session Terminated"},
    {5, "TVK", 4030, "Out of Memory"},
    {6, "TVK", 4031, "Out of Memory"},
    {7, "TVK", 353, "Redo Log Corruption"},
    {8, "TVK", 355, "Redo Log Corruption"},
    {9, "TVK", 356, "Redo Log Corruption"},
    {10, "TVK", 1410, "Inconsistent DB State"},
    {11, "TVK", 8103, "Inconsistent DB State"},
    {12, "TVK", 4020, "Deadlock"},
    {13, "TVK", 376, "File Access Error"},
    {14, "TVK", 604, "Internal SQL Error"},
    {15, "TVK", 29740, "Cluster Error"},
    {16, "TVK", 1578, "Data Block Corruption"},
    {17, "TVK", 1157, "Data Block Corruption"},
    {18, "TVK", 27048, "Data Block Corruption"},
    {19, "TVK", 257, "Archiver Hung"},
    {20, "TVK", 16038, "Archiver Hung"},
    {21, "TVK", 1242, "Media Failure"},
    {22, "TVK", 1243, "Media Failure"},
    {0, nullptr, 0, nullptr},
};

}  // extern "C"

namespace {

// Organization written when the record names none.
constexpr const char *kOrgId = "talvek";

// Without client parameters no option is set, so the text alert file is not written.
uint32_t client_options(dbgc *ctx) { return ctx->iparams ? ctx->iparams->options : 0; }

// Reads a member of the record by its table offset. T has to be the member's real type; nothing
// here checks it, so the row's kind and max must agree with the struct.
template <class T>
const T &field(const dbgrl_msg_detail *rec, uint32_t off) {
  return *reinterpret_cast<const T *>(reinterpret_cast<const char *>(rec) + off);
}

// Raises an internal error that carries a tag and one number. It does not return, so callers have
// no path after it.
[[noreturn]] void ierr(dbgc *ctx, const char *tag, uint64_t n) {
  kgesin(ctx->gp, dbgc_fac(ctx), tag, 1, KGE_NUM(n));
}

const char *entity_of(unsigned char c) {
  for (const dbgrlXMLEsc *e = dbgrlXMLEscape; e->entity; ++e)
    if (static_cast<unsigned char>(e->ch) == c) return e->entity;
  return nullptr;
}

// Formats a timestamp by one of the context's date masks into buf.
size_t format_date(dbgc *ctx, const ldidate *d, int mask, char *buf, size_t cap) {
  // A mask that is missing is made on first use, so formatting also works when the state setup has
  // not run.
  if (!ctx->nls.mask[mask]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  // One byte of cap is held back for the terminator: the conversion may fill cap - 1 bytes and n
  // is then at most cap - 1. A nonzero code from the conversion is raised, not returned.
  size_t n = 0;
  if (int32_t rc = LdiDateToString(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd),
                                   d, 9, static_cast<const ldifmt *>(ctx->nls.mask[mask]), buf, cap - 1, &n))
    ierr(ctx, "dbgrlWriteAlertDetail:date", uint64_t(rc));
  buf[n] = '\0';
  return n;
}

// The product-type name of the current home, or null.
const char *home_product(dbgc *ctx) {
  // No home, or a product type without a definition, gives null, and the component attribute is
  // then left out.
  hvdhome *home = dbgr_cur_home(ctx);
  if (!home) return nullptr;
  const dbgfpsProdDef *def = dbgfps_get_proddef_by_id(ctx, uint32_t(home->prodtype));
  return def ? def->name : nullptr;
}

// The client's own alert road while the repository cannot take the message.
int to_callback(dbgc *ctx, const dbgrl_msg_detail *rec) {
  // The callback gets the raw text and its length, not the XML element. Its result is ignored:
  // having a callback counts as delivered (1), having none as nothing written (0).
  const dbgc_iparams *ip = ctx->iparams;
  if (!ip || !ip->wricb.alert) return 0;
  (void)ip->wricb.alert(ip->wricb.arg, rec->text, rec->textlen, 0);
  return 1;
}

// The element under construction. len is the write position, and msg stays terminated after each
// put.
struct Builder {
  char msg[DBGRL_BUF];
  size_t len = 0;
  uint32_t count = 0;            // written attributes (kinds 1 to 3)
  int closed = 0;                // start tag closed

  // Does no bounds check. The caller keeps len below DBGRL_MSG_LIMIT before it appends a field.
  void put(const char *s, size_t n) {
    memcpy(msg + len, s, n);
    len += n;
    msg[len] = '\0';
  }
};

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// State.

void dbgrlAlertInitialize(dbgc *ctx) {
  // The first call allocates the state from the context heap; a later call clears it in place, so
  // pointers to it stay valid. Clearing drops the flags too, and with DBGRL_F_OSDATA gone the next
  // write fills host and address again.
  if (!ctx) return;
  auto *st = dbgrl_state(ctx);
  if (!st) {
    st = static_cast<dbgrl_adl_ctx *>(kghalf(ctx->gp, ctx->heap, sizeof(dbgrl_adl_ctx), 1, 0, "adl context"));
    ctx->alertlog = st;
  } else {
    // A repository set up again on the same context: the writes and
    // reports in progress keep their counts.
    uint32_t depth = st->depth, rpt = st->rptdepth, hold = st->synchold;
    int32_t held = st->heldfd;
    memset(st, 0, sizeof *st);
    st->depth = depth;
    st->rptdepth = rpt;
    st->synchold = hold;
    st->heldfd = held;
  }
  // The date masks are made here so that the write path finds them.
  if (!ctx->nls.mask[DBGC_DATEFMT_XMLALERT]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
}

// The state lives as long as the context heap; a message still held is
// synced.
void dbgrlAlertDelete(dbgc *ctx) {
  if (dbgrl_adl_ctx *st = dbgrl_state(ctx); st && st->heldfd) {
    // However many holds are open, they are reduced to one, so that the single release below is
    // the last one.
    st->synchold = 1;
    dbgrlReleaseSync(ctx);
  }
}

// Names passed in take precedence over asking the platform. The flag is set whatever the queries
// return, so they are made once per state setup and not for every alert.
void dbgrlAlertInitOsData(dbgc *, dbgrl_adl_ctx *st, skgpctx *pinfo, const char *host, const char *addr) {
  if (!st) return;
  size_t n = 0;
  slos se;
  if (host) {
    dbgr_copy(st->host, sizeof st->host, host);
  } else {
    slosClear(&se);
    (void)skgpgetinfo(&se, pinfo, st->host, sizeof st->host, &n, SKGPINFO_HOST);
    // The query's result is ignored, so the terminator is forced here. A name that stays empty is
    // skipped by the writer.
    st->host[sizeof st->host - 1] = '\0';
  }
  if (addr) {
    dbgr_copy(st->addr, sizeof st->addr, addr);
  } else {
    slosClear(&se);
    (void)skgpgetinfo(&se, pinfo, st->addr, sizeof st->addr, &n, SKGPINFO_HOSTADDR);
    st->addr[sizeof st->addr - 1] = '\0';
  }
  st->flags |= DBGRL_F_OSDATA;
}

// Returns the state's own buffer, not a copy. It is empty until the host data has been filled.
char *dbgrlGetHostName(dbgc *ctx) {
  dbgrl_adl_ctx *st = dbgrl_state(ctx);
  return st ? st->host : nullptr;
}

char *dbgrlGetNWAddr(dbgc *ctx) {
  dbgrl_adl_ctx *st = dbgrl_state(ctx);
  return st ? st->addr : nullptr;
}

uint32_t dbgrlAlertSetFlags(dbgc *ctx, uint32_t set, uint32_t clear) {
  dbgrl_adl_ctx *st = dbgrl_state(ctx);
  if (!st) return 0;
  uint32_t old = st->flags;
  // Only the two client flags can be changed; DBGRL_F_OSDATA is out of reach. A bit given in both
  // set and clear ends up set. With flags 0x4, set 0x1 and clear 0x7, the result is 0x5 and the
  // call returns 0x4.
  const uint32_t mine = DBGRL_F_CALLBACK | DBGRL_F_RAISE;
  st->flags = (st->flags & ~(clear & mine)) | (set & mine);
  return old;
}

// ---------------------------------------------------------------------------
// Helpers of the message.

const char *dbgrlGetMsgGroup(dbgc *, const char *fac, uint32_t errnum) {
  // Both facility and number must match exactly: "TVK" with 4020 gives "Deadlock". An unknown pair
  // or a null facility gives null.
  if (!fac) return nullptr;
  for (uint32_t i = 1; i < DBGRL_GRP_ROWS - 1; ++i) {
    const dbgrlMsgGrpDef &g = dbgrlMsgGrpDefTab[i];
    if (g.errnum == errnum && strcmp(g.fac, fac) == 0) return g.group;
  }
  return nullptr;
}

uint32_t dbgrlPackNameValue(dbgc *, uint32_t mode, char *buf, uint32_t size, const char *name,
                            const char *value) {
  if (!value || !*value || (mode != 1 && mode != 2)) return 0;
  bool named = name && *name;
  if (mode == 2 && !named) return 0;
  size_t vlen = strlen(value), nlen = named ? strlen(name) : 0;
  // The 17 is the 16 fixed characters of name='' value='' plus the terminator. Name "a" and value
  // "b" need 19 bytes and return 18. The form without a name is shorter, so the same test covers
  // it.
  if (!buf || size < vlen + nlen + 17) return 0;
  memset(buf, 0, size);
  int n = named ? snprintf(buf, size, "name='%s' value='%s'", name, value)
                : snprintf(buf, size, "value='%s'", value);
  return uint32_t(n);
}

// Builds the format around conv from the row's open and close texts. The start-tag flag is only
// changed through closed, so the caller can discard the change together with the field.
uint32_t dbgrlBuildFieldFmtStr(dbgc *, char *fmt, uint32_t size, const char *conv, const dbgrlFldDef *row,
                               uint32_t count, int *closed) {
  if (!size) return 0;
  size_t n = 0;
  auto add = [&](const char *s) {
    size_t k = strlen(s);
    // Text that does not fit is cut, always leaving one byte for the terminator.
    if (n + k >= size) k = size - 1 - n;
    memcpy(fmt + n, s, k);
    n += k;
  };
  bool attr = row->place == DBGRL_P_ATTR;
  if (attr) {
    // Breaks the line before every fourth attribute: counts 3, 6 and 9 start a new one, while
    // count 0 stays on the line of the tag.
    if (count && count % 3 == 0) add("\n");
  } else {
    // The first element written ends the start tag with ">"; each element then begins on its own
    // line.
    if (!*closed) {
      add(">");
      *closed = 1;
    }
    add("\n");
  }
  add(row->open);
  if (attr) add("'");
  add(conv);
  if (attr) add("'");
  if (row->close) add(row->close);
  fmt[n] = '\0';
  return uint32_t(n);
}

// Copies the format up to its "%", then the escaped value, then the rest of the format. Only the
// value is shortened, so the closing quote or tag is kept.
uint32_t dbgrlFormatArbField(dbgc *ctx, char *out, const char *fmt, const char *value, size_t len, int addnl) {
  const char *pct = strchr(fmt, '%');
  if (!pct) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrlFormatArbField_1", 0);
  size_t rest = strlen(pct);
  // rest counts the "%", which is not copied, and that spare byte pays for the added line feed.
  // For the message text the tail "% </txt>" has 8 bytes, so the bound is 4086; with the line feed
  // and the 7 bytes after the "%" the output is at most 4094, plus the terminator.
  size_t bound = rest < DBGRL_FIELD_ROOM ? DBGRL_FIELD_ROOM - rest : 0;
  size_t o = size_t(pct - fmt);
  if (o > bound) o = bound;
  memcpy(out, fmt, o);
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    // NUL goes with the other control characters: kept, it would end the
    // message where it is written and leave the element open.
    if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7f) continue;
    if (const char *ent = entity_of(c)) {
      size_t el = strlen(ent);
      // An entity is written whole or not at all; half of one would make the XML malformed.
      if (o + el > bound) break;
      memcpy(out + o, ent, el);
      o += el;
    } else {
      if (o >= bound) break;
      out[o++] = char(c);
    }
  }
  // Adds the line feed only if the value does not already end in one.
  if (addnl && (o == 0 || out[o - 1] != '\n')) out[o++] = '\n';
  memcpy(out + o, pct + 1, rest - 1);
  o += rest - 1;
  out[o] = '\0';
  return uint32_t(o);
}

// Changes the caller's record. The version attribute is written only when it is not zero, so
// normally it marks the message that begins a new log.
void dbgrlCheckNeedVersion(dbgc *ctx, dbgrl_msg_detail *rec) {
  char path[DBGRF_PFNAME_LEN + 1];
  if (!dbgrlGetFileName(ctx, path, sizeof path)) return;
  // One lstat: a link or anything but a regular file is no log.
  struct stat st;
  // Any failure of lstat counts as a log that does not exist.
  if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) rec->version = 1;
}

// ---------------------------------------------------------------------------
// Building and writing one message.

int dbgrlWriteAlertDetail_int(dbgc *ctx, dbgrl_msg_detail *rec) {
  // Empty text is not an alert: nothing is written and the result is 0.
  if (!ctx || !rec || rec->textlen == 0 || !rec->text) return 0;
  dbgrl_adl_ctx *st = dbgrl_state(ctx);
  // Without a built home that is present on disk, or when the client asked for its callback, the
  // alert goes to the callback and no file is touched. The build flag is tested first, so the disk
  // check runs only for a built home.
  if (!(ctx->hvd_flags & DBGC_HVD_BUILT) || dbgrcaod_check_hvd_ondisk(ctx) != 0 ||
      (st && (st->flags & DBGRL_F_CALLBACK)))
    return to_callback(ctx, rec);

  if (st && !(st->flags & DBGRL_F_OSDATA)) dbgrlAlertInitOsData(ctx, st, nullptr, nullptr, nullptr);
  dbgrlCheckNeedVersion(ctx, rec);
  const bool text_file = client_options(ctx) & (DBGRL_OPT_TEXT | DBGRL_OPT_TEXT2);

  Builder b;
  memset(b.msg, 0, sizeof b.msg);
  b.put("<msg", 4);
  char hdr[DBGRL_HDR_BUF + 1] = "";
  char fmt[DBGRL_BUF];
  char val[DBGRL_BUF];
  char date[DBGRL_DATE_BUF];
  // Starts at 1 and stops before the last row to skip the two empty ends.
  for (uint32_t i = 1; i < DBGRL_FLD_ROWS - 1; ++i) {
    const dbgrlFldDef *row = &dbgrlFldDefTab[i];
    const char *conv = "%";
    const char *text = nullptr;     // text rows
    size_t tlen = 0;
    const char *str = nullptr;      // time and type rows
    uint32_t num = 0;               // number rows
    bool have = false;
    switch (row->kind) {
      case DBGRL_K_TIME: {
        ldidate now;
        const ldidate *t = nullptr;
        // A given time is used as it stands. If none is given, only the originating time (row 1)
        // falls back to the clock; the normalized time is left out.
        if (field<uint16_t>(rec, row->aux) == 1) {
          t = &field<ldidate>(rec, row->off);
        } else if (row->idx == 1) {
          if (int32_t rc = sLdiGetDate(&now, LDI_TSTZ, 0, int32_t(st ? st->dateword : 0)))
            ierr(ctx, "dbgrlWriteAlertDetail:now", uint64_t(rc));
          t = &now;
        }
        if (!t) break;
        format_date(ctx, t, DBGC_DATEFMT_XMLALERT, date, sizeof date);
        // The same instant is also formatted with the older mask as header line for the text file.
        // At most 128 characters are produced, so the line feed and terminator fit into the 130
        // bytes of hdr.
        if (row->idx == 1 && text_file) {
          size_t n = format_date(ctx, t, DBGC_DATEFMT_OLDALERT, hdr, DBGRL_HDR_BUF);
          hdr[n] = '\n';
          hdr[n + 1] = '\0';
        }
        str = date;
        conv = "%s";
        have = true;
        break;
      }
      case DBGRL_K_TEXT: {
        text = field<const char *>(rec, row->off);
        // Defaults apply only to a null pointer; an empty string from the caller counts as given
        // and is written as an empty value.
        if (!text) {
          if (row->idx == 3) text = kOrgId;
          else if (row->idx == 5) text = home_product(ctx);
          else if (row->idx == 11 && st && st->host[0]) text = st->host;
          else if (row->idx == 12 && st && st->addr[0]) text = st->addr;
        }
        if (!text) break;
        // Stops at the row's maximum, so a longer value is cut there and is not read beyond it.
        tlen = strnlen(text, row->max);
        have = true;
        break;
      }
      case DBGRL_K_NUM: {
        // For number rows max is the width in bytes and selects the type that is read. Any other
        // width is an error in the table and is raised.
        if (row->max == 4) num = field<uint32_t>(rec, row->off);
        else if (row->max == 2) num = field<uint16_t>(rec, row->off);
        else ierr(ctx, "dbgrlWriteAlertDetail_2", row->max);
        if (row->idx == 8) {
          // Types outside 1 to 6 are written as UNKNOWN; 0 and 9 both become 1.
          if (num == 0 || num > DBGRL_T_TRACE) num = DBGRL_T_UNKNOWN;
          if (dbgrlMsgTypeDefTab[num].id != num) ierr(ctx, "dbgrlWriteAlertDetail_3", num);
          str = dbgrlMsgTypeDefTab[num].name;
          conv = "%s";
          have = true;
        } else {
          if (row->idx == 10 && num == 0) num = DBGRL_LEVEL_DEFAULT;
          conv = "%u";
          // Zero means not given, so such a number is left out. The level never gets here as zero,
          // since it has just been given its default of 16.
          have = num != 0;
        }
        break;
      }
      case DBGRL_K_CTEXT:
        // The message text is counted, not terminated, so its length comes from the record. The
        // cut to 2048 bytes affects the XML element only; the text file gets the full length.
        text = field<const char *>(rec, row->off);
        tlen = field<uint32_t>(rec, row->aux);
        if (tlen > row->max) tlen = row->max;
        have = text && tlen;
        break;
      case DBGRL_K_INTERNAL:
        break;
      default:
        ierr(ctx, "dbgrlWriteAlertDetail_1", row->kind);
    }
    if (!have) continue;

    // The start tag closes with the first element that is written, so a
    // dropped element leaves it to the next.
    int closed = b.closed;
    dbgrlBuildFieldFmtStr(ctx, fmt, sizeof fmt, conv, row, b.count, &closed);
    size_t n;
    // Text from the record is escaped and its format holds a bare "%". Time, type and number
    // values go through the printer with a real conversion, and the width code must match the
    // argument passed.
    if (row->kind == DBGRL_K_TEXT || row->kind == DBGRL_K_CTEXT)
      n = dbgrlFormatArbField(ctx, val, fmt, text, tlen, row->place == DBGRL_P_TXT);
    else if (str)
      n = size_t(skgoprint(val, sizeof val, fmt, 1, SKGO_W8, str));
    else
      n = size_t(skgoprint(val, sizeof val, fmt, 1, SKGO_W4, num));
    // A field that does not fit is dropped whole, and a shorter one later may still go in. len
    // stays at 4086 or less, so a closing ">", the 8 bytes of the end tag and the terminator come
    // to exactly 4096, the size of the buffer.
    if (b.len + n >= DBGRL_MSG_LIMIT) continue;
    b.put(val, n);
    b.closed = closed;
    // Counts the fields for the line breaks between attributes; the message text, kind 4, is not
    // counted.
    if (row->kind <= DBGRL_K_NUM) ++b.count;
  }
  // Every element may have been dropped: the start tag still closes.
  if (!b.closed) b.put(">", 1);
  b.put("\n</msg>\n", 8);

  // The two files are independent: a failed XML write is recorded and the text file is still
  // tried. The result is 1 only if every write that was due succeeded.
  int ok = 1;
  slerc rec_os;
  if (dbgrlWriteAlerttoDisk(ctx, &rec_os, b.msg) < 0) {
    dbgrlRecWriteFailure(ctx, "XML Alert Log", b.msg, uint32_t(b.len), 0, &rec_os);
    ok = 0;
  }
  if (text_file && dbgrlWriteTextOnly(ctx, &rec_os, rec->text, rec->textlen, hdr) < 0) {
    dbgrlRecWriteFailure(ctx, "Text Alert Log", rec->text, rec->textlen, 0, &rec_os);
    ok = 0;
  }
  return ok;
}

// Runs the writer under an error barrier, so an error inside becomes a failure record and a 0
// result, unless DBGRL_F_RAISE asks for it to be passed on.
int dbgrlWriteAlertDetail(dbgc *ctx, dbgrl_msg_detail *rec) {
  if (!ctx || !ctx->gp) return 0;
  kgsmp *gp = ctx->gp;
  dbgrl_adl_ctx *st = dbgrl_state(ctx);
  // Without the alert state (the repository off) the nesting is counted
  // per thread: a client callback that writes alerts is bounded either way.
  static thread_local uint32_t bare_depth;
  uint32_t &depth = st ? st->depth : bare_depth;
  // The test precedes the increment: ten writes may be nested, and the eleventh is recorded as a
  // failure and returns 0.
  if (depth >= DBGRL_DEPTH_MAX) {
    dbgrlRecWriteFailure(ctx, "Exceeded DBGRL Max Recursion", nullptr, 0, 0, nullptr);
    return 0;
  }
  depth++;
  int ok = 0;
  bool raise = false;
  kgebar bar;
  kge_push_barrier(gp, &bar);
  int err = kge_protect(
      gp, [&] { ok = dbgrlWriteAlertDetail_int(ctx, rec); },
      [&](int) {
        dbgrlRecWriteFailure(ctx, "DBGRL_EXT_API", nullptr, 0, 1, nullptr);
        raise = st && (st->flags & DBGRL_F_RAISE);
        // Keeps the error alive beyond the handler, so that it can be raised again at the end.
        if (raise) kgekeep(gp);
      });
  if (err && !raise) kgeres_where(gp, "dbgrlWriteAlertDetail");
  kge_pop_barrier(gp, &bar);
  // The count is unsigned, so decrementing zero would wrap to 4294967295 and refuse every later
  // write. A soft internal error is reported instead.
  if (depth == 0)
    kgesoftnmierr(gp, dbgc_fac(ctx), "dbgrl:rec==0", 0);
  else
    depth--;
  // Comes last because it does not come back here: the barrier has to be popped and the depth
  // restored first.
  if (raise) kgerse(gp);
  return err ? 0 : ok;
}

// Overwrites type, text and length in the record; other fields of a caller's record are kept.
// Without a record, a zeroed one on the stack serves for the call.
int dbgrlWriteAlertText(dbgc *ctx, dbgrl_msg_detail *rec, const char *text, uint32_t len) {
  dbgrl_msg_detail local;
  if (!rec) {
    memset(&local, 0, sizeof local);
    rec = &local;
  }
  rec->type = DBGRL_T_UNKNOWN;
  rec->text = text;
  rec->textlen = len;
  return dbgrlWriteAlertDetail(ctx, rec);
}

int dbgrlWriteAlertCommon(dbgc *ctx, dbgrl_msg_detail *rec, uint32_t type, uint32_t comp, uint32_t oper,
                          uint32_t level, const char *fn, uint32_t hash, uint32_t line, const char *text,
                          uint32_t len) {
  dbgrl_msg_detail local;
  if (!rec) {
    memset(&local, 0, sizeof local);
    rec = &local;
  }
  rec->text = text;
  rec->textlen = len;
  rec->type = type;
  rec->level = level;
  char msgid[DBGRL_MSGID_BUF];
  skgoprint(msgid, sizeof msgid, "%s:%u:%u", 3, SKGO_W8, fn, SKGO_W4, line, SKGO_W4, hash);
  rec->msg_id = msgid;
  // A component takes precedence over an operation. With both zero the group already in the record
  // stays.
  if (comp)
    rec->group = dbgfcoName(ctx, comp);
  else if (oper)
    rec->group = dbgfopName(ctx, oper);
  return dbgrlWriteAlertDetail(ctx, rec);
}

int dbgrlWraCom_intva(dbgc *ctx, void *msg, uint32_t type, uint32_t comp, uint32_t oper, uint32_t level,
                      const char *fmt, const char *fn, uint32_t line, int count, va_list ap) {
  if (!ctx) return 0;
  // A null format acts as an empty one, which gives empty text, so nothing is written.
  if (!fmt) fmt = "";
  char text[DBGRL_BUF];
  skgovprint(text, sizeof text, fmt, count, ap);
  text[sizeof text - 1] = '\0';
  // The hash is taken from the format, not the finished text, so messages from the same call site
  // share an id whatever their arguments are.
  uint32_t hash = kgghash(fmt, uint32_t(strlen(fmt)), 0);
  return dbgrlWriteAlertCommon(ctx, static_cast<dbgrl_msg_detail *>(msg), type, comp, oper, level, fn, hash,
                               line, text, uint32_t(strlen(text)));
}

// Collects the variable arguments for dbgrlWraCom_intva; count tells the printer how many there
// are.
int dbgrlWraCom_int(dbgc *ctx, void *msg, uint32_t type, uint32_t comp, uint32_t oper, uint32_t level,
                    const char *fmt, const char *fn, uint32_t line, int count, ...) {
  va_list ap;
  va_start(ap, count);
  int rc = dbgrlWraCom_intva(ctx, msg, type, comp, oper, level, fmt, fn, line, count, ap);
  va_end(ap);
  return rc;
}

int dbgrlWraCbk(dbgc *ctx, const char *fmt, ...) {
  if (!ctx || !fmt) return 0;
  char text[DBGRL_BUF];
  va_list ap;
  va_start(ap, fmt);
  // Takes ordinary printf arguments, unlike the counted ones above, and cuts the text to 4095
  // bytes.
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  dbgrlWriteAlertCommon(ctx, nullptr, DBGRL_T_TRACE, 0, 0, DBGRL_LEVEL_DEFAULT, nullptr, 0, 0, text,
                        uint32_t(strlen(text)));
  // The result of the write is dropped, so the caller cannot tell whether the alert was written.
  return 0;
}

}  // extern "C"
