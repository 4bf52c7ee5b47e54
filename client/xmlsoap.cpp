// SOAP layer: messages are documents of the caller's XML context; every
// name the layer compares or writes is held by the SOAP context, encoded
// once. Contexts and connections are checked against a list of the live
// ones before their tag is read, so a destroyed one answers 700 without its
// memory being touched.
#include "client/xmlsoap.h"

#include <cstdarg>
#include <cstring>
#include <mutex>

namespace {

enum Name {
  ENV_NS, OTHER_NS, XMLNS_ENV,
  Q_ENVELOPE, Q_HEADER, Q_BODY, Q_FAULT, Q_VALUE, Q_TEXT, Q_ROLE,
  Q_CODE, Q_REASON, Q_NODE, Q_DETAIL,
  L_CODE, L_REASON, L_NODE, L_DETAIL,
  L_ENVELOPE, L_HEADER, L_BODY, L_FAULT, L_VALUE, L_TEXT, L_ROLE, L_LANG,
  Q_ROLEATTR, L_ROLEATTR, ROLE_NONE, ROLE_NEXT, ROLE_ULT,
  Q_MU, L_MU, Q_RELAY, L_RELAY,
  Q_XMLLANG, NS_XML, XMLNS_PFX, XMLNS, NS_XMLNS,
  V_TRUE, V_ONE, V_STAR,
  N_NAMES
};

#define SOAP12_NS "http://www.w3.org/2003/05/soap-envelope"
#define SOAP11_NS "http://schemas.xmlsoap.org/soap/envelope/"

// Index 0: SOAP 1.1, 1: SOAP 1.2.
const char *const kNames[2][N_NAMES] = {
    {SOAP11_NS, SOAP12_NS, "xmlns:env",
     "env:Envelope", "env:Header", "env:Body", "env:Fault", "env:Value", "env:Text", "env:Role",
     "faultcode", "faultstring", "faultactor", "detail",
     "faultcode", "faultstring", "faultactor", "detail",
     "Envelope", "Header", "Body", "Fault", "Value", "Text", "Role", "lang",
     "env:actor", "actor", "http://schemas.xmlsoap.org/soap/actor/none",
     "http://schemas.xmlsoap.org/soap/actor/next",
     "http://schemas.xmlsoap.org/soap/actor/ultimateReceiver",
     "env:mustUnderstand", "mustUnderstand", "env:relay", "relay",
     "xml:lang", XMLNS_XML, "xmlns:", "xmlns", XMLNS_XMLNS,
     "true", "1", "*"},
    {SOAP12_NS, SOAP11_NS, "xmlns:env",
     "env:Envelope", "env:Header", "env:Body", "env:Fault", "env:Value", "env:Text", "env:Role",
     "env:Code", "env:Reason", "env:Node", "env:Detail",
     "Code", "Reason", "Node", "Detail",
     "Envelope", "Header", "Body", "Fault", "Value", "Text", "Role", "lang",
     "env:role", "role", SOAP12_NS "/role/none", SOAP12_NS "/role/next",
     SOAP12_NS "/role/ultimateReceiver",
     "env:mustUnderstand", "mustUnderstand", "env:relay", "relay",
     "xml:lang", XMLNS_XML, "xmlns:", "xmlns", XMLNS_XMLNS,
     "true", "1", "*"},
};

const LpxMemType xmlsoap_mt_con = {"xmlsoapcon"};

// A namespace declaration's attribute name, terminator included.
constexpr size_t kNsWork = 1024;

}  // namespace

struct xmlsoapcon {
  uint32_t tag;
  int kind;
  const char *url;
  XmlUrlCon *ucon;
  char *buf;
  size_t bufsize;
  int owned;
  xmlsoapcon *next;                  // the context's live connections
};

struct xmlsoapctx {
  uint32_t tag;
  int version;
  void *caller;
  XmlCtx *xctx;
  LpxMem *mem;
  int debug;
  size_t bufsize;
  const char *n[N_NAMES];
  xmlsoapctx *next;                  // the live contexts
  xmlsoapcon *cons;
};

namespace {

std::mutex g_live_mu;
xmlsoapctx *g_live = nullptr;

bool live(const xmlsoapctx *c) {
  if (!c) return false;
  std::lock_guard<std::mutex> g(g_live_mu);
  for (xmlsoapctx *p = g_live; p; p = p->next)
    if (p == c) return p->tag == XMLSOAP_CTX_TAG;
  return false;
}

bool live_con(const xmlsoapctx *c, const xmlsoapcon *con) {
  if (!con) return false;
  for (xmlsoapcon *p = c->cons; p; p = p->next)
    if (p == con) return p->tag == XMLSOAP_CON_TAG;
  return false;
}

void unlink_con(xmlsoapctx *c, xmlsoapcon *con) {
  for (xmlsoapcon **p = &c->cons; *p; p = &(*p)->next)
    if (*p == con) {
      *p = con->next;
      return;
    }
}

bool eq(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }

// Children and siblings with comments skipped.
XmlNode *first(XmlCtx *x, XmlNode *n) {
  XmlNode *c = XmlDomGetFirstChild(x, n);
  while (c && XmlDomGetNodeType(x, c) == XMLDOM_COMMENT) c = XmlDomGetNextSibling(x, c);
  return c;
}

XmlNode *next(XmlCtx *x, XmlNode *n) {
  XmlNode *c = XmlDomGetNextSibling(x, n);
  while (c && XmlDomGetNodeType(x, c) == XMLDOM_COMMENT) c = XmlDomGetNextSibling(x, c);
  return c;
}

bool is(const xmlsoapctx *c, XmlNode *n, Name local, const char *ns) {
  return n && XmlDomGetNodeType(c->xctx, n) == XMLDOM_ELEMENT &&
         eq(XmlDomGetLocalName(c->xctx, n), c->n[local]) &&
         (ns ? eq(XmlDomGetNamespaceURI(c->xctx, n), ns)
             : XmlDomGetNamespaceURI(c->xctx, n) == nullptr);
}

XmlNode *envelope(const xmlsoapctx *c, XmlNode *msg, int *err) {
  if (!msg) {
    *err = XMLSOAP_ERR_NULL;
    return nullptr;
  }
  XmlNode *root = XmlDomGetDocElem(c->xctx, msg);
  if (root && eq(XmlDomGetLocalName(c->xctx, root), c->n[L_ENVELOPE])) {
    const char *ns = XmlDomGetNamespaceURI(c->xctx, root);
    if (eq(ns, c->n[ENV_NS])) {
      *err = 0;
      return root;
    }
    if (eq(ns, c->n[OTHER_NS])) {
      *err = XMLSOAP_ERR_VERSION;
      return nullptr;
    }
  }
  *err = XMLSOAP_ERR_ENVELOPE;
  return nullptr;
}

XmlNode *header(const xmlsoapctx *c, XmlNode *msg, int *err) {
  XmlNode *env = envelope(c, msg, err);
  if (!env) return nullptr;
  XmlNode *h = first(c->xctx, env);
  if (!is(c, h, L_HEADER, c->n[ENV_NS])) {
    *err = XMLSOAP_ERR_HEADER;
    return nullptr;
  }
  return h;
}

XmlNode *body(const xmlsoapctx *c, XmlNode *msg, int *err) {
  XmlNode *env = envelope(c, msg, err);
  if (!env) return nullptr;
  XmlNode *b = first(c->xctx, env);
  if (b && eq(XmlDomGetLocalName(c->xctx, b), c->n[L_HEADER])) b = next(c->xctx, b);
  if (!is(c, b, L_BODY, c->n[ENV_NS])) {
    *err = XMLSOAP_ERR_BODY;
    return nullptr;
  }
  return b;
}

// The elements of a node with a namespace and local name, as an owned list.
struct List {
  XmlCtx *x;
  XmlNodeList *l;
  List(XmlCtx *x_, XmlNode *n, const char *ns, const char *local)
      : x(x_), l(XmlDomGetChildrenByTagNS(x_, n, ns, local)) {}
  ~List() { XmlDomFreeNodeList(x, l); }
  List(const List &) = delete;
  List &operator=(const List &) = delete;
  size_t size() const { return XmlDomGetNodeListLength(x, l); }
  XmlNode *operator[](size_t i) const { return XmlDomGetNodeListItem(x, l, i); }
};

XmlNode *add_entry(xmlsoapctx *c, XmlNode *msg, const char *qname, const char *uri, int *err,
                   bool to_header) {
  if (!live(c)) {
    *err = XMLSOAP_ERR_CTX;
    return nullptr;
  }
  if (!qname) {
    *err = XMLSOAP_ERR_NULL;
    return nullptr;
  }
  XmlNode *part = to_header ? header(c, msg, err) : body(c, msg, err);
  if (!part) return nullptr;
  XmlCtx *x = c->xctx;
  XmlNode *el = XmlDomCreateElemNS(x, msg, uri, qname);
  if (!el) {
    *err = XMLSOAP_ERR_NULL;
    return nullptr;
  }
  if (uri) {
    const char *prefix = XmlDomGetPrefix(x, el);
    char work[kNsWork];
    size_t need = prefix ? strlen(c->n[XMLNS_PFX]) + strlen(prefix) : strlen(c->n[XMLNS]);
    if (need >= sizeof work) {
      XmlDomFreeNode(x, el);
      *err = XMLSOAP_ERR_NSLEN;
      return nullptr;
    }
    if (prefix) {
      strcpy(work, c->n[XMLNS_PFX]);
      strcat(work, prefix);
    } else {
      strcpy(work, c->n[XMLNS]);
    }
    const char *name = XmlDomSaveString(x, msg, work);
    if (!name || XmlDomSetAttrNS(x, el, c->n[NS_XMLNS], name, uri) != 0) {
      XmlDomFreeNode(x, el);
      *err = XMLSOAP_ERR_NULL;
      return nullptr;
    }
  }
  XmlDomAppendChild(x, part, el);
  *err = 0;
  return el;
}

XmlNode *get_entry(xmlsoapctx *c, XmlNode *msg, const char *uri, const char *local, int *err,
                   bool in_header) {
  if (!live(c)) {
    *err = XMLSOAP_ERR_CTX;
    return nullptr;
  }
  XmlNode *part = in_header ? header(c, msg, err) : body(c, msg, err);
  if (!part) return nullptr;
  if (!local) {
    *err = XMLSOAP_ERR_NULL;
    return nullptr;
  }
  List l(c->xctx, part, uri, local);
  if (!l.size()) {
    *err = XMLSOAP_ERR_NOELEM;
    return nullptr;
  }
  *err = 0;
  return l[0];
}

int set_bool(xmlsoapctx *c, XmlNode *elem, int flag, const char *qname) {
  if (!elem || !qname) return XMLSOAP_ERR_NULL;
  if (flag) return XmlDomSetAttrNS(c->xctx, elem, c->n[ENV_NS], qname, c->n[V_TRUE]) ? 1 : 0;
  // A false flag takes away an earlier true one: the message says what the
  // caller set.
  const char *colon = strchr(qname, ':');
  return XmlDomRemoveAttrNS(c->xctx, elem, c->n[ENV_NS], colon ? colon + 1 : qname) ? 1 : 0;
}

int get_bool(xmlsoapctx *c, XmlNode *elem, const char *local, int *flag) {
  if (!elem || !local || !flag) return XMLSOAP_ERR_NULL;
  const char *v = XmlDomGetAttrNS(c->xctx, elem, c->n[ENV_NS], local);
  *flag = eq(v, c->n[V_TRUE]) || eq(v, c->n[V_ONE]);
  return 0;
}

// The message's one fault.
int find_fault(xmlsoapctx *c, XmlNode *msg, XmlNode **fault) {
  int err;
  XmlNode *b = body(c, msg, &err);
  if (!b) return err;
  List l(c->xctx, b, c->n[ENV_NS], c->n[L_FAULT]);
  if (!l.size()) return XMLSOAP_ERR_NOFAULT;
  if (l.size() > 1) return XMLSOAP_ERR_FAULTS;
  if (c->version == 1 && XmlDomNumChildNodes(c->xctx, b) != 1) return XMLSOAP_ERR_NOTONLY;
  *fault = l[0];
  return 0;
}

const char *ns12(const xmlsoapctx *c) { return c->version == 1 ? c->n[ENV_NS] : nullptr; }

}  // namespace

extern "C" {

xmlsoapctx *XmlSoapCreateCtx(XmlCtx *xctx, int *err, void *caller, ...) {
  if (!err) return nullptr;
  if (!xctx || XmlCtxGetTag(xctx) != XMLCTX_TAG) {
    *err = XMLSOAP_ERR_NULL;
    return nullptr;
  }
  if (!caller) {
    *err = XmlErrMsg(xctx, XMLSOAP_ERR_NULL, nullptr);
    return nullptr;
  }
  int version = 1, debug = 0;
  size_t bufsize = 65536;
  va_list ap;
  va_start(ap, caller);
  for (;;) {
    const char *name = va_arg(ap, const char *);
    if (!name) break;
    void *v = va_arg(ap, void *);
    if (strcmp(name, "debug_level") == 0) {
      debug = int(reinterpret_cast<intptr_t>(v));
    } else if (strcmp(name, "buffer_size") == 0) {
      bufsize = reinterpret_cast<uintptr_t>(v);
    } else if (strcmp(name, "version") == 0) {
      const char *t = static_cast<const char *>(v);
      if (eq(t, "1.1")) {
        version = 0;
      } else if (eq(t, "1.2")) {
        version = 1;
      } else {
        va_end(ap);
        *err = XmlErrMsg(xctx, XMLSOAP_ERR_VERSION, t);
        return nullptr;
      }
    } else {
      va_end(ap);
      *err = XmlErrMsg(xctx, XMLSOAP_ERR_PROP, name);
      return nullptr;
    }
  }
  va_end(ap);
  xmlsoapctx *c = static_cast<xmlsoapctx *>(TvkMemAlloc(xctx, sizeof(xmlsoapctx)));
  if (!c) {
    *err = XMLSOAP_ERR_NULL;
    return nullptr;
  }
  memset(c, 0, sizeof *c);
  c->version = version;
  c->debug = debug;
  c->bufsize = bufsize;
  c->mem = LpxMemInit1(xctx, 0);
  bool ok = c->mem != nullptr;
  for (int i = 0; ok && i < N_NAMES; ++i)
    ok = (c->n[i] = XmlEncodeString(xctx, c->mem, kNames[version][i])) != nullptr;
  if (!ok) {
    LpxMemTerm(c->mem);
    TvkMemFree(xctx, c);
    *err = XMLSOAP_ERR_NULL;
    return nullptr;
  }
  c->caller = caller;
  c->xctx = xctx;
  c->tag = XMLSOAP_CTX_TAG;
  {
    std::lock_guard<std::mutex> g(g_live_mu);
    c->next = g_live;
    g_live = c;
  }
  *err = 0;
  return c;
}

int XmlSoapDestroyCtx(xmlsoapctx *c) {
  {
    std::lock_guard<std::mutex> g(g_live_mu);
    xmlsoapctx **p = &g_live;
    while (*p && *p != c) p = &(*p)->next;
    if (!c || !*p || c->tag != XMLSOAP_CTX_TAG) return XMLSOAP_ERR_CTX;
    *p = c->next;
  }
  // Connections left open go with their context, transport and all.
  while (xmlsoapcon *con = c->cons) {
    c->cons = con->next;
    if (con->owned) TvkMemFree(c->xctx, con->buf);
    XmlUrlTermCon(con->ucon);
    con->tag = XMLSOAP_DEAD_TAG;
  }
  LpxMemTerm(c->mem);
  c->tag = XMLSOAP_DEAD_TAG;
  TvkMemFree(c->xctx, c);
  return 0;
}

XmlNode *XmlSoapCreateMsg(xmlsoapctx *c, int *err) {
  if (!err) return nullptr;
  if (!live(c)) {
    *err = XMLSOAP_ERR_CTX;
    return nullptr;
  }
  XmlCtx *x = c->xctx;
  XmlNode *doc = XmlCreateDocumentNS(x, err, c->n[ENV_NS], c->n[Q_ENVELOPE]);
  if (!doc) return nullptr;
  XmlNode *root = XmlDomGetDocElem(x, doc);
  XmlNode *h = XmlDomCreateElemNS(x, doc, c->n[ENV_NS], c->n[Q_HEADER]);
  XmlNode *b = XmlDomCreateElemNS(x, doc, c->n[ENV_NS], c->n[Q_BODY]);
  if (!h || !b || XmlDomSetAttrNS(x, root, c->n[NS_XMLNS], c->n[XMLNS_ENV], c->n[ENV_NS]) != 0) {
    if (h) XmlDomFreeNode(x, h);
    if (b) XmlDomFreeNode(x, b);
    XmlFreeDocument(x, doc);
    *err = XMLSOAP_ERR_NULL;
    return nullptr;
  }
  XmlDomAppendChild(x, root, h);
  XmlDomAppendChild(x, root, b);
  *err = 0;
  return doc;
}

int XmlSoapDestroyMsg(xmlsoapctx *c, XmlNode *msg) {
  if (!live(c)) return XMLSOAP_ERR_CTX;
  if (!msg) return XMLSOAP_ERR_NULL;
  XmlFreeDocument(c->xctx, msg);
  return 0;
}

XmlNode *XmlSoapGetEnvelope(xmlsoapctx *c, XmlNode *msg, int *err) {
  if (!err) return nullptr;
  if (!live(c)) {
    *err = XMLSOAP_ERR_CTX;
    return nullptr;
  }
  return envelope(c, msg, err);
}

XmlNode *XmlSoapGetHeader(xmlsoapctx *c, XmlNode *msg, int *err) {
  if (!err) return nullptr;
  if (!live(c)) {
    *err = XMLSOAP_ERR_CTX;
    return nullptr;
  }
  return header(c, msg, err);
}

XmlNode *XmlSoapGetBody(xmlsoapctx *c, XmlNode *msg, int *err) {
  if (!err) return nullptr;
  if (!live(c)) {
    *err = XMLSOAP_ERR_CTX;
    return nullptr;
  }
  return body(c, msg, err);
}

XmlNode *XmlSoapAddHeaderElement(xmlsoapctx *c, XmlNode *msg, const char *qname, const char *uri,
                                 int *err) {
  return err ? add_entry(c, msg, qname, uri, err, true) : nullptr;
}

XmlNode *XmlSoapAddBodyElement(xmlsoapctx *c, XmlNode *msg, const char *qname, const char *uri,
                               int *err) {
  return err ? add_entry(c, msg, qname, uri, err, false) : nullptr;
}

XmlNode *XmlSoapGetHeaderElement(xmlsoapctx *c, XmlNode *msg, const char *uri, const char *local,
                                 int *err) {
  return err ? get_entry(c, msg, uri, local, err, true) : nullptr;
}

XmlNode *XmlSoapGetBodyElement(xmlsoapctx *c, XmlNode *msg, const char *uri, const char *local,
                               int *err) {
  return err ? get_entry(c, msg, uri, local, err, false) : nullptr;
}

int XmlSoapGetRole(xmlsoapctx *c, XmlNode *elem, int *role) {
  if (!live(c)) return XMLSOAP_ERR_CTX;
  if (!elem || !role) return XMLSOAP_ERR_NULL;
  const char *v = XmlDomGetAttrNS(c->xctx, elem, c->n[ENV_NS], c->n[L_ROLEATTR]);
  if (!v || eq(v, c->n[ROLE_ULT])) *role = XMLSOAP_ROLE_ULT;
  else if (eq(v, c->n[ROLE_NONE])) *role = XMLSOAP_ROLE_NONE;
  else if (eq(v, c->n[ROLE_NEXT])) *role = XMLSOAP_ROLE_NEXT;
  else *role = XMLSOAP_ROLE_OTHER;
  return 0;
}

int XmlSoapSetRole(xmlsoapctx *c, XmlNode *elem, int role) {
  if (!live(c)) return XMLSOAP_ERR_CTX;
  if (!elem) return XMLSOAP_ERR_NULL;
  switch (role) {
    case XMLSOAP_ROLE_DEFAULT:
    case XMLSOAP_ROLE_ULT:
      // By namespace and name, so that a received entry's attribute goes
      // whatever its prefix.
      return XmlDomRemoveAttrNS(c->xctx, elem, c->n[ENV_NS], c->n[L_ROLEATTR]) ? 1 : 0;
    case XMLSOAP_ROLE_NONE:
    case XMLSOAP_ROLE_NEXT:
      return XmlDomSetAttrNS(c->xctx, elem, c->n[ENV_NS], c->n[Q_ROLEATTR],
                             c->n[role == XMLSOAP_ROLE_NONE ? ROLE_NONE : ROLE_NEXT])
                 ? 1
                 : 0;
    default:
      return XMLSOAP_ERR_ROLE;
  }
}

int XmlSoapGetMustUnderstand(xmlsoapctx *c, XmlNode *elem, int *flag) {
  if (!live(c)) return XMLSOAP_ERR_CTX;
  return get_bool(c, elem, c->n[L_MU], flag);
}

int XmlSoapSetMustUnderstand(xmlsoapctx *c, XmlNode *elem, int flag) {
  if (!live(c)) return XMLSOAP_ERR_CTX;
  return set_bool(c, elem, flag, c->n[Q_MU]);
}

int XmlSoapGetRelay(xmlsoapctx *c, XmlNode *elem, int *flag) {
  if (!live(c)) return XMLSOAP_ERR_CTX;
  return get_bool(c, elem, c->n[L_RELAY], flag);
}

int XmlSoapSetRelay(xmlsoapctx *c, XmlNode *elem, int flag) {
  if (!live(c)) return XMLSOAP_ERR_CTX;
  if (c->version == 0) return XMLSOAP_ERR_VERSION;
  return set_bool(c, elem, flag, c->n[Q_RELAY]);
}

// Their callers check the context; a dead one is still refused here
// rather than read.
int XmlSoapGetBoolean(xmlsoapctx *c, XmlNode *elem, const char *local, int *flag) {
  if (!live(c)) return XMLSOAP_ERR_NULL;
  return get_bool(c, elem, local, flag) ? XMLSOAP_ERR_NULL : 0;
}

int XmlSoapSetBoolean(xmlsoapctx *c, XmlNode *elem, int flag, const char *qname) {
  if (!live(c)) return XMLSOAP_ERR_NULL;
  return set_bool(c, elem, flag, qname) ? XMLSOAP_ERR_NULL : 0;
}

int XmlSoapGetText(XmlCtx *x, XmlNode *elem, const char **text) {
  XmlNode *t = elem ? first(x, elem) : nullptr;
  if (!t || XmlDomGetNodeType(x, t) != XMLDOM_TEXT || next(x, t)) return XMLSOAP_ERR_TEXT;
  if (text) *text = XmlDomGetNodeValue(x, t);
  return 0;
}

int XmlSoapSetFault(xmlsoapctx *c, XmlNode *msg, const char *node, const char *code,
                    const char *reason, const char *lang, const char *role, XmlNode *detail) {
  if (!live(c)) return XMLSOAP_ERR_CTX;
  if (!msg || !code || !reason || (c->version == 1 && !lang)) return XMLSOAP_ERR_NULL;
  int err;
  XmlNode *b = body(c, msg, &err);
  if (!b) return err;
  XmlCtx *x = c->xctx;
  const char *ns = c->n[ENV_NS];
  XmlNode *fault = XmlDomCreateElemNS(x, msg, ns, c->n[Q_FAULT]);
  if (!fault) return XMLSOAP_ERR_NULL;
  if (c->version == 1) {
    XmlNode *ce = XmlDomCreateElemNS(x, msg, ns, c->n[Q_CODE]);
    XmlNode *re = XmlDomCreateElemNS(x, msg, ns, c->n[Q_REASON]);
    XmlNode *te = nullptr;
    bool ok = ce && re && XmlDomAddTextElem(x, ce, ns, c->n[Q_VALUE], code) &&
              (te = XmlDomAddTextElem(x, re, ns, c->n[Q_TEXT], reason)) &&
              XmlDomSetAttrNS(x, te, c->n[NS_XML], c->n[Q_XMLLANG], lang) == 0;
    if (ce) XmlDomAppendChild(x, fault, ce);
    if (re) XmlDomAppendChild(x, fault, re);
    if (ok && node) ok = XmlDomAddTextElem(x, fault, ns, c->n[Q_NODE], node) != nullptr;
    if (ok && role) ok = XmlDomAddTextElem(x, fault, ns, c->n[Q_ROLE], role) != nullptr;
    if (ok && detail) {
      XmlNode *de = XmlDomCreateElemNS(x, msg, ns, c->n[Q_DETAIL]);
      ok = de && XmlDomAppendChild(x, de, detail) && XmlDomAppendChild(x, fault, de);
    }
    if (!ok) {
      XmlDomFreeNode(x, fault);
      return XMLSOAP_ERR_NULL;
    }
    while (XmlNode *ch = XmlDomGetFirstChild(x, b)) {
      XmlDomRemoveChild(x, b, ch);
      XmlDomFreeNode(x, ch);
    }
    XmlDomAppendChild(x, b, fault);
    return 0;
  }
  bool ok = XmlDomAddTextElem(x, fault, nullptr, c->n[Q_CODE], code) &&
            XmlDomAddTextElem(x, fault, nullptr, c->n[Q_REASON], reason);
  if (ok && node) ok = XmlDomAddTextElem(x, fault, nullptr, c->n[Q_NODE], node) != nullptr;
  if (ok && detail) {
    XmlNode *de = XmlDomCreateElemNS(x, msg, nullptr, c->n[Q_DETAIL]);
    ok = de && XmlDomAppendChild(x, de, detail) && XmlDomAppendChild(x, fault, de);
  }
  if (!ok) {
    XmlDomFreeNode(x, fault);
    return XMLSOAP_ERR_NULL;
  }
  List l(x, b, ns, c->n[L_FAULT]);
  if (l.size()) {
    XmlNode *old = l[0];
    XmlDomReplaceChild(x, b, fault, old);
    XmlDomFreeNode(x, old);
  } else {
    XmlDomAppendChild(x, b, fault);
  }
  return 0;
}

int XmlSoapHasFault(xmlsoapctx *c, XmlNode *msg, int *err) {
  if (!err) return 0;
  if (!live(c)) {
    *err = XMLSOAP_ERR_CTX;
    return 0;
  }
  XmlNode *f = nullptr;
  *err = find_fault(c, msg, &f);
  return *err == 0;
}

int XmlSoapGetFault(xmlsoapctx *c, XmlNode *msg, const char **code, const char **reason,
                    const char **lang, const char **node, const char **role, XmlNode **detail) {
  if (!live(c)) return XMLSOAP_ERR_CTX;
  XmlNode *f = nullptr;
  if (find_fault(c, msg, &f)) return XMLSOAP_ERR_NULL;
  XmlCtx *x = c->xctx;
  const char *ns = c->n[ENV_NS];
  bool v12 = c->version == 1;
  List kids(x, f, v12 ? ns : nullptr, c->n[V_STAR]);
  if (!kids.l) return XMLSOAP_ERR_FAULTFORM;
  if (v12) {
    List all(x, f, c->n[V_STAR], c->n[V_STAR]);
    if (all.size() != kids.size()) return XMLSOAP_ERR_FAULTFORM;
  }
  if (kids.size() < 2) return XMLSOAP_ERR_FAULTFORM;
  XmlNode *ce = kids[0];
  if (!eq(XmlDomGetLocalName(x, ce), c->n[L_CODE])) return XMLSOAP_ERR_FAULTFORM;
  XmlNode *codetext = ce;
  if (v12) {
    codetext = first(x, ce);
    if (!is(c, codetext, L_VALUE, ns)) return XMLSOAP_ERR_CODEREASON;
  }
  if (code) {
    if (int e = XmlSoapGetText(x, codetext, code)) return e;
  }
  XmlNode *re = kids[1];
  if (!eq(XmlDomGetLocalName(x, re), c->n[L_REASON])) return XMLSOAP_ERR_CODEREASON;
  XmlNode *chosen = re;
  if (v12) {
    List texts(x, re, ns, c->n[L_TEXT]);
    List elems(x, re, c->n[V_STAR], c->n[V_STAR]);
    if (!texts.size() || texts.size() != elems.size()) return XMLSOAP_ERR_CODEREASON;
    chosen = nullptr;
    const char *want = lang ? *lang : nullptr;
    const char *got = nullptr;
    for (size_t i = 0; i < texts.size(); ++i) {
      const char *l = XmlDomGetAttrNS(x, texts[i], c->n[NS_XML], c->n[L_LANG]);
      if (!l) return XMLSOAP_ERR_LANG;
      if (!chosen && (!want || eq(l, want))) {
        chosen = texts[i];
        got = l;
      }
    }
    if (!chosen) return XMLSOAP_ERR_LANG;
    if (lang) *lang = got;
  }
  if (reason) {
    if (int e = XmlSoapGetText(x, chosen, reason)) return e;
  }
  if (node) *node = nullptr;
  if (role) *role = nullptr;
  if (detail) *detail = nullptr;
  int stage = 0;
  for (size_t i = 2; i < kids.size(); ++i) {
    XmlNode *k = kids[i];
    const char *local = XmlDomGetLocalName(x, k);
    if (stage < 1 && eq(local, c->n[L_NODE])) {
      stage = 1;
      if (node)
        if (int e = XmlSoapGetText(x, k, node)) return e;
    } else if (v12 && stage < 2 && eq(local, c->n[L_ROLE])) {
      stage = 2;
      if (role)
        if (int e = XmlSoapGetText(x, k, role)) return e;
    } else if (stage < 3 && eq(local, c->n[L_DETAIL])) {
      stage = 3;
      if (detail) *detail = k;
    } else {
      return XMLSOAP_ERR_FAULTFORM;
    }
  }
  return 0;
}

int XmlSoapAddFaultReason(xmlsoapctx *c, XmlNode *msg, const char *reason, const char *lang) {
  if (!live(c)) return XMLSOAP_ERR_CTX;
  if (c->version == 0) return XMLSOAP_ERR_VERSION;
  if (!msg || !reason || !lang) return XMLSOAP_ERR_NULL;
  XmlNode *f = nullptr;
  if (int e = find_fault(c, msg, &f)) return e;
  XmlCtx *x = c->xctx;
  const char *ns = c->n[ENV_NS];
  XmlNode *k1 = first(x, f);
  XmlNode *re = k1 ? next(x, k1) : nullptr;
  if (!re || !is(c, re, L_REASON, ns)) return XMLSOAP_ERR_FAULTFORM;
  List texts(x, re, ns, c->n[L_TEXT]);
  for (size_t i = 0; i < texts.size(); ++i)
    if (eq(XmlDomGetAttrNS(x, texts[i], c->n[NS_XML], c->n[L_LANG]), lang))
      return XMLSOAP_ERR_DUPLANG;
  XmlNode *te = XmlDomAddTextElem(x, re, ns, c->n[Q_TEXT], reason);
  if (!te) return XMLSOAP_ERR_NULL;
  if (XmlDomSetAttrNS(x, te, c->n[NS_XML], c->n[Q_XMLLANG], lang) != 0) {
    XmlDomRemoveChild(x, re, te);
    XmlDomFreeNode(x, te);
    return XMLSOAP_ERR_NULL;
  }
  return 0;
}

unsigned XmlSoapGetReasonNum(xmlsoapctx *c, XmlNode *msg) {
  if (!live(c) || c->version == 0) return 0;
  XmlNode *f = nullptr;
  if (find_fault(c, msg, &f)) return 0;
  XmlNode *k1 = first(c->xctx, f);
  XmlNode *re = k1 ? next(c->xctx, k1) : nullptr;
  if (!is(c, re, L_REASON, c->n[ENV_NS])) return 0;
  List texts(c->xctx, re, c->n[ENV_NS], c->n[L_TEXT]);
  return unsigned(texts.size());
}

int XmlSoapGetReasonLang(xmlsoapctx *c, XmlNode *msg, unsigned index, const char **lang) {
  if (!live(c)) return XMLSOAP_ERR_CTX;
  XmlNode *f = nullptr;
  if (int e = find_fault(c, msg, &f)) return e;
  if (c->version == 0) return XMLSOAP_ERR_VERSION;
  XmlNode *k1 = first(c->xctx, f);
  XmlNode *re = k1 ? next(c->xctx, k1) : nullptr;
  if (!re) return XMLSOAP_ERR_FAULTFORM;
  if (!is(c, re, L_REASON, c->n[ENV_NS])) return XMLSOAP_ERR_LANG;
  List texts(c->xctx, re, c->n[ENV_NS], c->n[L_TEXT]);
  if (index >= texts.size()) return XMLSOAP_ERR_LANG;
  const char *l = XmlDomGetAttrNS(c->xctx, texts[index], c->n[NS_XML], c->n[L_LANG]);
  if (!l) return XMLSOAP_ERR_LANG;
  if (lang) *lang = l;
  return 0;
}

int XmlSoapAddFaultSubDetail(xmlsoapctx *c, XmlNode *msg, XmlNode *elem) {
  if (!live(c)) return XMLSOAP_ERR_CTX;
  if (!elem || !msg) return XMLSOAP_ERR_NULL;
  XmlNode *f = nullptr;
  if (find_fault(c, msg, &f)) return XMLSOAP_ERR_NULL;
  XmlCtx *x = c->xctx;
  List l(x, f, ns12(c), c->n[L_DETAIL]);
  XmlNode *de;
  if (l.size() > 1) return XMLSOAP_ERR_FAULTFORM;
  if (l.size() == 1) {
    de = l[0];
  } else {
    de = XmlDomCreateElemNS(x, msg, ns12(c), c->n[Q_DETAIL]);
    if (!de) return XMLSOAP_ERR_NULL;
    XmlDomAppendChild(x, f, de);
  }
  return XmlDomAppendChild(x, de, elem) ? 0 : XMLSOAP_ERR_NULL;
}

xmlsoapcon *XmlSoapCreateConnection(xmlsoapctx *c, int *err, int kind, const char *url,
                                    void *rbuf, size_t rsize, void *mbuf, size_t msize, ...) {
  if (!err) return nullptr;
  if (!live(c)) {
    *err = XMLSOAP_ERR_CTX;
    return nullptr;
  }
  XmlCtx *x = c->xctx;
  if (!url) {
    *err = XmlErrMsg(x, XMLSOAP_ERR_NULL, nullptr);
    return nullptr;
  }
  xmlsoapcon *con =
      static_cast<xmlsoapcon *>(LpxMemAlloc(c->mem, &xmlsoap_mt_con, sizeof(xmlsoapcon)));
  if (!con) {
    *err = XMLSOAP_ERR_NULL;
    return nullptr;
  }
  memset(con, 0, sizeof *con);
  con->bufsize = msize ? msize : c->bufsize;
  auto drop = [&](int code, const char *arg) {
    if (con->ucon) XmlUrlTermCon(con->ucon);
    if (con->owned) TvkMemFree(x, con->buf);
    LpxMemFree(c->mem, con);
    *err = XmlErrMsg(x, code, arg);
    return nullptr;
  };
  if (mbuf) {
    con->buf = static_cast<char *>(mbuf);
  } else {
    con->buf = static_cast<char *>(TvkMemAlloc(x, con->bufsize));
    if (!con->buf) {
      LpxMemFree(c->mem, con);
      *err = XMLSOAP_ERR_NULL;
      return nullptr;
    }
    con->owned = 1;
  }
  if (kind != XMLSOAP_CONN_HTTP) return drop(XMLSOAP_ERR_CONKIND, nullptr);
  int uerr = 0;
  con->ucon = XmlUrlMakeCon(
      x, &uerr, "debug_level", reinterpret_cast<void *>(intptr_t(c->debug)), "uri", url,
      "buffer", rbuf, "buffer_size", reinterpret_cast<void *>(uintptr_t(rsize)), "charset",
      "UTF-8", "mime_type", c->version == 1 ? "application/soap+xml" : "text/xml",
      static_cast<const char *>(nullptr));
  if (!con->ucon) return drop(XMLSOAP_ERR_CON, url);
  va_list ap;
  va_start(ap, msize);
  for (;;) {
    const char *line = va_arg(ap, const char *);
    if (!line) break;
    if (XmlUrlHeaderCon(con->ucon, line) != 0) {
      va_end(ap);
      return drop(XMLSOAP_ERR_HEADERLINE, line);
    }
  }
  va_end(ap);
  // The caller's text need not outlive the call.
  size_t ulen = strlen(url) + 1;
  char *ucopy = static_cast<char *>(LpxMemAlloc(c->mem, &xmlsoap_mt_con, ulen));
  if (!ucopy) return drop(XMLSOAP_ERR_NULL, nullptr);
  memcpy(ucopy, url, ulen);
  con->tag = XMLSOAP_CON_TAG;
  con->kind = kind;
  con->url = ucopy;
  con->next = c->cons;
  c->cons = con;
  *err = 0;
  return con;
}

int XmlSoapDestroyConnection(xmlsoapctx *c, xmlsoapcon *con) {
  if (!live(c) || !live_con(c, con)) return XMLSOAP_ERR_CTX;
  if (con->owned) {
    TvkMemFree(c->xctx, con->buf);
    con->buf = nullptr;
    con->owned = 0;
  }
  if (int e = XmlUrlTermCon(con->ucon)) return e;
  con->tag = XMLSOAP_DEAD_TAG;
  unlink_con(c, con);
  LpxMemFree(c->mem, const_cast<char *>(con->url));
  LpxMemFree(c->mem, con);
  return 0;
}

XmlNode *XmlSoapCall(xmlsoapctx *c, xmlsoapcon *con, XmlNode *msg, int *err) {
  if (!err) return nullptr;
  if (!live(c) || !live_con(c, con)) {
    *err = XMLSOAP_ERR_CTX;
    return nullptr;
  }
  *err = 0;
  XmlCtx *x = c->xctx;
  if (con->kind != XMLSOAP_CONN_HTTP) {
    *err = XmlErrMsg(x, XMLSOAP_ERR_CONKIND, nullptr);
    return nullptr;
  }
  if (!msg || !con->buf) {
    *err = XMLSOAP_ERR_NULL;
    return nullptr;
  }
  size_t n = XmlSaveDom(x, err, msg, "buffer", con->buf, "buffer_length",
                        reinterpret_cast<void *>(uintptr_t(con->bufsize)), "indent_step",
                        XMLP_NUM(1), "eol", "\r\n", static_cast<const char *>(nullptr));
  if (!n) return nullptr;
  const char *data = nullptr;
  size_t len = 0;
  if (XmlUrlOpenCon(con->ucon, "post_body", con->buf, "post_body_len",
                    reinterpret_cast<void *>(uintptr_t(n)), static_cast<const char *>(nullptr))) {
    *err = XmlErrMsg(x, XMLSOAP_ERR_SEND, con->url);
    return nullptr;
  }
  int rc = XmlUrlReadCon(con->ucon, &data, &len);
  int status = XmlUrlStatusCon(con->ucon);
  XmlUrlCloseCon(con->ucon);
  if (rc) {
    *err = XmlErrMsg(x, XMLSOAP_ERR_SEND, con->url);
    return nullptr;
  }
  return XmlSoapReadReply(c, data, len, status, con->url, err);
}

XmlNode *XmlSoapReadReply(xmlsoapctx *c, const char *data, size_t len, int status, const char *url, int *err) {
  if (!err) return nullptr;
  if (!live(c)) {
    *err = XMLSOAP_ERR_CTX;
    return nullptr;
  }
  *err = 0;
  XmlCtx *x = c->xctx;
  int lerr = 0;
  XmlNode *reply =
      XmlLoadDom(x, &lerr, "buffer", data, "buffer_length", reinterpret_cast<void *>(uintptr_t(len)),
                 "discard_whitespace", XMLP_NUM(1), static_cast<const char *>(nullptr));
  // A SOAP message carries no document type declaration; one would ask
  // for entities or a DTD from elsewhere.
  if (reply && XmlDomHasDoctype(x, reply)) {
    XmlFreeDocument(x, reply);
    reply = nullptr;
  }
  if (!reply) {
    *err = XmlErrMsg(x, XMLSOAP_ERR_REPLY, url);
    return nullptr;
  }
  // Only an envelope of this context's version is a reply; an error status
  // is one only when the envelope carries the fault that explains it.
  int eerr = 0;
  XmlNode *fault = nullptr;
  auto faulted = [&] {
    int fr = find_fault(c, reply, &fault);
    return fr == 0 || fr == XMLSOAP_ERR_NOTONLY || fr == XMLSOAP_ERR_FAULTS;
  };
  if (!envelope(c, reply, &eerr) || ((status < 200 || status > 299) && !faulted())) {
    XmlFreeDocument(x, reply);
    *err = XmlErrMsg(x, eerr ? eerr : XMLSOAP_ERR_REPLY, url);
    return nullptr;
  }
  return reply;
}

int XmlSoapError(xmlsoapctx *c, xmlsoapcon *con, void *word, int *urlerr, const char **urlmsg) {
  if (!live(c) || !live_con(c, con)) {
    if (urlerr) *urlerr = 0;
    if (urlmsg) *urlmsg = nullptr;
    return 0;
  }
  if (urlerr) *urlerr = XmlUrlErrorCon(con->ucon);
  if (urlmsg) *urlmsg = XmlUrlErrMsgCon(con->ucon);
  return XmlErrGet(c->xctx, word);
}

}  // extern "C"
