// Packaging store: the package metadata document (written for a sequence,
// read back from a file or an archive), the target metadata of a home
// that unpacked, the unpack history, the texts of packaging codes and the
// publication of a document whole.
#include "diag/package/dbgpm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgpa.h"
#include "diag/package/dbgpmi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/xmlkit/dbgxapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/lxdbg.h"
#include "platform/xml/xml.h"

using namespace dbgpmi;

// ------------------------------------------------ metadata document, history

namespace {

// A toolkit context in the language's character set; destroyed quietly.
struct XmlDoc {
  // Only stores the context. The toolkit is set up by init(), so until then tk.mctx is null and
  // the destructor has nothing to destroy.
  explicit XmlDoc(dbgc *c) : ctx(c) {}
  ~XmlDoc() {
    if (tk.mctx) {
      // The error depth is noted first and restored afterwards, so a failure while destroying the
      // toolkit does not pile on top of an error that the caller is about to raise.
      int32_t before = kgetop(gp(ctx));
      dbgc_protect(ctx, [&] { dbgxtkDestroyXmlCtx(gp(ctx), &tk); });
      kge::drop_to(gp(ctx), before);
    }
  }
  void init() {
    // The language handles are set up on demand, since the character set name below is read from
    // them.
    if (!ctx->nls.lxhnd || !ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
    auto *lid = static_cast<lxlhd *>(ctx->nls.lxhnd);
    auto *glo = static_cast<lxglo *>(ctx->nls.glo);
    const char *enc = lxhid2name(LXH_ITEM_CHARSET, lxhh2ci(lid, glo), glo);
    dbgxtkInitXmlCtx(gp(ctx), &tk, ctx->heap, DBGXTK_INIT_SUBHEAP, lid, enc, glo);
  }
  // Writes what was built into the trace; errors of the dump are dropped.
  void dump() {
    // A failure before the document exists leaves nothing to write, so the dump is skipped.
    if (!tk.xctx || !tk.doc) return;
    int32_t before = kgetop(gp(ctx));
    dbgc_protect(ctx, [&] { dbgxtkDumpNode(gp(ctx), tk.xctx, tk.heap, tk.doc); });
    kge::drop_to(gp(ctx), before);
  }
  dbgc *ctx;
  dbgxtk_ctx tk{};
};

// Looks a code up in a table of names. A code at or past the end, or one whose entry is null,
// raises an internal error with the caller's tag; with seven names, codes 0 to 6 are accepted and
// 7 raises.
const char *code_str(dbgc *ctx, uint32_t code, const char *const *tab, size_t n, const char *tag) {
  if (code >= n || !tab[code]) kgesin(gp(ctx), dbgc_fac(ctx), tag, 1, KGE_NUM(code));
  return tab[code];
}

// Every unpack history row of the home, highest sequence first, with an
// optional "<field> = :1" filter.
template <class F>
void each_unphist(dbgc *ctx, const char *filter, uint32_t value, F &&fn) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, filter);
  // On a read-only home the rows are looked up through the alternate home that dbgpmReadOnlyHome
  // returns.
  pred.althome = dbgpmReadOnlyHome(ctx);
  // The bind is given the address of the value parameter, which stays alive until the scan at the
  // end of this function is over.
  if (filter) dbgrippred_add_bind(ctx, &pred, &value, 4, DBGRM_T_UB4, 1);
  pred.obyopt[0] = -1;
  pred.obycnt = 1;
  pred.obylst[0] = "SEQUENCE";
  dbgpm_unphistrec rec;
  // The callback's result steers the scan: true stops it, false goes on to the next lower
  // sequence.
  dbgrip_each_row(ctx, DBGPM_RID_UNPHIST, &pred, &rec, [&] { return fn(rec); });
}

void first_seq_where(dbgc *ctx, const char *filter, uint32_t value, uint32_t *seq, uint32_t *found) {
  *seq = 0;
  *found = 0;
  // Rows come highest sequence first, so the first match is the answer and true ends the scan.
  // With no match both results stay 0.
  each_unphist(ctx, filter, value, [&](const dbgpm_unphistrec &r) {
    *seq = r.sequence;
    *found = 1;
    return true;
  });
}

// Raises the toolkit's XML error with the element named in the text. elem_copy goes on to its copy
// right after calling this, so it must not return.
void refuse_doc(dbgc *ctx, const char *elem) {
  std::string text = ": \"metadata.xml\" element ";
  text += elem;
  text += " is missing or too long";
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGXTK_ERR_XML, KGE_STR(text.c_str()));
}

// The text of the first node of "//<elem>/text()", or null when the
// document has none.
const char *elem_text(dbgc *ctx, XmlXPathCtx **xp, XmlCtx *x, const char *elem) {
  char expr[64];
  snprintf(expr, sizeof expr, "//%s/text()", elem);
  XmlXPathObject *o = dbgxtkEvaluateXPath(gp(ctx), xp, expr);
  // No match and a missing result object are treated alike. The caller sees null for an element
  // that is absent and also for one that is present but empty.
  if (!o || XmlXPathGetObjectNSetNum(o) == 0) return nullptr;
  XmlNode *n = XmlXPathGetObjectNSetNode(o, 0);
  return n ? XmlDomGetNodeValue(x, n) : nullptr;
}

// An element's text into a field of cap bytes; an empty element reads as
// empty, a missing one or one that does not fit refuses the document.
void elem_copy(dbgc *ctx, XmlXPathCtx **xp, XmlCtx *x, const char *elem, char *dst, size_t cap, bool need) {
  // Null can mean absent or empty, so the element itself is queried a second time. Only when that
  // finds nothing, and the element is required, is the document refused.
  const char *v = elem_text(ctx, xp, x, elem);
  if (!v) {
    // An empty element has no text node: tell it from a missing one.
    char expr[64];
    snprintf(expr, sizeof expr, "//%s", elem);
    XmlXPathObject *o = dbgxtkEvaluateXPath(gp(ctx), xp, expr);
    if (need && (!o || XmlXPathGetObjectNSetNum(o) == 0)) refuse_doc(ctx, elem);
    v = "";
  }
  size_t n = strlen(v);
  // The zero byte needs room too, so a length equal to the capacity is refused. A field of 32
  // bytes takes 31 characters; a longer text is turned down rather than cut.
  if (n >= cap) refuse_doc(ctx, elem);
  memcpy(dst, v, n + 1);
}

// Reads a required element as a decimal number. An element that is present but empty reads as 0,
// whereas a missing one refuses the document.
uint64_t elem_num(dbgc *ctx, XmlXPathCtx **xp, XmlCtx *x, const char *elem) {
  char buf[32];
  elem_copy(ctx, xp, x, elem, buf, sizeof buf, true);
  return strtoull(buf, nullptr, 10);
}

}  // namespace

extern "C" {

// These names are written into the metadata document, and dbgpmReadMetadataXMLFile compares
// against the same two words. Changing one here without the other makes the mode read back as
// invalid.
const char *dbgpmGetPkgModeStr(dbgc *ctx, uint32_t mode) {
  static const char *const t[] = {"Complete", "Incremental"};
  return code_str(ctx, mode, t, 2, "dbgpmGetPkgModeStr_1");
}

const char *dbgpmGetPkgStatStr(dbgc *ctx, uint32_t status) {
  // This value lies far outside the table and would raise in code_str, so it is answered first.
  // Finalization stores 1 and 2, which are "Finalizing" and "Finalized" below.
  if (status == 0x7fffffff) return "Invalid";
  static const char *const t[] = {"New", "Finalizing", "Finalized", "Generating", "Generated", "Uploading", "Uploaded"};
  return code_str(ctx, status, t, 7, "dbgpmGetPkgStatStr_1");
}

// The levels are bits, the same ones that the callback table masks, which is why 3 is not a level.
// Unlike the other lookups this one raises nothing: 0 and unknown values give an empty string.
const char *dbgpmGetCorrLvlStr(dbgc *, uint32_t level) {
  switch (level) {
    case 1: return "Basic";
    case 2: return "Typical";
    case 4: return "All";
    default: return "";
  }
}

const char *dbgpmGetIncTypeStr(dbgc *ctx, uint32_t type) {
  static const char *const t[] = {"Main", "Correlated"};
  return code_str(ctx, type, t, 2, "dbgpmGetIncTypeStr_1");
}

// Takes exactly 0 or 1. A flag word has to be reduced to one of these first, since any other
// non-zero value raises.
const char *dbgpmGetBooleanStr(dbgc *ctx, uint32_t value) {
  static const char *const t[] = {"FALSE", "TRUE"};
  return code_str(ctx, value, t, 2, "dbgpmGetBooleanStr_1");
}

int dbgpmReadPkgHist(dbgc *ctx, uint64_t pkgid, uint32_t sequence, dbgpm_pkghistrec *rec) {
  return read_by(ctx, DBGPM_RID_PKGHIST, "package_id = :1 and sequence = :2", true, rec, sizeof *rec,
                 {seq(pkgid), ub4(sequence)});
}

// Reads the unpack history row with the highest sequence, by sorting downward and taking one row.
// An error from the read is raised; dbgpmReadPkgUnpHistLstSafe is the variant for a home that may
// have no history yet.
int dbgpmReadPkgUnpHistLst(dbgc *ctx, dbgpm_unphistrec *rec) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
  pred.obyopt[0] = -1;
  pred.obycnt = 1;
  pred.obylst[0] = "SEQUENCE";
  return read_one(ctx, DBGPM_RID_UNPHIST, &pred, rec, sizeof *rec);
}

int dbgpmReadPkgUnpHistLstSafe(dbgc *ctx, dbgpm_unphistrec *rec) {
  kgsmp *g = gp(ctx);
  int found = 0;
  int32_t before = kgetop(g);
  int err = dbgc_protect(ctx, [&] { found = dbgpmReadPkgUnpHistLst(ctx, rec); });
  // No error means the normal answer, found or not. Of the errors, only the two tested below count
  // as a missing history; any other is raised again.
  if (!err) return found;
  // The relation exists only after a first unpack.
  if (!kge::raised_since(g, before, 48316) && !kge::raised_since(g, before, 48210)) kgerse(g);
  // The tolerated error is removed from the stack so that later code does not report it, and the
  // record is zeroed so the caller does not read leftovers.
  kge::drop_to(g, before);
  memset(rec, 0, sizeof *rec);
  return 0;
}

void dbgpmGetLastComplete(dbgc *ctx, uint32_t *seq, uint32_t *found) {
  // Mode 0 is "Complete", so this gives the highest sequence that was unpacked as a complete
  // package.
  first_seq_where(ctx, "mode = :1", 0, seq, found);
}

// Gives the highest sequence whose force field equals the argument: 1 asks for the last forced
// unpack, 0 for the last one that was not forced.
void dbgpmGetLastForced(dbgc *ctx, uint32_t force, uint32_t *seq, uint32_t *found) {
  first_seq_where(ctx, "force = :1", force, seq, found);
}

// Finds the lowest missing sequence above the last complete one. The scan runs downward and
// overwrites the result at each gap, so the last gap met wins. With rows 9, 8, 5 and 3, where 3 is
// complete, the gap under 8 gives 6, then the gap under 5 gives 4, and the scan stops at 3 with 4.
void dbgpmGetFirstMissing(dbgc *ctx, uint32_t *seq, uint32_t *found) {
  uint32_t complete = 0, cfound = 0;
  dbgpmGetLastComplete(ctx, &complete, &cfound);
  *seq = 0;
  *found = 0;
  bool first = true;
  uint32_t prev = 0;
  each_unphist(ctx, nullptr, 0, [&](const dbgpm_unphistrec &r) {
    // Neighbouring sequences differ by one, and equal ones leave no gap, so only a larger step
    // counts. The first row has nothing above it to compare with.
    if (!first && prev > r.sequence + 1) {
      *seq = r.sequence + 1;
      *found = 1;
    }
    first = false;
    prev = r.sequence;
    // Whatever lies under the last complete sequence no longer matters, so the scan ends on
    // reaching it. The comparison above has already run for this row, so a gap directly over the
    // complete sequence is still found.
    return r.sequence <= complete;
  });
}

// Finds the highest missing sequence. The scan stops at the first gap from the top and takes the
// number just under the row above it: rows 9, 8, 5 and 3 give 7.
void dbgpmGetLastMissing(dbgc *ctx, uint32_t *seq, uint32_t *found) {
  *seq = 0;
  *found = 0;
  bool first = true, gap = false;
  uint32_t prev = 0, below = 0;
  each_unphist(ctx, nullptr, 0, [&](const dbgpm_unphistrec &r) {
    if (!first && prev > r.sequence + 1) {
      gap = true;
      below = r.sequence;
      return true;
    }
    first = false;
    prev = r.sequence;
    return false;
  });
  if (!gap) return;
  uint32_t complete = 0, cfound = 0;
  dbgpmGetLastComplete(ctx, &complete, &cfound);
  // A gap whose lower edge is under the last complete sequence lies wholly beneath it, because the
  // complete sequence is itself a row. With rows 5 and 2, where 5 is complete, nothing is
  // reported.
  if (cfound && below < complete) return;
  *seq = prev - 1;
  *found = 1;
}

}  // extern "C"

// Writes through a temporary file that replaces the target only after the writer has finished. If
// the writer fails, the target is not touched, the temporary file is discarded if still open, and
// the error is raised again.
void dbgpmPublishFile(dbgc *ctx, const fileloc *fl, void (*write)(dbgc *, filedesc *, void *), void *arg) {
  filedesc fd;
  dbgrfifd_init_filedesc(ctx, &fd);
  ok(ctx, dbgrfotsf_open_temp_stream_file(ctx, fl, &fd));
  int err = dbgc_protect(ctx, [&] {
    write(ctx, &fd, arg);
    char path[DBGPM_PATH_SIZE + 80];
    ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, path, sizeof path, DBGRF_FORM_PHYS, 0, 0));
    // The physical path decides whether the directory's part of the work may be put off; the
    // answer is added as a flag to the replace call.
    uint32_t later = dbgpmPublishDirLater(ctx, path) ? uint32_t(DBGRF_RT_DIRLATER) : 0u;
    ok(ctx, dbgrfrtsf_replace_temp_stream_file(ctx, &fd, fl, 1 | later));
  });
  if (err) {
    if (dbgrfifo_is_filedesc_open(ctx, &fd)) dbgrfdtsf_discard_temp_stream_file(ctx, &fd);
    kgerse(gp(ctx));
  }
}

extern "C" {

// Stores a built document as a file of the sequence being prepared, last_sequence + 1, and records
// it in the package. It has to run before last_sequence is advanced, or the file would land in the
// next sequence.
void dbgpmWriteBufToFile(dbgc *ctx, uint64_t pkgid, uint32_t filekind, dbgxtk_ctx *tk, char *outpath) {
  dbgpm_pkgrec pkg;
  if (!dbgpmReadPkg(ctx, pkgid, &pkg)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmWriteBufToFile_1", 1, KGE_NUM(pkgid));
  dbgpm_fname fn{};
  dbgpmSetupNamePkgSeq(ctx, &fn, pkgid, pkg.last_sequence + 1, 0);
  fn.filekind = filekind;
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  // The sequence's directory is made by finalization; a document written
  // before it makes the directory itself.
  dbgpmCreateDirectory(ctx, DBGPM_DIR_PKG, pkgid, 0, nullptr, &fl.path);
  // Both calls fill fl.path. The sequence directory comes second because it lies within the
  // package and because the path it leaves is the one the file is written to.
  dbgpmCreateDirectory(ctx, DBGPM_DIR_SEQ, pkgid, pkg.last_sequence + 1, nullptr, &fl.path);
  dbgpmGetFileName(ctx, &fn, &fl.file, nullptr);
  // The archive is made from it next, and a later generation reads what
  // a killed one left: whole or absent.
  dbgpm_publish(ctx, &fl, [&](dbgc *c, filedesc *fd) { dbgxtkWriteToOFile(gp(c), tk->xctx, tk->heap, tk->doc, c, fd, 0); });
  // The row is added only after the file has been published, so a failed write leaves no row that
  // names a missing file.
  dbgpmUpsertFileLoc(ctx, pkgid, DBGPM_EXCLUDE_KEEP, 2, 0, &fl);
  if (outpath) phys_path_to(ctx, &fl, outpath);
}

// Builds the document that describes a sequence to the home that unpacks it, and writes it through
// dbgpmWriteBufToFile. The sequence must have its history row already, which finalization creates;
// a missing package or history row raises an internal error.
void dbgpmCreateSourceMetadata(dbgc *ctx, uint64_t pkgid, const dbgpgenctx *gen) {
  kgsmp *k = gp(ctx);
  dbgpm_pkgrec pkg;
  if (!dbgpmReadPkg(ctx, pkgid, &pkg)) kgesin(k, dbgc_fac(ctx), "dbgpCreateUnpackMetadata_1", 1, KGE_NUM(pkgid));
  dbgpm_pkghistrec hist;
  uint32_t next = pkg.last_sequence + 1;
  if (!dbgpmReadPkgHist(ctx, pkgid, next, &hist))
    kgesin(k, dbgc_fac(ctx), "dbgpCreateUnpackMetadata_2", 2, KGE_NUM(pkgid), KGE_NUM(next));
  XmlDoc d(ctx);
  d.init();
  int err = dbgc_protect(ctx, [&] {
    dbgxtk_ctx *t = &d.tk;
    XmlNode *root = dbgxtkCreateLeafElementText(k, t, t->doc, "PACKAGE", nullptr, 0, 0);
    auto text = [&](const char *name, const char *v) {
      dbgxtkCreateLeafElementText(k, t, root, name, v, uint32_t(strlen(v)), 0);
    };
    dbgxtkCreateLeafElementNum(k, t, root, "PACKAGE_ID", pkgid);
    // The name is bounded by its stored length, by the size of the field and by the first zero
    // byte, whichever comes first, so it need not be terminated.
    std::string name(pkg.name, strnlen(pkg.name, pkg.name_len < sizeof pkg.name ? pkg.name_len : sizeof pkg.name));
    text("PACKAGE_NAME", name.c_str());
    text("MODE", dbgpmGetPkgModeStr(ctx, hist.mode));
    dbgxtkCreateLeafElementNum(k, t, root, "SEQUENCE", hist.sequence);
    // A complete sequence is its own last complete one. For sequence 5 in mode 1 with 3 stored in
    // the package the element holds 3; in mode 0 it holds 5.
    dbgxtkCreateLeafElementNum(k, t, root, "LAST_COMPLETE", hist.mode == 1 ? pkg.last_complete_sequence : hist.sequence);
    char date[65] = "";
    size_t n = 0;
    if (hist.archive_time.len) {
      ldidate at;
      memcpy(&at, hist.archive_time.val, sizeof at);
      const char *tag = nullptr;
      if (date_text(ctx, &at, nullptr, date, &n, &tag)) n = 0;
    }
    // Only a text of 1 to 50 bytes is used. An archive time that is not set or cannot be converted
    // leaves n at 0, and the element then says "No date" instead of failing the document.
    if (n == 0 || n >= 51) {
      snprintf(date, sizeof date, "No date");
    } else {
      date[n] = 0;
    }
    text("DATE", date);
    hvdhome *h = dbgpmCurHome(ctx);
    if (!h) kgesin(k, dbgc_fac(ctx), "dbgpCreateUnpackMetadata_3", 0);
    // The two directories are written in logical form. The reader turns them back into physical
    // paths on its own side.
    for (auto [elem, dir] : {std::pair<const char *, const char *>{"HVD_BASE", h->basedir}, {"HVD_HOME", h->homedir}}) {
      char buf[DBGPM_PATH_SIZE] = "";
      uint16_t len = sizeof buf;
      ok(ctx, dbgrfcpl_convert_path_logical(ctx, dir, uint16_t(strlen(dir)), buf, &len, 0));
      buf[len < sizeof buf ? len : sizeof buf - 1] = 0;
      text(elem, buf);
    }
    text("PROD_NAME", dbgpmGetProdName(ctx));
    text("PROD_ID", h->prodid);
    text("INST_ID", h->instid);
    char guid[33] = "";
    // The length handed over leaves out the last byte of the buffer, which stays zero and ends the
    // text.
    uint32_t glen = 32;
    dbgpmReadGuidText(ctx, pkgid, 0, guid, &glen);
    text("YRB_GUID", guid);
    // A continued generation, or one marked as a full first pass, is written as not finalized.
    // Without a generation context the sequence counts as finalized.
    bool unfinished = gen && (gen->continuation || gen->first_pass_full);
    dbgxtkCreateLeafElementNum(k, t, root, "FINALIZED", unfinished ? 0 : 1);
    dbgpmWriteBufToFile(ctx, pkgid, DBGPM_FILE_METADATA, t, nullptr);
  });
  if (err) {
    // The half-built document goes to the trace while it still exists; the error raised next
    // leaves the function and the document with it.
    d.dump();
    kgerse(k);
  }
}

// Reads a metadata document into a local record and copies it to the caller only when each step
// has succeeded, so a refused document leaves the caller's record as it was.
void dbgpmReadMetadataXMLFile(dbgc *ctx, dbgpm_unpmd *md, const char *path) {
  kgsmp *k = gp(ctx);
  XmlDoc d(ctx);
  d.init();
  XmlXPathCtx *xp = nullptr;
  dbgpm_unpmd r;
  memset(&r, 0, sizeof r);
  int err = dbgc_protect(ctx, [&] {
    dbgxtkReadFromFile(k, &d.tk, ctx, path, 0);
    XmlCtx *x = d.tk.xctx;
    dbgxtkInitXPathCtx(k, &xp, x, d.tk.doc);
    r.pkgid = elem_num(ctx, &xp, x, "PACKAGE_ID");
    elem_copy(ctx, &xp, x, "PACKAGE_NAME", r.name, sizeof r.name, true);
    // Any text of the element is a mode, an unknown one marked so; a
    // document without the element is refused like any other.
    char mode[DBGPM_PATH_SIZE];
    elem_copy(ctx, &xp, x, "MODE", mode, sizeof mode, true);
    const char *mv = mode;
    r.mode = !mv[0] ? DBGPM_MODE_INVALID
             : strcmp(mv, "Complete") == 0 ? 0
             : strcmp(mv, "Incremental") == 0 ? 1 : DBGPM_MODE_INVALID;
    r.seq = uint32_t(elem_num(ctx, &xp, x, "SEQUENCE"));
    r.last_complete = uint32_t(elem_num(ctx, &xp, x, "LAST_COMPLETE"));
    struct Dir {
      const char *elem;
      char *dst;
      size_t cap;
    } dirs[] = {{"HVD_BASE", r.base, sizeof r.base}, {"HVD_HOME", r.home, sizeof r.home}};
    for (auto [elem, dst, cap] : dirs) {
      char logical[DBGPM_PATH_SIZE], phys[DBGPM_PATH_SIZE];
      elem_copy(ctx, &xp, x, elem, logical, sizeof logical, true);
      uint32_t n = sizeof phys;
      // n goes in as the room in phys and comes back as the length, which the capacity test and
      // the copy then use. The zero byte is added separately afterwards.
      sdbgrfucpp_convert_path_physical(ctx, logical, uint32_t(strlen(logical) + 1), phys, &n, 0);
      if (n >= cap) refuse_doc(ctx, elem);
      memcpy(dst, phys, n);
      dst[n] = 0;
    }
    elem_copy(ctx, &xp, x, "PROD_NAME", r.prodname, sizeof r.prodname, true);
    elem_copy(ctx, &xp, x, "PROD_ID", r.prodid, sizeof r.prodid, true);
    elem_copy(ctx, &xp, x, "INST_ID", r.instid, sizeof r.instid, true);
    const char *fv = elem_text(ctx, &xp, x, "FINALIZED");
    // Only a number equal to 0 marks the package as unfinished. A document that lacks the element,
    // or has it empty, is taken as finalized.
    r.finalized = (!fv || strtoull(fv, nullptr, 10) != 0) ? 1 : 0;
  });
  // The XPath context was built over the document, so it is freed before the document goes, on
  // failure as well. Errors from freeing it are dropped so that the first error stays the one
  // reported.
  if (xp) {
    int32_t before = kgetop(k);
    dbgc_protect(ctx, [&] { dbgxtkFreeXPathCtx(k, &xp); });
    kge::drop_to(k, before);
  }
  if (err) {
    d.dump();
    kgerse(k);
  }
  *md = r;
}

// The relative name means the current directory of the process, the same place
// dbgpmOpenMetadataFile and dbgpmRemoveMetadataFile look in.
void dbgpmReadMetadataXML(dbgc *ctx, dbgpm_unpmd *md) { dbgpmReadMetadataXMLFile(ctx, md, "metadata.xml"); }

void dbgpmGetUnpMetadata(dbgc *ctx, dbgpm_unpmd *md, const char *archive) {
  // The directory object has to live until the document is read, since the extracted file lies in
  // it.
  dbgpaPrivDir dir(ctx);
  dbgpaExtractMetadata(ctx, archive, dir.path());
  dbgpmReadMetadataXMLFile(ctx, md, dir.file("metadata.xml").c_str());
}

// Opens the document in the current directory and leaves it open for the caller to close. The size
// is reported in 16 signed bits, so a file of 40000 bytes is reported as 32767.
void dbgpmOpenMetadataFile(dbgc *ctx, filedesc *fd, int16_t *size) {
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  ok(ctx, dbgrfcsf_convert_string_fileloc(ctx, "metadata.xml", 0, &fl));
  uint64_t sz = 0;
  ok(ctx, dbgrffs_file_size(ctx, &fl, &sz, 0));
  *size = sz > 0x7fff ? int16_t(0x7fff) : int16_t(sz);
  dbgrfifd_init_filedesc(ctx, fd);
  ok(ctx, dbgrfosf_open_stream_file(ctx, &fl, DBGRF_OF_READ, fd));
}

void dbgpmRemoveMetadataFile(dbgc *) {
  // The check looks at the name itself and not at what a link points to, and unlink likewise
  // removes just the link. A name that does not exist is no error.
  struct stat sb;
  if (lstat("metadata.xml", &sb) == 0) unlink("metadata.xml");
}

void dbgpmReadMetadata(dbgc *ctx, char *buf, int16_t *len) {
  filedesc fd;
  int16_t size = 0;
  dbgpmOpenMetadataFile(ctx, &fd, &size);
  // The caller's length is the buffer's size: the zero byte must fit too,
  // so a longer document is cut.
  uint32_t want = *len > 0 ? uint32_t(*len) - 1 : 0, got = 0;
  // The smallest of the file size and the room left after the zero byte is read: a buffer of 512
  // takes at most 511 bytes.
  if (uint32_t(size) < want) want = uint32_t(size);
  got = read_closing(ctx, &fd, buf, want);
  // A caller's length of 0 or less means there is no room even for the zero byte, so the buffer is
  // left alone. The length handed back does not count the zero byte.
  if (*len > 0) buf[got] = 0;
  *len = int16_t(got);
}

char *dbgpmReadManifest(dbgc *ctx, uint64_t pkgid, uint32_t seq, uint32_t curdir, char *buf, int16_t *len,
                        uint32_t kind) {
  dbgpm_fname fn{};
  dbgpmSetupNameManifest(ctx, &fn, pkgid, seq, kind, curdir ? 1 : 0);
  // The zero byte takes one byte of the caller's length.
  uint32_t n = *len > 0 ? uint32_t(*len) - 1 : 0;
  // With no room at all the file is not read; the length becomes 0 and the buffer is returned
  // unchanged.
  if (*len <= 0) {
    *len = 0;
    return buf;
  }
  // n goes in as the room for text and comes back as the length read, which becomes the caller's
  // length.
  dbgpmReadZmwFile(ctx, &fn, buf, &n);
  *len = int16_t(n);
  return buf;
}

// Describes to the source side what this home has unpacked: the package of the latest unpack and
// the state of its sequences. The document is saved straight into the caller's buffer, with len as
// the room going in and the length coming out.
void dbgpmCreateTargetMetadata(dbgc *ctx, char *buf, int16_t *len) {
  kgsmp *k = gp(ctx);
  dbgpm_unphistrec last;
  if (!dbgpmReadPkgUnpHistLstSafe(ctx, &last)) kgesec0(k, dbgc_fac(ctx), DBGP_ERR_NO_UNPHIST);
  dbgpm_pkgrec pkg;
  // A history row whose package is gone is reported with the same error as a home without history.
  if (!dbgpmReadPkg(ctx, last.package_id, &pkg)) kgesec0(k, dbgc_fac(ctx), DBGP_ERR_NO_UNPHIST);
  XmlDoc d(ctx);
  d.init();
  int err = dbgc_protect(ctx, [&] {
    dbgxtk_ctx *t = &d.tk;
    XmlNode *root = dbgxtkCreateLeafElementText(k, t, t->doc, "PACKAGE", nullptr, 0, 0);
    dbgxtkCreateLeafElementNum(k, t, root, "PACKAGE_ID", pkg.package_id);
    std::string name(pkg.name, strnlen(pkg.name, pkg.name_len < sizeof pkg.name ? pkg.name_len : sizeof pkg.name));
    dbgxtkCreateLeafElementText(k, t, root, "PACKAGE_NAME", name.c_str(), uint32_t(name.size()), 0);
    auto num = [&](const char *elem, bool show, uint32_t v) {
      // An element with nothing to report is still created, with the toolkit's no-number value, so
      // the set of elements stays the same.
      dbgxtkCreateLeafElementNum(k, t, root, elem, show ? uint64_t(v) : DBGXTK_NONUM);
    };
    uint32_t complete = 0, f = 0, v = 0;
    dbgpmGetLastComplete(ctx, &complete, &f);
    num("LAST_COMPLETE", f, complete);
    // Without a complete unpack the threshold is 0, so the comparisons below let through any
    // sequence from 1 up.
    if (!f) complete = 0;
    dbgpmGetLastForced(ctx, 1, &v, &f);
    // A forced sequence or a gap matters only above the last complete one. With complete at 5, a
    // forced sequence 4 is left without a number and 7 is written.
    num("LAST_FORCED", f && v > complete, v);
    dbgpmGetLastForced(ctx, 0, &v, &f);
    num("LAST_NON_FORCED", f, v);
    dbgpmGetFirstMissing(ctx, &v, &f);
    num("FIRST_MISSING", f && v > complete, v);
    dbgpmGetLastMissing(ctx, &v, &f);
    num("LAST_MISSING", f && v > complete, v);
    int xerr = 0;
    size_t cap = *len > 0 ? size_t(*len) : 0;
    size_t n = XmlSaveDom(t->xctx, &xerr, t->doc, "buffer", buf, "buffer_length", XMLP_NUM(cap), nullptr);
    if (xerr) kgesin(k, dbgc_fac(ctx), "dbgpmCreateTargetMetadata_1", 1, KGE_NUM(xerr));
    *len = int16_t(n);
  });
  if (err) {
    d.dump();
    kgerse(k);
  }
}

}  // extern "C"

// Returns the metadata rows of the given files, keyed by file id. An id without a row has no entry
// in the map, and an id listed twice still gives one. The list is not const because the bind takes
// a plain pointer to its data.
std::map<uint64_t, dbgpm_filemdrec> dbgpmFileMetadataOf(dbgc *ctx, std::vector<uint64_t> &ids) {
  std::map<uint64_t, dbgpm_filemdrec> out;
  // A list bind counts its members in 16 bits: a longer list goes in parts.
  constexpr size_t kPart = 0xffff;
  for (size_t at = 0; at < ids.size(); at += kPart) {
    // The last part takes what is left: 70000 ids go as 65535 and then 4465. An empty list runs no
    // query.
    size_t n = ids.size() - at < kPart ? ids.size() - at : kPart;
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "file_id in :1");
    pred.althome = dbgpmReadOnlyHome(ctx);
    dbgrmevec vec{uint16_t(n), DBGRM_T_SEQ, 0, 0, ids.data() + at};
    dbgrippred_add_bind(ctx, &pred, &vec, 8, DBGRIP_BT_LIST, 1);
    alignas(8) dbgpm_filemdrec rec;
    dbgrip_each_row(ctx, DBGPM_RID_FILEMD, &pred, &rec, [&] {
      // The row buffer is reused for each row, so the map keeps a copy.
      out[rec.file_id] = rec;
      return false;
    });
  }
  return out;
}
