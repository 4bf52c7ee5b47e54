// Remote correlation keys: the correlation-keys document that carries a
// package's time windows, correlation keys and level to another home, its
// use there, and the records of correlated packages of remote homes.
#include "diag/package/dbgpt.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/package/dbgp.h"
#include "diag/xmlkit/dbgxapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"
#include "platform/nls/lxdbg.h"

namespace {

using dbgcfr::framed;
using dbgcfr::gp;

// Package rows keep their begin and end times as raw bytes, and dbgpGetRemoteCk copies
// sizeof(ldidate) of them straight into an ldidate. If the type changed size, that copy would take
// the wrong number of bytes, so the build stops instead.
static_assert(sizeof(ldidate) == 20);

// A table of 100 key slots.
struct KeyTable {
  // The bytes start as zero, so a slot that was not written reads as an empty string. The pointer
  // from data() is valid as long as the table lives.
  std::vector<char> buf = std::vector<char>(100 * DBGPM_CKEY_SLOT);
  char (*data())[DBGPM_CKEY_SLOT] { return reinterpret_cast<char (*)[DBGPM_CKEY_SLOT]>(buf.data()); }
};

// Raises and does not return, so callers use the argument right after the check. pos counts the
// entry point's parameters from 1 with ctx first: in dbgpGetRemoteCk pkgid is 2 and path is 3.
void arg_missing(dbgc *ctx, uint32_t pos) { kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(pos)); }

// Texts of the document are cut to the key slot, never copied past it.
size_t key_len(const char *s) { return strnlen(s, DBGPT_KEY_MAX); }

// The context's timestamp format, parsed once per context.
const ldifmt *ts_format(dbgc *ctx) {
  // The language handles come before the format is parsed. Callers that read nls.glo and nls.lxhnd
  // after this call therefore find them set.
  if (!ctx->nls.lxhnd || !ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
  if (!ctx->nls.mask[DBGC_DATEFMT_TRACE]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  return static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_TRACE]);
}

// Runs body with a toolkit context on a private sub-heap; the context is
// destroyed also after an error, which is raised again.
template <class F>
void with_toolkit(dbgc *ctx, F &&body) {
  // Zeroed so that the test after the protected call can tell whether initialisation got far
  // enough to leave something to destroy.
  dbgxtk_ctx tk{};
  int err = dbgc_protect(ctx, [&] {
    if (!ctx->nls.lxhnd || !ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
    auto *lid = static_cast<lxlhd *>(ctx->nls.lxhnd);
    auto *glo = static_cast<lxglo *>(ctx->nls.glo);
    const char *enc = lxhid2name(LXH_ITEM_CHARSET, lxhh2ci(lid, glo), glo);
    dbgxtkInitXmlCtx(gp(ctx), &tk, ctx->heap, DBGXTK_INIT_SUBHEAP, lid, enc, glo);
    body(tk);
  });
  if (tk.mctx || tk.xctx) {
    int32_t mark = kgetop(gp(ctx));
    // A failure of the destroy is raised when body succeeded. If body had already failed, the
    // destroy's errors are dropped down to the mark, so the caller sees the first error and not
    // the one from cleaning up.
    if (dbgc_protect(ctx, [&] { dbgxtkDestroyXmlCtx(gp(ctx), &tk); }) && !err) kgerse(gp(ctx));
    if (err) kge::drop_to(gp(ctx), mark);
  }
  if (err) kgerse(gp(ctx));
}

// Text node i of every "<name>" of the document into out (cap bytes, cut
// to fit); false when there is no such node.
bool nth_text(dbgc *ctx, XmlXPathCtx **xp, XmlCtx *x, const char *name, size_t i, char *out, size_t cap) {
  char expr[64];
  // The leading "//" finds the element at any depth, so i counts through the whole document and
  // not within one TIME_DATA or KEY_DATA. The expression is evaluated again on each call. A node
  // whose value cannot be fetched gives an empty text and still returns true.
  snprintf(expr, sizeof expr, "//%s/text()", name);
  XmlXPathObject *o = dbgxtkEvaluateXPath(gp(ctx), xp, expr);
  XmlNode *node = XmlXPathGetObjectNSetNode(o, i);
  if (!node) return false;
  size_t len = 0;
  if (!XmlDomGetNodeValueLen(x, node, out, cap, &len)) out[0] = 0;
  return true;
}

void read_doc(dbgc *ctx, ldidate *starts, ldidate *ends, uint16_t *nwin, char (*names)[DBGPM_CKEY_SLOT],
              char (*values)[DBGPM_CKEY_SLOT], uint16_t *nkeys, const char *path, uint32_t *level) {
  // The counts come in as capacities and go out as numbers read. They are saved here because both
  // are set to zero before the document is opened, so a file that cannot be read leaves zero
  // counts.
  uint16_t wcap = *nwin, kcap = *nkeys;
  *nwin = 0;
  *nkeys = 0;
  with_toolkit(ctx, [&](dbgxtk_ctx &tk) {
    dbgxtkReadFromFile(gp(ctx), &tk, ctx, path, 0);
    XmlXPathCtx *xp = nullptr;
    dbgxtkInitXPathCtx(gp(ctx), &xp, tk.xctx, tk.doc);
    int err = dbgc_protect(ctx, [&] {
      char text[DBGPM_CKEY_SLOT];
      uint32_t lvl = 0;
      if (nth_text(ctx, &xp, tk.xctx, "CORRELATION_LEVEL", 0, text, sizeof text)) {
        char *end = nullptr;
        unsigned long v = strtoul(text, &end, 10);
        // The whole text must be a number, and it must be 1, 2 or 4. "2" gives level 2, while "3",
        // "2x" or a missing element leaves 0, for which dbgpUseRemoteCk collects no trace files.
        if (end != text && *end == 0 && (v == 1 || v == 2 || v == 4)) lvl = uint32_t(v);
      }
      if (level) *level = lvl;
      uint16_t k = 0;
      // A slot of DBGPM_CKEY_SLOT bytes takes DBGPT_KEY_MAX characters.
      for (; k < kcap; ++k) {
        // Name k and value k are paired by position. The first index that lacks either one ends
        // the loop, and k is then the number of complete pairs, at most kcap.
        if (!nth_text(ctx, &xp, tk.xctx, "KEY_NAME", k, names[k], DBGPT_KEY_MAX + 1)) break;
        if (!nth_text(ctx, &xp, tk.xctx, "KEY_VALUE", k, values[k], DBGPT_KEY_MAX + 1)) break;
      }
      *nkeys = k;
      ldidate now;
      // The current time is handed to both date conversions below as their reference date, so it
      // is fetched once and all windows of a document share it.
      if (int32_t rc = sLdiGetDate(&now, LDI_TSTZ, 0, 0))
        kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmReadCorrelationFile_3", 1, KGE_NUM(rc));
      const ldifmt *fmt = ts_format(ctx);
      auto *glo = static_cast<lxglo *>(ctx->nls.glo);
      auto *lang = static_cast<lxlhd *>(ctx->nls.lxhnd);
      uint16_t w = 0;
      for (; w < wcap; ++w) {
        char b[100], e[100];
        // A window counts when both its texts are present. If BEGIN_TIME 2 exists without END_TIME
        // 2, the loop ends with w at 2 and windows 0 and 1 are kept. A text that is present but
        // does not convert raises an error instead of ending the list.
        if (!nth_text(ctx, &xp, tk.xctx, "BEGIN_TIME", w, b, sizeof b)) break;
        if (!nth_text(ctx, &xp, tk.xctx, "END_TIME", w, e, sizeof e)) break;
        if (int32_t rc = LdiDateFromString(glo, lang, 0, b, strlen(b), fmt, LDI_TSTZ, nullptr, &now, &starts[w],
                                           nullptr, 0))
          kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmReadCorrelationFile_1", 1, KGE_NUM(uint32_t(rc)));
        if (int32_t rc = LdiDateFromString(glo, lang, 0, e, strlen(e), fmt, LDI_TSTZ, nullptr, &now, &ends[w],
                                           nullptr, 0))
          kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmReadCorrelationFile_2", 1, KGE_NUM(uint32_t(rc)));
      }
      *nwin = w;
    });
    // The XPath context was made on the toolkit context, so it is freed here, before with_toolkit
    // destroys that one. This happens after an error too, which is then raised again.
    dbgxtkFreeXPathCtx(gp(ctx), &xp);
    if (err) kgerse(gp(ctx));
  });
}

// Time and key matches of a document in the current home: key matches
// first, time matches appended within 100, sorted, repeats removed.
uint16_t matches(dbgc *ctx, const char *path, uint32_t *level, std::vector<ldidate> &starts,
                 std::vector<ldidate> &ends, uint16_t *nwin, uint64_t *merged) {
  starts.resize(DBGPT_MAX_WINDOWS);
  ends.resize(DBGPT_MAX_WINDOWS);
  KeyTable names, values;
  *nwin = DBGPT_MAX_WINDOWS;
  uint16_t nkeys = DBGPT_MAX_KEYS;
  read_doc(ctx, starts.data(), ends.data(), nwin, names.data(), values.data(), &nkeys, path, level);
  uint64_t bytime[100];
  uint16_t ntime = 100;
  // ntime goes in as the room in bytime and comes back as the number of ids found. Without windows
  // the lookup is skipped and ntime must be set to 0, or the merge would take 100 uninitialised
  // ids as matches. nkey below follows the same rule.
  if (*nwin) dbgpmUseIncCorrTime(ctx, nullptr, 0, starts.data(), ends.data(), *nwin, bytime, &ntime);
  else ntime = 0;
  uint16_t nkey = 100;
  if (nkeys) dbgpmUseIncCorrKey(ctx, nullptr, 0, names.data(), values.data(), nkeys, merged, &nkey);
  else nkey = 0;
  uint16_t cap = 100;
  // merged is both input and result: it enters with nkey ids and needs room for 100. cap carries
  // that limit in and the final number of ids out.
  dbgpmMergeArrays(ctx, merged, nkey, bytime, ntime, &cap);
  return cap;
}

void check_text(dbgc *ctx, uint32_t pos, const char *s, uint32_t max) {
  size_t n = strlen(s);
  // The limit itself is allowed: a home of 443 bytes passes and one of 444 raises. The error
  // carries the argument position, the length found and the limit.
  if (n > max) kgesec3(gp(ctx), dbgc_fac(ctx), DBGP_ERR_TOO_MANY, KGE_NUM(pos), KGE_NUM(n), KGE_NUM(max));
}

}  // namespace

extern "C" {

void dbgpmCreateCorrelationFile(dbgc *ctx, const ldidate *starts, const ldidate *ends, uint16_t nwin,
                                const char (*names)[DBGPM_CKEY_SLOT], const char (*values)[DBGPM_CKEY_SLOT],
                                uint16_t nkeys, const char *path, uint32_t level) {
  with_toolkit(ctx, [&](dbgxtk_ctx &tk) {
    kgsmp *k = gp(ctx);
    XmlNode *root = dbgxtkCreateLeafElementText(k, &tk, tk.doc, "CORRELATION_DATA", nullptr, 0, 0);
    dbgxtkCreateLeafElementNum(k, &tk, root, "CORRELATION_LEVEL", level);
    for (uint16_t i = 0; i < nwin; ++i) {
      XmlNode *td = dbgxtkCreateLeafElementText(k, &tk, root, "TIME_DATA", nullptr, 0, 0);
      const ldidate *bounds[2] = {&starts[i], &ends[i]};
      static const char *const tags[2] = {"BEGIN_TIME", "END_TIME"};
      static const char *const errs[2] = {"dbgpmGetCorrelationFile_1", "dbgpmGetCorrelationFile_2"};
      for (int j = 0; j < 2; ++j) {
        char text[65];
        size_t n = 0;
        // Reading the handles next to ts_format in one argument list does not depend on evaluation
        // order, since with_toolkit has set them before the body runs. The same timestamp format
        // is used by read_doc, so the text written here can be parsed there.
        if (int32_t rc = LdiDateToString(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd),
                                         bounds[j], 9, ts_format(ctx), text, sizeof text, &n))
          kgesin(k, dbgc_fac(ctx), errs[j], 1, KGE_NUM(uint32_t(rc)));
        dbgxtkCreateLeafElementText(k, &tk, td, tags[j], text, uint32_t(n), 0);
      }
    }
    for (uint16_t i = 0; i < nkeys; ++i) {
      XmlNode *kd = dbgxtkCreateLeafElementText(k, &tk, root, "KEY_DATA", nullptr, 0, 0);
      dbgxtkCreateLeafElementText(k, &tk, kd, "KEY_NAME", names[i], uint32_t(key_len(names[i])), 0);
      dbgxtkCreateLeafElementText(k, &tk, kd, "KEY_VALUE", values[i], uint32_t(key_len(values[i])), 0);
    }
    dbgxtkWriteToFile(k, &tk, ctx, path, 0);
  });
}

void dbgpmReadCorrelationFile(dbgc *ctx, ldidate *starts, ldidate *ends, uint16_t *nwin,
                              char (*names)[DBGPM_CKEY_SLOT], char (*values)[DBGPM_CKEY_SLOT], uint16_t *nkeys,
                              const char *path, uint32_t *level) {
  read_doc(ctx, starts, ends, nwin, names, values, nkeys, path, level);
}

int dbgpGetRemoteCk(dbgc *ctx, uint64_t pkgid, const char *path) {
  return framed(ctx, [&] {
    if (pkgid == 0) arg_missing(ctx, 2);
    if (!path) arg_missing(ctx, 3);
    dbgpm_pkgrec pkg;
    dbgpmVerifyPkgFetchErr(ctx, pkgid, &pkg, nullptr);
    uint64_t iids[100];
    uint32_t types[100];
    uint16_t n = 100;
    dbgpmGetIncArray(ctx, pkgid, iids, types, &n, 1);
    std::vector<ldidate> starts(DBGPT_MAX_WINDOWS), ends(DBGPT_MAX_WINDOWS);
    // nwin starts as the number of incidents, at most 100, which is also the size of the two
    // window arrays. With no incidents both lookups are skipped and the counts stay 0.
    uint16_t nwin = n;
    if (n) dbgpmGetIncCorrTime(ctx, iids, &nwin, starts.data(), ends.data());
    KeyTable names, values;
    uint16_t nkeys = DBGPT_MAX_KEYS;
    if (n) dbgpmGetIncCorrKey(ctx, iids, n, 4, names.data(), values.data(), &nkeys);
    else nkeys = 0;
    // When the incidents give no window, the package's own time range is used as a single one,
    // provided both ends are set. If one is missing, the document is written without windows and
    // its reader matches by keys alone.
    if (nwin == 0 && pkg.begin_time.len && pkg.end_time.len) {
      memcpy(&starts[0], pkg.begin_time.val, sizeof(ldidate));
      memcpy(&ends[0], pkg.end_time.val, sizeof(ldidate));
      nwin = 1;
    }
    dbgpmRemoveFile(ctx, path);
    dbgpmCreateCorrelationFile(ctx, starts.data(), ends.data(), nwin, names.data(), values.data(), nkeys, path,
                               pkg.correlation_level);
  });
}

int dbgpChkRemoteCk(dbgc *ctx, const char *path, uint32_t *found) {
  return framed(ctx, [&] {
    // found is checked before it is cleared, and cleared before the file is verified, so a later
    // error leaves it at 0. The window arrays and matched ids serve only the yes or no answer; the
    // package tables are not touched here.
    if (!found) arg_missing(ctx, 3);
    *found = 0;
    dbgpmVerifyFile(ctx, path, 1, 0);
    std::vector<ldidate> starts, ends;
    uint16_t nwin = 0;
    uint64_t merged[100];
    *found = matches(ctx, path, nullptr, starts, ends, &nwin, merged) ? 1 : 0;
  });
}

int dbgpUseRemoteCk(dbgc *ctx, uint64_t pkgid, const char *path) {
  return framed(ctx, [&] {
    if (pkgid == 0) arg_missing(ctx, 2);
    dbgpmVerifyPkgFetchErr(ctx, pkgid, nullptr, nullptr);
    dbgpmVerifyFile(ctx, path, 1, 0);
    std::vector<ldidate> starts, ends;
    uint16_t nwin = 0;
    uint32_t level = 0;
    uint64_t merged[100];
    uint16_t n = matches(ctx, path, &level, starts, ends, &nwin, merged);
    if (n) dbgpAddIncidentsInt(ctx, pkgid, merged, n, 0, 0);
    // The update time is set even when no incident matched. A document without windows ends the
    // work after this, with the package's time range left as it was.
    dbgpmSetPkgUpdateTime(ctx, pkgid);
    if (nwin == 0) return;
    auto cef = std::make_unique<dbgpcefctx>();
    cef->ctx = ctx;
    cef->pkgid = pkgid;
    // Level 4 collects traces over one span from the first window's begin to the last window's
    // end, gaps included. With windows 10:00 to 10:10 and 12:00 to 12:10 that is 10:00 to 12:10,
    // while level 2 asks for each window separately and skips the time between. Other levels
    // collect none.
    if (level == 4) {
      cef->begin_time = starts[0];
      cef->end_time = ends[nwin - 1];
      dbgpmGetTraceTimeRangeAll(ctx, cef.get());
    } else if (level == 2) {
      for (uint16_t i = 0; i < nwin; ++i) {
        cef->begin_time = starts[i];
        cef->end_time = ends[i];
        dbgpmGetTraceTimeRangeAll(ctx, cef.get());
      }
    }
    // The range runs from the first window to the last in document order and is set for every
    // level, also for those that collect no traces.
    dbgpmSetPkgTimeRange(ctx, pkgid, &starts[0], &ends[nwin - 1]);
  });
}

int dbgpRegisterCorrelatedPackage(dbgc *ctx, uint64_t pkgid, uint64_t corrid, const char *home, const char *target,
                                  const char *type) {
  return framed(ctx, [&] {
    if (pkgid == 0) arg_missing(ctx, 2);
    if (corrid == 0) arg_missing(ctx, 3);
    if (!home) arg_missing(ctx, 4);
    if (!target) arg_missing(ctx, 5);
    // Texts longer than their columns are refused, never cut.
    check_text(ctx, 4, home, DBGPT_REMOTE_HOME_MAX);
    check_text(ctx, 5, target, DBGPT_REMOTE_TARGET_MAX);
    if (type) check_text(ctx, 6, type, DBGPT_TARGET_TYPE_MAX);
    dbgpm_pkgrec pkg;
    dbgpmVerifyPkgFetchErr(ctx, pkgid, &pkg, nullptr);
    // Bit 1 marks a package that has correlated remote packages. dbgpDeregisterCorrelatedPackage
    // clears it once the last record is gone.
    pkg.flags |= 1;
    dbgpmUpdatePkg(ctx, &pkg);
    dbgpm_remoterec r;
    // The texts are copied without their zero byte and described by their length fields. Clearing
    // the record first gives an absent type the length 0. The copies fit because check_text has
    // limited each text above.
    memset(&r, 0, sizeof r);
    r.package_id = pkgid;
    r.correlated_id = corrid;
    r.remote_home_len = uint16_t(strlen(home));
    memcpy(r.remote_home, home, r.remote_home_len);
    r.remote_target_len = uint16_t(strlen(target));
    memcpy(r.remote_target, target, r.remote_target_len);
    if (type) {
      r.target_type_len = uint16_t(strlen(type));
      memcpy(r.target_type, type, r.target_type_len);
    }
    dbgpmInsertRemotePkg(ctx, &r);
  });
}

int dbgpDeregisterCorrelatedPackage(dbgc *ctx, uint64_t pkgid, uint64_t corrid, const char *home) {
  return framed(ctx, [&] {
    if (pkgid == 0) arg_missing(ctx, 2);
    if (corrid == 0) arg_missing(ctx, 3);
    if (!home) arg_missing(ctx, 4);
    check_text(ctx, 4, home, DBGPT_REMOTE_HOME_MAX);
    dbgpm_pkgrec pkg;
    dbgpmVerifyPkgFetchErr(ctx, pkgid, &pkg, nullptr);
    dbgpmDeleteRemotePkg(ctx, pkgid, corrid, home);
    uint32_t left = 0;
    dbgpmReadCorrCntByPkgId(ctx, pkgid, &left);
    // The records are counted after the delete, so the one just removed is not included. With two
    // records the first call leaves 1 and keeps the flag; the second leaves 0 and clears it. The
    // row is not updated if the flag was already clear.
    if (left == 0 && (pkg.flags & 1)) {
      pkg.flags &= ~1u;
      dbgpmUpdatePkg(ctx, &pkg);
    }
  });
}

}  // extern "C"
