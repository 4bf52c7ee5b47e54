// Logical names, path normalisation, file-name building and the guarded
// open of existing files.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "osd/sl.h"
#include "platform/runtime/slbase.h"

namespace {

constexpr size_t kWork = 513;  // 512 characters and a terminator

void fail(slerc *e, int32_t code) {
  e->slercoer = code;
}

bool name_char(char c) {
  return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Reads a variable into out (room bytes with the terminator); its length,
// or -1 when it has no value that fits.
long read_var(const char *name, size_t namelen, char *out, size_t room) {
  if (namelen == 0 || room == 0) return -1;
  slerc tmp;
  int n = slzgetevar(&tmp, name, namelen, out, room, 0);
  return n > 0 ? long(n) : -1;
}

// A ".." in a directory part, or at the start of the last component.
bool has_parent_ref(const char *s) {
  const char *d = strstr(s, "..");
  if (!d) return false;
  const char *slash = strrchr(s, '/');
  if (slash) return d <= slash + 1;
  return d == s;
}

// Folds "//" into "/", then "/./" into "/"; returns the new length.
size_t fold(char *s, size_t len) {
  for (char *p; (p = strstr(s, "//")) != nullptr;) {
    memmove(p, p + 1, len - size_t(p - s));
    --len;
  }
  for (char *p; (p = strstr(s, "/./")) != nullptr;) {
    memmove(p, p + 2, len - size_t(p - s) - 1);
    len -= 2;
  }
  return len;
}

}  // namespace

extern "C" {

void (*slsfopen_test_hook)(const char *path) = nullptr;

void sltln(slerc *e, const char *in, size_t inlen, char *out, size_t room, size_t *outlen) {
  slercClear(e);
  if (!in || !out || inlen == 0 || room == 0) {
    if (outlen) *outlen = 0;
    fail(e, SL_EBADARG);
    return;
  }
  *outlen = 0;
  size_t o = 0;
  long plain = -1;   // output position of an open "$name"
  long braced = -1;  // output position of an open "${"
  size_t plain_in = 0, braced_in = 0, special_in = 0;  // input positions of the same

  // A variable that cannot be read: the translation so far, then the rest
  // of the input from the failing character on, cut to room - 1.
  auto unreadable = [&](size_t from_out, size_t from_in) {
    size_t k = inlen - from_in;
    if (from_out + k > room - 1) k = from_out < room - 1 ? room - 1 - from_out : 0;
    if (from_out > room - 1) from_out = room - 1;
    memcpy(out + from_out, in + from_in, k);
    out[from_out + k] = '\0';
    fail(e, SL_EENV);
  };
  // Replaces out[at .. o) by the value of the variable named by the namelen
  // bytes at out[name_at]; false when it cannot be read.
  auto substitute = [&](size_t at, size_t name_at, size_t namelen, size_t from_in) {
    char name[256];
    long v = -1;
    if (namelen < sizeof name) {
      memcpy(name, out + name_at, namelen);
      v = read_var(name, namelen, out + at, room + 1 - at);
    }
    if (v < 0) {
      unreadable(at, from_in);
      return false;
    }
    o = at + size_t(v);
    return true;
  };

  for (size_t i = 0; i < inlen; ++i) {
    if (o >= room) {
      e->slercose[0] = uint32_t(room);
      out[room - 1] = '\0';
      fail(e, SL_EFULL);
      return;
    }
    char c = in[i];
    if (braced >= 0) {
      out[o] = c;
      // The zero character ends no reference: inside braces it is refused
      // like anywhere else but at the very end.
      if (c == '\0' && i + 1 != inlen) {
        fail(e, SL_EBADARG);
        return;
      }
      if (c == '}') {
        size_t name_at = size_t(braced) + 2;
        if (!substitute(size_t(braced), name_at, o - name_at, braced_in)) return;
        braced = -1;
        continue;
      }
      ++o;
      continue;
    }
    if (plain >= 0 && c != '$' && c != '}' && !name_char(c)) {
      // The reference ends before this character.
      size_t at = size_t(plain), namelen = o - at - 1;
      plain = -1;
      if (namelen > 0 && !substitute(at, at + 1, namelen, plain_in)) return;
      if (o >= room) {
        e->slercose[0] = uint32_t(room);
        out[room - 1] = '\0';
        fail(e, SL_EFULL);
        return;
      }
    }
    out[o] = c;
    switch (c) {
      case '?':
      case '@': {
        special_in = i;
        const char *var = c == '?' ? "TALVEK_HOME" : "TALVEK_SID";
        long v = read_var(var, strlen(var), out + o, room + 1 - o);
        if (v < 0) {
          unreadable(o, special_in);
          return;
        }
        o += size_t(v);
        continue;
      }
      case '\\':
        if (i + 1 < inlen) out[o] = in[++i];
        break;
      case '$':
        if (i + 1 < inlen && in[i + 1] == '{') {
          plain = -1;
          braced = long(o);
          braced_in = i;
          out[++o] = '{';
          ++i;
          if (o >= room) {
            e->slercose[0] = uint32_t(room);
            out[room - 1] = '\0';
            fail(e, SL_EFULL);
            return;
          }
        } else {
          plain = long(o);  // an open plain reference is abandoned as text
          plain_in = i;
        }
        break;
      case '\0':
        if (i + 1 != inlen) {
          out[o] = '\0';
          fail(e, SL_EBADARG);
          return;
        }
        break;
      default:
        break;
    }
    ++o;
  }
  if (plain >= 0) {
    size_t at = size_t(plain), namelen = o - at - 1;
    if (namelen > 0 && !substitute(at, at + 1, namelen, plain_in)) return;
  }
  out[o] = '\0';
  *outlen = o;
  sslpath(e, "TALVEK_PATH", out, room + 1, outlen);
}

static void normalise(slerc *e, const char *in, size_t inlen, char *out, size_t room, size_t *outlen,
                      bool under_home) {
  sltln(e, in, inlen, out, room, outlen);
  if (e->slercoer) {
    *outlen = 0;
    return;
  }
  if (has_parent_ref(out)) {
    slercClear(e);
    fail(e, SL_EPARENT);
    *outlen = 0;
    return;
  }
  size_t len = strlen(out);
  if (out[0] != '/' && out[0] != '+') {
    char base[kWork];
    size_t blen = 0;
    if (under_home) {
      sltln(e, "?/dbs", 5, base, kWork - 1, &blen);
      if (e->slercoer) {
        *outlen = 0;
        return;
      }
    } else {
      // The current directory is a real name, not a logical one: it is
      // used as it stands.
      if (!getcwd(base, sizeof base)) {
        slercClear(e);
        e->slercose[0] = 0;
        e->slercose[1] = uint32_t(errno);
        fail(e, SL_EFULL);
        *outlen = 0;
        return;
      }
      blen = strlen(base);
    }
    if (blen + len + 2 > room || blen + len + 1 > 512) {
      slercClear(e);
      e->slercose[0] = uint32_t(blen + len + 2);
      e->slercose[1] = uint32_t(room);
      e->slercose[2] = 512;
      fail(e, SL_ENRMLONG);
      *outlen = 0;
      return;
    }
    memmove(out + blen + 1, out, len + 1);
    memcpy(out, base, blen);
    out[blen] = '/';
    len += blen + 1;
  }
  *outlen = fold(out, len);
}

void slnrm(slerc *e, const char *in, size_t inlen, char *out, size_t room, size_t *outlen) {
  normalise(e, in, inlen, out, room, outlen, true);
}

void slnrmc(slerc *e, const char *in, size_t inlen, char *out, size_t room, size_t *outlen) {
  normalise(e, in, inlen, out, room, outlen, false);
}

void slgfn(slerc *e, const char *dir, const char *name, const char *ext, const char *, char *out, size_t size) {
  slercClear(e);
  if (!dir) dir = "";
  if (!name) name = "";
  if (!ext) ext = "";
  size_t dl = strlen(dir), nl = strlen(name), el = strlen(ext);
  bool sep = dl > 0 && dir[dl - 1] != '/';
  size_t need = dl + (sep ? 1 : 0) + nl + (el ? 1 + el : 0);
  if (!out || need >= size) {
    fail(e, SL_EJOIN);
    return;
  }
  char *p = out;
  memcpy(p, dir, dl);
  p += dl;
  if (sep) *p++ = '/';
  memcpy(p, name, nl);
  p += nl;
  if (el) {
    *p++ = '.';
    memcpy(p, ext, el);
    p += el;
  }
  *p = '\0';
}

void slpath_concat(slerc *e, const char *dir, const char *name, char *out, size_t size) {
  slgfn(e, dir, name, nullptr, nullptr, out, size);
}

FILE *slsfopen(const char *name, const char *dir, slos *err) {
  char path[4096];
  size_t nl = name ? strlen(name) : 0;
  if (!name) {
    slosFillErr(err, -9, 0, "name too long", "slsfopen0");
    return nullptr;
  }
  if (dir) {
    size_t dl = strlen(dir);
    bool sep = dl == 0 || dir[dl - 1] != '/';
    if (dl + (sep ? 1 : 0) + nl > 4095) {
      slosFillErr(err, -9, 0, "name too long", "slsfopen2");
      return nullptr;
    }
    memcpy(path, dir, dl);
    if (sep) path[dl++] = '/';
    memcpy(path + dl, name, nl + 1);
  } else {
    if (nl >= 4096) {
      slosFillErr(err, -9, 0, "name too long", "slsfopen0");
      return nullptr;
    }
    memcpy(path, name, nl + 1);
  }
  if (has_parent_ref(path)) {
    slosFillErr(err, -9, 0, "parent directory references exist", "slsfopen2");
    slosOtherInfo(err, "parent directory references exist");
    return nullptr;
  }
  struct stat ls;
  if (lstat(path, &ls) != 0) {
    slosFillErr(err, -8, uint32_t(errno), "lstat failed", "slsfopen3");
    return nullptr;
  }
  if (S_ISLNK(ls.st_mode)) {
    slosFillErr(err, -9, 0, "soft link detected", "slsfopen4");
    return nullptr;
  }
  // Only plain files: opening a pipe or a device could block or act.
  if (!S_ISREG(ls.st_mode)) {
    slosFillErr(err, -9, 0, "not a plain file", "slsfopen4");
    return nullptr;
  }
  if (ls.st_nlink > 1) {
    slosFillErr(err, -9, 0, "hard links detected", "slsfopen5");
    return nullptr;
  }
  if (slsfopen_test_hook) slsfopen_test_hook(path);
  FILE *f = SlfFopen(path, 0, 0, err);
  if (!f) return nullptr;
  struct stat fs;
  if (fstat(fileno(f), &fs) != 0) {
    int errn = errno;
    SlfFclose(f);
    slosFillErr(err, -8, uint32_t(errn), "fstat failed", "slsfopen6");
    return nullptr;
  }
  if (fs.st_dev != ls.st_dev || fs.st_ino != ls.st_ino) {
    SlfFclose(f);
    slosFillErr(err, -9, 0, "target altered", "slsfopen7");
    return nullptr;
  }
  return f;
}

void slgocitrcfn(char *first, char *second) {
  long pid = long(getpid());
  snprintf(first, 32, "tvk_skgu_%ld.trc1", pid);
  snprintf(second, 32, "tvk_skgu_%ld.trc2", pid);
}

}  // extern "C"
