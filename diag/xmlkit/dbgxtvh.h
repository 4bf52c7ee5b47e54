// The HTML-to-text renderer: the body of a parsed HTML document as plain
// text of a fixed line width, in a compact stream on the caller's heap.
#ifndef QUILL_DIAG_XMLKIT_DBGXTVH_H
#define QUILL_DIAG_XMLKIT_DBGXTVH_H

#include <cstdint>

#include "kernel/kgapi.h"
#include "platform/nls/lx.h"
#include "platform/xml/xml.h"

extern "C" {

// Error numbers of the renderer.
enum { DBGXTV_ERR_NOBODY = 13983 };  // the document has no body element

// Tables nested deeper than this inside cells render as plain elements:
// each level renders its cells twice.
enum { DBGXTV_MAX_TABLE_DEPTH = 8 };
// A table of more cell positions (rows times columns) renders as a plain
// element: positions are allocated whether filled or not.
enum { DBGXTV_MAX_TABLE_CELLS = 1u << 20 };

// Renders the body of doc at the given line width (at least 2). A null
// language handle or global area comes from the user context. The stream
// and its data live on heap; the caller ends it.
kghsc_compact_stream *dbgxtvTransformHtmlToText(kgsmp *kctx, XmlCtx *xctx, XmlNode *doc,
                                                lxlhd *lid, lxglo *glo, uint32_t width,
                                                kghds *heap);

// The tokenizer's end. The token context lives in the caller's record and
// holds nothing of its own, so there is nothing to release.
struct dbgxtvRctx;
struct dbgxtvTokCtx;
void dbgxtvDestroyTokCtx(dbgxtvRctx *rctx, dbgxtvTokCtx *tok);

}  // extern "C"

#endif
