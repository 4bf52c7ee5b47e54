// Dynamic loading and vendor-library discovery.
#include "osd/skgdll.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "osd/sl.h"

extern "C" {

const char *const skgdllapin[8] = {"UNKNOWN", "vxs", "murv", "tazo", "quen", "bolix", "pim", "wendo"};

}

namespace {

constexpr int kMaxPath = 513;
constexpr int kMaxLibs = 50;

inline void lnkinit(skgdlllnk *l) { l->next = l->prev = l; }
inline bool lnkempty(const skgdlllnk *l) { return l->next == l; }
inline void lnkunlink(skgdlllnk *l) {
  l->prev->next = l->next;
  l->next->prev = l->prev;
  lnkinit(l);
}
inline void lnkpushfront(skgdlllnk *head, skgdlllnk *l) {
  l->next = head->next;
  l->prev = head;
  head->next->prev = l;
  head->next = l;
}
inline void lnkpushback(skgdlllnk *head, skgdlllnk *l) {
  l->next = head;
  l->prev = head->prev;
  head->prev->next = l;
  head->prev = l;
}
template <class T>
T *of(skgdlllnk *l) {
  return reinterpret_cast<T *>(reinterpret_cast<char *>(l) - offsetof(T, link));
}

// Invalid arguments go to the host's error hook with seven numbers.
void hook(skgdllctx *ctx, const skgcb *cbs, skgcbctx *cbctx, const char *msg, uint64_t a = 0,
          uint64_t b = 0, uint64_t c = 0, uint64_t d = 0, uint64_t e = 0) {
  if (ctx) {
    cbs = ctx->cbs;
    cbctx = ctx->cbctx;
  }
  if (!cbs || !cbs->error_skgcb) return;
  cbs->error_skgcb(cbctx, msg, 7, SKGCB_ARG_NUM, a, SKGCB_ARG_NUM, b, SKGCB_ARG_NUM, c,
                   SKGCB_ARG_NUM, d, SKGCB_ARG_NUM, e, SKGCB_ARG_NUM, uint64_t(0), SKGCB_ARG_NUM,
                   uint64_t(0));
}
inline uint64_t addr(const void *p) { return uint64_t(uintptr_t(p)); }

bool ctxvalid(skgdllctx *ctx) { return ctx && ctx->tag == SKGDLL_CTX_TAG; }

int fill(slos *se, int32_t code, uint32_t err, const char *op, const char *loc) {
  slosFillErr(se, code, err, op, loc);
  return code;
}

const char *dlerr() {
  const char *t = dlerror();
  return t ? t : "unknown dynamic loader error";
}

void freehdl(skgdllctx *ctx, skgdllhdl *h) {
  h->tag = SKGDLL_HDL_FREED;
  ctx->free(ctx->mctx, h, "skgdllhdl");
}

// ---- discovery ----

skgdlllep *newlep(skgdllctx *ctx, const char *dir, const char *name) {
  auto *e = static_cast<skgdlllep *>(ctx->alloc(ctx->mctx, sizeof(skgdlllep), "skgdlllep"));
  if (!e) return nullptr;
  memset(e, 0, sizeof *e);
  size_t dl = strlen(dir), nl = name ? strlen(name) : 0;
  size_t n = dl + (name ? 1 + nl : 0);
  e->path = static_cast<char *>(ctx->alloc(ctx->mctx, n + 1, "path_skgdlllep"));
  if (!e->path) {
    ctx->free(ctx->mctx, e, "skgdlllep");
    return nullptr;
  }
  memcpy(e->path, dir, dl);
  if (name) {
    e->path[dl] = '/';
    memcpy(e->path + dl + 1, name, nl);
  }
  e->path[n] = '\0';
  e->pathlen = uint16_t(n);
  e->ctx = ctx;
  lnkinit(&e->link);
  e->tag = SKGDLL_LEP_TAG;
  return e;
}

void freelep(skgdllctx *ctx, skgdlllep *e) {
  lnkunlink(&e->link);
  ctx->free(ctx->mctx, e->path, "path_skgdlllep");
  e->tag = SKGDLL_LEP_FREED;
  ctx->free(ctx->mctx, e, "skgdlllep");
}

void freelist(skgdllctx *ctx, skgdlllnk *head) {
  while (!lnkempty(head)) freelep(ctx, of<skgdlllep>(head->next));
}

void freeld(skgdllctx *ctx) {
  skgdllld *ld = ctx->ld;
  if (!ld) return;
  if (ld->dirp) closedir(ld->dirp);
  if (ld->curdir) {
    lnkinit(&ld->curdir->link);
    freelep(ctx, ld->curdir);
  }
  freelist(ctx, &ld->found);
  freelist(ctx, &ld->pending);
  freelist(ctx, &ld->failed);
  freelist(ctx, &ld->scanned);
  ld->tag = 0;
  ctx->free(ctx->mctx, ld, "skgdllld");
  ctx->ld = nullptr;
}

bool listed(const skgdlllnk *head, const skgdlllep *e) {
  for (const skgdlllnk *l = head->next; l != head; l = l->next) {
    const skgdlllep *o = of<skgdlllep>(const_cast<skgdlllnk *>(l));
    if (strcmp(o->path, e->path) == 0) return true;
    if (o->st.st_dev == e->st.st_dev && o->st.st_ino == e->st.st_ino) return true;
  }
  return false;
}

// A directory we load code from must not be open to others: owned by root
// or the caller and not writable by others.
bool safedir(const char *dir) {
  struct stat st;
  if (stat(dir, &st) != 0) return false;
  return (st.st_uid == 0 || st.st_uid == geteuid()) && !(st.st_mode & S_IWOTH);
}

// Opens the directory of the first pending entry; false when it failed and
// the entry's record says why.
bool opendirent(slos *se, skgdllld *ld, skgdlllep *d) {
  ld->dirp = opendir(d->path);
  if (ld->dirp) return true;
  int err = errno;
  switch (err) {
    case ENOENT:
      fill(&d->se, 9, uint32_t(err), "opendir", "skgdllOpenDir03");
      slosOtherInfo(se, "Directory does not exist");
      break;
    case EACCES:
      fill(&d->se, 8, uint32_t(err), "opendir", "skgdllOpenDir05");
      slosOtherInfo(se, "Permission denied");
      break;
    case ENOTDIR:
      fill(&d->se, 7, uint32_t(err), "opendir", "skgdllOpenDir04");
      slosOtherInfo(se, "Directory does not exist");
      break;
    case ENFILE:
    case EMFILE: {
      fill(&d->se, -2, uint32_t(err), "opendir", "skgdllOpenDir06");
      const char *t = strerror(err);
      slosOtherInfo(se, t ? t : "max files error");
      break;
    }
    default:
      fill(&d->se, -2, uint32_t(err), "opendir", "skgdllOpenDir06");
      hook(ld->ctx, nullptr, nullptr, "skgdllOpenDir: Unknown error", uint64_t(err));
      break;
  }
  return false;
}

// The usability test of one regular file.
void usable(slos *se, skgdllld *ld, skgdlllep *e) {
  skgdllctx *ctx = ld->ctx;
  const char *dot = strrchr(e->path, '.');
  if (!dot || dot == e->path || strcmp(dot, ".so") != 0) {
    fill(&e->se, 13, 0, "usable", "skgdllUsable01");
    skgdllSetSLOSOtherInfo(se, "File %s is not a DLL", e->path);
    return;
  }
  skgdllhdl *h = nullptr;
  if (skgdllOpen(se, ctx, e->path, 1, &h) != 0) {
    e->se = *se;
    return;
  }
  slos cse{};
  if (skgdllClose(&cse, ctx, &h) != 0) {
    fill(&e->se, -1, 0, "usable", "skgdllUsable00");
    skgdllSetSLOSOtherInfo(se, "Unable to close the lib %s", e->path);
    return;
  }
  slosClear(&e->se);
  ld->nusable++;
}

// Reads the open directory; 0 or the error that ends the discovery.
int scandir1(slos *se, skgdllld *ld, skgdlllep *dir) {
  skgdllctx *ctx = ld->ctx;
  const bool dirsafe = safedir(dir->path);
  int loops = 0;
  for (;;) {
    errno = 0;
    ld->ent = readdir(ld->dirp);
    if (!ld->ent) {
      if (errno == EBADF || errno == EOVERFLOW)
        hook(ctx, nullptr, nullptr, "skgdllreadent: Unknown error", uint64_t(errno));
      return 0;
    }
    const char *name = ld->ent->d_name;
    if (!strcmp(name, ".") || !strcmp(name, "..")) {
      if (++loops > 2) hook(ctx, nullptr, nullptr, "skgdllreadent: Too many loop back entries");
      continue;
    }
    skgdlllep *e = newlep(ctx, dir->path, name);
    if (!e) {
      slosFillInt(se, "skgdllreadent05");
      return se->category_slos;
    }
    if (stat(e->path, &e->st) != 0) {
      int err = errno;
      fill(&e->se, -2, uint32_t(err), "read entry", "skgdllreadent05");
      if (err == EFAULT || err == EOVERFLOW)
        hook(ctx, nullptr, nullptr, "skgdllreadent2: Unknown error", uint64_t(err));
      const char *t = strerror(err);
      slosOtherInfo(se, t ? t : "Unknown Error");
    } else if (S_ISDIR(e->st.st_mode)) {
      e->isdir = 1;
    } else if (!S_ISREG(e->st.st_mode)) {
      fill(&e->se, -2, 0, "read entry", "skgdllreadent07");
      skgdllSetSLOSOtherInfo(se, "Invalid file type: %u", unsigned(e->st.st_mode));
    } else if (e->st.st_mode & S_IWOTH) {
      fill(&e->se, 15, 0, "read entry", "skgdllreadent07");
      skgdllSetSLOSOtherInfo(se, "File mode %03o is world writeable. File: \"%s\"",
                             unsigned(e->st.st_mode & 0777), e->path);
    } else if (!dirsafe) {
      // Code from a directory others can change is never loaded.
      fill(&e->se, 15, 0, "read entry", "skgdllreadent08");
      skgdllSetSLOSOtherInfo(se, "Directory \"%s\" is writable by others or has an unsafe owner",
                             dir->path);
    } else if (ld->nusable >= kMaxLibs) {
      freelep(ctx, e);
      skgdllSetSLOSOtherInfo(se, "Too many libraries discovered. Maximum: %d", kMaxLibs);
      return fill(se, 14, 0, "read entry", "skgdllreadent09");
    } else {
      usable(se, ld, e);
    }
    if (listed(&ld->found, e) || listed(&ld->pending, e) || listed(&ld->scanned, e)) {
      freelep(ctx, e);
      continue;
    }
    if (e->isdir) {
      if (!safedir(e->path)) {
        // Its files would be refused one by one; say so once for the directory.
        fill(&e->se, 15, 0, "read entry", "skgdllreadent08");
        lnkpushback(&ld->failed, &e->link);
        continue;
      }
      lnkpushfront(&ld->pending, &e->link);
    } else {
      lnkpushback(&ld->found, &e->link);
    }
  }
}

}  // namespace

extern "C" {

void skgdllSetSLOSOtherInfo(slos *se, const char *fmt, ...) {
  char t[161];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(t, sizeof t, fmt, ap);
  va_end(ap);
  slosOtherInfo(se, t);
}

int skgdllInit(slos *se, const skgcb *cbs, skgcbctx *cbctx, skgdllalloc alloc, skgdllfree free,
               void *mctx, skgdllctx **out) {
  slosClear(se);
  *out = nullptr;
  if (!cbs) {
    slosOtherInfo(se, "Invalid cbs pointer");
    return fill(se, 11, 0, "initialize", "skgdllInit00");
  }
  if (!alloc) {
    slosOtherInfo(se, "Invalid skgdllalloc pointer");
    return fill(se, 11, 0, "initialize", "skgdllInit01");
  }
  if (!free) {
    slosOtherInfo(se, "Invalid skgdllfree pointer");
    return fill(se, 11, 0, "initialize", "skgdllInit02");
  }
  auto *ctx = static_cast<skgdllctx *>(alloc(mctx, sizeof(skgdllctx), "skgdllctx"));
  if (!ctx) {
    slosOtherInfo(se, "Unable to allocate the context");
    return fill(se, 11, 0, "initialize", "skgdllInit00");
  }
  memset(ctx, 0, sizeof *ctx);
  ctx->tag = SKGDLL_CTX_TAG;
  ctx->cbs = cbs;
  ctx->cbctx = cbctx;
  ctx->alloc = alloc;
  ctx->free = free;
  ctx->mctx = mctx;
  lnkinit(&ctx->handles);
  *out = ctx;
  return 0;
}

void skgdllDestroy(skgdllctx **pctx) {
  skgdllctx *ctx = *pctx;
  if (!ctx) return;
  freeld(ctx);
  while (!lnkempty(&ctx->handles)) {
    skgdllhdl *h = of<skgdllhdl>(ctx->handles.next);
    slos se{};
    skgdllClose(&se, ctx, &h);
  }
  ctx->tag = 0;
  ctx->free(ctx->mctx, ctx, "skgdllctx");
  *pctx = nullptr;
}

int skgdllOpen(slos *se, skgdllctx *ctx, const char *name, int absolute, skgdllhdl **out) {
  slosClear(se);
  *out = nullptr;
  if (!ctxvalid(ctx)) {
    hook(nullptr, ctx ? ctx->cbs : nullptr, ctx ? ctx->cbctx : nullptr, "skgdllOpen: Invalid context",
         addr(ctx), ctx ? ctx->tag : 0, SKGDLL_CTX_TAG);
    return fill(se, -1, 0, "open", "skgdllopen00");
  }
  auto *h = static_cast<skgdllhdl *>(ctx->alloc(ctx->mctx, sizeof(skgdllhdl), "skgdllhdl"));
  if (!h) {
    slosOtherInfo(se, "Unable to allocate the handle");
    return fill(se, 1, 22, "open", "skgdllopen01");
  }
  memset(h, 0, sizeof *h);
  h->tag = SKGDLL_HDL_TAG;
  h->ctx = ctx;
  char path[kMaxPath + 1];
  if (absolute) {
    if (!name || name[0] != '/') {
      skgdllSetSLOSOtherInfo(se, "Path \"%s\" is not absolute", name ? name : "");
      freehdl(ctx, h);
      return fill(se, 1, 22, "open", "skgdllopen01");
    }
    size_t n = strlen(name);
    if (n > kMaxPath - 1) {
      skgdllSetSLOSOtherInfo(se, "path name length %d exceeds limit %d", int(n), kMaxPath);
      freehdl(ctx, h);
      return fill(se, 1, 22, "open", "skgdllopen02");
    }
    memcpy(path, name, n + 1);
  } else {
    const char *home = "$TALVEK_HOME/lib/";
    const unsigned rel = (vsnnum >> 24) & 0xff;
    if (strlen(home) + 3 + strlen(name) + 3 + 2 > size_t(kMaxPath)) {
      skgdllSetSLOSOtherInfo(se, "length of path exceeds limit %d. Path: \"%s/%s%s%02d.%s\"", kMaxPath,
                             home, "lib", name, rel, "so");
      freehdl(ctx, h);
      return fill(se, 1, 22, "open", "skgdllopen03");
    }
    char relnum[4];
    snprintf(relnum, sizeof relnum, "%02u", rel % 100);
    std::string raw = std::string(home) + "lib" + name + relnum + ".so";
    slerc nse{};
    size_t plen = 0;
    slnrm(&nse, raw.c_str(), raw.size(), path, kMaxPath, &plen);
    if (nse.slercoer) {
      skgdllSetSLOSOtherInfo(se, "Failed to expand the library name %s", name);
      freehdl(ctx, h);
      return fill(se, 1, 22, "open", "skgdllopen04");
    }
    path[plen] = '\0';
  }
  errno = 0;
  h->dlh = ssOswDlopen(path, RTLD_LAZY | RTLD_GLOBAL);
  if (!h->dlh) {
    slosOtherInfo(se, dlerr());
    freehdl(ctx, h);
    return fill(se, 2, 79, "open", "skgdllopen05");
  }
  lnkpushfront(&ctx->handles, &h->link);
  *out = h;
  return 0;
}

int skgdllSym(slos *se, skgdllctx *ctx, skgdllhdl *h, const char *sym, void **out) {
  slosClear(se);
  *out = nullptr;
  if (!ctxvalid(ctx) || !h || h->tag != SKGDLL_HDL_TAG || h->ctx != ctx) {
    hook(nullptr, ctx ? ctx->cbs : nullptr, ctx ? ctx->cbctx : nullptr, "skgdllclose: Invalid arguments",
         addr(h), h ? h->tag : 0, SKGDLL_HDL_TAG, h ? addr(h->ctx) : 0, addr(ctx));
    return fill(se, -1, 0, "find symbol", "skgdllsym00");
  }
  dlerror();
  void *p = dlsym(h->dlh, sym);
  if (!p) {
    skgdllSetSLOSOtherInfo(se, "error %s returned for symbol %s", dlerr(), sym);
    return fill(se, 4, 79, "find symbol", "skgdllsym01");
  }
  *out = p;
  return 0;
}

int skgdllClose(slos *se, skgdllctx *ctx, skgdllhdl **ph) {
  slosClear(se);
  skgdllhdl *h = *ph;
  if (!ctxvalid(ctx) || !h || h->tag != SKGDLL_HDL_TAG || h->ctx != ctx) {
    hook(nullptr, ctx ? ctx->cbs : nullptr, ctx ? ctx->cbctx : nullptr, "skgdllclose: Invalid arguments",
         addr(h), h ? h->tag : 0, SKGDLL_HDL_TAG, h ? addr(h->ctx) : 0, addr(ctx));
    return fill(se, -1, 0, "close", "skgdllclose00");
  }
  int r = 0;
  if (ssOswDlclose(h->dlh) != 0) {
    slosOtherInfo(se, dlerr());
    r = fill(se, 3, 79, "close", "skgdllclose01");
  }
  lnkunlink(&h->link);
  freehdl(ctx, h);
  *ph = nullptr;
  return r;
}

int skgdllDiscover(slos *se, skgdllctx *ctx, int32_t kind) {
  slosClear(se);
  if (!ctxvalid(ctx)) {
    hook(nullptr, ctx ? ctx->cbs : nullptr, ctx ? ctx->cbctx : nullptr, "skgdllDiscover: Invalid context",
         addr(ctx), ctx ? ctx->tag : 0, SKGDLL_CTX_TAG);
    return fill(se, -1, 0, "discovery", "skgdllDiscover");
  }
  if (ctx->ld) hook(ctx, nullptr, nullptr, "skgdllDiscover: curdir not empty");
  freeld(ctx);
  auto *ld = static_cast<skgdllld *>(ctx->alloc(ctx->mctx, sizeof(skgdllld), "skgdllld"));
  if (!ld) {
    slosOtherInfo(se, "Unable to allocate the discovery");
    return fill(se, 11, 0, "initialize", "skgdllInit00");
  }
  memset(ld, 0, sizeof *ld);
  ld->tag = SKGDLL_LD_TAG;
  ld->ctx = ctx;
  lnkinit(&ld->found);
  lnkinit(&ld->pending);
  lnkinit(&ld->failed);
  lnkinit(&ld->scanned);
  ld->cursor = &ld->found;
  ctx->ld = ld;

  // The root of the vendor libraries.
  const char *dflt = "/opt/talvek/extapi/32";
  char vbuf[kMaxPath + 1];
  char *text = nullptr;
  int64_t tlen = 0;
  int32_t idx = 0;
  std::string root = dflt;
  if (ctx->cbs->getparam_skgcb &&
      ctx->cbs->getparam_skgcb(ctx->cbctx, "_vendor_lib_loc", &idx, &tlen, &text, vbuf, sizeof vbuf) &&
      text && tlen > 0)
    root.assign(text, size_t(tlen));
  char nroot[kMaxPath + 1];
  slerc nse{};
  size_t nlen = 0;
  slnrm(&nse, root.c_str(), root.size(), nroot, kMaxPath, &nlen);
  if (nse.slercoer) {
    skgdllSetSLOSOtherInfo(se, "Unable to normalize path \"%.*s\". Error %d", int(root.size()),
                           root.c_str(), 1);
    freeld(ctx);
    return fill(se, 11, 1, "gen root dir", "skgdllGetRootDir");
  }
  nroot[nlen] = '\0';
  if (kind <= 0 || kind >= 8) {
    skgdllSetSLOSOtherInfo(se, "Scan for API number %d not implemented", int(kind));
    freeld(ctx);
    return fill(se, 10, 0, "API dir", "skgdllApiDir00");
  }
  skgdlllep *top = newlep(ctx, nroot, skgdllapin[kind]);
  if (!top) {
    freeld(ctx);
    slosFillInt(se, "skgdllApiDir00");
    return se->category_slos;
  }
  stat(top->path, &top->st);
  top->isdir = 1;
  lnkpushfront(&ld->pending, &top->link);

  while (!lnkempty(&ld->pending)) {
    skgdlllep *d = of<skgdlllep>(ld->pending.next);
    lnkunlink(&d->link);
    if (!opendirent(se, ld, d)) {
      lnkpushback(&ld->failed, &d->link);
      continue;
    }
    ld->curdir = d;
    int r = scandir1(se, ld, d);
    int cr;
    do {
      cr = closedir(ld->dirp);
    } while (cr != 0 && errno == EINTR);
    ld->dirp = nullptr;
    ld->curdir = nullptr;
    if (cr != 0) {
      hook(ctx, nullptr, nullptr, "skgdllDiscover: Unable to close the  directory", uint64_t(errno));
      lnkinit(&d->link);
      freelep(ctx, d);
      freeld(ctx);
      slosOtherInfo(se, "corrupted dirp");
      return fill(se, -1, 0, "discovery", "skgdllclosedir00");
    }
    lnkpushback(&ld->scanned, &d->link);
    if (r != 0) {
      freeld(ctx);
      return r;
    }
  }
  if (lnkempty(&ld->found)) {
    while (!lnkempty(&ld->failed)) {
      skgdlllnk *l = ld->failed.next;
      lnkunlink(l);
      lnkpushback(&ld->found, l);
    }
  }
  ld->cursor = &ld->found;
  freelist(ctx, &ld->scanned);
  freelist(ctx, &ld->failed);
  return 0;
}

int skgdllIterInit(slos *se, skgdllctx *ctx) {
  slosClear(se);
  if (!ctxvalid(ctx)) {
    hook(nullptr, ctx ? ctx->cbs : nullptr, ctx ? ctx->cbctx : nullptr, "skgdllIterInit: Invalid context",
         addr(ctx), ctx ? ctx->tag : 0, SKGDLL_CTX_TAG);
    return fill(se, -1, 0, "init iteration", "skgdllIterInit00");
  }
  if (!ctx->ld) {
    slosOtherInfo(se, "Discovery not initiated");
    return fill(se, 12, 0, "init iteration", "skgdllIterInit01");
  }
  ctx->ld->cursor = &ctx->ld->found;
  return 0;
}

skgdlllep *skgdllIterNext(slos *se, skgdllctx *ctx) {
  slosClear(se);
  if (!ctxvalid(ctx)) {
    hook(nullptr, ctx ? ctx->cbs : nullptr, ctx ? ctx->cbctx : nullptr, "skgdllIterNext: Invalid context",
         addr(ctx), ctx ? ctx->tag : 0, SKGDLL_CTX_TAG);
    fill(se, -1, 0, "discovery", "skgdllIterNext00");
    return nullptr;
  }
  skgdllld *ld = ctx->ld;
  if (!ld) {
    slosOtherInfo(se, "Discovery not initiated");
    fill(se, 12, 0, "discovery", "skgdllIterNext01");
    return nullptr;
  }
  skgdlllnk *n = ld->cursor->next;
  if (n == &ld->found) {
    slosOtherInfo(se, "Iteration Complete");
    fill(se, 6, 0, "discovery", "skgdllIterNext02");
    return nullptr;
  }
  ld->cursor = n;
  return of<skgdlllep>(n);
}

int skgdllIterTerm(slos *se, skgdllctx *ctx) {
  slosClear(se);
  if (!ctxvalid(ctx)) {
    hook(nullptr, ctx ? ctx->cbs : nullptr, ctx ? ctx->cbctx : nullptr, "skgdllIterInit: Invalid context",
         addr(ctx), ctx ? ctx->tag : 0, SKGDLL_CTX_TAG);
    return fill(se, -1, 0, "termination", "skgdllIterInit00");
  }
  if (!ctx->ld) {
    slosOtherInfo(se, "Discovery not initiated");
    return fill(se, 12, 0, "termination", "skgdllIterInit01");
  }
  freeld(ctx);
  return 0;
}

}  // extern "C"
