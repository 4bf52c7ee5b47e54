// XPath, XSLT and XML Schema validation of the XML library layer.
#include <libxml/xmlschemas.h>
#include <libxml/xpathInternals.h>
#include <libxslt/security.h>

#include <cstdarg>
#include <cstring>

#include "platform/xml/xml.h"
#include "platform/xml/xmlint.h"

using namespace xmli;

// Runs XPath queries, XSLT transforms and schema checks on libxml2 trees through three independent
// handles, made by XmlXPathCreateCtx, XmlXslCreate and XmlSchemaCreate. Each handle remembers its
// XmlCtx, and the calls that run the libraries do so under an Entry. XSLT and schema calls weigh
// the library's result together with the entry's failed flag, and its quiet flag turns an error
// into XMLERR_STREAM; XPath goes by the code its own error callback stores. What a handle produces
// belongs to it until its destroy call.
struct XmlXPathCtx {
  XmlCtx *x;
  xmlXPathContextPtr xp;
  xmli::Track *tracked;              // parsed expressions and results
  int code;                          // first error of the current parse or evaluation
};

// The compiled stylesheet serves repeated XmlXslProcess calls; out holds the result of the last
// one that succeeded.
struct XmlXslProc {
  XmlCtx *x;
  xsltStylesheetPtr style;
  xmlDocPtr out;
};

struct XmlSchemaCtx {
  XmlCtx *x;
  // The compiled schema refers into this document, so both are kept for as long as the handle
  // lives.
  xmlDocPtr doc;
  xmlSchemaPtr schema;
  XmlSchemaErrHdlr hdlr;
  void *hctx;
  // Position of the error being reported, set only while hdlr runs.
  uint32_t line;
  uint32_t col;
  int code;                          // first schema error
};

namespace {

// XPath errors are codes of their own, not errors of the context.
void xpath_error(void *data, xmlErrorPtr e) {
  XmlXPathCtx *p = static_cast<XmlXPathCtx *>(data);
  // Later errors do not replace the first. A code of 0 is exchanged for a real one, or
  // XmlXPathEval would take the failure for success.
  if (p && e && !p->code) p->code = e->code ? e->code : XMLERR_XPATH_EVAL;
}

void schema_parse_error(void *data, xmlErrorPtr e) {
  XmlSchemaCtx *s = static_cast<XmlSchemaCtx *>(data);
  // Warnings are let pass; only the first real error is kept for XmlSchemaLoad to return.
  if (s && e && e->level >= XML_ERR_ERROR && !s->code)
    s->code = e->code ? e->code : XMLERR_SCHEMA_LOAD;
}

void schema_valid_error(void *data, xmlErrorPtr e) {
  XmlSchemaCtx *s = static_cast<XmlSchemaCtx *>(data);
  if (!s || !e || e->level < XML_ERR_ERROR) return;
  if (!s->code) s->code = e->code ? e->code : XMLERR_SCHEMA_INVALID;
  if (!s->hdlr) return;
  // libxml2 gives the column in int2. The position is there for XmlSchemaErrorWhere to read during
  // the handler call and is wiped afterwards.
  s->line = e->line > 0 ? uint32_t(e->line) : 0;
  s->col = e->int2 > 0 ? uint32_t(e->int2) : 0;
  s->hdlr(s->hctx, e->message ? e->message : "");
  s->line = s->col = 0;
}

void set_err(int *err, int code) {
  if (err) *err = code;
}

xmlNodePtr N(XmlNode *n) { return reinterpret_cast<xmlNodePtr>(n); }

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// XPath.

XmlXPathCtx *XmlXPathCreateCtx(XmlCtx *x, const char *, XmlNode *node, int, void *) {
  if (!x || !node) return nullptr;
  Entry e(x);
  xmlNodePtr nd = N(node);
  XmlXPathCtx *p = static_cast<XmlXPathCtx *>(xmllib_malloc(sizeof(XmlXPathCtx)));
  if (!p) return nullptr;
  p->x = x;
  p->code = 0;
  p->tracked = nullptr;
  // A document node is its own document, while other nodes name theirs in doc.
  p->xp = xmllib().xmlXPathNewContext(nd->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDocPtr>(nd) : nd->doc);
  if (!p->xp) {
    xmllib_free(p);
    return nullptr;
  }
  // Relative expressions start from this node.
  p->xp->node = nd;
  p->xp->error = xpath_error;
  p->xp->userData = p;
  return p;
}

XmlXPathComp *XmlXPathParse(XmlXPathCtx *p, const char *expr, int *err) {
  if (!p || !expr) {
    set_err(err, XMLERR_NULL_ARG);
    return nullptr;
  }
  Entry e(p->x);
  // Cleared so that an error of an earlier parse or evaluation is not reported for this one.
  p->code = 0;
  xmlXPathCompExprPtr c = xmllib().xmlXPathCtxtCompile(p->xp, reinterpret_cast<const xmlChar *>(expr));
  if (!c) {
    set_err(err, p->code ? p->code : XMLERR_PARSE);
    return nullptr;
  }
  // The expression now belongs to p: it can be evaluated repeatedly, but not after
  // XmlXPathDestroyCtx.
  track(&p->tracked, TRACK_XPATH_COMP, c);
  set_err(err, XMLERR_OK);
  return reinterpret_cast<XmlXPathComp *>(c);
}

XmlXPathObject *XmlXPathEval(XmlXPathCtx *p, XmlXPathComp *comp, int *err) {
  if (!p || !comp) {
    set_err(err, XMLERR_NULL_ARG);
    return nullptr;
  }
  Entry e(p->x);
  p->code = 0;
  xmlXPathObjectPtr o =
      xmllib().xmlXPathCompiledEval(reinterpret_cast<xmlXPathCompExprPtr>(comp), p->xp);
  // An object may come back although an error was raised. It is freed here, so the caller never
  // sees a result of a failed evaluation.
  if (!o || p->code) {
    if (o) xmllib().xmlXPathFreeObject(o);
    set_err(err, p->code ? p->code : XMLERR_XPATH_EVAL);
    return nullptr;
  }
  track(&p->tracked, TRACK_XPATH_OBJ, o);
  set_err(err, XMLERR_OK);
  return reinterpret_cast<XmlXPathObject *>(o);
}

size_t XmlXPathGetObjectNSetNum(XmlXPathObject *obj) {
  xmlXPathObjectPtr o = reinterpret_cast<xmlXPathObjectPtr>(obj);
  // Number, string and boolean results count as 0 nodes, and nodesetval can be null for an empty
  // set.
  if (!o || o->type != XPATH_NODESET || !o->nodesetval) return 0;
  return size_t(o->nodesetval->nodeNr);
}

XmlNode *XmlXPathGetObjectNSetNode(XmlXPathObject *obj, size_t i) {
  // Indexes start at 0: with three nodes, 2 gives the last and 3 gives null. A null obj has count
  // 0 and ends here too.
  if (i >= XmlXPathGetObjectNSetNum(obj)) return nullptr;
  return reinterpret_cast<XmlNode *>(reinterpret_cast<xmlXPathObjectPtr>(obj)->nodesetval->nodeTab[i]);
}

void XmlXPathDestroyCtx(XmlXPathCtx *p) {
  if (!p) return;
  Entry e(p->x);
  // Expressions and results obtained from this context go with it, so pointers to them must not be
  // used afterwards.
  release(&p->tracked);
  xmllib().xmlXPathFreeContext(p->xp);
  xmllib_free(p);
}

// ---------------------------------------------------------------------------
// XSLT.

XmlXslProc *XmlXslCreate(XmlCtx *x, XmlNode *stylesheet, const char *base, int *err) {
  if (!x || !stylesheet) {
    set_err(err, XMLERR_NULL_ARG);
    return nullptr;
  }
  Entry e(x);
  // libxslt takes over the document it compiles: it gets a copy, the
  // caller keeps its own.
  xmlDocPtr copy = xmllib().xmlCopyDoc(reinterpret_cast<xmlDocPtr>(stylesheet), 1);
  if (!copy) {
    set_err(err, XMLERR_NO_MEMORY);
    return nullptr;
  }
  // Relative imports and includes are resolved against this URL while compiling, so it is set
  // before the parse. The copy has its own URL string, which is freed before being replaced.
  if (base) {
    if (copy->URL) xmllib_free(const_cast<xmlChar *>(copy->URL));
    copy->URL = xmllib().xmlStrdup(reinterpret_cast<const xmlChar *>(base));
  }
  xsltStylesheetPtr st = xmllib().xsltParseStylesheetDoc(copy);
  if (!st) {
    // Without a stylesheet the copy is still ours to free. Once st exists it owns the copy, and
    // xsltFreeStylesheet frees both.
    xmllib().xmlFreeDoc(copy);
    set_err(err, e.cur.quiet ? XMLERR_STREAM : XMLERR_XSL_COMPILE);
    return nullptr;
  }
  if (st->errors || e.cur.failed) {
    xmllib().xsltFreeStylesheet(st);
    set_err(err, e.cur.quiet ? XMLERR_STREAM : XMLERR_XSL_COMPILE);
    return nullptr;
  }
  XmlXslProc *p = static_cast<XmlXslProc *>(xmllib_malloc(sizeof(XmlXslProc)));
  if (!p) {
    xmllib().xsltFreeStylesheet(st);
    set_err(err, XMLERR_NO_MEMORY);
    return nullptr;
  }
  p->x = x;
  p->style = st;
  p->out = nullptr;
  set_err(err, XMLERR_OK);
  return p;
}

// doc must be a document node, as it is cast to one. Security settings and transform context are
// made anew for each run; only the stylesheet is shared.
int XmlXslProcess(XmlXslProc *p, XmlNode *doc, int) {
  if (!p || !doc) return XMLERR_NULL_ARG;
  Entry e(p->x);
  xsltTransformContextPtr t =
      xmllib().xsltNewTransformContext(p->style, reinterpret_cast<xmlDocPtr>(doc));
  if (!t) return XMLERR_NO_MEMORY;
  // A stylesheet may read through the file-URL stream only; it writes
  // nothing and never reaches the network.
  xsltSecurityPrefsPtr sec = xmllib().xsltNewSecurityPrefs();
  if (!sec) {
    xmllib().xsltFreeTransformContext(t);
    return XMLERR_NO_MEMORY;
  }
  // Reading files gets no entry in these settings, so it stays allowed.
  xmllib().xsltSetSecurityPrefs(sec, XSLT_SECPREF_WRITE_FILE, xmllib().xsltSecurityForbid);
  xmllib().xsltSetSecurityPrefs(sec, XSLT_SECPREF_CREATE_DIRECTORY, xmllib().xsltSecurityForbid);
  xmllib().xsltSetSecurityPrefs(sec, XSLT_SECPREF_READ_NETWORK, xmllib().xsltSecurityForbid);
  xmllib().xsltSetSecurityPrefs(sec, XSLT_SECPREF_WRITE_NETWORK, xmllib().xsltSecurityForbid);
  xmllib().xsltSetCtxtSecurityPrefs(sec, t);
  e.cur.tctxt = t;
  xmlDocPtr res = xmllib().xsltApplyStylesheetUser(p->style, reinterpret_cast<xmlDocPtr>(doc), nullptr,
                                          nullptr, nullptr, t);
  // Worked out before the context is freed, because it reads t->state. A result can exist although
  // the transform was stopped, as by xsl:message with terminate="yes".
  bool ok = res && t->state == XSLT_STATE_OK && !e.cur.failed;
  // Reset before the free, so that the entry does not keep a pointer to a dead context.
  e.cur.tctxt = nullptr;
  xmllib().xsltFreeTransformContext(t);
  xmllib().xsltFreeSecurityPrefs(sec);
  if (!ok) {
    if (res) xmllib().xmlFreeDoc(res);
    return e.cur.quiet ? XMLERR_STREAM : XMLERR_XSL_PROCESS;
  }
  // A failed run returns earlier and leaves the previous output in place. A successful one frees
  // it, which ends the life of nodes taken from XmlXslGetOutput.
  if (p->out) xmllib().xmlFreeDoc(p->out);
  p->out = res;
  return XMLERR_OK;
}

XmlNode *XmlXslGetOutput(XmlXslProc *p) {
  // Null until a first XmlXslProcess has succeeded. The document stays the property of p.
  return p ? reinterpret_cast<XmlNode *>(p->out) : nullptr;
}

int XmlXslDestroy(XmlXslProc *p) {
  if (!p) return XMLERR_NULL_ARG;
  Entry e(p->x);
  if (p->out) xmllib().xmlFreeDoc(p->out);
  xmllib().xsltFreeStylesheet(p->style);
  xmllib_free(p);
  return XMLERR_OK;
}

// ---------------------------------------------------------------------------
// XML Schema validation.

XmlSchemaCtx *XmlSchemaCreate(XmlCtx *x, int *err, ...) {
  if (!x) {
    set_err(err, XMLERR_NULL_ARG);
    return nullptr;
  }
  Entry e(x);
  XmlSchemaCtx *s = static_cast<XmlSchemaCtx *>(xmllib_malloc(sizeof(XmlSchemaCtx)));
  if (!s) {
    set_err(err, XMLERR_NO_MEMORY);
    return nullptr;
  }
  // Zero stands for no schema, no handler and no error. The variable arguments are not read.
  memset(s, 0, sizeof *s);
  s->x = x;
  set_err(err, XMLERR_OK);
  return s;
}

int XmlSchemaSetErrorHandler(XmlSchemaCtx *s, XmlSchemaErrHdlr hdlr, void *hctx) {
  if (!s) return XMLERR_NULL_ARG;
  // A null hdlr turns the reports off; XmlSchemaValidate still returns its verdict.
  s->hdlr = hdlr;
  s->hctx = hctx;
  return XMLERR_OK;
}

int XmlSchemaLoad(XmlSchemaCtx *s, const char *uri, ...) {
  if (!s || !uri) return XMLERR_NULL_ARG;
  // A handle takes one schema. A failed load leaves this member null, so loading can be tried
  // again.
  if (s->schema) return XMLERR_SCHEMA_LOAD;
  Entry e(s->x);
  // The schema document is read with the safe options (the schema parser
  // would substitute entities); what it includes comes through the same
  // file-URL loader.
  int code = XMLERR_OK;
  xmlDocPtr doc = load_uri(&e.cur, uri, 0, nullptr, &code);
  if (!doc) return code;
  xmlSchemaParserCtxtPtr pc = xmllib().xmlSchemaNewDocParserCtxt(doc);
  if (!pc) {
    // The parser context does not take over the document, so each failure path frees it here.
    xmllib().xmlFreeDoc(doc);
    return XMLERR_NO_MEMORY;
  }
  s->code = 0;
  xmllib().xmlSchemaSetParserStructuredErrors(pc, schema_parse_error, s);
  xmlSchemaPtr sc = xmllib().xmlSchemaParse(pc);
  xmllib().xmlSchemaFreeParserCtxt(pc);
  if (!sc || e.cur.failed) {
    if (sc) xmllib().xmlSchemaFree(sc);
    xmllib().xmlFreeDoc(doc);
    // A stream error comes first, then the first error the schema parser reported, then the
    // general code.
    return e.cur.quiet ? XMLERR_STREAM : s->code ? s->code : XMLERR_SCHEMA_LOAD;
  }
  s->schema = sc;
  s->doc = doc;
  return XMLERR_OK;
}

int XmlSchemaValidate(XmlSchemaCtx *s, XmlCtx *x, XmlNode *elem) {
  if (!s || !s->schema || !elem) return XMLERR_NULL_ARG;
  Entry e(x ? x : s->x);
  // Each call gets a fresh validation context, so one loaded schema can check many elements in
  // turn.
  xmlSchemaValidCtxtPtr v = xmllib().xmlSchemaNewValidCtxt(s->schema);
  if (!v) return XMLERR_NO_MEMORY;
  s->code = 0;
  xmllib().xmlSchemaSetValidStructuredErrors(v, schema_valid_error, s);
  // Checks elem and what lies below it. schema_valid_error, and through it the caller's handler,
  // runs inside this call.
  int rc = xmllib().xmlSchemaValidateOneElement(v, N(elem));
  xmllib().xmlSchemaFreeValidCtxt(v);
  // libxml2 returns 0 for valid, a positive code for invalid and a negative one for an internal
  // failure; the last two are not told apart.
  if (rc == 0 && !e.cur.failed) return XMLERR_OK;
  return e.cur.quiet ? XMLERR_STREAM : XMLERR_SCHEMA_INVALID;
}

int XmlSchemaErrorWhere(XmlSchemaCtx *s, uint32_t *line, uint32_t *col) {
  if (line) *line = s ? s->line : 0;
  if (col) *col = s ? s->col : 0;
  return s && s->line ? 1 : 0;
}

void XmlSchemaDestroy(XmlSchemaCtx *s) {
  if (!s) return;
  Entry e(s->x);
  // The schema goes before the document it points into.
  if (s->schema) xmllib().xmlSchemaFree(s->schema);
  if (s->doc) xmllib().xmlFreeDoc(s->doc);
  xmllib_free(s);
}

}  // extern "C"
