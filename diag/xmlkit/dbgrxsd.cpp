// An XML Schema built in memory on the toolkit and written to its
// repository file only at close; a schema that cannot be written goes to
// the trace instead, and the document is freed either way.
#include "diag/xmlkit/dbgrxsd.h"

#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "platform/nls/lxdbg.h"

namespace {

using dbgcfr::gp;
using dbgcfr::quietly;

// Every text attribute of the schema goes through here or through dbgrxsd_add_node_attr. The
// length comes from strlen, so value must be a non-null, zero-terminated string.
void attr(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *node, const char *name, const char *value) {
  dbgxtkAddAttrText(gp(ctx), &x->tk, node, name, value, uint32_t(strlen(value)));
}

// Writes one occurrence attribute. XML Schema takes 1 as the default for both minOccurs and
// maxOccurs, so 1 is left out, while 0 is written as "0".
void occ(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *node, const char *name, uint32_t v) {
  if (v == 1) return;
  // The largest number printed here has ten digits, so it fits with its terminator.
  char buf[16];
  if (v == DBGRXSD_UNBOUNDED)
    snprintf(buf, sizeof buf, "unbounded");
  else
    snprintf(buf, sizeof buf, "%u", v);
  attr(ctx, x, node, name, buf);
}

}  // namespace

extern "C" {

void dbgrxsd_alloc_mem(dbgc *ctx, dbgrxsd_ctx **out, const char *comment) {
  *out = static_cast<dbgrxsd_ctx *>(kghalf(gp(ctx), ctx->heap, sizeof(dbgrxsd_ctx), 1, 0, comment));
}

// A null pointer or an already emptied slot is accepted, and the slot is cleared after the free,
// so a second call does nothing.
void dbgrxsd_free_mem(dbgc *ctx, dbgrxsd_ctx **inout, const char *comment) {
  if (!inout || !*inout) return;
  kghfrf(gp(ctx), ctx->heap, *inout, comment);
  *inout = nullptr;
}

// Builds the document in memory with its root element in place and hands it out through out. On
// failure it answers 0 and leaves *out untouched. No file is opened here; loc is copied for
// dbgrxsd_close_xsd.
int dbgrxsd_open_xsd(dbgc *ctx, const fileloc *loc, dbgrxsd_ctx **out) {
  kgsmp *k = gp(ctx);
  dbgrxsd_ctx *x = nullptr;
  int err = dbgc_protect(ctx, [&] {
    // The toolkit needs the NLS handles for its data encoding, so they are set up first when the
    // context does not have them yet.
    if (!ctx->nls.lxhnd || !ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
    lxlhd *lid = static_cast<lxlhd *>(ctx->nls.lxhnd);
    lxglo *glo = static_cast<lxglo *>(ctx->nls.glo);
    const char *enc = lxhid2name(LXH_ITEM_CHARSET, lxhh2ci(lid, glo), glo);
    // x is set from inside the protected body, so the error path below can tell whether there is
    // anything to free.
    dbgrxsd_alloc_mem(ctx, &x, "xsdctx");
    x->loc = *loc;
    dbgrfifd_init_filedesc(ctx, &x->fd);
    dbgxtkInitXmlCtx(k, &x->tk, ctx->heap, DBGXTK_INIT_SUBHEAP, lid, enc, glo);
    // The document node is the parent, and no text is given, so this is an empty element that the
    // later nodes hang from.
    x->root = dbgxtkCreateLeafElementText(k, &x->tk, x->tk.doc, "xs:schema", nullptr, 0, 0);
    // Declares the "xs" prefix that the node names below use; without it the schema would not be
    // namespace-valid.
    attr(ctx, x, x->root, "xmlns:xs", DBGRXSD_NS);
  });
  if (err) {
    if (x) {
      // A set mctx shows that the toolkit context got far enough to need tearing down. This must
      // come before the free, because tk lies inside x.
      if (x->tk.mctx) quietly(ctx, [&] { dbgxtkDestroyXmlCtx(k, &x->tk); });
      dbgrxsd_free_mem(ctx, &x, "xsdctx");
    }
    return 0;
  }
  *out = x;
  return 1;
}

// Ends the schema whatever happens: *xsd is null afterwards, and every XmlNode taken from it is
// gone. The answer tells whether the file was written.
int dbgrxsd_close_xsd(dbgc *ctx, dbgrxsd_ctx **xsd) {
  kgsmp *k = gp(ctx);
  dbgrxsd_ctx *x = *xsd;
  int err = dbgc_protect(ctx, [&] {
    // Create and truncate together let the new schema replace an earlier one at the same location.
    if (!dbgrfosf_open_stream_file(ctx, &x->loc, DBGRF_OF_CREATE | DBGRF_OF_TRUNC, &x->fd))
      kgerse(k);
    dbgxtkWriteToOFile(k, x->tk.xctx, x->tk.heap, x->tk.doc, ctx, &x->fd, 0);
    // A failed close counts as a failed write, so the caller gets 0 for it too.
    if (!dbgrfcf_close_file(ctx, &x->fd)) kgerse(k);
  });
  if (err) {
    // What could not be written goes to the trace.
    quietly(ctx, [&] { dbgxtkDumpNode(k, x->tk.xctx, x->tk.heap, x->tk.doc); });
    // If the open itself failed there is no file to close; if the write failed the file is still
    // open here.
    if (dbgrfifo_is_filedesc_open(ctx, &x->fd)) quietly(ctx, [&] { dbgrfcf_close_file(ctx, &x->fd); });
  }
  // Reached with and without an error. The document goes first, since its context is part of the
  // block freed next.
  quietly(ctx, [&] { dbgxtkDestroyXmlCtx(k, &x->tk); });
  dbgrxsd_free_mem(ctx, xsd, "xsdctx");
  return err ? 0 : 1;
}

XmlNode *dbgrxsd_root(dbgc *, dbgrxsd_ctx *x) { return x->root; }

XmlNode *dbgrxsd_add_node(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *parent, const char *name) {
  return dbgxtkCreateLeafElementText(gp(ctx), &x->tk, parent, name, nullptr, 0, 0);
}

XmlNode *dbgrxsd_add_node_attr(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *node, const char *name,
                               const char *value) {
  return dbgxtkAddAttrText(gp(ctx), &x->tk, node, name, value, uint32_t(strlen(value)));
}

void dbgrxsd_add_occ(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *node, uint32_t minocc, uint32_t maxocc) {
  occ(ctx, x, node, "minOccurs", minocc);
  occ(ctx, x, node, "maxOccurs", maxocc);
}

// Null text adds nothing. XML Schema wants xs:annotation as the first child, so call this before
// adding other children to node.
void dbgrxsd_add_comment(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *node, const char *text) {
  if (!text) return;
  XmlNode *a = dbgrxsd_add_node(ctx, x, node, "xs:annotation");
  dbgxtkCreateLeafElementText(gp(ctx), &x->tk, a, "xs:documentation", text,
                              uint32_t(strlen(text)), 0);
}

// A null type leaves the attribute out, so the caller can give the element an inline type below
// the returned node.
XmlNode *dbgrxsd_add_element_with_type(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *parent,
                                       const char *name, uint32_t minocc, uint32_t maxocc,
                                       const char *type, const char *doc) {
  XmlNode *e = dbgrxsd_add_node(ctx, x, parent, "xs:element");
  attr(ctx, x, e, "name", name);
  dbgrxsd_add_occ(ctx, x, e, minocc, maxocc);
  if (type) attr(ctx, x, e, "type", type);
  dbgrxsd_add_comment(ctx, x, e, doc);
  return e;
}

// Adds a sequence, choice or all group with its occurrences; for example kind 1 with 0 and
// DBGRXSD_UNBOUNDED gives an xs:choice with minOccurs="0" and maxOccurs="unbounded".
XmlNode *dbgrxsd_add_group(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *parent, uint32_t kind,
                           uint32_t minocc, uint32_t maxocc) {
  static const char *const names[] = {"xs:sequence", "xs:choice", "xs:all"};
  // Raises for a kind beyond the three names, so the index below stays inside the table.
  if (kind > DBGRXSD_ALL) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrxsd_add_group:1", 1, KGE_NUM(kind));
  XmlNode *g = dbgrxsd_add_node(ctx, x, parent, names[kind]);
  dbgrxsd_add_occ(ctx, x, g, minocc, maxocc);
  return g;
}

XmlNode *dbgrxsd_add_attr(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *parent, dbgrxsd_attr *a) {
  XmlNode *n = dbgrxsd_add_node(ctx, x, parent, "xs:attribute");
  if (a->name) attr(ctx, x, n, "name", a->name);
  if (a->type) attr(ctx, x, n, "type", a->type);
  // Without "use" the attribute is optional, which is the XML Schema default.
  if (a->required) attr(ctx, x, n, "use", "required");
  a->node = n;
  return n;
}

// Returns the group, where child elements belong, and not the type itself. Callers that want to
// add further attributes take the xs:complexType from ctype, which may be null.
XmlNode *dbgrxsd_add_complex_type(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *parent, uint32_t kind,
                                  dbgrxsd_attr *a, const char *type, const char *doc,
                                  XmlNode **ctype) {
  XmlNode *ct = dbgrxsd_add_node(ctx, x, parent, "xs:complexType");
  if (ctype) *ctype = ct;
  // The order is fixed by XML Schema: annotation, then the group, then attributes. Attributes
  // added later through ctype keep to it.
  dbgrxsd_add_comment(ctx, x, ct, doc);
  XmlNode *g = dbgrxsd_add_group(ctx, x, ct, kind, 1, 1);
  if (type) attr(ctx, x, ct, "name", type);
  if (a) dbgrxsd_add_attr(ctx, x, ct, a);
  return g;
}

// Bounds of 1 and 10 give minInclusive "1" and maxInclusive "10"; both ends belong to the range.
// The xs:simpleType is returned, not the restriction inside it.
XmlNode *dbgrxsd_add_restriction(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *parent,
                                 const dbgrxsd_bounds *b, const char *base) {
  XmlNode *st = dbgrxsd_add_node(ctx, x, parent, "xs:simpleType");
  XmlNode *r = dbgrxsd_add_node(ctx, x, st, "xs:restriction");
  attr(ctx, x, r, "base", base);
  char buf[16];
  snprintf(buf, sizeof buf, "%u", b->min);
  attr(ctx, x, dbgrxsd_add_node(ctx, x, r, "xs:minInclusive"), "value", buf);
  snprintf(buf, sizeof buf, "%u", b->max);
  attr(ctx, x, dbgrxsd_add_node(ctx, x, r, "xs:maxInclusive"), "value", buf);
  return st;
}

// Adds one allowed string per call. The first call, with *holder null, creates the type and keeps
// its restriction in *holder; later calls with the same holder append to it and ignore parent.
XmlNode *dbgrxsd_add_restrictionString(dbgc *ctx, dbgrxsd_ctx *x, XmlNode *parent,
                                       XmlNode **holder, const char **value) {
  if (!holder || !value || !*value)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgrxsd_add_restrictionString:1", 2, KGE_HEX(holder),
           KGE_HEX(value));
  if (!*holder) {
    XmlNode *st = dbgrxsd_add_node(ctx, x, parent, "xs:simpleType");
    XmlNode *r = dbgrxsd_add_node(ctx, x, st, "xs:restriction");
    attr(ctx, x, r, "base", "xs:string");
    *holder = r;
  }
  XmlNode *e = dbgrxsd_add_node(ctx, x, *holder, "xs:enumeration");
  attr(ctx, x, e, "value", *value);
  return e;
}

}  // extern "C"
