// XSLT and schema validation of the toolkit's current document, and the
// file-URL handler through which the library loads stylesheets and schemas
// from repository files. A URL comes from a document: its path is
// normalised and must stay under the handler's prefix.
#include "diag/xmlkit/dbgxtv.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"

static_assert(offsetof(dbgxtv_fhldr, diag) == offsetof(dbgxutl_fstream, diag) &&
                  offsetof(dbgxtv_fhldr, fdp) == offsetof(dbgxutl_fstream, fd),
              "the handler record starts with a file stream context");

using dbgxutl::call;

namespace {

using dbgcfr::fac;

// Normalises the part of path after the first keep bytes: empty and "."
// components go, ".." takes the previous one. False when ".." would leave
// the kept part. The result is never longer than the input.
bool normalise_under(char *path, size_t keep) {
  size_t len = strlen(path);
  size_t out = keep;
  size_t i = keep;
  while (i < len) {
    while (i < len && path[i] == '/') ++i;
    size_t start = i;
    while (i < len && path[i] != '/') ++i;
    size_t n = i - start;
    if (n == 0 || (n == 1 && path[start] == '.')) continue;
    if (n == 2 && path[start] == '.' && path[start + 1] == '.') {
      if (out == keep) return false;
      while (out > keep && path[out - 1] != '/') --out;
      if (out > keep) --out;  // the slash before the dropped component
      continue;
    }
    path[out++] = '/';
    memmove(path + out, path + start, n);
    out += n;
  }
  path[out] = 0;
  return true;
}

// The file layer reads "!" and "#" in a path as an alternate home and an
// offset: a component holding them could leave the prefix.
bool plain_component(const char *s) { return !strpbrk(s, "!#"); }

}  // namespace

extern "C" {

int dbgxtvInitXsltCtx(kgsmp *, dbgxtk_ctx *, dbgxtv_xslctx *xsl) {
  if (xsl) xsl->stylesheet = nullptr, xsl->proc = nullptr;
  return 0;
}

XmlNode *dbgxtvApplyXslt(kgsmp *k, dbgxtk_ctx *t, dbgxtv_xslctx *xsl, const char *uri) {
  dbgxtvInitXsltCtx(k, t, xsl);
  XmlCtx *x = t->xctx;
  int err = 0;
  XmlNode *ss = call(k, [&] { return XmlLoadDom(x, &err, "uri", uri, nullptr); });
  if (!ss || err) kgesin(k, fac(k), "dbgxtvApplyXslt:1", 1, KGE_NUM(err));
  xsl->stylesheet = ss;
  xsl->proc = call(k, [&] { return XmlXslCreate(x, ss, uri, &err); });
  if (!xsl->proc || err)
    kgesin(k, fac(k), "dbgxtvApplyXslt:2", 2, KGE_HEX(xsl->proc), KGE_NUM(err));
  int rc = call(k, [&] { return XmlXslProcess(xsl->proc, t->doc, 0); });
  if (rc) kgesin(k, fac(k), "dbgxtvApplyXslt:3", 1, KGE_NUM(rc));
  return XmlXslGetOutput(xsl->proc);
}

void dbgxtvDestroyXsltCtx(kgsmp *k, dbgxtk_ctx *t, dbgxtv_xslctx *xsl) {
  if (!xsl) return;
  if (xsl->proc) {
    XmlXslProc *p = xsl->proc;
    xsl->proc = nullptr;
    int rc = call(k, [&] { return XmlXslDestroy(p); });
    if (rc) kgesin(k, fac(k), "dbgxtvDestroyXsltCtx:1", 1, KGE_NUM(rc));
  }
  if (xsl->stylesheet) {
    XmlNode *d = xsl->stylesheet;
    xsl->stylesheet = nullptr;
    call(k, [&] {
      XmlFreeDocument(t->xctx, d);
      return 0;
    });
  }
}

void dbgxtvApplySchema(kgsmp *k, dbgxtk_ctx *t, const char *uri) {
  int err = 0;
  XmlSchemaCtx *s = call(k, [&] { return XmlSchemaCreate(t->xctx, &err, nullptr); });
  if (!s || err) kgesin(k, fac(k), "dbgxtvApplySchema:1", 1, KGE_NUM(err));
  int failed = kge_protect(
      k,
      [&] {
        int rc = call(k, [&] { return XmlSchemaLoad(s, uri, nullptr); });
        if (rc) kgesin(k, fac(k), "dbgxtvApplySchema:1", 1, KGE_NUM(rc));
        XmlNode *root = XmlDomGetDocElem(t->xctx, t->doc);
        rc = call(k, [&] { return XmlSchemaValidate(s, t->xctx, root); });
        if (rc) kgesin(k, fac(k), "dbgxtvApplySchema:2", 1, KGE_NUM(rc));
      },
      [k](int) { kgekeep(k); });
  call(k, [&] {
    XmlSchemaDestroy(s);
    return 0;
  });
  if (failed) kgerse(k);
}

dbgxtv_fhldr *dbgxtvInstallFileUrlHandler(kgsmp *k, dbgxtk_ctx *t, dbgc *diag, kghds *heap,
                                          const char *prefix, uint32_t prefixlen) {
  dbgxtv_fhldr *h = static_cast<dbgxtv_fhldr *>(
      kghalf(k, heap, sizeof(dbgxtv_fhldr), 1, 0, "dbgxtvInstallFileUrlHandler:fhldr"));
  h->diag = diag;
  h->fdp = &h->fd;
  dbgrfifd_init_filedesc(diag, &h->fd);
  h->kctx = k;
  h->heap = heap;
  int failed = kge_protect(
      k,
      [&] {
        h->mctx = dbgxutlTvkmemInit(k, heap);
        h->prefix = static_cast<char *>(kghalf(k, heap, prefixlen ? prefixlen : 1, 1, 0,
                                               "dbgxtvInstallFileUrlHandler:prfx"));
        if (prefixlen) memcpy(h->prefix, prefix, prefixlen);
        h->prefixlen = prefixlen;
        int err = 0;
        h->stream = call(k, [&] {
          return TvkStreamInit(h, nullptr, &err, "tvkmem_context", h->mctx->mem, "open",
                               reinterpret_cast<void *>(dbgxtvOpenFileUrlStreamCbk), "read",
                               reinterpret_cast<void *>(dbgxutlReadFileStreamCbk), "close",
                               reinterpret_cast<void *>(dbgxutlCloseFileStreamCbk), nullptr);
        });
        if (!h->stream || err)
          kgesin(k, fac(k), "dbgxtvInstallFileUrlHandler:1", 1, KGE_NUM(err));
        int rc = XmlAccess(t->xctx, XMLACCESS_FILE, h->stream);
        if (rc) kgesin(k, fac(k), "dbgxtvInstallFileUrlHandler:2", 1, KGE_NUM(rc));
      },
      [k](int) { kgekeep(k); });
  if (failed) {
    dbgxtvFreeFileUrlHandler(k, t, h);
    kgerse(k);
  }
  return h;
}

void dbgxtvFreeFileUrlHandler(kgsmp *k, dbgxtk_ctx *, dbgxtv_fhldr *h) {
  if (!h || !h->heap) return;
  kghds *heap = h->heap;
  if (h->stream) TvkStreamTerm(h->stream);
  h->stream = nullptr;
  // A load that was cut short may have left its file open.
  if (dbgrfifo_is_filedesc_open(h->diag, &h->fd)) {
    int32_t before = kgetop(k);
    dbgrfcf_close_file(h->diag, &h->fd);
    kge::drop_to(k, before);
  }
  if (h->prefix) kghfrf(k, heap, h->prefix, "dbgxtvInstallFileUrlHandler:prfx");
  h->prefix = nullptr;
  dbgxutlTvkmemTerm(h->mctx);
  h->mctx = nullptr;
  kghfrf(k, heap, h, "dbgxtvInstallFileUrlHandler:fhldr");
}

int dbgxtvOpenFileUrlStreamCbk(void *hdl, XmlUrlParts *parts) {
  dbgxtv_fhldr *h = static_cast<dbgxtv_fhldr *>(hdl);
  kgsmp *k = h->kctx;
  int err = dbgxutl::guard(k, [&] {
    const char *c1 = parts ? parts->host : nullptr;
    const char *c2 = parts ? parts->dir : nullptr;
    const char *c3 = parts ? parts->file : nullptr;
    if (!c1 || !c2 || !c3) kgesec0(k, fac(k), DBGXTK_ERR_URL_PARTS);
    // One file at a time: the descriptor is the record's.
    if (dbgrfifo_is_filedesc_open(h->diag, &h->fd)) kgesec0(k, fac(k), DBGXTK_ERR_URL_OPEN);
    size_t l1 = strlen(c1), l2 = strlen(c2), l3 = strlen(c3);
    size_t len = h->prefixlen + 3 + l1 + l2 + l3;
    char *path = static_cast<char *>(kghalf(k, h->heap, len + 1, 1, 0, "dbgxtvFileUrlOpen:fullPath"));
    char *p = path;
    memcpy(p, h->prefix, h->prefixlen);
    p += h->prefixlen;
    for (auto [s, n] : {std::pair{c1, l1}, std::pair{c2, l2}, std::pair{c3, l3}}) {
      *p++ = '/';
      memcpy(p, s, n);
      p += n;
    }
    *p = 0;
    bool ok = plain_component(c1) && plain_component(c2) && plain_component(c3) &&
              normalise_under(path, h->prefixlen);
    fileloc fl;
    memset(&fl, 0, sizeof fl);
    // The path comes from a document: it is opened one directory at a time
    // below the prefix without following a link anywhere after it, which
    // could lead out of the prefix.
    std::string root(h->prefix, h->prefixlen);
    int step = !ok ? 1 : !dbgrfcsf_convert_string_fileloc(h->diag, path, DBGXTK_EXT_XML, &fl) ? 1
               : !dbgr_open_stream_below(h->diag, &fl, root.c_str(), DBGRF_OF_READ, &h->fd) ? 2
                                                                                             : 0;
    kghfrf(k, h->heap, path, "dbgxtvFileUrlOpen:fullPath");
    if (step == 1) kgesec0(k, fac(k), DBGXTK_ERR_URL_PATH);
    if (step == 2) kgesec0(k, fac(k), DBGXTK_ERR_URL_OPEN);
  });
  return err ? 1 : 0;
}

}  // extern "C"
