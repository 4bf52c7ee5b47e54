// XSLT transforms and XML Schema validation of a toolkit context's current
// document, and the file-URL handler that serves file URLs from repository
// files under a path prefix.
#ifndef QUILL_DIAG_XMLKIT_DBGXTV_H
#define QUILL_DIAG_XMLKIT_DBGXTV_H

#include <cstddef>
#include <cstdint>

#include "diag/home/dbgrapi.h"
#include "diag/xmlkit/dbgxtk.h"

extern "C" {

struct dbgc;

// The XSLT context: the stylesheet document and the processor.
struct dbgxtv_xslctx {
  XmlNode *stylesheet;
  XmlXslProc *proc;
};

// The file-URL handler record. Its first two words are the file stream
// context of the read and close callbacks (dbgxutl_fstream).
struct dbgxtv_fhldr {
  dbgc *diag;
  filedesc *fdp;                     // &fd
  filedesc fd;                       // the one file open at a time
  char *prefix;                      // not terminated
  uint32_t prefixlen;
  kgsmp *kctx;
  kghds *heap;
  dbgxutl_mctx *mctx;
  TvkStream *stream;
};

int dbgxtvInitXsltCtx(kgsmp *kctx, dbgxtk_ctx *tctx, dbgxtv_xslctx *xsl);
XmlNode *dbgxtvApplyXslt(kgsmp *kctx, dbgxtk_ctx *tctx, dbgxtv_xslctx *xsl, const char *uri);
void dbgxtvDestroyXsltCtx(kgsmp *kctx, dbgxtk_ctx *tctx, dbgxtv_xslctx *xsl);
void dbgxtvApplySchema(kgsmp *kctx, dbgxtk_ctx *tctx, const char *uri);
dbgxtv_fhldr *dbgxtvInstallFileUrlHandler(kgsmp *kctx, dbgxtk_ctx *tctx, dbgc *diag, kghds *heap,
                                          const char *prefix, uint32_t prefixlen);
void dbgxtvFreeFileUrlHandler(kgsmp *kctx, dbgxtk_ctx *tctx, dbgxtv_fhldr *hdl);
int dbgxtvOpenFileUrlStreamCbk(void *hdl, XmlUrlParts *parts);

}  // extern "C"

#endif
