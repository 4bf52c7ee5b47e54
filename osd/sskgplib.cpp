// Executable path and its shared-library list from the ELF dynamic sections
// (sskgplib.h), recorded and later compared with the disk.
#include "osd/sskgplib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "osd/sl.h"

namespace {

// Run-wide message state of one library scan.
enum : uint32_t { MSG_HEADER = 0x1u, MSG_LDPATH = 0x2u };

constexpr const char *kLdPath = "LD_LIBRARY_PATH";
constexpr const char *kLib = "/lib";
constexpr const char *kUsrLib = "/usr/lib";
// On a multiarch host the loader's default directories sit below /lib and
// /usr/lib; they are searched right after those two.
#if defined(__x86_64__)
constexpr const char *kMultiarch = "/x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr const char *kMultiarch = "/aarch64-linux-gnu";
#else
constexpr const char *kMultiarch = nullptr;
#endif

skgcb *cbs(skgpctx *ctx) { return ctx ? ctx->spec_skgpctx.callbacks_skgpctx_p : nullptr; }
skgcbctx *cbctx(skgpctx *ctx) { return ctx ? ctx->spec_skgpctx.cbctx_skgpctx_p : nullptr; }

void valert(skgpctx *ctx, const char *fmt, va_list ap) {
  skgcb *cb = cbs(ctx);
  if (!cb || !cb->alert_skgcb) return;
  char line[8400];
  vsnprintf(line, sizeof line, fmt, ap);
  cb->alert_skgcb(cbctx(ctx), "%s", line);
}

void alert(skgpctx *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void alert(skgpctx *ctx, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  valert(ctx, fmt, ap);
  va_end(ap);
}

void trace(skgpctx *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void trace(skgpctx *ctx, const char *fmt, ...) {
  skgcb *cb = cbs(ctx);
  if (!cb || !cb->trace_skgcb) return;
  char line[8400];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  cb->trace_skgcb(cbctx(ctx), "%s", line);
}

// One scan's messages, headed once by the name of the top program.
struct scan {
  skgpctx *ctx;
  const char *top;
  uint32_t *flags;
  void msg(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!(*flags & MSG_HEADER)) {
      *flags |= MSG_HEADER;
      alert(ctx, "Cannot determine all dependent dynamic libraries for %s\n", top);
    }
    va_list ap;
    va_start(ap, fmt);
    valert(ctx, fmt, ap);
    va_end(ap);
  }
  void oserr(int err) {
    char text[256];
    if (err && slosDep2Mesg(uint32_t(err), text, sizeof text))
      alert(ctx, "%.*s\n", int(strlen(text)), text);
    else
      alert(ctx, "OS error number: %d\n", err);
  }
};

bool in_list(const sskgplib *l, const char *name) {
  bool slash = strchr(name, '/') != nullptr;
  size_t nlen = strlen(name);
  for (; l; l = l->next_sskgplib) {
    if (slash) {
      if (strcmp(l->path_sskgplib, name) == 0) return true;
    } else if (l->len_sskgplib > nlen &&
               strcmp(l->path_sskgplib + l->len_sskgplib - nlen, name) == 0 &&
               l->path_sskgplib[l->len_sskgplib - nlen - 1] == '/') {
      return true;
    }
  }
  return false;
}

// The software home's library directory, when "?" translates.
std::string home_lib() {
  slerc e;
  char out[1025];
  size_t len = 0;
  sltln(&e, "?/lib/", 6, out, sizeof out - 1, &len);
  if (e.slercoer != 0) return std::string();
  return std::string(out, len);
}

// Searches the places in order; returns the full path or an empty text.
std::string search(const std::string &places, const char *name) {
  slerc e;
  char buf[4097];
  snprintf(buf, sizeof buf, "%s", name);
  size_t len = 0;
  sslpathi(&e, places.c_str(), buf, sizeof buf, &len);
  if (e.slercoer != 0 || len == 0) return std::string();
  return std::string(buf, len);
}

bool in_bounds(uint64_t off, uint64_t len, uint64_t size) { return off <= size && len <= size - off; }

template <class T>
T load(const unsigned char *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" {

int sskgpgetexecname(slos *se, skgpctx *ctx, char *buf, size_t size, uint32_t flags) {
  if (size > 0) buf[0] = '\0';
  if (flags & SSKGPEXE_PROCSELF) {
    int fd = ssOswOpen("/proc/self/exe", O_RDONLY);
    if (fd >= 0) {
      ssOswClose(fd);
      if (size > strlen("/proc/self/exe")) {
        strcpy(buf, "/proc/self/exe");
        return 1;
      }
    }
  }
  char status[4097];
  ssize_t n = -1;
  int fd = ssOswOpen("/proc/self/status", O_RDONLY);
  if (fd >= 0) {
    n = read(fd, status, 4096);
    ssOswClose(fd);
  }
  char name[4096] = "";
  if (n > 6) {
    status[n] = '\0';
    char *eol = strchr(status, '\n');
    if (eol) *eol = '\0';
    snprintf(name, sizeof name, "%s", status + 6);
  }
  if (name[0] && size > 1) {
    const char *path = getenv("PATH");
    if (path && *path) {
      std::string found = search(path, name);
      if (!found.empty() && found.size() < size) {
        memcpy(buf, found.c_str(), found.size() + 1);
        return 1;
      }
    } else {
      std::string in = std::string("?/bin/") + name;
      slerc e;
      size_t len = 0;
      std::string out(size, '\0');
      sltln(&e, in.c_str(), in.size(), out.data(), size - 1, &len);
      if (e.slercoer == 0 && len < size) {
        out.resize(len);
        int t = ssOswOpen(out.c_str(), O_RDONLY);
        if (t >= 0) {
          ssOswClose(t);
          memcpy(buf, out.c_str(), len + 1);
          return 1;
        }
      }
    }
  }
  if (size > 0) buf[0] = '\0';
  slosFillInt(se, "sskgpgetexecname1");
  slosOtherInfo(se, "can not find executable");
  if ((flags & SSKGPEXE_ALERT) && ctx && cbctx(ctx) && !ctx->printed_execnameerr) {
    ctx->printed_execnameerr = true;
    alert(ctx, "sskgpgetexecname failed to get name\n");
  }
  return 0;
}

int sskgpgetdeplibs_sub(skgpctx *ctx, const char *top, const char *file, uint64_t size,
                        sskgplib **head, skgpalloc_fn alloc, uint32_t *msgflags) {
  scan sc{ctx, top, msgflags};
  int fd = ssOswOpen(file, O_RDONLY);
  if (fd < 0) {
    int err = errno;
    sc.msg("The open() system call failed for the file %s\n", file);
    sc.oserr(err);
    return 1;
  }
  struct stat st;
  bool have_st = fstat(fd, &st) == 0;
  // A size recorded earlier must not map past the file's end now.
  if (size != 0 && have_st && uint64_t(st.st_size) < size) size = uint64_t(st.st_size);
  if (size == 0) {
    if (!have_st) {
      int err = errno;
      sc.msg("The fstat() system call failed for the file %s\n", file);
      sc.oserr(err);
      ssOswClose(fd);
      return 1;
    }
    size = uint64_t(st.st_size);
  }
  unsigned char ident[EI_NIDENT];
  if (size < sizeof(Elf64_Ehdr) || pread(fd, ident, sizeof ident, 0) != ssize_t(sizeof ident) ||
      memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_CLASS] != ELFCLASS64) {
    sc.msg("%s is not an ELF file\n", file);
    ssOswClose(fd);
    return 1;
  }
  void *map = mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    int err = errno;
    sc.msg("The mmap() system call failed for the file %s\n", file);
    sc.oserr(err);
    ssOswClose(fd);
    return 1;
  }
  const unsigned char *base = static_cast<const unsigned char *>(map);
  int keep_going = 1;
  do {
    const Elf64_Ehdr *eh = reinterpret_cast<const Elf64_Ehdr *>(base);
    if (eh->e_type != ET_EXEC && eh->e_type != ET_DYN) {
      sc.msg("%s contains an invalid ELF file type of %u\n", file, unsigned(eh->e_type));
      break;
    }
    // The file is outside input: every offset is checked against its size.
    if (eh->e_shentsize != sizeof(Elf64_Shdr) ||
        !in_bounds(eh->e_shoff, uint64_t(eh->e_shnum) * sizeof(Elf64_Shdr), size))
      break;
    // Offsets in the file need not be aligned: entries are copied out.
    auto shdr_at = [&](unsigned i) { return load<Elf64_Shdr>(base + eh->e_shoff + uint64_t(i) * sizeof(Elf64_Shdr)); };
    Elf64_Shdr dyn{};
    bool have_dyn = false;
    for (unsigned i = 0; i < eh->e_shnum && !have_dyn; ++i) {
      dyn = shdr_at(i);
      have_dyn = dyn.sh_type == SHT_DYNAMIC;
    }
    if (!have_dyn || dyn.sh_link >= eh->e_shnum || !in_bounds(dyn.sh_offset, dyn.sh_size, size))
      break;
    const Elf64_Shdr strsec = shdr_at(dyn.sh_link);
    if (!in_bounds(strsec.sh_offset, strsec.sh_size, size) || strsec.sh_size == 0) break;
    const char *strtab = reinterpret_cast<const char *>(base + strsec.sh_offset);
    const uint64_t strsize = strsec.sh_size;
    auto str_at = [&](uint64_t off, uint64_t *len) -> const char * {
      if (off >= strsize) return nullptr;
      const void *end = memchr(strtab + off, '\0', size_t(strsize - off));
      if (!end) return nullptr;
      *len = uint64_t(static_cast<const char *>(end) - (strtab + off));
      return strtab + off;
    };
    const uint64_t nd = dyn.sh_size / sizeof(Elf64_Dyn);
    auto dyn_at = [&](uint64_t i) { return load<Elf64_Dyn>(base + dyn.sh_offset + i * sizeof(Elf64_Dyn)); };
    const char *rpath = nullptr;
    uint64_t len = 0;
    for (uint64_t i = 0; i < nd; ++i) {
      const Elf64_Dyn e = dyn_at(i);
      if (e.d_tag == DT_NULL) break;
      if (e.d_tag == DT_RPATH || (e.d_tag == DT_RUNPATH && !rpath)) rpath = str_at(e.d_un.d_val, &len);
    }
    std::string places;
    if (rpath && *rpath) places = std::string(rpath) + ":";
    const char *ld = getenv(kLdPath);
    if (ld && *ld) places += std::string(ld) + ":";
    places += std::string(kLib) + ":" + kUsrLib;
    if (kMultiarch) places += std::string(":") + kLib + kMultiarch + ":" + kUsrLib + kMultiarch;
    std::string hl = home_lib();
    if (!hl.empty()) places += ":" + hl;
    bool rpath_told = false;
    for (uint64_t i = 0; i < nd && keep_going; ++i) {
      const Elf64_Dyn e = dyn_at(i);
      if (e.d_tag == DT_NULL) break;
      if (e.d_tag != DT_NEEDED) continue;
      const char *name = str_at(e.d_un.d_val, &len);
      if (!name) continue;
      if (len > 4095) {
        sc.msg("Invalid length of %d (max = %d) for file %s\n", int(len), 4095, name);
        continue;
      }
      if (in_list(*head, name)) continue;
      std::string path;
      if (strchr(name, '/')) {
        path = name;
      } else {
        path = search(places, name);
        if (path.empty()) {
          sc.msg("Unable to find dynamic library %s in search paths\n", name);
          if (rpath && !rpath_told) {
            rpath_told = true;
            alert(ctx, "RPATH = %s\n", rpath);
          }
          if (!(*msgflags & MSG_LDPATH)) {
            *msgflags |= MSG_LDPATH;
            if (ld)
              alert(ctx, "%s = %s\n", kLdPath, ld);
            else
              alert(ctx, "%s is not set!\n", kLdPath);
            alert(ctx, "The default library directories are %s and %s\n", kLib, kUsrLib);
          }
          continue;
        }
      }
      struct stat st;
      if (stat(path.c_str(), &st) != 0) {
        int err = errno;
        sc.msg("The stat() system call failed for the file %s\n", path.c_str());
        sc.oserr(err);
        continue;
      }
      size_t need = sizeof(sskgplib) + path.size() + 1;
      void *mem = alloc ? alloc(cbctx(ctx), need, "sskgplib") : nullptr;
      if (!mem) {
        sc.msg("Cannot process library %s: unable to allocate %d bytes of memory\n", path.c_str(),
               int(need));
        keep_going = 0;
        break;
      }
      sskgplib *node = static_cast<sskgplib *>(mem);
      node->path_sskgplib = reinterpret_cast<char *>(node + 1);
      memcpy(node->path_sskgplib, path.c_str(), path.size() + 1);
      node->len_sskgplib = uint32_t(path.size());
      node->size_sskgplib = uint32_t(st.st_size);
      node->inode_sskgplib = uint32_t(st.st_ino);
      node->mtime_sskgplib = uint32_t(st.st_mtime);
      node->next_sskgplib = *head;
      *head = node;
      keep_going = sskgpgetdeplibs_sub(ctx, top, node->path_sskgplib, uint64_t(st.st_size), head,
                                       alloc, msgflags);
    }
  } while (false);
  munmap(map, size_t(size));
  ssOswClose(fd);
  return keep_going;
}

void sskgpgetdeplibs(skgpctx *ctx, const char *path, sskgplib **head, skgpalloc_fn alloc) {
  uint32_t msgflags = 0;
  sskgpgetdeplibs_sub(ctx, path, path, 0, head, alloc, &msgflags);
}

void sskgpchkdeplibs(skgpctx *ctx, const sskgplib *list) {
  for (const sskgplib *l = list; l; l = l->next_sskgplib) {
    struct stat st;
    if (stat(l->path_sskgplib, &st) != 0) {
      int err = errno;
      char text[256];
      if (slosDep2Mesg(uint32_t(err), text, sizeof text))
        trace(ctx, "Unable to stat dynamic library: name=%s error=%s\n", l->path_sskgplib, text);
      else
        trace(ctx, "Unable to stat dynamic library: name=%s errno=%d\n", l->path_sskgplib, err);
      continue;
    }
    if (uint32_t(st.st_size) != l->size_sskgplib || uint32_t(st.st_ino) != l->inode_sskgplib ||
        uint32_t(st.st_mtime) != l->mtime_sskgplib) {
      trace(ctx, "WARNING: dynamic library %s has been modified!!!\n", l->path_sskgplib);
      alert(ctx, "WARNING: dynamic library %s has been modified!!!\n", l->path_sskgplib);
    }
  }
}

}  // extern "C"
