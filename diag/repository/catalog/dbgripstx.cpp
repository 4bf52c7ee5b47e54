// The XML Schemas of staging documents, generated from the definitions
// and the catalogue, and validation of a staged object's document. The
// schema is loaded only from the stage directory's staging.xsd, never from
// a location the document names.
#include <cstring>
#include <string>

#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/catalog/dbgripsn.h"
#include "diag/repository/catalog/dbgripsti.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/xmlkit/dbgxapi.h"
#include "platform/nls/lxdbg.h"
#include "platform/runtime/lsr.h"

using dbgripst::gp;
using dbgripst::ok;

extern "C" {
// Ordered walk of a file type's section set.
struct dbgripxsd_fse_walk {
  // Null before the first step and again after the last. The walk builds its array whenever it
  // finds null here, so a struct that has finished one walk would start the next from the
  // beginning.
  const stfset **arr;
  uint32_t n;
  uint32_t next;
};
uint32_t dbgripxsd_walk_fse(dbgc *ctx, const stfilmd *f, dbgripxsd_fse_walk *w, uint32_t *minocc,
                            uint32_t *maxocc, int *ordered);
int dbgripxsd_scb(const void *a, const void *b, void *ctx);
void dbgripxsd_write_sec(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *seq, const stsecmd *sec);
void dbgripxsd_write_relation(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *seq, const dbgripri *ri);
void dbgripivs_internal_verify_schema(dbgc *ctx, XmlCtx *x, const fileloc *xsd, XmlNode *root);
void dbgripsv_err_handler(void *hctx, const char *msg);
}

namespace {

constexpr const char *kNonNeg = "xs:nonNegativeInteger";
// Both schemas declare this same root element; they differ in what it may contain.
constexpr const char *kRoot = "Staging_Document";
constexpr const char *kPortable = "YYYY-MM-DD\"T\"HH24:MI:SS.FF3TZH:TZM";
// A relation is left out when its flag shares at least one bit with this mask: a flag of 0x10 is
// skipped, a flag of 0x2 is kept.
constexpr uint32_t kRelationSkip = 0x591;

// The writer and the validator both name the schema file through here, which keeps the generated
// file and the loaded one in the same place.
void stage_loc(dbgc *ctx, fileloc *fl, const char *name) {
  memset(fl, 0, sizeof *fl);
  ok(ctx, dbgrfsfln_set_fileloc_namesvcalt(ctx, fl, DBGR_SVC_STAGE, name, nullptr));
}

// A required attribute restricted to [lo, hi].
XmlNode *bounded_attr(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *ct, const char *name, uint32_t lo,
                      uint32_t hi) {
  dbgrxsd_attr a{name, nullptr, 1, nullptr};
  XmlNode *n = dbgrxsd_add_attr(ctx, x, ct, &a);
  // Equal bounds pin the attribute to one value, as for staging_file_version; a range of 1 to 3
  // lets a document carry 1, 2 or 3.
  dbgrxsd_bounds b{lo, hi};
  dbgrxsd_add_restriction(ctx, x, n, &b, kNonNeg);
  return n;
}

// A complex type with one group and one bounded attribute; the group.
XmlNode *typed(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *parent, uint32_t kind, const char *type,
               const char *doc, const char *attr, uint32_t lo, uint32_t hi, XmlNode **ct) {
  // The attribute belongs to the complex type and child elements belong to the group inside it, so
  // both nodes are needed here. Callers pass no type name for a type nested in an element, and a
  // name for one placed under the root that elements refer to.
  XmlNode *c = nullptr;
  XmlNode *g = dbgrxsd_add_complex_type(ctx, x, parent, kind, nullptr, type, doc, &c);
  bounded_attr(ctx, x, c, attr, lo, hi);
  if (ct) *ct = c;
  return g;
}

// The names jtim, bfile and tvktext must match what dbgripxsd_map_type returns. Both schemas need
// them, since an element that refers to an undeclared type makes the schema invalid.
void common_types(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *root, const char *bfiledoc) {
  XmlNode *g = dbgrxsd_add_complex_type(ctx, x, root, DBGRXSD_CHOICE, nullptr, "jtim",
                                        "portable timestamp", nullptr);
  dbgrxsd_add_element_with_type(ctx, x, g, "time", 1, 1, "xs:string", kPortable);
  dbgrxsd_add_element_with_type(ctx, x, g, "SYSTIMESTAMP", 1, 1, "xs:string",
                                "This node forces the value to be SYSTIMESTAMP at processing time");
  g = dbgrxsd_add_complex_type(ctx, x, root, DBGRXSD_SEQUENCE, nullptr, "bfile", bfiledoc, nullptr);
  dbgrxsd_add_element_with_type(ctx, x, g, "filename", 1, 1, "xs:string", nullptr);
  dbgrxsd_add_element_with_type(ctx, x, g, "hvdhome", 1, 1, "xs:string", nullptr);
  dbgrxsd_add_element_with_type(ctx, x, g, "offset", 1, 1, kNonNeg, nullptr);
  g = dbgrxsd_add_complex_type(
      ctx, x, root, DBGRXSD_CHOICE, nullptr, "tvktext",
      "Tvktext allows for non-printable characters to be encoded as a hex string", nullptr);
  // With a minimum of 0 on both branches the choice can be satisfied by nothing, so an element of
  // this type may be present with neither child.
  dbgrxsd_add_element_with_type(ctx, x, g, "string_value", 0, 1, "xs:string", nullptr);
  dbgrxsd_add_element_with_type(ctx, x, g, "hex_value", 0, 1, "xs:hexBinary", nullptr);
}

// Builds the schema into file name of the stage directory.
template <class F>
int write_schema(dbgc *ctx, const char *name, F &&body) {
  // Returns 1 on success and 0 with the error left for the caller. The inner barrier catches a
  // failing body while x is still open, so that x can be released before the error goes on to the
  // outer one.
  return dbgc_protect(ctx, [&] {
    fileloc fl;
    stage_loc(ctx, &fl, name);
    dbgrxsd_ctx *x = nullptr;
    ok(ctx, dbgrxsd_open_xsd(ctx, &fl, &x));
    int err = dbgc_protect(ctx, [&] { body(x, dbgrxsd_root(ctx, x)); });
    // Closing writes the file: a schema that failed to build is only freed.
    if (err) {
      // The XML context is embedded in the struct that the next call frees, so it has to go first.
      // A failure in this cleanup is dropped and must not replace the error that stopped the
      // build.
      dbgripst::quietly(ctx, [&] { dbgxtkDestroyXmlCtx(gp(ctx), &x->tk); });
      dbgrxsd_free_mem(ctx, &x, "xsdctx");
      // Raises the body's error again, which leaves the outer block and keeps the close below from
      // running.
      kgerse(gp(ctx));
    }
    ok(ctx, dbgrxsd_close_xsd(ctx, &x));
  }) ? 0 : 1;
}

// Works in two passes: first the root element with one alternative per file type, then a named
// type per section. The elements of the first pass refer to section types not yet written, which
// XML Schema allows for global types.
void staging_body(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *root) {
  XmlNode *doc = dbgrxsd_add_element_with_type(ctx, x, root, kRoot, 1, 1, nullptr,
                                               "Portable staging document schema");
  XmlNode *choice = typed(ctx, x, doc, DBGRXSD_CHOICE, nullptr, nullptr, "staging_file_version",
                          DBGRIPST_FILE_VERSION, DBGRIPST_FILE_VERSION, nullptr);
  for (const stfilmd *f = dbgripstfilt; f->fid != DBGRIPST_NONE; ++f) {
    // Without an element here, a document that names an old-style type matches no branch of the
    // choice.
    if (f->flg & DBGRIPST_FF_OLDSTYLE) continue;
    XmlNode *obj = dbgrxsd_add_element_with_type(ctx, x, choice, f->name, 1, 1, nullptr, f->desc);
    // Accepts the versions from the oldest supported to the current one, so raising cver alone
    // keeps older documents valid.
    XmlNode *seq = typed(ctx, x, obj, DBGRXSD_SEQUENCE, nullptr, nullptr, "fid_version", f->lver,
                         f->cver, nullptr);
    dbgripxsd_fse_walk w{};
    XmlNode *any = nullptr;
    uint32_t mn, mx, sid;
    int ordered;
    // The loop has to run until DBGRIPST_NONE comes back, because that last step is the one that
    // frees the walk's array.
    while ((sid = dbgripxsd_walk_fse(ctx, f, &w, &mn, &mx, &ordered)) != DBGRIPST_NONE) {
      // The section id doubles as the index into dbgripstsect, so the rows of that table must
      // stand in id order.
      const stsecmd *sec = &dbgripstsect[sid];
      XmlNode *parent = seq;
      if (!ordered) {
        // Neighbouring unordered sections share one repeating choice and may come in any mix. As
        // they sort last, orders 2, 0xFFFF, 1 give sections 1 and 2 in sequence and then the
        // group. Inside it, mn and mx bound a single pick of the choice, not the count in the
        // whole document.
        if (!any) any = dbgrxsd_add_group(ctx, x, seq, DBGRXSD_CHOICE, 0, DBGRXSD_UNBOUNDED);
        parent = any;
      } else {
        any = nullptr;
      }
      dbgrxsd_add_element_with_type(ctx, x, parent, sec->name, mn, mx, sec->name, sec->desc);
    }
  }
  // Sections that no file type lists get a type as well; the names must be unique across the
  // table, since each becomes a global type.
  for (const stsecmd *s = dbgripstsect; s->sid != DBGRIPST_NONE; ++s) {
    XmlNode *seq = typed(ctx, x, root, DBGRXSD_SEQUENCE, s->name, s->desc, "section_version",
                         s->lver, s->cver, nullptr);
    dbgripxsd_write_sec(ctx, x, seq, s);
  }
  common_types(ctx, x, root, "HVD bfile data type");
}

// A document is a list of one or more relation elements. Each carries an opcode and exactly one
// child, named after the relation whose fields it holds.
void relation_body(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *root) {
  XmlNode *doc = dbgrxsd_add_element_with_type(ctx, x, root, kRoot, 1, 1, nullptr,
                                               "Portable staging document schema");
  XmlNode *seq = typed(ctx, x, doc, DBGRXSD_SEQUENCE, nullptr, nullptr, "staging_file_version",
                       DBGRIPST_FILE_VERSION, DBGRIPST_FILE_VERSION, nullptr);
  XmlNode *rel = dbgrxsd_add_element_with_type(ctx, x, seq, "relation", 1, DBGRXSD_UNBOUNDED,
                                               nullptr, "relation");
  XmlNode *ct = nullptr;
  // The complex type is asked for here because dml_opcode is a second attribute beside
  // fid_version, and typed adds only one.
  XmlNode *choice = typed(ctx, x, rel, DBGRXSD_CHOICE, nullptr, nullptr, "fid_version", 1, 1, &ct);
  dbgrxsd_attr op{"dml_opcode", nullptr, 1, nullptr};
  XmlNode *opn = dbgrxsd_add_attr(ctx, x, ct, &op);
  XmlNode *holder = nullptr;
  for (const char *v : {"INSERT", "DELETE", "UPDATE"}) dbgrxsd_add_restrictionString(ctx, x, opn, &holder, &v);
  for (uint32_t rid = 0; rid < DBGRIP_RID_COUNT; ++rid) {
    const dbgripri *ri = &dbgriprit[rid];
    if (ri->flag & kRelationSkip) continue;
    XmlNode *fields = typed(ctx, x, root, DBGRXSD_SEQUENCE, ri->rname, ri->rname,
                            "section_version", ri->cmpv, ri->ver, nullptr);
    dbgripxsd_write_relation(ctx, x, fields, ri);
    // Type and element can both be called rname, because XML Schema keeps types and elements in
    // separate name spaces.
    dbgrxsd_add_element_with_type(ctx, x, choice, ri->rname, 1, 1, ri->rname, ri->rname);
  }
  common_types(ctx, x, root, "hvd bfile");
}

// The schema file of validation, served to the library once.
struct SchemaSource {
  // The read and close callbacks get the same pointer as open_schema and view it as their own
  // stream context, so this field and fd must stay first and in this order.
  dbgc *diag;                        // first two words: a file stream context
  filedesc *fd;
  filedesc file;
  // Borrowed from the caller of the validation; it has to outlive the stream.
  const fileloc *loc;
  int served;
};

// The requested URL is ignored: the first request gets the file at loc, whatever it asked for.
// Errors are caught by the guard and turned into a return code, so none unwinds through the
// library's frames.
int open_schema(void *sctx, XmlUrlParts *) {
  SchemaSource *s = static_cast<SchemaSource *>(sctx);
  int err = dbgxutl::guard(gp(s->diag), [&] {
    // Only the schema itself: includes and imports are not loaded.
    if (s->served) kgesec0(gp(s->diag), dbgc_fac(s->diag), DBGXTK_ERR_URL_OPEN);
    // Set before the open, so a failed attempt also uses up the single serving.
    s->served = 1;
    dbgripst::open(s->diag, s->loc, DBGRF_OF_READ, &s->file);
  });
  return err ? 1 : 0;
}

struct Handler {
  dbgc *ctx;
  // Null until the schema context exists; the error handler reads the position from it.
  XmlSchemaCtx *sc;
  int fired;
};

// A library call; the handler's error, a callback's, or the library's
// failure (48325 with text) is raised after it returns.
template <class F>
void lib(dbgc *ctx, Handler *h, XmlCtx *x, const char *what, F &&f) {
  // Callbacks run during f cannot raise through the library, so their errors are held until end
  // has been called and only then raised.
  int saved = dbgxutl::begin();
  int rc = f();
  bool cbfail = dbgxutl::end(saved);
  // Tested before the return code because the handler's error carries a line number, while the
  // text built below does not.
  if (h->fired) kgerse(gp(ctx));
  if (rc || cbfail) {
    size_t n = 0;
    const char *t = XmlDomGetLastError(x, nullptr, &n);
    std::string msg = n && t ? std::string(t, n) : std::string(what);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    // The second argument is the line; none is known on this path, so 0 is passed.
    kgesec2(gp(ctx), dbgc_fac(ctx), DBGRIPST_ERR_SCHEMA, KGE_STR(msg.c_str()), KGE_NUM(0));
  }
}

}  // namespace

extern "C" {

// A data type without a mapping raises an internal error, which stops the build, so no schema file
// is written with a guessed type. A new field type needs a case here before a section or relation
// can use it.
const char *dbgripxsd_map_type(dbgc *ctx, uint32_t dtyp) {
  switch (dtyp) {
    case DBGRM_T_UB8: case DBGRM_T_UB4: case DBGRM_T_SEQ: return kNonNeg;
    case DBGRM_T_SB8: case DBGRM_T_SB4: return "xs:integer";
    case DBGRM_T_JTIM: return "jtim";
    case DBGRM_T_TEXT: return "tvktext";
    case DBGRM_T_BFILE: return "bfile";
    default: kgesin(gp(ctx), dbgc_fac(ctx), "dbgripxsd_map_type", 1, KGE_NUM(dtyp));
  }
}

int dbgripxsd_scb(const void *a, const void *b, void *) {
  // Compared as unsigned 16-bit values, so the marker 0xFFFF is the largest and unordered sections
  // sort behind the ordered ones.
  uint16_t oa = uint16_t((*static_cast<const stfset *const *>(a))->order);
  uint16_t ob = uint16_t((*static_cast<const stfset *const *>(b))->order);
  return oa < ob ? -1 : oa > ob ? 1 : 0;
}

uint32_t dbgripxsd_walk_fse(dbgc *ctx, const stfilmd *f, dbgripxsd_fse_walk *w, uint32_t *minocc,
                            uint32_t *maxocc, int *ordered) {
  // The first step collects pointers to the table's entries and sorts those, leaving the shared
  // table untouched.
  if (!w->arr) {
    uint32_t n = 0;
    while (f->fset[n].sid != DBGRIPST_NONE) ++n;
    // An empty set ends at once with nothing allocated, so there is nothing to free.
    if (!n) return DBGRIPST_NONE;
    w->arr = static_cast<const stfset **>(dbgc_stack_alloc(ctx, n * sizeof(stfset *), "fse array"));
    for (uint32_t i = 0; i < n; ++i) w->arr[i] = &f->fset[i];
    lsrsrx(w->arr, n, sizeof(stfset *), dbgripxsd_scb, nullptr);
    w->n = n;
    w->next = 0;
  }
  // The end step frees the array and leaves the output arguments as they were; callers must test
  // the returned id before reading them.
  if (w->next >= w->n) {
    dbgc_stack_free(ctx, w->arr);
    w->arr = nullptr;
    return DBGRIPST_NONE;
  }
  const stfset *e = w->arr[w->next++];
  *minocc = e->minocc;
  *maxocc = e->maxocc;
  *ordered = uint16_t(e->order) != 0xFFFF;
  return e->sid;
}

void dbgripxsd_write_sec(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *seq, const stsecmd *sec) {
  for (const stelmmd *e = sec->elm; e->eid != 0xFFFF; ++e) {
    // An element with a sub-section takes that section's name as its type, so nesting is expressed
    // by reference and needs no recursion here.
    const char *type = e->subsid != DBGRIPST_NONE ? dbgripstsect[e->subsid].name
                                                  : dbgripxsd_map_type(ctx, e->dtyp);
    // A zero mxac means exactly once, whatever minocc says: minocc 0 with mxac 5 gives 0 to 5,
    // while minocc 0 with mxac 0 gives 1 to 1.
    uint32_t mn = e->mxac ? e->minocc : 1, mx = e->mxac ? uint32_t(e->mxac) : 1;
    dbgrxsd_add_element_with_type(ctx, x, seq, e->name, mn, mx, type, e->desc);
  }
}

void dbgripxsd_write_relation(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *seq, const dbgripri *ri) {
  // Each field is required once and in table order, so reordering the field table changes which
  // documents are valid.
  for (uint16_t i = 0; i < ri->fcnt; ++i) {
    const dbgripfi &f = ri->fifp[i];
    dbgrxsd_add_element_with_type(ctx, x, seq, f.fname, 1, 1, dbgripxsd_map_type(ctx, f.dtyp),
                                  f.fname);
  }
}

int dbgripxsd_create_xsd(dbgc *ctx) {
  return write_schema(ctx, "staging.xsd",
                      [&](dbgrxsd_ctx *x, XmlNode *root) { staging_body(ctx, x, root); });
}

int dbgripxsd_create_relation_xsd(dbgc *ctx) {
  return write_schema(ctx, "relation.xsd",
                      [&](dbgrxsd_ctx *x, XmlNode *root) { relation_body(ctx, x, root); });
}

// The library calls this in the middle of a load or validation. It records the first message only
// and returns; lib raises it once the library call is over.
void dbgripsv_err_handler(void *hctx, const char *msg) {
  Handler *h = static_cast<Handler *>(hctx);
  if (h->fired) return;
  // Set before the guarded part, so lib still sees a failure if building the message itself goes
  // wrong.
  h->fired = 1;
  dbgxutl::guard(gp(h->ctx), [&] {
    uint32_t line = 0, col = 0;
    XmlSchemaErrorWhere(h->sc, &line, &col);
    std::string m(msg ? msg : "");
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    kgesec2(gp(h->ctx), dbgc_fac(h->ctx), DBGRIPST_ERR_SCHEMA, KGE_STR(m.c_str()),
            KGE_NUM(line));
  });
}

void dbgripivs_internal_verify_schema(dbgc *ctx, XmlCtx *x, const fileloc *xsd, XmlNode *root) {
  kgsmp *k = gp(ctx);
  // Lives on this stack frame while the caller's XML context points to it through the stream,
  // which is why the access must be taken off again before returning.
  SchemaSource src{ctx, nullptr, {}, xsd, 0};
  src.fd = &src.file;
  dbgrfifd_init_filedesc(ctx, &src.file);
  dbgxutl_mctx *m = dbgxutlTvkmemInit(k, ctx->heap);
  Handler h{ctx, nullptr, 0};
  TvkStream *s = nullptr;
  int err = dbgc_protect(ctx, [&] {
    int e = 0;
    s = dbgxutl::call(k, [&] {
      return TvkStreamInit(&src, nullptr, &e, "tvkmem_context", m->mem, "open",
                           reinterpret_cast<void *>(open_schema), "read",
                           reinterpret_cast<void *>(dbgxutlReadFileStreamCbk), "close",
                           reinterpret_cast<void *>(dbgxutlCloseFileStreamCbk), nullptr);
    });
    if (!s || e) kgesin(k, dbgc_fac(ctx), "dbgripivs_internal_verify_schema:1", 1, KGE_NUM(e));
    if (int rc = XmlAccess(x, XMLACCESS_FILE, s))
      kgesin(k, dbgc_fac(ctx), "dbgripivs_internal_verify_schema:2", 1, KGE_NUM(rc));
    lib(ctx, &h, x, "XML Schema context could not be created", [&] {
      int e2 = 0;
      h.sc = XmlSchemaCreate(x, &e2, nullptr);
      // A missing context must count as a failure even when no code was set: a null sc with e2 of
      // 0 returns XMLERR_NO_MEMORY.
      return h.sc ? e2 : (e2 ? e2 : XMLERR_NO_MEMORY);
    });
    XmlSchemaSetErrorHandler(h.sc, dbgripsv_err_handler, &h);
    // A second barrier, so that the schema context is destroyed before a load or validation error
    // travels on.
    int verr = dbgc_protect(ctx, [&] {
      // The URL only has to select the file access installed above; the bytes come from xsd
      // through open_schema.
      lib(ctx, &h, x, "XML Schema could not be loaded",
          [&] { return XmlSchemaLoad(h.sc, "file:///stage/staging.xsd", nullptr); });
      lib(ctx, &h, x, "the document does not match the XML Schema",
          [&] { return XmlSchemaValidate(h.sc, x, root); });
    });
    XmlSchemaDestroy(h.sc);
    h.sc = nullptr;
    if (verr) kgerse(k);
  });
  // Runs on success and failure alike, and the order matters: the caller's context lets go of the
  // stream, the stream ends, a file left open by an interrupted load is closed, and the memory
  // context that served the stream goes last.
  XmlAccess(x, XMLACCESS_FILE, nullptr);
  if (s) TvkStreamTerm(s);
  if (dbgrfifo_is_filedesc_open(ctx, &src.file))
    dbgripst::quietly(ctx, [&] { dbgrfcf_close_file(ctx, &src.file); });
  dbgxutlTvkmemTerm(m);
  if (err) kgerse(k);
}

// Returns 1 if the document matches its schema, and 0 with the reason left on the error stack.
int dbgripps_verify_schema(dbgc *ctx, const char *ftname, uint32_t oid_lo, uint32_t oid_hi,
                           const char *snsname) {
  kgsmp *k = gp(ctx);
  // Zeroed so that the cleanup can tell from the pointers how far the set-up got.
  dbgxtk_ctx tk{};
  int err = dbgc_protect(ctx, [&] {
    if (!ctx->nls.lxhnd || !ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
    lxlhd *lid = static_cast<lxlhd *>(ctx->nls.lxhnd);
    lxglo *glo = static_cast<lxglo *>(ctx->nls.glo);
    const char *enc = lxhid2name(LXH_ITEM_CHARSET, lxhh2ci(lid, glo), glo);
    dbgxtkInitXmlCtx(k, &tk, ctx->heap, DBGXTK_INIT_SUBHEAP, lid, enc, glo);
    const stfilmd *f = dbgripffn_find_fid_by_name(ctx, ftname);
    if (!f) kgesec1(k, dbgc_fac(ctx), DBGRIPST_ERR_FTYPE, KGE_STR(ftname ? ftname : ""));
    // The state searched when the caller names none; with a name, DBGRIPSN_END is the answer for
    // an unknown one.
    uint32_t typ = DBGRIPSN_FIRST_SWEEP;
    if (snsname) {
      typ = dbgripsnsft_find_snstype(ctx, snsname);
      if (typ == DBGRIPSN_END) kgesec1(k, dbgc_fac(ctx), DBGRIPST_ERR_SNSTYPE, KGE_STR(snsname));
    }
    fileloc fl;
    dbgripst::floc(ctx, &fl, typ, f->fid, dbgripst::oid(oid_lo, oid_hi));
    if (!dbgrfcfe_check_file_existence(ctx, &fl, DBGRF_ACC_READ))
      kgesec0(k, dbgc_fac(ctx), DBGRIPST_ERR_VERIFY);
    filedesc fd;
    dbgripst::open(ctx, &fl, DBGRF_OF_READ, &fd);
    dbgripst::with_file(ctx, &fd, [&] {
      dbgxtkReadFromOFile(k, &tk, tk.heap, ctx, &fd, DBGXTK_READ_DISCARD_WS);
    });
    XmlNode *root = XmlDomGetDocElem(tk.xctx, tk.doc);
    fileloc xsd;
    stage_loc(ctx, &xsd, "staging.xsd");
    // The schema is built on first use. A file already there is used as it stands, so changed
    // definitions take effect only after dbgripxsd_create_xsd has run again.
    if (!dbgrfcfe_check_file_existence(ctx, &xsd, DBGRF_ACC_READ)) ok(ctx, dbgripxsd_create_xsd(ctx));
    dbgripivs_internal_verify_schema(ctx, tk.xctx, &xsd, root);
  });
  // The document is dumped for diagnosis before the next step destroys it. Both pointers are
  // tested because the failure may have come before parsing began.
  if (err && tk.xctx && tk.doc)
    dbgripst::quietly(ctx, [&] { dbgxtkDumpNode(k, tk.xctx, tk.heap, tk.doc); });
  if (tk.mctx) dbgripst::quietly(ctx, [&] { dbgxtkDestroyXmlCtx(k, &tk); });
  return err ? 0 : 1;
}

}  // extern "C"
