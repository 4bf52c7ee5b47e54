// The general-configuration report: four kinds of dump groups of an
// incident's trace files, read back through a viewer handle under one path
// predicate, become the elements of the package's "config.xml".
#include "diag/viewer/dbggcr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgeapi.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/xmlkit/dbgxapi.h"
#include "diag/package/dbgpapi.h"
#include "diag/package/dbgp_up.h"
#include "diag/viewer/dbgte.h"
#include "diag/viewer/dbgvf.h"
#include "diag/viewer/dbgvf_up.h"
#include "kernel/kgapi.h"
#include "platform/nls/lx.h"
#include "platform/nls/lxdbg.h"

namespace {

// The fetch loop in dbggcCreateReportXML compares the top error with this number: a match ends the
// loop normally, and another error is raised.
constexpr int32_t kErrEndOfData = 48907;

using dbgcfr::fac;

// The registry's name of an attribute; a definition that is missing is
// an internal error naming the gid (and, for texts, the caller).
const char *attrName(dbgc *ctx, uint32_t gid, const char *tag) {
  auto *def = static_cast<const AttrDef *>(dbgfcsIlcsGetDef(ctx, gid));
  if (def && def->name) return def->name;
  if (tag)
    kgesin(ctx->gp, fac(ctx), "DBGGC_EXTRACT_VAL_S_F:attr", 2, KGE_NUM(gid), KGE_TXT(tag, strlen(tag)));
  // Neither kgesin call returns, so a caller gets a usable name or control leaves through the
  // error.
  kgesin(ctx->gp, fac(ctx), "DBGGC_EXTRACT_VAL_N:attr", 1, KGE_NUM(gid));
}

// A text attribute of the record, cut to the document's limit; false when
// the record does not carry it.
bool textAttr(dbgc *ctx, dbgte_rec *rec, uint32_t gid, const char *tag, std::string *out) {
  dbgaParsedAttr *a = nullptr;
  if (!dbgteRecFindAttr(ctx, rec, &a, attrName(ctx, gid, tag)) || !a) return false;
  // A value held as a number is still accepted as text: 42 comes out as the string "42".
  if (a->byref || a->vtype == DBGA_T_STR || a->vtype == DBGA_T_CSTR) {
    // A null pointer gives an empty string and still counts as found. When the lookup itself
    // fails, out keeps what it held, which dbggcCSXMLRepSrc relies on.
    uint32_t n = a->valp ? a->vlen : 0;
    out->assign(a->valp ? a->valp : "", n > DBGGCR_TEXTMAX ? DBGGCR_TEXTMAX : n);
  } else {
    *out = std::to_string(static_cast<unsigned long long>(a->val.u));
  }
  return true;
}

bool numAttr(dbgc *ctx, dbgte_rec *rec, uint32_t gid, uint64_t *out) {
  dbgaParsedAttr *a = nullptr;
  if (!dbgteRecFindAttr(ctx, rec, &a, attrName(ctx, gid, nullptr)) || !a) return false;
  if (a->byref) {
    // The bytes are copied to get a terminated string for strtoull. Base 0 lets the prefix choose
    // the notation, so "0x1f" gives 31; a text without digits gives 0 and still counts as found.
    std::string t(a->valp ? a->valp : "", a->valp ? a->vlen : 0);
    *out = std::strtoull(t.c_str(), nullptr, 0);
  } else {
    *out = a->val.u;
  }
  return true;
}

// Does not return, so callers use the values they looked up without a further check.
[[noreturn]] void malformed(dbgc *ctx, const char *tag) { kgesin(ctx->gp, fac(ctx), tag, 0); }

bool beginsGroup(dbgc *ctx, dbgte_rec *rec, const char *want) {
  const char *name = nullptr;
  uint32_t len = 0;
  return dbggcExtractDump(ctx, rec, &name, &len) && len == strlen(want) && memcmp(name, want, len) == 0;
}

// Reads the rest of a group the report does not look into.
void skipGroup(dbgc *ctx, uint32_t grpid, dbgvf_fhdl *h) {
  dbgte_rec *r = nullptr;
  // Groups nested inside need no recursion: their end records carry another id, and the loop stops
  // at the end record with this grpid.
  while (dbggcInDumpFetch(ctx, grpid, h, &r)) {
  }
}

// "/dump[nm='a' or nm='b' ...]/*" over the four group names.
void pathPredicate(dbgc *ctx, std::string *out) {
  *out = "/dump[";
  // The predicate is built from the same table that dispatches the groups, so a new row is both
  // fetched and handled. The loop yields nm='General Configuration' or nm='Error Stack' and so on,
  // with no "or" before the first name.
  for (size_t i = 0; i < sizeof dbggcRepSrcTab / sizeof dbggcRepSrcTab[0]; ++i) {
    const char *n = dbggcRepSrcTab[i].name;
    if (strlen(n) > DBGGCR_NAMEMAX) kgesin(ctx->gp, fac(ctx), "dbggcCreateReportXML_1", 1, KGE_NUM(strlen(n)));
    if (i) *out += " or ";
    *out += "nm='";
    *out += n;
    *out += "'";
  }
  *out += "]/*";
}

}  // namespace

extern "C" {

const dbggcRepSrc dbggcRepSrcTab[4] = {
    {"General Configuration", dbggcGCXMLRepSrc},
    {"Error Stack", dbggcESXMLRepSrc},
    {"call_stack_binary_dump", dbggcCSXMLRepSrc},
    {"incident_dump", dbggcProbKeyXMLRepSrc},
};

int dbggcExtractDump(dbgc *, dbgte_rec *rec, const char **name, uint32_t *len) {
  if (!rec || rec->type_dbgte_rec != DBGTE_DUMP || !rec->na_dbgte_rec || !rec->na_dbgte_rec->nm_dbgte_na) return 0;
  *name = rec->na_dbgte_rec->nm_dbgte_na;
  *len = uint32_t(strlen(*name));
  return 1;
}

int dbggcInDumpFetch(dbgc *ctx, uint32_t grpid, dbgvf_fhdl *h, dbgte_rec **out) {
  // Running out of records inside a group is raised like any other failed fetch, unlike in
  // dbggcCreateReportXML's loop, so a group without its end record fails the whole report.
  if (!dbgvf_fetch(ctx, h, out)) kgerse(ctx->gp);
  dbgte_rec *r = *out;
  // The end record of a nested group has a different id and is handed out as an ordinary record,
  // so callers must be ready to pass over it.
  return r && r->type_dbgte_rec == DBGTE_DUMP_END && r->id_dbgte_rec == grpid ? 0 : 1;
}

XmlNode *dbggcGetParentTag(dbggcRepCtx *rc, XmlNode *parent) {
  if (parent) return parent;
  return rc->parent ? rc->parent : rc->root;
}

XmlNode *dbggcCreateReportTagText(dbggcRepCtx *rc, const char *elem, const char *text, uint32_t len,
                                  XmlNode *parent) {
  // Elements that hold other elements are made with a null text and length 0; the returned node is
  // then passed as parent for their children.
  if (len > DBGGCR_TEXTMAX) len = DBGGCR_TEXTMAX;
  return dbgxtkCreateLeafElementText(rc->ctx->gp, rc->tk, dbggcGetParentTag(rc, parent), elem, text, len, 0);
}

XmlNode *dbggcCreateReportTagNum(dbggcRepCtx *rc, const char *elem, uint64_t value, XmlNode *parent) {
  return dbgxtkCreateLeafElementNum(rc->ctx->gp, rc->tk, dbggcGetParentTag(rc, parent), elem, value);
}

void dbggcCreateReportRecItem(dbggcRepCtx *rc, uint64_t category, const char *name, uint32_t namelen,
                              const char *value, uint32_t valuelen) {
  // The item goes under rc->parent, which dbggcGCXMLRepSrc points at the current SOURCE; the three
  // values name the item as their parent explicitly.
  XmlNode *item = dbggcCreateReportTagText(rc, "ITEM", nullptr, 0, nullptr);
  dbggcCreateReportTagNum(rc, "CATEGORY", category, item);
  dbggcCreateReportTagText(rc, "NAME", name, namelen, item);
  dbggcCreateReportTagText(rc, "VALUE", value, valuelen, item);
}

void dbggcGCXMLRepSrc(dbgc *ctx, uint32_t grpid, dbgvf_fhdl *h, dbgte_rec *, dbggcRepCtx *rc) {
  XmlNode *gc = dbggcCreateReportTagText(rc, "GENERIC_CONFIGURATION", nullptr, 0, nullptr);
  dbgte_rec *r = nullptr;
  while (dbggcInDumpFetch(ctx, grpid, h, &r)) {
    if (r->type_dbgte_rec != DBGTE_DUMP) continue;
    // A source group: its items, the first of which opens SOURCE.
    uint32_t srcid = r->id_dbgte_rec;
    std::string source;
    // The source name sits on the begin record, so it is read before the inner loop reuses r for
    // the group's contents.
    if (!textAttr(ctx, r, DBGGC_ATTR_SOURCE, "dbggcGCXMLRepSrc", &source)) malformed(ctx, "dbggcGCXMLRepSrc_source");
    bool opened = false;
    while (dbggcInDumpFetch(ctx, srcid, h, &r)) {
      uint64_t cat = 0;
      // A record without a category is not an item and is passed over. Once a category is there, a
      // missing name or value is an error.
      if (!numAttr(ctx, r, DBGGC_ATTR_CATEGORY, &cat)) continue;
      std::string name, value;
      if (!textAttr(ctx, r, DBGGC_ATTR_NAME, "dbggcGCXMLRepSrc", &name)) malformed(ctx, "dbggcGCXMLRepSrc_name");
      if (!textAttr(ctx, r, DBGGC_ATTR_VALUE, "dbggcGCXMLRepSrc", &value)) malformed(ctx, "dbggcGCXMLRepSrc_value");
      // SOURCE is made on the first item, so a source group without items leaves no empty element
      // behind.
      if (!opened) {
        XmlNode *src = dbggcCreateReportTagText(rc, "SOURCE", nullptr, 0, gc);
        dbggcCreateReportTagText(rc, "SOURCE_NAME", source.data(), uint32_t(source.size()), src);
        rc->parent = src;
        opened = true;
      }
      dbggcCreateReportRecItem(rc, cat, name.data(), uint32_t(name.size()), value.data(), uint32_t(value.size()));
    }
    // Without this reset, later elements made with a null parent, such as ERROR_STACK, would land
    // under the last SOURCE instead of the root.
    rc->parent = nullptr;
  }
  rc->parent = nullptr;
}

void dbggcESXMLRepSrc(dbgc *ctx, uint32_t grpid, dbgvf_fhdl *h, dbgte_rec *, dbggcRepCtx *rc) {
  // Room for DBGGCR_ESMAX bytes plus the 8 of the mark: 4086 + 8 = 4094, within 4096. No
  // terminator is stored, since the length is passed along.
  char buf[DBGGCR_ESBUF];
  uint32_t len = 0;
  bool cut = false;
  dbgte_rec *r = nullptr;
  while (dbggcInDumpFetch(ctx, grpid, h, &r)) {
    // Fetching goes on after the cut so that the group's end record is consumed and the main loop
    // resumes behind this group.
    if (cut) continue;
    const char *p = nullptr;
    uint32_t n = 0;
    if (!dbgteGetRecPayload(ctx, r, &p, &n)) kgerse(ctx->gp);
    if (!p || !n) continue;
    uint32_t room = DBGGCR_ESMAX - len;
    // With 4000 bytes stored the room is 86: a payload of 200 adds 86, then the mark, and len ends
    // at 4094. A payload that exactly fills the room is kept whole, and the mark comes with the
    // next one that is not empty.
    if (n > room) {
      memcpy(buf + len, p, room);
      len += room;
      // The limit is met: the mark, and no more of the stack.
      memcpy(buf + len, "{trunc}\n", 8);
      len += 8;
      cut = true;
      continue;
    }
    memcpy(buf + len, p, n);
    len += n;
  }
  // The whole stack, not cut to the other texts' limit.
  dbgxtkCreateLeafElementText(ctx->gp, rc->tk, dbggcGetParentTag(rc, nullptr), "ERROR_STACK", buf, len, 0);
}

void dbggcCSXMLRepSrc(dbgc *ctx, uint32_t grpid, dbgvf_fhdl *h, dbgte_rec *, dbggcRepCtx *rc) {
  XmlNode *cs = dbggcCreateReportTagText(rc, "CALL_STACK", nullptr, 0, nullptr);
  uint64_t index = 1;
  dbgte_rec *r = nullptr;
  while (dbggcInDumpFetch(ctx, grpid, h, &r)) {
    if (r->type_dbgte_rec != DBGTE_DUMP) continue;
    uint32_t frid = r->id_dbgte_rec;
    // Other groups are read to their end, so a frame group nested in one of them is not reported.
    if (!beginsGroup(ctx, r, "call_stack_frame_dump")) {
      skipGroup(ctx, frid, h);
      continue;
    }
    uint64_t nbr = 0;
    if (numAttr(ctx, r, DBGGCR_ATTR_FRAME_NBR, &nbr)) index = nbr;
    std::string caller, callee, comp, calltype, signal;
    if (!textAttr(ctx, r, DBGGCR_ATTR_CALLER_RAW, "dbggcCSXMLRepSrc", &caller))
      malformed(ctx, "dbggcGCXMLRepSrc_caller1");
    if (!textAttr(ctx, r, DBGGCR_ATTR_CALLEE_RAW, "dbggcCSXMLRepSrc", &callee))
      malformed(ctx, "dbggcGCXMLRepSrc_callee1");
    XmlNode *frame = dbggcCreateReportTagText(rc, "FRAME", nullptr, 0, cs);
    dbggcCreateReportTagNum(rc, "INDEX", index, frame);
    while (dbggcInDumpFetch(ctx, frid, h, &r)) {
      // Raw names from the begin record stay in place unless normalized ones turn up inside the
      // frame. A normalized caller must come with a normalized callee.
      if (textAttr(ctx, r, DBGGCR_ATTR_CALLER_NORM, "dbggcCSXMLRepSrc", &caller) &&
          !textAttr(ctx, r, DBGGCR_ATTR_CALLEE_NORM, "dbggcCSXMLRepSrc", &callee))
        malformed(ctx, "dbggcGCXMLRepSrc_callee2");
      // Call type, component and signal belong to one record. A frame without such a record gets
      // three empty elements.
      if (textAttr(ctx, r, DBGGCR_ATTR_CALL_TYPE, "dbggcCSXMLRepSrc", &calltype)) {
        if (!textAttr(ctx, r, DBGGCR_ATTR_COMPONENT, "dbggcCSXMLRepSrc", &comp))
          malformed(ctx, "dbggcGCXMLRepSrc_comp");
        if (!textAttr(ctx, r, DBGGCR_ATTR_SIGNAL_ERR, "dbggcCSXMLRepSrc", &signal))
          malformed(ctx, "dbggcGCXMLRepSrc_signal");
      }
      // A group inside the frame (an argument dump) is read through here.
    }
    // Written after the loop, because a later record of the frame may still replace the names.
    dbggcCreateReportTagText(rc, "CALLER", caller.data(), uint32_t(caller.size()), frame);
    dbggcCreateReportTagText(rc, "CALLEE", callee.data(), uint32_t(callee.size()), frame);
    dbggcCreateReportTagText(rc, "COMPONENT", comp.data(), uint32_t(comp.size()), frame);
    dbggcCreateReportTagText(rc, "CALL_TYPE", calltype.data(), uint32_t(calltype.size()), frame);
    dbggcCreateReportTagText(rc, "SIGNALING", signal.data(), uint32_t(signal.size()), frame);
  }
}

void dbggcProbKeyXMLRepSrc(dbgc *ctx, uint32_t, dbgvf_fhdl *, dbgte_rec *rec, dbggcRepCtx *rc) {
  std::string pk;
  // The key is on the begin record and the group is not read further; dbggcCreateReportXML's loop
  // passes over its remaining records unless one begins a group listed in the table.
  if (!textAttr(ctx, rec, DBGGCR_ATTR_PK, "dbggcProbKeyXMLRepSrc", &pk)) malformed(ctx, "dbggcProbKeyXMLRepSrc_name");
  dbggcCreateReportTagText(rc, "PROBLEM_KEY", pk.data(), uint32_t(pk.size()), nullptr);
}

int dbggcCreateReportXML(dbgc *ctx, uint64_t iid, uint64_t pkgid) {
  if (!ctx) return 0;
  // A report switched off by this option counts as success, although no document is written.
  if (ctx->iparams && (ctx->iparams->options & DBGGC_OPT_NOGC)) return 1;
  kgsmp *gp = ctx->gp;
  return dbgc_protect(ctx, [&] {
    std::string pred;
    pathPredicate(ctx, &pred);
    dbgvf_fhdl h{};
    if (!dbgvf_init_fhdl(ctx, &h)) kgerse(gp);
    dbgxtk_ctx tk{};
    struct End {
      dbgc *ctx;
      dbgvf_fhdl *h;
      dbgxtk_ctx *tk;
      ~End() {
        kgsmp *g = ctx->gp;
        // The error depth is noted before the clean-up and restored after it. A null tk->mctx, as
        // when the failure came before the XML context was set up, skips the destroy.
        int32_t mark = kgetop(g);
        if (tk->mctx) kge_protect(g, [&] { dbgxtkDestroyXmlCtx(g, tk); }, [&](int) { kgekeep(g); });
        dbgvf_term_fhdl(ctx, h);
        // A failed clean-up must not hide the report's own error.
        kge::drop_to(g, mark);
      }
    } end{ctx, &h, &tk};
    if (!dbgvf_add_file_byincid(ctx, &h, iid, nullptr) || !dbgvf_add_predicate(ctx, &h, pred.c_str()))
      kgerse(gp);
    // The inner protection catches a failure while tk is still alive, so the partial document can
    // be dumped before the error is raised again to the outer one.
    int err = dbgc_protect(ctx, [&] {
      if (!ctx->nls.lxhnd || !ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
      lxlhd *lid = static_cast<lxlhd *>(ctx->nls.lxhnd);
      lxglo *glo = static_cast<lxglo *>(ctx->nls.glo);
      const char *enc = lxhid2name(LXH_ITEM_CHARSET, lxhh2ci(lid, glo), glo);
      dbgxtkInitXmlCtx(gp, &tk, ctx->heap, DBGXTK_INIT_SUBHEAP, lid, enc, glo);
      dbggcRepCtx rc{ctx, &tk, nullptr, nullptr};
      rc.root = dbgxtkCreateLeafElementText(gp, &tk, tk.doc, "CAPTURE", nullptr, 0, 0);
      for (;;) {
        dbgte_rec *r = nullptr;
        if (!dbgvf_fetch(ctx, &h, &r)) {
          // End of data arrives as an error too. It is cleared from the stack so that a complete
          // run does not look like a failed one.
          if (kgegec(gp, 1) != kErrEndOfData) kgerse(gp);
          kgeres_where(gp, "dbggcCreateReportXML fetch end");
          break;
        }
        const char *name = nullptr;
        uint32_t len = 0;
        if (!dbggcExtractDump(ctx, r, &name, &len)) continue;
        for (const dbggcRepSrc &s : dbggcRepSrcTab)
          if (strlen(s.name) == len && memcmp(s.name, name, len) == 0) {
            s.fn(ctx, r->id_dbgte_rec, &h, r, &rc);
            break;
          }
      }
      // Reached only when all records were read, so an error while building the document means no
      // config.xml is written by this call.
      dbgpmWriteBufToFile(ctx, pkgid, DBGPM_FILE_CONFIG, &tk, nullptr);
    });
    if (err) {
      // The partial document goes to the trace for whoever looks into it.
      if (tk.xctx && tk.doc) {
        // The dump has its own protection and its errors are dropped again, so kgerse below raises
        // the error that stopped the report.
        int32_t mark = kgetop(gp);
        kge_protect(gp, [&] { dbgxtkDumpNode(gp, tk.xctx, tk.heap, tk.doc); }, [&](int) { kgekeep(gp); });
        kge::drop_to(gp, mark);
      }
      kgerse(gp);
    }
  }) ? 0 : 1;
}

int dbggcCreateReportInc(dbgc *ctx, uint64_t iid, uint64_t pkgid) {
  if (!ctx || !iid) return 0;
  char row[DBGPM_INCREC_SIZE];
  // The row's contents are not used; the read just proves that the incident exists.
  if (!dbgpmReadIncByIid(ctx, iid, row)) return 0;
  return dbggcCreateReportXML(ctx, iid, pkgid);
}

int dbggcCreateReportPkg(dbgc *ctx, dbgpcefctx *cef) {
  if (!ctx || !cef || !cef->driving_iid) return 0;
  return dbggcCreateReportInc(ctx, cef->driving_iid, cef->pkgid);
}

}  // extern "C"
