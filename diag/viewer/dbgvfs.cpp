// Finding trace files for the viewer: the selection over the directory
// relation dir_ext, the name and incident clauses, begin times from the
// metadata files, the file adders of a viewer handle and the SHOW TRACE,
// SHOW TRACEMAP and SHOW TRACEFILE drivers.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgv_up.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "diag/viewer/dbgvf.h"
#include "diag/viewer/dbgvf_up.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/nls/ldi.h"

namespace {

// Turns a command's file names, incident ids, directories and time window into a text predicate
// over the relation dir_ext, runs it, and hands the matching rows to the file callback of a viewer
// handle. Adders and drivers build the text, dbgvf_get_files runs it below a root directory, and
// dbgvf_get_files_cbf checks a row against homes and window before calling back. The handle
// carries the shared state, so a driver zeroes it, initialises it, sets the window and then adds
// files, in that order. Drivers catch raised errors and return 0 with the errors kept on the
// stack.
constexpr size_t kPred = 4096;
constexpr size_t kNameMax = 512;
// Room for one "physical_filename like '...' or " term. The fixed text takes 29 characters, so an
// unescaped name of 512 gives 541 and still fits with its terminator; escaping can push a term
// past the limit, which dbgvf_pred_from_files checks.
constexpr size_t kItem = 544;
constexpr size_t kNamesMax = 3840;  // leaves room for the rest of a 4096-character predicate
constexpr uint32_t kExtTrm = 2;

using dbgcfr::framed;
using dbgcfr::internal;
using dbgcfr::need;

// Adders call this before they change the handle: once fetching has begun, the set of files is
// fixed and a further file is refused with an error.
void notFetching(dbgc *ctx, const dbgvf_fhdl *h) {
  if (h->flags_dbgvf_fhdl & DBGVF_F_FETCHING) kgesec0(ctx->gp, dbgc_fac(ctx), DBGVF_ERR_FETCHING);
}

// A name inside a quoted literal of a built predicate: backslash before
// quote and backslash, as the lexer reads literals, so the name cannot end
// the literal; "%" and "_" stay wildcards.
std::string quoted(const char *p, size_t n) {
  // The result can be up to twice as long as the input, since a quote or backslash becomes two
  // characters: a'b turns into a\'b. Length checks on the input therefore do not bound the output.
  std::string out;
  for (size_t i = 0; i < n; i++) {
    if (p[i] == '\'' || p[i] == '\\') out += '\\';
    out += p[i];
  }
  return out;
}

// Sets up the language handles and the viewer's date mask on first need. It has to run before code
// that reads ctx->nls.lxhnd, glo or the mask, as the date conversions here do.
void ensureNls(dbgc *ctx) {
  if (!ctx->nls.lxhnd || !ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
  if (!ctx->nls.mask[DBGC_DATEFMT_VIEWER]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
}
uint64_t toEpoch(dbgc *ctx, const ldidate *d) {
  ensureNls(ctx);
  return uint64_t(kgstmLdiToEpochTs(ctx->gp, static_cast<lxlhd *>(ctx->nls.lxhnd), static_cast<lxglo *>(ctx->nls.glo), d));
}

hvdhome *curHome(dbgc *ctx) { return dbgr_cur_home(ctx); }

// The current home's path below the base, without a trailing "/".
std::string homeRel(const hvdhome *h) {
  // The trailing "/" goes because underHome itself asks for a "/" right after the match; with it
  // left on, the directories below the home would not match.
  std::string r = h->relpath;
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r;
}

// True when the first occurrence of what in dir is followed by "/".
bool underHome(const char *dir, size_t dlen, const std::string &what) {
  // An empty text would be found at position 0 and so let through any directory that starts with
  // "/"; a home without a relative path matches nothing instead.
  if (what.empty()) return false;
  std::string d(dir, dlen);
  // The "/" after the match keeps sibling homes apart: with "diag/a", the directory
  // "/b/diag/a/trace" passes and "/b/diag/a2/trace" does not. The home directory itself, with
  // nothing after it, fails too.
  size_t at = d.find(what);
  return at != std::string::npos && at + what.size() < d.size() && d[at + what.size()] == '/';
}

// The interpreter's home list: its first word is the number of homes.
uint32_t homeCount(const void *l) { return l ? *static_cast<const uint32_t *>(l) : 0; }

// Overlap test with both ends inclusive. For a window of 100 to 200, a file spanning 50 to 100
// passes and one spanning 201 to 300 does not. A begin time of 0, left when none was found, means
// the end time alone decides against the window's start.
bool passesWindow(const dbgvf_fhdl *h, uint64_t b, uint64_t e) {
  if (!(h->flags_dbgvf_fhdl & DBGVF_F_TIMEFILTER)) return true;
  return !(e < h->tbeg_dbgvf_fhdl || b > h->tend_dbgvf_fhdl);
}

// The order of the tests matters: "trc" anywhere in the name wins, while the alert log has to
// match in full, so "alert.log.1" falls through to 5.
uint32_t kindOf(const char *name, uint32_t n) {
  std::string s(name, n);
  if (s.find("trc") != std::string::npos) return 4;
  if (s == "alert.log") return 6;
  return 5;
}

// One projected column of the current row.
struct Col {
  uint32_t type;
  // Borrowed from the iterator's current row, not owned, so a Col is for use within the row
  // callback only.
  const void *value;
  uint16_t len;
};
// Resolves a projected column in two steps: pmap gives the field for position i, and fidx gives
// that field's slot in vals and lens. A slot at or above DBGRIP_MAX_FIELDS yields a null value of
// length 0 and still returns true; false means that the projection has no column i.
bool column(const dbgripitcx *it, uint16_t i, Col *c) {
  if (i >= it->pcnt) return false;
  uint16_t f = it->pmap[i];
  uint16_t e = it->fidx[f];
  c->type = it->fip[f].dtyp;
  c->value = e < DBGRIP_MAX_FIELDS ? it->vals[e] : nullptr;
  c->len = e < DBGRIP_MAX_FIELDS ? it->lens[e] : 0;
  return true;
}
// Copies the value, so the text outlives the row buffer. It is cut at the first zero byte because
// the column length may count a terminator, which would otherwise end up inside the string.
std::string colText(const Col &c) {
  if (!c.value || !c.len) return std::string();
  std::string s(static_cast<const char *>(c.value), c.len);
  size_t z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  return s;
}

// A names clause too long for the predicate it goes into.
void namesFit(dbgc *ctx, size_t len) {
  // A clause of 3840 characters passes and one of 3841 is refused. As build accepts at most 4095,
  // the longest clause leaves 255 characters for the text around it.
  if (len >= kNamesMax + 1) kgesec1(ctx->gp, dbgc_fac(ctx), DBGVF_ERR_NAMES, KGE_NUM(4096));
}

// Formats a predicate into a 4096-byte buffer; a text that does not fit
// is refused as the query service refuses it.
__attribute__((format(printf, 3, 4))) size_t build(dbgc *ctx, char *buf, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf returns the length the full text needs, so a result of 4096 or more means it was
  // cut; 4095 is the longest text accepted. The caller's buffer must hold kPred bytes. Since the
  // text is a printf format, the wildcard "%" of a like pattern is written "%%" in it.
  int n = std::vsnprintf(buf, kPred, fmt, ap);
  va_end(ap);
  if (n < 0 || size_t(n) >= kPred) kgesec1(ctx->gp, dbgc_fac(ctx), 48488, KGE_NUM(kPred));
  return size_t(n);
}

// The selected homes of the interpreter environment given as the
// callback context (null: the process's own); none when the interpreter
// is not linked in.
void *selectedHomes(void *env) { return dbgvf_ci.selected_homes ? dbgvf_ci.selected_homes(env) : nullptr; }

// A driver's trace section, opened when its component traces at level 5
// and closed on every way out of the driver.
struct Section {
  dbgc *ctx;
  const char *func;
  dbgtGrp h;
  // Set only after a group was really begun, so close() never ends one that tracing left unopened.
  bool open = false;
  Section(dbgc *c, const char *f, int which) : ctx(c), func(f) {
    std::memset(&h, 0, sizeof h);
    uint64_t ctl = dbgtPointCtl(ctx, DBGVF_COMP_VWK, 5, 0x400, 0);
    if (!ctl) return;
    // The 64-bit control value from dbgtPointCtl is handed to the group call as two halves; a
    // value of 0 means the point is not traced, and the section stays closed.
    uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
    switch (which) {
      case 0:
        dbgtGrpB_int(&h, DBGT_GRP_SECT, ctx, DBGVF_COMP_VWK, 0, lo, hi, func, nullptr,
                     DBGT_GTEXT("Show Trace Command", "Start section of show trace command\n"), 0);
        break;
      case 1:
        dbgtGrpB_int(&h, DBGT_GRP_SECT, ctx, DBGVF_COMP_VWK, 0, lo, hi, func, nullptr,
                     DBGT_GTEXT("Show Tracemap Command", "Start section of show tracemap command\n"), 0);
        break;
      default:
        dbgtGrpB_int(&h, DBGT_GRP_SECT, ctx, DBGVF_COMP_VWK, 0, lo, hi, func, nullptr,
                     DBGT_GTEXT("Show Tracefile Command", "Start section of show tracefile command\n"), 0);
        break;
    }
    open = true;
  }
  // There is no destructor, so a driver must call this itself. The drivers do so after kge_protect
  // has returned, a point reached with and without an error. A second call does nothing.
  void close() {
    if (!open) return;
    open = false;
    dbgtGrpE_int(&h, func, DBGT_TEXT("End section\n"), 0);
  }
};

dbgvpcmd &cmdOf(dbgvgstmt *st) { return st->pctx_dbgvgstmt.cmd_dbgvpctx; }

// Mode 4 makes dbgvf_get_files project the modification time. The window test needs it: without
// that column the end time stays 0 and the row would be rejected by a window that starts later.
uint32_t orderMode(const dbgvf_fhdl *h) { return (h->flags_dbgvf_fhdl & DBGVF_F_TIMEFILTER) ? 4 : 0; }

// One home when the list is absent or holds a single home.
bool oneHome(const dbgvf_fhdl *h) { return homeCount(h->homes_dbgvf_fhdl) <= 1; }

// A command's result once its frame is left: after an error (kept on the
// stack) the handle is ended without adding to the stack, and 0 comes back.
int finished(dbgc *ctx, dbgvf_fhdl *h, int err) {
  if (!err) return 1;
  // The mark is taken above the command's own errors, so dropping back to it removes just what
  // ending the handle added. With 3 errors on the stack and 1 more from the cleanup, the caller
  // still finds the first 3.
  int32_t mark = kgetop(ctx->gp);
  dbgvf_term_fhdl(ctx, h);
  kge::drop_to(ctx->gp, mark);
  return 0;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// The selection.

int dbgvf_path_is_valid(dbgc *ctx, dbgvf_fhdl *h, const char *path, uint32_t len) {
  // The flag says that the query ran below an explicitly given root, so its rows need no check
  // against homes. Otherwise the search covered the whole diag tree, and a row has to lie under a
  // selected home, or under the current one when no list is set.
  if (h->flags_dbgvf_fhdl & DBGVF_F_ROOT) return 1;
  hvdhome *cur = curHome(ctx);
  if (!cur) return 0;
  const void *l = h->homes_dbgvf_fhdl;
  uint32_t n = homeCount(l);
  if (n == 0) return underHome(path, len, homeRel(cur)) ? 1 : 0;
  size_t bl = std::strlen(cur->basedir);
  for (uint32_t i = 0; i < n; i++) {
    const char *hp = dbgvf_ci.home_path ? dbgvf_ci.home_path(l, i) : nullptr;
    if (!hp) break;
    size_t pl = std::strlen(hp);
    // The listed home paths are full paths; the base is cut off by length, without comparing it,
    // so they are expected to lie under the current home's base. With base "/b", "/b/diag/x/"
    // becomes "/diag/x". A path no longer than the base becomes empty and matches nothing.
    std::string rel = pl > bl ? std::string(hp + bl) : std::string();
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    if (underHome(path, len, rel)) return 1;
  }
  return 0;
}

// Reads the time at which a trace begins from the metadata file that lies beside it under the same
// base name. Returns 1 with the time, or 0 with *btime at 0 for overlong names, a missing file or
// unreadable content; errors raised on the way are dropped from the stack, so callers need not
// handle them.
int dbgvf_get_file_btime(dbgc *ctx, const char *path, uint32_t plen, const char *name, uint32_t nlen,
                         uint64_t *btime) {
  *btime = 0;
  if (plen > kNameMax || nlen > kNameMax) return 0;
  kgsmp *gp = ctx->gp;
  char dir[kNameMax + 1], fname[kNameMax + 1], base[kNameMax + 1];
  std::memcpy(dir, path, plen);
  dir[plen] = 0;
  std::memcpy(fname, name, nlen);
  fname[nlen] = 0;
  int32_t mark = kgetop(gp);
  int found = 0;
  kge_protect(
      gp,
      [&] {
        if (!sdbgrfrf_remove_fileext(ctx, fname, 1, base, sizeof base)) return;
        fileloc fl;
        std::memset(&fl, 0, sizeof fl);
        // The directory is empty when dbgvf_check_files_in_curdir passes a bare file name; the
        // location is then set without a directory.
        if (plen)
          dbgcfr::ok(ctx, dbgrfspfa_set_pathinfo_fullpathalt(ctx, &fl.path, dir, nullptr));
        else
          dbgcfr::ok(ctx, dbgrfspn_set_pathinfo_nulldir(ctx, &fl.path));
        dbgcfr::ok(ctx, dbgrfsfe_set_fileinfo_fileext(ctx, &fl.file, kExtTrm, base));
        filedesc fd;
        dbgrfifd_init_filedesc(ctx, &fd);
        dbgcfr::ok(ctx, dbgrfosf_open_stream_file(ctx, &fl, DBGRF_OF_READ | DBGRF_OF_SOFTEOF, &fd));
        char buf[2058];
        // One byte less than the buffer, so that the terminator written at buf[got] stays inside
        // it even when the read fills its whole limit. The call replaces got with the number of
        // bytes read.
        uint32_t got = 2057;
        int ok = dbgrfrsf_read_stream_file(ctx, &fd, buf, &got);
        dbgrfcf_close_file(ctx, &fd);
        // The result is looked at after the close, so a read that reports failure through its
        // return value does not leave the file open.
        dbgcfr::ok(ctx, ok);
        buf[got] = 0;
        dbgtfmRCtx rc;
        const char *cur = buf;
        uint32_t ver = 0;
        uint64_t ts = 0;
        const char *proc = nullptr, *sys = nullptr;
        uint32_t pl = 0, sl = 0;
        uint32_t rcode = dbgtfmInitReadCtx(nullptr, &rc, &cur, &ver, &ts, &proc, &pl, &sys, &sl);
        if (rcode == DBGTFM_SUCCESS && ver > 0) {
          *btime = ts;
          found = 1;
          return;
        }
        // The older text format: "ti=<time>" before the first space.
        const char *sp = static_cast<const char *>(std::memchr(buf, ' ', got));
        // For a buffer starting "ti=1700 x", the space is at 7 and the "=" at 2, so the 4
        // characters "1700" are converted. The search for "=" stops at the space, which keeps a
        // later "=" from being taken.
        if (!sp) return;
        const char *eq = static_cast<const char *>(std::memchr(buf, '=', size_t(sp - buf)));
        if (!eq) return;
        std::string num(eq + 1, size_t(sp - eq - 1));
        uint64_t v = 0;
        if (dbgvu_str_to_ub8(num.c_str(), &v)) {
          *btime = v;
          found = 1;
        }
      },
      [&](int) {});
  // A missing or unreadable metadata file is no error.
  kge::drop_to(gp, mark);
  return found;
}

// Called for the rows of the dir_ext query, with the handle as its context. It returns 0 in all
// cases: a row that fails a check is skipped and the iteration goes on.
uint32_t dbgvf_get_files_cbf(dbgc *ctx, dbgripitcx *it, void *hv) {
  auto *h = static_cast<dbgvf_fhdl *>(hv);
  if (it->flags & DBGRIPIT_EOD) return 0;
  Col c1, c2, c3;
  if (!column(it, 0, &c1)) internal(ctx, "dbgvf_get_files_cbf_1");
  std::string dir = colText(c1);
  if (!dbgvf_path_is_valid(ctx, h, dir.data(), uint32_t(dir.size()))) return 0;
  if (!column(it, 1, &c2)) internal(ctx, "dbgvf_get_files_cbf_2");
  dbgvf_fentry fe;
  std::memset(&fe, 0, sizeof fe);
  // The time text, like dir and name below, lives on this stack frame, and the entry merely points
  // to it. A file callback must copy whatever it wants to keep after it returns.
  char tbuf[64];
  const Col *nc = &c2;
  // The type of the second column tells the two projections apart. With the modification time the
  // columns are path, time, name; without it they are path, name.
  if (c2.type == DBGRM_T_JTIM) {
    if (c2.len && c2.value) {
      ensureNls(ctx);
      ldidate d;
      // Copied into a local date, because the column value is an untyped pointer into the row with
      // no promise of alignment.
      std::memcpy(&d, c2.value, sizeof d);
      size_t n = 0;
      if (LdiDateToString(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd), &d, 0,
                          static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_VIEWER]), tbuf, sizeof tbuf - 1,
                          &n) == 0) {
        fe.time_dbgvf_fentry = tbuf;
        fe.timelen_dbgvf_fentry = uint32_t(n);
      }
      // Set even if the text conversion above failed; the entry then has no time text but can
      // still be tested against the window.
      fe.etime_dbgvf_fentry = toEpoch(ctx, &d);
    }
    if (!column(it, 2, &c3)) internal(ctx, "dbgvf_get_files_cbf_3");
    nc = &c3;
  }
  std::string name = colText(*nc);
  // Finding a begin time opens another file for the row, so it is done only when the flag asks for
  // it, as dbgvf_set_time_filter does.
  if (h->flags_dbgvf_fhdl & DBGVF_F_BTIME) {
    uint64_t b = 0;
    dbgvf_get_file_btime(ctx, dir.data(), uint32_t(dir.size()), name.data(), uint32_t(name.size()), &b);
    fe.btime_dbgvf_fentry = b;
    // Keeps begin at or before end, which the overlap test takes for granted: a begin of 500 with
    // an end of 400 becomes 400.
    if (fe.etime_dbgvf_fentry < b) fe.btime_dbgvf_fentry = fe.etime_dbgvf_fentry;
  }
  DBGVF_TRACE(ctx, "Path: %s filename: %s, btime: %llu, etime: %llu\n", dir.c_str(), name.c_str(),
              static_cast<unsigned long long>(fe.btime_dbgvf_fentry), static_cast<unsigned long long>(fe.etime_dbgvf_fentry));
  if (!passesWindow(h, fe.btime_dbgvf_fentry, fe.etime_dbgvf_fentry)) return 0;
  DBGVF_TRACE(ctx, "The file is qualified\n");
  fe.kind_dbgvf_fentry = kindOf(name.data(), uint32_t(name.size()));
  fe.path_dbgvf_fentry = dir.data();
  fe.pathlen_dbgvf_fentry = uint32_t(dir.size());
  fe.name_dbgvf_fentry = name.data();
  fe.namelen_dbgvf_fentry = uint32_t(name.size());
  h->filecb_dbgvf_fhdl(ctx, h->filecbctx_dbgvf_fhdl, &fe);
  return 0;
}

// Runs pred with root bound to its ":1" and reports rows through the handle's file callback. A
// null root means the diag directory of the current base, with rows then filtered by home. Modes
// 1, 2 and 4 also fetch the modification time; 1 and 2 order by it as well, with opposite sort
// options, and 0 fetches just path and name. A failure is raised again after the cleanup.
void dbgvf_get_files(dbgc *ctx, const char *pred, dbgvf_fhdl *h, uint32_t mode, const char *root) {
  kgsmp *gp = ctx->gp;
  char rootbuf[365];
  if (root) {
    h->flags_dbgvf_fhdl |= DBGVF_F_ROOT;
  } else {
    hvdhome *cur = curHome(ctx);
    if (!cur) internal(ctx, "dbgvf_get_files_1");
    std::string r = std::string(cur->basedir) + "/" + "diag";
    if (r.size() >= sizeof rootbuf) internal(ctx, "dbgvf_get_files_1");
    std::memcpy(rootbuf, r.c_str(), r.size() + 1);
    root = rootbuf;
  }
  DBGVF_TRACE(ctx, "Start finding files under: %s\n", root);
  if (std::strlen(pred) > kPred) kgesec1(gp, dbgc_fac(ctx), 48488, KGE_NUM(kPred));
  void *p = nullptr;
  dbgvuma_memory_alloc(ctx, &p, sizeof(dbgrippred), 1, "dbgvf_get_files: query");
  auto *q = static_cast<dbgrippred *>(p);
  int ok = 0;
  int err = kge_protect(gp, [&] {
    dbgrippredi_init_pred_2(q, DBGRIP_NOPRED, pred);
    dbgrippred_add_bind(ctx, q, const_cast<char *>(root), uint16_t(std::strlen(root)), DBGRM_T_TEXT, 1);
    // The order of these calls fixes the column numbers that dbgvf_get_files_cbf reads: 0 is the
    // path, 1 the time or the name, 2 the name after a time. Change both places together.
    dbgcfr::ok(ctx, dbgripafp_add_fldprj(ctx, q, "PHYSICAL_PATH"));
    if (mode == 1 || mode == 2 || mode == 4) dbgcfr::ok(ctx, dbgripafp_add_fldprj(ctx, q, "MODIFICATION_TIMESTAMP"));
    dbgcfr::ok(ctx, dbgripafp_add_fldprj(ctx, q, "PHYSICAL_FILENAME"));
    if (mode == 1 || mode == 2) {
      q->obyopt[0] = mode == 1 ? 1 : -1;
      q->obylst[q->obycnt++] = "MODIFICATION_TIMESTAMP";
    }
    ok = dbgripritc_rltniter_wcbf(ctx, DBGRIP_RID_END, "dir_ext", DBGRIP_ACT_READ, DBGRIP_MODE_READ, nullptr, q,
                                  dbgvf_get_files_cbf, h);
  }, [&](int) { kgekeep(gp); });
  // Reached with and without an error, since kge_protect returns either way: the query is freed
  // and the root flag cleared before the error is raised again. A flag left set would switch off
  // the home check for the next query on this handle.
  dbgvumf_memory_free(ctx, q, "dbgvf_get_files: query");
  h->flags_dbgvf_fhdl &= ~DBGVF_F_ROOT;
  if (err || !ok) kgerse(gp);
}

// Joins the names with "or" into out, which must hold kPred bytes, and returns the length. The
// names a.trc and b.trc give "physical_filename like 'a.trc' or physical_filename like 'b.trc'",
// 64 characters. There are no outer parentheses, so callers add them before joining with "and". An
// empty list gives an empty text, hence their checks on the count.
size_t dbgvf_pred_from_files(dbgc *ctx, const dbgvpfiles *files, char *out) {
  kgsmp *gp = ctx->gp;
  size_t len = 0;
  out[0] = 0;
  for (uint32_t i = 0; i < files->count_dbgvpfiles; i++) {
    const char *name = files->path_dbgvpfiles[i] ? files->path_dbgvpfiles[i] : files->name_dbgvpfiles[i];
    size_t nl = std::strlen(name);
    if (nl > kNameMax)
      kgesec2(gp, dbgc_fac(ctx), DBGVF_ERR_NAMELEN, KGE_STR(name), KGE_NUM(kNameMax));
    std::string q = quoted(name, nl);
    bool last = i + 1 == files->count_dbgvpfiles;
    char item[kItem];
    int n = std::snprintf(item, sizeof item, last ? "physical_filename like '%s'" : "physical_filename like '%s' or ",
                          q.c_str());
    // Catches names that grew by escaping: 512 characters of which 20 are quotes make 532, and
    // with the 29 of fixed text 561, over the 544 of the item buffer.
    if (n < 0 || size_t(n) >= kItem) kgesec1(gp, dbgc_fac(ctx), DBGVF_ERR_ITEM, KGE_NUM(kItem));
    // The ">=" keeps a byte for the terminator, which is copied along with the item.
    if (len + size_t(n) >= kPred) kgesec1(gp, dbgc_fac(ctx), DBGVF_ERR_CLAUSE, KGE_NUM(kPred));
    std::memcpy(out + len, item, size_t(n) + 1);
    len += size_t(n);
  }
  return len;
}

// Builds the same kind of unparenthesised "or" list for incident directories. The pattern has no
// wildcard at its end, so id 7 matches "incdir_7" and not "incdir_71".
size_t dbgvf_pred_from_incs(dbgc *ctx, const dbgvpinclist *incs, char *out) {
  size_t len = 0;
  out[0] = 0;
  for (uint32_t i = 0; i < incs->count_dbgvpinclist; i++) {
    bool last = i + 1 == incs->count_dbgvpinclist;
    // Large enough for any id: 27 characters up to the number, at most 20 digits and 5 for "' or "
    // make 52.
    char item[64];
    int n = std::snprintf(item, sizeof item,
                          last ? "logical_path like '%%incdir_%llu'" : "logical_path like '%%incdir_%llu' or ",
                          static_cast<unsigned long long>(incs->id_dbgvpinclist[i]));
    if (len + size_t(n) >= kPred) kgesec1(ctx->gp, dbgc_fac(ctx), DBGVF_ERR_CLAUSE, KGE_NUM(kPred));
    std::memcpy(out + len, item, size_t(n) + 1);
    len += size_t(n);
  }
  return len;
}

// Tries the name as a path on disk, without the directory relation. Returns 1 if the file exists
// and 0 if it does not, which tells the caller whether to go on and search by name.
int dbgvf_check_files_in_curdir(dbgc *ctx, dbgvf_fhdl *h, const dbgvpfiles *files, uint32_t idx) {
  kgsmp *gp = ctx->gp;
  const char *name = files->name_dbgvpfiles[idx];
  size_t nl = std::strlen(name);
  if (nl > kNameMax) kgesec2(gp, dbgc_fac(ctx), DBGVF_ERR_NAMELEN, KGE_STR(name), KGE_NUM(kNameMax));
  slerc rec;
  std::memset(&rec, 0, sizeof rec);
  if (!sdbgrfufe_file_exists(&rec, name, 1)) return 0;
  dbgvf_fentry fe;
  std::memset(&fe, 0, sizeof fe);
  // "/t/a.trc" is split into the path "/t" of length 2 and the name "a.trc". Both point into the
  // caller's string, so the path is not terminated and has to be used with its length.
  const char *slash = std::strrchr(name, '/');
  if (slash) {
    fe.path_dbgvf_fentry = name;
    fe.pathlen_dbgvf_fentry = uint32_t(slash - name);
    fe.name_dbgvf_fentry = slash + 1;
  } else {
    fe.name_dbgvf_fentry = name;
  }
  fe.namelen_dbgvf_fentry = uint32_t(std::strlen(fe.name_dbgvf_fentry));
  uint64_t b = 0;
  dbgvf_get_file_btime(ctx, fe.path_dbgvf_fentry ? fe.path_dbgvf_fentry : "", fe.pathlen_dbgvf_fentry,
                       fe.name_dbgvf_fentry, fe.namelen_dbgvf_fentry, &b);
  fe.btime_dbgvf_fentry = b;
  ldidate d;
  // If the file's time cannot be had, the end time stays 0, and a window that begins later than 0
  // then leaves the file out.
  if (sdbgrfugft_get_file_time(name, &d, 2) == 0) fe.etime_dbgvf_fentry = toEpoch(ctx, &d);
  // Still 1 although nothing is reported: the file was found, and a 0 would send the caller off to
  // look for another file of the same name.
  if (!passesWindow(h, fe.btime_dbgvf_fentry, fe.etime_dbgvf_fentry)) return 1;
  h->filecb_dbgvf_fhdl(ctx, h->filecbctx_dbgvf_fhdl, &fe);
  return 1;
}

// ---------------------------------------------------------------------------
// The adders.

int dbgvf_add_file_byname(dbgc *ctx, dbgvf_fhdl *h, const char *name) {
  return framed(ctx, [&] {
    need(ctx, h, "dbgvf_add_file_byname_1");
    need(ctx, name, "dbgvf_add_file_byname_2");
    DBGVF_TRACE(ctx, "The filename to search: %s", name);
    notFetching(ctx, h);
    std::string q = quoted(name, std::strlen(name));
    char pred[kPred];
    const char *root = nullptr;
    const char *levels = "(level = 4 or level = 5)";
    // Levels count from the root of the search. From a home directory, "trace" is at 1 and
    // "incident/incdir_N" at 2. With several homes the search starts at the diag directory, three
    // levels higher, so the same directories are at 4 and 5.
    if (oneHome(h)) {
      hvdhome *home = curHome(ctx);
      if (home) root = home->homedir;
      h->flags_dbgvf_fhdl |= DBGVF_F_ROOT;
      levels = "(level = 1 or level = 2)";
    }
    build(ctx, pred,
                          "root_dir=logical_path(:1) and physical_filename like '%s' and %s and (logical_path like "
                          "'%%trace' or logical_path like '%%incdir_%%') and type=2 and physical_filename notlike "
                          "'%%.trm'",
                          q.c_str(), levels);
    DBGVF_TRACE(ctx, "The predicate for finding the file: %s", pred);
    dbgvf_get_files(ctx, pred, h, orderMode(h), root);
  });
}

int dbgvf_add_file_bypath(dbgc *ctx, dbgvf_fhdl *h, const char *dir, const dbgvpfiles *files) {
  return framed(ctx, [&] {
    need(ctx, h, "dbgvf_add_file_bypath_1");
    need(ctx, dir, "dbgvf_add_file_bypath_2");
    DBGVF_TRACE(ctx, "The path to find the file: %s", dir);
    notFetching(ctx, h);
    char pred[kPred];
    if (files && files->count_dbgvpfiles) {
      char names[kPred];
      namesFit(ctx, dbgvf_pred_from_files(ctx, files, names));
      // The parentheses hold the "or" list together; without them a later name would match on its
      // own, free of the level and type conditions. Level 0 limits the search to the directory
      // itself.
      build(ctx, pred,
                    "root_dir=logical_path(:1) and level = 0 and type=2 and physical_filename notlike '%%.trm' and (%s)",
                    names);
    } else {
      build(ctx, pred, "%s",
                    "root_dir=logical_path(:1) and level = 0 and type=2 and physical_filename notlike '%%.trm'");
    }
    DBGVF_TRACE(ctx, "The predicate for finding the file: %s", pred);
    dbgvf_get_files(ctx, pred, h, orderMode(h), dir);
  });
}

int dbgvf_add_file_byincid(dbgc *ctx, dbgvf_fhdl *h, uint64_t incid, const dbgvpfiles *files) {
  return framed(ctx, [&] {
    need(ctx, h, "dbgvf_add_file_byincid_1");
    DBGVF_TRACE(ctx, "The incident ID: %llu", static_cast<unsigned long long>(incid));
    notFetching(ctx, h);
    kgsmp *gp = ctx->gp;
    char names[kPred];
    bool haveNames = files && files->count_dbgvpfiles;
    if (haveNames) namesFit(ctx, dbgvf_pred_from_files(ctx, files, names));
    char pred[kPred];
    const unsigned long long id = static_cast<unsigned long long>(incid);
    // With several homes the incident's home is not known, so the whole diag tree is searched for
    // its directory name. With one home the directory can be named outright and becomes the root
    // of the search, which spares the level and path conditions.
    if (!oneHome(h)) {
      if (haveNames)
        build(ctx, pred,
                      "root_dir=logical_path(:1) and level=5 and logical_path like '%%incdir_%llu' and type=2 and "
                      "physical_filename notlike '%%.trm' and (%s)",
                      id, names);
      else
        build(ctx, pred,
                      "root_dir=logical_path(:1) and level=5 and logical_path like '%%incdir_%llu' and type=2 and "
                      "physical_filename notlike '%%.trm'",
                      id);
      DBGVF_TRACE(ctx, "The predicate for finding the file: %s", pred);
      dbgvf_get_files(ctx, pred, h, orderMode(h), nullptr);
      return;
    }
    h->flags_dbgvf_fhdl |= DBGVF_F_ROOT;
    hvdhome *home = curHome(ctx);
    const char *hp = home ? home->homedir : "";
    char incname[64];
    std::snprintf(incname, sizeof incname, "incdir_%llu", id);
    char svc[513], incdir[513];
    slerc rec;
    std::memset(&rec, 0, sizeof rec);
    // The directory is joined in two steps: for incident 42, the home plus "incident", then that
    // plus "incdir_42". Either step can fail, for instance on a path too long for 513 bytes, and
    // the number in the error text tells which one did.
    slgfn(&rec, hp, "incident", "", "", svc, sizeof svc);
    if (rec.slercoer) {
      kgersc(gp, &rec);
      kgesec3(gp, dbgc_fac(ctx), 48164, KGE_STR("dbgvf_add_file_byincid:1"), KGE_STR(hp), KGE_STR("incident"));
    }
    std::memset(&rec, 0, sizeof rec);
    slgfn(&rec, svc, incname, "", "", incdir, sizeof incdir);
    if (rec.slercoer) {
      kgersc(gp, &rec);
      kgesec3(gp, dbgc_fac(ctx), 48164, KGE_STR("dbgvf_add_file_byincid:2"), KGE_STR(svc), KGE_STR(incname));
    }
    // This branch accepts names ending in ".trc" only, while the one for several homes takes
    // whatever does not end in ".trm".
    if (haveNames)
      build(ctx, pred, "root_dir=logical_path(:1) and physical_filename like '%%.trc' and (%s)", names);
    else
      build(ctx, pred, "root_dir=logical_path(:1) and physical_filename like '%%.trc'");
    DBGVF_TRACE(ctx, "The predicate for finding the file: %s", pred);
    dbgvf_get_files(ctx, pred, h, orderMode(h), incdir);
  });
}

int dbgvf_add_file_bypos(dbgc *ctx, dbgvf_fhdl *h, const char *ref, const char *pos, uint32_t mode) {
  return framed(ctx, [&] {
    need(ctx, h, "dbgvf_add_file_byppos_1");
    need(ctx, ref, "dbgvf_add_file_bypos_2");
    need(ctx, pos, "dbgvf_add_file_bypos_3");
    DBGVF_TRACE(ctx, "The position string and filename: %s %s", pos, ref);
    notFetching(ctx, h);
    fileloc fl;
    std::memset(&fl, 0, sizeof fl);
    dbgcfr::ok(ctx, dbgrfcsf_convert_string_fileloc(ctx, ref, 1, &fl));
    pathfile pf;
    const char *name = dbgrfgfn_getloc_filename(ctx, &fl, &pf);
    if (!name) kgerse(ctx->gp);
    // The file goes straight to the navigator, with no query and no window test. The start
    // position is stored after this succeeded, so a failed add leaves the handle without one.
    dbgcfr::ok(ctx, dbgtnAddFileByName(ctx, &h->nav_dbgvf_fhdl, &fl.path, name));
    // The pointer is stored, not the text, so the caller's string has to stay valid for as long as
    // the handle may use it.
    h->posstr_dbgvf_fhdl = pos;
    h->startmode_dbgvf_fhdl = mode;
    h->flags_dbgvf_fhdl |= DBGVF_F_POSSTART;
  });
}

int dbgvf_add_files_from_cmd(dbgc *ctx, dbgvgstmt *st, dbgvf_fhdl *h, void *homes) {
  // Every error is passed on: this adder never returns 0.
  kgsmp *gp = ctx->gp;
  // Stored before any adder runs, because the adders by name and by incident choose their root and
  // levels from this list.
  h->homes_dbgvf_fhdl = homes;
  dbgvpcmd &c = cmdOf(st);
  // With incidents or trace paths given, the names merely narrow those searches. They are looked
  // up by themselves only when neither option is present, and then at least one name is required.
  const dbgvpfiles *files = (c.opt1_dbgvpcmd & DBGVP_O1_FILES) ? c.files_dbgvpcmd : nullptr;
  if ((c.opt1_dbgvpcmd & DBGVP_O1_INCLIST) && c.inclist_dbgvpcmd) {
    for (uint32_t i = 0; i < c.inclist_dbgvpcmd->count_dbgvpinclist; i++)
      dbgcfr::ok(ctx, dbgvf_add_file_byincid(ctx, h, c.inclist_dbgvpcmd->id_dbgvpinclist[i], files));
  }
  if ((c.opt1_dbgvpcmd & DBGVP_O1_TRACEPATHS) && c.tracepaths_dbgvpcmd) {
    for (uint32_t i = 0; i < c.tracepaths_dbgvpcmd->count_dbgvptexts64; i++)
      dbgcfr::ok(ctx, dbgvf_add_file_bypath(ctx, h, c.tracepaths_dbgvpcmd->text_dbgvptexts64[i], files));
  }
  if (!(c.opt1_dbgvpcmd & (DBGVP_O1_INCLIST | DBGVP_O1_TRACEPATHS))) {
    if (!files || !files->count_dbgvpfiles) kgesec0(gp, dbgc_fac(ctx), DBGVF_ERR_NOFILES);
    for (uint32_t i = 0; i < files->count_dbgvpfiles; i++) {
      // Checked here because dbgvf_check_files_in_curdir does not look at the flag itself and may
      // be the only step for a name.
      notFetching(ctx, h);
      if (dbgvf_check_files_in_curdir(ctx, h, files, i)) continue;
      dbgcfr::ok(ctx, dbgvf_add_file_byname(ctx, h, files->name_dbgvpfiles[i]));
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------
// The time window of a display command.

void dbgvf_set_time_filter(dbgc *ctx, dbgvgstmt *st, dbgvf_fhdl *h) {
  const dbgvptimerange *tr = cmdOf(st).timerange_dbgvpcmd;
  if (!tr) return;
  ldidate d;
  std::memcpy(&d, tr->ref_dbgvptimerange, sizeof d);
  uint64_t t = toEpoch(ctx, &d);
  // The two range values are scaled by 1000000 to the unit of the epoch time. With 60 before and
  // 30 after, the window runs from t - 60000000 to t + 30000000.
  uint64_t b = t - tr->first_dbgvptimerange * 1000000ull;
  uint64_t e = t + tr->second_dbgvptimerange * 1000000ull;
  h->tbeg_dbgvf_fhdl = b;
  h->tend_dbgvf_fhdl = e;
  // Both flags are needed: one has the begin times looked up, the other has them compared. Files
  // are tested while they are being added, so a filter set after the adders would come too late
  // for them.
  h->flags_dbgvf_fhdl |= DBGVF_F_BTIME | DBGVF_F_TIMEFILTER;
  DBGVF_TRACE(ctx, "The trace filter: btime=%llu, etime=%llu\n", static_cast<unsigned long long>(b),
              static_cast<unsigned long long>(e));
  // The navigator gets the same window, in addition to the test that selects the files.
  h->nav_dbgvf_fhdl.flags_dbgtn_ctx |= DBGTN_NF_WINDOW;
  h->nav_dbgvf_fhdl.tbeg_dbgtn_ctx = b;
  h->nav_dbgvf_fhdl.tend_dbgtn_ctx = e;
}

// ---------------------------------------------------------------------------
// The drivers.

static int showRecords(dbgc *ctx, dbgvgstmt *st, dbgvf_reccb cb, void *cbctx, bool map) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  const char *tag1 = map ? "dbgvf_show_tracemap_wcmd_1" : "dbgvf_show_trace_wcmd_1";
  const char *tag2 = map ? "dbgvf_show_tracemap_wcmd_2" : "dbgvf_show_trace_wcmd_2";
  Section sec(ctx, map ? "dbgvf_show_tracemap_wcmd" : "dbgvf_show_trace_wcmd", map ? 1 : 0);
  dbgvf_fhdl h;
  // Zeroed outside the protected body, because finished() ends the handle even when an error came
  // before dbgvf_init_fhdl.
  std::memset(&h, 0, sizeof h);
  int err = kge_protect(
      gp,
      [&] {
        need(ctx, st, tag1);
        need(ctx, reinterpret_cast<void *>(cb), tag2);
        dbgcfr::ok(ctx, dbgvf_init_fhdl(ctx, &h));
        dbgvpcmd &c = cmdOf(st);
        if ((c.opt1_dbgvpcmd & DBGVP_O1_TIMERANGE) && c.timerange_dbgvpcmd) dbgvf_set_time_filter(ctx, st, &h);
        dbgvf_add_files_from_cmd(ctx, st, &h, selectedHomes(cbctx));
        if ((c.opt1_dbgvpcmd & DBGVP_O1_PRED) && c.pred_dbgvpcmd) dbgcfr::ok(ctx, dbgvf_add_predicate(ctx, &h, c.pred_dbgvpcmd));
        if (map) {
          dbgcfr::ok(ctx, dbgvf_add_type_filter(ctx, &h, DBGTN_T_SECT | DBGTN_T_DUMP));
          // Without a level option the limit is the largest 32-bit value, so no level is above it.
          h.maxlevel_dbgvf_fhdl = (c.opt2_dbgvpcmd & DBGVP_O2_LEVEL) ? c.level_dbgvpcmd : 0xffffffffu;
        } else if ((c.opt1_dbgvpcmd & DBGVP_O1_DISPLAY) && c.display_dbgvpcmd) {
          dbgcfr::ok(ctx, dbgvf_add_display_path(ctx, &h, c.display_dbgvpcmd));
        }
        int32_t mark = kgetop(gp);
        dbgte_rec *r = nullptr;
        while (dbgvf_fetch(ctx, &h, &r)) cb(ctx, &h, cbctx, r);
        // The end of data and an interrupt noticed while reading end the
        // listing normally.
        int32_t top = kgetop(gp) > mark ? kgeerr(gp, kgetop(gp) - 1) : 0;
        if (top == DBGTN_ERR_EOD || top == 48918)
          kge::drop_to(gp, mark);
        else
          kgerse(gp);
        // Ended inside the protected body, so that an error here fails the command; finished()
        // ends the handle only on the error path.
        dbgcfr::ok(ctx, dbgvf_term_fhdl(ctx, &h));
      },
      [&](int) { kgekeep(gp); });
  sec.close();
  return finished(ctx, &h, err);
}

int dbgvf_show_trace_wcmd(dbgc *ctx, dbgvgstmt *st, dbgvf_reccb cb, void *cbctx) {
  return showRecords(ctx, st, cb, cbctx, false);
}

int dbgvf_show_tracemap_wcmd(dbgc *ctx, dbgvgstmt *st, dbgvf_reccb cb, void *cbctx) {
  return showRecords(ctx, st, cb, cbctx, true);
}

int dbgvf_show_tracefile_wcmd(dbgc *ctx, dbgvgstmt *st, dbgvf_filecb cb, void *cbctx) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  Section sec(ctx, "dbgvf_show_tracefile_wcmd", 2);
  dbgvf_fhdl h;
  std::memset(&h, 0, sizeof h);
  int32_t mark0 = kgetop(gp);
  int err = kge_protect(
      gp,
      [&] {
        need(ctx, st, "dbgvf_show_tracefile_wcmd_1");
        need(ctx, reinterpret_cast<void *>(cb), "dbgvf_show_tracefile_wcmd_2");
        dbgcfr::ok(ctx, dbgvf_init_fhdl(ctx, &h));
        // Set after the initialisation and before the first query, since dbgvf_get_files calls
        // back while it runs; this driver fetches no records.
        h.filecb_dbgvf_fhdl = cb;
        h.filecbctx_dbgvf_fhdl = cbctx;
        dbgvpcmd &c = cmdOf(st);
        if ((c.opt1_dbgvpcmd & DBGVP_O1_TIMERANGE) && c.timerange_dbgvpcmd) dbgvf_set_time_filter(ctx, st, &h);
        void *homes = selectedHomes(cbctx);
        // A list with a single home is left out, so that case is searched from the current home's
        // directory with the lower levels, like having no list.
        if (homeCount(homes) >= 2) h.homes_dbgvf_fhdl = homes;
        const bool several = h.homes_dbgvf_fhdl != nullptr;
        char names[kPred];
        bool haveNames = false;
        if ((c.opt1_dbgvpcmd & DBGVP_O1_FILES) && c.files_dbgvpcmd && c.files_dbgvpcmd->count_dbgvpfiles) {
          namesFit(ctx, dbgvf_pred_from_files(ctx, c.files_dbgvpcmd, names));
          haveNames = true;
        }
        // The first match wins: an explicit order beats the time window, and nothing is lost by
        // that, since modes 1 and 2 fetch the modification time too.
        uint32_t mode = (c.opt2_dbgvpcmd & DBGVP_O2_TLIST) ? 1
                        : (c.opt2_dbgvpcmd & DBGVP_O2_RT)  ? 2
                        : (h.flags_dbgvf_fhdl & DBGVF_F_TIMEFILTER) ? 4
                                                                    : 0;
        hvdhome *home = curHome(ctx);
        char pred[kPred];
        if ((c.opt1_dbgvpcmd & DBGVP_O1_INCLIST) && c.inclist_dbgvpcmd) {
          char incs[kPred];
          dbgvf_pred_from_incs(ctx, c.inclist_dbgvpcmd, incs);
          const char *lv = several ? "level=5" : "level=2";
          if (haveNames)
            build(ctx, pred,
                          "root_dir=logical_path(:1) and %s and (%s) and type=2 and physical_filename notlike '%%.trm' "
                          "and (%s)",
                          lv, incs, names);
          else
            build(ctx, pred,
                          "root_dir=logical_path(:1) and %s and (%s) and type=2 and physical_filename notlike '%%.trm'",
                          lv, incs);
          DBGVF_TRACE(ctx, "The predicate string for incidents: %s", pred);
          const char *root = nullptr;
          if (!several) {
            // Set anew for each query here, because dbgvf_get_files clears the flag before it
            // returns.
            h.flags_dbgvf_fhdl |= DBGVF_F_ROOT;
            root = home ? home->homedir : nullptr;
          }
          dbgvf_get_files(ctx, pred, &h, mode, root);
        }
        if ((c.opt1_dbgvpcmd & DBGVP_O1_TRACEPATHS) && c.tracepaths_dbgvpcmd) {
          // Each path is a query of its own, so an order by time holds within one directory and
          // not across the whole listing.
          for (uint32_t i = 0; i < c.tracepaths_dbgvpcmd->count_dbgvptexts64; i++) {
            if (haveNames)
              build(ctx, pred,
                            "root_dir=logical_path(:1) and level = 0 and type=2 and physical_filename notlike '%%.trm' "
                            "and (%s)",
                            names);
            else
              build(ctx, pred, "%s",
                            "root_dir=logical_path(:1) and level = 0 and type=2 and physical_filename notlike '%%.trm'");
            DBGVF_TRACE(ctx, "The predicate string for path opt: %s", pred);
            dbgvf_get_files(ctx, pred, &h, mode, c.tracepaths_dbgvpcmd->text_dbgvptexts64[i]);
          }
        }
        if (!(c.opt1_dbgvpcmd & (DBGVP_O1_INCLIST | DBGVP_O1_TRACEPATHS))) {
          const char *lv = several ? "(level = 4 or level = 5)" : "(level = 1 or level = 2)";
          size_t n = build(ctx, pred,
                                "root_dir=logical_path(:1) and %s and (logical_path like '%%trace' or logical_path "
                                "like '%%incdir_%%') and type=2 and physical_filename notlike '%%.trm'",
                                lv);
          if (haveNames) {
            // Joined in a separate string because build writes into pred and cannot read from it
            // at the same time. It then goes through "%s", since its percent signs are final
            // wildcards and must not be read as a format.
            std::string all = std::string(pred, n) + " and (" + names + ")";
            build(ctx, pred, "%s", all.c_str());
          }
          DBGVF_TRACE(ctx, "The predicate string for files: %s", pred);
          const char *root = nullptr;
          if (!several) {
            h.flags_dbgvf_fhdl |= DBGVF_F_ROOT;
            root = home ? home->homedir : nullptr;
          }
          dbgvf_get_files(ctx, pred, &h, mode, root);
        }
        // Errors recorded during the queries without being raised.
        if (kgetop(gp) > mark0) kgerse(gp);
        dbgcfr::ok(ctx, dbgvf_term_fhdl(ctx, &h));
      },
      [&](int) { kgekeep(gp); });
  sec.close();
  return finished(ctx, &h, err);
}

// ---------------------------------------------------------------------------
// SHOW TRACEFILE: one line per file ("   ", the time text, "  ", the path
// relative to the base, "/", the name), through the interpreter's output.

int dbgvcis_show_tracefile_cbk(dbgc *ctx, void *, dbgvf_fentry *fe) {
  if (!dbgvf_ci.output) return 1;
  const char *p = fe->path_dbgvf_fentry ? fe->path_dbgvf_fentry : "";
  size_t n = fe->pathlen_dbgvf_fentry;
  hvdhome *home = dbgr_cur_home(ctx);
  if (home) {
    size_t bl = std::strlen(home->basedir);
    // Shows the path relative to the base: with base "/b", "/b/diag/x/trace" prints as
    // "diag/x/trace". The extra 1 is the "/" after the base, and n > bl keeps the remaining length
    // from going below 0.
    if (bl && n > bl && ::memmem(p, n, home->basedir, bl)) {
      p += bl + 1;
      n -= bl + 1;
    }
  }
  // Lengths are passed for all three texts because an entry's path need not be terminated. A
  // missing time has length 0 and prints as nothing.
  dbgvf_ci.output(ctx, "   %.*s  %.*s/%.*s\n", int(fe->timelen_dbgvf_fentry),
                  fe->time_dbgvf_fentry ? fe->time_dbgvf_fentry : "", int(n), p, int(fe->namelen_dbgvf_fentry),
                  fe->name_dbgvf_fentry);
  return 1;
}

// The driver reports failure as 0 with its errors still on the stack; they are raised again here,
// so a caller sees an error and not a result.
void dbgvcis_show_tracefile(dbgc *ctx, dbgvgstmt *stmt) {
  // The context stands for the process's interpreter environment.
  if (!dbgvf_show_tracefile_wcmd(ctx, stmt, dbgvcis_show_tracefile_cbk, nullptr)) kgerse(ctx->gp);
}

}  // extern "C"
