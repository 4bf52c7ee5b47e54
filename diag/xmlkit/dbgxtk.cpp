// The XML toolkit over the platform XML layer: documents on the caller's
// heap (or a sub-heap of it), read from and written to repository files,
// streams and the trace, built, queried (getters, XPath) and dumped. Library
// calls go through dbgxutl::call, so errors of the library and of its
// callbacks reach the caller as kernel errors.
#include "diag/xmlkit/dbgxtk.h"

#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/nls/lxdbg.h"
#include "platform/runtime/sl8.h"

using dbgxutl::call;

namespace {

using dbgcfr::fac;

// Raises an internal error that carries just a tag, for broken preconditions where there is no
// value worth reporting.
[[noreturn]] void nmierr(kgsmp *k, const char *tag) { kgesin(k, fac(k), tag, 0); }

// The text is passed with its length, so it needs no terminator.
void trace(kgsmp *k, const char *text, size_t len) {
  k->kgsfpt_->trace_printf(k, "%.*s", int(len), text);
}

// Runs the body; on an error closes the file (dropping what the close
// recorded) and raises the body's error again; else closes it and raises a
// failed close.
template <class F>
void with_file(kgsmp *k, dbgc *diag, filedesc *fd, F &&body) {
  // kgekeep leaves the body's error on the stack, so it can be raised again once the file is
  // closed.
  int err = kge_protect(k, body, [k](int) { kgekeep(k); });
  if (err) {
    // The stack height is taken before the close, so whatever the close adds can be dropped and
    // the body's error is on top again for kgerse.
    int32_t before = kgetop(k);
    dbgrfcf_close_file(diag, fd);
    kge::drop_to(k, before);
    kgerse(k);
  }
  if (!dbgrfcf_close_file(diag, fd)) kgerse(k);
}

// Turns the path text into a file location and opens it. Either step answers 0 with its error
// kept, which is raised here, so a normal return means that fd is open.
void open_path(kgsmp *k, dbgc *diag, const char *path, uint32_t flags, filedesc *fd) {
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  if (!dbgrfcsf_convert_string_fileloc(diag, path, DBGXTK_EXT_XML, &fl)) kgerse(k);
  dbgrfifd_init_filedesc(diag, fd);
  if (!dbgrfosf_open_stream_file(diag, &fl, flags, fd)) kgerse(k);
}

// Saves node through a new stream with the write operation fn over sctx.
// The stream and its memory context end before any error is raised.
size_t save(kgsmp *k, XmlCtx *xctx, kghds *heap, XmlNode *node, TvkStreamWriteFn fn, void *sctx,
            const char *tag1, const char *tag2, int indent, bool noeol, bool need_bytes) {
  if (!xctx || !node) nmierr(k, tag1);
  dbgxutl_mctx *m = dbgxutlTvkmemInit(k, heap);
  int err = 0;
  // The library calls are bracketed by hand, not run through call, because the stream and the
  // memory context have to be ended before an error is raised.
  int saved = dbgxutl::begin();
  TvkStream *s = TvkStreamInit(sctx, nullptr, &err, "tvkmem_context", m->mem, "write", fn, nullptr);
  bool failed = dbgxutl::end(saved);
  if (failed || err || !s) {
    // The stream was made on the memory context, so it is ended first. An error kept from the
    // bracket is preferred to the library's bare code.
    if (s) TvkStreamTerm(s);
    dbgxutlTvkmemTerm(m);
    if (failed) kgerse(k);
    kgesin(k, fac(k), tag1, 1, KGE_NUM(err));
  }
  saved = dbgxutl::begin();
  size_t n;
  // A negative indent leaves the layout to the library and ignores noeol. From 0 upwards it is the
  // indent step, and noeol sets an empty line end.
  if (indent < 0)
    n = XmlSaveDom(xctx, &err, node, "stream", s, nullptr);
  else if (noeol)
    n = XmlSaveDom(xctx, &err, node, "stream", s, "indent_step", XMLP_NUM(indent), "eol", "",
                   nullptr);
  else
    n = XmlSaveDom(xctx, &err, node, "stream", s, "indent_step", XMLP_NUM(indent), nullptr);
  failed = dbgxutl::end(saved);
  TvkStreamTerm(s);
  dbgxutlTvkmemTerm(m);
  if (failed) kgerse(k);
  // For real output, zero bytes written is a failure even when the library reports no error; the
  // trace dump passes need_bytes as false and lets it pass.
  if (err || (need_bytes && n == 0)) kgesin(k, fac(k), tag2, 2, KGE_NUM(n), KGE_NUM(err));
  return n;
}

// A value text as a number: texts longer than the conversion buffer (N - 1
// characters) are invalid, as are texts that are not numbers.
template <class T, size_t N>
T to_num(const char *s, size_t len, T (*conv)(const char *, int, int *), T bad) {
  // The buffer is zeroed and takes at most N - 1 characters, so the copy is terminated even when
  // the source text is not.
  char buf[N] = {};
  if (!s || len == 0 || len > N - 1) return bad;
  memcpy(buf, s, len);
  int err = 0;
  T v = conv(buf, 10, &err);
  // The value bad is the sole sign of failure, so a caller cannot tell missing, empty, too long
  // and malformed texts apart.
  return err ? bad : v;
}

// Takes up to 23 characters, which leaves room above the 20 digits of the largest unsigned 64-bit
// number.
uint64_t to_u64(const char *s, size_t len) {
  return to_num<uint64_t, 24>(s, len, Slu8FrTextErr, DBGXTK_NONUM);
}

int64_t to_s64(const char *s, size_t len) {
  return to_num<int64_t, 25>(s, len, Sls8FrTextErr, DBGXTK_NOSNUM);
}

// "%llu", or "-%llu" of the magnitude.
int signed_text(char *buf, size_t size, int64_t v) {
  // Negating in unsigned arithmetic also works for the smallest value, whose magnitude does not
  // fit int64_t: it is printed as -9223372036854775808.
  if (v < 0)
    return snprintf(buf, size, "-%llu", static_cast<unsigned long long>(0 - uint64_t(v)));
  return snprintf(buf, size, "%llu", static_cast<unsigned long long>(v));
}

// Raises an internal error with the library's last message for the document; a missing message
// becomes an empty text.
[[noreturn]] void lasterr(kgsmp *k, XmlCtx *x, XmlNode *doc, const char *tag) {
  size_t n = 0;
  const char *t = XmlDomGetLastError(x, doc, &n);
  kgesin(k, fac(k), tag, 2, KGE_NUM(n), KGE_TXT(t ? t : "", n));
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Context and documents.

void dbgxtkXmlErrorHdlr(void *errctx, const char *msg) {
  kgsmp *k = static_cast<kgsmp *>(errctx);
  // This runs as a callback inside the library. The guard stops the raise below from unwinding
  // through library frames, and the bracket around the library call raises it later.
  dbgxutl::guard(k, [&] {
    char buf[1024];
    buf[0] = '\n';
    // One byte goes to the leading newline and one to the terminator, so up to 1022 characters are
    // kept and longer messages are cut.
    size_t n = msg ? strnlen(msg, sizeof buf - 2) : 0;
    if (n) memcpy(buf + 1, msg, n);
    buf[n + 1] = 0;
    // Two errors are stacked: the parser's message is recorded first, then the general failure is
    // raised on top of it.
    kgerec1(k, fac(k), DBGXTK_ERR_XML, KGE_TXT(buf, n + 1));
    kgesec0(k, fac(k), DBGXTK_ERR_XML_FAILED);
  });
}

// Sets up heap, memory context, library context and, unless told otherwise, an empty document,
// which it returns. If it raises, the parts already made stay in t, and the caller releases them
// with dbgxtkDestroyXmlCtx, as dbgrxsd_open_xsd does.
XmlNode *dbgxtkInitXmlCtx(kgsmp *k, dbgxtk_ctx *t, kghds *heap, uint32_t flags, lxlhd *lid,
                          const char *enc, lxglo *glo) {
  if (!t || !heap)
    kgesin(k, fac(k), "dbgxtkInitXmlCtx:1", 2, KGE_HEX(t), KGE_HEX(heap));
  // Cleared before anything is made, so the fields that are set later show how far the setup came.
  memset(t, 0, sizeof *t);
  if (flags & DBGXTK_INIT_SUBHEAP) {
    // A set parent marks the heap as this context's own; dbgxtkDestroyXmlCtx frees the heap on
    // that sign alone.
    t->parent = heap;
    dbgxutlHeapAlloc(k, heap, &t->heap, 1);
  } else {
    t->heap = heap;
  }
  t->mctx = dbgxutlTvkmemInit(k, t->heap);
  // Missing NLS handles are taken from the process-wide ones, and what the caller did pass is
  // kept. If something is still missing after that, the setup fails.
  if (!lid || !glo || !enc) {
    kgsmu *u = k->kgsmup_;
    if (!u) nmierr(k, "dbgxtkInitXmlCtx:2");
    if (!lid) lid = u->kgsulid_;
    if (!glo) glo = u->kgsuglo_;
    if (!enc && u->kgsulid_)
      enc = lxhid2name(LXH_ITEM_CHARSET, lxhh2ci(u->kgsulid_, u->kgsuglo_), u->kgsuglo_);
    if (!lid || !glo || !enc)
      kgesin(k, fac(k), "dbgxtkInitXmlCtx:3", 3, KGE_HEX(lid), KGE_HEX(glo), KGE_HEX(enc));
  }
  int err = 0;
  t->xctx = call(k, [&] {
    return XmlCreate(&err, "dbgxtkInitXmlCtx:xctx", "memory_context", t->mctx->mem,
                     "error_handler", reinterpret_cast<void *>(dbgxtkXmlErrorHdlr),
                     "error_context", k, "data_encoding", nullptr, "data_lid", lid,
                     "default_input_encoding", enc, "default_input_lid", nullptr,
                     "nls_global_area", glo, nullptr);
  });
  // Without its libraries the program works on; only XML fails, as an
  // error of the caller's, not an internal one.
  if (!t->xctx && err == XMLERR_NO_LIBRARY)
    kgesec1(k, fac(k), DBGXTK_ERR_XML, KGE_STR("\nlibxml2 or libxslt could not be loaded"));
  if (!t->xctx || err) {
    // The NLS handles are dumped along with the recorded error, as they are among the inputs of
    // the failed creation; the raise follows.
    kge_custom_dump(
        k->dbgc_, [&] { kgerin(k, fac(k), "dbgxtkInitXmlCtx:4", 2, KGE_HEX(t->xctx), KGE_NUM(err)); },
        [&] { dbgxtkDumpNLSCtx(k, enc, lid, glo); });
    kgerse(k);
  }
  // With DBGXTK_INIT_NODOC the document stays null, and so does the answer, until a read or
  // dbgxtkInstallDocument supplies one.
  if (!(flags & DBGXTK_INIT_NODOC)) {
    XmlNode *d = call(k, [&] { return XmlCreateDocument(t->xctx, &err); });
    if (!d || err) kgesin(k, fac(k), "dbgxtkInitXmlCtx:5", 2, KGE_HEX(d), KGE_NUM(err));
    t->doc = d;
  }
  return t->doc;
}

// Takes things down in the reverse order of dbgxtkInitXmlCtx: library context, memory context,
// then heap. Each rests on the next, so the order matters. Nodes of the document must not be used
// afterwards.
void dbgxtkDestroyXmlCtx(kgsmp *k, dbgxtk_ctx *t) {
  if (!t) nmierr(k, "dbgxtkDestroyXmlCtx:1");
  if (t->xctx) call(k, [&] {
      XmlDestroy(t->xctx);
      return 0;
    });
  t->xctx = nullptr;
  t->doc = nullptr;
  dbgxutlTvkmemTerm(t->mctx);
  t->mctx = nullptr;
  // A heap that the caller lent without DBGXTK_INIT_SUBHEAP has no parent here and is left alone.
  if (t->parent) dbgxutlHeapFree(k, t->parent, &t->heap);
  t->heap = nullptr;
  t->parent = nullptr;
}

// Makes doc the current document. The previous one is freed only with freeprev set; otherwise it
// stays with whoever still holds it.
XmlNode *dbgxtkInstallDocument(kgsmp *k, dbgxtk_ctx *t, XmlNode *doc, int freeprev) {
  if (!t) nmierr(k, "dbgxtkInstallDocument:1");
  // Installing the document that is already current must not free it.
  if (t->doc && freeprev && t->doc != doc) {
    XmlNode *old = t->doc;
    // The slot is emptied before the free, so an error raised there does not leave a pointer to a
    // dying document.
    t->doc = nullptr;
    call(k, [&] {
      XmlFreeDocument(t->xctx, old);
      return 0;
    });
  }
  t->doc = doc;
  return doc;
}

void dbgxtkDumpNLSCtx(kgsmp *k, const char *enc, lxlhd *lid, lxglo *glo) {
  const kgsf *sf = k->kgsfpt_;
  // The typed printer takes the number of values and then a size in bytes before each value, as in
  // "2, 4, res, 4, objt" below. Without the printer nothing is dumped.
  auto typed = sf->trace_printf_typed;
  if (!typed) return;
  typed(k, "dbgxtkDumpNLSCtx dump begin\n", 0);
  typed(k, "  default_input_encoding=%s\n", 1, 8, enc ? enc : "(null)");
  typed(k, "  data_lid=@%p\n", 1, 8, static_cast<void *>(lid));
  typed(k, "  nlsGloPtr=@%p\n", 1, 8, static_cast<void *>(glo));
  uint32_t objt = 0;
  uint8_t res = lxhdvld(lid, glo, slrac, &objt);
  typed(k, "  after validate handles res=%u objt=%u\n", 2, 4, uint32_t(res), 4, objt);
  // A result of 1 means valid handles. For anything else the object header is dumped too, to show
  // what the handle really points at.
  if (res != 1) {
    typed(k, "  dumping NLS object header\n", 0);
    size_t sz = lxhdumpbufsz();
    // A size of 0 gives no buffer, and the header part is then skipped.
    void *buf = sz ? kghstack_alloc(k, sz, "dbgxtkDumpNLSCtx:nls_hdr") : nullptr;
    if (buf) {
      if (!lxhddump(objt, lid, glo, buf, sz, slrac)) {
        typed(k, "  lxhddump failed on dataLid=@%p nlsGloPtr=@%p\n", 2, 8,
              static_cast<void *>(lid), 8, static_cast<void *>(glo));
      } else {
        typed(k, "  lxhddump for dataLid=@%p nlsGloPtr=@%p buf=@%p follows:\n", 3, 8,
              static_cast<void *>(lid), 8, static_cast<void *>(glo), 8, buf);
        kghmemdmp(k, sf->trace_printf, buf, sz);
      }
      kghstack_free(k, buf);
    }
  }
  typed(k, "dbgxtkDumpNLSCtx dump end\n", 0);
}

// ---------------------------------------------------------------------------
// Reading and writing.

void dbgxtkReadFromFile(kgsmp *k, dbgxtk_ctx *t, dbgc *diag, const char *path, uint32_t flags) {
  if (!t || !diag || !path) nmierr(k, "dbgxtkReadFromFile:1");
  filedesc fd;
  open_path(k, diag, path, DBGRF_OF_READ, &fd);
  // The file is opened outside with_file, because a failed open leaves nothing for it to close.
  with_file(k, diag, &fd, [&] { dbgxtkReadFromOFile(k, t, t->heap, diag, &fd, flags); });
}

// Parses an already open file into a new document on t. The file stays open and belongs to the
// caller; heap serves just the stream's temporary memory, while the document is made by t's own
// library context.
void dbgxtkReadFromOFile(kgsmp *k, dbgxtk_ctx *t, kghds *heap, dbgc *diag, filedesc *fd,
                         uint32_t flags) {
  if (!t || !t->xctx || !fd) nmierr(k, "dbgxtkReadFromOFile:1");
  dbgxutl_mctx *m = dbgxutlTvkmemInit(k, heap);
  // The stream keeps a pointer to this local, so it has to outlive the TvkStreamTerm below.
  dbgxutl_fstream fs{diag, fd};
  int err = 0;
  int saved = dbgxutl::begin();
  TvkStream *s = TvkStreamInit(&fs, nullptr, &err, "tvkmem_context", m->mem, "read",
                               reinterpret_cast<void *>(dbgxutlReadFileStreamCbk), nullptr);
  bool failed = dbgxutl::end(saved);
  if (failed || err || !s) {
    if (s) TvkStreamTerm(s);
    dbgxutlTvkmemTerm(m);
    if (failed) kgerse(k);
    kgesin(k, fac(k), "dbgxtkReadFromOFile:1", 1, KGE_NUM(err));
  }
  saved = dbgxutl::begin();
  XmlNode *doc = XmlLoadDom(t->xctx, &err, "stream", s, "discard_whitespace",
                            XMLP_NUM(flags & DBGXTK_READ_DISCARD_WS), nullptr);
  failed = dbgxutl::end(saved);
  // The new document replaces and frees the old one, so nodes taken from the old one are invalid
  // after a successful read.
  if (doc && !err && !failed) dbgxtkInstallDocument(k, t, doc, 1);
  TvkStreamTerm(s);
  dbgxutlTvkmemTerm(m);
  // A failed read leaves the previous document current.
  if (failed) kgerse(k);
  if (!doc || err) kgesin(k, fac(k), "dbgxtkReadFromOFile:2", 2, KGE_HEX(doc), KGE_NUM(err));
}

void dbgxtkWriteToFile(kgsmp *k, dbgxtk_ctx *t, dbgc *diag, const char *path, uint32_t flags) {
  if (!t || !diag || !path) nmierr(k, "dbgxtkWriteToFile:1");
  filedesc fd;
  open_path(k, diag, path, DBGRF_OF_APPEND | DBGRF_OF_CREATE | DBGRF_OF_EXCL, &fd);
  with_file(k, diag, &fd,
            [&] { dbgxtkWriteToOFile(k, t->xctx, t->heap, t->doc, diag, &fd, flags); });
}

// Writes node, which may be a whole document or a part of one. By default it indents by 4;
// DBGXTK_WRITE_NOINDENT makes the step 0 and DBGXTK_WRITE_NOEOL drops the line ends, and the two
// can be combined.
void dbgxtkWriteToOFile(kgsmp *k, XmlCtx *xctx, kghds *heap, XmlNode *node, dbgc *diag,
                        filedesc *fd, uint32_t flags) {
  dbgxutl_fstream fs{diag, fd};
  save(k, xctx, heap, node, dbgxutlWriteFileStreamCbk, &fs, "dbgxtkWriteToOFile:1",
       "dbgxtkWriteToOFile:2", (flags & DBGXTK_WRITE_NOINDENT) ? 0 : 4,
       (flags & DBGXTK_WRITE_NOEOL) != 0, true);
}

void dbgxtkWriteNodeToStream(kgsmp *k, XmlCtx *xctx, kghds *heap, XmlNode *node,
                             kghsrs_stream *stream) {
  dbgxutl_kstream ks{k, stream};
  save(k, xctx, heap, node, dbgxutlKernelStreamWriteCbk, &ks, "dbgxtkWriteToStream:1",
       "dbgxtkWriteToStream:2", 0, false, true);
}

// Collects the XML in a compact stream first, because its size is unknown until it is written,
// then copies it into one block. The block comes from heap and is the caller's to free.
char *dbgxtkWriteNodeToTvktext(kgsmp *k, XmlCtx *xctx, kghds *heap, XmlNode *node,
                               uint32_t *len) {
  if (len) *len = 0;
  kghsc_compact_stream cs;
  kghscInit(k, &cs, nullptr, -1, heap, 1000, 41);
  // Protected so that the compact stream is ended before the error goes on to the caller.
  int err = kge_protect(k, [&] { dbgxtkWriteNodeToStream(k, xctx, heap, node, &cs.hdr); },
                        [k](int) { kgekeep(k); });
  if (err) {
    kghscEnd(k, &cs, 1, nullptr, nullptr, nullptr);
    kgerse(k);
  }
  uint32_t n = uint32_t(cs.len);
  // The extra byte also makes the request nonzero for an empty result, where the extraction is
  // skipped.
  void *buf = kghalp(k, heap, size_t(n) + 1, 1, 0, "dbgxtkWriteNodeToTvktext:buf");
  if (n) kghscExtractData(k, cs.first, 0, int32_t(n), heap, 0, &buf);
  kghscEnd(k, &cs, 1, nullptr, nullptr, nullptr);
  if (len) *len = n;
  return static_cast<char *>(buf);
}

int dbgxtkDumpNodeStreamCbk(void *sctx, void *, void *, const void *data, size_t len,
                            size_t *written) {
  kgsmp *k = static_cast<kgsmp *>(sctx);
  // Called by the library, so an error must not leave this function as a raise; it becomes 0 bytes
  // written and an answer of 1. A piece of 1300 bytes goes out as 512, 512 and 276.
  int err = dbgxutl::guard(k, [&] {
    const char *p = static_cast<const char *>(data);
    // The trace takes lines of bounded length: long pieces go in parts.
    for (size_t off = 0; off < len; off += 512)
      trace(k, p + off, len - off > 512 ? 512 : len - off);
  });
  *written = err ? 0 : len;
  return err ? 1 : 0;
}

// A debugging aid that puts the node into the trace between two newlines. dbgrxsd_close_xsd uses
// it for a schema that could not be written.
void dbgxtkDumpNode(kgsmp *k, XmlCtx *xctx, kghds *heap, XmlNode *node) {
  trace(k, "\n", 1);
  save(k, xctx, heap, node, dbgxtkDumpNodeStreamCbk, k, "dbgxtkDumpNode:1", "dbgxtkDumpNode:2",
       -1, false, false);
  trace(k, "\n", 1);
}

// ---------------------------------------------------------------------------
// Getters.

const char *dbgxtkGetAttrStr(kgsmp *k, XmlCtx *xctx, XmlNode *elem, const char *name,
                             uint32_t *len) {
  if (!elem || !name || !len) nmierr(k, "dbgxtkGetAttrStr:1");
  *len = 0;
  // A missing attribute gives null with *len 0, which is not an error.
  return call(k, [&]() -> const char * {
    XmlNode *a = XmlDomGetNamedItem(xctx, XmlDomGetAttrs(xctx, elem), name);
    if (!a) return nullptr;
    size_t n = 0;
    const char *v = XmlDomGetNodeValueLen(xctx, a, nullptr, 0, &n);
    *len = uint32_t(n);
    return v;
  });
}

// A missing attribute and one that holds no valid number both give DBGXTK_NONUM.
uint64_t dbgxtkGetAttrNum(kgsmp *k, XmlCtx *xctx, XmlNode *elem, const char *name) {
  if (!elem || !name) nmierr(k, "dbgxtkGetAttrNum:1");
  uint32_t n = 0;
  const char *v = dbgxtkGetAttrStr(k, xctx, elem, name, &n);
  return to_u64(v, n);
}

// Returns the text of the first direct text or CDATA child, not the whole text content: for
// <a>x<b/>y</a> it gives "x", and for <a><b/>y</a> it gives "y". Null means there is no such
// child.
const char *dbgxtkGetNodeValueText(kgsmp *k, dbgxtk_ctx *t, XmlNode *elem, uint32_t *len) {
  if (len) *len = 0;
  if (!t || !elem) return nullptr;
  XmlCtx *x = t->xctx;
  if (!XmlDomHasChildNodes(x, elem)) return nullptr;
  XmlNode *c = XmlDomGetFirstChild(x, elem);
  while (c) {
    int ty = XmlDomGetNodeType(x, c);
    if (ty == XMLDOM_TEXT || ty == XMLDOM_CDATA) break;
    c = XmlDomGetNextSibling(x, c);
  }
  if (!c) return nullptr;
  size_t n = 0;
  const char *v = call(k, [&] { return XmlDomGetNodeValueLen(x, c, nullptr, 0, &n); });
  if (len) *len = uint32_t(n);
  return v;
}

// An element without text gives DBGXTK_NONUM, the value that dbgxtkCreateLeafElementNum writes as
// an empty element, so the two agree.
uint64_t dbgxtkGetNodeValueNum(kgsmp *k, dbgxtk_ctx *t, XmlNode *elem) {
  uint32_t n = 0;
  const char *v = dbgxtkGetNodeValueText(k, t, elem, &n);
  return to_u64(v, n);
}

int64_t dbgxtkGetNodeValueSignedNum(kgsmp *k, dbgxtk_ctx *t, XmlNode *elem) {
  uint32_t n = 0;
  const char *v = dbgxtkGetNodeValueText(k, t, elem, &n);
  return to_s64(v, n);
}

XmlNodeList *dbgxtkGetChildren(kgsmp *k, dbgxtk_ctx *t, XmlNode *elem, const char *name,
                               uint32_t *count) {
  if (count) *count = 0;
  if (!t || !elem) return nullptr;
  // With a name only children of that tag are listed. Without one all child nodes are, which takes
  // in text and comments as well as elements.
  XmlNodeList *l = call(k, [&] {
    return name ? XmlDomGetChildrenByTag(t->xctx, elem, name) : XmlDomGetChildNodes(t->xctx, elem);
  });
  if (count) *count = uint32_t(XmlDomGetNodeListLength(t->xctx, l));
  return l;
}

// ---------------------------------------------------------------------------
// XPath.

void dbgxtkInitXPathCtx(kgsmp *k, XmlXPathCtx **slot, XmlCtx *xctx, XmlNode *node) {
  // Once the arguments pass, the slot is cleared before the context is created, so an error raised
  // in between leaves null there and not a stale pointer.
  if (!slot || !xctx || !node)
    kgesin(k, fac(k), "dbgxtkInitXPathCtx:1", 3, KGE_HEX(slot), KGE_HEX(xctx), KGE_HEX(node));
  *slot = nullptr;
  *slot = call(k, [&] { return XmlXPathCreateCtx(xctx, nullptr, node, 0, nullptr); });
  if (!*slot) nmierr(k, "dbgxtkInitXPathCtx:2");
}

XmlXPathObject *dbgxtkEvaluateXPath(kgsmp *k, XmlXPathCtx **slot, const char *expr) {
  if (!slot || !*slot || !expr)
    kgesin(k, fac(k), "dbgxtkEvaluateXPath:1", 2, KGE_HEX(slot), KGE_HEX(expr));
  int err = 0;
  XmlXPathComp *c = call(k, [&] { return XmlXPathParse(*slot, expr, &err); });
  // A bad expression is reported as an ordinary error, since the text comes from the caller. If
  // the parser gives neither a result nor a code, XMLERR_PARSE stands in for it.
  if (err || !c) kgesec1(k, fac(k), DBGXTK_ERR_XPATH, KGE_NUM(err ? err : XMLERR_PARSE));
  XmlXPathObject *o = call(k, [&] { return XmlXPathEval(*slot, c, &err); });
  // An expression that parsed but could not be evaluated is an internal error.
  if (err || !o) kgesin(k, fac(k), "dbgxtkEvaluateXPath:1", 2, KGE_HEX(o), KGE_NUM(err));
  return o;
}

void dbgxtkFreeXPathCtx(kgsmp *k, XmlXPathCtx **slot) {
  if (!slot || !*slot) return;
  call(k, [&] {
    XmlXPathDestroyCtx(*slot);
    return 0;
  });
}

// ---------------------------------------------------------------------------
// Building.

XmlNode *dbgxtkCreateLeafElementText(kgsmp *k, dbgxtk_ctx *t, XmlNode *parent, const char *name,
                                     const char *data, uint32_t len, int cdata) {
  if (!t) nmierr(k, "dbgxtkCreateLeafElementText:1");
  XmlCtx *x = t->xctx;
  XmlNode *content = nullptr;
  // Null or empty data makes no text node. With a name that gives an empty element; without one
  // there is nothing to create, and an error is raised.
  if (data && len) {
    content = call(k, [&] {
      return cdata ? XmlDomCreateCDATA(x, t->doc, nullptr) : XmlDomCreateText(x, t->doc, nullptr);
    });
    if (!content || call(k, [&] { return XmlDomSetNodeValueLen(x, content, data, len); }) != 0)
      lasterr(k, x, t->doc, "dbgxtkCreateLeafElementText:3");
  } else if (!name) {
    kgesin(k, fac(k), "dbgxtkCreateLeafElementText:2", 2, KGE_HEX(data), KGE_HEX(name));
  }
  // Without a name the bare text or CDATA node is the result, which lets callers add text to an
  // existing parent.
  XmlNode *res = content;
  if (name) {
    res = call(k, [&] { return XmlDomCreateElem(x, t->doc, name); });
    if (!res) lasterr(k, x, t->doc, "dbgxtkCreateLeafElementText:3");
    if (content && !call(k, [&] { return XmlDomAppendChild(x, res, content); }))
      lasterr(k, x, t->doc, "dbgxtkCreateLeafElementText:3");
  }
  // Without a parent the new node is returned unattached, for the caller to place in the tree.
  if (!parent) return res;
  XmlNode *r = call(k, [&] { return XmlDomAppendChild(x, parent, res); });
  if (!r) lasterr(k, x, t->doc, "dbgxtkCreateLeafElementText:3");
  return r;
}

XmlNode *dbgxtkCreateLeafElementNum(kgsmp *k, dbgxtk_ctx *t, XmlNode *parent, const char *name,
                                    uint64_t value) {
  // The "no number" value is written as an empty element, not as its digits.
  if (value == DBGXTK_NONUM) return dbgxtkCreateLeafElementText(k, t, parent, name, nullptr, 0, 0);
  char buf[24];
  int n = snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(value));
  return dbgxtkCreateLeafElementText(k, t, parent, name, buf, uint32_t(n), 0);
}

XmlNode *dbgxtkCreateLeafElementSignedNum(kgsmp *k, dbgxtk_ctx *t, XmlNode *parent,
                                          const char *name, int64_t value) {
  if (value == DBGXTK_NOSNUM)
    return dbgxtkCreateLeafElementText(k, t, parent, name, nullptr, 0, 0);
  char buf[24];
  int n = signed_text(buf, sizeof buf, value);
  return dbgxtkCreateLeafElementText(k, t, parent, name, buf, uint32_t(n), 0);
}

// Creates the attribute empty, sets its value by length and then attaches it to elem. The length
// lets the value go without a terminator, and a null or empty value leaves the attribute without a
// text.
static XmlNode *add_attr(kgsmp *k, dbgxtk_ctx *t, XmlNode *elem, const char *name,
                         const char *value, size_t len, const char *tag2) {
  XmlCtx *x = t->xctx;
  XmlNode *a = call(k, [&] { return XmlDomCreateAttr(x, t->doc, name, nullptr); });
  if (!a) lasterr(k, x, t->doc, tag2);
  if (value && len && call(k, [&] { return XmlDomSetNodeValueLen(x, a, value, len); }) != 0)
    lasterr(k, x, t->doc, tag2);
  if (!call(k, [&] { return XmlDomSetAttrNode(x, elem, a); })) lasterr(k, x, t->doc, tag2);
  return a;
}

XmlNode *dbgxtkAddAttrText(kgsmp *k, dbgxtk_ctx *t, XmlNode *elem, const char *name,
                           const char *value, uint32_t len) {
  if (!t || !elem || !name)
    kgesin(k, fac(k), "dbgxtkAddAttrText:1", 3, KGE_HEX(t), KGE_HEX(elem), KGE_HEX(name));
  return add_attr(k, t, elem, name, value, len, "dbgxtkAddAttrText:2");
}

XmlNode *dbgxtkAddAttrNum(kgsmp *k, dbgxtk_ctx *t, XmlNode *elem, const char *name,
                          uint64_t value) {
  // Here too "no number" becomes an attribute without a value.
  if (value == DBGXTK_NONUM) return dbgxtkAddAttrText(k, t, elem, name, nullptr, 0);
  char buf[24];
  int n = snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(value));
  return dbgxtkAddAttrText(k, t, elem, name, buf, uint32_t(n));
}

XmlNode *dbgxtkAddAttrDouble(kgsmp *k, dbgxtk_ctx *t, XmlNode *elem, const char *name,
                             const char *format, double value) {
  if (!t || !elem || !name)
    kgesin(k, fac(k), "dbgxtkAddAttrDouble:1", 3, KGE_HEX(t), KGE_HEX(elem), KGE_HEX(name));
  char buf[100];
  // A null format means "%g". A result of 0 or less gives an attribute without a value.
  int n = skgoprint(buf, sizeof buf, format ? format : "%g", 1, 8, value);
  return add_attr(k, t, elem, name, buf, n > 0 ? size_t(n) : 0, "dbgxtkAddAttrDouble:2");
}

// Moves the children of src behind those of dst, or with clone set appends deep copies and leaves
// src as it was. Their order is kept in both cases.
void dbgxtkAppendChildren(kgsmp *k, dbgxtk_ctx *t, XmlNode *dst, XmlNode *src, int clone) {
  if (!t || !dst || !src)
    kgesin(k, fac(k), "dbgxtkAppendChildren:1", 3, KGE_HEX(t), KGE_HEX(dst), KGE_HEX(src));
  XmlCtx *x = t->xctx;
  if (!clone) {
    // Appending a node takes it away from its old parent, so the first child is a new one on each
    // pass and the loop ends when src is empty. For that, dst must not be src itself.
    while (XmlNode *c = XmlDomGetFirstChild(x, src))
      if (!call(k, [&] { return XmlDomAppendChild(x, dst, c); }))
        kgesin(k, fac(k), "dbgxtkAppendChildren:2", 2, KGE_HEX(dst), KGE_HEX(c));
    return;
  }
  XmlNodeList *l = call(k, [&] { return XmlDomGetChildNodes(x, src); });
  for (size_t i = 0; i < XmlDomGetNodeListLength(x, l); ++i) {
    // The last argument asks for a deep copy, so whole subtrees are taken over.
    XmlNode *c = call(k, [&] { return XmlDomCloneNode(x, XmlDomGetNodeListItem(x, l, i), 1); });
    if (!c || !call(k, [&] { return XmlDomAppendChild(x, dst, c); }))
      kgesin(k, fac(k), "dbgxtkAppendChildren:2", 2, KGE_HEX(dst), KGE_HEX(c));
  }
}

}  // extern "C"
