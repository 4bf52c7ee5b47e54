// The staging context and the document writer: each call opens the
// in-flight file, appends and closes it, so a writer that dies leaves a
// readable prefix.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/catalog/dbgripsn.h"
#include "diag/repository/catalog/dbgripsti.h"
#include "diag/repository/catalog/dbgripsw.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/xmlkit/dbgxapi.h"
#include "kernel/kgapi.h"

using dbgripst::gp;
using dbgripst::ok;

namespace {

constexpr const char *kRoot = "Staging_Document";
constexpr const char *kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
constexpr size_t kTail = 1024;
// A piece of a document (its header, a section, its end) goes out in one
// write when it fits here; it lives until the file is closed.
struct Piece {
  dbgrf_wbuf wb;
  char data[8192];
};
void open_piece(dbgc *ctx, const fileloc *fl, uint32_t flags, filedesc *fd, Piece *p) {
  dbgripst::open(ctx, fl, flags, fd);
  dbgrfawb_attach_wbuf(ctx, fd, &p->wb, p->data, sizeof p->data);
}
enum { HEX_BUF = 4000, PATH_BUF = 513, BFILE_TEXT = 528, TIME_BUF = 100 };

[[noreturn]] void ierr(dbgc *ctx, const char *tag, uint64_t a, uint64_t b) {
  kgesin(gp(ctx), dbgc_fac(ctx), tag, 2, KGE_NUM(a), KGE_NUM(b));
}

void tok(dbgc *ctx, filedesc *fd, const char *name, uint32_t form) {
  ok(ctx, dbgrxmlwt_write_token(ctx, fd, name, form));
}
void end_tag(dbgc *ctx, filedesc *fd, const char *name, int nonl) {
  ok(ctx, dbgrxmlct_close_token(ctx, fd, name, nonl));
}
// "<name>" text "</name>", escaped unless raw.
void leaf(dbgc *ctx, filedesc *fd, const char *name, const char *text, size_t len, bool raw) {
  tok(ctx, fd, name, DBGRXML_FORM_INLINE);
  if (len) ok(ctx, dbgrxmlwv_write_value_with_len(ctx, fd, text, uint32_t(len),
                                                   raw ? DBGRXML_RAW : DBGRXML_ESCAPE));
  end_tag(ctx, fd, name, 1);
}

template <class T>
T at(const uint8_t *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

void text_content(dbgc *ctx, filedesc *fd, const stelmmd *e, const uint8_t *v, uint16_t len) {
  // An occurrence of an array holds at most its own width.
  if (len == 0 || len > uint16_t(e->mxac ? e->aesz : e->size)) return;
  if (dbgripsi_scan_input(v, len)) {
    leaf(ctx, fd, "string_value", reinterpret_cast<const char *>(v), len, false);
    return;
  }
  char hex[HEX_BUF];
  // Element sizes are far below half the buffer; a larger one is no text.
  if (size_t(len) * 2 > sizeof hex) return;
  size_t n = dbgripcth_convert_text_to_hex(ctx, v, hex, len);
  leaf(ctx, fd, "hex_value", hex, n, true);
}

void time_content(dbgc *ctx, filedesc *fd, const stelmmd *e, const uint8_t *v, const uint8_t *lenp) {
  uint16_t len = lenp ? at<uint16_t>(lenp) : DBGRIPST_JTIM_LEN;
  if (len == 0) return leaf(ctx, fd, "time", nullptr, 0, true);
  if (len == DBGRIPST_SYSTIME) return leaf(ctx, fd, "SYSTIMESTAMP", nullptr, 0, true);
  if (len < DBGRIPST_JTIM_LEN)
    ierr(ctx, "dbgripps_pickle_section_element_wrong_length", len, e->dtyp);
  if (len > DBGRIPST_JTIM_LEN) ierr(ctx, "dbgripps_pickle_section_element_time_len", len, 8);
  ldidate d = at<ldidate>(v);
  char buf[TIME_BUF];
  size_t n = 0;
  if (int32_t rc = LdiDateToString(static_cast<lxglo *>(ctx->nls.glo),
                                   static_cast<lxlhd *>(ctx->nls.lxhnd), &d, 9,
                                   dbgripst::timestamp_format(ctx), buf, sizeof buf - 1, &n))
    ierr(ctx, "dbgripps_pickle_section_element_time", uint64_t(rc), 8);
  leaf(ctx, fd, "time", buf, n, true);
}

void bfile_content(dbgc *ctx, filedesc *fd, const stelmmd *e, const uint8_t *v, uint16_t len) {
  if (len == 0 || len > DBGRIPST_BFILE_LEN) {
    for (const char *n : {"filename", "hvdhome", "offset"}) leaf(ctx, fd, n, nullptr, 0, true);
    return;
  }
  if (len < DBGRIPST_BFILE_LEN)
    ierr(ctx, "dbgripps_pickle_section_element_wrong_length", len, e->dtyp);
  filehdl h = at<filehdl>(v);
  char text[BFILE_TEXT] = {};
  ok(ctx, dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_TO_TEXT, &h, text));
  const char *p, *a, *o;
  uint32_t pl, al, ol;
  dbgrfbe_bfile_elements(ctx, text, &p, &pl, &a, &al, &o, &ol);
  leaf(ctx, fd, "filename", p, pl, false);
  leaf(ctx, fd, "hvdhome", a, a ? al : 0, false);
  leaf(ctx, fd, "offset", o, ol, false);
}

void number_content(dbgc *ctx, filedesc *fd, uint32_t dtyp, const uint8_t *v) {
  switch (dtyp) {
    case DBGRM_T_UB8: case DBGRM_T_SEQ:
      ok(ctx, dbgrxmlwv_write_unsigned_value(ctx, fd, at<uint64_t>(v)));
      break;
    case DBGRM_T_SB8: ok(ctx, dbgrxmlwv_write_signed_value(ctx, fd, at<int64_t>(v))); break;
    case DBGRM_T_UB4: ok(ctx, dbgrxmlwv_write_unsigned_value(ctx, fd, at<uint32_t>(v))); break;
    default: ok(ctx, dbgrxmlwv_write_signed_value(ctx, fd, at<int32_t>(v))); break;
  }
}

void element(dbgc *ctx, filedesc *fd, const stelmmd *e, const uint8_t *rec, int k) {
  const uint8_t *v = rec + e->doff + k * e->aesz;
  const uint8_t *lenp = e->loff == -1 ? nullptr : rec + e->loff + 2 * k;
  if (e->subsid != DBGRIPST_NONE) {
    const stsecmd *sub = &dbgripstsect[e->subsid];
    ok(ctx, dbgrxmlwt_write_text_len(ctx, fd, e->name, "", 0, DBGRXML_RAW, DBGRXML_FORM_OPEN));
    ok(ctx, dbgrxmlwna_write_numeric_attribute(ctx, fd, "section_version", sub->cver));
    ok(ctx, dbgrxmlcn_close_node(ctx, fd, 0));
    dbgrippse_pickle_section_elements(ctx, fd, sub, v);
    end_tag(ctx, fd, e->name, 0);
    return;
  }
  switch (e->dtyp) {
    case DBGRM_T_UB8: case DBGRM_T_SB8: case DBGRM_T_UB4: case DBGRM_T_SB4: case DBGRM_T_SEQ:
      if (lenp) ierr(ctx, "dbgripps_pickle_section_element_wrong_length", uint64_t(e->loff), e->dtyp);
      tok(ctx, fd, e->name, DBGRXML_FORM_INLINE);
      number_content(ctx, fd, e->dtyp, v);
      break;
    case DBGRM_T_JTIM:
      tok(ctx, fd, e->name, DBGRXML_FORM_INLINE);
      time_content(ctx, fd, e, v, lenp);
      break;
    case DBGRM_T_TEXT:
      tok(ctx, fd, e->name, DBGRXML_FORM_INLINE);
      text_content(ctx, fd, e, v, lenp ? at<uint16_t>(lenp) : 0);
      break;
    case DBGRM_T_BFILE:
      tok(ctx, fd, e->name, DBGRXML_FORM_INLINE);
      bfile_content(ctx, fd, e, v, lenp ? at<uint16_t>(lenp) : DBGRIPST_BFILE_LEN);
      break;
    default:
      kgesin(gp(ctx), dbgc_fac(ctx), "pickle_element_type_unknown_in_switch", 1,
             KGE_NUM(e->dtyp));
  }
  end_tag(ctx, fd, e->name, 0);
}

// Finds the last occurrence of needle in [p, p + n).
const char *last_of(const char *p, size_t n, std::string_view needle) {
  if (needle.size() > n) return nullptr;
  for (size_t i = n - needle.size() + 1; i-- > 0;)
    if (memcmp(p + i, needle.data(), needle.size()) == 0) return p + i;
  return nullptr;
}

// The object start tag line: "\n<" name " ", up to its newline. The offset
// just after it, or 0.
size_t object_line_end(const char *p, size_t n, const char *ftname) {
  std::string start = std::string("\n<") + ftname + " ";
  std::string_view all(p, n);
  size_t at = all.find(start);
  if (at == std::string_view::npos) return 0;
  size_t nl = all.find('\n', at + 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// Where a document cut anywhere ends its last whole piece: after the
// object start tag line, after a section's end tag line, or after the end
// tag of the root. 0 when there is none.
size_t last_boundary(const char *p, size_t n, const char *ftname) {
  size_t best = object_line_end(p, n, ftname);
  if (!best) return 0;
  for (const stsecmd *s = dbgripstsect; s->sid != DBGRIPST_NONE; ++s) {
    std::string end = std::string("</") + s->name + ">\n";
    if (const char *q = last_of(p + best, n - best, end)) best = size_t(q - p) + end.size();
  }
  std::string root = std::string("</") + kRoot + ">\n";
  if (const char *q = last_of(p + best, n - best, root)) best = size_t(q - p) + root.size();
  return best;
}

// The whole file in a heap buffer of the context (the caller frees it).
char *slurp(dbgc *ctx, const fileloc *fl, size_t *len) {
  uint64_t size = 0;
  ok(ctx, dbgrffs_file_size(ctx, fl, &size, 0));
  char *buf = static_cast<char *>(kghalf(gp(ctx), ctx->heap, size_t(size) + 1, 0, 0, "staging file image"));
  filedesc fd;
  int err = dbgc_protect(ctx, [&] {
    dbgripst::open(ctx, fl, DBGRF_OF_READ | DBGRF_OF_SOFTEOF, &fd);
    dbgripst::with_file(ctx, &fd, [&] { *len = dbgripst::read_some(ctx, &fd, buf, size_t(size)); });
  });
  if (err) {
    kghfrf(gp(ctx), ctx->heap, buf, "staging file image");
    kgerse(gp(ctx));
  }
  return buf;
}

// True when the bytes end with a whole line that ends a piece: the object
// start tag, a section's end tag or the root's end tag.
bool ends_whole(const char *p, size_t n, const char *ftname) {
  if (!n || p[n - 1] != '\n') return false;
  const char *q = n >= 2 ? static_cast<const char *>(memrchr(p, '\n', n - 1)) : nullptr;
  std::string_view line = q ? std::string_view(q + 1, size_t(p + n - 1 - (q + 1)))
                            : std::string_view(p, n - 1);
  if (line == std::string("</") + kRoot + ">") return true;
  if (line.substr(0, strlen(ftname) + 2) == std::string("<") + ftname + " ") return q != nullptr;
  for (const stsecmd *s = dbgripstsect; s->sid != DBGRIPST_NONE; ++s)
    if (line == std::string("</") + s->name + ">") return true;
  return false;
}

// True when rest is the beginning of what the writer appends: a section
// start tag, or the closing tags.
bool writer_piece(std::string_view rest, const char *ftname) {
  auto begins = [&](const std::string &piece) {
    size_t k = rest.size() < piece.size() ? rest.size() : piece.size();
    return k && rest.substr(0, k) == std::string_view(piece).substr(0, k);
  };
  if (begins(std::string("</") + ftname + ">\n</" + kRoot + ">\n")) return true;
  for (const stsecmd *s = dbgripstsect; s->sid != DBGRIPST_NONE; ++s)
    if (begins(std::string("<") + s->name + " section_version=")) return true;
  return false;
}

// The last at most 1024 bytes of the file; their count.
size_t read_tail(dbgc *ctx, const fileloc *fl, char *buf) {
  size_t n = 0;
  filedesc fd;
  dbgripst::open(ctx, fl, DBGRF_OF_READ | DBGRF_OF_SOFTEOF, &fd);
  dbgripst::with_file(ctx, &fd, [&] {
    uint64_t size = 0;
    ok(ctx, dbgrffs_file_size(ctx, fl, &size, 0));
    n = size < kTail ? size_t(size) : kTail;
    seekloc sl{};
    ok(ctx, dbgrfss_set_seekloc(ctx, &sl, 0, size - n, 1));
    ok(ctx, dbgrfssf_seek_stream_file(ctx, &fd, &sl));
    n = dbgripst::read_some(ctx, &fd, buf, n);
  });
  return n;
}

// A writer that died or failed inside an append left a piece of a section
// at the end; anything appended after it would make the whole document
// unreadable. Cuts the file back to its last whole piece; a file without
// a whole object start tag has nothing to keep and is refused (48304).
// The file's last bytes as it is afterwards are left in tail (kTail
// bytes); their count is returned.
size_t cut_partial(dbgc *ctx, const fileloc *fl, const char *ftname, char *tail) {
  size_t n = read_tail(ctx, fl, tail);
  if (ends_whole(tail, n, ftname)) return n;
  size_t len = 0;
  char *buf = slurp(ctx, fl, &len);
  size_t keep = last_boundary(buf, len, ftname);
  bool ours = keep && writer_piece(std::string_view(buf + keep, len - keep), ftname);
  kghfrf(gp(ctx), ctx->heap, buf, "staging file image");
  if (!keep) kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIPST_ERR_VERIFY);
  // Anything else after the last piece is left to the tail check.
  if (keep == len || !ours) return n;
  filedesc fd;
  dbgripst::open(ctx, fl, DBGRF_OF_APPEND, &fd);
  dbgripst::with_file(ctx, &fd, [&] {
    if (ftruncate(fd.sds.fd, off_t(keep)) != 0)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgripst:truncate", 2, KGE_NUM(keep),
             KGE_NUM(uint64_t(errno)));
  });
  return read_tail(ctx, fl, tail);
}

// The tail check of dbgripvf_verify_file over the file's last bytes.
void verify_tail(dbgc *ctx, const char *buf, size_t n, const char *ftname, int *complete) {
  const char *lt = n ? static_cast<const char *>(memrchr(buf, '<', n)) : nullptr;
  bool endtag = lt && lt + 1 < buf + n && lt[1] == '/';
  if (complete) {
    std::string_view rest(lt ? lt : buf, lt ? size_t(buf + n - lt) : 0);
    *complete = endtag && rest.substr(0, strlen(kRoot) + 3) == std::string("</") + kRoot + ">";
  }
  std::string_view all(buf, n);
  if (!endtag && all.find(ftname) == std::string_view::npos)
    kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIPST_ERR_VERIFY);
}

// The length of a file open for appending, once what is gathered is out.
uint64_t append_end(dbgc *ctx, filedesc *fd) {
  seekloc sl{};
  ok(ctx, dbgrftf_tell_file(ctx, fd, &sl));
  return sl.offset;
}

// The in-flight file's length after a staging context's last whole piece,
// per context of this thread (the context's layout is fixed, so it is kept
// beside it). A file still that long ends with that piece: it need not be
// read back before the next one.
struct Left {
  const stgcx *scx;
  uint32_t fid;
  uint64_t id;
  uint64_t end;
};
thread_local Left t_left[4];
thread_local unsigned t_next;

Left *left_of(const stgcx *scx) {
  uint64_t id = dbgripst::oid(scx->oid_lo, scx->oid_hi);
  for (Left &l : t_left)
    if (l.scx == scx && l.fid == scx->fid && l.id == id && l.end) return &l;
  return nullptr;
}

// Forgets what the context left, before a piece that may fail midway.
void forget(const stgcx *scx) {
  for (Left &l : t_left)
    if (l.scx == scx) l = Left{};
}

void remember(const stgcx *scx, uint64_t end) {
  forget(scx);
  t_left[t_next++ % 4] = Left{scx, scx->fid, dbgripst::oid(scx->oid_lo, scx->oid_hi), end};
}

// Opens the in-flight file for the next piece when trusted and this
// context's last whole piece ended it: the length the open found tells, so
// the file is neither asked its size nor read back. True with fd open;
// false with fd closed when another process cut, repaired or grew it (it
// is checked as before). Forgets the length either way.
bool reopen_as_left(dbgc *ctx, const stgcx *scx, const fileloc *fl, filedesc *fd, Piece *piece, bool trust) {
  const Left *l = left_of(scx);
  uint64_t want = l ? l->end : 0;
  forget(scx);
  if (!want || !trust) return false;
  open_piece(ctx, fl, DBGRF_OF_APPEND, fd, piece);
  if (fd->sds.opensize >= 0 && uint64_t(fd->sds.opensize) == want) return true;
  ok(ctx, dbgrfcf_close_file(ctx, fd));
  return false;
}

void header(dbgc *ctx, filedesc *fd, const stfilmd *f) {
  fileloc xsd{};
  ok(ctx, dbgrfsfln_set_fileloc_namesvcalt(ctx, &xsd, DBGR_SVC_STAGE, "staging.xsd", nullptr));
  char path[PATH_BUF] = {};
  ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, &xsd, path, sizeof path, DBGRF_FORM_PHYS, 0, 0));
  ok(ctx, dbgrxmlcd_create_doc(ctx, fd));
  ok(ctx, dbgrxmlwt_write_text_len(ctx, fd, kRoot, "", 0, DBGRXML_RAW, DBGRXML_FORM_OPEN));
  ok(ctx, dbgrxmlwna_write_numeric_attribute(ctx, fd, "staging_file_version",
                                             DBGRIPST_FILE_VERSION));
  ok(ctx, dbgrxmlwa_write_attribute(ctx, fd, "xmlns:xsi", kXsiNs));
  // The row writer escapes attribute values: a home path may hold quotes
  // and ampersands.
  ok(ctx, dbgrxmlwa_write_attribute(ctx, fd, "xsi:noNamespaceSchemaLocation", path));
  ok(ctx, dbgrxmlcn_close_node(ctx, fd, 0));
  ok(ctx, dbgrxmlwt_write_text_len(ctx, fd, f->name, "", 0, DBGRXML_RAW, DBGRXML_FORM_OPEN));
  ok(ctx, dbgrxmlwna_write_numeric_attribute(ctx, fd, "fid_version", f->cver));
  ok(ctx, dbgrxmlcn_close_node(ctx, fd, 0));
}

using dbgcfr::framed;

void check_dir(dbgc *ctx, const stgcx *scx) {
  if (scx->dir != DBGRIPST_WRITE)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgrips_pickle_section_dir", 1, KGE_NUM(scx->dir));
}

// Creates the in-flight file with the document's header; its length.
uint64_t start_pickling(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi) {
  const stfilmd *f = dbgripgsoma_get_stobmd_addr(ctx, fid, 0);
  uint64_t id = dbgripst::oid(oid_lo, oid_hi);
  fileloc fl;
  dbgripst::floc(ctx, &fl, DBGRIPSN_INFLIGHT, fid, id);
  // A leftover of the same name is emptied only when it is this object's.
  dbgripst::check_owner(ctx, &fl, f->name, id);
  filedesc fd;
  Piece piece;
  uint64_t end = 0;
  open_piece(ctx, &fl, DBGRF_OF_CREATE | DBGRF_OF_TRUNC, &fd, &piece);
  dbgripst::with_file(ctx, &fd, [&] {
    header(ctx, &fd, f);
    end = append_end(ctx, &fd);
  });
  return end;
}

void move_to_first_sweep(dbgc *ctx, const stgcx *scx) {
  const stfilmd *f = dbgripgsoma_get_stobmd_addr(ctx, scx->fid, 0);
  uint64_t id = dbgripst::oid(scx->oid_lo, scx->oid_hi);
  fileloc dst;
  dbgripst::floc(ctx, &dst, DBGRIPSN_FIRST_SWEEP, scx->fid, id);
  // Ids a multiple of 1,000,000,000 apart share names: the move replaces
  // only a document of this object (the source was checked when closed).
  dbgripst::check_owner(ctx, &dst, f->name, id);
  dbgripsnsrf_relocate_stgfile(ctx, DBGRIPSN_INFLIGHT, DBGRIPSN_FIRST_SWEEP, scx->fid,
                               scx->oid_lo, scx->oid_hi, 0);
}

}  // namespace

namespace dbgripst {

size_t read_some(dbgc *ctx, filedesc *fd, void *buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    uint32_t n = uint32_t(len - got > 65536 ? 65536 : len - got);
    ok(ctx, dbgrfrsf_read_stream_file(ctx, fd, static_cast<char *>(buf) + got, &n));
    if (n == 0) break;
    got += n;
  }
  return got;
}

const ldifmt *timestamp_format(dbgc *ctx) {
  if (!ctx->nls.mask[DBGC_DATEFMT_XMLALERT]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  return static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_XMLALERT]);
}

void floc(dbgc *ctx, fileloc *fl, uint32_t typ, uint32_t fid, uint64_t id) {
  dbgripsnsgfl_gen_floc(ctx, fl, typ, fid, uint32_t(id), uint32_t(id >> 32), 0);
}

bool first_id(dbgc *ctx, const fileloc *fl, const char *ftname, uint64_t *id) {
  if (!dbgrfcfe_check_file_existence(ctx, fl, DBGRF_ACC_READ)) return false;
  char buf[4096];
  size_t n = 0;
  filedesc fd;
  open(ctx, fl, DBGRF_OF_READ | DBGRF_OF_SOFTEOF, &fd);
  with_file(ctx, &fd, [&] { n = read_some(ctx, &fd, buf, sizeof buf); });
  // After the object start tag: the first section's start tag line, then
  // its first element, the id: "<iid_...>digits<".
  size_t at = object_line_end(buf, n, ftname);
  if (!at || at >= n || buf[at] != '<') return false;
  const char *nl = static_cast<const char *>(memchr(buf + at, '\n', n - at));
  if (!nl) return false;
  const char *name = buf + at + 1;
  size_t namelen = 0;
  while (name + namelen < nl && name[namelen] != ' ' && name[namelen] != '>') ++namelen;
  const stsecmd *sec = dbgripfsn_find_section_by_name(ctx, name, namelen);
  if (!sec || namelen != strlen(sec->name)) return false;
  std::string open_tag = std::string("<") + sec->elm[0].name + ">";
  const char *p = nl + 1;
  size_t left = n - size_t(p - buf);
  if (left < open_tag.size() || memcmp(p, open_tag.data(), open_tag.size()) != 0) return false;
  p += open_tag.size();
  left -= open_tag.size();
  uint64_t v = 0;
  size_t digits = 0;
  for (; digits < left && digits <= 20 && isdigit(static_cast<unsigned char>(p[digits])); ++digits)
    v = v * 10 + uint64_t(p[digits] - '0');
  if (!digits || digits > 20 || digits >= left || p[digits] != '<') return false;
  *id = v;
  return true;
}

bool nothing_to_keep(dbgc *ctx, const fileloc *fl, const stfilmd *f) {
  if (!dbgrfcfe_check_file_existence(ctx, fl, DBGRF_ACC_READ)) return false;
  size_t len = 0;
  char *buf = slurp(ctx, fl, &len);
  size_t keep = last_boundary(buf, len, f->name);
  // A section the file type cannot do without, missing from the whole
  // pieces: a sweep would archive a document that names an object no row
  // ever will, and nothing would remove it or what it names.
  bool whole = keep != 0;
  for (const stfset *e = f->fset; whole && e && e->sid != DBGRIPST_NONE; ++e) {
    if (!e->minocc) continue;
    const stsecmd *s = dbgripstsect;
    while (s->sid != DBGRIPST_NONE && s->sid != e->sid) ++s;
    if (s->sid == DBGRIPST_NONE) continue;
    whole = last_of(buf, keep, std::string("</") + s->name + ">\n") != nullptr;
  }
  kghfrf(gp(ctx), ctx->heap, buf, "staging file image");
  return !whole;
}

void check_owner(dbgc *ctx, const fileloc *fl, const char *ftname, uint64_t id) {
  uint64_t found = 0;
  if (first_id(ctx, fl, ftname, &found) && found != id)
    kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIPST_ERR_VERIFY);
}

}  // namespace dbgripst

extern "C" {

int dbgripsi_scan_input(const void *bytes, size_t len) {
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  for (size_t i = 0; i < len; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return 0;
  return 1;
}

size_t dbgripcth_convert_text_to_hex(dbgc *, const void *bytes, char *out, size_t len) {
  static const char digits[] = "0123456789ABCDEF";
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  for (size_t i = 0; i < len; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 0xF];
  }
  return 2 * len;
}

int dbgripscxi_stgcx_init(dbgc *, stgcx *scx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi,
                          uint32_t dir, uint32_t flags, uintptr_t cbctx) {
  scx->magic = DBGRIPST_MAGIC;
  scx->fid = fid;
  scx->oid_lo = oid_lo;
  scx->oid_hi = oid_hi;
  scx->dir = dir;
  scx->flags = flags;
  scx->cbctx = cbctx;
  scx->cbop = DBGRIPST_NONE;
  scx->swflags = 0;
  scx->cbstatus = 0;
  forget(scx);
  for (void *&r : scx->secrec) r = nullptr;
  return 1;
}

void dbgripops_open_pickling_state(dbgc *ctx, stgcx *scx) {
  if (scx->dir == DBGRIPST_WRITE) {
    forget(scx);
    remember(scx, start_pickling(ctx, scx->fid, scx->oid_lo, scx->oid_hi));
  } else if (scx->dir == DBGRIPST_READ) {
    scx->currec = nullptr;
    dbgripsu_start_unpickling(ctx, scx->fid, &scx->pst, scx->oid_lo, scx->oid_hi);
  } else {
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripops_open_pickling_state", 1, KGE_NUM(scx->dir));
  }
}

void dbgripcps_close_pickling_state(dbgc *ctx, stgcx *scx) {
  if (scx->dir == DBGRIPST_WRITE)
    dbgripfp_finish_pickling(ctx, scx);
  else if (scx->dir == DBGRIPST_READ)
    dbgripfu_finish_unpickling(ctx, &scx->pst);
  else
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripcps_close_pickling_state", 1, KGE_NUM(scx->dir));
}

int dbgrippsb_pstaging_begin(dbgc *ctx, stgcx *scx) {
  return framed(ctx, [&] {
    if (scx->magic != DBGRIPST_MAGIC)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrippsb: stgcx uninitialized", 1, KGE_NUM(scx->magic));
    dbgripops_open_pickling_state(ctx, scx);
  });
}

int dbgripsws_staging_write_section(dbgc *ctx, stgcx *scx) {
  return framed(ctx, [&] { dbgripps_pickle_section(ctx, scx); });
}

int dbgrippse_pstaging_end(dbgc *ctx, stgcx *scx, uint32_t endflags) {
  return framed(ctx, [&] {
    dbgripcps_close_pickling_state(ctx, scx);
    if (endflags & DBGRIPST_END_MOVE) move_to_first_sweep(ctx, scx);
  });
}

int dbgripif_invoke_finalize(dbgc *ctx, const char *ftname, uint32_t oid_lo, uint32_t oid_hi) {
  return framed(ctx, [&] {
    const stfilmd *f = dbgripffn_find_fid_by_name(ctx, ftname);
    if (!f) kgesec1(gp(ctx), dbgc_fac(ctx), DBGRIPST_ERR_FTYPE, KGE_STR(ftname ? ftname : ""));
    dbgriprsx_repair_stgx(ctx, f->fid, oid_lo, oid_hi);
  });
}

void dbgripsp_start_pickling(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi) {
  start_pickling(ctx, fid, oid_lo, oid_hi);
}

void dbgripps_pickle_section(dbgc *ctx, stgcx *scx) {
  check_dir(ctx, scx);
  if (scx->sid >= DBGRIPST_NSECT || !scx->currec)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripps_pickle_section:sid", 2, KGE_NUM(scx->sid),
           KGE_HEX(scx->currec));
  const stsecmd *sec = &dbgripstsect[scx->sid];
  const stfilmd *f = dbgripgsoma_get_stobmd_addr(ctx, scx->fid, 0);
  fileloc fl;
  dbgripst::floc(ctx, &fl, DBGRIPSN_INFLIGHT, scx->fid, dbgripst::oid(scx->oid_lo, scx->oid_hi));
  filedesc fd;
  Piece piece;
  bool whole = reopen_as_left(ctx, scx, &fl, &fd, &piece, true);
  // The bytes the cut leaves are the ones the check reads: read once.
  char tail[kTail];
  size_t tn = 0;
  if (!whole) {
    tn = cut_partial(ctx, &fl, f->name, tail);
    open_piece(ctx, &fl, DBGRF_OF_APPEND, &fd, &piece);
  }
  uint64_t end = 0;
  dbgripst::with_file(ctx, &fd, [&] {
    if (!whole) verify_tail(ctx, tail, tn, f->name, nullptr);
    ok(ctx, dbgrxmlwt_write_text_len(ctx, &fd, sec->name, "", 0, DBGRXML_RAW, DBGRXML_FORM_OPEN));
    ok(ctx, dbgrxmlwna_write_numeric_attribute(ctx, &fd, "section_version", sec->cver));
    ok(ctx, dbgrxmlcn_close_node(ctx, &fd, 0));
    dbgrippse_pickle_section_elements(ctx, &fd, sec, scx->currec);
    end_tag(ctx, &fd, sec->name, 0);
    end = append_end(ctx, &fd);
  });
  remember(scx, end);
}

void dbgrippse_pickle_section_elements(dbgc *ctx, filedesc *fd, const stsecmd *sec,
                                       const void *rec) {
  const uint8_t *r = static_cast<const uint8_t *>(rec);
  for (const stelmmd *e = sec->elm; e->eid != 0xFFFF; ++e) {
    int n = 1;
    if (e->mxac) {
      n = e->acof != -1 ? at<int16_t>(r + e->acof) : e->mxac;
      // A count beyond the array would read past the record.
      if (n > e->mxac) n = e->mxac;
    }
    for (int k = 0; k < n; ++k) element(ctx, fd, e, r, k);
  }
}

void dbgripvf_verify_file(dbgc *ctx, const fileloc *fl, const char *ftname, int *complete) {
  char buf[kTail];
  verify_tail(ctx, buf, read_tail(ctx, fl, buf), ftname, complete);
}

void dbgripfp_finish_pickling(dbgc *ctx, stgcx *scx) {
  check_dir(ctx, scx);
  const stfilmd *f = dbgripgsoma_get_stobmd_addr(ctx, scx->fid, 0);
  fileloc fl;
  dbgripst::floc(ctx, &fl, DBGRIPSN_INFLIGHT, scx->fid, dbgripst::oid(scx->oid_lo, scx->oid_hi));
  bool repair = scx->flags & DBGRIPST_F_REPAIR;
  // A file as this context left it holds this object's document, open.
  filedesc fd;
  Piece piece;
  bool whole = reopen_as_left(ctx, scx, &fl, &fd, &piece, !repair);
  char tail[kTail];
  size_t tn = 0;
  if (!whole) {
    dbgripst::check_owner(ctx, &fl, f->name, dbgripst::oid(scx->oid_lo, scx->oid_hi));
    tn = cut_partial(ctx, &fl, f->name, tail);
    open_piece(ctx, &fl, DBGRF_OF_APPEND, &fd, &piece);
  }
  dbgripst::with_file(ctx, &fd, [&] {
    int complete = 0;
    if (!whole) verify_tail(ctx, tail, tn, f->name, repair ? &complete : nullptr);
    if (repair && complete) return;
    end_tag(ctx, &fd, f->name, 0);
    end_tag(ctx, &fd, kRoot, 0);
  });
}

}  // extern "C"
