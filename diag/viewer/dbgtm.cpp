// The time-ordered merge of trace files, their bucket dumps, whole files
// and alert logs. Sources wait in a binary heap keyed by (time, source
// number): only the head is advanced, and equal times come back in the
// order the sources were added.
#include "diag/viewer/dbgtm.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "diag/repository/catalog/dbgripapi.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"

namespace {

// Both tables have four entries, matching the 4 given to KGH_DS_SIZE and kghini in initCtx; a
// change of the count has to be made in all of these places.
constexpr uint32_t bucketsizes_dbgtmCtx[4] = {32, 128, 256, 512};
constexpr uint32_t buckettypes_dbgtmCtx[4] = {KGHAL_FREEABLE, KGHAL_FREEABLE, KGHAL_FREEABLE, KGHAL_FREEABLE};
constexpr uint32_t kExtTrm = 2;
constexpr uint32_t kHeaderMax = 129;  // first line of an old metadata channel read
constexpr int32_t kEod = DBGTN_ERR_EOD;

using dbgcfr::framed_rc;
using dbgcfr::internal;
using dbgcfr::need;
using dbgcfr::raise;

// The flag is set by initCtx, so the functions that add, read or end check it before they touch
// the lists or the heap.
void initialised(dbgc *ctx, const dbgtm_ctx *m) {
  if (!(m->flags & DBGTM_F_INIT)) raise(ctx, DBGTM_ERR_NOTINIT);
}

void ensureNls(dbgc *ctx) {
  if (!ctx->nls.lxhnd || !ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
  if (!ctx->nls.mask[DBGC_DATEFMT_TRACE]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
}

// Both ends belong to the window: with 100 to 200, times 100 and 200 pass and 201 does not.
bool inWindow(const dbgtm_ctx *m, uint64_t t) { return t >= m->tbeg && t <= m->tend; }
// Has to be asked before inWindow. Without a window both bounds are still zero from initCtx, and
// inWindow would then accept only time 0.
bool windowed(const dbgtm_ctx *m) { return m->flags & DBGTM_F_WINDOW; }

// Copies at most max characters of s (n of them) into a buffer of max + 1.
void copyCut(char *dst, size_t max, const char *s, size_t n) {
  // The source text need not end in a NUL, since only n bytes are read; the cut text gets its own
  // NUL at dst[n].
  if (n > max) n = max;
  std::memcpy(dst, s, n);
  dst[n] = 0;
}

void initCtx(dbgc *ctx, dbgtm_ctx *m, const char *heapName) {
  // Whatever the context held is forgotten here, its heap included, so a context in use must go
  // through dbgtmCtxTerm before it is set up again.
  std::memset(m, 0, sizeof *m);
  kgsmp *gp = ctx->gp;
  // Sources, their predicates and the sort array all come from this subheap, which lets
  // dbgtmCtxTerm release them together. The descriptor itself is taken from ctx->heap and is
  // returned there.
  auto *h = static_cast<kghds *>(kghalf(gp, ctx->heap, KGH_DS_SIZE(4), 1, 0, "dbgtmCtxInit:subheap"));
  kghini(gp, h, 4096, ctx->heap, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 4, bucketsizes_dbgtmCtx, buckettypes_dbgtmCtx, 0,
         heapName);
  m->heap = h;
  m->flags = DBGTM_F_INIT | DBGTM_F_UNSORTED;
}

// Callers or bits into state and flags without setting them first, so they count on a source that
// starts out zeroed. The comment string has to be repeated when a source is freed singly, as
// dbgtmAddBDump does.
dbgtm_src *newSource(dbgc *ctx, dbgtm_ctx *m, const char *comment) {
  return static_cast<dbgtm_src *>(kghalf(ctx->gp, m->heap, sizeof(dbgtm_src), 1, 0, comment));
}

void append(dbgtm_ctx *m, dbgtm_src *s) {
  s->next = nullptr;
  if (m->last)
    m->last->next = s;
  else
    m->first = s;
  m->last = s;
  // Numbers start at 1 and follow the order of adding; before uses them to settle equal times.
  s->srcno = ++m->nsrc;
  m->flags |= DBGTM_F_SOURCES;
  // The name length is read here, so a source needs its name before it is appended.
  if (s->snamelen > m->maxsname) m->maxsname = s->snamelen;
}

// The file's names and start time from the first line of its metadata
// channel: an old header "ti=... osid=... sid=... flg=..." names the
// source; a new-format header gives neither names nor a time.
void getFileMeta(dbgc *ctx, dbgtm_src *s, const char *dir, const char *name, bool whole, uint64_t *ti) {
  kgsmp *gp = ctx->gp;
  dbgtm_trcsrc &t = s->u.trc;
  *ti = 0;
  char line[kHeaderMax + 1] = "";
  uint32_t got = 0;
  int32_t mark = kgetop(gp);
  kge_protect(
      gp,
      [&] {
        char base[DBGTM_DISPLAY_MAX + 1];
        // The metadata channel lies beside the trace file under the same base name, so the
        // extension is taken off and the metadata one put in its place.
        dbgcfr::ok(ctx, sdbgrfrf_remove_fileext(ctx, name, 1, base, sizeof base));
        fileloc fl;
        std::memset(&fl, 0, sizeof fl);
        dbgcfr::ok(ctx, dbgrfspfa_set_pathinfo_fullpathalt(ctx, &fl.path, dir, nullptr));
        dbgcfr::ok(ctx, dbgrfsfe_set_fileinfo_fileext(ctx, &fl.file, kExtTrm, base));
        filedesc fd;
        dbgrfifd_init_filedesc(ctx, &fd);
        dbgcfr::ok(ctx, dbgrfosf_open_stream_file(ctx, &fl, DBGRF_OF_READ | DBGRF_OF_SOFTEOF, &fd));
        // Capacity on the way in, number of bytes read on the way out; line has one byte more for
        // the NUL set below.
        got = kHeaderMax;
        int ok = dbgrfrsf_read_stream_file(ctx, &fd, line, &got);
        dbgrfcf_close_file(ctx, &fd);
        if (!ok) got = 0;
      },
      [&](int) {});
  // A missing metadata file only leaves the source unnamed.
  kge::drop_to(gp, mark);
  line[got] = 0;
  bool named = false;
  if (got) {
    dbgtfmRCtx rc;
    const char *cur = line;
    uint32_t ver = 0;
    uint64_t ts = 0;
    const char *proc = nullptr, *sys = nullptr;
    uint32_t pl = 0, sl = 0;
    bool newFormat = dbgtfmInitReadCtx(nullptr, &rc, &cur, &ver, &ts, &proc, &pl, &sys, &sl) == DBGTFM_SUCCESS && ver > 0;
    // A new-format header names nothing, but its creation time places a
    // whole file where it was written instead of before everything.
    if (newFormat) *ti = ts;
    // Without a newline among the bytes read the header line is incomplete and its last field may
    // be cut in the middle, so nothing is taken from it.
    if (!newFormat && std::memchr(line, '\n', got)) {
      // The fields have no limit in the file: read them whole (the line is
      // short) and cut them where they are kept.
      unsigned long long v = 0;
      char osid[kHeaderMax + 1] = "", sid[kHeaderMax + 1] = "";
      unsigned flg = 0;
      // The width 129 is kHeaderMax written out and must change with it. The result counts the
      // fields matched from the left: a line with only ti and osid gives 2, which sets the time
      // and process id but builds no name.
      int n = std::sscanf(line, "ti=%llu osid=%129s sid=%129s flg=%u", &v, osid, sid, &flg);
      if (n >= 1) *ti = v;
      if (n >= 2) {
        size_t ol = std::strlen(osid);
        t.pidlen = uint32_t(ol > size_t(DBGTM_PID_MAX) ? size_t(DBGTM_PID_MAX) : ol);
        copyCut(t.pid, DBGTM_PID_MAX, osid, t.pidlen);
      }
      // The 3 stands for "t_" and the second underscore. With sid 31 and osid 4402 the sum is 2 +
      // 4 + 3 = 9, and the name becomes t_31_4402; a sum over 16 falls back to the file name.
      if (n == 4 && flg != 1 && !whole && std::strlen(sid) + std::strlen(osid) + 3 <= 16) {
        std::string sn = std::string("t_") + sid + "_" + osid;
        copyCut(t.sname, DBGTM_SNAME_MAX, sn.data(), sn.size());
        named = true;
      }
    }
  }
  if (!named) {
    // Only the last extension goes: "a.b.trc" becomes "a.b".
    const char *dot = std::strrchr(name, '.');
    size_t n = dot ? size_t(dot - name) : std::strlen(name);
    copyCut(t.sname, DBGTM_SNAME_MAX, name, n);
  }
  s->sname = t.sname;
  s->snamelen = uint32_t(std::strlen(t.sname));
}

// The next record of a scan; false at the end of its data (48907, or the
// end of a subtree), cleared; other errors are raised.
bool nextRec(dbgc *ctx, dbgtn_scanctx *scan, dbgte_rec **r) {
  kgsmp *gp = ctx->gp;
  int32_t mark = kgetop(gp);
  if (dbgtnGetNext(ctx, scan, r)) return true;
  if (kge::drop_if_top(gp, mark, kEod) || kge::drop_if_top(gp, mark, DBGTN_ERR_SUBTREEEND)) return false;
  // Raises the pending error again and does not come back, so no return value follows.
  kgerse(gp);
}

void enterDump(dbgtm_trcsrc &t, dbgte_rec *r) {
  t.state |= DBGTM_TS_INDUMP;
  // The depth is raised before it is stored, so the outermost dump begins at level 1 and one
  // nested in it at level 2. advanceTrace gives the matching end record the same level.
  t.dumplvl++;
  r->level_dbgte_rec = t.dumplvl;
}

// The first record of a trace scan from start time T; null when none.
dbgte_rec *firstRec(dbgc *ctx, dbgtm_ctx *m, dbgtm_src *s, uint64_t T, bool whole, uint64_t *found) {
  dbgtm_trcsrc &t = s->u.trc;
  dbgte_rec *r = nullptr;
  for (;;) {
    if (!nextRec(ctx, &t.scan, &r)) return nullptr;
    uint64_t ti = dbgtmGetTS(ctx, r);
    uint32_t type = r->type_dbgte_rec;
    // With no window the first record read is taken, whatever its time. A plain record older than
    // the start time, or without a time, is placed at the start: T 500 and ti 0 give 500.
    if (!windowed(m)) {
      if (type == DBGTE_BDUMP_END) return nullptr;
      if (type == DBGTE_DUMP) {
        enterDump(t, r);
        *found = ti;
      } else {
        if (!whole) r->level_dbgte_rec = 0;
        *found = T > ti ? T : ti;
      }
      break;
    }
    if (whole) {
      *found = ti;
      break;
    }
    // The clock only moves forward, and a record without a time inherits it. With a window of 100
    // to 200 and T at 90, a record with ti 0 leaves T at 90 and is passed over; one with ti 120
    // moves T to 120 and is taken.
    if (ti > T) T = ti;
    if (inWindow(m, T)) {
      if (type == DBGTE_BDUMP_END) return nullptr;
      if (type == DBGTE_DUMP)
        enterDump(t, r);
      else
        r->level_dbgte_rec = 0;
      *found = T;
      break;
    }
    // Reading on into a dump that began outside the window would return its inner records one by
    // one, with no dump entered in the state and the depth wrong for all that follows.
    if (type == DBGTE_DUMP || type == DBGTE_BDUMP) {
      // The innermost open entry is the one just read: skip it whole.
      kgsmp *gp = ctx->gp;
      int32_t mark = kgetop(gp);
      if (!dbgtnSkipByLevel(ctx, &t.scan, 1)) {
        if (kge::drop_if_top(gp, mark, kEod) || kge::drop_if_top(gp, mark, DBGTN_ERR_SUBTREEEND)) return nullptr;
        kgerse(gp);
      }
    }
  }
  // From here on the record carries its time in the merge, which may differ from the one in its
  // metadata.
  r->ts_dbgte_rec = *found;
  if (whole) r->flags_dbgte_rec |= DBGTE_F_WHOLE;
  t.cur = r;
  return r;
}

void endScan(dbgc *ctx, dbgtm_src *s) {
  dbgtm_trcsrc &t = s->u.trc;
  // Cleared before the call, so that a cleanup running after a failure here does not end the same
  // scan again.
  t.state &= ~DBGTM_TS_STARTED;
  dbgcfr::ok(ctx, dbgtnScanCtxTerm(ctx, t.navp, &t.scan));
}

// --- The sorted list ----------------------------------------------------------

bool before(const dbgtm_sortent &a, const dbgtm_sortent &b) {
  // Source numbers are unique, so two entries do not compare equal and the order of the merge is
  // fully determined.
  return a.time < b.time || (a.time == b.time && a.src->srcno < b.src->srcno);
}

// Moves the entry at i down until neither child comes before it; i must be below nsorted. Times 5,
// 3, 4 with i 0: the smaller child 3 moves up and 5 settles in its place, giving 3, 5, 4.
void siftDown(dbgtm_ctx *m, uint32_t i) {
  dbgtm_sortent *h = m->sorted;
  const uint32_t n = m->nsorted;
  dbgtm_sortent x = h[i];
  for (;;) {
    uint32_t c = 2 * i + 1;
    if (c >= n) break;
    // The earlier of the two children must move up, or it would end below a later entry.
    if (c + 1 < n && before(h[c + 1], h[c])) c++;
    if (!before(h[c], x)) break;
    h[i] = h[c];
    i = c;
  }
  h[i] = x;
}

void initSortList(dbgc *ctx, dbgtm_ctx *m) {
  if (!m->nsrc) raise(ctx, DBGTM_ERR_NOSRC);
  // Sized and filled once, on the first dbgtmGetNext. A source added after that is listed but does
  // not enter the merge.
  m->sorted = static_cast<dbgtm_sortent *>(
      kghalf(ctx->gp, m->heap, sizeof(dbgtm_sortent) * m->nsrc, 1, 0, "dbgtmInitSortList"));
  m->nsorted = 0;
  for (dbgtm_src *s = m->first; s; s = s->next)
    if (!(s->flags & DBGTM_SF_NOMERGE)) m->sorted[m->nsorted++] = {s->curtime, s};
  // Starts at the last entry that has a child and works back to the root, so both subtrees are in
  // order when their parent is sifted. With 5 entries the indexes are 1 and 0; with none or one
  // the loop does not run.
  for (uint32_t i = m->nsorted / 2; i-- > 0;) siftDown(m, i);
}

// The head leaves the list: the last entry takes its place.
void dropHead(dbgtm_ctx *m) {
  // Needs at least one entry. With exactly one, it is copied onto itself, the count becomes 0 and
  // nothing is sifted.
  m->sorted[0] = m->sorted[--m->nsorted];
  if (m->nsorted) siftDown(m, 0);
}

// --- Advancing ------------------------------------------------------------------

// Reads the source's next record; false when the source has none left.
bool advanceTrace(dbgc *ctx, dbgtm_ctx *m, dbgtm_src *s) {
  dbgtm_trcsrc &t = s->u.trc;
  const bool bd = s->kind == DBGTM_SRC_BDUMP;
  for (;;) {
    dbgte_rec *r = nullptr;
    if (!nextRec(ctx, &t.scan, &r)) return false;
    // The file goes on after the bucket dump, so its end record has to end this source; it is not
    // handed out itself.
    if (bd && r->type_dbgte_rec == DBGTE_BDUMP_END) {
      r->flags_dbgte_rec |= DBGTE_F_BUCKET;
      return false;
    }
    uint64_t ti = dbgtmGetTS(ctx, r);
    // Taken before the switch changes the state: the record that opens an outermost dump is still
    // timed by the ordinary rule and sets the time for the dump, while the one that closes it
    // counts as inside.
    const bool inDump = t.state & DBGTM_TS_INDUMP;
    if (inDump) {
      // A dump's records keep the time it began with, so that it stays
      // whole, and do not move the source's clock.
      r->ts_dbgte_rec = s->curtime;
    } else if (ti > t.latest) {
      t.latest = s->curtime = ti;
      r->ts_dbgte_rec = ti;
    } else {
      // A time that is missing or does not go up leaves the source's clock alone: with the clock
      // at 100, a record stamped 90 is returned at 100.
      r->ts_dbgte_rec = s->curtime;
    }
    switch (r->type_dbgte_rec) {
      case DBGTE_SECT:
      case DBGTE_SECT_END:
        // Section borders are handed out as ordinary trace records and do not count towards the
        // depth; only dumps do.
        r->type_dbgte_rec = DBGTE_TR;
        r->level_dbgte_rec = t.dumplvl;
        break;
      case DBGTE_DUMP:
        if (inDump) r->ts_dbgte_rec = t.latest;
        enterDump(t, r);
        break;
      case DBGTE_DUMP_END:
        if (inDump) r->ts_dbgte_rec = t.latest;
        // An end record whose beginning was not seen by this scan must not take the unsigned depth
        // below zero.
        if (t.dumplvl) t.dumplvl--;
        if (!t.dumplvl) t.state &= ~DBGTM_TS_INDUMP;
        // The depth has already been lowered, so one is added to match the opening record. Closing
        // a nested dump at depth 2 leaves depth 1, keeps the dump state set and returns level 2.
        r->level_dbgte_rec = t.dumplvl + 1;
        break;
      default: r->level_dbgte_rec = t.dumplvl; break;
    }
    // Tested only after clock and depth are updated, so records left out by the window still keep
    // both right for the ones that follow.
    if (windowed(m) && !inWindow(m, r->ts_dbgte_rec)) continue;
    if (bd)
      r->flags_dbgte_rec |= DBGTE_F_BUCKET;
    else
      r->flags_dbgte_rec &= ~uint32_t(DBGTE_F_BUCKET);
    t.cur = r;
    return true;
  }
}

bool advanceWhole(dbgc *ctx, dbgtm_src *s) {
  dbgtm_trcsrc &t = s->u.trc;
  dbgte_rec *r = nullptr;
  // The scan skips bucket dumps whole: they are sources of their own.
  if (!nextRec(ctx, &t.scan, &r)) return false;
  // The time found when the file was added stays the key for all its records. Since other keys do
  // not fall, the file remains at the head and comes out in one piece.
  r->ts_dbgte_rec = t.latest;
  r->flags_dbgte_rec |= DBGTE_F_WHOLE;
  t.cur = r;
  return true;
}

// --- Alert logs -------------------------------------------------------------------

struct Col {
  // Points into the iterator's current row, so it holds only until the next fetchRow; null stands
  // for a column with no value.
  const char *value;
  uint16_t len;
};
Col column(const dbgripitcx *it, uint16_t i) {
  Col c{nullptr, 0};
  // The index is the place of a field in the projection set up by dbgtmAddAlertByHome. It is
  // mapped through pmap and fidx to the value's slot, and a slot outside the row's range counts as
  // no value.
  if (i >= it->pcnt) return c;
  uint16_t e = it->fidx[it->pmap[i]];
  if (e < DBGRIP_MAX_FIELDS && it->vals[e] && it->lens[e]) {
    c.value = static_cast<const char *>(it->vals[e]);
    c.len = it->lens[e];
  }
  return c;
}
// The stored length is only an upper bound: the text ends at the first NUL within it, if there is
// one.
size_t textLen(const Col &c) { return c.value ? strnlen(c.value, c.len) : 0; }

void genAlertRec(dbgc *ctx, dbgtm_src *s) {
  dbgtm_alrsrc &a = s->u.alr;
  dbgtm_alert &rec = a.alert;
  const dbgripitcx *it = &a.it;
  // These indexes follow the order in which dbgtmAddAlertByHome adds the fields to the projection;
  // changing one without the other mixes up the columns.
  Col ts = column(it, 0), id = column(it, 1), pid = column(it, 2), tid = column(it, 3), text = column(it, 4);
  // A row without a full time value is shown at the latest time seen and does not move the source.
  if (!ts.value || ts.len < sizeof(ldidate)) {
    a.state &= ~DBGTM_AS_ADVANCED;
    rec.ts = a.latest;
  } else {
    ldidate d;
    // Copied out because the row's bytes need not be aligned for an ldidate.
    std::memcpy(&d, ts.value, sizeof d);
    ensureNls(ctx);
    rec.ts = uint64_t(kgstmLdiToEpochTs(ctx->gp, static_cast<lxlhd *>(ctx->nls.lxhnd),
                                        static_cast<lxglo *>(ctx->nls.glo), &d));
    // A row that goes back in time keeps its own time for display but does not lower the key:
    // after 500, a row stamped 450 has ts 450 and is still merged at 500.
    if (rec.ts > a.latest) {
      a.latest = rec.ts;
      a.state |= DBGTM_AS_ADVANCED;
    }
  }
  size_t idl = textLen(id);
  const char *colon = id.value ? static_cast<const char *>(std::memchr(id.value, ':', idl)) : nullptr;
  rec.msgid = id.value;
  // Only the part before the first colon counts: "abc:12:7" gets length 3. The text itself is not
  // cut, so readers must use the length.
  rec.msgid_len = uint32_t(colon ? size_t(colon - id.value) : idl);
  rec.process[0] = 0;
  if (pid.value) {
    std::string p(pid.value, textLen(pid));
    if (tid.value) p += "_" + std::string(tid.value, textLen(tid));
    // Process and thread are joined and cut at 11 characters: 4402 and 17 give "4402_17", while
    // 1234567 and 8901234 give "1234567_890".
    copyCut(rec.process, 11, p.data(), p.size());
  }
  rec.process_len = uint32_t(std::strlen(rec.process));
  rec.text = text.value;
  rec.text_len = uint32_t(textLen(text));
  rec.display = a.display;
}

// The next row; false at the end of the rows.
bool fetchRow(dbgc *ctx, dbgtm_src *s) {
  dbgtm_alrsrc &a = s->u.alr;
  // The iterator keeps its place in a.it, so each call moves one row on; the first call after it
  // was cleared starts the query.
  dbgcfr::ok(ctx, dbgrip_relation_iterator(ctx, &a.it, DBGRIP_RID_END, "alert_ext", DBGRIP_MODE_READ, nullptr, a.pred));
  return !(a.it.flags & DBGRIPIT_EOD);
}

bool advanceAlert(dbgc *ctx, dbgtm_ctx *m, dbgtm_src *s) {
  dbgtm_alrsrc &a = s->u.alr;
  for (;;) {
    // genAlertRec leaves the bit alone when a row's time does not go up, so it is cleared before
    // each row; otherwise it would still speak for an earlier one.
    a.state &= ~DBGTM_AS_ADVANCED;
    if (!fetchRow(ctx, s)) return false;
    genAlertRec(ctx, s);
    if (a.state & DBGTM_AS_ADVANCED) s->curtime = a.latest;
    // The window is applied to the merge key, not to the row's own time, so a row that goes back
    // in time is judged by the latest time before it.
    if (windowed(m) && !inWindow(m, s->curtime)) continue;
    return true;
  }
}

void selectHome(dbgc *ctx, const char *dir) {
  dbgcfr::ok(ctx, dbgrsca_set_client_hvdhome(ctx, dir));
  dbgcfr::ok(ctx, dbgrsarh_set_hvdread_homeloc(ctx, 1));
  dbgcfr::ok(ctx, dbgrsawh_set_hvdwrite_homeloc(ctx, 1));
}

}  // namespace

extern "C" {

// Zero means no time. Callers compare with "greater than", so free text, which has no metadata,
// does not move a clock.
uint64_t dbgtmGetTS(dbgc *, dbgte_rec *rec) { return rec && rec->na_dbgte_rec ? rec->na_dbgte_rec->ti_dbgte_na : 0; }

int dbgtmCtxInit(dbgc *ctx, dbgtm_ctx *mctx, kghds *parent) {
  return framed_rc(ctx, [&] {
    need(ctx, mctx, "dbgtmCtxInit_1");
    need(ctx, parent, "dbgtmCtxInit_2");
    initCtx(ctx, mctx, "dbgtmCtxInit");
    return 1;
  });
}

int dbgtmCtxInitWTimeRange(dbgc *ctx, dbgtm_ctx *mctx, kghds *parent, uint64_t begin, uint64_t end) {
  return framed_rc(ctx, [&] {
    need(ctx, mctx, "dbgtmCtxInitWTimeRange_1");
    need(ctx, parent, "dbgtmCtxInitWTimeRange_2");
    initCtx(ctx, mctx, "dbgtmCtxInitWTimeRange");
    mctx->tbeg = begin;
    mctx->tend = end;
    mctx->flags |= DBGTM_F_WINDOW;
    // Checked after the set-up, so a refused range still leaves an initialised context whose heap
    // dbgtmCtxTerm can release.
    if (begin && end && begin > end) raise(ctx, DBGTM_ERR_WINDOW);
    return 1;
  });
}

int dbgtmAddTrcFileByName(dbgc *ctx, dbgtm_ctx *mctx, const pathinfo *loc, const char *name, const char *pred,
                          uint32_t kind) {
  return framed_rc(ctx, [&] {
    need(ctx, mctx, "dbgtmAddTrcFileByName_1");
    need(ctx, loc, "dbgtmAddTrcFileByName_2");
    need(ctx, name, "dbgtmAddTrcFileByName_3");
    initialised(ctx, mctx);
    kgsmp *gp = ctx->gp;
    dbgtm_src *s = newSource(ctx, mctx, "dbgtmAddTrcFileByName_4");
    dbgtm_trcsrc &t = s->u.trc;
    char dir[DBGTM_DISPLAY_MAX + 1] = "";
    int32_t mark = kgetop(gp);
    if (!dbgrfgpp_get_pathinfo_pathname(ctx, loc, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0)) kge::drop_to(gp, mark);
    int n = std::snprintf(t.display, sizeof t.display, "%s/%s", dir, name);
    // snprintf returns the length that was wanted, so a path too long for the display name is
    // refused rather than kept cut.
    if (n < 0 || size_t(n) > DBGTM_DISPLAY_MAX)
      kgesec3(gp, dbgc_fac(ctx), 48164, KGE_STR("dbgtmAddTrcFileByName"), KGE_STR(dir), KGE_STR(name));
    s->display = t.display;
    dbgcfr::ok(ctx, dbgtnCtxInit(ctx, &t.nav, mctx->heap));
    t.navp = &t.nav;
    t.state |= DBGTM_TS_OWNNAV;
    // Until the source is listed, a failure ends what it holds here.
    int ferr = kge_protect(
        gp,
        [&] {
          dbgcfr::ok(ctx, dbgtnAddFileByName(ctx, &t.nav, loc, name));
          const bool whole = kind == DBGTM_ADD_WHOLE;
          // When only bucket dumps are wanted, the file is listed for its names and header time
          // but takes no part in the merge, and no scan is opened on it.
          if (!(kind & (DBGTM_ADD_RECS | DBGTM_ADD_BOTH | DBGTM_ADD_WHOLE))) {
            s->flags |= DBGTM_SF_NOMERGE;
            getFileMeta(ctx, s, dir, name, false, &t.latest);
            s->curtime = t.latest;
          } else {
            dbgcfr::ok(ctx, dbgtnScanCtxInit(ctx, &t.nav, &t.scan, nullptr, 1));
            t.state |= DBGTM_TS_STARTED;
            t.scan.parser_dbgtn_scanctx.flags_dbgtp_ctx |= DBGTP_F_JOIN;
            // Bucket dumps are added below as sources of their own; reading them here too would
            // return their records twice.
            t.scan.flags_dbgtn_scanctx |= DBGTN_F_SKIPBD;
            // Has to come before firstRec, which already reads and keeps the first record that
            // will be handed out.
            if (pred) dbgcfr::ok(ctx, dbgtnAddPredicate(ctx, &t.scan, pred));
            uint64_t start = 0;
            getFileMeta(ctx, s, dir, name, (kind & DBGTM_ADD_WHOLE) != 0, &start);
            t.latest = s->curtime = start;
            uint64_t found = 0;
            if (whole && !(mctx->flags & DBGTM_F_INSINC)) {
              s->flags |= DBGTM_SF_NOMERGE;
              endScan(ctx, s);
            } else if (!firstRec(ctx, mctx, s, start, whole, &found)) {
              s->flags |= DBGTM_SF_NOMERGE;
              // A file with no fitting record stays listed, so dbgtmDumpSrcNames still reports it,
              // but its scan is closed at once.
              endScan(ctx, s);
            } else {
              t.latest = s->curtime = found;
            }
          }
          s->kind = (kind & DBGTM_ADD_WHOLE) ? DBGTM_SRC_WHOLE : DBGTM_SRC_TRACE;
          if (kind & DBGTM_ADD_WHOLE) s->flags |= DBGTM_SF_WHOLE;
        },
        [&](int) { kgekeep(gp); });
    // The handler kept the error on the stack, so the scan and then the navigator can be ended
    // first and the error raised again after. The source's memory stays in the subheap until
    // dbgtmCtxTerm.
    if (ferr) {
      if (t.state & DBGTM_TS_STARTED) dbgtnScanCtxTerm(ctx, &t.nav, &t.scan);
      dbgtnCtxTerm(ctx, &t.nav);
      kgerse(gp);
    }
    // Appended before its bucket dumps, so the file has the lower number and its records come
    // first at equal times.
    append(mctx, s);
    if (!(kind & (DBGTM_ADD_BDUMPS | DBGTM_ADD_BOTH | DBGTM_ADD_WHOLE))) return 1;
    // Bucket dumps are found, and later read, through file objects of
    // their own: scans that take turns on one file lose their place.
    auto *find = static_cast<dbgtn_ctx *>(kghalf(gp, mctx->heap, sizeof(dbgtn_ctx), 1, 0, "dbgtmAddTrcFileByName_5"));
    dbgcfr::ok(ctx, dbgtnCtxInit(ctx, find, mctx->heap));
    dbgtn_scanctx bds;
    bool scanning = false;
    int err = kge_protect(
        gp,
        [&] {
          dbgcfr::ok(ctx, dbgtnAddFileByName(ctx, find, loc, name));
          dbgcfr::ok(ctx, dbgtnScanCtxInit(ctx, find, &bds, nullptr, 1));
          scanning = true;
          dbgcfr::ok(ctx, dbgtnAddTypeFilter(ctx, &bds, DBGTN_T_DUMP));
          dbgte_rec *r = nullptr;
          while (nextRec(ctx, &bds, &r)) {
            // The type filter can let ordinary dumps through as well; only the opening record of a
            // bucket dump makes a source.
            if (r->type_dbgte_rec != DBGTE_BDUMP) continue;
            dbgcfr::ok(ctx, dbgtmAddBDump(ctx, mctx, find, r, pred, t.display, t.sname));
          }
        },
        [&](int) { kgekeep(gp); });
    int ended = scanning ? dbgtnScanCtxTerm(ctx, find, &bds) : 1;
    // The call stands on the left of the && so that the navigator is ended even when ending the
    // scan has failed.
    ended = dbgtnCtxTerm(ctx, find) && ended;
    kghfrf(gp, mctx->heap, find, "dbgtmAddTrcFileByName_5");
    if (err || !ended) kgerse(gp);
    return 1;
  });
}

int dbgtmAddBDump(dbgc *ctx, dbgtm_ctx *mctx, dbgtn_ctx *nav, const dbgte_rec *bdump, const char *pred,
                  const char *display, const char *sname) {
  return framed_rc(ctx, [&] {
    need(ctx, mctx, "dbgtmAddBDump_2");
    need(ctx, nav, "dbgtmAddBDump_3");
    need(ctx, bdump, "dbgtmAddBDump_4");
    initialised(ctx, mctx);
    char nm[64] = "";
    if (bdump->na_dbgte_rec && bdump->na_dbgte_rec->nm_dbgte_na)
      copyCut(nm, 63, bdump->na_dbgte_rec->nm_dbgte_na, std::strlen(bdump->na_dbgte_rec->nm_dbgte_na));
    // A copy, because its file pointer is replaced below while the caller's record must stay as it
    // is.
    dbgte_pos pos = bdump->pos_dbgte_rec;
    dbgtfFile *f = pos.file_dbgte_pos ? pos.file_dbgte_pos : dbgtnGetFstFile(ctx, nav);
    need(ctx, f, "dbgtmAddBDump_3");
    char path[DBGTF_PATH_MAX + 1] = "";
    uint32_t pl = 0;
    f->cbk_dbgtfFile(ctx, f, DBGTF_CH_DATA, DBGTF_OP_NAME, path, uint32_t(sizeof path), 0u, &pl);
    char *slash = std::strrchr(path, '/');
    need(ctx, slash, "dbgtmAddBDump_3");
    *slash = 0;
    dbgtm_src *s = newSource(ctx, mctx, "dbgtmAddBDump_1");
    dbgtm_trcsrc &t = s->u.trc;
    s->kind = DBGTM_SRC_BDUMP;
    kgsmp *gp = ctx->gp;
    // The source reads the file through a navigator of its own, so that
    // it keeps its place while the file's own source reads on.
    dbgcfr::ok(ctx, dbgtnCtxInit(ctx, &t.nav, mctx->heap));
    t.navp = &t.nav;
    t.state |= DBGTM_TS_OWNNAV;
    bool added = false;
    int err = kge_protect(
        gp,
        [&] {
          pathinfo loc;
          std::memset(&loc, 0, sizeof loc);
          // Cutting at the last slash leaves an empty directory for a file in the root: "/x.trc"
          // splits into "" and "x.trc", so "/" is put back.
          dbgcfr::ok(ctx, dbgrfspfa_set_pathinfo_fullpathalt(ctx, &loc, path[0] ? path : "/", nullptr));
          dbgcfr::ok(ctx, dbgtnAddFileByName(ctx, &t.nav, &loc, slash + 1));
          // The offsets stay valid, but the file object belongs to the caller's navigator; the
          // position is tied to this source's own one before the scan starts from it.
          pos.file_dbgte_pos = dbgtnGetFstFile(ctx, &t.nav);
          dbgcfr::ok(ctx, dbgtnScanCtxInit(ctx, &t.nav, &t.scan, &pos, 0));
          t.state |= DBGTM_TS_STARTED;
          if (pred) dbgcfr::ok(ctx, dbgtnAddPredicate(ctx, &t.scan, pred));
          uint64_t found = 0;
          dbgte_rec *r = nullptr;
          bool first = true;
          // The opening record only marks where the bucket dump begins. It is passed over, and the
          // first record after it becomes the source's first.
          for (;;) {
            r = firstRec(ctx, mctx, s, 0, false, &found);
            if (!r) return;
            // Without a predicate the scan must start at the bucket dump itself.
            if (first && !pred && r->type_dbgte_rec != DBGTE_BDUMP) return;
            first = false;
            if (r->type_dbgte_rec != DBGTE_BDUMP) break;
          }
          t.latest = s->curtime = found;
          r->ts_dbgte_rec = found;
          r->flags_dbgte_rec |= DBGTE_F_BUCKET;
          std::snprintf(t.display, sizeof t.display, "%s: Bucket dump (%s)", display ? display : "", nm);
          copyCut(t.sname, DBGTM_SNAME_MAX, sname ? sname : "", sname ? std::strlen(sname) : 0);
          s->display = t.display;
          s->sname = t.sname;
          s->snamelen = uint32_t(std::strlen(t.sname));
          // Last of the steps that can fail, so a source in the list is complete and one that did
          // not get this far is freed below.
          append(mctx, s);
          added = true;
        },
        [&](int) { kgekeep(gp); });
    // Reached without an error too, when the bucket dump has no fitting record; the function then
    // returns 1 and has added nothing.
    if (!added) {
      int ended = (t.state & DBGTM_TS_STARTED) ? dbgtnScanCtxTerm(ctx, &t.nav, &t.scan) : 1;
      ended = dbgtnCtxTerm(ctx, &t.nav) && ended;
      kghfrf(gp, mctx->heap, s, "dbgtmAddBDump_1");
      if (err || !ended) kgerse(gp);
    }
    return 1;
  });
}

int dbgtmAddAlertByHome(dbgc *ctx, dbgtm_ctx *mctx, const char *homedir, const char *pred) {
  return framed_rc(ctx, [&] {
    need(ctx, mctx, "dbgtmAddAlertByHome_1");
    need(ctx, homedir, "dbgtmAddAlertByHome_1");
    initialised(ctx, mctx);
    kgsmp *gp = ctx->gp;
    // Tested before any home is selected, so a refused directory leaves the current home as it
    // was.
    if (!dbgrfivah_is_valid_hvdhome(ctx, homedir, 0)) raise(ctx, DBGTM_ERR_NOHOME);
    // With no home current there is nothing to go back to: the added home
    // stays current and the caller is told so.
    char saved[sizeof(hvdhome::homedir)] = "";
    hvdhome *cur = dbgr_cur_home(ctx);
    const bool restore = cur != nullptr;
    // The directory is copied out before selectHome changes the current home, since it is needed
    // to go back.
    if (cur) std::memcpy(saved, cur->homedir, sizeof saved);
    selectHome(ctx, homedir);
    int err = kge_protect(
        gp,
        [&] {
          dbgtm_src *s = newSource(ctx, mctx, "dbgtmAddAlertByHome_2");
          dbgtm_alrsrc &a = s->u.alr;
          s->kind = DBGTM_SRC_ALERT;
          std::snprintf(a.display, sizeof a.display, "%s%s%s", homedir, "/", "log.xml");
          // Asked for after the switch, so the source is named after the added home and not the
          // previous one.
          hvdhome *h = dbgr_cur_home(ctx);
          std::snprintf(a.sname, sizeof a.sname, "alert_%s", h ? h->instid : "");
          s->display = a.display;
          s->sname = a.sname;
          s->snamelen = uint32_t(std::strlen(a.sname));
          a.pred = static_cast<dbgrippred *>(kghalf(gp, mctx->heap, sizeof(dbgrippred), 1, 0, "dbgtmAddAlertByHome_3"));
          char *text = nullptr;
          if (pred) {
            size_t n = std::strlen(pred);
            // Rows are fetched long after this call returns, so the predicate text needs a copy
            // that lives as long as the merge context.
            text = static_cast<char *>(kghalf(gp, mctx->heap, n + 1, 0, 0, "dbgtmAddAlertByHome_4"));
            std::memcpy(text, pred, n + 1);
          }
          dbgrippredi_init_pred_2(a.pred, DBGRIP_NOPRED, text);
          for (const char *f : {"ORIGINATING_TIMESTAMP", "MESSAGE_ID", "PROCESS_ID", "THREAD_ID", "MESSAGE_TEXT"})
            dbgcfr::ok(ctx, dbgripafp_add_fldprj(ctx, a.pred, f));
          // Appended before the first fetch, so that dbgtmCtxTerm finds the iterator and stops it
          // even if the fetch fails.
          append(mctx, s);
          dbgripclr_clear_itcx(&a.it);
          int32_t mark = kgetop(gp);
          bool row = false;
          int ferr = kge_protect(gp, [&] { row = fetchRow(ctx, s); }, [&](int) { kgekeep(gp); });
          if (ferr) {
            // A home without an alert log adds nothing.
            if (!kge::drop_if_top(gp, mark, 48210) && !kge::drop_if_top(gp, mark, 48121)) kgerse(gp);
            s->flags |= DBGTM_SF_NOMERGE;
            return;
          }
          if (!row) {
            s->flags |= DBGTM_SF_NOMERGE;
            return;
          }
          genAlertRec(ctx, s);
          s->curtime = a.latest;
        },
        [&](int) { kgekeep(gp); });
    // The previous home comes back on every way out.
    if (restore) {
      int32_t mark = kgetop(gp);
      int rerr = kge_protect(gp, [&] { selectHome(ctx, saved); }, [&](int) { kgekeep(gp); });
      // The first error outranks one from going back: whatever the way back pushed is dropped, so
      // that the error raised is the one that stopped the adding.
      if (err) {
        kge::drop_to(gp, mark);
        kgerse(gp);
      }
      if (rerr) kgerse(gp);
    } else if (err) {
      kgerse(gp);
    }
    // 2 tells the caller that the added home has stayed current.
    return restore ? 1 : 2;
  });
}

int dbgtmGetNext(dbgc *ctx, dbgtm_ctx *mctx, dbgtm_rec **out) {
  return framed_rc(ctx, [&] {
    need(ctx, mctx, "dbgtmGetNext_1");
    need(ctx, out, "dbgtmGetNext_2");
    initialised(ctx, mctx);
    // The add functions have already read each source's first record, so the first call only
    // orders the sources. Later calls first advance the source whose record was handed out last,
    // which is why that record holds only until the next call.
    if (mctx->flags & DBGTM_F_UNSORTED) {
      initSortList(ctx, mctx);
      mctx->flags &= ~DBGTM_F_UNSORTED;
    } else if (mctx->nsorted) {
      dbgtm_src *s = mctx->sorted[0].src;
      bool more;
      switch (s->kind) {
        case DBGTM_SRC_TRACE:
        case DBGTM_SRC_BDUMP: more = advanceTrace(ctx, mctx, s); break;
        case DBGTM_SRC_WHOLE: more = advanceWhole(ctx, s); break;
        case DBGTM_SRC_ALERT: more = advanceAlert(ctx, mctx, s); break;
        default: internal(ctx, "dbgtmFetchNextRecFromFile_1");
      }
      if (!more) {
        dropHead(mctx);
      } else {
        // Keys only grow: an unchanged key keeps the head where it is.
        mctx->sorted[0].time = s->curtime;
        siftDown(mctx, 0);
      }
    }
    // Once the last source is gone, further calls skip the advance and raise the same end error
    // again.
    if (!mctx->nsorted) raise(ctx, DBGTM_ERR_END);
    dbgtm_src *s = mctx->sorted[0].src;
    // The one result inside the context is filled anew on each call, so a caller that needs it
    // longer has to copy it.
    dbgtm_rec &m = mctx->rec;
    m.sname = s->sname;
    m.srcno = s->srcno;
    m.mctx = mctx;
    switch (s->kind) {
      case DBGTM_SRC_TRACE:
      case DBGTM_SRC_BDUMP:
      case DBGTM_SRC_WHOLE:
        m.kind = DBGTM_REC_TRACE;
        if (!s->u.trc.cur) internal(ctx, "dbgtmGetNext_3");
        m.rec = s->u.trc.cur;
        m.pid = s->u.trc.pid;
        m.pid_len = s->u.trc.pidlen;
        break;
      case DBGTM_SRC_ALERT:
        m.kind = DBGTM_REC_ALERT;
        m.rec = &s->u.alr.alert;
        break;
      default: internal(ctx, "dbgtmGetNext_5");
    }
    *out = &m;
    return 1;
  });
}

int dbgtmDumpSrcNames(dbgc *ctx, dbgtm_ctx *mctx, dbgtm_srccb *cb, void *user) {
  return framed_rc(ctx, [&] {
    need(ctx, mctx, "dbgtmCtxTerm_1");
    need(ctx, reinterpret_cast<void *>(cb), "dbgtmCtxTerm_1");
    initialised(ctx, mctx);
    // Goes through the list of sources, not the sorted array, so sources left out of the merge are
    // named too, in the order they were added.
    for (dbgtm_src *s = mctx->first; s; s = s->next) cb(ctx, s->display, s->sname, user);
    return 1;
  });
}

int dbgtmCtxTerm(dbgc *ctx, dbgtm_ctx *mctx) {
  return framed_rc(ctx, [&] {
    need(ctx, mctx, "dbgtmCtxTerm_1");
    initialised(ctx, mctx);
    kgsmp *gp = ctx->gp;
    // Scans sharing a file's navigator end before it does.
    for (dbgtm_src *s = mctx->first; s; s = s->next) {
      if (s->kind == DBGTM_SRC_ALERT) {
        // The magic is tested because a source whose iterator was not started has nothing to stop.
        if (s->u.alr.it.magic == DBGRIPITCX_MAGIC) dbgcfr::ok(ctx, dbgripsit_stop_iterator_p(ctx, &s->u.alr.it));
      } else if (s->kind == DBGTM_SRC_BDUMP && (s->u.trc.state & DBGTM_TS_STARTED) &&
                 !(s->u.trc.state & DBGTM_TS_OWNNAV)) {
        endScan(ctx, s);
      }
    }
    for (dbgtm_src *s = mctx->first; s; s = s->next) {
      if (s->kind == DBGTM_SRC_ALERT || !(s->u.trc.state & DBGTM_TS_OWNNAV)) continue;
      if (s->u.trc.state & DBGTM_TS_STARTED) endScan(ctx, s);
      // Cleared before the navigator is ended, so a second call after a failure passes over it.
      s->u.trc.state &= ~DBGTM_TS_OWNNAV;
      dbgcfr::ok(ctx, dbgtnCtxTerm(ctx, &s->u.trc.nav));
    }
    if (mctx->heap) {
      // Frees the sources, predicates and sort array at once, so scans, navigators and iterators,
      // which live in those sources, must have been ended above.
      kghfrh(gp, mctx->heap);
      kghfrf(gp, ctx->heap, mctx->heap, "dbgtmCtxTerm");
      mctx->heap = nullptr;
    }
    // With the lists empty and the heap null, while the initialised flag stays set, a second call
    // passes the check and finds nothing to do.
    mctx->first = mctx->last = nullptr;
    mctx->nsorted = 0;
    return 1;
  });
}

}  // extern "C"
