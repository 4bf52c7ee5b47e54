// The XML toolkit: builds, reads, writes, queries and dumps XML documents
// for the framework on repository heaps, with every library failure turned
// into a kernel error. Everything hangs on a caller-owned toolkit context.
#ifndef QUILL_DIAG_XMLKIT_DBGXTK_H
#define QUILL_DIAG_XMLKIT_DBGXTK_H

#include <cstdint>

#include "diag/xmlkit/dbgxutl.h"
#include "kernel/kgapi.h"
#include "platform/nls/lx.h"
#include "platform/xml/xml.h"

extern "C" {

struct dbgc;
struct filedesc;

// Error numbers of the toolkit.
enum {
  DBGXTK_ERR_URL_PARTS = 13980,      // a file URL without its path components
  DBGXTK_ERR_URL_PATH = 13981,       // a file-URL path that is not accepted
  DBGXTK_ERR_URL_OPEN = 13982,       // a file URL that cannot be opened
  DBGXTK_ERR_XPATH = 13986,          // XPath syntax error, with the library's code
  DBGXTK_ERR_XML = 19202,            // the library's message
  DBGXTK_ERR_XML_FAILED = 31011,     // signalled over 19202
};

// Flags of dbgxtkInitXmlCtx.
enum { DBGXTK_INIT_NODOC = 0x1, DBGXTK_INIT_SUBHEAP = 0x2 };
// File-extension id of "xml", for the locations of XML files.
enum { DBGXTK_EXT_XML = 3 };
// Flags of the reads and writes.
enum {
  DBGXTK_READ_DISCARD_WS = 0x1,
  DBGXTK_WRITE_NOINDENT = 0x1,
  DBGXTK_WRITE_NOEOL = 0x2,
};

// Sentinels of missing or invalid numbers.
enum : uint64_t { DBGXTK_NONUM = 0xFFFFFFFFFFFFFFFFull };
enum : int64_t { DBGXTK_NOSNUM = 0x7FFFFFFFFFFFFFFFll };

struct dbgxtk_ctx {
  XmlCtx *xctx;
  kghds *heap;                       // every library allocation comes from it
  kghds *parent;                     // the caller's heap when heap is private
  XmlNode *doc;                      // the current document
  dbgxutl_mctx *mctx;
};

// Context and documents.
XmlNode *dbgxtkInitXmlCtx(kgsmp *kctx, dbgxtk_ctx *tctx, kghds *heap, uint32_t flags,
                          lxlhd *lid, const char *encoding, lxglo *glo);
void dbgxtkDestroyXmlCtx(kgsmp *kctx, dbgxtk_ctx *tctx);
XmlNode *dbgxtkInstallDocument(kgsmp *kctx, dbgxtk_ctx *tctx, XmlNode *doc, int freeprev);
void dbgxtkDumpNLSCtx(kgsmp *kctx, const char *encoding, lxlhd *lid, lxglo *glo);
void dbgxtkXmlErrorHdlr(void *errctx, const char *msg);

// Reading and writing.
void dbgxtkReadFromFile(kgsmp *kctx, dbgxtk_ctx *tctx, dbgc *diag, const char *path,
                        uint32_t flags);
void dbgxtkReadFromOFile(kgsmp *kctx, dbgxtk_ctx *tctx, kghds *heap, dbgc *diag, filedesc *fd,
                         uint32_t flags);
void dbgxtkWriteToFile(kgsmp *kctx, dbgxtk_ctx *tctx, dbgc *diag, const char *path,
                       uint32_t flags);
void dbgxtkWriteToOFile(kgsmp *kctx, XmlCtx *xctx, kghds *heap, XmlNode *node, dbgc *diag,
                        filedesc *fd, uint32_t flags);
void dbgxtkWriteNodeToStream(kgsmp *kctx, XmlCtx *xctx, kghds *heap, XmlNode *node,
                             kghsrs_stream *stream);
char *dbgxtkWriteNodeToTvktext(kgsmp *kctx, XmlCtx *xctx, kghds *heap, XmlNode *node,
                               uint32_t *len);
void dbgxtkDumpNode(kgsmp *kctx, XmlCtx *xctx, kghds *heap, XmlNode *node);
int dbgxtkDumpNodeStreamCbk(void *sctx, void *sid, void *hdl, const void *data, size_t len,
                            size_t *written);

// Getters.
const char *dbgxtkGetAttrStr(kgsmp *kctx, XmlCtx *xctx, XmlNode *elem, const char *name,
                             uint32_t *len);
uint64_t dbgxtkGetAttrNum(kgsmp *kctx, XmlCtx *xctx, XmlNode *elem, const char *name);
const char *dbgxtkGetNodeValueText(kgsmp *kctx, dbgxtk_ctx *tctx, XmlNode *elem, uint32_t *len);
uint64_t dbgxtkGetNodeValueNum(kgsmp *kctx, dbgxtk_ctx *tctx, XmlNode *elem);
int64_t dbgxtkGetNodeValueSignedNum(kgsmp *kctx, dbgxtk_ctx *tctx, XmlNode *elem);
XmlNodeList *dbgxtkGetChildren(kgsmp *kctx, dbgxtk_ctx *tctx, XmlNode *elem, const char *name,
                               uint32_t *count);

// XPath.
void dbgxtkInitXPathCtx(kgsmp *kctx, XmlXPathCtx **slot, XmlCtx *xctx, XmlNode *node);
XmlXPathObject *dbgxtkEvaluateXPath(kgsmp *kctx, XmlXPathCtx **slot, const char *expr);
void dbgxtkFreeXPathCtx(kgsmp *kctx, XmlXPathCtx **slot);

// Building.
XmlNode *dbgxtkCreateLeafElementText(kgsmp *kctx, dbgxtk_ctx *tctx, XmlNode *parent,
                                     const char *name, const char *data, uint32_t len,
                                     int cdata);
XmlNode *dbgxtkCreateLeafElementNum(kgsmp *kctx, dbgxtk_ctx *tctx, XmlNode *parent,
                                    const char *name, uint64_t value);
XmlNode *dbgxtkCreateLeafElementSignedNum(kgsmp *kctx, dbgxtk_ctx *tctx, XmlNode *parent,
                                          const char *name, int64_t value);
XmlNode *dbgxtkAddAttrText(kgsmp *kctx, dbgxtk_ctx *tctx, XmlNode *elem, const char *name,
                           const char *value, uint32_t len);
XmlNode *dbgxtkAddAttrNum(kgsmp *kctx, dbgxtk_ctx *tctx, XmlNode *elem, const char *name,
                          uint64_t value);
XmlNode *dbgxtkAddAttrDouble(kgsmp *kctx, dbgxtk_ctx *tctx, XmlNode *elem, const char *name,
                             const char *format, double value);
void dbgxtkAppendChildren(kgsmp *kctx, dbgxtk_ctx *tctx, XmlNode *dst, XmlNode *src, int clone);

}  // extern "C"

#endif
