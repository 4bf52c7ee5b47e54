// HTML to plain text: a walk of the body element that fills lines of a
// fixed width, counted in characters of the document's character set, with
// paragraphs, rules, lists and tables. A table's cells are rendered aside
// first so that its columns can share the width; tables nested too deep or
// too large render as their cells' text.
#include "diag/xmlkit/dbgxtvh.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/xmlkit/dbgxtk.h"
#include "diag/xmlkit/dbgxutl.h"
#include "kernel/kgapi.h"
#include "platform/nls/lxext.h"
#include "platform/runtime/slrt.h"

using dbgxutl::call;

// Renderer context; every scratch block is permanent memory of heap.
struct dbgxtvRctx {
  kgsmp *k;
  kghds *heap;
  XmlCtx *x;
  lxlhd *lid;
  lxglo *glo;
  // Raised around both the measuring and the final rendering of a table, since each of them can
  // meet nested tables.
  uint32_t depth;   // tables being rendered around the current node
  // Filled and written out within one dbgxtvPrintManyChar call, so nothing may keep a pointer into
  // it across calls.
  char *run;        // scratch of character runs, reused while it is large enough
  uint32_t runcap;
};

// Tokenizer.
struct dbgxtvTokCtx {
  lxmctx it;
  const char *delim;
  uint32_t ndelim;
  // Set when the text is exhausted, or at once for null or empty text, in which case the cursor is
  // never opened.
  int done;
};

// Nothing to release: the tokenizer only points into the caller's text.
extern "C" void dbgxtvDestroyTokCtx(dbgxtvRctx *, dbgxtvTokCtx *) {}

namespace {

using Rctx = dbgxtvRctx;
using Tok = dbgxtvTokCtx;

// Text printer.
struct Trp {
  kghsrs_stream *out;
  uint32_t linesize;
  uint32_t indent;
  // Characters the current line can still take. A newline resets it to linesize, and printing the
  // indent then lowers it like any other output.
  uint32_t room;
  // 1 when the line is fresh or ends in white space; the next token then needs no separating
  // blank.
  uint32_t afterspace;
  // Newlines owed before the next output. They are assigned, not added up, so neighbouring blocks
  // share one gap, and those still owed when the text ends are never printed.
  uint32_t pending;
  // Lines begun, not newlines written: it starts at 1, so a cell that prints nothing still counts
  // one line.
  uint32_t lines;
};

using dbgcfr::fac;

const char kDelims[] = " \n\t\r";
const char kMargin[] = " ";
constexpr uint32_t kMarginLen = 1;
// Line width for the first rendering of cells, wide enough that ordinary text does not wrap and
// its natural width can be measured.
constexpr uint32_t kProvisional = 5000;
// Besides a missing width it marks "all rows" in dbgxtvTbApplyToCell and "too many rows" in
// dbgxtvHTTbGetDimensions.
constexpr uint32_t kNoWidth = 0xFFFFFFFFu;

enum { ST_FULL = 0, ST_INTERNAL = 1, ST_HEADER = 2 };
enum { AL_LEFT = 0, AL_RIGHT = 1, AL_CENTER = 2 };

struct Table;
struct Col {
  Table *tb;
  // In characters: min is the longest word of the column's cells, max their longest line, cur the
  // width the cells are rendered with. Frame and margins are not included.
  uint32_t min, max, cur;
};

struct Cell;
typedef void (*CellWriter)(Rctx *, Trp *, Cell *);

struct Cell {
  Col *col;
  XmlNode *elem;
  CellWriter writer;
  // The rendered cell with its lines separated by '\n', replaced when the cell is rendered again
  // at its final width.
  char *text;
  uint32_t len;
  uint32_t lines;
  uint32_t min, max;
  uint32_t align;
  unsigned char from, to;
  uint32_t flags;   // bit 0: the mapping is set
};

struct Table {
  uint32_t border;
  uint32_t style;
  // Total width the table asks for, or 1 when it asks for none; it decides whether a narrow table
  // is stretched.
  uint32_t reqwidth;
  // Total width the layout may use, borders and margins included; never below one content
  // character a column.
  uint32_t width;
  Col *cols;
  uint32_t ncols;
  uint32_t nrows;
  Cell **rows;
  unsigned char horz, vert, hhorz, hvert, fhorz;
  XmlNode **rownodes;
};

// ---------------------------------------------------------------------------
// NLS operations.

uint32_t dbgxtvCountChar(Rctx *r, const char *s, size_t len) {
  return uint32_t(lxsCntChar(s, len, 0, r->lid, r->glo));
}

// Bytes of the first n characters of s.
size_t dbgxtvSkipChars(Rctx *r, const char *s, size_t len, size_t n) {
  lxmctx c;
  lxmopen(&c, s, len, r->lid, r->glo, LXM_READ);
  // The result is a byte count, which may exceed n in a multibyte character set; one beyond len
  // raises an internal error.
  size_t b = lxoSkip(&c, n, r->glo);
  if (b > len) kgesin(r->k, fac(r->k), "dbgxtvSkipChars:1", 2, KGE_NUM(b), KGE_NUM(len));
  return b;
}

// The first occurrence of the single-byte character ch at a character
// boundary, or null.
const char *dbgxtvFindChar(Rctx *r, const char *s, size_t len, unsigned char ch) {
  lxmctx c;
  lxmopen(&c, s, len, r->lid, r->glo, LXM_READ);
  // The search leaves the cursor on the match, and the caller gets that place as a pointer into s.
  if (lxoSchPat(&c, &ch, 1, r->glo) == size_t(-1)) return nullptr;
  return reinterpret_cast<const char *>(c.lxmcur);
}

uint32_t dbgxtvConvStrToInt(Rctx *r, const char *s, size_t len) {
  int32_t st = 0;
  uint32_t v = lxsCnvNumStrToInt(s, len, 0, &st, r->lid, r->glo);
  // A value that cannot be converted ends the whole rendering; there is no fallback number.
  if (st) kgesin(r->k, fac(r->k), "dbgxtvConvStrToInt:1", 1, KGE_NUM(st));
  return v;
}

// The cursor must be before the end of the text. The length test keeps a multibyte character from
// matching through its first byte.
bool is_delim(const Tok *t, const lxmctx *c) {
  unsigned char b = *c->lxmcur;
  return memchr(t->delim, b, t->ndelim) && lxoCntByte(c, 1, nullptr) == 1;
}

// ---------------------------------------------------------------------------
// Tokenizer.

void dbgxtvInitTokCtx(Rctx *r, Tok *t, const char *s, size_t len) {
  memset(t, 0, sizeof *t);
  t->delim = kDelims;
  t->ndelim = sizeof kDelims - 1;
  // Leaves the cursor unopened; dbgxtvGetNextToken tests done before it touches the cursor.
  if (!s || !len) {
    t->done = 1;
    return;
  }
  lxmopen(&t->it, s, len, r->lid, r->glo, LXM_READ);
}

// Skips delimiters, then takes characters up to the next one. The token points into the source
// text and is not terminated; text made of delimiters alone yields none.
bool dbgxtvGetNextToken(Rctx *r, Tok *t, const char **tok, size_t *len) {
  if (t->done) return false;
  lxmctx *c = &t->it;
  while (c->lxmcur < c->lxmend && is_delim(t, c)) lxmfwdx(c, r->glo);
  if (c->lxmcur >= c->lxmend) {
    t->done = 1;
    return false;
  }
  const unsigned char *start = c->lxmcur;
  while (c->lxmcur < c->lxmend && !is_delim(t, c))
    if (!lxmfwdx(c, r->glo)) break;
  *tok = reinterpret_cast<const char *>(start);
  *len = size_t(c->lxmcur - start);
  return true;
}

// ---------------------------------------------------------------------------
// Text printer.

void dbgxtvInitTRPCtx(Trp *p, kghsrs_stream *out, uint32_t linesize) {
  p->out = out;
  p->linesize = linesize;
  p->indent = 0;
  p->room = linesize;
  p->afterspace = 1;
  p->pending = 0;
  p->lines = 1;
}

// The width left of a line once the indent is out; the whole line when the
// indent does not fit it (then the indent is not printed).
uint32_t avail(const Trp *p) {
  // With linesize 40 and indent 4 this is 36; with indent 40 or more it is 40.
  return p->indent < p->linesize ? p->linesize - p->indent : p->linesize;
}

void dbgxtvPrintManyChar(Rctx *r, Trp *p, char ch, uint32_t len);

// Prints the owed newlines, or one when none are owed. With 2 owed, the first ends the current
// line and the second leaves a blank one.
void dbgxtvPrintNewline(Rctx *r, Trp *p) {
  uint32_t n = p->pending > 1 ? p->pending : 1;
  for (uint32_t i = 0; i < n; ++i) {
    kghsrs_printf(r->k, p->out, "\n");
    p->room = p->linesize;
    p->afterspace = 1;
    p->lines++;
  }
  // Must be cleared before the indent is printed: dbgxtvPrintManyChar flushes owed newlines first
  // and would call back here without end.
  p->pending = 0;
  // An indent that would leave no room is not printed: a line must always
  // take at least one character.
  if (p->indent && p->indent < p->room) dbgxtvPrintManyChar(r, p, ' ', p->indent);
}

void dbgxtvPrintPendingNewlines(Rctx *r, Trp *p) {
  if (p->pending) dbgxtvPrintNewline(r, p);
}

// A short write counts as a failure like an error status; tag names the caller in the internal
// error.
void write_all(Rctx *r, Trp *p, const char *s, uint32_t n, const char *tag) {
  uint32_t w = n;
  int st = p->out->cbk->write(r->k, p->out, &w, s);
  if (st != KGHSRS_OK || w != n) kgesin(r->k, fac(r->k), tag, 2, KGE_NUM(w), KGE_NUM(n));
}

void dbgxtvPrintManyChar(Rctx *r, Trp *p, char ch, uint32_t len) {
  // Flushed first, so that len is checked against the room of the line it will really stand on.
  dbgxtvPrintPendingNewlines(r, p);
  // Runs are never wrapped: callers have to keep len within the line.
  if (len > p->room)
    kgesin(r->k, fac(r->k), "dbgxtvPrintManyChar:1", 2, KGE_NUM(p->room), KGE_NUM(len));
  if (!len) return;
  if (len + 1 > r->runcap) {
    // Outgrown buffers stay allocated until the scratch heap goes, so the capacity at least
    // doubles to keep their number small.
    uint32_t cap = len + 1 > 2 * r->runcap ? len + 1 : 2 * r->runcap;
    r->run = static_cast<char *>(kghalp(r->k, r->heap, cap, 0, 0, "dbgxtvPrintManyChar:buf"));
    r->runcap = cap;
  }
  memset(r->run, ch, len);
  r->run[len] = 0;
  write_all(r, p, r->run, len, "dbgxtvPrintManyChar:2");
  p->room -= len;
  p->afterspace = (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') ? 1 : 0;
}

void dbgxtvPrintSpace(Rctx *r, Trp *p) { dbgxtvPrintManyChar(r, p, ' ', 1); }

// One part of a token: as many of its n characters as the line takes.
void dbgxtvPrintTokenPart(Rctx *r, Trp *p, const char **s, size_t *len, uint32_t *n,
                          uint32_t *owed) {
  // A line begun by owed newlines owes no blank either.
  if (p->pending) {
    dbgxtvPrintNewline(r, p);
    *owed = 0;
  }
  // With one place left and a blank owed, the blank would fill the line and leave nothing for the
  // token, so the line break replaces it.
  if (p->room <= *owed) {
    dbgxtvPrintNewline(r, p);
    *owed = 0;
    // A fresh line without room means a line size of 0; the loop in dbgxtvPrintToken would then
    // never advance.
    if (!p->room) kgesin(r->k, fac(r->k), "dbgxtvPrintTokenPart:3", 1, KGE_NUM(p->linesize));
  } else if (*owed) {
    dbgxtvPrintSpace(r, p);
    *owed = 0;
  }
  uint32_t take = *n <= p->room ? *n : p->room;
  // Room is counted in characters but output in bytes, so a part that is cut has to be measured in
  // the character set.
  size_t bytes = take == *n ? *len : dbgxtvSkipChars(r, *s, *len, take);
  if (bytes > UINT32_MAX) kgesin(r->k, fac(r->k), "dbgxtvPrintTokenPart:1", 1, KGE_NUM(bytes));
  write_all(r, p, *s, uint32_t(bytes), "dbgxtvPrintTokenPart:1");
  p->room -= take;
  // White space of the language decides the flag, from the last character.
  lxmctx c;
  lxmopen(&c, *s, bytes, r->lid, r->glo, LXM_READ);
  if (take > 1 && lxoSkip(&c, take - 1, r->glo) >= bytes)
    kgesin(r->k, fac(r->k), "dbgxtvPrintTokenPart:2", 1, KGE_NUM(take));
  // The cursor was moved over take - 1 characters, so it stands on the last one printed.
  p->afterspace = take ? (lxmspax(&c, r->glo) ? 1 : 0) : p->afterspace;
  *s += bytes;
  *len -= bytes;
  *n -= take;
}

// A token that fits a whole line is moved there rather than cut; a longer one starts where it is
// and is cut. With lines of 20, room 5 and a blank owed, a token of 8 goes to the next line, while
// one of 25 prints as 4, 20 and 1 characters.
void dbgxtvPrintToken(Rctx *r, Trp *p, const char *s, size_t len, int sep) {
  uint32_t n = dbgxtvCountChar(r, s, len);
  uint32_t owed = sep && !p->afterspace ? 1 : 0;
  // The sum is taken in 64 bits so that n plus the owed blank cannot wrap.
  if (avail(p) >= n && uint64_t(p->room) < uint64_t(n) + owed) {
    dbgxtvPrintNewline(r, p);
    owed = 0;
  }
  while (n) dbgxtvPrintTokenPart(r, p, &s, &len, &n, &owed);
}

// With tokenise set, any run of white space becomes one blank or a line break. Without it the text
// goes out as a single token with its blanks kept, as labels, margins and finished cell lines
// need.
void dbgxtvPrintText(Rctx *r, Trp *p, const char *s, size_t len, int tokenise) {
  if (!tokenise) {
    dbgxtvPrintToken(r, p, s, len, 0);
    return;
  }
  Tok t;
  dbgxtvInitTokCtx(r, &t, s, len);
  const char *tok = nullptr;
  size_t n = 0;
  while (dbgxtvGetNextToken(r, &t, &tok, &n)) dbgxtvPrintToken(r, p, tok, n, 1);
  dbgxtvDestroyTokCtx(r, &t);
}

// Keeps what the current line already holds: going from 20 to 30 with room 5 gives room 15. If the
// line holds more than the new size, a new line begins.
void dbgxtvSetLinesize(Rctx *r, Trp *p, uint32_t size) {
  int64_t room = int64_t(p->room) + int64_t(size) - int64_t(p->linesize);
  // Set before the newline below, which takes its room from the new size.
  p->linesize = size;
  if (room < 0)
    dbgxtvPrintNewline(r, p);
  else
    p->room = uint32_t(room);
}

// ---------------------------------------------------------------------------
// DOM access.

const char *attr(Rctx *r, XmlNode *e, const char *name, uint32_t *len) {
  return dbgxtkGetAttrStr(r->k, r->x, e, name, len);
}

bool attr_is(Rctx *r, XmlNode *e, const char *name, const char *want) {
  uint32_t n = 0;
  const char *v = attr(r, e, name, &n);
  // Length and bytes must both agree, so case matters, and an absent attribute matches nothing.
  return v && n == strlen(want) && memcmp(v, want, n) == 0;
}

int node_type(Rctx *r, XmlNode *n) { return XmlDomGetNodeType(r->x, n); }

const char *node_name(Rctx *r, XmlNode *n) {
  return call(r->k, [&] { return XmlDomGetNodeName(r->x, n); });
}

XmlNode *first_child(Rctx *r, XmlNode *n) { return XmlDomGetFirstChild(r->x, n); }
XmlNode *next_sibling(Rctx *r, XmlNode *n) { return XmlDomGetNextSibling(r->x, n); }

bool named(Rctx *r, XmlNode *n, const char *name) {
  // Text and other nodes are ruled out first, so only elements are compared; the comparison is
  // case-sensitive.
  if (node_type(r, n) != XMLDOM_ELEMENT) return false;
  const char *s = node_name(r, n);
  return s && strcmp(s, name) == 0;
}

// Runs body, then the clean-up; the body's error wins over one of the
// clean-up, which is raised only when the body went well.
template <class B, class C>
void with_cleanup(kgsmp *k, B &&body, C &&cleanup) {
  int err = kge_protect(k, body, [k](int) { kgekeep(k); });
  // Taken after the body's error has been kept, so dropping back to this mark discards errors of
  // the clean-up and leaves the body's to be raised again.
  int32_t before = kgetop(k);
  int cerr = kge_protect(k, cleanup, [k](int) { kgekeep(k); });
  if (err) {
    kge::drop_to(k, before);
    kgerse(k);
  }
  if (cerr) kgerse(k);
}

// Runs fn with an XPath context on node; the context is freed on every path.
template <class F>
void with_xpath(Rctx *r, XmlNode *node, F &&fn) {
  XmlXPathCtx *xp = nullptr;
  with_cleanup(
      r->k,
      [&] {
        // Done inside the protected body, so that a context left by a failed set-up is released
        // too.
        dbgxtkInitXPathCtx(r->k, &xp, r->x, node);
        fn(&xp);
      },
      [&] { dbgxtkFreeXPathCtx(r->k, &xp); });
}

// ---------------------------------------------------------------------------
// DOM walk.

void dbgxtvHTTransformNodeToText(Rctx *r, Trp *p, XmlNode *n);

void dbgxtvHTTransformChildrenToText(Rctx *r, Trp *p, XmlNode *n) {
  for (XmlNode *c = first_child(r, n); c; c = next_sibling(r, c)) dbgxtvHTTransformNodeToText(r, p, c);
}

int dbgxtvHTGetTagType(Rctx *r, XmlNode *n) {
  // The position plus one is the type that dbgxtvHTPrintTag switches on, and dbgxtvHTPrintListTag
  // tests for 6; a change of order has to be made in all three. Names match in lower case only.
  static const char *const names[] = {"p", "br", "hr", "table", "ul", "ol", "tvk_invisible"};
  const char *s = node_name(r, n);
  if (!s) return 0;
  for (int i = 0; i < 7; ++i)
    if (strcmp(s, names[i]) == 0) return i + 1;
  return 0;
}

// An element's width in characters from "tvk_widthc" or "width"; all ones
// when it has neither.
uint32_t dbgxtvHTGetElemWidth(Rctx *r, Trp *p, XmlNode *e) {
  uint32_t n = 0;
  const char *v = attr(r, e, "tvk_widthc", &n);
  if (v) return dbgxtvConvStrToInt(r, v, n);
  v = attr(r, e, "width", &n);
  if (!v) return kNoWidth;
  uint32_t w = dbgxtvConvStrToInt(r, v, n);
  // Percentages are of the line without its indent and are capped at 100: "50%" of 80 gives 40.
  if (memchr(v, '%', n)) {
    uint64_t pct = w < 100 ? w : 100;
    return uint32_t(uint64_t(avail(p)) * pct / 100);
  }
  // Divides by 7 and rounds up: 100 gives 15 characters, and 1 gives 1.
  return (w + 6) / 7;
}

void dbgxtvHTPrintHrTag(Rctx *r, Trp *p, XmlNode *e) {
  uint32_t w = dbgxtvHTGetElemWidth(r, p, e);
  dbgxtvPrintNewline(r, p);
  // Taken on the fresh line, where the room equals avail, so the run is sure to fit. A missing
  // width is the largest number and therefore yields a full line.
  uint32_t a = avail(p);
  dbgxtvPrintManyChar(r, p, '-', a < w ? a : w);
  p->pending = 1;
}

void dbgxtvHTPrintListTag(Rctx *r, Trp *p, XmlNode *e, int type) {
  uint32_t count = 0;
  // Items are counted first because the largest number sets the width of all labels.
  for (XmlNode *c = first_child(r, e); c; c = next_sibling(r, c))
    if (named(r, c, "li")) ++count;
  if (!count) return;
  char format[500];
  char label[500];
  uint32_t digits = 1;
  for (uint32_t v = count; v >= 10; v /= 10) ++digits;
  // Twelve items give the format "%2u. ", so the labels " 1. " and "12. " have equal width and the
  // texts line up.
  lstprintf(format, "%%%uu. ", digits);
  // Room differs from avail when something stands on the line already; the list then starts on a
  // new one.
  if (p->room != avail(p)) dbgxtvPrintNewline(r, p);
  uint32_t i = 0;
  for (XmlNode *c = first_child(r, e); c; c = next_sibling(r, c)) {
    if (!named(r, c, "li")) continue;
    ++i;
    // Replaces whatever the previous item left owed, so an item ending in a paragraph or a nested
    // list is not followed by a blank line.
    if (i > 1) p->pending = 1;
    if (type == 6) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      lstprintf(label, format, i);
#pragma GCC diagnostic pop
    } else {
      strcpy(label, "* ");
    }
    size_t ln = strlen(label);
    // Printed before the indent grows: the label stands at the outer indent and wrapped lines
    // align under the item's text. Its trailing blank also keeps the first word from adding
    // another.
    dbgxtvPrintText(r, p, label, ln, 0);
    uint32_t lc = dbgxtvCountChar(r, label, ln);
    p->indent += lc;
    dbgxtvHTTransformChildrenToText(r, p, c);
    p->indent -= lc;
  }
  p->pending = 2;
}

// ---------------------------------------------------------------------------
// Table model.

void dbgxtvHTWriteCell(Rctx *r, Trp *p, Cell *c) { dbgxtvHTTransformChildrenToText(r, p, c->elem); }

uint32_t cells_of(Rctx *r, XmlNode *row) {
  uint32_t n = 0;
  // Direct children only, each counting as one column; spanning attributes are not looked at.
  for (XmlNode *c = first_child(r, row); c; c = next_sibling(r, c))
    if (named(r, c, "td") || named(r, c, "th")) ++n;
  return n;
}

// Rows in the order of "./tr", "./thead/tr", "./tbody/tr", "./tfoot/tr";
// the columns are the most cells of any row.
void dbgxtvHTTbGetDimensions(Rctx *r, XmlNode *e, XmlNode ***rows, uint32_t *nrows,
                             uint32_t *ncols) {
  // The paths start at the table element and name its direct parts, so rows of a table nested in a
  // cell are not picked up.
  static const char *const exprs[] = {"./tr", "./thead/tr", "./tbody/tr", "./tfoot/tr"};
  *rows = nullptr;
  *nrows = *ncols = 0;
  with_xpath(r, e, [&](XmlXPathCtx **xp) {
    XmlXPathObject *res[4];
    size_t total = 0;
    for (int i = 0; i < 4; ++i) {
      res[i] = dbgxtkEvaluateXPath(r->k, xp, exprs[i]);
      total += XmlXPathGetObjectNSetNum(res[i]);
    }
    if (!total || total > DBGXTV_MAX_TABLE_CELLS) {
      *nrows = total ? kNoWidth : 0;
      return;
    }
    XmlNode **out = static_cast<XmlNode **>(
        kghalp(r->k, r->heap, total * sizeof(XmlNode *), 1, 0, "dbgxtvHTTbGetDimensions:rows"));
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
      size_t n = XmlXPathGetObjectNSetNum(res[i]);
      // The node pointers are copied so that the row list outlives the XPath context.
      for (size_t j = 0; j < n; ++j) out[at++] = XmlXPathGetObjectNSetNode(res[i], j);
    }
    *rows = out;
    *nrows = uint32_t(total);
  });
  if (*nrows == kNoWidth) return;
  for (uint32_t i = 0; i < *nrows; ++i) {
    uint32_t n = cells_of(r, (*rows)[i]);
    if (n > *ncols) *ncols = n;
  }
}

Table *dbgxtvTbAllocate(Rctx *r, uint32_t nrows, uint32_t ncols) {
  Table *t = static_cast<Table *>(kghalp(r->k, r->heap, sizeof(Table), 1, 0, "dbgxtvTbAllocate:table"));
  t->nrows = nrows;
  t->ncols = ncols;
  t->cols = static_cast<Col *>(
      kghalp(r->k, r->heap, sizeof(Col) * ncols, 1, 0, "dbgxtvTbAllocate:cols"));
  t->rows = static_cast<Cell **>(
      kghalp(r->k, r->heap, sizeof(Cell *) * nrows, 1, 0, "dbgxtvTbAllocate:cells-row"));
  for (uint32_t c = 0; c < ncols; ++c) t->cols[c].tb = t;
  for (uint32_t i = 0; i < nrows; ++i) {
    t->rows[i] = static_cast<Cell *>(
        kghalp(r->k, r->heap, sizeof(Cell) * ncols, 1, 0, "dbgxtvTbAllocate:cells-col"));
    // Gives the cell callbacks the width and the measurements of their column.
    for (uint32_t c = 0; c < ncols; ++c) t->rows[i][c].col = &t->cols[c];
  }
  return t;
}

uint32_t dbgxtvGetBorderstyleType(Rctx *r, XmlNode *e) {
  if (attr_is(r, e, "tvk_borderstyle", "internal")) return ST_INTERNAL;
  if (attr_is(r, e, "tvk_borderstyle", "headeronly")) return ST_HEADER;
  // An absent or unknown style gets the full frame.
  return ST_FULL;
}

unsigned char char_attr(Rctx *r, XmlNode *e, const char *name, unsigned char dflt) {
  uint32_t n = 0;
  const char *v = attr(r, e, name, &n);
  // Only a single-byte character can stand for a border.
  return v && n && static_cast<unsigned char>(v[0]) < 0x80 && v[0] >= ' '
             ? static_cast<unsigned char>(v[0])
             : dflt;
}

void dbgxtvHTTbParseAttr(Rctx *r, Trp *p, XmlNode *e, Table *t) {
  uint32_t a = avail(p);
  t->style = dbgxtvGetBorderstyleType(r, e);
  uint32_t n = 0;
  const char *v = attr(r, e, "border", &n);
  if (!v) {
    t->border = 1;
  } else {
    uint32_t per = a / t->ncols;
    // More columns than characters: no room for any border at all.
    uint32_t bound = per ? per - 1 : 0;
    // Converted like a plain width, dividing by 7 and rounding up, then capped. With 80 characters
    // and 4 columns the cap is 19, so a border of 8 becomes 2.
    uint32_t want = (dbgxtvConvStrToInt(r, v, n) + 6) / 7;
    t->border = bound < want ? bound : want;
  }
  t->horz = char_attr(r, e, "tvk_bordercharhorz", '-');
  t->vert = char_attr(r, e, "tvk_bordercharvert", '|');
  // The header and footer characters default to the ones just read, so they have to come after
  // them.
  t->hhorz = char_attr(r, e, "tvk_headercharhorz", t->horz);
  t->hvert = char_attr(r, e, "tvk_headercharvert", t->vert);
  t->fhorz = char_attr(r, e, "tvk_footercharhorz", t->horz);
  uint32_t w = dbgxtvHTGetElemWidth(r, p, e);
  // The frame and one character a column, so the content width never
  // goes below zero, with or without a width of its own.
  uint64_t least = uint64_t(t->border) + uint64_t(t->ncols) * (t->border + 2 * kMarginLen + 1);
  // With border 1 and 4 columns this is 1 + 4 * (1 + 2 + 1) = 17.
  uint32_t floor = least > UINT32_MAX ? UINT32_MAX : uint32_t(least);
  if (w == kNoWidth) {
    // Asks for no width, so the table shrinks to its content; width is still the whole line, as
    // the limit for layout.
    t->reqwidth = 1;
    t->width = a < floor ? floor : a;
  } else {
    // The line caps the width first and the floor is applied last, so a table with many columns
    // may be wider than the line; dbgxtvTbPrint widens the line for it.
    if (w > a) w = a;
    if (w < floor) w = floor;
    t->reqwidth = t->width = w;
  }
}

void dbgxtvHTGetTMapping(Rctx *r, XmlNode *e, Cell *c) {
  uint32_t n = 0;
  const char *v = attr(r, e, "tvk_space_char", &n);
  // A byte that starts a multibyte character is no character of its own.
  if (v && n && static_cast<unsigned char>(v[0]) < 0x80) {
    c->from = static_cast<unsigned char>(v[0]);
    // The mapping is applied when the finished lines are printed. Until then the character counts
    // as part of a word, so it holds words together through wrapping and measuring.
    c->to = ' ';
    c->flags |= 1;
  }
}

void dbgxtvHTTbParseCellAttr(Rctx *r, XmlNode *e, Cell *c) {
  c->align = attr_is(r, e, "align", "right") ? AL_RIGHT : attr_is(r, e, "align", "center") ? AL_CENTER : AL_LEFT;
  dbgxtvHTGetTMapping(r, e, c);
}

// Fills the cells; false when no cell has content.
bool dbgxtvHTTbSetCellData(Rctx *r, Table *t, XmlNode **rows) {
  bool content = false;
  for (uint32_t i = 0; i < t->nrows; ++i) {
    uint32_t col = 0;
    // Cells that a short row lacks keep no writer; they render as zero lines and print as blanks.
    for (XmlNode *e = first_child(r, rows[i]); e && col < t->ncols; e = next_sibling(r, e)) {
      if (!named(r, e, "td") && !named(r, e, "th")) continue;
      Cell *c = &t->rows[i][col++];
      c->elem = e;
      c->writer = dbgxtvHTWriteCell;
      dbgxtvHTTbParseCellAttr(r, e, c);
      // Any child node counts, even white space. Without one the table prints nothing, not even
      // its frame.
      if (XmlDomHasChildNodes(r->x, e)) content = true;
    }
  }
  return content;
}

// ---------------------------------------------------------------------------
// Table layout.

typedef void (*ColFn)(void *data, Rctx *r, uint32_t idx, Col *col);
typedef void (*CellFn)(void *data, Rctx *r, uint32_t row, uint32_t col, Cell *cell);

void dbgxtvTbApplyToCol(Rctx *r, Table *t, ColFn fn, void *data) {
  for (uint32_t c = 0; c < t->ncols; ++c) fn(data, r, c, &t->cols[c]);
}

void dbgxtvTbApplyToCell(Rctx *r, Table *t, uint32_t row, CellFn fn, void *data) {
  // kNoWidth as the row selects all rows.
  uint32_t from = row == kNoWidth ? 0 : row, to = row == kNoWidth ? t->nrows : row + 1;
  for (uint32_t i = from; i < to; ++i)
    for (uint32_t c = 0; c < t->ncols; ++c) fn(data, r, i, c, &t->rows[i][c]);
}

struct CellStream {
  // One stream serves all cells of a table in turn, and is emptied before each.
  kghsc_compact_stream *cs;
};

uint32_t longest(Rctx *r, const char *s, uint32_t len, const char *seps, size_t nseps) {
  uint32_t best = 0;
  uint32_t start = 0;
  // Runs one step past the end so that the last piece is measured too: "ab cde" split at blanks
  // gives 3.
  for (uint32_t i = 0; i <= len; ++i) {
    if (i < len && !memchr(seps, s[i], nseps)) continue;
    uint32_t n = dbgxtvCountChar(r, s + start, i - start);
    if (n > best) best = n;
    start = i + 1;
  }
  return best;
}

void dbgxtvTbCbWriteCellLines(void *data, Rctx *r, uint32_t, uint32_t, Cell *c) {
  c->text = nullptr;
  c->len = 0;
  c->lines = 0;
  if (!c->writer) return;
  kghsc_compact_stream *cs = static_cast<CellStream *>(data)->cs;
  // The text of the previous cell was extracted from the stream already, so it can be emptied.
  kghscReset(r->k, cs);
  Trp p;
  // A printer of its own, with the column as its line, leaves the outer line's room, indent and
  // owed newlines alone.
  dbgxtvInitTRPCtx(&p, &cs->hdr, c->col->cur);
  c->writer(r, &p, c);
  c->len = uint32_t(cs->len);
  c->text = static_cast<char *>(kghscExtractData(r->k, cs->first, 0, cs->len, r->heap, 0, nullptr));
  c->lines = p.lines;
}

void dbgxtvTbCbMeasureCell(void *, Rctx *r, uint32_t, uint32_t, Cell *c) {
  // Meaningful only after the rendering at the provisional width; once text is wrapped to its
  // column, the longest line says nothing about the width it would like.
  c->max = longest(r, c->text, c->len, "\n", 1);
  c->min = longest(r, c->text, c->len, kDelims, sizeof kDelims - 1);
  if (c->max > c->col->max) c->col->max = c->max;
  if (c->min > c->col->min) c->col->min = c->min;
}

void dbgxtvTbCbSetColToMin(void *, Rctx *, uint32_t, Col *c) { c->cur = c->min; }
void dbgxtvTbCbSetColConst(void *d, Rctx *, uint32_t, Col *c) { c->cur = *static_cast<uint32_t *>(d); }
void dbgxtvTbCbSetColIfZero(void *d, Rctx *, uint32_t, Col *c) {
  if (!c->cur) c->cur = *static_cast<uint32_t *>(d);
}
void dbgxtvTbCbSetColMaxBelow(void *d, Rctx *, uint32_t, Col *c) {
  // The 0 marks a column as not yet served; dbgxtvTbCbSetColIfZero fills it in later.
  c->cur = c->max < *static_cast<uint32_t *>(d) ? c->max : 0;
}
struct MaxExtra {
  uint32_t extra;
  uint32_t last;
};
void dbgxtvTbCbSetColToMax(void *d, Rctx *, uint32_t i, Col *c) {
  MaxExtra *m = static_cast<MaxExtra *>(d);
  c->cur = c->max + (i == m->last ? m->extra : 0);
}
void dbgxtvTbCbSumCur(void *d, Rctx *, uint32_t, Col *c) { *static_cast<uint32_t *>(d) += c->cur; }
void dbgxtvTbCbSumMin(void *d, Rctx *, uint32_t, Col *c) { *static_cast<uint32_t *>(d) += c->min; }
void dbgxtvTbCbSumMax(void *d, Rctx *, uint32_t, Col *c) { *static_cast<uint32_t *>(d) += c->max; }
void dbgxtvTbCbColsWantingWidth(void *d, Rctx *, uint32_t, Col *c) {
  if (c->cur < c->max) ++*static_cast<uint32_t *>(d);
}
void dbgxtvTbCbSumSatisfiedColWid(void *d, Rctx *, uint32_t, Col *c) {
  if (c->cur >= c->max) *static_cast<uint32_t *>(d) += c->cur;
}
struct Share {
  // share is what each column still wanting width could get of the free width; fair is the common
  // width this round lets them grow to.
  uint32_t share;
  uint32_t fair;
};
void dbgxtvTbCbCheckAchievableColWidth(void *d, Rctx *, uint32_t, Col *c) {
  Share *s = static_cast<Share *>(d);
  // Lowers the target to what the narrowest wanting column can reach, so that it catches up before
  // wider ones grow. cur never exceeds max here, so the difference cannot wrap.
  if (c->max - c->cur > s->share && c->cur + s->share < s->fair) s->fair = c->cur + s->share;
}
void dbgxtvTbCbGrantFairColWidth(void *d, Rctx *, uint32_t, Col *c) {
  Share *s = static_cast<Share *>(d);
  if (c->cur < c->max && c->cur < s->fair) {
    uint32_t want = c->max - c->cur;
    uint32_t grant = c->cur + (s->share < want ? s->share : want);
    // Bounded three ways: by the share, by the column's longest line and by the common target.
    c->cur = s->fair < grant ? s->fair : grant;
  }
}

uint32_t sum(Rctx *r, Table *t, ColFn fn) {
  uint32_t s = 0;
  dbgxtvTbApplyToCol(r, t, fn, &s);
  return s;
}

uint32_t content_width(Table *t) {
  // A width of 80 with border 1 and 4 columns leaves 80 - (1 + 3 * 4) = 67. The floor applied in
  // dbgxtvHTTbParseAttr keeps this from wrapping below zero.
  return t->width - (t->border + (t->border + 2 * kMarginLen) * t->ncols);
}

// Starts from the longest words and grows columns in rounds. For 30 characters and min/max of 5/5,
// 5/40 and 10/40, the first round gives 5, 10, 10 and the second 5, 12, 12; the last character
// cannot be split and stays free.
void dbgxtvTbAdjustColWidths(Rctx *r, Table *t) {
  uint32_t cw = content_width(t);
  uint32_t s = sum(r, t, dbgxtvTbCbSumCur);
  while (s < cw) {
    uint32_t k = sum(r, t, dbgxtvTbCbColsWantingWidth);
    if (!k) break;
    uint32_t sat = sum(r, t, dbgxtvTbCbSumSatisfiedColWid);
    Share sh{(cw - s) / k, (cw - sat) / k};
    if (!sh.share) break;
    dbgxtvTbApplyToCol(r, t, dbgxtvTbCbCheckAchievableColWidth, &sh);
    dbgxtvTbApplyToCol(r, t, dbgxtvTbCbGrantFairColWidth, &sh);
    uint32_t before = s;
    s = sum(r, t, dbgxtvTbCbSumCur);
    if (s == before) break;  // nobody could grow: the rest stays free
  }
}

void dbgxtvTbSizeColWidths(Rctx *r, Table *t, CellStream *cs) {
  uint32_t cw = content_width(t);
  uint32_t maxs = sum(r, t, dbgxtvTbCbSumMax);
  uint32_t mins = sum(r, t, dbgxtvTbCbSumMin);
  if (maxs < cw) {
    uint32_t frame = t->border + (t->border + 2 * kMarginLen) * t->ncols;
    // A requested width beyond the content goes to the last column. Asking for 40 with border 1
    // and 2 columns leaves 33 for content; if the longest lines sum to 20, the last column gets 13
    // more.
    uint32_t rq = t->reqwidth > frame ? t->reqwidth - frame : 0;
    MaxExtra m{rq > maxs ? rq - maxs : 0, t->ncols - 1};
    dbgxtvTbApplyToCol(r, t, dbgxtvTbCbSetColToMax, &m);
  } else if (mins < cw) {
    dbgxtvTbAdjustColWidths(r, t);
  } else {
    // Not even the longest words fit, so long ones will be cut. For 30 characters and longest
    // lines of 4, 50 and 60, the limit is 10: the first column keeps 4 and the other two share the
    // rest, 13 each.
    uint32_t w = cw / t->ncols;
    if (w < 1) w = 1;
    dbgxtvTbApplyToCol(r, t, dbgxtvTbCbSetColMaxBelow, &w);
    uint32_t k = sum(r, t, dbgxtvTbCbColsWantingWidth);
    if (k) {
      uint32_t w2 = (cw - sum(r, t, dbgxtvTbCbSumCur)) / k;
      if (w2 < 1) w2 = 1;
      dbgxtvTbApplyToCol(r, t, dbgxtvTbCbSetColIfZero, &w2);
    }
  }
  // The cells still hold the text of the provisional rendering, so they are rendered again, now
  // wrapped to their columns.
  dbgxtvTbApplyToCell(r, t, kNoWidth, dbgxtvTbCbWriteCellLines, cs);
}

struct LineCtx {
  Trp *p;
  Table *t;
  // The line within the row being printed. Every cell of the row prints its part of it before the
  // next line begins.
  uint32_t k;
  unsigned char vert;
};

void dbgxtvTbCbCellPrintLine(void *data, Rctx *r, uint32_t, uint32_t col, Cell *c) {
  LineCtx *lc = static_cast<LineCtx *>(data);
  Trp *p = lc->p;
  Table *t = lc->t;
  // The internal style has no outer frame, so the first column has neither border nor margin on
  // its left.
  if (!(t->style == ST_INTERNAL && col == 0)) {
    dbgxtvPrintManyChar(r, p, char(lc->vert), t->border);
    dbgxtvPrintText(r, p, kMargin, kMarginLen, 0);
  }
  uint32_t w = c->col->cur;
  if (lc->k < c->lines) {
    const char *s = c->text;
    const char *e = c->text + c->len;
    // Finds line k by passing k newlines; a text with fewer lines ends at e and gives an empty
    // line.
    for (uint32_t i = 0; i < lc->k && s < e; ++i) {
      const char *nl = static_cast<const char *>(memchr(s, '\n', size_t(e - s)));
      s = nl ? nl + 1 : e;
    }
    const char *nl = static_cast<const char *>(memchr(s, '\n', size_t(e - s)));
    size_t len = size_t((nl ? nl : e) - s);
    uint32_t n = dbgxtvCountChar(r, s, len);
    uint32_t free = w > n ? w - n : 0;
    // When centring, an odd blank goes to the right: 5 free places split into 2 before and 3
    // after.
    uint32_t before = c->align == AL_RIGHT ? free : c->align == AL_CENTER ? free / 2 : 0;
    if (before) dbgxtvPrintManyChar(r, p, ' ', before);
    if ((c->flags & 1) && dbgxtvFindChar(r, s, len, c->from)) {
      // The replacement is made on a copy so that the cell's own text stays as rendered. One
      // single-byte character replaces another, so the width counted above still holds.
      char *cp = static_cast<char *>(kghalp(r->k, r->heap, len + 1, 0, 0, "dbgxtvTbCbCellPrintLine:cp"));
      memcpy(cp, s, len);
      cp[len] = 0;
      lxsRepStr(cp, len, c->from, c->to, r->lid, r->glo);
      s = cp;
    }
    dbgxtvPrintText(r, p, s, len, 0);
    if (free - before) dbgxtvPrintManyChar(r, p, ' ', free - before);
  } else if (w) {
    // A cell with fewer lines than its row is filled with blanks, which keeps the columns to its
    // right in place.
    dbgxtvPrintManyChar(r, p, ' ', w);
  }
  dbgxtvPrintText(r, p, kMargin, kMarginLen, 0);
}

void rule(Rctx *r, Trp *p, char ch, uint32_t total, uint32_t count, bool last) {
  for (uint32_t i = 0; i < count; ++i) {
    dbgxtvPrintManyChar(r, p, ch, total);
    // The last line of the closing rule gets no newline here; the one owed at the end of
    // dbgxtvTbPrint ends it.
    if (!(last && i + 1 == count)) dbgxtvPrintNewline(r, p);
  }
}

void dbgxtvTbPrint(Rctx *r, Trp *p, Table *t) {
  // Summed in 64 bits before the range check. Border 1 with columns of 5, 12 and 12 gives 1 + 3 *
  // 3 + 29 = 39.
  uint64_t total64 = uint64_t(t->border) + uint64_t(t->border + 2 * kMarginLen) * t->ncols;
  for (uint32_t c = 0; c < t->ncols; ++c) total64 += t->cols[c].cur;
  if (total64 + p->indent > UINT32_MAX)
    kgesin(r->k, fac(r->k), "dbgxtvTbPrint:1", 1, KGE_NUM(total64));
  uint32_t total = uint32_t(total64);
  uint32_t saved = p->linesize;
  // A table wider than the line stretches the line for its duration; its runs could not be printed
  // otherwise.
  if (total > avail(p)) dbgxtvSetLinesize(r, p, total + p->indent);
  if (p->room != avail(p)) dbgxtvPrintNewline(r, p);
  if (t->style != ST_INTERNAL && t->border) rule(r, p, char(t->hhorz), total, t->border, false);
  for (uint32_t i = 0; i < t->nrows; ++i) {
    uint32_t height = 0;
    for (uint32_t c = 0; c < t->ncols; ++c)
      if (t->rows[i][c].lines > height) height = t->rows[i][c].lines;
    LineCtx lc{p, t, 0, i == 0 ? t->hvert : t->vert};
    for (lc.k = 0; lc.k < height; ++lc.k) {
      dbgxtvTbApplyToCell(r, t, i, dbgxtvTbCbCellPrintLine, &lc);
      if (t->style != ST_INTERNAL) dbgxtvPrintManyChar(r, p, char(lc.vert), t->border);
      // Left owed rather than printed, so the next row line or rule ends this one.
      p->pending = 1;
    }
    bool first = i == 0, last = i + 1 == t->nrows;
    // Full draws a rule below all rows, internal only between rows, headeronly below the first and
    // the last. In a table of one row the footer character wins over the header's.
    bool sep = t->style == ST_FULL || (t->style == ST_INTERNAL && !last) ||
               (t->style == ST_HEADER && (first || last));
    if (sep && t->border)
      rule(r, p, char(last ? t->fhorz : first ? t->hhorz : t->horz), total, t->border, last);
  }
  dbgxtvSetLinesize(r, p, saved);
  p->pending = 1;
}

// Builds the table and sizes its columns; null when nothing is to be printed.
Table *dbgxtvHTTbParse(Rctx *r, Trp *p, XmlNode *e, CellStream *cs, bool *plain) {
  XmlNode **rows = nullptr;
  uint32_t nrows = 0, ncols = 0;
  dbgxtvHTTbGetDimensions(r, e, &rows, &nrows, &ncols);
  // The product is taken in 64 bits. A table over the limit sets plain, and the caller prints the
  // text of its cells instead.
  if (nrows == kNoWidth || (nrows && uint64_t(nrows) * ncols > DBGXTV_MAX_TABLE_CELLS)) {
    *plain = true;
    return nullptr;
  }
  if (!nrows || !ncols) return nullptr;
  Table *t = dbgxtvTbAllocate(r, nrows, ncols);
  dbgxtvHTTbParseAttr(r, p, e, t);
  if (!dbgxtvHTTbSetCellData(r, t, rows)) return nullptr;
  uint32_t prov = kProvisional;
  // The columns need a width before anything can be measured: cells are rendered at the
  // provisional one, measured, and the columns then set to their minimum, from which
  // dbgxtvTbAdjustColWidths grows them.
  dbgxtvTbApplyToCol(r, t, dbgxtvTbCbSetColConst, &prov);
  dbgxtvTbApplyToCell(r, t, kNoWidth, dbgxtvTbCbWriteCellLines, cs);
  dbgxtvTbApplyToCell(r, t, kNoWidth, dbgxtvTbCbMeasureCell, nullptr);
  dbgxtvTbApplyToCol(r, t, dbgxtvTbCbSetColToMin, nullptr);
  return t;
}

void dbgxtvHTPrintTable(Rctx *r, Trp *p, XmlNode *e) {
  // Cells are rendered twice, once to measure and once to print, so work doubles with each level:
  // cells three tables deep are rendered eight times. The limit bounds this.
  if (r->depth >= DBGXTV_MAX_TABLE_DEPTH) {
    dbgxtvHTTransformChildrenToText(r, p, e);
    return;
  }
  // A nested table is rendered while the outer cell is still writing to its own stream, so each
  // table needs a separate one.
  kghsc_compact_stream *s = static_cast<kghsc_compact_stream *>(
      kghalp(r->k, r->heap, sizeof(kghsc_compact_stream), 1, 0, "dbgxtvHTPrintTag:stream"));
  kghscInit(r->k, s, nullptr, -1, r->heap, 1000, KGHSC_CREATE | KGHSC_OWNBUFS);
  CellStream cs{s};
  bool plain = false;
  r->depth++;
  Table *t = dbgxtvHTTbParse(r, p, e, &cs, &plain);
  if (t) {
    dbgxtvTbSizeColWidths(r, t, &cs);
    dbgxtvTbPrint(r, p, t);
  }
  r->depth--;
  // Runs after depth is restored, so tables inside an oversized one can still render as tables.
  if (plain) dbgxtvHTTransformChildrenToText(r, p, e);
}

void dbgxtvHTPrintTag(Rctx *r, Trp *p, XmlNode *e, int type) {
  switch (type) {
    case 0:
      kgesin(r->k, fac(r->k), "dbgxtvHTPrintTag:1", 0);
    case 1:
      // One blank line is owed before and after. As the value is set, not added, consecutive or
      // empty paragraphs do not widen the gap.
      p->pending = 2;
      if (XmlDomHasChildNodes(r->x, e)) {
        dbgxtvHTTransformChildrenToText(r, p, e);
        p->pending = 2;
      }
      return;
    case 2:
      // Owed newlines are settled first, so the break adds its own line instead of being absorbed
      // by them.
      dbgxtvPrintPendingNewlines(r, p);
      dbgxtvPrintNewline(r, p);
      return;
    case 3:
      dbgxtvHTPrintHrTag(r, p, e);
      return;
    case 4:
      dbgxtvHTPrintTable(r, p, e);
      return;
    case 5:
    case 6:
      dbgxtvHTPrintListTag(r, p, e, type);
      return;
    // The element's children are not visited either, so nothing inside it reaches the output.
    case 7:
      return;
    default:
      kgesin(r->k, fac(r->k), "dbgxtvHTPrintTag:2", 1, KGE_NUM(type));
  }
}

void dbgxtvHTTransformNodeToText(Rctx *r, Trp *p, XmlNode *n) {
  int type = node_type(r, n);
  // Comments and other node types fall through both branches and print nothing.
  if (type == XMLDOM_TEXT || type == XMLDOM_CDATA) {
    size_t len = 0;
    const char *v = call(r->k, [&] { return XmlDomGetNodeValueLen(r->x, n, nullptr, 0, &len); });
    if (v) dbgxtvPrintText(r, p, v, len, 1);
  } else if (type == XMLDOM_ELEMENT) {
    // Elements without a type of their own leave no trace; their children print as if they stood
    // in the parent.
    int tag = dbgxtvHTGetTagType(r, n);
    if (tag)
      dbgxtvHTPrintTag(r, p, n, tag);
    else
      dbgxtvHTTransformChildrenToText(r, p, n);
  }
}

}  // namespace

extern "C" {

kghsc_compact_stream *dbgxtvTransformHtmlToText(kgsmp *k, XmlCtx *x, XmlNode *doc, lxlhd *lid,
                                                lxglo *glo, uint32_t width, kghds *heap) {
  Rctx r{};
  r.k = k;
  r.x = x;
  XmlXPathCtx *xp = nullptr;
  kghsc_compact_stream *out = nullptr;
  // Cleared as the last step of the body, so the clean-up can tell a complete result from a
  // partial one.
  bool failed = true;
  with_cleanup(
      k,
      [&] {
        // The lines hold width - 1 characters, so a width below 2 would leave no room for any.
        if (width < 2) kgesin(k, fac(k), "dbgxtvTransformHtmlToText:4", 1, KGE_NUM(width));
        // Scratch memory gets a heap of its own, because the renderer never frees its blocks
        // singly; they all go with it in the clean-up.
        dbgxutlHeapAlloc(k, heap, &r.heap, 1);
        // Taken from the caller's heap, not the scratch heap, since the result has to outlive the
        // rendering.
        out = static_cast<kghsc_compact_stream *>(kghalp(k, heap, sizeof(kghsc_compact_stream), 1,
                                                         0, "dbgxtvTransformHtmlToText:outStream"));
        if (!out) kgesin(k, fac(k), "dbgxtvTransformHtmlToText:1", 0);
        kghscInit(k, out, nullptr, -1, heap, 1000, KGHSC_CREATE | KGHSC_OWNBUFS);
        // Whatever the caller leaves null is taken from the kernel context, each of the two on its
        // own.
        if (!lid || !glo) {
          kgsmu *u = k->kgsmup_;
          if (!u) kgesin(k, fac(k), "dbgxtvTransformHtmlToText:2", 0);
          if (!lid) lid = u->kgsulid_;
          if (!glo) glo = u->kgsuglo_;
          if (!lid || !glo)
            kgesin(k, fac(k), "dbgxtvTransformHtmlToText:3", 2, KGE_HEX(lid), KGE_HEX(glo));
        }
        r.lid = lid;
        r.glo = glo;
        dbgxtkInitXPathCtx(k, &xp, x, doc);
        XmlXPathObject *o = dbgxtkEvaluateXPath(k, &xp, "//body");
        // If there are several body elements, the first one is rendered and the others are
        // ignored.
        XmlNode *body = XmlXPathGetObjectNSetNum(o) ? XmlXPathGetObjectNSetNode(o, 0) : nullptr;
        if (!body) kgesec0(k, fac(k), DBGXTV_ERR_NOBODY);
        Trp p;
        // A width of 80 gives lines of up to 79 characters. Newlines still owed after the walk are
        // dropped with the printer.
        dbgxtvInitTRPCtx(&p, &out->hdr, width - 1);
        dbgxtvHTTransformNodeToText(&r, &p, body);
        failed = false;
      },
      [&] {
        dbgxtkFreeXPathCtx(k, &xp);
        dbgxutlHeapFree(k, heap, &r.heap);
        // A failed rendering hands back nothing: the stream's elements go.
        if (failed && out) {
          kghscDataElem *first = nullptr;
          int32_t len = 0, cap = 0;
          kghscEnd(k, out, 1, &first, &len, &cap);
          out = nullptr;
        }
      });
  return out;
}

}  // extern "C"
