// Namespace-aware document operations, memory contexts and caller-recorded
// errors of the XML library layer.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/xml/xmlint.h"

using namespace xmli;

namespace {

// A handle is the libxml2 node itself under an opaque type, so these casts cost nothing and two
// handles are equal exactly when the nodes are.
xmlNodePtr N(XmlNode *n) { return reinterpret_cast<xmlNodePtr>(n); }
const xmlNode *N(const XmlNode *n) { return reinterpret_cast<const xmlNode *>(n); }
XmlNode *X(void *n) { return static_cast<XmlNode *>(n); }
const xmlChar *U(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
const char *C(const xmlChar *s) { return reinterpret_cast<const char *>(s); }

bool ctx_ok(const XmlCtx *x) { return x && x->magic == XMLCTX_TAG; }
bool is_elem(const XmlNode *n) { return n && N(n)->type == XML_ELEMENT_NODE; }

// The namespace object an element or attribute of the given namespace and
// prefix uses: an in-scope declaration of that pair, else a free one kept
// on the document (freed with it) that declares nothing by itself.
xmlNsPtr ns_for(xmlDocPtr doc, xmlNodePtr scope, const char *uri, const xmlChar *prefix) {
  if (!uri) return nullptr;
  if (!doc) return nullptr;
  // Asked of the document node, the search makes the XML namespace the
  // head of the document's free list when it is not there yet.
  xmlNsPtr xmlns = xmllib().xmlSearchNs(doc, reinterpret_cast<xmlNodePtr>(doc), BAD_CAST "xml");
  // The prefix xml is tied to the XML namespace by the standard, so uri is not compared here.
  if (prefix && xmllib().xmlStrEqual(prefix, BAD_CAST "xml")) return xmlns;
  // The search goes by prefix alone and yields the nearest declaration, so the URI is compared
  // afterwards: with p bound to another URI in scope, the code falls through to a free object.
  if (scope) {
    xmlNsPtr found = xmllib().xmlSearchNs(doc, scope, prefix);
    if (found && xmllib().xmlStrEqual(found->href, U(uri))) return found;
  }
  if (!xmlns) return nullptr;
  // An earlier free object of the same pair is reused, so a thousand elements in one namespace add
  // one entry to the list, not a thousand.
  for (xmlNsPtr n = doc->oldNs; n; n = n->next)
    if (n != xmlns && xmllib().xmlStrEqual(n->href, U(uri)) && xmllib().xmlStrEqual(n->prefix, prefix)) return n;
  xmlNsPtr n = xmllib().xmlNewNs(nullptr, U(uri), prefix);
  if (!n) return nullptr;
  // The new object goes second, never first: libxml2 takes the head of oldNs for the XML
  // namespace. From xml, A the list becomes xml, B, A.
  n->next = xmlns->next;
  xmlns->next = n;
  return n;
}

// Splits "p:local" into an owned prefix (null when none) and the local name.
const char *split(const char *qname, xmlChar **prefix) {
  *prefix = nullptr;
  const char *colon = strchr(qname, ':');
  // A colon at either end does not split: ":a" and "a:" come back whole with no prefix. "p:item"
  // gives prefix "p" and "item"; "a:b:c" splits at the first colon into "a" and "b:c".
  if (!colon || colon == qname || !colon[1]) return qname;
  *prefix = xmllib().xmlStrndup(U(qname), int(colon - qname));
  // The local name points into qname and is not owned; only the prefix has to be freed, with
  // xmllib_free.
  return colon + 1;
}

// Returns an element in no tree, or null on failure. Without a uri the prefix is dropped: "p:item"
// becomes a plain "item".
xmlNodePtr new_elem(xmlDocPtr doc, const char *uri, const char *qname) {
  xmlChar *prefix = nullptr;
  const char *local = split(qname, &prefix);
  xmlNodePtr e = xmllib().xmlNewDocNode(doc, nullptr, U(local), nullptr);
  if (e && uri) {
    // No scope is passed because the element has no parent yet, so its namespace comes from the
    // document's own list and writes no declaration by itself.
    xmlNsPtr ns = ns_for(doc, nullptr, uri, prefix);
    if (!ns) {
      xmllib().xmlFreeNode(e);
      e = nullptr;
    } else {
      e->ns = ns;
    }
  }
  xmllib_free(prefix);
  return e;
}

// Null asks for nodes in no namespace, while "*" accepts any node, including one in none.
bool ns_match(const xmlNs *ns, const char *uri) {
  if (!uri) return ns == nullptr;
  if (strcmp(uri, "*") == 0) return true;
  return ns && xmllib().xmlStrEqual(ns->href, U(uri));
}

xmlAttrPtr find_attr(const xmlNode *e, const char *uri, const char *local) {
  for (xmlAttrPtr a = e->properties; a; a = a->next)
    if (xmllib().xmlStrEqual(a->name, U(local)) && ns_match(a->ns, uri)) return a;
  return nullptr;
}

// Compares prefixes as text, not URIs: "p:id" finds id whose namespace object has prefix p, and
// "id" finds only an attribute with no namespace or one without a prefix.
xmlAttrPtr find_attr_q(const xmlNode *e, const char *qname) {
  xmlChar *prefix = nullptr;
  const char *local = split(qname, &prefix);
  xmlAttrPtr hit = nullptr;
  for (xmlAttrPtr a = e->properties; a && !hit; a = a->next)
    if (xmllib().xmlStrEqual(a->name, U(local)) &&
        (prefix ? a->ns && xmllib().xmlStrEqual(a->ns->prefix, prefix) : !(a->ns && a->ns->prefix)))
      hit = a;
  xmllib_free(prefix);
  return hit;
}

// "xmlns" or "xmlns:p": a declaration on the element.
int declare(xmlNodePtr e, const char *qname, const char *value) {
  const xmlChar *prefix = nullptr;
  if (strncmp(qname, "xmlns:", 6) == 0) prefix = U(qname + 6);
  else if (strcmp(qname, "xmlns") != 0) return XMLERR_NULL_ARG;
  // A prefix already declared on this element keeps its namespace object and only its href
  // changes, so nodes pointing at that object move to the new URI with it.
  for (xmlNsPtr d = e->nsDef; d; d = d->next)
    if (xmllib().xmlStrEqual(d->prefix, prefix)) {
      xmllib_free(const_cast<xmlChar *>(d->href));
      d->href = xmllib().xmlStrdup(U(value));
      return d->href ? XMLERR_OK : XMLERR_NO_MEMORY;
    }
  xmlNsPtr d = xmllib().xmlNewNs(e, U(value), prefix);
  if (!d) return XMLERR_NO_MEMORY;
  // The element and its attributes now use the declaration in place of a
  // free namespace object of the same pair.
  if (e->ns && e->ns != d && xmllib().xmlStrEqual(e->ns->href, d->href) &&
      xmllib().xmlStrEqual(e->ns->prefix, d->prefix))
    e->ns = d;
  return XMLERR_OK;
}

// The result is the node's own content, not a copy. Elements give null because their text lies in
// child nodes.
const char *text_of(const xmlNode *n) {
  switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return C(n->content);
    default:
      return nullptr;
  }
}

const char *attr_value(const xmlAttr *a) {
  // An attribute without children has an empty value; answering "" keeps it apart from the null
  // that XmlDomGetAttrNS gives for an absent attribute.
  if (!a->children) return "";
  if (!a->children->next && a->children->type == XML_TEXT_NODE) return C(a->children->content);
  return nullptr;  // entity references: the layer never builds them
}

constexpr uint32_t kLpxMagic = 0x4c50584du;  // "LPXM"

}  // namespace

// A memory context owns the chain of blocks taken through it. Its memory comes from the XML
// context x, so it must be ended while x still lives.
struct LpxMem {
  uint32_t magic;
  XmlCtx *x;
  struct Blk *blocks;
};

// Header placed directly before each payload. Links both ways let LpxMemFree take out one block
// without walking the chain.
struct Blk {
  Blk *prev, *next;
  const LpxMemType *type;
  size_t pad;                        // keeps the payload 16-byte aligned
};
// With 8-byte pointers the header is 4 * 8 = 32 bytes, so a payload is aligned to 16 whenever the
// allocator's block is.
static_assert(sizeof(Blk) % 16 == 0, "payload alignment");

extern "C" {

uint32_t XmlCtxGetTag(const XmlCtx *x) { return x ? x->magic : 0; }

XmlNode *XmlCreateDocumentNS(XmlCtx *x, int *err, const char *uri, const char *qname) {
  // Set before the checks so that a bad argument is already reported when they return early.
  if (err) *err = XMLERR_NULL_ARG;
  if (!ctx_ok(x) || !qname) return nullptr;
  XmlNode *d = XmlCreateDocument(x, err);
  if (!d) return nullptr;
  Entry e(x);
  xmlDocPtr doc = reinterpret_cast<xmlDocPtr>(d);
  xmlNodePtr root = new_elem(doc, uri, qname);
  if (!root) {
    // The document leaves the context's tracking list before it is freed; otherwise releasing that
    // list would free it a second time.
    untrack(&x->tracked, doc);
    xmllib().xmlFreeDoc(doc);
    if (err) *err = XMLERR_NO_MEMORY;
    return nullptr;
  }
  xmllib().xmlDocSetRootElement(doc, root);
  if (err) *err = XMLERR_OK;
  return d;
}

XmlNode *XmlDomCreateElemNS(XmlCtx *x, XmlNode *doc, const char *uri, const char *qname) {
  if (!ctx_ok(x) || !doc || !qname) return nullptr;
  Entry e(x);
  return X(new_elem(reinterpret_cast<xmlDocPtr>(doc), uri, qname));
}

XmlNode *XmlDomAddTextElem(XmlCtx *x, XmlNode *parent, const char *uri, const char *qname,
                           const char *text) {
  if (!ctx_ok(x) || !is_elem(parent) || !qname || !text) return nullptr;
  Entry e(x);
  xmlNodePtr el = new_elem(N(parent)->doc, uri, qname);
  if (!el) return nullptr;
  xmlNodePtr t = xmllib().xmlNewDocText(N(parent)->doc, U(text));
  // The new element is in no tree yet, so nothing else would free it.
  if (!t) {
    xmllib().xmlFreeNode(el);
    return nullptr;
  }
  // The text goes in first, so the parent only ever receives a finished element.
  xmllib().xmlAddChild(el, t);
  return X(xmllib().xmlAddChild(N(parent), el));
}

const char *XmlDomGetLocalName(XmlCtx *, const XmlNode *node) {
  if (!node) return nullptr;
  int t = N(node)->type;
  return t == XML_ELEMENT_NODE || t == XML_ATTRIBUTE_NODE ? C(N(node)->name) : nullptr;
}

const char *XmlDomGetNamespaceURI(XmlCtx *, const XmlNode *node) {
  if (!node) return nullptr;
  int t = N(node)->type;
  // Only elements and attributes are let through, because other kinds, such as a document, hold
  // different data where the ns field would be.
  if (t != XML_ELEMENT_NODE && t != XML_ATTRIBUTE_NODE) return nullptr;
  return N(node)->ns ? C(N(node)->ns->href) : nullptr;
}

const char *XmlDomGetPrefix(XmlCtx *, const XmlNode *node) {
  if (!node) return nullptr;
  int t = N(node)->type;
  if (t != XML_ELEMENT_NODE && t != XML_ATTRIBUTE_NODE) return nullptr;
  // Null means either no namespace or one without a prefix; XmlDomGetNamespaceURI tells the two
  // apart.
  return N(node)->ns ? C(N(node)->ns->prefix) : nullptr;
}

const char *XmlDomGetNodeValue(XmlCtx *, const XmlNode *node) {
  return node ? text_of(N(node)) : nullptr;
}

XmlNode *XmlDomGetOwnerDocument(XmlCtx *, const XmlNode *node) {
  // In libxml2 a document's doc field points to itself, so a document is its own owner here.
  return node ? X(N(node)->doc) : nullptr;
}

size_t XmlDomNumChildNodes(XmlCtx *, const XmlNode *node) {
  // The children of an attribute are the pieces of its value, not child nodes in the DOM sense.
  if (!node || N(node)->type == XML_ATTRIBUTE_NODE) return 0;
  size_t n = 0;
  for (xmlNodePtr c = N(node)->children; c; c = c->next) ++n;
  return n;
}

XmlNode *XmlDomRemoveChild(XmlCtx *x, XmlNode *parent, XmlNode *child) {
  // An attribute's parent is its element too, so the parent test alone would let attributes
  // through.
  if (!ctx_ok(x) || !parent || !child || N(child)->parent != N(parent) ||
      N(child)->type == XML_ATTRIBUTE_NODE)
    return nullptr;
  // The child stays allocated and now belongs to the caller, who can insert it again or pass it to
  // XmlDomFreeNode.
  xmllib().xmlUnlinkNode(N(child));
  return child;
}

XmlNode *XmlDomReplaceChild(XmlCtx *x, XmlNode *parent, XmlNode *newchild, XmlNode *oldchild) {
  if (!ctx_ok(x) || !is_elem(parent) || !is_elem(newchild) || !oldchild ||
      N(oldchild)->parent != N(parent) || newchild == oldchild)
    return nullptr;
  // Walks from parent up to the root: putting an ancestor, or parent itself, beneath parent would
  // turn the tree into a cycle.
  for (xmlNodePtr a = N(parent); a; a = a->parent)
    if (a == N(newchild)) return nullptr;
  Entry e(x);
  // The new child may already sit elsewhere, even beside oldchild, so it is taken out of its old
  // place first.
  xmllib().xmlUnlinkNode(N(newchild));
  xmllib().xmlReplaceNode(N(oldchild), N(newchild));
  return oldchild;
}

void XmlDomFreeNode(XmlCtx *x, XmlNode *node) {
  // Refuses a node that still has a parent, since the tree would keep pointing at freed memory,
  // and documents, which XmlFreeDocument handles.
  if (!ctx_ok(x) || !node || N(node)->parent || N(node)->type == XML_DOCUMENT_NODE) return;
  Entry e(x);
  xmllib().xmlFreeNode(N(node));
}

int XmlDomSetAttr(XmlCtx *x, XmlNode *elem, const char *qname, const char *value) {
  if (!ctx_ok(x) || !is_elem(elem) || !qname || !value) return XMLERR_NULL_ARG;
  Entry e(x);
  // libxml2 keeps declarations in the element's nsDef list, not among its attributes, so these
  // names take their own path.
  if (strcmp(qname, "xmlns") == 0 || strncmp(qname, "xmlns:", 6) == 0)
    return declare(N(elem), qname, value);
  xmlAttrPtr a = find_attr_q(N(elem), qname);
  if (a) return xmllib().xmlSetNsProp(N(elem), a->ns, a->name, U(value)) ? XMLERR_OK : XMLERR_NO_MEMORY;
  return xmllib().xmlNewProp(N(elem), U(qname), U(value)) ? XMLERR_OK : XMLERR_NO_MEMORY;
}

int XmlDomSetAttrNS(XmlCtx *x, XmlNode *elem, const char *uri, const char *qname,
                    const char *value) {
  if (!ctx_ok(x) || !is_elem(elem) || !qname || !value) return XMLERR_NULL_ARG;
  Entry e(x);
  if (uri && strcmp(uri, XMLNS_XMLNS) == 0) return declare(N(elem), qname, value);
  xmlChar *prefix = nullptr;
  const char *local = split(qname, &prefix);
  xmlNsPtr ns = uri ? ns_for(N(elem)->doc, N(elem), uri, prefix) : nullptr;
  xmllib_free(prefix);
  if (uri && !ns) return XMLERR_NO_MEMORY;
  // Setting the value leaves an existing attribute's namespace object alone, so the new prefix is
  // put in here: "a:id" set again as "b:id" with the same URI stays one attribute, now with prefix
  // b.
  if (xmlAttrPtr a = find_attr(N(elem), uri, local)) a->ns = ns;
  return xmllib().xmlSetNsProp(N(elem), ns, U(local), U(value)) ? XMLERR_OK : XMLERR_NO_MEMORY;
}

const char *XmlDomGetAttrNS(XmlCtx *, const XmlNode *elem, const char *uri, const char *local) {
  if (!is_elem(elem) || !local) return nullptr;
  xmlAttrPtr a = find_attr(N(elem), uri, local);
  return a ? attr_value(a) : nullptr;
}

int XmlDomRemoveAttr(XmlCtx *x, XmlNode *elem, const char *qname) {
  if (!ctx_ok(x) || !is_elem(elem) || !qname) return XMLERR_NULL_ARG;
  Entry e(x);
  // An absent attribute is no error. Removal also frees the attribute, so a value pointer read
  // from it earlier is dead afterwards.
  if (xmlAttrPtr a = find_attr_q(N(elem), qname)) xmllib().xmlRemoveProp(a);
  return XMLERR_OK;
}

int XmlDomRemoveAttrNS(XmlCtx *x, XmlNode *elem, const char *uri, const char *local) {
  if (!ctx_ok(x) || !is_elem(elem) || !local) return XMLERR_NULL_ARG;
  Entry e(x);
  if (xmlAttrPtr a = find_attr(N(elem), uri, local)) xmllib().xmlRemoveProp(a);
  return XMLERR_OK;
}

XmlNodeList *XmlDomGetChildrenByTagNS(XmlCtx *x, XmlNode *node, const char *uri,
                                      const char *local) {
  if (!ctx_ok(x) || !node || !local || N(node)->type == XML_ATTRIBUTE_NODE) return nullptr;
  bool any = strcmp(local, "*") == 0;
  // One test serves both the counting and the filling pass, so the second pass cannot write more
  // items than were allocated.
  auto match = [&](xmlNodePtr c) {
    return c->type == XML_ELEMENT_NODE && (any || xmllib().xmlStrEqual(c->name, U(local))) &&
           ns_match(c->ns, uri);
  };
  size_t n = 0;
  for (xmlNodePtr c = N(node)->children; c; c = c->next)
    if (match(c)) ++n;
  // The struct already declares one item, so at least one slot is allocated. No match gives a list
  // of length 0; null means a bad argument or no memory.
  XmlNodeList *l = static_cast<XmlNodeList *>(
      TvkMemAlloc(x, offsetof(XmlNodeList, items) + (n ? n : 1) * sizeof(xmlNodePtr)));
  if (!l) return nullptr;
  // The length doubles as the write index and ends equal to n. The list is a snapshot that later
  // tree changes do not update.
  l->n = 0;
  for (xmlNodePtr c = N(node)->children; c; c = c->next)
    if (match(c)) l->items[l->n++] = c;
  return l;
}

void XmlDomFreeNodeList(XmlCtx *x, XmlNodeList *list) {
  if (list) TvkMemFree(x, list);
}

int XmlDomHasDoctype(XmlCtx *, const XmlNode *doc) {
  if (!doc || N(doc)->type != XML_DOCUMENT_NODE) return 0;
  const xmlDoc *d = reinterpret_cast<const xmlDoc *>(doc);
  // A declaration can show as either subset or as a DTD node among the children, so both places
  // are checked.
  if (d->intSubset || d->extSubset) return 1;
  for (xmlNodePtr c = d->children; c; c = c->next)
    if (c->type == XML_DTD_NODE) return 1;
  return 0;
}

const char *XmlDomSaveString(XmlCtx *x, XmlNode *doc, const char *s) {
  if (!ctx_ok(x) || !doc || !s) return nullptr;
  Entry e(x);
  xmlDocPtr d = reinterpret_cast<xmlDocPtr>(doc);
  // The dictionary goes with the document.
  if (!d->dict) {
    d->dict = xmllib().xmlDictCreate();
    if (!d->dict) return nullptr;
  }
  // The dictionary keeps one copy per distinct text, so equal strings share a pointer; callers
  // must neither change nor free it.
  return C(xmllib().xmlDictLookup(d->dict, U(s), -1));
}

void *TvkMemAlloc(XmlCtx *x, size_t size) {
  if (!ctx_ok(x)) return nullptr;
  // A request for 0 bytes asks for 1, so a null result is not mistaken for an empty block.
  return x->mem->alloc(x->mem->memctx, size ? size : 1);
}

void TvkMemFree(XmlCtx *x, void *p) {
  if (ctx_ok(x) && p) x->mem->free_fn(x->mem->memctx, p);
}

LpxMem *LpxMemInit1(XmlCtx *x, int) {
  LpxMem *m = static_cast<LpxMem *>(TvkMemAlloc(x, sizeof(LpxMem)));
  if (!m) return nullptr;
  m->magic = kLpxMagic;
  m->x = x;
  m->blocks = nullptr;
  return m;
}

void *LpxMemAlloc(LpxMem *m, const LpxMemType *type, size_t size) {
  // The size limit keeps header plus payload from wrapping round to a tiny block.
  if (!m || m->magic != kLpxMagic || size > SIZE_MAX - sizeof(Blk)) return nullptr;
  Blk *b = static_cast<Blk *>(TvkMemAlloc(m->x, sizeof(Blk) + size));
  if (!b) return nullptr;
  b->prev = nullptr;
  b->next = m->blocks;
  if (m->blocks) m->blocks->prev = b;
  m->blocks = b;
  b->type = type;
  return b + 1;
}

void LpxMemFree(LpxMem *m, void *p) {
  if (!m || m->magic != kLpxMagic || !p) return;
  // p must come from LpxMemAlloc on this same m: the header is found by stepping back one Blk.
  Blk *b = static_cast<Blk *>(p) - 1;
  // No previous block means b heads the chain, so the head itself moves on.
  if (b->prev) b->prev->next = b->next;
  else m->blocks = b->next;
  if (b->next) b->next->prev = b->prev;
  TvkMemFree(m->x, b);
}

void LpxMemTerm(LpxMem *m) {
  if (!m || m->magic != kLpxMagic) return;
  while (Blk *b = m->blocks) {
    // The next link is read before the block holding it is freed.
    m->blocks = b->next;
    TvkMemFree(m->x, b);
  }
  m->magic = 0;
  TvkMemFree(m->x, m);
}

char *XmlEncodeString(XmlCtx *x, LpxMem *m, const char *s) {
  if (!ctx_ok(x) || !s) return nullptr;
  // Contexts hold their data in UTF-8, the encoding of the text given.
  size_t n = strlen(s) + 1;
  char *out = static_cast<char *>(LpxMemAlloc(m, nullptr, n));
  // n counts the terminator, so "abc" copies 4 bytes and the result is already ended.
  if (out) memcpy(out, s, n);
  return out;
}

int XmlErrMsg(XmlCtx *x, int code, const char *arg) {
  // The code comes back even without a valid context, so a caller can return the result of this
  // call directly.
  if (!ctx_ok(x)) return code;
  x->errcode = code;
  // Cutting the argument at 200 bytes keeps the closing quote: 10 for "XML error ", up to 11 for
  // the number, 3 for the colon, space and quote, 200 and 1 make 225, under the 256 of lasterr.
  if (arg)
    snprintf(x->lasterr, sizeof x->lasterr, "XML error %d: \"%.200s\"", code, arg);
  else
    snprintf(x->lasterr, sizeof x->lasterr, "XML error %d", code);
  // Called after both fields are stored, so the handler can already read the number with
  // XmlErrGet. The message lies in the context's buffer, which the next XmlErrMsg overwrites.
  if (x->eh) x->eh(x->ectx, x->lasterr);
  return code;
}

// Reading does not clear the number.
int XmlErrGet(XmlCtx *x, void *) { return ctx_ok(x) ? x->errcode : 0; }

}  // extern "C"
