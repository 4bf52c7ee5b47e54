// URL connections of the XML library layer: one POST at a time over
// libcurl's easy interface, HTTP and HTTPS only, redirects off. libcurl
// (and the thirty-odd libraries it needs) is loaded on the first
// connection, not at every program's start.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/curl/qcurl.h"
#include "platform/xml/xml.h"

namespace {

// Sends POST requests for the XML layer and hands back each reply from memory. XmlUrlMakeCon sets
// up a libcurl handle and tries the peer once; the caller then repeats XmlUrlOpenCon,
// XmlUrlReadCon and XmlUrlCloseCon, and ends with XmlUrlTermCon. on_data gathers the whole reply
// inside the open call, so reading does no network work. The magic is stored only after setup has
// succeeded, and con_ok tests it before a connection is used.
constexpr uint32_t kConMagic = 0x55524c43u;  // "URLC"
constexpr long kConnectSeconds = 30;
constexpr long kTotalSeconds = 300;

}  // namespace

struct XmlUrlCon {
  uint32_t magic;
  XmlCtx *x;
  CURL *curl;
  curl_slist *headers;
  int debug;
  char *ubuf;                        // the caller's reply buffer, or null
  size_t ucap;
  char *reply;                       // the reply: ubuf or our own block
  // The first len bytes of cap are filled. No NUL is added behind them, so a reader needs the
  // length.
  size_t len, cap;
  bool open;                         // a reply is held
  long status;                       // the reply's HTTP status, 0 none
  int err;
  char msg[CURL_ERROR_SIZE + 64];
};

namespace {

bool con_ok(const XmlUrlCon *c) { return c && c->magic == kConMagic; }

void set_err(XmlUrlCon *c, int code, const char *text) {
  c->err = code;
  snprintf(c->msg, sizeof c->msg, "%s", text ? text : "");
}

// Appends reply bytes; a reply beyond the buffer's room stops the transfer.
size_t on_data(char *p, size_t, size_t n, void *ud) {
  XmlUrlCon *c = static_cast<XmlUrlCon *>(ud);
  // Any return other than n makes libcurl stop with CURLE_WRITE_ERROR. A caller's buffer is never
  // grown; our own block doubles until the chunk fits. With cap 8192, len 8000 and n 1000 only 192
  // bytes are free, so want becomes 16384.
  if (n > c->cap - c->len) {
    if (c->ubuf) return 0;
    size_t want = c->cap ? c->cap : 8192;
    while (want - c->len < n) {
      if (want >= XMLURL_MAX_REPLY) return 0;
      want *= 2;
    }
    // Doubling can step over the limit, so the size is cut back and the chunk is measured against
    // it again.
    if (want > XMLURL_MAX_REPLY) want = XMLURL_MAX_REPLY;
    if (n > want - c->len) return 0;
    char *nb = static_cast<char *>(TvkMemAlloc(c->x, want));
    if (!nb) return 0;
    if (c->len) memcpy(nb, c->reply, c->len);
    TvkMemFree(c->x, c->reply);
    c->reply = nb;
    c->cap = want;
  }
  memcpy(c->reply + c->len, p, n);
  c->len += n;
  return n;
}

bool scheme_ok(const char *url) {
  return strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0;
}

// "Name: value" with a token name and no CR, LF or NUL anywhere.
bool header_ok(const char *line) {
  const char *p = line;
  while (*p && *p != ':') {
    unsigned char ch = static_cast<unsigned char>(*p);
    // Blanks, control bytes, bytes from 127 up and separators are refused: "X-Id: 7" passes, "X
    // Id: 7" fails at the blank.
    if (ch <= 32 || ch >= 127 || strchr("()<>@,;\\\"/[]?={}", ch)) return false;
    ++p;
  }
  if (p == line || *p != ':') return false;
  // The name is already checked, so this covers the value. A line break there would start another
  // header in the request.
  for (; *p; ++p)
    if (*p == '\r' || *p == '\n') return false;
  return true;
}

bool add_header(XmlUrlCon *c, const char *line) {
  // slist_append copies the line. On failure it returns null and leaves the old list intact, so
  // headers is replaced only after the test.
  curl_slist *l = qcurl().slist_append(c->headers, line);
  if (!l) return false;
  c->headers = l;
  return true;
}

// Connects once, so that a peer that cannot be reached is told when the
// connection is made rather than at its first call.
bool probe(const char *uri) {
  // A handle of its own keeps CURLOPT_CONNECT_ONLY off the one that sends the POSTs; easy_cleanup
  // closes the trial connection.
  CURL *p = qcurl().easy_init();
  if (!p) return false;
  bool ok = qcurl().easy_setopt(p, CURLOPT_URL, uri) == CURLE_OK &&
            qcurl().easy_setopt(p, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            qcurl().easy_setopt(p, CURLOPT_CONNECT_ONLY, 1L) == CURLE_OK &&
            qcurl().easy_setopt(p, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            qcurl().easy_setopt(p, CURLOPT_CONNECTTIMEOUT, kConnectSeconds) == CURLE_OK &&
            qcurl().easy_perform(p) == CURLE_OK;
  qcurl().easy_cleanup(p);
  return ok;
}

}  // namespace

extern "C" {

XmlUrlCon *XmlUrlMakeCon(XmlCtx *x, int *err, ...) {
  const char *uri = nullptr, *charset = nullptr, *mime = nullptr;
  void *buf = nullptr;
  size_t bufsize = 0;
  int debug = 0;
  bool bad = false;
  va_list ap;
  va_start(ap, err);
  for (;;) {
    // Arguments are name and value pairs up to a null name. Each value is read as a pointer, so
    // numbers must be passed pointer-wide. An unknown name refuses the call once the list has been
    // read.
    const char *name = va_arg(ap, const char *);
    if (!name) break;
    void *v = va_arg(ap, void *);
    if (strcmp(name, "uri") == 0) uri = static_cast<const char *>(v);
    else if (strcmp(name, "charset") == 0) charset = static_cast<const char *>(v);
    else if (strcmp(name, "mime_type") == 0) mime = static_cast<const char *>(v);
    else if (strcmp(name, "buffer") == 0) buf = v;
    else if (strcmp(name, "buffer_size") == 0) bufsize = reinterpret_cast<uintptr_t>(v);
    else if (strcmp(name, "debug_level") == 0) debug = int(reinterpret_cast<intptr_t>(v));
    else bad = true;
  }
  va_end(ap);
  if (err) *err = XMLURL_BAD_ARG;
  if (bad || !uri || XmlCtxGetTag(x) != XMLCTX_TAG) return nullptr;
  if (!scheme_ok(uri)) {
    if (err) *err = XMLURL_BAD_SCHEME;
    return nullptr;
  }
  if (!qcurl().loaded) {
    if (err) *err = XMLURL_TRANSPORT;
    return nullptr;
  }
  static std::once_flag once;
  // The global setup must come before easy_init, and runs once even when several threads make
  // their first connection together.
  std::call_once(once, [] { qcurl().global_init(CURL_GLOBAL_DEFAULT); });
  XmlUrlCon *c = static_cast<XmlUrlCon *>(TvkMemAlloc(x, sizeof(XmlUrlCon)));
  if (!c) return nullptr;
  // Zeroed members let XmlUrlTermCon clean up a half-built connection: it skips what is still
  // null.
  memset(c, 0, sizeof *c);
  c->x = x;
  c->debug = debug;
  if (buf && bufsize) {
    c->ubuf = static_cast<char *>(buf);
    c->ucap = bufsize < XMLURL_MAX_REPLY ? bufsize : XMLURL_MAX_REPLY;
  }
  c->curl = qcurl().easy_init();
  char line[256];
  // With no mime type and charset "utf-8" this gives "Content-Type: application/xml;
  // charset=utf-8". header_ok then refuses line breaks that came in with either argument.
  snprintf(line, sizeof line, "Content-Type: %s%s%s", mime ? mime : "application/xml",
           charset ? "; charset=" : "", charset ? charset : "");
  bool ok = c->curl && header_ok(line) &&
            add_header(c, line) &&
            // A small peer answers at once; no interim reply is awaited.
            add_header(c, "Expect:");
  if (ok) {
    CURL *h = c->curl;
    // These options stay on the handle for later requests. libcurl copies the URL but keeps c and
    // c->msg as pointers, so the handle must be cleaned up before c is freed.
    ok = qcurl().easy_setopt(h, CURLOPT_URL, uri) == CURLE_OK &&
         qcurl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         qcurl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         qcurl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
         qcurl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         qcurl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds) == CURLE_OK &&
         qcurl().easy_setopt(h, CURLOPT_TIMEOUT, kTotalSeconds) == CURLE_OK &&
         qcurl().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data) == CURLE_OK &&
         qcurl().easy_setopt(h, CURLOPT_WRITEDATA, c) == CURLE_OK &&
         qcurl().easy_setopt(h, CURLOPT_ERRORBUFFER, c->msg) == CURLE_OK &&
         qcurl().easy_setopt(h, CURLOPT_VERBOSE, debug > 1 ? 1L : 0L) == CURLE_OK;
  }
  if (ok) ok = probe(uri);
  if (!ok) {
    XmlUrlTermCon(c);
    if (err) *err = XMLURL_TRANSPORT;
    return nullptr;
  }
  c->magic = kConMagic;
  if (err) *err = XMLURL_OK;
  return c;
}

// An added line stays in the list and goes out with every later POST until XmlUrlTermCon.
int XmlUrlHeaderCon(XmlUrlCon *c, const char *line) {
  if (!con_ok(c) || !line) return XMLURL_BAD_ARG;
  if (!header_ok(line)) {
    set_err(c, XMLURL_BAD_HEADER, "header line refused");
    return XMLURL_BAD_HEADER;
  }
  if (!add_header(c, line)) return XMLURL_TRANSPORT;
  return XMLURL_OK;
}

int XmlUrlOpenCon(XmlUrlCon *c, ...) {
  if (!con_ok(c)) return XMLURL_BAD_ARG;
  // A held reply must be closed first, because a new transfer reuses the buffer that XmlUrlReadCon
  // handed out.
  if (c->open) return XMLURL_STATE;
  const char *body = nullptr;
  size_t blen = 0;
  va_list ap;
  va_start(ap, c);
  for (;;) {
    const char *name = va_arg(ap, const char *);
    if (!name) break;
    void *v = va_arg(ap, void *);
    // Unknown names are passed over here. The length is not measured: post_body without
    // post_body_len sends an empty body.
    if (strcmp(name, "post_body") == 0) body = static_cast<const char *>(v);
    else if (strcmp(name, "post_body_len") == 0) blen = reinterpret_cast<uintptr_t>(v);
  }
  va_end(ap);
  if (!body) return XMLURL_BAD_ARG;
  // Cleared so that an empty msg after easy_perform means libcurl wrote no text of its own.
  c->msg[0] = 0;
  c->err = 0;
  c->len = 0;
  c->status = 0;
  if (c->ubuf) {
    if (c->reply != c->ubuf) TvkMemFree(c->x, c->reply);
    c->reply = c->ubuf;
    c->cap = c->ucap;
  }
  CURL *h = c->curl;
  // POSTFIELDS keeps only the pointer, so body must stay valid until easy_perform returns. The
  // explicit size lets it contain NUL bytes.
  if (qcurl().easy_setopt(h, CURLOPT_HTTPHEADER, c->headers) != CURLE_OK ||
      qcurl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(blen)) != CURLE_OK ||
      qcurl().easy_setopt(h, CURLOPT_POSTFIELDS, body) != CURLE_OK) {
    set_err(c, XMLURL_TRANSPORT, "request options refused");
    return XMLURL_TRANSPORT;
  }
  CURLcode rc = qcurl().easy_perform(h);
  if (rc == CURLE_WRITE_ERROR) {
    set_err(c, XMLURL_TOO_BIG, "reply too large");
    return XMLURL_TOO_BIG;
  }
  if (rc != CURLE_OK) {
    c->err = XMLURL_TRANSPORT;
    if (!c->msg[0]) snprintf(c->msg, sizeof c->msg, "%s", qcurl().easy_strerror(rc));
    return XMLURL_TRANSPORT;
  }
  // A SOAP fault comes with a server-error status: the reply is read all
  // the same, and the status is kept for the caller to judge.
  if (qcurl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &c->status) != CURLE_OK) c->status = 0;
  // After a failed transfer open stays false, so XmlUrlReadCon does not give out a partial reply.
  c->open = true;
  return XMLURL_OK;
}

// Hands out the buffer itself, not a copy: the bytes last until the next XmlUrlOpenCon or
// XmlUrlTermCon.
int XmlUrlReadCon(XmlUrlCon *c, const char **data, size_t *len) {
  if (!con_ok(c) || !data || !len) return XMLURL_BAD_ARG;
  if (!c->open) return XMLURL_STATE;
  *data = c->reply ? c->reply : "";
  *len = c->len;
  return XMLURL_OK;
}

int XmlUrlCloseCon(XmlUrlCon *c) {
  if (!con_ok(c)) return XMLURL_BAD_ARG;
  // The block and the handle are kept for the next open. Closing a connection that holds no reply
  // also returns XMLURL_OK.
  c->open = false;
  return XMLURL_OK;
}

int XmlUrlTermCon(XmlUrlCon *c) {
  // Zero is let through for XmlUrlMakeCon, which calls this on failure before the magic is set.
  if (!c || (c->magic != kConMagic && c->magic != 0)) return XMLURL_BAD_ARG;
  // The handle goes first, as it still points at the header list and at msg.
  if (c->curl) qcurl().easy_cleanup(c->curl);
  if (c->headers) qcurl().slist_free_all(c->headers);
  if (c->reply && c->reply != c->ubuf) TvkMemFree(c->x, c->reply);
  c->magic = 0;
  TvkMemFree(c->x, c);
  return XMLURL_OK;
}

int XmlUrlErrorCon(const XmlUrlCon *c) { return con_ok(c) ? c->err : XMLURL_BAD_ARG; }

// Reads 0 once the reply is closed, so the status must be fetched between open and close.
int XmlUrlStatusCon(const XmlUrlCon *c) { return con_ok(c) && c->open ? int(c->status) : 0; }

const char *XmlUrlErrMsgCon(const XmlUrlCon *c) { return con_ok(c) ? c->msg : nullptr; }

}  // extern "C"
