// The XML library layer: documents, XPath, XSLT and XML Schema validation
// with pluggable memory, streams and file-URL access, over libxml2 and
// libxslt.
//
// Properties pass as name, value pairs ended by a null name. Every value is
// one pointer-sized word: numbers and flags go through XMLP_NUM.
//
// Memory: every block the libraries allocate during a call comes from the
// memory handle of the XML context the call works on (its
// "memory_context"), and each block records its handle so that it is
// freed to the heap it came from. The libraries keep nothing from a call in
// that memory once the call has returned.
//
// Callbacks (memory, streams, URL open, error handlers) are plain C
// functions: they report failure by their result and must not unwind. A
// failing callback stops the operation in progress, which then fails.
//
// Outside bytes: documents are parsed without network access, without
// entity substitution, DTD loading or XInclude. An external resource is
// loaded only through the file-URL stream of the context (XmlAccess), and
// only for file URLs. XSLT transforms may not write files, create
// directories or use the network.
#ifndef QUILL_PLATFORM_XML_XML_H
#define QUILL_PLATFORM_XML_XML_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct XmlCtx;
struct XmlNode;                    // a node; a document is a node of type 9
struct XmlNodeList;
struct XmlXPathCtx;
struct XmlXPathComp;
struct XmlXPathObject;
struct XmlXslProc;
struct XmlSchemaCtx;
struct TvkMem;
struct TvkStream;

#define XMLP_NUM(n) reinterpret_cast<void *>(static_cast<uintptr_t>(n))

// Error codes (the error out words and nonzero results).
enum {
  XMLERR_OK = 0,
  XMLERR_NULL_ARG = 1,        // a required argument is missing
  XMLERR_BAD_PROP = 2,        // an unknown property name
  XMLERR_NO_MEMORY = 3,
  XMLERR_PARSE = 4,           // the input is not well formed
  XMLERR_STREAM = 5,          // a stream callback failed
  XMLERR_NO_SOURCE = 6,       // no stream or URI, or the URI cannot be served
  XMLERR_SAVE = 7,
  XMLERR_XPATH_EVAL = 8,
  XMLERR_XSL_COMPILE = 9,
  XMLERR_XSL_PROCESS = 10,
  XMLERR_SCHEMA_LOAD = 11,
  XMLERR_SCHEMA_INVALID = 12, // the element does not match the schema
  XMLERR_BAD_ACCESS = 13,     // an access method other than file URLs
  XMLERR_STOPPED = 14,        // a callback stopped the operation
  XMLERR_NO_LIBRARY = 15,     // libxml2 or libxslt could not be loaded
};

// W3C DOM node types.
enum {
  XMLDOM_ELEMENT = 1,
  XMLDOM_ATTRIBUTE = 2,
  XMLDOM_TEXT = 3,
  XMLDOM_CDATA = 4,
  XMLDOM_ENTITY_REF = 5,
  XMLDOM_PI = 7,
  XMLDOM_COMMENT = 8,
  XMLDOM_DOCUMENT = 9,
};

// Access methods of XmlAccess.
enum { XMLACCESS_FILE = 2 };

// Callbacks.
typedef void *(*TvkMemAllocFn)(void *memctx, size_t size);
typedef void (*TvkMemFreeFn)(void *memctx, void *addr);
typedef void (*XmlErrorHdlr)(void *errctx, const char *msg);
typedef int (*TvkStreamWriteFn)(void *sctx, void *sid, void *hdl, const void *data, size_t len,
                                size_t *written);
typedef int (*TvkStreamReadFn)(void *sctx, void *sid, void *hdl, void *buf, size_t cap,
                               void **data, size_t *len, int *eoi);
struct XmlUrlParts;
typedef int (*TvkStreamOpenFn)(void *sctx, XmlUrlParts *parts);
typedef int (*TvkStreamCloseFn)(void *sctx, void *sid);
typedef void (*XmlSchemaErrHdlr)(void *hctx, const char *msg);

// The parts of a file URL handed to a stream's open operation: the third,
// fourth and fifth words are the path components (host, directory, file
// name), each null when the URL lacks it; "file:///a/b/c.xsl" gives "",
// "a/b" and "c.xsl". The directory and the file name are %-decoded.
struct XmlUrlParts {
  const char *url;
  const char *scheme;
  const char *host;
  const char *dir;
  const char *file;
};

// Memory handles.
TvkMem *TvkMemInit(void *memctx, TvkMemAllocFn alloc, TvkMemFreeFn free_fn);
void TvkMemTerm(TvkMem *mem);

// Streams: properties "tvkmem_context" (required), "open", "read",
// "write", "close".
TvkStream *TvkStreamInit(void *sctx, void *sid, int *err, ...);
void TvkStreamTerm(TvkStream *s);

// Contexts: properties "memory_context" (required), "error_handler",
// "error_context", "data_encoding", "data_lid", "default_input_encoding",
// "default_input_lid", "nls_global_area".
XmlCtx *XmlCreate(int *err, const char *name, ...);
void XmlDestroy(XmlCtx *x);
XmlNode *XmlCreateDocument(XmlCtx *x, int *err);
void XmlFreeDocument(XmlCtx *x, XmlNode *doc);

// Loading: "stream", "uri" or "buffer" with "buffer_length", and
// "discard_whitespace".
XmlNode *XmlLoadDom(XmlCtx *x, int *err, ...);
// Event parse of a file: "file" (required), "validate" (against the DTD the
// document names; a document naming none is checked for well-formedness)
// and "discard_whitespace". Each event answers 0 to go on. Returns 0 or an
// XMLERR_ code.
struct XmlSaxCb {
  int (*startDocument)(void *ctx);
  int (*endDocument)(void *ctx);
  int (*startElement)(void *ctx, const char *name);
  int (*endElement)(void *ctx, const char *name);
  int (*characters)(void *ctx, const char *data, size_t len);
};
unsigned XmlLoadSax(XmlCtx *x, const XmlSaxCb *cb, void *userctx, ...);
// Saving: "stream", or "buffer" with "buffer_length" (nothing is kept
// when the text does not fit: 0 and XMLERR_SAVE), "indent_step", "eol"
// ("", "\n" or "\r\n"). Returns the bytes written.
size_t XmlSaveDom(XmlCtx *x, int *err, XmlNode *node, ...);

// Document operations.
XmlNode *XmlDomCreateElem(XmlCtx *x, XmlNode *doc, const char *name);
XmlNode *XmlDomCreateText(XmlCtx *x, XmlNode *doc, const char *data);
XmlNode *XmlDomCreateCDATA(XmlCtx *x, XmlNode *doc, const char *data);
XmlNode *XmlDomCreateAttr(XmlCtx *x, XmlNode *doc, const char *name, const char *value);
int XmlDomSetNodeValueLen(XmlCtx *x, XmlNode *node, const char *value, size_t len);
XmlNode *XmlDomSetAttrNode(XmlCtx *x, XmlNode *elem, XmlNode *attr);
XmlNode *XmlDomAppendChild(XmlCtx *x, XmlNode *parent, XmlNode *child);
XmlNode *XmlDomCloneNode(XmlCtx *x, XmlNode *node, int deep);
XmlNode *XmlDomGetDocElem(XmlCtx *x, XmlNode *doc);
int XmlDomGetNodeType(XmlCtx *x, const XmlNode *node);
const char *XmlDomGetNodeName(XmlCtx *x, const XmlNode *node);
const char *XmlDomGetNodeValueLen(XmlCtx *x, XmlNode *node, char *buf, size_t bufsize,
                                  size_t *len);
int XmlDomHasChildNodes(XmlCtx *x, const XmlNode *node);
XmlNode *XmlDomGetFirstChild(XmlCtx *x, const XmlNode *node);
XmlNode *XmlDomGetNextSibling(XmlCtx *x, const XmlNode *node);
XmlNodeList *XmlDomGetChildNodes(XmlCtx *x, XmlNode *node);
XmlNodeList *XmlDomGetChildrenByTag(XmlCtx *x, XmlNode *elem, const char *name);
size_t XmlDomGetNodeListLength(XmlCtx *x, const XmlNodeList *list);
XmlNode *XmlDomGetNodeListItem(XmlCtx *x, const XmlNodeList *list, size_t i);
XmlNode *XmlDomGetAttrs(XmlCtx *x, XmlNode *elem);
XmlNode *XmlDomGetNamedItem(XmlCtx *x, XmlNode *map, const char *name);
const char *XmlDomGetLastError(XmlCtx *x, XmlNode *doc, size_t *len);

// XPath.
XmlXPathCtx *XmlXPathCreateCtx(XmlCtx *x, const char *base, XmlNode *node, int flags,
                               void *nsmap);
XmlXPathComp *XmlXPathParse(XmlXPathCtx *xp, const char *expr, int *err);
XmlXPathObject *XmlXPathEval(XmlXPathCtx *xp, XmlXPathComp *comp, int *err);
size_t XmlXPathGetObjectNSetNum(XmlXPathObject *obj);
XmlNode *XmlXPathGetObjectNSetNode(XmlXPathObject *obj, size_t i);
void XmlXPathDestroyCtx(XmlXPathCtx *xp);

// XSLT.
XmlXslProc *XmlXslCreate(XmlCtx *x, XmlNode *stylesheet, const char *base, int *err);
int XmlXslProcess(XmlXslProc *p, XmlNode *doc, int flags);
XmlNode *XmlXslGetOutput(XmlXslProc *p);
int XmlXslDestroy(XmlXslProc *p);

// XML Schema validation.
XmlSchemaCtx *XmlSchemaCreate(XmlCtx *x, int *err, ...);
int XmlSchemaSetErrorHandler(XmlSchemaCtx *s, XmlSchemaErrHdlr hdlr, void *hctx);
int XmlSchemaLoad(XmlSchemaCtx *s, const char *uri, ...);
int XmlSchemaValidate(XmlSchemaCtx *s, XmlCtx *x, XmlNode *elem);
// Line and column of the validation error being reported (inside the
// handler); 0 elsewhere.
int XmlSchemaErrorWhere(XmlSchemaCtx *s, uint32_t *line, uint32_t *col);
void XmlSchemaDestroy(XmlSchemaCtx *s);

// File-URL access through a stream's open, read and close operations.
int XmlAccess(XmlCtx *x, int method, TvkStream *s);

// ---------------------------------------------------------------------------
// Namespaces. An element made from a qualified name and a namespace keeps
// its prefix and local name apart; its namespace is declared in the output
// only where a declaration was set ("xmlns" or "xmlns:p" in the
// namespace-declaration namespace) on it or an ancestor.

#define XMLCTX_TAG 0x4F584D4Cu
#define XMLNS_XML "http://www.w3.org/XML/1998/namespace"
#define XMLNS_XMLNS "http://www.w3.org/2000/xmlns/"

// The tag word of a context: XMLCTX_TAG while it lives.
uint32_t XmlCtxGetTag(const XmlCtx *x);
// A document whose root element has the namespace (or none) and qualified
// name given.
XmlNode *XmlCreateDocumentNS(XmlCtx *x, int *err, const char *uri, const char *qname);
XmlNode *XmlDomCreateElemNS(XmlCtx *x, XmlNode *doc, const char *uri, const char *qname);
// Appends an element holding one text node; returns it.
XmlNode *XmlDomAddTextElem(XmlCtx *x, XmlNode *parent, const char *uri, const char *qname,
                           const char *text);
const char *XmlDomGetLocalName(XmlCtx *x, const XmlNode *node);
const char *XmlDomGetNamespaceURI(XmlCtx *x, const XmlNode *node);
const char *XmlDomGetPrefix(XmlCtx *x, const XmlNode *node);
// The value of a text, CDATA or comment node, in the document's memory.
const char *XmlDomGetNodeValue(XmlCtx *x, const XmlNode *node);
XmlNode *XmlDomGetOwnerDocument(XmlCtx *x, const XmlNode *node);
size_t XmlDomNumChildNodes(XmlCtx *x, const XmlNode *node);
XmlNode *XmlDomRemoveChild(XmlCtx *x, XmlNode *parent, XmlNode *child);
XmlNode *XmlDomReplaceChild(XmlCtx *x, XmlNode *parent, XmlNode *newchild, XmlNode *oldchild);
// Frees a node that is in no tree.
void XmlDomFreeNode(XmlCtx *x, XmlNode *node);
// Attributes by qualified name, and by namespace and name (local name when
// reading or removing).
int XmlDomSetAttr(XmlCtx *x, XmlNode *elem, const char *qname, const char *value);
int XmlDomSetAttrNS(XmlCtx *x, XmlNode *elem, const char *uri, const char *qname,
                    const char *value);
const char *XmlDomGetAttrNS(XmlCtx *x, const XmlNode *elem, const char *uri, const char *local);
int XmlDomRemoveAttr(XmlCtx *x, XmlNode *elem, const char *qname);
int XmlDomRemoveAttrNS(XmlCtx *x, XmlNode *elem, const char *uri, const char *local);
// The child elements of a node with the namespace (null: none) and local
// name given; "*" matches any of either. Freed by XmlDomFreeNodeList.
XmlNodeList *XmlDomGetChildrenByTagNS(XmlCtx *x, XmlNode *node, const char *uri,
                                      const char *local);
void XmlDomFreeNodeList(XmlCtx *x, XmlNodeList *list);
// Whether a document has a document type declaration.
int XmlDomHasDoctype(XmlCtx *x, const XmlNode *doc);
// A copy of a text in the document's memory (freed with the document).
const char *XmlDomSaveString(XmlCtx *x, XmlNode *doc, const char *s);

// Memory of a context, and memory contexts whose blocks all go when the
// memory context is ended.
struct LpxMem;
struct LpxMemType {
  const char *name;
};
void *TvkMemAlloc(XmlCtx *x, size_t size);
void TvkMemFree(XmlCtx *x, void *p);
LpxMem *LpxMemInit1(XmlCtx *x, int options);
void *LpxMemAlloc(LpxMem *m, const LpxMemType *type, size_t size);
void LpxMemFree(LpxMem *m, void *p);
void LpxMemTerm(LpxMem *m);
// A text converted into the context's data encoding (UTF-8 here), from m.
char *XmlEncodeString(XmlCtx *x, LpxMem *m, const char *s);

// Errors recorded in a context by its callers: XmlErrMsg stores the number
// with a message (the argument text, when given, is quoted in it), hands it
// to the error handler and returns the number; XmlErrGet gives the number
// last stored (0: none).
int XmlErrMsg(XmlCtx *x, int code, const char *arg);
int XmlErrGet(XmlCtx *x, void *word);

// ---------------------------------------------------------------------------
// URL connections: HTTP and HTTPS POST over libcurl, no redirects, bounded
// time and reply size. Properties of XmlUrlMakeCon: "uri" (required),
// "debug_level", "buffer" and "buffer_size" (the caller's reply buffer; the
// reply must fit), "charset", "mime_type". Results are 0 or an XMLURL_*
// number.
struct XmlUrlCon;
enum {
  XMLURL_OK = 0,
  XMLURL_BAD_ARG = 1,
  XMLURL_BAD_SCHEME = 2,      // only http: and https: are served
  XMLURL_BAD_HEADER = 3,      // not "name: value", or holds CR or LF
  XMLURL_TRANSPORT = 4,       // connecting, sending or receiving failed
  XMLURL_TOO_BIG = 5,         // the reply does not fit
  XMLURL_STATE = 6,           // no request open, or one open already
};
#define XMLURL_MAX_REPLY (16u << 20)
XmlUrlCon *XmlUrlMakeCon(XmlCtx *x, int *err, ...);
int XmlUrlHeaderCon(XmlUrlCon *c, const char *line);
// Sends the request: "post_body" and "post_body_len".
int XmlUrlOpenCon(XmlUrlCon *c, ...);
int XmlUrlReadCon(XmlUrlCon *c, const char **data, size_t *len);
int XmlUrlCloseCon(XmlUrlCon *c);
int XmlUrlTermCon(XmlUrlCon *c);
int XmlUrlErrorCon(const XmlUrlCon *c);
// The HTTP status of the reply held (0 when none is held).
int XmlUrlStatusCon(const XmlUrlCon *c);
const char *XmlUrlErrMsgCon(const XmlUrlCon *c);

}  // extern "C"

#endif
