// Local bequeath connection (skfnbeq.h): publishes an instance's environment in
// a small region file; a client reads it back to build the connect descriptor
// and environment.
#include "client/skfnbeq.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr uint32_t KIND = SKFNBEQ_REGION_KIND;

int fail(slos *e, const char *op, const char *loc, int32_t code = -1, uint32_t err = 0) {
  slosFillErr(e, code, err, op, loc);
  return -1;
}

// Moves over the items; writes only when all of them fit.
int items(skfnbeqbuf *b, bool write, int count, va_list ap) {
  if (!b || b->pos >= b->size) return -1;
  size_t pos = b->pos;
  struct Op {
    void *dst;
    const void *src;       // null: the number held in num
    size_t n;
    uint8_t num[4];
  };
  std::vector<Op> ops;
  for (int i = 0; i < count; ++i) {
    if (va_arg(ap, uint32_t) != SKFNBEQ_MARKER) abort();   // a caller's programming error
    int kind = va_arg(ap, int);
    size_t room = b->size - pos;
    uint8_t *at = b->base + pos;
    size_t n = 0;
    switch (kind) {
      case SKFNBEQ_NUM16: {
        n = 2;
        if (room < n) return -1;
        if (write) {
          Op o{at, nullptr, n, {}};
          uint16_t v = uint16_t(va_arg(ap, int));
          memcpy(o.num, &v, n);
          ops.push_back(o);
        } else {
          ops.push_back({va_arg(ap, uint16_t *), at, n, {}});
        }
        break;
      }
      case SKFNBEQ_NUM32: {
        n = 4;
        if (room < n) return -1;
        if (write) {
          Op o{at, nullptr, n, {}};
          uint32_t v = va_arg(ap, uint32_t);
          memcpy(o.num, &v, n);
          ops.push_back(o);
        } else {
          ops.push_back({va_arg(ap, uint32_t *), at, n, {}});
        }
        break;
      }
      case SKFNBEQ_TEXT:
        if (write) {
          const char *t = va_arg(ap, const char *);
          n = strlen(t) + 1;
          if (room < n) return -1;
          ops.push_back({at, t, n, {}});
        } else {
          char *d = va_arg(ap, char *);
          size_t cap = va_arg(ap, size_t);
          const void *nul = memchr(at, 0, room < cap ? room : cap);
          if (!nul) return -1;
          n = size_t(static_cast<const uint8_t *>(nul) - at) + 1;
          ops.push_back({d, at, n, {}});
        }
        break;
      case SKFNBEQ_BYTES:
        if (write) {
          const void *s = va_arg(ap, const void *);
          n = va_arg(ap, size_t);
          if (room < n) return -1;
          ops.push_back({at, s, n, {}});
        } else {
          void *d = va_arg(ap, void *);
          n = va_arg(ap, size_t);
          if (room < n) return -1;
          ops.push_back({d, at, n, {}});
        }
        break;
      default:
        return -1;
    }
    pos += n;
  }
  for (const Op &o : ops) memcpy(o.dst, o.src ? o.src : o.num, o.n);
  int done = int(pos - b->pos);
  b->pos = pos;
  return done;
}

// Values that would change the descriptor's structure.
bool descriptor_safe(const char *s) { return !strpbrk(s, "()=',"); }

const char *lookup(char **env, const char *name) {
  size_t n = strlen(name);
  for (char **p = env; p && *p; ++p)
    if (strncmp(*p, name, n) == 0 && (*p)[n] == '=') return *p + n + 1;
  return nullptr;
}

int put(char *buf, size_t *size, const std::string &text) {
  if (text.size() < *size) {
    memcpy(buf, text.c_str(), text.size() + 1);
    *size = text.size();
    return 0;
  }
  if (*size) {
    memcpy(buf, text.data(), *size - 1);
    buf[*size - 1] = '\0';
  }
  *size = text.size();
  return 1;
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  va_list ap;
  va_start(ap, f);
  int n = vsnprintf(nullptr, 0, f, ap);
  va_end(ap);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  va_start(ap, f);
  vsnprintf(s.data(), s.size() + 1, f, ap);
  va_end(ap);
  return s;
}

void free_handle(skfnbeqOpenInfoHdl *h) {
  if (h->serverenv) h->free(h->cbctx, h->serverenv, "skfnbeqServerEnv");
  if (h->clientenv) h->free(h->cbctx, h->clientenv, "skfnbeqClientEnv");
  if (h->home) h->free(h->cbctx, h->home, "skfnbeqVXSHome");
  if (h->sid) h->free(h->cbctx, h->sid, "skfnbeqVXSSid");
  h->free(h->cbctx, h, "skfnbeqOpenInfoHdl");
}

char *copy(skfnbeqOpenInfoHdl *h, const char *s, const char *name) {
  size_t n = strlen(s) + 1;
  auto *c = static_cast<char *>(h->alloc(h->cbctx, n, name));
  if (c) memcpy(c, s, n);
  return c;
}

}  // namespace

extern "C" {

int skfnbeqBufRead(skfnbeqbuf *b, int count, ...) {
  va_list ap;
  va_start(ap, count);
  int n = items(b, false, count, ap);
  va_end(ap);
  return n;
}

int skfnbeqBufWrite(skfnbeqbuf *b, int count, ...) {
  va_list ap;
  va_start(ap, count);
  int n = items(b, true, count, ap);
  va_end(ap);
  return n;
}

int skfnbeqInitInfo(slos *e, skfnbeqInitInfoInf **out, skfnbeqmsgf msg, void *msgctx, skfnbeqalf af,
                    skfnbeqfrf ff, void *cbctx) {
  slosClear(e);
  *out = nullptr;
  const char *home = getenv("TALVEK_HOME"), *sid = getenv("TALVEK_SID");
  if (!home || !*home || !sid || !*sid) {
    // Only the names of what is missing: the environment may hold secrets.
    if (msg) {
      msg(msgctx, "Missing env: [%p][%p]\n", (const void *)home, (const void *)sid);
      if (!home || !*home) msg(msgctx, "env: [%s] not set\n", "TALVEK_HOME");
      if (!sid || !*sid) msg(msgctx, "env: [%s] not set\n", "TALVEK_SID");
    }
    return 2;
  }
  uint32_t n = 0, t = 0;
  for (char **p = environ; p && *p; ++p, ++n) t += uint32_t(strlen(*p) + 1);
  const uint32_t size = t + SKFNBEQ_HDR;
  auto *h = static_cast<skfnbeqInitInfoInf *>(af(cbctx, sizeof(skfnbeqInitInfoInf), "skfnbeqInitInfoInf"));
  if (!h) return fail(e, "outofmem", "skfnbeqInitInfo_01");
  memset(h, 0, sizeof *h);
  h->msg = msg;
  h->msgctx = msgctx;
  h->alloc = af;
  h->free = ff;
  h->cbctx = cbctx;
  if (skgmsmr_op(e, &h->smr, SKGMSMR_INIT, 0, nullptr, nullptr, KIND, 4, 0, nullptr) != SKGMSMR_OK) {
    ff(cbctx, h, "skfnbeqInitInfoInf");
    return -1;
  }
  slos ign;
  slosClear(&ign);
  skgmsmr_op(&ign, &h->smr, SKGMSMR_DELETE, 0, nullptr, nullptr, KIND, 4, 0, nullptr);
  void *m = nullptr;
  bool ok = skgmsmr_op(e, &h->smr, SKGMSMR_CREATE, size, nullptr, nullptr, KIND, 4, 0, &m) == SKGMSMR_OK;
  bool unmapped = true;
  if (ok) {
    unmapped = false;
    // Group members may read the environment; nobody else, and no group
    // member may change it.
    if (fchmod(h->smr.fd, 0640) != 0) {
      fail(e, "fchmod", "skfnbeqInitInfo_02", -2, uint32_t(errno));
      ok = false;
    }
  }
  if (ok) {
    skfnbeqbuf b{static_cast<uint8_t *>(m), size, 0};
    uint32_t written = 0;
    ok = skfnbeqBufWrite(&b, 5, SKFNBEQ_MARKER, SKFNBEQ_NUM32, 1u, SKFNBEQ_MARKER, SKFNBEQ_NUM32, 4u,
                         SKFNBEQ_MARKER, SKFNBEQ_NUM32, n, SKFNBEQ_MARKER, SKFNBEQ_NUM32, 2u, SKFNBEQ_MARKER,
                         SKFNBEQ_NUM32, t) == SKFNBEQ_HDR;
    for (char **p = environ; ok && p && *p && written < n; ++p, ++written)
      ok = skfnbeqBufWrite(&b, 1, SKFNBEQ_MARKER, SKFNBEQ_TEXT, *p) > 0;
    // The environment changed while it was copied.
    if (ok && (written != n || b.pos != size)) {
      fail(e, "Corrupt data", "skfnbeqInitInfo_03");
      ok = false;
    } else if (!ok && e->category_slos == 0) {
      fail(e, "Corrupt data", "skfnbeqInitInfo_03");
    }
  }
  if (!unmapped) {
    slos ue;
    slosClear(&ue);
    if (skgmsmr_op(&ue, &h->smr, SKGMSMR_UNMAP, size, nullptr, nullptr, KIND, 4, 0, &m) != SKGMSMR_OK) {
      if (ok) *e = ue;
      ok = false;
      skgmsmr_op(&ign, &h->smr, SKGMSMR_DELETE, 0, nullptr, nullptr, KIND, 4, 0, nullptr);
    }
  }
  if (!ok) {
    skgmsmr_op(&ign, &h->smr, SKGMSMR_END, 0, nullptr, nullptr, KIND, 4, 0, nullptr);
    ff(cbctx, h, "skfnbeqInitInfoInf");
    return -1;
  }
  h->size = size;
  *out = h;
  return 0;
}

int skfnbeqExportInfo(slos *e, skfnbeqInitInfoInf *h, void *buf, uint16_t *size, int regiononly) {
  slosClear(e);
  if (!h) return fail(e, "Not info", "skfnbeqExportInfo_01");
  const char *home = getenv("TALVEK_HOME"), *sid = getenv("TALVEK_SID");
  if (!home) home = "";
  if (!sid) sid = "";
  skfnbeqbuf b{static_cast<uint8_t *>(buf), *size, 0};
  bool fits = skfnbeqBufWrite(&b, 2, SKFNBEQ_MARKER, SKFNBEQ_NUM16, 0x0404, SKFNBEQ_MARKER, SKFNBEQ_NUM32,
                              h->size) == 6;
  if (fits && !regiononly) {
    const size_t lh = strlen(home) + 1, ls = strlen(sid) + 1;
    fits = lh < 1024 && ls < 1024 &&
           skfnbeqBufWrite(&b, 4, SKFNBEQ_MARKER, SKFNBEQ_NUM16, int(0x0800 + lh), SKFNBEQ_MARKER, SKFNBEQ_TEXT,
                           home, SKFNBEQ_MARKER, SKFNBEQ_NUM16, int(0x0C00 + ls), SKFNBEQ_MARKER, SKFNBEQ_TEXT,
                           sid) > 0;
  }
  if (!fits) {
    *size = regiononly ? 6 : uint16_t(12 + strlen(home) + strlen(sid));
    return 1;
  }
  *size = uint16_t(b.pos);
  return 0;
}

int skfnbeqTermInfo(slos *e, skfnbeqInitInfoInf **ph) {
  slosClear(e);
  if (!ph || !*ph) return fail(e, "Not info", "skfnbeqTermInfo_01");
  skfnbeqInitInfoInf *h = *ph;
  int rc = 0;
  if (skgmsmr_op(e, &h->smr, SKGMSMR_DELETE, 0, nullptr, nullptr, KIND, 4, 0, nullptr) != SKGMSMR_OK) rc = -1;
  slos e2;
  slosClear(&e2);
  if (skgmsmr_op(&e2, &h->smr, SKGMSMR_END, 0, nullptr, nullptr, KIND, 4, 0, nullptr) != SKGMSMR_OK) {
    if (rc == 0) *e = e2;
    rc = -1;
  }
  h->free(h->cbctx, h, "skfnbeqInitInfoInf");
  *ph = nullptr;
  return rc;
}

int skfnbeqInitSMRInfo(slos *e, skfnbeqOpenInfoHdl *h, void *region, uint32_t size) {
  skfnbeqbuf b{static_cast<uint8_t *>(region), size, 0};
  uint32_t n = 0;
  bool have_n = false;
  const uint8_t *texts = nullptr;
  uint32_t t = 0;
  while (b.size - b.pos >= 8) {
    uint32_t tag = 0, len = 0;
    skfnbeqBufRead(&b, 2, SKFNBEQ_MARKER, SKFNBEQ_NUM32, &tag, SKFNBEQ_MARKER, SKFNBEQ_NUM32, &len);
    if (tag == 1) {
      if (len != 4 || skfnbeqBufRead(&b, 1, SKFNBEQ_MARKER, SKFNBEQ_NUM32, &n) != 4)
        return fail(e, "Corrupt data", "skfnbeqInitSMRInfo_01");
      have_n = true;
    } else if (tag == 2) {
      texts = b.base + b.pos;
      t = len;
      if (len <= b.size - b.pos) b.pos += len;
    }
  }
  if (!have_n || !texts || t > size - (texts - b.base)) return fail(e, "Corrupt data", "skfnbeqInitSMRInfo_02");
  // Every text takes at least its NUL: a count beyond the bytes is corrupt,
  // and is refused before it sizes an allocation.
  if (n > t) return fail(e, "Corrupt data", "skfnbeqInitSMRInfo_02");
  auto **env = static_cast<char **>(h->alloc(h->cbctx, (size_t(n) + 1) * sizeof(char *), "skfnbeqServerEnv"));
  if (!env) return fail(e, "outofmem", "skfnbeqInitSMRInfo_03");
  uint32_t k = 0, off = 0;
  while (off < t && k < n) {
    const void *nul = memchr(texts + off, 0, t - off);
    if (!nul) break;
    env[k++] = const_cast<char *>(reinterpret_cast<const char *>(texts + off));
    off = uint32_t(static_cast<const uint8_t *>(nul) - texts) + 1;
  }
  if (k != n || off != t) {
    h->free(h->cbctx, env, "skfnbeqServerEnv");
    return fail(e, "Corrupt data", "skfnbeqInitSMRInfo_02");
  }
  env[n] = nullptr;
  h->serverenv = env;
  h->size = size;
  return 0;
}

int skfnbeqOpenInfo(slos *e, skfnbeqOpenInfoHdl **out, const void *rec, size_t reclen, const char *dhome,
                    const char *dsid, void *word1, void *word2, skfnbeqalf af, skfnbeqfrf ff, void *cbctx) {
  slosClear(e);
  *out = nullptr;
  const char *home = dhome, *sid = dsid;
  uint32_t size = 0;
  skfnbeqbuf b{static_cast<uint8_t *>(const_cast<void *>(rec)), reclen, 0};
  while (b.size - b.pos >= 2) {
    uint16_t hdr = 0;
    skfnbeqBufRead(&b, 1, SKFNBEQ_MARKER, SKFNBEQ_NUM16, &hdr);
    const unsigned tag = hdr >> 10, len = hdr & 0x3FF;
    if (tag == 1) {
      if (len != 4 || skfnbeqBufRead(&b, 1, SKFNBEQ_MARKER, SKFNBEQ_NUM32, &size) != 4)
        return fail(e, "Corrupt data", "skfnbeqOpenInfo_01");
    } else if (tag == 2 || tag == 3) {
      const char *at = reinterpret_cast<const char *>(b.base + b.pos);
      const void *nul = b.pos < b.size ? memchr(at, 0, b.size - b.pos) : nullptr;
      if (nul) {
        (tag == 2 ? home : sid) = at;
        b.pos += size_t(static_cast<const char *>(nul) - at) + 1;
      }
    }
  }
  if (!home || !*home || !sid || !*sid) return fail(e, "Incomplete info", "skfnbeqOpenInfo_02");
  auto *h = static_cast<skfnbeqOpenInfoHdl *>(af(cbctx, sizeof(skfnbeqOpenInfoHdl), "skfnbeqOpenInfoHdl"));
  if (!h) return fail(e, "outofmem", "skfnbeqOpenInfo_03");
  memset(h, 0, sizeof *h);
  h->word1 = word1;
  h->word2 = word2;
  h->alloc = af;
  h->free = ff;
  h->cbctx = cbctx;
  slos ign;
  slosClear(&ign);
  bool region = false;
  if (size != 0) {
    if (skgmsmr_op(e, &h->smr, SKGMSMR_INIT, 0, home, sid, KIND, 1, 0, nullptr) != SKGMSMR_OK) {
      free_handle(h);
      return -1;
    }
    void *m = nullptr;
    int rc = skgmsmr_op(e, &h->smr, SKGMSMR_MAP, size, home, sid, KIND, 1, 0, &m);
    if (rc != SKGMSMR_OK && e->depinfo_slos == EACCES && geteuid() == 0) {
      // Root joins the group of the instance's program, but only of a
      // program owned by root or by the owner of the home's dbs directory:
      // the home came from outside.
      char path[SKFNBEQ_PATH_MAX + 1], dbs[SKFNBEQ_PATH_MAX + 1];
      if (snprintf(path, sizeof path, "%s/bin/talvek", home) >= int(sizeof path) ||
          snprintf(dbs, sizeof dbs, "%s/dbs", home) >= int(sizeof dbs)) {
        free_handle(h);
        return fail(e, "path too long", "skfnbeqOpenInfo");
      }
      struct stat st, ds;
      if (stat(path, &st) != 0) {
        int err = errno;
        free_handle(h);
        return fail(e, "stat", "skfnbeqOpenInfo", -2, uint32_t(err));
      }
      if (stat(dbs, &ds) != 0 || (st.st_uid != 0 && st.st_uid != ds.st_uid)) {
        free_handle(h);
        return fail(e, "stat", "skfnbeqOpenInfo", -2, EPERM);
      }
      std::vector<gid_t> groups(65536);
      int ng = getgroups(65535, groups.data());
      if (ng < 0) {
        int err = errno;
        free_handle(h);
        return fail(e, "getgroups", "skfnbeqOpenInfo", -2, uint32_t(err));
      }
      groups[size_t(ng++)] = st.st_gid;
      if (setgroups(size_t(ng), groups.data()) != 0) {
        int err = errno;
        free_handle(h);
        return fail(e, "setgroups", "skfnbeqOpenInfo", -2, uint32_t(err));
      }
      rc = skgmsmr_op(e, &h->smr, SKGMSMR_MAP, size, home, sid, KIND, 1, 0, &m);
      if (rc != SKGMSMR_OK && e->depinfo_slos == EACCES) {
        skgmsmr_op(&ign, &h->smr, SKGMSMR_END, 0, home, sid, KIND, 1, 0, nullptr);
        slosClear(e);
        rc = -2;   // on without a region
      }
    }
    if (rc == SKGMSMR_OK) {
      h->region = m;
      if (skfnbeqInitSMRInfo(e, h, m, size) != 0) {
        skgmsmr_op(&ign, &h->smr, SKGMSMR_UNMAP, size, home, sid, KIND, 1, 0, &m);
        skgmsmr_op(&ign, &h->smr, SKGMSMR_END, 0, home, sid, KIND, 1, 0, nullptr);
        free_handle(h);
        return -1;
      }
      region = true;
    } else if (rc != -2) {
      skgmsmr_op(&ign, &h->smr, SKGMSMR_END, 0, home, sid, KIND, 1, 0, nullptr);
      free_handle(h);
      return -1;
    }
  }
  if (!region) {
    h->size = 0;
    h->home = copy(h, home, "skfnbeqVXSHome");
    h->sid = copy(h, sid, "skfnbeqVXSSid");
    if (!h->home || !h->sid) {
      free_handle(h);
      return fail(e, "outofmem", "skfnbeqOpenInfo_03");
    }
  }
  *out = h;
  return 0;
}

int skfnbeqGetConnectString(slos *e, skfnbeqOpenInfoHdl *h, const char *suffix, char *buf, size_t *size) {
  slosClear(e);
  if (!h) return fail(e, "No handle", "skfnbeqGetConnectString_01");
  if (!suffix) suffix = "";
  const char *home = h->serverenv ? lookup(h->serverenv, "TALVEK_HOME") : h->home;
  const char *sid = h->serverenv ? lookup(h->serverenv, "TALVEK_SID") : h->sid;
  if (!home || !sid) return fail(e, "No home and sid", "skfnbeqGetConnectString_02");
  const char *ldp = getenv("LD_LIBRARY_PATH");
  if (!ldp) ldp = "";
  // Values are placed in the descriptor as they are, so none may carry its syntax.
  if (!descriptor_safe(home) || !descriptor_safe(sid) || !descriptor_safe(suffix) ||
      (!h->serverenv && !descriptor_safe(ldp)))
    return fail(e, "Corrupt data", "skfnbeqGetConnectString_08");
  std::string d;
  if (h->serverenv && geteuid() != 0) {
    d = fmt("(DESCRIPTION=(ADDRESS=(PROTOCOL=beq)(PROGRAM=%s/bin/talvek)(ARGV0=talvek%s%s)(ENVS='TALVEK_HOME=%s,"
            "TALVEK_SID=%s')(ARGS='(DESCRIPTION=(LOCAL=YES)(ADDRESS=(PROTOCOL=beq)))'))(enable=setuser))",
            home, sid, suffix, home, sid);
  } else if (h->serverenv) {
    char path[SKFNBEQ_PATH_MAX + 1];
    if (snprintf(path, sizeof path, "%s/bin/talvek", home) >= int(sizeof path))
      return fail(e, "path too long", "skfnbeqGetConnectString_02");
    struct stat st;
    if (stat(path, &st) != 0) return fail(e, "stat", "skfnbeqGetConnectString_03", -2, uint32_t(errno));
    std::string user, group;
    for (size_t room = 1024;; room *= 2) {
      std::vector<char> work(room);
      struct passwd pw, *res = nullptr;
      int rc = getpwuid_r(st.st_uid, &pw, work.data(), room, &res);
      if (rc == ERANGE && room < (1u << 20)) continue;
      if (rc != 0 || !res) return fail(e, "getpwuid_r", "skfnbeqGetConnectString_05", -2, uint32_t(rc ? rc : ENOENT));
      user = pw.pw_name;
      break;
    }
    for (size_t room = 1024;; room *= 2) {
      std::vector<char> work(room);
      struct group gr, *res = nullptr;
      int rc = getgrgid_r(st.st_gid, &gr, work.data(), room, &res);
      if (rc == ERANGE && room < (1u << 20)) continue;
      if (rc != 0 || !res) return fail(e, "getgrgid_r", "skfnbeqGetConnectString_07", -2, uint32_t(rc ? rc : ENOENT));
      group = gr.gr_name;
      break;
    }
    d = fmt("(DESCRIPTION=(ADDRESS=(PROTOCOL=beq)(PROGRAM=%s/bin/talvek)(ARGV0=talvek%s%s)(ENVS='TALVEK_HOME=%s,"
            "TALVEK_SID=%s')(ARGS='(DESCRIPTION=(LOCAL=YES)(ADDRESS=(PROTOCOL=beq)))')(PRIVS=(USER=%s)(GROUP=%s)))"
            "(enable=setuser))",
            home, sid, suffix, home, sid, user.c_str(), group.c_str());
  } else {
    d = fmt("(DESCRIPTION=(ADDRESS=(PROTOCOL=beq)(PROGRAM=%s/bin/talvek)(ARGV0=talvek%s%s)(ENVS='TALVEK_HOME=%s,"
            "TALVEK_SID=%s,LD_LIBRARY_PATH=%s/lib:%s')(ARGS='(DESCRIPTION=(LOCAL=YES)(ADDRESS=(PROTOCOL=beq)))'))"
            "(enable=setuser))",
            home, sid, suffix, home, sid, home, ldp);
  }
  return put(buf, size, d);
}

int skfnbeqPreConnect(slos *e, skfnbeqOpenInfoHdl *h, char **text, size_t *len) {
  slosClear(e);
  if (!h) return fail(e, "No handle", "skfnbeqPreConnect_01");
  if (!h->serverenv) {
    *len = 0;
    return 0;
  }
  // A value holding a comma would add variables of its own to the server's
  // environment: such a variable is left out and named in the record.
  std::string t = "'", dropped;
  bool first = true;
  for (char **p = h->serverenv; *p; ++p) {
    const char *eq = strchr(*p, '=');
    if (eq && strchr(eq + 1, ',')) {
      dropped += (dropped.empty() ? "" : " ") + std::string(*p, size_t(eq - *p));
      continue;
    }
    if (!first) t += ',';
    first = false;
    for (const char *c = *p; *c; ++c) t += *c == '\'' ? '"' : *c;
  }
  t += "'";
  if (!dropped.empty()) slosOtherInfo(e, ("left out of the client environment: " + dropped).c_str());
  if (h->clientenv) h->free(h->cbctx, h->clientenv, "skfnbeqClientEnv");
  h->clientenv = static_cast<char *>(h->alloc(h->cbctx, t.size() + 1, "skfnbeqClientEnv"));
  if (!h->clientenv) return fail(e, "outofmem", "skfnbeqPreConnect_02");
  memcpy(h->clientenv, t.c_str(), t.size() + 1);
  *text = h->clientenv;
  *len = t.size() + 1;
  return 0;
}

int skfnbeqPostConnect(slos *e, skfnbeqOpenInfoHdl *h) {
  slosClear(e);
  if (!h) return fail(e, "No handle", "skfnbeqPostConnect_01");
  if (h->serverenv && h->clientenv) {
    h->free(h->cbctx, h->clientenv, "skfnbeqClientEnv");
    h->clientenv = nullptr;
  }
  return 0;
}

// The array is searched where it is; the process environment stays as it is.
int skfnbeqGetHome(slos *e, skfnbeqOpenInfoHdl *h, char *buf, size_t *size) {
  slosClear(e);
  const char *v = h && h->serverenv ? lookup(h->serverenv, "TALVEK_HOME") : nullptr;
  if (!v) return fail(e, "No home", "skfnbeqGetHome_02");
  return put(buf, size, v);
}

int skfnbeqGetSid(slos *e, skfnbeqOpenInfoHdl *h, char *buf, size_t *size) {
  slosClear(e);
  const char *v = h && h->serverenv ? lookup(h->serverenv, "TALVEK_SID") : nullptr;
  if (!v) return fail(e, "No sid", "skfnbeqGetSid_01");
  return put(buf, size, v);
}

int skfnbeqCloseInfo(slos *e, skfnbeqOpenInfoHdl **ph) {
  slosClear(e);
  if (!ph || !*ph) return fail(e, "No handle", "skfnbeqCloseInfo_01");
  skfnbeqOpenInfoHdl *h = *ph;
  int rc = 0;
  if (h->region) {
    slos x;
    slosClear(&x);
    void *m = h->region;
    if (skgmsmr_op(&x, &h->smr, SKGMSMR_UNMAP, h->size, nullptr, nullptr, KIND, 1, 0, &m) != SKGMSMR_OK)
      rc = fail(e, "Detach", "skfnbeqCloseInfo_02");
    if (skgmsmr_op(&x, &h->smr, SKGMSMR_END, 0, nullptr, nullptr, KIND, 1, 0, nullptr) != SKGMSMR_OK && rc == 0)
      rc = fail(e, "Reset", "skfnbeqCloseInfo_02");
  }
  free_handle(h);
  *ph = nullptr;
  return rc;
}

}  // extern "C"
