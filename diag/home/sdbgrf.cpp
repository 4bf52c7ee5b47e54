// The OS half of path rendering: directory and file parts into physical or
// logical path text, logical prefixes, expansion, absolute paths, the
// path copies and the joins that create or check directories. Nothing here
// takes heap memory: intermediates are fixed buffers on the stack.
#include <cctype>
#include <cerrno>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrint.h"
#include "osd/skgapi.h"

namespace {

// Both logical prefixes must be exactly this long: it is passed as their length, and kPfx + 1
// skips a prefix together with its slash.
constexpr size_t kPfx = 10;

// A path begins with a logical prefix when its first ten characters are the
// prefix and the eleventh is "/" or the end.
bool has_prefix(const char *path, size_t len, const char *pfx) {
  // The length is tested first, so neither memcmp nor path[kPfx] reads past the text. Without the
  // boundary test a longer first component that merely starts with the prefix would match too.
  return len >= kPfx && memcmp(path, pfx, kPfx) == 0 && (len == kPfx || path[kPfx] == '/');
}

// Joins dir and name into out with the system library's join; false with
// 7411 in the record when it does not fit.
bool join(slerc *rec, const char *dir, const char *name, char *out, size_t size) {
  // The result is built in tmp so that out may be the same buffer as dir, which the sub-directory
  // loop in sdbgrfcvp relies on. The join is limited to the smaller of size and 1024, and out is
  // left as it was when it fails.
  char tmp[1024];
  slgfn(rec, dir, name, "", nullptr, tmp, size < sizeof tmp ? size : sizeof tmp);
  if (rec->slercoer) return false;
  dbgr_copy(out, size, tmp);
  return true;
}

// The n > 1 bound keeps the root: "/a//" becomes "/a", and "//" becomes "/" rather than an empty
// string.
void strip_slashes(char *p) {
  size_t n = strlen(p);
  while (n > 1 && p[n - 1] == '/') p[--n] = '\0';
}

// Expands without looking at "?", "@", "$" or "\": a stored path is taken
// as written.
void literal(slerc *rec, const char *path, size_t len, char *buf, size_t size, size_t *outlen) {
  slercClear(rec);
  if (!path || len == 0) {
    dbgr_rec(rec, SL_EBADARG, 0, 0);
    *outlen = 0;
    return;
  }
  // One byte is kept for the terminator. The subtraction relies on size not being 0, which
  // translate has checked before it calls here.
  if (len > size - 1) {
    dbgr_rec(rec, SL_EFULL, 0, 0);
    rec->slercose[0] = uint32_t(size);
    *outlen = 0;
    return;
  }
  memcpy(buf, path, len);
  buf[len] = '\0';
  *outlen = len;
}

// The order is expand, refuse parent steps, strip slashes, resolve ".", then make absolute. It
// returns 1 with the length in outlen, or 0 with outlen 0 and the reason in the record.
int translate(slerc *rec, const char *path, size_t len, char *buf, size_t size, size_t *outlen,
              int absolute, bool stored) {
  slercClear(rec);
  *outlen = 0;
  if (size < 2) {
    dbgr_rec(rec, SL_EBADARG, 0, 0);
    return 0;
  }
  size_t n = 0;
  if (stored)
    literal(rec, path, len, buf, size, &n);
  else
    sltln(rec, path, len, buf, size - 1, &n);
  if (rec->slercoer) return 0;
  buf[n] = '\0';
  // Tested on the expanded text, so a parent step that the expansion brought in is refused as well
  // as one written in path.
  if (sdbgrf_parent_dir(buf)) {
    dbgr_rec(rec, DBGRF_ERR_PARENT, 0, 0);
    return 0;
  }
  strip_slashes(buf);
  // sdbgrfugc_get_cwdir returns nonzero on failure, the reverse of the other path functions called
  // here.
  if (strcmp(buf, ".") == 0) {
    if (sdbgrfugc_get_cwdir(rec, buf, size)) return 0;
  }
  size_t l = strlen(buf);
  if (absolute) {
    if (!sdbgrfugfp_get_full_pathname(rec, buf, size, &l)) return 0;
  }
  *outlen = l;
  return 1;
}

}  // namespace

extern "C" {

// Compares the first ".." with the last slash and gives 1 when it starts no later than the last
// component. "a/../b" gives 1 (2 <= 5) and "a/b..c" gives 0 (3 > 2), while "a..b/c" gives 1
// although its dots are inside a name. Without a slash just a leading ".." counts.
int sdbgrf_parent_dir(const char *name) {
  const char *dd = strstr(name, "..");
  if (!dd) return 0;
  const char *slash = strrchr(name, '/');
  if (!slash) return dd == name ? 1 : 0;
  return dd <= slash + 1 ? 1 : 0;
}

// Once slashes are ruled out, sdbgrf_parent_dir can match at the start alone, so "..a" is refused
// and "a..b" passes.
int sdbgrfivf_is_valid_filename(dbgc *, slerc *rec, const char *name) {
  slercClear(rec);
  if (strchr(name, '/') || strchr(name, '\\') || sdbgrf_parent_dir(name)) {
    rec->slercoer = DBGRF_ERR_FILENAME;
    return 0;
  }
  return 1;
}

// A name that has a dot anywhere is taken as complete and both svc and extid are ignored.
// Otherwise a nonzero svc overrides extid with the extension of that service.
void sdbgrfaf_append_fileext(dbgc *ctx, char *dst, size_t size, const char *name, int32_t svc,
                             uint32_t extid) {
  if (strchr(name, '.')) {
    dbgr_copy(dst, size, name);
    return;
  }
  if (svc != 0) extid = dbgfps_get_svcdef_by_id(ctx, uint32_t(svc))->extid;
  if (extid < 1 || extid > DBGFPS_FILEEXT_MAX)
    kgesin(ctx->gp, dbgc_fac(ctx), "sdbgrfaf:1", 1, KGE_NUM(extid));
  const dbgfpsFileExtDef *ext = dbgfcsFileExtGetDefById(ctx, extid);
  // name "." ext, cut to size as snprintf would: every path of the
  // repository passes here.
  if (!size) return;
  // room leaves a byte for the terminator and at never exceeds it, so later pieces shrink to
  // nothing once the buffer is full. With size 8, "alert" and "xyz" give "alert.x".
  size_t nl = strlen(name), el = strlen(ext->ext), room = size - 1, at = 0;
  auto put = [&](const char *p, size_t n) {
    n = n < room - at ? n : room - at;
    memcpy(dst + at, p, n);
    at += n;
  };
  put(name, nl);
  put(".", 1);
  put(ext->ext, el);
  dst[at] = '\0';
}

// Matches whole components: "/u/a" covers "/u/a" and "/u/a/x" but not "/u/ab". A path already in
// logical form gives 0, so it is not rewritten a second time.
int sdbgrfcpp_check_path_prefix(const char *path, const char *dir, size_t dirlen) {
  size_t len = strlen(path);
  if (len < dirlen) return 0;
  if (has_prefix(path, len, DBGRF_HOME_PREFIX) || has_prefix(path, len, DBGRF_BASE_PREFIX))
    return 0;
  if (memcmp(path, dir, dirlen) != 0) return 0;
  return path[dirlen] == '/' || path[dirlen] == '\0' ? 1 : 0;
}

// Returns 0 only when the joined result does not fit. A path without the prefix is a success that
// leaves *cursor alone, so calls can be chained. After a rewrite *cursor points into buf, which
// must therefore outlive its use.
int sdbgrfrp_replace_prefix(slerc *rec, const char **cursor, size_t len, int exact,
                            const char *prefix, size_t plen, const char *repl, size_t,
                            char *buf, size_t size, uint32_t flags) {
  const char *p = *cursor;
  bool match;
  // The exact form looks for a logical prefix itself. The other form compares a physical directory
  // and goes through the check that turns logical paths away.
  if (exact)
    match = len >= plen && memcmp(p, prefix, plen) == 0 && (p[plen] == '/' || p[plen] == '\0');
  else
    match = sdbgrfcpp_check_path_prefix(p, prefix, plen) != 0;
  if (!match) return 1;
  // Relative output copies nothing: the cursor skips the prefix and its slash within the same
  // text. With plen 10, a length of 15 moves it by 11, and a length of 10 moves it by 10, onto the
  // terminator.
  if (flags & DBGRF_RF_RELATIVE) {
    *cursor = p + (len < plen + 1 ? len : plen + 1);
    return 1;
  }
  // Text of at most plen + 1 characters is the bare prefix, with or without its slash, so there is
  // nothing to join.
  if (len > plen + 1) {
    if (!join(rec, repl, p + plen + 1, buf, size)) return 0;
  } else {
    dbgr_copy(buf, size, repl);
  }
  *cursor = buf;
  return 1;
}

// Returns 0 on success and 1 on failure, unlike the functions around it that return 1 on success.
int sdbgrfugc_get_cwdir(slerc *rec, char *buf, size_t size) {
  slercClear(rec);
  if (!getcwd(buf, size)) {
    dbgr_rec(rec, DBGRF_ERR_CWD, errno, 1);
    return 1;
  }
  return 0;
}

int sdbgrfusc_set_cwdir(const char *path) { return chdir(path) == 0 ? 0 : 1; }

// On entry *len must be the length of buf, because the shift below moves *len + 1 bytes. On return
// it holds the new length; on failure buf and *len are unchanged.
int sdbgrfugfp_get_full_pathname(slerc *rec, char *buf, size_t size, size_t *len) {
  slercClear(rec);
  size_t l = *len;
  // A leading "+" counts as absolute, just as "/" does, and gets no working directory in front.
  if (buf[0] != '/' && buf[0] != '+') {
    char cwd[DBGRF_PATH_BUF];
    if (!getcwd(cwd, sizeof cwd)) {
      dbgr_rec(rec, DBGRF_ERR_CWD, errno, 1);
      return 0;
    }
    size_t c = strlen(cwd);
    // The result needs the directory, a slash, the old text and a terminator: "/home" and "abc"
    // take 5 + 3 + 2 = 10 bytes. The needed size, the given size and the limit go into the record.
    if (size < c + l + 2 || c + l + 1 > DBGRF_PATH_LEN) {
      dbgr_rec(rec, DBGRF_ERR_TOOLONG, 0, uint32_t(c + l + 2));
      rec->slercose[1] = uint32_t(size);
      rec->slercose[2] = DBGRF_PATH_LEN;
      return 0;
    }
    // The old text moves first, terminator included, since the directory is then written over its
    // place. A working directory of "/" yields "//abc" for now, which the loop below reduces.
    memmove(buf + c + 1, buf, l + 1);
    memcpy(buf, cwd, c);
    buf[c] = '/';
    l += c + 1;
  }
  // "//" to "/", then "/./" to "/", each from the start until none is left.
  for (const char *pat : {"//", "/./"}) {
    size_t pl = strlen(pat);
    // Moving the tail onto the match keeps the pattern's last slash, so "//" loses one character
    // and "/./" two. Searching again from the start also reduces runs such as "///".
    for (char *at = strstr(buf, pat); at; at = strstr(buf, pat)) {
      memmove(at, at + pl - 1, strlen(at + pl - 1) + 1);
      l -= pl - 1;
    }
  }
  *len = l;
  return 1;
}

int sdbgrftn_translate_name(slerc *rec, const char *path, size_t len, char *buf, size_t size,
                            size_t *outlen, int absolute) {
  return translate(rec, path, len, buf, size, outlen, absolute, false);
}

// *size is the capacity on entry and the resulting length on return. When the source does not fit,
// *size becomes 0, buf is untouched and the needed size is returned, so callers must look at *size
// to tell failure.
uint32_t sdbgrfucpp_convert_path_physical(dbgc *, const char *src, uint32_t srclen, char *buf,
                                          uint32_t *size, int lower) {
  if (*size < srclen) {
    *size = 0;
    return srclen;
  }
  uint32_t room = *size;
  memset(buf, 0, room);
  // srclen may count the terminator, as it does in sdbgrfcvp. When srclen equals the capacity, the
  // last source byte gives way to the terminator written below.
  uint32_t n = srclen < room - 1 ? srclen : room - 1;
  memcpy(buf, src, n);
  buf[n] = '\0';
  if (lower)
    for (char *p = buf; *p; ++p) *p = char(tolower(static_cast<unsigned char>(*p)));
  strip_slashes(buf);
  *size = uint32_t(strlen(buf));
  return *size;
}

namespace {
// Unlike the physical conversion, a source that does not fit gives 0 here, not the needed size.
uint16_t copy16(const char *src, uint16_t srclen, char *buf, uint16_t *size, int lower,
                bool slashes) {
  if (*size < srclen) {
    *size = 0;
    return 0;
  }
  uint16_t room = *size;
  memset(buf, 0, room);
  uint16_t n = srclen < room - 1 ? srclen : uint16_t(room - 1);
  memcpy(buf, src, n);
  buf[n] = '\0';
  if (lower)
    for (char *p = buf; *p; ++p) *p = char(tolower(static_cast<unsigned char>(*p)));
  if (slashes) strip_slashes(buf);
  *size = uint16_t(strlen(buf));
  return *size;
}
}  // namespace

uint16_t sdbgrfucpl_convert_path_logical(dbgc *, const char *src, uint16_t srclen, char *buf,
                                         uint16_t *size, int lower) {
  return copy16(src, srclen, buf, size, lower, true);
}

// Trailing slashes stay in a file name; the path variant strips them.
uint16_t sdbgrfucfl_convert_file_logical(dbgc *, const char *src, uint16_t srclen, char *buf,
                                         uint16_t *size, int lower) {
  return copy16(src, srclen, buf, size, lower, false);
}

// Null and current-directory kinds give fixed text, service and home-relative kinds are joined
// from parts, and a full path has its prefix exchanged before translate finishes it. Returns 1, or
// 0 with the reason in the record.
int sdbgrfcvp_convert_pathinfo(dbgc *ctx, slerc *rec, const pathinfo *pi, char *buf, size_t size,
                               int form, int, uint32_t flags) {
  slercClear(rec);
  if (!dbgr_ready(ctx)) {
    rec->slercoer = DBGRF_ERR_NOHOME;
    return 0;
  }
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  // The rendering home: the current one, or an alternate home named in the text.
  hvdhome scratch;
  const hvdhome *home;
  bool stored = (flags & DBGRF_RF_STORED) != 0;
  // Stored implies literal. Literal alone just turns expansion off, while stored also limits which
  // full paths are accepted further down.
  bool lit = stored || (flags & DBGRF_RF_LITERAL) != 0;
  if (pi->altoff == -1) {
    home = DBGR_GET_HVDHOME(ctx, hvd->cursel);
  } else {
    // The offset must lie within the text, whose length is bounded by the array in case no
    // terminator is found.
    size_t tl = strnlen(pi->text, sizeof pi->text);
    if (pi->altoff < 0 || size_t(pi->altoff) > tl)
      kgesin(ctx->gp, dbgc_fac(ctx), "althome", 2, KGE_NUM(uint64_t(int64_t(pi->altoff))),
             KGE_HEX(pi->text));
    dbgr_parse_home(ctx, &scratch, pi->text + pi->altoff, true);
    home = &scratch;
    // A full path carried with an alternate home is a stored logical path.
    if (pi->kind == DBGRF_PI_FULL) stored = lit = true;
  }
  if (!home || !home->homedir[0] || !home->basedir[0]) {
    rec->slercoer = DBGRF_ERR_NOHOME;
    return 0;
  }
  switch (pi->kind) {
    case DBGRF_PI_NULL:
      dbgr_copy(buf, size, DBGRF_NULL_TEXT);
      return 1;
    case DBGRF_PI_CWD:
      dbgr_copy(buf, size, ".");
      return 1;
    case DBGRF_PI_SVC:
    case DBGRF_PI_HOMEREL: {
      char start[DBGRF_PATH_BUF];
      if (form == DBGRF_FORM_PHYS) {
        dbgr_copy(start, sizeof start, home->homedir);
      } else if (form == DBGRF_FORM_HOME) {
        dbgr_copy(start, sizeof start, DBGRF_HOME_PREFIX);
      } else if (form == DBGRF_FORM_BASE) {
        // The relative form starts at the home's path below the base and leaves the base prefix
        // out.
        if (flags & DBGRF_RF_RELATIVE) {
          dbgr_copy(start, sizeof start, home->relpath);
        } else if (!join(rec, DBGRF_BASE_PREFIX, home->relpath, start, sizeof start)) {
          return 0;
        }
      } else {
        kgesin(ctx->gp, dbgc_fac(ctx), "sdbgrfcvp_3", 1, KGE_NUM(form));
      }
      dbgr_copy(buf, size, start);
      if (pi->kind == DBGRF_PI_SVC) {
        const dbgfpsSvcDef *sd = dbgfps_get_svcdef_by_id(ctx, uint32_t(pi->svc));
        if (!join(rec, buf, sd->dir, buf, size)) return 0;
      }
      // The count comes with the data, so the loop is also bounded by the size limit of the name
      // array.
      for (uint32_t i = 0; i < pi->sub.count && i < DBGRF_SUBDIR_MAX; ++i)
        if (!join(rec, buf, pi->sub.name[i], buf, size)) return 0;
      return 1;
    }
    case DBGRF_PI_FULL:
      break;
    default:
      kgesin(ctx->gp, dbgc_fac(ctx), "sdbgrfcvp_1", 1, KGE_NUM(pi->kind));
  }

  // A full path: the text up to the alternate home's separator.
  char src[DBGRF_PATHTEXT_LEN + 1];
  size_t srclen;
  if (pi->altoff >= 0) {
    // The separator is at altoff - 1, which is therefore the length of the path: an offset of 13
    // means 12 characters of path, a separator at index 12 and the home from 13 on. The bound is
    // checked before the copy.
    if (pi->altoff - 1 >= DBGRF_PATH_BUF)
      kgesin(ctx->gp, dbgc_fac(ctx), "sdbgrfcvp_5", 2, KGE_NUM(pi->altoff - 1),
             KGE_NUM(DBGRF_PATH_BUF));
    srclen = pi->altoff > 0 ? size_t(pi->altoff - 1) : 0;
    memcpy(src, pi->text, srclen);
  } else {
    srclen = strnlen(pi->text, DBGRF_PATHTEXT_LEN);
    memcpy(src, pi->text, srclen);
  }
  src[srclen] = '\0';
  char phys[DBGRF_PATH_BUF];
  uint32_t plen = DBGRF_PATH_BUF;
  // The + 1 hands over the terminator too. An empty text and one too long for phys both come back
  // with plen 0, which the next line raises as an internal error.
  sdbgrfucpp_convert_path_physical(ctx, src, uint32_t(srclen + 1), phys, &plen, 0);
  if (plen == 0) kgesin(ctx->gp, dbgc_fac(ctx), "sdbgrfcvp_4", 0);

  // A bare name without any slash is let through; everything else stored must carry one of the two
  // prefixes.
  if (stored && !has_prefix(phys, plen, DBGRF_HOME_PREFIX) &&
      !has_prefix(phys, plen, DBGRF_BASE_PREFIX) && strchr(phys, '/')) {
    // Stored data names repository files only through the logical prefixes.
    rec->slercoer = DBGRF_ERR_PARENT;
    return 0;
  }

  // cur follows the text from buffer to buffer. Each rewrite has its own buffer, so none
  // overwrites the text it is reading, and the length is taken anew for each call because cur
  // moves.
  const char *cur = phys;
  char b1[DBGRF_PATH_BUF], b2[DBGRF_PATH_BUF], b3[DBGRF_PATH_BUF];
  auto len = [&] { return strlen(cur); };
  if (form == DBGRF_FORM_PHYS) {
    if (!sdbgrfrp_replace_prefix(rec, &cur, len(), 1, DBGRF_HOME_PREFIX, kPfx, home->homedir, 0, b1,
                                 sizeof b1, flags))
      return 0;
    if (!sdbgrfrp_replace_prefix(rec, &cur, len(), 1, DBGRF_BASE_PREFIX, kPfx, home->basedir, 0, b2,
                                 sizeof b2, flags))
      return 0;
  } else if (form == DBGRF_FORM_HOME) {
    if (!sdbgrfrp_replace_prefix(rec, &cur, len(), 0, home->homedir, strlen(home->homedir),
                                 DBGRF_HOME_PREFIX, kPfx, b1, sizeof b1, flags))
      return 0;
  } else if (form == DBGRF_FORM_BASE) {
    if (!sdbgrfrp_replace_prefix(rec, &cur, len(), 0, home->basedir, strlen(home->basedir),
                                 DBGRF_BASE_PREFIX, kPfx, b1, sizeof b1, flags))
      return 0;
    // A path that arrived with the base prefix was left alone by the call above, so a relative
    // rendering drops the prefix here.
    if ((flags & DBGRF_RF_RELATIVE) && has_prefix(cur, len(), DBGRF_BASE_PREFIX)) {
      size_t l = len();
      cur += l < kPfx + 1 ? l : kPfx + 1;
    }
    // A home path is expressed through the base by putting the home's relative path where the home
    // prefix stood. With a relpath of "r/h", the home prefix followed by "/t" becomes the base
    // prefix followed by "/r/h/t", or just "r/h/t" when relative.
    if (has_prefix(cur, len(), DBGRF_HOME_PREFIX)) {
      char rel[DBGRF_PATH_BUF];
      if (flags & DBGRF_RF_RELATIVE) {
        dbgr_copy(rel, sizeof rel, home->relpath);
      } else if (!join(rec, DBGRF_BASE_PREFIX, home->relpath, rel, sizeof rel)) {
        return 0;
      }
      strip_slashes(rel);
      size_t l = len();
      if (l > kPfx + 1) {
        if (!join(rec, rel, cur + kPfx + 1, b3, sizeof b3)) return 0;
      } else {
        dbgr_copy(b3, sizeof b3, rel);
      }
      cur = b3;
    }
  } else {
    kgesin(ctx->gp, dbgc_fac(ctx), "sdbgrfcvp_2", 1, KGE_NUM(form));
  }
  // A relative rendering of the home or base itself leaves no text. buf is not written in that
  // case, so the caller must have emptied it, as sdbgrfcfp does.
  if (*cur == '\0') return 1;
  size_t outlen = 0;
  char tmp[DBGRF_PATH_BUF];
  dbgr_copy(tmp, sizeof tmp, cur);
  // Only the physical form is made absolute.
  if (!translate(rec, tmp, strlen(tmp), buf, size, &outlen, form == DBGRF_FORM_PHYS, lit))
    return 0;
  return rec->slercoer == 0 ? 1 : 0;
}

// Each kind passes through the name check at the end, so a name built from parts obeys the same
// rule as one given in full.
int sdbgrfcvf_convert_fileinfo(dbgc *ctx, slerc *rec, const fileinfo *fi, char *buf, size_t size) {
  slercClear(rec);
  switch (fi->kind) {
    case DBGRF_FI_NULL:
      dbgr_copy(buf, size, DBGRF_NULL_TEXT);
      break;
    case DBGRF_FI_SVC:
      // Extension 0 is a placeholder here, as a nonzero service supplies its own; the next case
      // passes service 0 so that extid is used.
      sdbgrfaf_append_fileext(ctx, buf, size, fi->name, fi->svc, 0);
      break;
    case DBGRF_FI_EXT:
      sdbgrfaf_append_fileext(ctx, buf, size, fi->name, 0, fi->extid);
      break;
    case DBGRF_FI_GEN:
    case DBGRF_FI_FULL:
      dbgr_copy(buf, size, fi->fullname);
      break;
    default:
      kgesin(ctx->gp, dbgc_fac(ctx), "sdbgrfcvf_1", 1, KGE_NUM(fi->kind));
  }
  return sdbgrfivf_is_valid_filename(ctx, rec, buf);
}

int sdbgrfcfp_convert_fileloc_pathfile(dbgc *ctx, slerc *rec, const fileloc *fl, pathfile *pf,
                                       int form, int homesel, uint32_t flags) {
  // Zeroing leaves both parts as empty strings if rendering stops early, and supplies the empty
  // path when sdbgrfcvp succeeds without writing.
  memset(pf, 0, sizeof *pf);
  if (!sdbgrfcvp_convert_pathinfo(ctx, rec, &fl->path, pf->path, sizeof pf->path, form, homesel,
                                  flags))
    return 0;
  return sdbgrfcvf_convert_fileinfo(ctx, rec, &fl->file, pf->name, sizeof pf->name);
}

int sdbgrfcfpf_convert_fileloc_pfname(dbgc *ctx, slerc *rec, const fileloc *fl, char *buf,
                                      size_t size, int form, int homesel, uint32_t flags) {
  pathfile pf;
  if (!sdbgrfcfp_convert_fileloc_pathfile(ctx, rec, fl, &pf, form, homesel, flags)) return 0;
  return join(rec, pf.path, pf.name, buf, size) ? 1 : 0;
}

// The extension is everything after the first dot and must match whole. With an extension "x",
// "a.x" becomes "a" and returns 1, while "a.b.x" is copied unchanged and returns 0, as it is for
// extid 0.
int sdbgrfrf_remove_fileext(dbgc *ctx, const char *name, uint32_t extid, char *buf, size_t size) {
  if (!name) kgesin(ctx->gp, dbgc_fac(ctx), "sdbgrfrf_remove_fileext_1", 0);
  const char *ext = extid ? dbgfcsFileExtGetDefById(ctx, extid)->ext : nullptr;
  size_t keep = strlen(name);
  int removed = 0;
  const char *dot = strchr(name, '.');
  if (dot && ext && strcmp(dot + 1, ext) == 0) {
    keep = size_t(dot - name);
    removed = 1;
  }
  if (size < keep + 1) kgesin(ctx->gp, dbgc_fac(ctx), "sdbgrfrf_remove_fileext_2", 0);
  // memmove allows buf to be name itself.
  memmove(buf, name, keep);
  buf[keep] = '\0';
  return removed;
}

void sdbgrfalp_append_logical_dirpath(dbgc *ctx, char *buf, size_t size, const char *dir,
                                      const char *name, int force) {
  // n counts the slash and the terminator. A buffer of exactly n bytes still takes the error path:
  // parts of 10 and 5 characters give 17 and need a size of 18. With force the result is cut to
  // size instead.
  size_t n = strlen(dir) + 1 + strlen(name) + 1;
  if (n < size || force) {
    snprintf(buf, size, "%s%s%s", dir, "/", name);
    return;
  }
  kgesec3(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_LOGJOIN, KGE_STR("sdbgrfalp_1"), KGE_NUM(n),
          KGE_NUM(size));
}

int sdbgrfuhome_get_home_dir(slos *err, char *buf, size_t size) {
  if (!buf || size == 0) {
    slosFillErr(err, -1, DBGRF_ERR_ARGS, "!phome_dir || (szhome_dir_len <= 0)", "sdbgrfuhome_1");
    slosOtherInfo(err, "(!phome_dir || (szhome_dir_len <= 0))");
    return 1;
  }
  slerc e;
  int n = slzgetevar(&e, "HOME", 4, buf, size, 0);
  if (n <= 0) {
    // errno is saved before the error calls, which could change it.
    int os = errno;
    slosFillErr(err, -2, uint32_t(os), "HOME not set", "sdbgrfuhome_2");
    slosOtherInfo(err, strerror(os));
    buf[0] = '\0';
    return 1;
  }
  buf[n] = '\0';
  return 0;
}

int sdbgrfutmp_get_tmp_dir(slos *err, char *buf, size_t size) {
  if (!buf || size == 0) {
    slosFillErr(err, -1, DBGRF_ERR_ARGS, "!ptmp_dir || (sztmp_dir_len <= 0)", "sdbgrfutmp_1");
    slosOtherInfo(err, "(!ptmp_dir || (sztmp_dir_len <= 0))");
    return 1;
  }
  // "/var/tmp/" is 9 characters plus the terminator. The final slash is then removed, so the
  // caller gets "/var/tmp".
  if (size < 10) {
    slosFillErr(err, -1, DBGRF_ERR_ARGS, "buffer too small", "sdbgrfutmp_2");
    slosOtherInfo(err, "/var/tmp/");
    return 1;
  }
  snprintf(buf, size, "%s", "/var/tmp/");
  buf[strlen(buf) - 1] = '\0';
  return 0;
}

// Returns 0 or an error code, not the 1 and 0 of the rendering functions. One level is created, so
// dir must exist. A name that already exists counts as created; check is what verifies that it is
// a directory with read, write and search bits for its owner.
int sdbgrf_catpath_create(dbgc *, slerc *rec, char *buf, size_t size, const char *dir,
                          const char *name, int check) {
  if (!join(rec, dir, name, buf, size)) return rec->slercoer;
  if (sdbgrfucd_create_dir(rec, buf, 0)) return DBGRF_ERR_CREATE;
  if (check && !sdbgrfude_dir_exists(rec, buf, DBGRF_ACC_RW)) return DBGRF_ERR_NOTRW;
  return 0;
}

// path is both input and result. It keeps its old value if the join fails, but holds the longer
// path if creating or checking fails.
int sdbgrf_addpath_create(dbgc *ctx, slerc *rec, char *path, size_t size, const char *name,
                          int check) {
  char dir[DBGRF_PATH_BUF];
  dbgr_copy(dir, sizeof dir, path);
  return sdbgrf_catpath_create(ctx, rec, path, size, dir, name, check);
}

int sdbgrf_catpath_check(dbgc *, slerc *rec, char *buf, size_t size, const char *dir,
                         const char *name) {
  if (!join(rec, dir, name, buf, size)) return rec->slercoer;
  // This code also covers a path that is not a directory or lacks owner access bits; the record
  // tells which.
  if (!sdbgrfude_dir_exists(rec, buf, DBGRF_ACC_RW)) return DBGRF_ERR_MISSING;
  return 0;
}

// As with the creating variant, path has already been extended when the directory check fails.
int sdbgrf_addpath_check(dbgc *ctx, slerc *rec, char *path, size_t size, const char *name) {
  char dir[DBGRF_PATH_BUF];
  dbgr_copy(dir, sizeof dir, path);
  return sdbgrf_catpath_check(ctx, rec, path, size, dir, name);
}

}  // extern "C"
