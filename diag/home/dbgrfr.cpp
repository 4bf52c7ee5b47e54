// File references and bfile locator strings.
#include "diag/home/dbgrfr.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diag/home/dbgrint.h"
#include "kernel/kgapi.h"

namespace {

[[noreturn]] void bad_text(dbgc *ctx, const char *text) {
  kgesec1(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_BFILE, KGE_STR(text));
}

// The current home of a ready repository context; raises 48168 otherwise.
const hvdhome *ready_home(dbgc *ctx) {
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  const hvdhome *h = dbgr_ready(ctx) ? DBGR_GET_HVDHOME(ctx, hvd->cursel) : nullptr;
  if (!h || !h->homedir[0]) kgesec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_NOHOME);
  return h;
}

void build(dbgc *ctx, char *text, const fileloc *fl, const seekloc *sl, uint32_t extid) {
  memset(text, 0, DBGRF_BFILE_BUF);
  if (extid != 0) kgesin(ctx->gp, dbgc_fac(ctx), "sdbgrfpbl:1", 1, KGE_NUM(extid));
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  pathfile pf;
  slerc rec;
  if (!sdbgrfcfp_convert_fileloc_pathfile(ctx, &rec, fl, &pf, DBGRF_FORM_HOME,
                                          hvd ? hvd->cursel : 0, 0))
    dbgr_signal_rec(ctx, &rec);
  char dir[DBGRF_BFILE_DIR_BUF];
  char name[DBGRF_BFILE_NAME_BUF];
  uint16_t dsize = sizeof dir, nsize = sizeof name;
  size_t pl = strnlen(pf.path, sizeof pf.path - 1);
  size_t nl = strnlen(pf.name, sizeof pf.name - 1);
  sdbgrfucpl_convert_path_logical(ctx, pf.path, uint16_t(pl + 1 < dsize ? pl + 1 : dsize), dir,
                                  &dsize, 0);
  sdbgrfucfl_convert_file_logical(ctx, pf.name, uint16_t(nl + 1 < nsize ? nl + 1 : nsize), name,
                                  &nsize, 0);
  sdbgrfalp_append_logical_dirpath(ctx, text, 512, dir, name, 1);

  if (fl->path.altoff >= 0) {
    size_t tl = strnlen(fl->path.text, sizeof fl->path.text);
    if (size_t(fl->path.altoff) > tl)
      kgesin(ctx->gp, dbgc_fac(ctx), "sdbgrfpbl:2", 1, KGE_NUM(uint64_t(int64_t(fl->path.altoff))));
    hvdhome alt;
    dbgr_parse_home(ctx, &alt, fl->path.text + fl->path.altoff, true);
    const hvdhome *cur = ready_home(ctx);
    if (strcmp(alt.homedir, cur->homedir) != 0) {
      size_t used = strlen(text);
      snprintf(text + used, used < 513 ? 513 - used : 0, "!%s", alt.homedir);
    }
  }
  if (sl) {
    uint64_t pos = dbgrfsgp_seekloc_get_position(ctx, sl);
    size_t used = strlen(text);
    snprintf(text + used, DBGRF_BFILE_BUF - used, "#%d", int32_t(uint32_t(pos)));
  }
}

// A signed decimal 32-bit value: optional sign, digits up to the first
// non-digit, wrapping as the 32-bit field does.
int32_t read_pos(const char *p) {
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10u + uint32_t(*p++ - '0');
  if (neg) v = 0u - v;
  return int32_t(v);
}

void parse(dbgc *ctx, int kind, const char *text, fileloc *fl, seekloc *sl, uint32_t extid) {
  kgsmp *gp = ctx->gp;
  size_t len = strlen(text);
  const char *end = text + len;
  const char *bang = strrchr(text, '!');
  const char *slash = nullptr;
  for (const char *p = bang ? bang : end; p > text;)
    if (*--p == '/') {
      slash = p;
      break;
    }
  const char *marker = end;
  if (sl) {
    marker = strrchr(text, '#');
    if (!marker) bad_text(ctx, text);
  }
  const char *nstart = slash ? slash + 1 : text;
  const char *nend = bang ? bang : marker;
  // A marker before the name or the alternate home leaves no sound split.
  if (nend < nstart || (bang && marker < bang)) bad_text(ctx, text);

  char dir[DBGRF_BFILE_DIR_BUF] = {};
  if (slash) {
    size_t dl = size_t(slash - text);
    if (dl >= DBGRF_BFILE_DIR_BUF) {
      kgerec3(gp, dbgc_fac(ctx), DBGRF_ERR_TOOLONG, KGE_NUM(1), KGE_NUM(dl), KGE_NUM(69));
      bad_text(ctx, text);
    }
    if (dl == 0)
      dir[0] = '/';
    else
      memcpy(dir, text, dl);
  }
  size_t nl = size_t(nend - nstart);
  if (nl == 0) kgesec0(gp, dbgc_fac(ctx), DBGRF_ERR_NONAME);
  if (nl >= DBGRF_BFILE_NAME_BUF) {
    kgerec3(gp, dbgc_fac(ctx), DBGRF_ERR_TOOLONG, KGE_NUM(2), KGE_NUM(nl), KGE_NUM(69));
    bad_text(ctx, text);
  }
  char name[DBGRF_BFILE_NAME_BUF] = {};
  memcpy(name, nstart, nl);

  if (sl) {
    memset(sl, 0, sizeof *sl);
    sl->offset = uint64_t(int64_t(read_pos(marker + 1)));
    sl->whence = 0;
    sl->direction = 1;
  }
  if (slash) {
    if (!dbgrfspfa_set_pathinfo_fullpathalt(ctx, &fl->path, dir, nullptr)) kgerse(gp);
  } else {
    dbgrfspn_set_pathinfo_nulldir(ctx, &fl->path);
  }
  if (extid) {
    if (!dbgrfsfe_set_fileinfo_fileext(ctx, &fl->file, extid, name)) kgerse(gp);
  } else if (!dbgrfsff_set_fileinfo_fullname(ctx, &fl->file, name)) {
    kgerse(gp);
  }
  if (kind != DBGRF_PBL_PARSE_ALT) return;

  // The location always names its home.
  std::string_view alt;
  if (bang)
    alt = std::string_view(bang + 1, size_t(marker - bang - 1));
  else
    alt = ready_home(ctx)->homedir;
  size_t pl = strnlen(fl->path.text, sizeof fl->path.text);
  size_t total = pl + 1 + alt.size();
  if (total > DBGRF_PATHTEXT_LEN) {
    kgerec3(gp, dbgc_fac(ctx), DBGRF_ERR_TOOLONG, KGE_NUM(1), KGE_NUM(total),
            KGE_NUM(DBGRF_PATHTEXT_LEN));
    bad_text(ctx, text);
  }
  fl->path.text[pl] = '!';
  memcpy(fl->path.text + pl + 1, alt.data(), alt.size());
  fl->path.text[total] = '\0';
  fl->path.altoff = int16_t(pl + 1);
}

bool has_dotdot(const char *p) {
  for (;;) {
    const char *s = strchr(p, '/');
    size_t n = s ? size_t(s - p) : strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') return true;
    if (!s) return false;
    p = s + 1;
  }
}

// True when the resolved form of path lies in root (both canonical).
bool inside(const char *root, const char *path) {
  size_t rl = strlen(root);
  return strncmp(path, root, rl) == 0 && (path[rl] == '/' || path[rl] == '\0' || rl == 1);
}

// The home a stored reference names, opened when it lies below the real
// path of the context's own base: the base is the caller's own and may be
// reached through links, the directories from it to the home are opened
// one at a time without following one, so a directory swapped for a link
// after the check is refused. The home's text comes with the reference, so
// it proves nothing by itself. The home's descriptor, or -1 with errno.
int open_confined_home(dbgc *ctx, const hvdhome &home) {
  char realbase[PATH_MAX], realhome[PATH_MAX];
  const hvdhome *cur = ready_home(ctx);
  if (!realpath(cur->basedir, realbase) || !realpath(home.homedir, realhome)) return -1;
  // Homes live in the base's diag directory.
  bool root = strcmp(realbase, "/") == 0;
  std::string diag = std::string(root ? "" : realbase) + "/diag";
  if (!inside(diag.c_str(), realhome) || diag == realhome) {
    errno = EACCES;
    return -1;
  }
  int dfd = open(realbase, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  const char *last = nullptr;
  dfd = dbgr_walk_below(dfd, realhome + (root ? 1 : strlen(realbase) + 1), &last);
  if (dfd < 0) return -1;
  int hfd = openat(dfd, last, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int e = errno;
  close(dfd);
  errno = e;
  return hfd;
}

// The same walk, writing a path to rel's last component through the last
// directory to via. Returns that directory's descriptor, or -1 with errno.
int via_below(int dfd, const char *rel, char *via, size_t size) {
  const char *last = nullptr;
  dfd = dbgr_walk_below(dfd, rel, &last);
  if (dfd < 0) return -1;
  int n = snprintf(via, size, "/proc/self/fd/%d/%s", dfd, last);
  if (n < 0 || size_t(n) >= size) {
    close(dfd);
    errno = ENAMETOOLONG;
    return -1;
  }
  return dfd;
}

// The path of a stored reference below its home, and the home.
bool stored_parts(dbgc *ctx, const fileloc *fl, const char *phys, hvdhome *home, std::string *rel) {
  dbgr_parse_home(ctx, home, fl->path.text + fl->path.altoff, true);
  size_t hl = strlen(home->homedir);
  if (hl == 0 || strncmp(phys, home->homedir, hl) != 0 || phys[hl] != '/') return false;
  *rel = phys + hl + 1;
  return true;
}

}  // namespace

// The homes found confined since the caller's query began, under the base
// they were checked against, each with the descriptor of the home
// directory the check opened: every row of a query names files of one or a
// few homes, and the walk from the base to a home (real paths of base and
// home, a directory at a time) is made once for each; a row's own
// directories below the home are still walked from that descriptor.
// While an import holds it, the directory below a home that the last
// reference named is kept too, found free of links and open: the import's
// rows name a few directories row after row. Keeping it only narrows when
// the check sees the directories; a link put in later is refused at the
// reference's every open, which walks from the base again.
struct dbgrf_confcache {
  static constexpr uint32_t kSlots = 4;
  char base[DBGR_BASE_LEN + 1];
  uint32_t count, next;
  char home[kSlots][DBGR_HOME_LEN + 1];
  int fd[kSlots];
  uint32_t dirs_held;
  uint32_t dir_valid;
  char dir_home[DBGR_HOME_LEN + 1];
  char dir_rel[DBGRF_PFNAME_LEN + 1];
  int dir_fd;
};

namespace {

dbgrf_confcache *confcache(dbgc *ctx, bool make) {
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  if (!hvd) return nullptr;
  if (!hvd->confined && make)
    hvd->confined = static_cast<dbgrf_confcache *>(
        kghalf(ctx->gp, ctx->gp->kgsmpg_, sizeof(dbgrf_confcache), 1, 0, "confined directories"));
  return hvd->confined;
}

void forget_dir(dbgrf_confcache *c) {
  if (c->dir_valid) close(c->dir_fd);
  c->dir_valid = 0;
}

void forget_all(dbgrf_confcache *c) {
  for (uint32_t i = 0; i < c->count; ++i) close(c->fd[i]);
  c->count = c->next = 0;
  forget_dir(c);
}

// The home's directory, confined to the current base: a descriptor of
// this caller's own (to close), or -1 with errno.
int confined_home(dbgc *ctx, const hvdhome &home) {
  const hvdhome *cur = ready_home(ctx);
  dbgrf_confcache *c = confcache(ctx, true);
  if (strcmp(c->base, cur->basedir) != 0) {
    forget_all(c);
    dbgr_copy(c->base, sizeof c->base, cur->basedir);
  }
  for (uint32_t i = 0; i < c->count; ++i)
    if (strcmp(c->home[i], home.homedir) == 0) return fcntl(c->fd[i], F_DUPFD_CLOEXEC, 0);
  int fd = open_confined_home(ctx, home);
  if (fd < 0) return -1;
  uint32_t slot;
  if (c->count < c->kSlots) {
    slot = c->count++;
  } else {
    slot = c->next++ % c->kSlots;
    close(c->fd[slot]);
  }
  dbgr_copy(c->home[slot], sizeof c->home[slot], home.homedir);
  c->fd[slot] = fd;
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// A reference read back from stored data may name only a file inside its
// home, and that home must lie in the context's own base: its directory
// must be home-logical, hold no parent reference, and no component below
// the home may be a symbolic link.
void check_confined(dbgc *ctx, const char *text, const fileloc *fl) {
  kgsmp *gp = ctx->gp;
  auto refuse = [&] {
    kgerec0(gp, dbgc_fac(ctx), DBGRF_ERR_PARENT);
    bad_text(ctx, text);
  };
  const char *t = fl->path.text;
  size_t pl = fl->path.kind == DBGRF_PI_FULL ? size_t(fl->path.altoff - 1) : 0;
  if (fl->path.kind != DBGRF_PI_FULL || pl < 10 || strncmp(t, DBGRF_HOME_PREFIX, 10) != 0 ||
      (t[10] != '/' && t[10] != '!'))
    refuse();
  std::string dir(t, pl);
  if (has_dotdot(dir.c_str()) || has_dotdot(t + fl->path.altoff)) refuse();

  // A home text that is no home at all is refused like any other.
  char phys[DBGRF_PFNAME_LEN + 1];
  hvdhome home;
  std::string rel;
  std::string rdir;
  size_t cut = std::string::npos;
  bool parts = false;
  bool in_held = false;
  int dfd = -1;
  dbgrf_confcache *c = confcache(ctx, false);
  bool held = c && c->dirs_held;
  if (dbgc_protect(ctx, [&] {
        slerc rec;
        parts = sdbgrfcfpf_convert_fileloc_pfname(ctx, &rec, fl, phys, sizeof phys, DBGRF_FORM_PHYS, 0, 0) &&
                stored_parts(ctx, fl, phys, &home, &rel);
        if (!parts) return;
        cut = rel.rfind('/');
        rdir = cut == std::string::npos ? std::string() : rel.substr(0, cut);
        // The held directory was found below this home, confined under
        // this base: its home needs no descriptor of its own here.
        in_held = held && c->dir_valid && strcmp(c->base, ready_home(ctx)->basedir) == 0 &&
                  strcmp(c->dir_home, home.homedir) == 0 && rdir == c->dir_rel;
        if (!in_held) dfd = confined_home(ctx, home);
      }) ||
      !parts || (!in_held && dfd < 0)) {
    if (dfd >= 0) close(dfd);
    refuse();
  }
  struct stat st;
  // What exists below the home must be real directories (and a file that
  // is no link); what does not exist yet cannot lead anywhere.
  const char *last = nullptr;
  if (in_held) {
    last = rel.c_str() + (cut == std::string::npos ? 0 : cut + 1);
    // The walk's refusal of a last component that names no file.
    if (!*last || strcmp(last, ".") == 0 || strcmp(last, "..") == 0) refuse();
    if (fstatat(c->dir_fd, last, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) refuse();
    return;
  }
  dfd = dbgr_walk_below(dfd, rel.c_str(), &last);
  if (dfd < 0) {
    if (errno != ENOENT) refuse();
    return;
  }
  bool link = fstatat(dfd, last, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  if (held && rdir.size() < sizeof c->dir_rel) {
    forget_dir(c);
    dbgr_copy(c->dir_home, sizeof c->dir_home, home.homedir);
    dbgr_copy(c->dir_rel, sizeof c->dir_rel, rdir.c_str());
    c->dir_fd = dfd;
    c->dir_valid = 1;
  } else {
    close(dfd);
  }
  if (link) refuse();
}

}  // namespace

void dbgrf_confined_forget(dbgc *ctx) {
  if (dbgrf_confcache *c = confcache(ctx, false)) forget_all(c);
}

void dbgrf_confined_hold_dirs(dbgc *ctx, int hold) {
  dbgrf_confcache *c = confcache(ctx, hold != 0);
  if (!c) return;
  forget_dir(c);
  c->dirs_held = hold ? 1 : 0;
}

int dbgr_walk_below(int dfd, const char *rel, const char **last) {
  for (;;) {
    const char *slash = strchr(rel, '/');
    size_t n = slash ? size_t(slash - rel) : strlen(rel);
    if (n == 0 || (n == 1 && rel[0] == '.') || (n == 2 && rel[0] == '.' && rel[1] == '.')) {
      close(dfd);
      errno = EACCES;
      return -1;
    }
    if (!slash) {
      *last = rel;
      return dfd;
    }
    char comp[NAME_MAX + 1];
    if (n > NAME_MAX) {
      close(dfd);
      errno = ENAMETOOLONG;
      return -1;
    }
    memcpy(comp, rel, n);
    comp[n] = '\0';
    int next = openat(dfd, comp, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    close(dfd);
    if (next < 0) {
      errno = e;
      return -1;
    }
    dfd = next;
    rel = slash + 1;
  }
}

bool dbgr_stored_ref(const fileloc *fl) {
  return fl->path.kind == DBGRF_PI_FULL && fl->path.altoff > 0 &&
         strncmp(fl->path.text, DBGRF_HOME_PREFIX, 10) == 0;
}

int dbgr_open_stored_dir(dbgc *ctx, const fileloc *fl, const char *phys, char *via, size_t size) {
  hvdhome home;
  std::string rel;
  bool parts = false;
  if (dbgc_protect(ctx, [&] { parts = stored_parts(ctx, fl, phys, &home, &rel); }) || !parts) {
    errno = EACCES;
    return -1;
  }
  int dfd = open_confined_home(ctx, home);
  if (dfd < 0) return -1;
  return via_below(dfd, rel.c_str(), via, size);
}

int dbgr_open_dir_below(const char *root, const char *path, char *via, size_t size) {
  size_t rl = strlen(root);
  while (rl > 1 && root[rl - 1] == '/') --rl;
  bool top = rl == 0 || (rl == 1 && root[0] == '/');
  if (strncmp(path, root, rl) != 0 || (top ? path[0] != '/' : path[rl] != '/')) {
    errno = EACCES;
    return -1;
  }
  // The root is the caller's own choice and may be reached through links.
  std::string dir = rl ? std::string(root, rl) : std::string("/");
  int dfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  const char *rel = path + rl;
  while (*rel == '/') ++rel;
  return via_below(dfd, rel, via, size);
}

extern "C" {

int dbgrfis_init_seekloc(dbgc *, seekloc *sl) {
  sl->offset = 0;
  sl->whence = 0;
  sl->direction = 1;
  return 1;
}

int dbgrfss_set_seekloc(dbgc *, seekloc *sl, uint8_t whence, uint64_t offset, int8_t direction) {
  sl->offset = offset;
  sl->whence = whence;
  sl->direction = direction;
  return 1;
}

uint64_t dbgrfsgp_seekloc_get_position(dbgc *ctx, const seekloc *sl) {
  if (sl->whence != 0 || sl->direction != 1)
    kgesec2(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_SEEKPOS, KGE_NUM(sl->whence),
            KGE_NUM(uint64_t(int64_t(sl->direction))));
  return sl->offset;
}

int dbgrfifh_init_filehdl(dbgc *ctx, filehdl *fh) {
  memset(fh, 0, sizeof *fh);
  dbgrfis_init_seekloc(ctx, &fh->position);
  fh->magic = DBGRF_FH_VALID;
  return 1;
}

int sdbgrfpbl_process_bfile_locstr(dbgc *ctx, int kind, char *text, fileloc *fl, seekloc *sl,
                                   uint32_t extid) {
  switch (kind) {
    case DBGRF_PBL_BUILD:
      build(ctx, text, fl, sl, extid);
      break;
    case DBGRF_PBL_PARSE_ALT:
    case DBGRF_PBL_PARSE:
      parse(ctx, kind, text, fl, sl, extid);
      break;
    default:
      kgesin(ctx->gp, dbgc_fac(ctx), "sdbgrfpbl_1", 1, KGE_NUM(uint64_t(int64_t(kind))));
  }
  return 1;
}

int dbgrfcfb_convert_filehdl_bfile(dbgc *ctx, int direction, filehdl *fh, char *text) {
  return dbgr_framed(ctx, [&] {
    if (direction == DBGRF_CFB_TO_TEXT) {
      if (fh->magic == DBGRF_FH_NULL) {
        static_assert(sizeof DBGRF_BFILE_NULL <= DBGRF_BFILE_BUF, "the null form fits the caller's buffer");
        memset(text, 0, DBGRF_BFILE_BUF);
        memcpy(text, DBGRF_BFILE_NULL, sizeof DBGRF_BFILE_NULL);
        return 1;
      }
      if (fh->magic != DBGRF_FH_VALID) kgesec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_BADHDL);
      build(ctx, text, &fh->location, &fh->position, 0);
      return 1;
    }
    if (direction != DBGRF_CFB_FROM_TEXT)
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgrfcfb_1", 1, KGE_NUM(uint64_t(int64_t(direction))));
    if (strcmp(text, DBGRF_BFILE_NULL) == 0) {
      fh->magic = DBGRF_FH_NULL;
      return 1;
    }
    parse(ctx, DBGRF_PBL_PARSE_ALT, text, &fh->location, &fh->position, 0);
    check_confined(ctx, text, &fh->location);
    fh->magic = DBGRF_FH_VALID;
    return 1;
  });
}

int dbgrfcsf_convert_string_fileloc(dbgc *ctx, const char *text, uint32_t extid, fileloc *fl) {
  return dbgr_framed(ctx, [&] {
    size_t len = strlen(text);
    if (len >= DBGRF_BFILE_BUF)
      kgesec3(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_TOOLONG, KGE_NUM(2), KGE_NUM(len),
              KGE_NUM(DBGRF_BFILE_LEN));
    char copy[DBGRF_BFILE_BUF];
    uint16_t size = sizeof copy;
    sdbgrfucpl_convert_path_logical(ctx, text, uint16_t(len + 1), copy, &size, 0);
    parse(ctx, DBGRF_PBL_PARSE, copy, fl, nullptr, extid);
    return 1;
  });
}

int dbgrfbfs_bfile_size(dbgc *, const char *text, int flag, uint32_t *len) {
  if (flag) {
    const char *bang = strchr(text, '!');
    const char *stop = bang ? bang : strchr(text, '#');
    *len = uint32_t(stop ? size_t(stop - text) : strlen(text));
  } else {
    *len = uint32_t(strlen(text) + 1);
  }
  return 1;
}

int dbgrfbbs_build_bfile_str(dbgc *, char *dst, const char *path, uint32_t pathlen,
                             const char *alt, uint32_t altlen, const char *pos, uint32_t poslen) {
  // Parts beyond the work buffer are cut.
  char work[513 + 1] = {};
  size_t used = 0;
  auto put = [&](const char *s, size_t n) {
    size_t k = strnlen(s, n);
    if (k > sizeof work - 1 - used) k = sizeof work - 1 - used;
    memcpy(work + used, s, k);
    used += k;
  };
  put(path, pathlen);
  if (alt) {
    put("!", 1);
    put(alt, altlen);
  }
  put("#", 1);
  put(pos, poslen);
  if (dst) {
    memset(dst, 0, DBGRF_BFILE_BUF);
    memcpy(dst, work, used < size_t(DBGRF_BFILE_LEN) ? used : size_t(DBGRF_BFILE_LEN));
  }
  return 1;
}

int dbgrfbe_bfile_elements(dbgc *, const char *text, const char **path, uint32_t *pathlen,
                           const char **alt, uint32_t *altlen, const char **pos,
                           uint32_t *poslen) {
  size_t len = strlen(text);
  const char *hash = strchr(text, '#');
  const char *bang = strchr(text, '!');
  // Without a "#" the position is empty at the end of the text.
  const char *mark = hash ? hash : text + len;
  if (bang && bang > mark) bang = nullptr;
  *path = text;
  if (bang) {
    *pathlen = uint32_t(bang - text);
    *alt = bang + 1;
    *altlen = uint32_t(mark - bang - 1);
  } else {
    *pathlen = uint32_t(mark - text);
    *alt = nullptr;
    *altlen = 0;
  }
  *pos = hash ? hash + 1 : text + len;
  *poslen = uint32_t(text + len - *pos);
  return 1;
}

}  // extern "C"
