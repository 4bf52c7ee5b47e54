// XML library layer (xml.h) over libxml2 and libxslt: documents, DOM, XPath,
// XSLT and schema validation with pluggable memory, streams and file access.
#include "platform/xml/xml.h"

#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlschemastypes.h>
#include <libxml/globals.h>
#include <libxml/catalog.h>
#include <libxslt/extensions.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>
#include <libxslt/documents.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/xml/xmlint.h"

using namespace xmli;

namespace {

constexpr uint32_t kMemMagic = 0x544d454du;     // "TMEM"
constexpr uint32_t kStreamMagic = 0x5453544du;  // "TSTM"
constexpr uint32_t kCtxMagic = XMLCTX_TAG;

thread_local Cur *tl_cur = nullptr;

// ---------------------------------------------------------------------------
// Memory: each block starts with the handle it came from (null: the C
// library's malloc, used outside any call) and its size.

struct Hdr {
  TvkMem *mem;
  size_t size;
};
static_assert(sizeof(Hdr) == 16, "blocks stay 16-byte aligned");

void *xalloc_from(TvkMem *mem, size_t size) {
  if (size > SIZE_MAX - sizeof(Hdr)) return nullptr;
  Hdr *h;
  if (mem) {
    h = static_cast<Hdr *>(mem->alloc(mem->memctx, size + sizeof(Hdr)));
    if (!h) {
      if (tl_cur) callback_failed(tl_cur);
      return nullptr;
    }
  } else {
    h = static_cast<Hdr *>(malloc(size + sizeof(Hdr)));
    if (!h) return nullptr;
  }
  h->mem = mem;
  h->size = size;
  return h + 1;
}

void *xmalloc(size_t size) { return xalloc_from(tl_cur ? tl_cur->mem : nullptr, size); }

void xfree(void *p) {
  if (!p) return;
  Hdr *h = static_cast<Hdr *>(p) - 1;
  if (h->mem)
    h->mem->free_fn(h->mem->memctx, h);
  else
    free(h);
}

void *xrealloc(void *p, size_t size) {
  if (!p) return xmalloc(size);
  Hdr *h = static_cast<Hdr *>(p) - 1;
  if (!h->mem) {
    if (size > SIZE_MAX - sizeof(Hdr)) return nullptr;
    Hdr *n = static_cast<Hdr *>(realloc(h, size + sizeof(Hdr)));
    if (!n) return nullptr;
    n->size = size;
    return n + 1;
  }
  // A block grows in the heap it came from.
  void *q = xalloc_from(h->mem, size);
  if (!q) return nullptr;
  memcpy(q, p, h->size < size ? h->size : size);
  xfree(p);
  return q;
}

char *xstrdup(const char *s) {
  size_t n = strlen(s) + 1;
  char *p = static_cast<char *>(xmalloc(n));
  if (p) memcpy(p, s, n);
  return p;
}

// ---------------------------------------------------------------------------
// Errors.

void add_msg(Cur *c, const char *text, bool generic) {
  if (c->msglen && !(c->generic && generic)) return;  // the first error is kept
  if (!c->msglen) c->generic = generic;
  size_t room = sizeof c->msg - 1 - c->msglen;
  size_t n = strnlen(text, room);
  memcpy(c->msg + c->msglen, text, n);
  c->msglen += n;
  c->msg[c->msglen] = 0;
}

void stop(Cur *c) {
  if (c->pctxt) {
    // Stops tree building; the scan runs to its end without callbacks.
    c->pctxt->disableSAX = 1;
    c->pctxt->wellFormed = 0;
  }
  if (c->tctxt) c->tctxt->state = XSLT_STATE_STOPPED;
}

void on_serror(void *, xmlErrorPtr e) {
  Cur *c = tl_cur;
  if (!c || !e || e->level < XML_ERR_ERROR) return;
  if (!c->code) c->code = e->code ? e->code : XMLERR_PARSE;
  c->failed = 1;
  stop(c);
  if (c->quiet) return;
  if (e->message) add_msg(c, e->message, false);
}

void on_generic(void *, const char *fmt, ...) {
  Cur *c = tl_cur;
  if (!c) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (!c->code) c->code = XMLERR_PARSE;
  c->failed = 1;
  stop(c);
  if (!c->quiet) add_msg(c, buf, true);
}

void on_debug(void *, const char *, ...) {}

// ---------------------------------------------------------------------------
// File URLs.

int hexval(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// %-decodes s; false for a bad escape or a NUL byte.
bool unescape(const std::string &s, std::string &out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    if (ch == '%') {
      if (i + 2 >= s.size()) return false;
      int a = hexval(s[i + 1]), b = hexval(s[i + 2]);
      if (a < 0 || b < 0) return false;
      ch = char(a * 16 + b);
      i += 2;
    }
    if (ch == 0) return false;
    out.push_back(ch);
  }
  return true;
}

int url_read(void *ctx, char *buf, int len) {
  TvkStream *s = static_cast<TvkStream *>(ctx);
  if (!s->read || len <= 0) return -1;
  void *data = nullptr;
  size_t got = 0;
  int eoi = 0;
  if (s->read(s->sctx, s->sid, nullptr, buf, size_t(len), &data, &got, &eoi) != 0) {
    if (tl_cur) callback_failed(tl_cur);
    return -1;
  }
  if (got > size_t(len)) got = size_t(len);
  if (got && data && data != buf) memmove(buf, data, got);
  return int(got);
}

int url_close(void *ctx) {
  TvkStream *s = static_cast<TvkStream *>(ctx);
  if (s->close && s->close(s->sctx, s->sid) != 0) {
    if (tl_cur) callback_failed(tl_cur);
    return -1;
  }
  return 0;
}

// Opens a file URL through the context's stream; null when the URL is not
// a file URL, no stream serves file URLs, or the stream refuses.
xmlParserInputBufferPtr open_url(Cur *c, const char *url) {
  if (!c || !c->x || !c->x->files || !url) return nullptr;
  TvkStream *s = c->x->files;
  if (!s->open) return nullptr;
  std::string u(url);
  if (u.size() < 5 || strncasecmp(u.c_str(), "file:", 5) != 0) return nullptr;
  std::string rest = u.substr(5);
  size_t cut = rest.find_first_of("?#");
  if (cut != std::string::npos) rest.resize(cut);
  std::string host, path;
  bool has_host = rest.compare(0, 2, "//") == 0;
  if (has_host) {
    size_t slash = rest.find('/', 2);
    host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    path = slash == std::string::npos ? "" : rest.substr(slash);
  } else {
    path = rest;
  }
  while (!path.empty() && path[0] == '/') path.erase(0, 1);
  size_t last = path.rfind('/');
  std::string dir = last == std::string::npos ? "" : path.substr(0, last);
  std::string file = last == std::string::npos ? path : path.substr(last + 1);
  std::string ddir, dfile;
  XmlUrlParts parts{url, "file", has_host ? host.c_str() : nullptr, nullptr, nullptr};
  if (unescape(dir, ddir)) parts.dir = ddir.c_str();
  if (!file.empty() && unescape(file, dfile) && !dfile.empty()) parts.file = dfile.c_str();
  if (s->open(s->sctx, &parts) != 0) {
    callback_failed(c);
    return nullptr;
  }
  xmlParserInputBufferPtr buf =
      xmllib().xmlParserInputBufferCreateIO(url_read, url_close, s, XML_CHAR_ENCODING_NONE);
  if (!buf) url_close(s);
  return buf;
}

// The only way outside resources come in: file URLs through the context's
// stream. Everything else (other files, the network, catalogues) is refused.
xmlParserInputPtr entity_loader(const char *url, const char *, xmlParserCtxtPtr ctxt) {
  Cur *c = tl_cur;
  if (!ctxt) return nullptr;
  xmlParserInputBufferPtr buf = open_url(c, url);
  if (!buf) return nullptr;
  xmlParserInputPtr in = xmllib().xmlNewIOInputStream(ctxt, buf, XML_CHAR_ENCODING_NONE);
  if (!in) {
    xmllib().xmlFreeParserInputBuffer(buf);
    return nullptr;
  }
  in->filename = reinterpret_cast<char *>(xmllib().xmlStrdup(reinterpret_cast<const xmlChar *>(url)));
  return in;
}

// libxslt's loader (stylesheet imports, document()): the same file URLs,
// parsed with the safe options whatever libxslt asks for.
xmlDocPtr xsl_loader(const xmlChar *uri, xmlDictPtr dict, int, void *, xsltLoadType) {
  Cur *c = tl_cur;
  if (!c) return nullptr;
  int err = 0;
  return load_uri(c, reinterpret_cast<const char *>(uri), 0, dict, &err);
}

void set_thread_handlers() {
  static thread_local bool done = false;
  if (done) return;
  done = true;
  xmllib().xmlSetStructuredErrorFunc(nullptr, on_serror);
  xmllib().xmlSetGenericErrorFunc(nullptr, on_generic);
}

// ---------------------------------------------------------------------------
// Properties.

struct Prop {
  const char *name;
  void *value;
};

// Reads the pairs into props (at most n); false for too many.
bool read_props(va_list ap, Prop *props, size_t n, size_t *count) {
  size_t k = 0;
  for (;;) {
    const char *name = va_arg(ap, const char *);
    if (!name) break;
    void *v = va_arg(ap, void *);
    if (k == n) return false;
    props[k++] = Prop{name, v};
  }
  *count = k;
  return true;
}

bool find(const Prop *props, size_t n, const char *name, void **v) {
  for (size_t i = 0; i < n; ++i)
    if (strcmp(props[i].name, name) == 0) {
      *v = props[i].value;
      return true;
    }
  return false;
}

bool known(const Prop *props, size_t n, const char *const *names) {
  for (size_t i = 0; i < n; ++i) {
    bool ok = false;
    for (const char *const *p = names; *p; ++p)
      if (strcmp(props[i].name, *p) == 0) ok = true;
    if (!ok) return false;
  }
  return true;
}

void set_err(int *err, int code) {
  if (err) *err = code;
}

// The common part of the constructors: reads the properties, checks them
// against names, and allocates a zeroed object of size from the memory
// handle named by memprop. Null with *err set on failure.
template <size_t N>
void *new_object(va_list ap, const char *const *names, const char *memprop, size_t size,
                 Prop (&props)[N], size_t *n, TvkMem **mem, int *err) {
  if (!read_props(ap, props, N, n) || !known(props, *n, names)) {
    set_err(err, XMLERR_BAD_PROP);
    return nullptr;
  }
  void *v = nullptr;
  if (!find(props, *n, memprop, &v) || !v || static_cast<TvkMem *>(v)->magic != kMemMagic) {
    set_err(err, XMLERR_NULL_ARG);
    return nullptr;
  }
  TvkMem *m = static_cast<TvkMem *>(v);
  void *obj = m->alloc(m->memctx, size);
  if (!obj) {
    set_err(err, XMLERR_NO_MEMORY);
    return nullptr;
  }
  memset(obj, 0, size);
  *mem = m;
  set_err(err, XMLERR_OK);
  return obj;
}

xmlNodePtr N(XmlNode *n) { return reinterpret_cast<xmlNodePtr>(n); }
const xmlNode *N(const XmlNode *n) { return reinterpret_cast<const xmlNode *>(n); }
XmlNode *X(void *n) { return static_cast<XmlNode *>(n); }
const xmlChar *U(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
const char *C(const xmlChar *s) { return reinterpret_cast<const char *>(s); }

bool ctx_ok(const XmlCtx *x) { return x && x->magic == kCtxMagic; }

// ---------------------------------------------------------------------------
// Saving.

struct SaveIo {
  TvkStream *s;                      // or, without one, the caller's buffer
  char *buf;
  size_t cap;
  bool crlf;                         // line ends written as CR LF
  size_t written;
  bool failed;
};

bool save_put(SaveIo *io, const char *p, size_t len) {
  if (!io->s) {
    if (len > io->cap - io->written) return false;
    memcpy(io->buf + io->written, p, len);
    io->written += len;
    return true;
  }
  size_t done = 0;
  if (io->s->write(io->s->sctx, io->s->sid, nullptr, p, len, &done) != 0 || done != len)
    return false;
  io->written += done;
  return true;
}

int save_write(void *ctx, const char *buf, int len) {
  SaveIo *io = static_cast<SaveIo *>(ctx);
  if (io->failed) return -1;
  bool ok = len >= 0;
  if (ok && io->crlf) {
    // Text nodes keep their LF too; a parser reads CR LF back as LF.
    size_t from = 0;
    for (size_t i = 0; ok && i < size_t(len); ++i)
      if (buf[i] == '\n') {
        ok = save_put(io, buf + from, i - from) && save_put(io, "\r\n", 2);
        from = i + 1;
      }
    if (ok) ok = save_put(io, buf + from, size_t(len) - from);
  } else if (ok) {
    ok = save_put(io, buf, size_t(len));
  }
  if (!ok) {
    io->failed = true;
    if (tl_cur) callback_failed(tl_cur);
    return -1;
  }
  return len;
}

int save_close(void *) { return 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Shared internals.

namespace xmli {

bool init() {
  if (!xmllib().loaded) return false;
  static std::once_flag once;
  std::call_once(once, [] {
    // Before any other use of the libraries: every block they allocate
    // from now on carries its handle.
    xmllib().xmlMemSetup(xfree, xmalloc, xrealloc, xstrdup);
    xmllib().xmlInitParser();
    // Tables the libraries otherwise make on first use, in whatever heap
    // is current then: made here, outside any call, they live in malloc.
    xmllib().xmlSchemaInitTypes();
    xmllib().xsltInit();
    xmllib().xmlThrDefSetStructuredErrorFunc(nullptr, on_serror);
    xmllib().xmlThrDefSetGenericErrorFunc(nullptr, on_generic);
    xmllib().xsltSetGenericErrorFunc(nullptr, on_generic);
    xmllib().xsltSetGenericDebugFunc(nullptr, on_debug);
    xmllib().xmlSetExternalEntityLoader(entity_loader);
    xmllib().xsltSetLoaderFunc(xsl_loader);
    // Two more such tables, made on first need: libxslt's table of
    // extension modules it tried to load (the first lookup of a namespace
    // no module serves: an unknown extension element, exsl:document,
    // function-available), and the default catalogue (the first catalogue
    // PI in a document). The lookup of a namespace nobody serves makes the
    // first and adds nothing to it.
    xmllib().xsltExtModuleFunctionLookup(BAD_CAST "none", BAD_CAST "urn:x-quill:none");
    xmllib().xmlInitializeCatalog();
  });
  set_thread_handlers();
  return true;
}

Cur *current() { return tl_cur; }

void *xmllib_malloc(size_t size) { return xmalloc(size); }
void xmllib_free(void *p) { xfree(p); }

void callback_failed(Cur *c) {
  c->failed = 1;
  c->quiet = 1;
  if (!c->code) c->code = XMLERR_STREAM;
  stop(c);
}

Entry::Entry(XmlCtx *x, TvkMem *mem) {
  init();
  memset(&cur, 0, offsetof(Cur, msg));
  cur.msg[0] = 0;
  cur.x = x;
  cur.mem = mem ? mem : x ? x->mem : nullptr;
  prev_ = tl_cur;
  tl_cur = &cur;
}

Entry::~Entry() {
  // Nothing of this call may stay in the library's per-thread state: its
  // memory belongs to a heap that may be gone by the next call.
  xmllib().xmlResetLastError();
  if (cur.msglen && cur.x) {
    size_t k = cur.msglen < sizeof cur.x->lasterr - 1 ? cur.msglen : sizeof cur.x->lasterr - 1;
    memcpy(cur.x->lasterr, cur.msg, k);
    cur.x->lasterr[k] = 0;
    if (cur.x->eh) {
      // Handlers are entered with no call current.
      tl_cur = prev_;
      cur.x->eh(cur.x->ectx, cur.msg);
    }
  }
  tl_cur = prev_;
}

void track(Track **list, int kind, void *obj) {
  Track *t = static_cast<Track *>(xmalloc(sizeof(Track)));
  if (!t) return;
  t->next = *list;
  t->kind = kind;
  t->obj = obj;
  *list = t;
}

void release(Track **list) {
  while (Track *t = *list) {
    *list = t->next;
    switch (t->kind) {
      case TRACK_DOC: xmllib().xmlFreeDoc(static_cast<xmlDocPtr>(t->obj)); break;
      case TRACK_XPATH_COMP: xmllib().xmlXPathFreeCompExpr(static_cast<xmlXPathCompExprPtr>(t->obj)); break;
      case TRACK_XPATH_OBJ: xmllib().xmlXPathFreeObject(static_cast<xmlXPathObjectPtr>(t->obj)); break;
      default: xfree(t->obj); break;
    }
    xfree(t);
  }
}

void untrack(Track **list, void *obj) {
  for (Track **p = list; *p; p = &(*p)->next)
    if ((*p)->obj == obj) {
      Track *t = *p;
      *p = t->next;
      xfree(t);
      return;
    }
}

int parse_options(int discard_ws) {
  return XML_PARSE_NONET | (discard_ws ? XML_PARSE_NOBLANKS : 0);
}

xmlDocPtr load_uri(Cur *c, const char *uri, int discard_ws, xmlDictPtr dict, int *err) {
  if (!uri) {
    *err = XMLERR_NULL_ARG;
    return nullptr;
  }
  xmlParserCtxtPtr p = xmllib().xmlNewParserCtxt();
  if (!p) {
    *err = XMLERR_NO_MEMORY;
    return nullptr;
  }
  if (dict) {
    if (p->dict) xmllib().xmlDictFree(p->dict);
    p->dict = dict;
    xmllib().xmlDictReference(dict);
  }
  xmlParserCtxtPtr outer = c->pctxt;
  c->pctxt = p;
  xmlDocPtr doc = xmllib().xmlCtxtReadFile(p, uri, nullptr, parse_options(discard_ws));
  c->pctxt = outer;
  bool ok = doc && p->wellFormed && !c->failed;
  xmllib().xmlFreeParserCtxt(p);
  if (!ok) {
    if (doc) xmllib().xmlFreeDoc(doc);
    *err = c->quiet ? XMLERR_STREAM : doc || c->failed ? XMLERR_PARSE : XMLERR_NO_SOURCE;
    return nullptr;
  }
  return doc;
}

}  // namespace xmli

extern "C" {

// ---------------------------------------------------------------------------
// Memory handles and streams.

TvkMem *TvkMemInit(void *memctx, TvkMemAllocFn alloc, TvkMemFreeFn free_fn) {
  if (!alloc || !free_fn) return nullptr;
  TvkMem *m = static_cast<TvkMem *>(alloc(memctx, sizeof(TvkMem)));
  if (!m) return nullptr;
  m->magic = kMemMagic;
  m->memctx = memctx;
  m->alloc = alloc;
  m->free_fn = free_fn;
  return m;
}

void TvkMemTerm(TvkMem *mem) {
  if (!mem || mem->magic != kMemMagic) return;
  mem->magic = 0;
  mem->free_fn(mem->memctx, mem);
}

TvkStream *TvkStreamInit(void *sctx, void *sid, int *err, ...) {
  static const char *const names[] = {"tvkmem_context", "open", "read", "write", "close", nullptr};
  Prop props[8];
  size_t n = 0;
  TvkMem *m = nullptr;
  va_list ap;
  va_start(ap, err);
  TvkStream *s = static_cast<TvkStream *>(
      new_object(ap, names, "tvkmem_context", sizeof(TvkStream), props, &n, &m, err));
  va_end(ap);
  if (!s) return nullptr;
  s->magic = kStreamMagic;
  s->mem = m;
  s->sctx = sctx;
  s->sid = sid;
  void *v;
  if (find(props, n, "open", &v)) s->open = reinterpret_cast<TvkStreamOpenFn>(v);
  if (find(props, n, "read", &v)) s->read = reinterpret_cast<TvkStreamReadFn>(v);
  if (find(props, n, "write", &v)) s->write = reinterpret_cast<TvkStreamWriteFn>(v);
  if (find(props, n, "close", &v)) s->close = reinterpret_cast<TvkStreamCloseFn>(v);
  return s;
}

void TvkStreamTerm(TvkStream *s) {
  if (!s || s->magic != kStreamMagic) return;
  s->magic = 0;
  s->mem->free_fn(s->mem->memctx, s);
}

// ---------------------------------------------------------------------------
// Contexts and documents.

XmlCtx *XmlCreate(int *err, const char *name, ...) {
  // Every other entry needs a context: without the libraries none is made.
  if (!init()) {
    set_err(err, XMLERR_NO_LIBRARY);
    return nullptr;
  }
  static const char *const names[] = {"memory_context", "error_handler", "error_context",
                                      "data_encoding", "data_lid", "default_input_encoding",
                                      "default_input_lid", "nls_global_area", nullptr};
  Prop props[12];
  size_t n = 0;
  TvkMem *m = nullptr;
  va_list ap;
  va_start(ap, name);
  XmlCtx *x = static_cast<XmlCtx *>(
      new_object(ap, names, "memory_context", sizeof(XmlCtx), props, &n, &m, err));
  va_end(ap);
  if (!x) return nullptr;
  x->magic = kCtxMagic;
  x->mem = m;
  void *v;
  if (find(props, n, "error_handler", &v)) x->eh = reinterpret_cast<XmlErrorHdlr>(v);
  if (find(props, n, "error_context", &v)) x->ectx = v;
  // Documents name their encoding in their declaration; without one they
  // are read as UTF-8, which holds US7ASCII. The NLS properties need no
  // more than that.
  set_err(err, XMLERR_OK);
  return x;
}

void XmlDestroy(XmlCtx *x) {
  if (!ctx_ok(x)) return;
  {
    Entry e(x);
    release(&x->tracked);
  }
  x->magic = 0;
  x->mem->free_fn(x->mem->memctx, x);
}

XmlNode *XmlCreateDocument(XmlCtx *x, int *err) {
  if (!ctx_ok(x)) {
    set_err(err, XMLERR_NULL_ARG);
    return nullptr;
  }
  Entry e(x);
  xmlDocPtr d = xmllib().xmlNewDoc(U("1.0"));
  if (!d) {
    set_err(err, XMLERR_NO_MEMORY);
    return nullptr;
  }
  track(&x->tracked, TRACK_DOC, d);
  set_err(err, XMLERR_OK);
  return X(d);
}

void XmlFreeDocument(XmlCtx *x, XmlNode *doc) {
  if (!ctx_ok(x) || !doc) return;
  Entry e(x);
  untrack(&x->tracked, doc);
  xmllib().xmlFreeDoc(reinterpret_cast<xmlDocPtr>(doc));
}

// ---------------------------------------------------------------------------
// Loading and saving.

XmlNode *XmlLoadDom(XmlCtx *x, int *err, ...) {
  Prop props[8];
  size_t n = 0;
  va_list ap;
  va_start(ap, err);
  bool fits = read_props(ap, props, 8, &n);
  va_end(ap);
  if (!ctx_ok(x)) {
    set_err(err, XMLERR_NULL_ARG);
    return nullptr;
  }
  static const char *const names[] = {"stream", "uri", "buffer", "buffer_length",
                                      "discard_whitespace", nullptr};
  if (!fits || !known(props, n, names)) {
    set_err(err, XMLERR_BAD_PROP);
    return nullptr;
  }
  void *stream = nullptr, *uri = nullptr, *ws = nullptr, *buf = nullptr, *buflen = nullptr;
  find(props, n, "stream", &stream);
  find(props, n, "buffer", &buf);
  find(props, n, "buffer_length", &buflen);
  find(props, n, "uri", &uri);
  find(props, n, "discard_whitespace", &ws);
  Entry e(x);
  int code = XMLERR_OK;
  xmlDocPtr doc = nullptr;
  if (stream) {
    TvkStream *s = static_cast<TvkStream *>(stream);
    if (s->magic != kStreamMagic || !s->read) {
      set_err(err, XMLERR_NULL_ARG);
      return nullptr;
    }
    xmlParserCtxtPtr p = xmllib().xmlNewParserCtxt();
    if (!p) {
      set_err(err, XMLERR_NO_MEMORY);
      return nullptr;
    }
    e.cur.pctxt = p;
    // The caller owns the stream's file: loading does not close it.
    doc = xmllib().xmlCtxtReadIO(p, url_read, nullptr, s, nullptr, nullptr, parse_options(ws != nullptr));
    e.cur.pctxt = nullptr;
    bool ok = doc && p->wellFormed && !e.cur.failed;
    xmllib().xmlFreeParserCtxt(p);
    if (!ok) {
      if (doc) xmllib().xmlFreeDoc(doc);
      doc = nullptr;
      code = e.cur.quiet ? XMLERR_STREAM : XMLERR_PARSE;
    }
  } else if (buf) {
    size_t blen = reinterpret_cast<uintptr_t>(buflen);
    if (blen > size_t(INT_MAX)) {
      set_err(err, XMLERR_PARSE);
      return nullptr;
    }
    doc = xmllib().xmlReadMemory(static_cast<const char *>(buf), int(blen), nullptr, nullptr,
                        parse_options(ws != nullptr));
    if (doc && e.cur.failed) {
      xmllib().xmlFreeDoc(doc);
      doc = nullptr;
    }
    if (!doc) code = e.cur.quiet ? XMLERR_STREAM : XMLERR_PARSE;
  } else if (uri) {
    doc = load_uri(&e.cur, static_cast<const char *>(uri), ws != nullptr, nullptr, &code);
  } else {
    code = XMLERR_NO_SOURCE;
  }
  if (doc) track(&x->tracked, TRACK_DOC, doc);
  set_err(err, code);
  return X(doc);
}

namespace {

// The events of a parsed document in document order; false when one stops.
bool sax_walk(const XmlSaxCb *cb, void *u, xmlNodePtr n) {
  for (; n; n = n->next) {
    const char *name = reinterpret_cast<const char *>(n->name);
    switch (n->type) {
      case XML_ELEMENT_NODE:
        if (cb->startElement && cb->startElement(u, name)) return false;
        if (!sax_walk(cb, u, n->children)) return false;
        if (cb->endElement && cb->endElement(u, name)) return false;
        break;
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE: {
        const char *t = reinterpret_cast<const char *>(n->content);
        if (cb->characters && t && cb->characters(u, t, strlen(t))) return false;
        break;
      }
      default: break;
    }
  }
  return true;
}

}  // namespace

unsigned XmlLoadSax(XmlCtx *x, const XmlSaxCb *cb, void *userctx, ...) {
  Prop props[8];
  size_t n = 0;
  va_list ap;
  va_start(ap, userctx);
  bool fits = read_props(ap, props, 8, &n);
  va_end(ap);
  if (!ctx_ok(x) || !cb) return XMLERR_NULL_ARG;
  static const char *const names[] = {"file", "validate", "discard_whitespace", nullptr};
  if (!fits || !known(props, n, names)) return XMLERR_BAD_PROP;
  void *file = nullptr, *validate = nullptr, *ws = nullptr;
  find(props, n, "file", &file);
  find(props, n, "validate", &validate);
  find(props, n, "discard_whitespace", &ws);
  if (!file) return XMLERR_NO_SOURCE;
  // The caller names a local file: it is read here, not through the
  // context's URL access, which serves no plain paths.
  std::string text;
  {
    FILE *f = fopen(static_cast<const char *>(file), "rb");
    if (!f) return XMLERR_NO_SOURCE;
    char buf[8192];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    bool bad = ferror(f);
    fclose(f);
    if (bad) return XMLERR_NO_SOURCE;
  }
  Entry e(x);
  int opts = parse_options(ws != nullptr);
  unsigned code = XMLERR_OK;
  xmlDocPtr doc = nullptr;
  for (int pass = 0; pass < 2 && code == XMLERR_OK; ++pass) {
    xmlParserCtxtPtr p = xmllib().xmlNewParserCtxt();
    if (!p) return XMLERR_NO_MEMORY;
    e.cur.pctxt = p;
    doc = xmllib().xmlCtxtReadMemory(p, text.data(), int(text.size()), static_cast<const char *>(file), nullptr, opts);
    e.cur.pctxt = nullptr;
    bool ok = doc && p->wellFormed && !e.cur.failed;
    bool invalid = pass == 1 && ok && !p->valid;
    xmllib().xmlFreeParserCtxt(p);
    if (!ok || invalid) code = !ok ? (doc || e.cur.failed ? XMLERR_PARSE : XMLERR_NO_SOURCE) : XMLERR_SCHEMA_INVALID;
    // A document that names a DTD is read again against it.
    bool dtd = doc && (doc->intSubset || doc->extSubset);
    if (code != XMLERR_OK || pass == 1 || !validate || !dtd) break;
    xmllib().xmlFreeDoc(doc);
    doc = nullptr;
    opts |= XML_PARSE_DTDLOAD | XML_PARSE_DTDVALID;
  }
  if (code == XMLERR_OK) {
    bool go = !cb->startDocument || !cb->startDocument(userctx);
    go = go && sax_walk(cb, userctx, doc->children);
    go = go && (!cb->endDocument || !cb->endDocument(userctx));
    if (!go) code = XMLERR_STOPPED;
  }
  if (doc) xmllib().xmlFreeDoc(doc);
  return code;
}

size_t XmlSaveDom(XmlCtx *x, int *err, XmlNode *node, ...) {
  Prop props[8];
  size_t n = 0;
  va_list ap;
  va_start(ap, node);
  bool fits = read_props(ap, props, 8, &n);
  va_end(ap);
  static const char *const names[] = {"stream", "buffer", "buffer_length", "indent_step", "eol",
                                      nullptr};
  if (!ctx_ok(x) || !node) {
    set_err(err, XMLERR_NULL_ARG);
    return 0;
  }
  if (!fits || !known(props, n, names)) {
    set_err(err, XMLERR_BAD_PROP);
    return 0;
  }
  void *stream = nullptr, *indent = nullptr, *eolv = nullptr, *buf = nullptr, *buflen = nullptr;
  find(props, n, "stream", &stream);
  find(props, n, "buffer", &buf);
  find(props, n, "buffer_length", &buflen);
  find(props, n, "indent_step", &indent);
  bool has_eol = find(props, n, "eol", &eolv);
  TvkStream *s = static_cast<TvkStream *>(stream);
  if (s ? s->magic != kStreamMagic || !s->write : !buf) {
    set_err(err, XMLERR_NULL_ARG);
    return 0;
  }
  bool no_eol = has_eol && eolv && static_cast<const char *>(eolv)[0] == 0;
  bool crlf = has_eol && eolv && strcmp(static_cast<const char *>(eolv), "\r\n") == 0;
  size_t step = reinterpret_cast<uintptr_t>(indent);
  if (step > 16) step = 16;
  Entry e(x);
  SaveIo io{s, static_cast<char *>(buf), reinterpret_cast<uintptr_t>(buflen), crlf, 0, false};
  int opts = (step && !no_eol ? XML_SAVE_FORMAT : 0) | (no_eol ? XML_SAVE_NO_DECL : 0);
  char spaces[17];
  memset(spaces, ' ', step);
  spaces[step] = 0;
  const char *old_indent = xmllib_indent();
  xmllib_indent() = spaces;
  xmlSaveCtxtPtr sc = xmllib().xmlSaveToIO(save_write, save_close, &io, nullptr, opts);
  long rc = -1;
  xmlNodePtr nd = N(node);
  if (sc) {
    bool isdoc = nd->type == XML_DOCUMENT_NODE || nd->type == XML_HTML_DOCUMENT_NODE;
    if (isdoc && no_eol) {
      // The declaration without its line end, then the top-level nodes.
      xmlDocPtr d = reinterpret_cast<xmlDocPtr>(nd);
      std::string decl = "<?xml version=\"";
      decl += d->version ? C(d->version) : "1.0";
      decl += "\"";
      if (d->encoding) decl += std::string(" encoding=\"") + C(d->encoding) + "\"";
      decl += "?>";
      rc = save_write(&io, decl.data(), int(decl.size())) < 0 ? -1 : 0;
      for (xmlNodePtr ch = nd->children; ch && rc >= 0; ch = ch->next)
        if (xmllib().xmlSaveTree(sc, ch) < 0) rc = -1;
    } else if (isdoc) {
      rc = xmllib().xmlSaveDoc(sc, reinterpret_cast<xmlDocPtr>(nd));
    } else {
      rc = xmllib().xmlSaveTree(sc, nd);
    }
    if (xmllib().xmlSaveClose(sc) < 0) rc = -1;
  }
  xmllib_indent() = old_indent;
  if (!sc || rc < 0 || io.failed || e.cur.failed) {
    if (!s) {
      // A text cut short is no document.
      set_err(err, XMLERR_SAVE);
      return 0;
    }
    set_err(err, e.cur.quiet || io.failed ? XMLERR_STREAM : XMLERR_SAVE);
    return io.written;
  }
  set_err(err, XMLERR_OK);
  return io.written;
}

// ---------------------------------------------------------------------------
// Document operations.

XmlNode *XmlDomCreateElem(XmlCtx *x, XmlNode *doc, const char *name) {
  if (!ctx_ok(x) || !name) return nullptr;
  Entry e(x);
  return X(xmllib().xmlNewDocNode(reinterpret_cast<xmlDocPtr>(doc), nullptr, U(name), nullptr));
}

XmlNode *XmlDomCreateText(XmlCtx *x, XmlNode *doc, const char *data) {
  if (!ctx_ok(x)) return nullptr;
  Entry e(x);
  return X(xmllib().xmlNewDocText(reinterpret_cast<xmlDocPtr>(doc), U(data ? data : "")));
}

XmlNode *XmlDomCreateCDATA(XmlCtx *x, XmlNode *doc, const char *data) {
  if (!ctx_ok(x)) return nullptr;
  Entry e(x);
  const char *d = data ? data : "";
  return X(xmllib().xmlNewCDataBlock(reinterpret_cast<xmlDocPtr>(doc), U(d), int(strlen(d))));
}

XmlNode *XmlDomCreateAttr(XmlCtx *x, XmlNode *doc, const char *name, const char *value) {
  if (!ctx_ok(x) || !name) return nullptr;
  Entry e(x);
  return X(xmllib().xmlNewDocProp(reinterpret_cast<xmlDocPtr>(doc), U(name), value ? U(value) : nullptr));
}

int XmlDomSetNodeValueLen(XmlCtx *x, XmlNode *node, const char *value, size_t len) {
  if (!ctx_ok(x) || !node || (!value && len) || len > INT32_MAX) return XMLERR_NULL_ARG;
  xmlNodePtr nd = N(node);
  switch (nd->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      break;
    default:
      return XMLERR_NULL_ARG;
  }
  if (memchr(value ? value : "", 0, len)) return XMLERR_NULL_ARG;
  Entry e(x);
  xmllib().xmlNodeSetContentLen(nd, U(value ? value : ""), int(len));
  return e.cur.failed ? XMLERR_NO_MEMORY : XMLERR_OK;
}

XmlNode *XmlDomSetAttrNode(XmlCtx *x, XmlNode *elem, XmlNode *attr) {
  if (!ctx_ok(x) || !elem || !attr || N(elem)->type != XML_ELEMENT_NODE ||
      N(attr)->type != XML_ATTRIBUTE_NODE)
    return nullptr;
  Entry e(x);
  xmllib().xmlUnlinkNode(N(attr));
  return X(xmllib().xmlAddChild(N(elem), N(attr)));
}

XmlNode *XmlDomAppendChild(XmlCtx *x, XmlNode *parent, XmlNode *child) {
  if (!ctx_ok(x) || !parent || !child || parent == child) return nullptr;
  xmlNodePtr p = N(parent), c = N(child);
  if (c->type == XML_DOCUMENT_NODE || c->type == XML_HTML_DOCUMENT_NODE ||
      c->type == XML_ATTRIBUTE_NODE)
    return nullptr;
  for (xmlNodePtr a = p; a; a = a->parent)
    if (a == c) return nullptr;  // would make a cycle
  Entry e(x);
  xmllib().xmlUnlinkNode(c);
  return X(xmllib().xmlAddChild(p, c));
}

XmlNode *XmlDomCloneNode(XmlCtx *x, XmlNode *node, int deep) {
  if (!ctx_ok(x) || !node) return nullptr;
  Entry e(x);
  xmlNodePtr nd = N(node);
  if (nd->type == XML_DOCUMENT_NODE) {
    xmlDocPtr d = xmllib().xmlCopyDoc(reinterpret_cast<xmlDocPtr>(nd), deep ? 1 : 0);
    if (d) track(&x->tracked, TRACK_DOC, d);
    return X(d);
  }
  return X(xmllib().xmlDocCopyNode(nd, nd->doc, deep ? 1 : 0));
}

XmlNode *XmlDomGetDocElem(XmlCtx *x, XmlNode *doc) {
  if (!ctx_ok(x) || !doc) return nullptr;
  return X(xmllib().xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(doc)));
}

int XmlDomGetNodeType(XmlCtx *, const XmlNode *node) {
  if (!node) return 0;
  int t = N(node)->type;
  if (t == XML_HTML_DOCUMENT_NODE) return XMLDOM_DOCUMENT;
  if (t == XML_DTD_NODE) return 10;
  return t;
}

const char *XmlDomGetNodeName(XmlCtx *x, const XmlNode *node) {
  if (!ctx_ok(x) || !node) return nullptr;
  const xmlNode *nd = N(node);
  if ((nd->type == XML_ELEMENT_NODE || nd->type == XML_ATTRIBUTE_NODE) && nd->ns &&
      nd->ns->prefix) {
    // Names come back as written: prefix and local name.
    Entry e(x);
    xmlChar *q = xmllib().xmlBuildQName(nd->name, nd->ns->prefix, nullptr, 0);
    if (q) track(&x->tracked, TRACK_MEM, q);
    return C(q);
  }
  return C(nd->name);
}

const char *XmlDomGetNodeValueLen(XmlCtx *x, XmlNode *node, char *buf, size_t bufsize,
                                  size_t *len) {
  if (len) *len = 0;
  if (!ctx_ok(x) || !node) return nullptr;
  xmlNodePtr nd = N(node);
  const xmlChar *v = nullptr;
  switch (nd->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      v = nd->content;
      break;
    case XML_ATTRIBUTE_NODE:
      if (!nd->children) {
        v = U("");
      } else if (!nd->children->next && nd->children->type == XML_TEXT_NODE) {
        v = nd->children->content;
      } else {
        Entry e(x);
        xmlChar *s = xmllib().xmlNodeListGetString(nd->doc, nd->children, 1);
        if (s) track(&x->tracked, TRACK_MEM, s);
        v = s;
      }
      break;
    default:
      return nullptr;
  }
  if (!v) return nullptr;
  size_t n = strlen(C(v));
  if (buf && bufsize) {
    size_t k = n < bufsize - 1 ? n : bufsize - 1;
    memcpy(buf, v, k);
    buf[k] = 0;
    if (len) *len = k;
    return buf;
  }
  if (len) *len = n;
  return C(v);
}

int XmlDomHasChildNodes(XmlCtx *, const XmlNode *node) {
  return node && N(node)->type != XML_ATTRIBUTE_NODE && N(node)->children != nullptr;
}

XmlNode *XmlDomGetFirstChild(XmlCtx *, const XmlNode *node) {
  if (!node || N(node)->type == XML_ATTRIBUTE_NODE) return nullptr;
  return X(N(node)->children);
}

XmlNode *XmlDomGetNextSibling(XmlCtx *, const XmlNode *node) {
  if (!node || N(node)->type == XML_ATTRIBUTE_NODE) return nullptr;
  return X(N(node)->next);
}

static XmlNodeList *make_list(XmlCtx *x, XmlNode *node, const char *name) {
  if (!ctx_ok(x) || !node || N(node)->type == XML_ATTRIBUTE_NODE) return nullptr;
  Entry e(x);
  const char *colon = name ? strchr(name, ':') : nullptr;
  auto match = [&](xmlNodePtr c) {
    if (!name) return true;
    if (c->type != XML_ELEMENT_NODE) return false;
    if (colon) {
      // A prefixed name matches a parsed element by prefix and local
      // name, a built one by its whole name.
      if (c->ns && c->ns->prefix)
        return strncmp(C(c->ns->prefix), name, size_t(colon - name)) == 0 &&
               c->ns->prefix[colon - name] == 0 && strcmp(C(c->name), colon + 1) == 0;
      return strcmp(C(c->name), name) == 0;
    }
    return !(c->ns && c->ns->prefix) && strcmp(C(c->name), name) == 0;
  };
  size_t n = 0;
  for (xmlNodePtr c = N(node)->children; c; c = c->next)
    if (match(c)) ++n;
  XmlNodeList *l = static_cast<XmlNodeList *>(
      xmalloc(offsetof(XmlNodeList, items) + (n ? n : 1) * sizeof(xmlNodePtr)));
  if (!l) return nullptr;
  l->n = 0;
  for (xmlNodePtr c = N(node)->children; c; c = c->next)
    if (match(c)) l->items[l->n++] = c;
  track(&x->tracked, TRACK_MEM, l);
  return l;
}

XmlNodeList *XmlDomGetChildNodes(XmlCtx *x, XmlNode *node) { return make_list(x, node, nullptr); }

XmlNodeList *XmlDomGetChildrenByTag(XmlCtx *x, XmlNode *elem, const char *name) {
  if (!name) return nullptr;
  return make_list(x, elem, name);
}

size_t XmlDomGetNodeListLength(XmlCtx *, const XmlNodeList *list) { return list ? list->n : 0; }

XmlNode *XmlDomGetNodeListItem(XmlCtx *, const XmlNodeList *list, size_t i) {
  return list && i < list->n ? X(list->items[i]) : nullptr;
}

// The attribute map of an element is the element itself.
XmlNode *XmlDomGetAttrs(XmlCtx *, XmlNode *elem) {
  return elem && N(elem)->type == XML_ELEMENT_NODE ? elem : nullptr;
}

XmlNode *XmlDomGetNamedItem(XmlCtx *, XmlNode *map, const char *name) {
  if (!map || !name || N(map)->type != XML_ELEMENT_NODE) return nullptr;
  const char *colon = strchr(name, ':');
  for (xmlAttrPtr a = N(map)->properties; a; a = a->next) {
    if (a->ns && a->ns->prefix && colon) {
      if (strncmp(C(a->ns->prefix), name, size_t(colon - name)) == 0 &&
          a->ns->prefix[colon - name] == 0 && strcmp(C(a->name), colon + 1) == 0)
        return X(a);
    } else if (!(a->ns && a->ns->prefix) && strcmp(C(a->name), name) == 0) {
      return X(a);
    }
  }
  return nullptr;
}

const char *XmlDomGetLastError(XmlCtx *x, XmlNode *, size_t *len) {
  if (len) *len = 0;
  if (!ctx_ok(x)) return nullptr;
  if (len) *len = strlen(x->lasterr);
  return x->lasterr;
}

// ---------------------------------------------------------------------------
// File URLs.

int XmlAccess(XmlCtx *x, int method, TvkStream *s) {
  if (!ctx_ok(x) || !s || s->magic != kStreamMagic) return XMLERR_NULL_ARG;
  if (method != XMLACCESS_FILE) return XMLERR_BAD_ACCESS;
  x->files = s;
  return XMLERR_OK;
}

}  // extern "C"
