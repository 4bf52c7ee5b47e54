// The package manifest: an XML document built section by section from
// the section table, turned into HTML by the built-in stylesheet and into
// text by the HTML renderer, all three written into the sequence's
// directory and recorded as package files.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgp.h"
#include "diag/package/dbgpm.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/xmlkit/dbgxapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/nls/ldi.h"
#include "platform/nls/lxdbg.h"
#include "platform/xml/xml.h"

extern "C" {
// State shared by the section builders during one manifest. The toolkit context is borrowed from
// dbgpfCreateManifest, which also destroys it. The text buffer is scratch that builders overwrite,
// and the last record stays zeroed when the package has no earlier sequence.
struct dbgpfctx {
  uint64_t pkgid;
  uint32_t incremental;
  char text[DBGPF_TEXT_SIZE];
  dbgxtk_ctx *tk;
  dbgpm_pkghistrec next;
  dbgpm_pkghistrec last;
};
}

namespace {

constexpr const char *kNA = "(NOT AVAILABLE)";

using dbgcfr::gp;
using dbgcfr::quietly;

void init_tk(dbgc *ctx, dbgxtk_ctx *tk) {
  // The language handles are made on first need; the character set name below is derived from them
  // and becomes the document's encoding.
  if (!ctx->nls.lxhnd || !ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
  auto *lid = static_cast<lxlhd *>(ctx->nls.lxhnd);
  auto *glo = static_cast<lxglo *>(ctx->nls.glo);
  const char *enc = lxhid2name(LXH_ITEM_CHARSET, lxhh2ci(lid, glo), glo);
  dbgxtkInitXmlCtx(gp(ctx), tk, ctx->heap, DBGXTK_INIT_SUBHEAP, lid, enc, glo);
}

// The document element exists only once dbgpfGetHeader has run, so the other builders depend on it
// coming first.
XmlNode *root(dbgpfctx *m) { return XmlDomGetDocElem(m->tk->xctx, m->tk->doc); }

XmlNode *text(dbgc *ctx, dbgpfctx *m, XmlNode *parent, const char *name, const char *v) {
  return dbgxtkCreateLeafElementText(gp(ctx), m->tk, parent, name, v, uint32_t(strlen(v)), 0);
}
XmlNode *num(dbgc *ctx, dbgpfctx *m, XmlNode *parent, const char *name, uint64_t v) {
  return dbgxtkCreateLeafElementNum(gp(ctx), m->tk, parent, name, v);
}

// A stored date as text; empty when the field holds none.
std::string date_of(dbgc *ctx, const void *val, uint16_t len, uint32_t cap = 65) {
  // The length only tells whether a date is present; the copy below takes a full ldidate whatever
  // its value.
  if (!len) return "";
  ldidate d;
  memcpy(&d, val, sizeof d);
  char buf[66];
  // On input n is the capacity, on return the text's length, which sets the string's size.
  uint32_t n = cap;
  dbgpmDateToStrInt(ctx, &d, buf, &n, nullptr);
  return std::string(buf, n);
}

// Rows of ZMW_PACKAGE_INCIDENT of one type, in the given order.
std::vector<dbgpm_pkgincrec> pkg_incs(dbgc *ctx, uint64_t pkgid, uint32_t type, const char *order) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "package_id = :1 and type = :2");
  pred.althome = dbgpmReadOnlyHome(ctx);
  // The binds are given by address, so both parameters must stay in place until the read below has
  // finished.
  dbgrippred_add_bind(ctx, &pred, &pkgid, 8, DBGRM_T_SEQ, 1);
  dbgrippred_add_bind(ctx, &pred, &type, 4, DBGRM_T_UB4, 2);
  pred.obyopt[0] = 1;
  pred.obycnt = 1;
  pred.obylst[0] = order;
  std::vector<dbgpm_pkgincrec> out;
  dbgpm_pkgincrec rec;
  // Returning false keeps the read going. Rows are gathered first, so the callers' own reads for
  // each row start after this one has ended.
  dbgrip_each_row(ctx, DBGPM_RID_PKGINC, &pred, &rec, [&] {
    out.push_back(rec);
    return false;
  });
  return out;
}

// The location of a package file of kind in the next sequence's directory.
void next_loc(dbgc *ctx, uint64_t pkgid, uint32_t seq, uint32_t kind, fileloc *fl) {
  dbgpm_fname fn{};
  dbgpmSetupNameManifest(ctx, &fn, pkgid, seq, kind, 0);
  memset(fl, 0, sizeof *fl);
  dbgpmGetDirName(ctx, &fn, &fl->path);
  dbgpmGetFileName(ctx, &fn, &fl->file, nullptr);
}

// The caller's buffer must hold DBGPM_PATH_SIZE bytes. The path is formed in a larger one and cut
// to DBGPM_PATH_SIZE - 1 characters plus the zero byte.
void phys_of(dbgc *ctx, const fileloc *fl, char *out) {
  char buf[DBGPM_PATH_SIZE + 80];
  if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, buf, sizeof buf, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
  size_t n = strnlen(buf, DBGPM_PATH_SIZE - 1);
  memcpy(out, buf, n);
  out[n] = 0;
}

}  // namespace

extern "C" {

// The builders run in this order, which is also the order of sections in the document. The header
// must stay first because it creates the root, and the row with a null builder ends the loop in
// dbgpfCreateManifest.
const dbgpmeft dbgpMeft[DBGPF_SECTIONS + 1] = {
    {7, 1, dbgpfGetHeader},   {7, 2, dbgpfGetPkgDet},   {7, 3, dbgpfGetNumSumm},
    {7, 4, dbgpfGetHvdDet},   {7, 5, dbgpfGetProbMain}, {7, 6, dbgpfGetProbCorr},
    {7, 7, dbgpfGetIncMain},  {7, 8, dbgpfGetIncCorr},  {7, 9, dbgpfGetFiles},
    {0, 0, nullptr},
};

// The low bit is tested first, so flags 3 give "Main remote package". A value with neither bit,
// such as 4, leaves nothing after "Flags: ". The buffer needs 64 bytes.
void dbgpfGetFlags(uint32_t flags, char *buf) {
  const char *what = flags == 0 ? "(No flags set)"
                     : (flags & 0x1) ? "Main remote package"
                     : (flags & 0x2) ? "Correlated remote package" : "";
  snprintf(buf, 64, "Flags: %s", what);
}

// The buffer needs 16 bytes. Values from 7 up give "Invalid" and do not index the table.
void dbgpfGetStatus(uint32_t status, char *buf) {
  static const char *const t[] = {"New", "Finalizing", "Finalized", "Generating", "Generated", "Uploading", "Uploaded"};
  snprintf(buf, 16, "%s", status < 7 ? t[status] : "Invalid");
}

// Builds facility, number and bracketed arguments: "ABC", 600 and one argument "12" give "ABC-600
// [12]". Arguments stop at a total of 549 characters, so the buffer needs 550 bytes with the zero
// byte; the caller here has 560.
void dbgpfErrorText(const char *fac, uint16_t faclen, uint32_t number, const char *const *args, const uint16_t *lens,
                    uint32_t nargs, char *buf) {
  std::string s(fac, strnlen(fac, faclen));
  s += "-" + std::to_string(int32_t(number));
  for (uint32_t i = 0; i < nargs && i < 12; ++i) {
    // An empty argument ends the list, and later ones are left out even when they have text.
    if (!lens[i]) break;
    std::string piece = " [" + std::string(args[i], lens[i]) + "]";
    // An argument that would pass the limit ends the text.
    if (s.size() + piece.size() > 549) break;
    s += piece;
  }
  memcpy(buf, s.c_str(), s.size() + 1);
}

void dbgpfGetHeader(dbgc *ctx, dbgpfctx *m) {
  // The root is attached to the document itself; the sections that follow hang from this element.
  XmlNode *r = dbgxtkCreateLeafElementText(gp(ctx), m->tk, m->tk->doc, "MANIFEST", nullptr, 0, 0);
  dbgxtkAddAttrNum(gp(ctx), m->tk, r, "PACKAGE_ID", m->pkgid);
  snprintf(m->text, sizeof m->text, "Manifest for package %llu", (unsigned long long)m->pkgid);
  text(ctx, m, r, "TITLE", m->text);
}

void dbgpfGetPkgDet(dbgc *ctx, dbgpfctx *m) {
  dbgpm_pkgrec pkg;
  if (!dbgpmReadPkg(ctx, m->pkgid, &pkg)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpfGetPkgDet_1", 1, KGE_NUM(m->pkgid));
  dbgpm_pkghistrec h;
  // The details describe the sequence in preparation: with last_sequence 2, the row of sequence 3
  // is read. If there is none, the zeroed record yields sequence 0, mode "Complete", status "New"
  // and an empty archive time.
  if (!dbgpmReadPkgHist(ctx, m->pkgid, pkg.last_sequence + 1, &h)) memset(&h, 0, sizeof h);
  XmlNode *s = text(ctx, m, root(m), "PACKAGE_DETAILS", "");
  num(ctx, m, s, "PACKAGE_ID", m->pkgid);
  text(ctx, m, s, "CREATION_TIME", date_of(ctx, pkg.creation_time.val, pkg.creation_time.len).c_str());
  text(ctx, m, s, "ARCHIVE_TIME", date_of(ctx, h.archive_time.val, h.archive_time.len).c_str());
  num(ctx, m, s, "SEQUENCE", h.sequence);
  text(ctx, m, s, "PACKAGE_MODE", h.mode == 0 ? "Complete" : h.mode == 1 ? "Incremental" : "Invalid");
  static const char *const st[] = {"New", "Finalizing", "Finalized", "Generating", "Generated"};
  text(ctx, m, s, "PACKAGE_STATUS", h.status < 5 ? st[h.status] : "Invalid");
  dbgpfGetFlags(pkg.flags, m->text);
  text(ctx, m, s, "PACKAGE_FLAGS", m->text);
  num(ctx, m, s, "DRIVING_PROBLEM", pkg.problem_id);
  num(ctx, m, s, "DRIVING_INCIDENT", pkg.driving_incident);
  const char *lvl = dbgpmGetCorrLvlStr(ctx, pkg.correlation_level);
  text(ctx, m, s, "CORRELATION_LEVEL", lvl[0] ? lvl : kNA);
}

void dbgpfGetNumSumm(dbgc *ctx, dbgpfctx *m) {
  uint32_t mp = 0, cp = 0, mi = 0, ci = 0;
  dbgpmGetNumByPkgId(ctx, m->pkgid, &mp, &cp, &mi, &ci);
  XmlNode *s = text(ctx, m, root(m), "CONTENTS_SUMMARY", "");
  num(ctx, m, s, "MAIN_PROBLEMS", mp);
  num(ctx, m, s, "CORRELATED_PROBLEMS", cp);
  num(ctx, m, s, "MAIN_INCIDENTS", mi);
  num(ctx, m, s, "CORRELATED_INCIDENTS", ci);
}

void dbgpfGetHvdDet(dbgc *ctx, dbgpfctx *m) {
  hvdhome *h = dbgpmCurHome(ctx);
  if (!h) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpfGetHvdDet_1", 0);
  XmlNode *s = text(ctx, m, root(m), "HVD_DETAILS", "");
  text(ctx, m, s, "PRODUCT", dbgpmGetProdName(ctx));
  text(ctx, m, s, "TARGET", h->prodid);
  text(ctx, m, s, "INSTANCE", h->instid);
  text(ctx, m, s, "HVD_BASE", h->basedir);
  text(ctx, m, s, "HVD_HOME", h->homedir);
  // The text starts empty, so the element is still written, without content, when no identifier is
  // put there. The length of 32 leaves room for the zero byte.
  char guid[33] = "";
  uint32_t len = 32;
  dbgpmReadGuidText(ctx, m->pkgid, 0, guid, &len);
  text(ctx, m, s, "YRB_GUID", guid);
}

// One element per distinct problem among the package's incidents of this type. The rows come
// sorted by problem, so repeats are adjacent: 4, 4, 7 give 4 and 7. Another sort order would let
// duplicates through.
void dbgpfGetProblems(dbgc *ctx, dbgpfctx *m, uint32_t type) {
  if (type > 1) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpfGetProblems_1", 1, KGE_NUM(type));
  XmlNode *s = text(ctx, m, root(m), type ? "CORRELATED_PROBLEMS" : "MAIN_PROBLEMS", "");
  bool any = false;
  uint64_t prev = 0;
  for (const dbgpm_pkgincrec &r : pkg_incs(ctx, m->pkgid, type, "PROBLEM_ID")) {
    // The flag is needed because prev starts at 0; without it a first row with problem 0 would be
    // taken for a repeat.
    if (any && r.problem_id == prev) continue;
    any = true;
    prev = r.problem_id;
    uint32_t included = 0, total = 0;
    dbgpmReadIncCntByPid(ctx, r.problem_id, m->pkgid, &included);
    // Package 0 asks for the problem's incidents without limiting them to this package, which
    // gives the total beside the included count.
    dbgpmReadIncCntByPid(ctx, r.problem_id, 0, &total);
    alignas(8) uint8_t prb[DBGPM_PRBREC_SIZE];
    std::string key = kNA;
    if (dbgpmReadPrbByPid(ctx, r.problem_id, prb)) {
      uint16_t n;
      // The record is read as raw bytes: the key text starts at offset 88 and its 16-bit length is
      // at 640. These offsets must follow the record's layout. The key ends at its length or at a
      // zero byte, whichever comes first.
      memcpy(&n, prb + 640, sizeof n);
      key.assign(reinterpret_cast<const char *>(prb + 88), strnlen(reinterpret_cast<const char *>(prb + 88), n));
    }
    XmlNode *p = text(ctx, m, s, "PROBLEM", "");
    num(ctx, m, p, "PROBLEM_ID", r.problem_id);
    text(ctx, m, p, "PROBLEM_KEY", key.c_str());
    num(ctx, m, p, "INCIDENTS_INCLUDED", included);
    num(ctx, m, p, "INCIDENTS_TOTAL", total);
  }
}

void dbgpfGetIncidents(dbgc *ctx, dbgpfctx *m, uint32_t type) {
  if (type > 1) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpfGetIncidents_1", 1, KGE_NUM(type));
  XmlNode *s = text(ctx, m, root(m), type ? "CORRELATED_INCIDENTS" : "MAIN_INCIDENTS", "");
  for (const dbgpm_pkgincrec &r : pkg_incs(ctx, m->pkgid, type, "INCIDENT_ID")) {
    dbgricr inc;
    // The read fills the structure as a raw incident record, so it must be no smaller than that
    // record.
    static_assert(sizeof inc >= DBGPM_INCREC_SIZE);
    std::string msg = kNA, when = kNA;
    // An incident whose row can't be read is still listed, with its identifiers from the package
    // row and "(NOT AVAILABLE)" as message and time.
    if (dbgpmReadIncByIid(ctx, r.incident_id, &inc)) {
      const char *args[13];
      uint16_t lens[13];
      for (int i = 0; i < 13; ++i) {
        args[i] = inc.errargv[i].text;
        // The stored length is capped at 65 before the text is scanned, so a larger value can't
        // take the scan further.
        lens[i] = uint16_t(strnlen(inc.errargv[i].text, inc.errargv[i].len < 65 ? inc.errargv[i].len : 65));
      }
      char buf[560];
      dbgpfErrorText(inc.errfac, inc.errfac_len, inc.errnum, args, lens, 12, buf);
      msg = buf;
      when = date_of(ctx, &inc.creatm, inc.creatm_len);
    }
    XmlNode *e = text(ctx, m, s, "INCIDENT", "");
    num(ctx, m, e, "INCIDENT_ID", r.incident_id);
    num(ctx, m, e, "PROBLEM_ID", r.problem_id);
    text(ctx, m, e, "ERROR_MESSAGE", msg.c_str());
    text(ctx, m, e, "INCIDENT_TIME", when.c_str());
  }
}

void dbgpfGetProbMain(dbgc *ctx, dbgpfctx *m) { dbgpfGetProblems(ctx, m, 0); }
void dbgpfGetProbCorr(dbgc *ctx, dbgpfctx *m) { dbgpfGetProblems(ctx, m, 1); }
void dbgpfGetIncMain(dbgc *ctx, dbgpfctx *m) { dbgpfGetIncidents(ctx, m, 0); }
void dbgpfGetIncCorr(dbgc *ctx, dbgpfctx *m) { dbgpfGetIncidents(ctx, m, 1); }

// Lists the package's files that have metadata, pass dbgpmCheckInclude and have a size; others are
// left out silently. A missing file time does not exclude a file, it only shows as not available.
void dbgpfGetFiles(dbgc *ctx, dbgpfctx *m) {
  XmlNode *s = text(ctx, m, root(m), "FILES", "");
  uint64_t pkgid = m->pkgid;
  std::vector<dbgpm_pkgfilerec> rows;
  {
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "package_id = :1");
    pred.althome = dbgpmReadOnlyHome(ctx);
    dbgrippred_add_bind(ctx, &pred, &pkgid, 8, DBGRM_T_SEQ, 1);
    dbgpm_pkgfilerec rec;
    dbgrip_each_row(ctx, DBGPM_RID_PKGFILE, &pred, &rec, [&] {
      rows.push_back(rec);
      return false;
    });
  }
  // Metadata is fetched once per batch of DBGPF_FILE_BATCH rows and looked up by file number,
  // which spares a read per file. The last batch may be shorter, hence the std::min.
  for (size_t at = 0; at < rows.size(); at += DBGPF_FILE_BATCH) {
    size_t end = std::min(rows.size(), at + DBGPF_FILE_BATCH);
    std::vector<uint64_t> ids;
    for (size_t i = at; i < end; ++i) ids.push_back(rows[i].file_id);
    std::map<uint64_t, dbgpm_filemdrec> mds = dbgpmFileMetadataOf(ctx, ids);
    for (size_t i = at; i < end; ++i) {
      auto f = mds.find(rows[i].file_id);
      if (f == mds.end()) continue;
      const dbgpm_filemdrec &r = f->second;
      // The choice depends on the incremental flag and the last sequence's record, so
      // dbgpfCreateManifest must have filled both before the builders run.
      if (!dbgpmCheckInclude(ctx, pkgid, m->incremental, &m->last, &rows[i], &r)) continue;
      uint64_t size = 0;
      uint32_t found = 0;
      if (!dbgpmGetFileSize(ctx, &r, &size, &found)) continue;
      fileloc fl;
      memcpy(&fl, r.bfile, sizeof fl);
      const char *fname = fl.file.fullname[0] ? fl.file.fullname : fl.file.name;
      char loc[DBGP_HOMEDIR_SIZE + 80] = "";
      if (!dbgrfgpp_get_pathinfo_pathname(ctx, &fl.path, loc, sizeof loc, DBGRF_FORM_HOME, 0, 0)) kgerse(gp(ctx));
      // The path is formed with 80 bytes to spare, then cut to at most DBGP_HOMEDIR_SIZE
      // characters.
      loc[DBGP_HOMEDIR_SIZE] = 0;
      ldidate ft;
      uint32_t tfound = 0;
      dbgpmGetFileTime(ctx, &r, &ft, &tfound);
      std::string when = kNA;
      if (tfound) {
        char buf[66];
        uint32_t n = 64;
        dbgpmDateToStrInt(ctx, &ft, buf, &n, nullptr);
        when.assign(buf, n);
      }
      XmlNode *e = text(ctx, m, s, "FILE", "");
      text(ctx, m, e, "FILE_NAME", std::string(fname, strnlen(fname, 68)).c_str());
      text(ctx, m, e, "LOCATION", loc);
      snprintf(m->text, sizeof m->text, "%llu", (unsigned long long)size);
      text(ctx, m, e, "SIZE", m->text);
      text(ctx, m, e, "FILE_TIME", when.c_str());
      // A file without an incident has 0 here; DBGXTK_NONUM is passed so that it is not written as
      // incident 0.
      num(ctx, m, e, "INCIDENT_ID", r.incident_id ? r.incident_id : DBGXTK_NONUM);
    }
  }
}

// Reads the sequence's XML manifest back from its file, so that file must be written before the
// call. HTML is made from the XML and text from the HTML. A non-null path needs DBGPM_PATH_SIZE
// bytes and receives the HTML file's path for form 1 or the text file's for form 2; other forms
// leave it alone.
void dbgpfTransformManifest(dbgc *ctx, uint64_t pkgid, uint32_t seq, int16_t width, char *path, uint32_t form) {
  kgsmp *k = gp(ctx);
  dbgpfiInstantiateManifestXslt(ctx);
  // Zero and negative widths fall back to 80 columns for the text rendering.
  uint32_t w = width > 0 ? uint32_t(width) : 80;
  dbgxtk_ctx tk{};
  dbgxtv_fhldr *hdl = nullptr;
  dbgxtv_xslctx xsl{};
  bool xslinit = false;
  init_tk(ctx, &tk);
  int err = dbgc_protect(ctx, [&] {
    dbgpm_fname fn{};
    dbgpmSetupNameManifest(ctx, &fn, pkgid, seq, DBGPM_FILE_MANIFEST, 0);
    filedesc fd;
    uint32_t size = 0;
    if (!dbgpmOpenZmwFile(ctx, &fn, DBGRF_OF_READ, &fd, &size))
      kgesin(k, dbgc_fac(ctx), "dbgpfTransformManifest_1", 2, KGE_NUM(pkgid), KGE_NUM(seq));
    // The parse has its own protection so that the manifest file is closed before a parse error is
    // raised again.
    int rerr = dbgc_protect(ctx, [&] { dbgxtkReadFromOFile(k, &tk, tk.heap, ctx, &fd, 0); });
    dbgrfcf_close_file(ctx, &fd);
    if (rerr) kgerse(k);
    const char *rohome = dbgpmReadOnlyHome(ctx);
    // The handler confines what it opens below a directory on disk: the
    // home's own path stands for "<HVD_HOME>".
    hvdhome *hh = dbgpmCurHome(ctx);
    if (!rohome && !hh) kgesin(k, dbgc_fac(ctx), "dbgpfTransformManifest_2", 0);
    const char *rootp = rohome ? rohome : hh->homedir;
    hdl = dbgxtvInstallFileUrlHandler(k, &tk, ctx, tk.heap, rootp, uint32_t(strlen(rootp)));
    dbgxtvInitXsltCtx(k, &tk, &xsl);
    // The flag, the handler pointer and the toolkit's mctx record how far the setup got, and the
    // cleanup below releases only what was made.
    xslinit = true;
    // The stylesheet is named by a file URL, so the handler has to be installed before this call,
    // and dbgpfiInstantiateManifestXslt comes earlier still.
    XmlNode *html = dbgxtvApplyXslt(k, &tk, &xsl, "file:///incpkg/manifest.xsl");

    fileloc fl;
    next_loc(ctx, pkgid, seq, DBGPM_FILE_MANIFEST_HTML, &fl);
    dbgpm_publish(ctx, &fl, [&](dbgc *c, filedesc *o) { dbgxtkWriteToOFile(k, tk.xctx, tk.heap, html, c, o, 0); });
    // The file is recorded only after it has been published; if writing fails, the error leaves
    // the block before this line.
    dbgpmUpsertFileLoc(ctx, pkgid, DBGPM_EXCLUDE_KEEP, 2, 0, &fl);
    if (path && form == 1) phys_of(ctx, &fl, path);

    auto *lid = static_cast<lxlhd *>(ctx->nls.lxhnd);
    auto *glo = static_cast<lxglo *>(ctx->nls.glo);
    kghsc_compact_stream *st = dbgxtvTransformHtmlToText(k, tk.xctx, html, lid, glo, w, tk.heap);
    std::string out;
    // An empty stream is not extracted and leaves the string empty. The text is copied out before
    // kghscEnd closes the stream.
    if (st->len)
      out.assign(static_cast<char *>(kghscExtractData(k, st->first, 0, st->len, tk.heap, 0, nullptr)),
                 size_t(st->len));
    kghscDataElem *first = nullptr;
    int32_t len = 0, cap = 0;
    kghscEnd(k, st, 1, &first, &len, &cap);
    next_loc(ctx, pkgid, seq, DBGPM_FILE_MANIFEST_TXT, &fl);
    dbgpm_publish(ctx, &fl, [&](dbgc *c, filedesc *o) {
      // The text is written in pieces of at most 1025 bytes: 2100 bytes go out as 1025, 1025 and
      // 50.
      for (size_t at = 0; at < out.size(); at += 1025) {
        slerc e;
        slercClear(&e);
        size_t n = std::min<size_t>(1025, out.size() - at);
        if (dbgrfwsf_write_stream_file(c, &e, o, out.data() + at, n) < 0) kgerse(k);
      }
    });
    dbgpmUpsertFileLoc(ctx, pkgid, DBGPM_EXCLUDE_KEEP, 2, 0, &fl);
    if (path && form == 2) phys_of(ctx, &fl, path);
  });
  // The cleanup steps run under quietly so that a failure in one neither stops the next nor hides
  // the first error. The stylesheet context and handler go before the XML context, since the
  // handler was made on its heap.
  if (err && tk.xctx && tk.doc) quietly(ctx, [&] { dbgxtkDumpNode(k, tk.xctx, tk.heap, tk.doc); });
  if (xslinit) quietly(ctx, [&] { dbgxtvDestroyXsltCtx(k, &tk, &xsl); });
  if (hdl) quietly(ctx, [&] { dbgxtvFreeFileUrlHandler(k, &tk, hdl); });
  if (tk.mctx) quietly(ctx, [&] { dbgxtkDestroyXmlCtx(k, &tk); });
  if (err) kgerse(k);
}

// Builds the XML for the sequence after the last one, writes it, then has dbgpfTransformManifest
// derive the other two forms. The path receives the location of the form asked for: 1 is HTML, 2
// is text, any other value the XML.
void dbgpfCreateManifest(dbgc *ctx, uint64_t pkgid, uint32_t incremental, char *path, int16_t width, uint32_t form) {
  kgsmp *k = gp(ctx);
  auto *m = static_cast<dbgpfctx *>(kghstack_alloc(k, sizeof(dbgpfctx), "dbgpf"));
  memset(m, 0, sizeof *m);
  dbgxtk_ctx tk{};
  uint32_t seq = 0;
  int err = dbgc_protect(ctx, [&] {
    m->pkgid = pkgid;
    m->incremental = incremental;
    dbgpm_pkgrec pkg;
    if (!dbgpmReadPkg(ctx, pkgid, &pkg)) kgesin(k, dbgc_fac(ctx), "dbgpfCreateManifest_1", 1, KGE_NUM(pkgid));
    seq = pkg.last_sequence + 1;
    // A last sequence of 0 means there is none before this one, and m->last stays zeroed.
    // Otherwise its history row must exist, because the file section compares against it.
    if (pkg.last_sequence) {
      if (!dbgpmReadPkgHist(ctx, pkgid, pkg.last_sequence, &m->last))
        kgesin(k, dbgc_fac(ctx), "dbgpfCreateManifest_3", 2, KGE_NUM(pkgid), KGE_NUM(pkg.last_sequence));
    }
    // Without a history row for the coming sequence, its directory is created here, ahead of the
    // writes that go into it.
    if (!dbgpmReadPkgHist(ctx, pkgid, seq, &m->next)) {
      pathinfo pi;
      dbgpmCreateDirectory(ctx, DBGPM_DIR_SEQ, pkgid, seq, nullptr, &pi);
    }
    init_tk(ctx, &tk);
    m->tk = &tk;
    for (const dbgpmeft *row = dbgpMeft; row->build; ++row) row->build(ctx, m);
    // The path is passed on only when the XML form was asked for; for forms 1 and 2 the
    // transformation fills it in.
    dbgpmWriteBufToFile(ctx, pkgid, DBGPM_FILE_MANIFEST, &tk, path && form != 1 && form != 2 ? path : nullptr);
  });
  if (err && tk.xctx && tk.doc) quietly(ctx, [&] { dbgxtkDumpNode(k, tk.xctx, tk.heap, tk.doc); });
  if (tk.mctx) quietly(ctx, [&] { dbgxtkDestroyXmlCtx(k, &tk); });
  // The tree and the context are released before the error is raised again, and also before the
  // transformation, which works from the file with a toolkit context of its own.
  kghstack_free(k, m);
  if (err) kgerse(k);
  dbgpfTransformManifest(ctx, pkgid, seq, width, path && (form == 1 || form == 2) ? path : nullptr, form);
}

// Returns 1 on success and 0 on failure, with errors caught here instead of raised to the caller.
// A null context gives 0 at once, as there is nothing to raise an error through.
int dbgpCreateManifest(dbgc *ctx, uint64_t pkgid, uint32_t incremental, const char *dest, char *path, int16_t width,
                       uint32_t form) {
  if (!ctx) return 0;
  int err = dbgc_protect(ctx, [&] {
    // The number in the error is the position of the argument at fault: pkgid is the second
    // parameter.
    if (pkgid == 0) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
    // The destination is checked before anything is built, so a rejected one leaves no new
    // manifest files behind.
    if (dest) dbgpmVerifyPath(ctx, dest);
    char own[DBGPM_PATH_SIZE] = "";
    dbgpfCreateManifest(ctx, pkgid, incremental, path ? path : own, width, form);
    if (dest) {
      char copied[DBGPM_PATH_SIZE] = "";
      dbgpmCopyManifest(ctx, pkgid, dest, form == 1 ? 1 : form == 2 ? 2 : 0, copied);
      // With a destination, the caller gets the copy's path, which replaces the one filled in for
      // the sequence's directory.
      if (path) memcpy(path, copied, strlen(copied) + 1);
    }
  });
  return err ? 0 : 1;
}

}  // extern "C"
