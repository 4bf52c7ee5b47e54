// A memory-service host for tests: records the error hook, trace and alert
// lines, and answers parameter lookups from a table.
#ifndef QUILL_TESTS_OSD_SKGM_HOST_H
#define QUILL_TESTS_OSD_SKGM_HOST_H

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "osd/skgcb.h"
#include "osd/skgmrlm.h"
#include "support/printcap.h"

namespace skgmtest {

struct Host {
  std::string label;
  std::vector<uint64_t> args;
  std::string trace;
  std::string alert;
  std::map<std::string, int64_t> params;
  std::map<std::string, std::string> texts;
};

inline Host *&current() {
  static Host *h = nullptr;
  return h;
}

inline void error_hook(skgcbctx *, const char *label, int32_t count, ...) {
  Host *h = current();
  h->label = label;
  h->args.clear();
  va_list ap;
  va_start(ap, count);
  for (int32_t i = 0; i < count; ++i) {
    int32_t kind = va_arg(ap, int32_t);
    if (kind == SKGCB_ARG_NUM) {
      h->args.push_back(va_arg(ap, uint64_t));
    } else {
      (void)va_arg(ap, int32_t);
      (void)va_arg(ap, const char *);
    }
  }
  va_end(ap);
}

// The trace and alert hooks: what each is given goes to its text.
template <std::string Host::*To>
int text_hook(skgcbctx *, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = qt::vappend(current()->*To, fmt, ap);
  va_end(ap);
  return n;
}
inline constexpr auto trace_hook = text_hook<&Host::trace>;
inline constexpr auto alert_hook = text_hook<&Host::alert>;

inline int getparam_hook(skgcbctx *, const char *name, int32_t *, int64_t *value, char **, char *text,
                         size_t size) {
  auto tt = current()->texts.find(name);
  if (tt != current()->texts.end() && text) {
    size_t n = tt->second.size() < size ? tt->second.size() : size;
    memcpy(text, tt->second.data(), n);
    text[n] = '\0';
    return int(n);
  }
  auto it = current()->params.find(name);
  if (it == current()->params.end()) return 0;
  if (value) *value = it->second;
  return 1;
}

// Every shared-memory segment this process or its children create is
// removed at the end of the test, whatever happened in between.
class ShmGuard {
 public:
  ShmGuard() : before_(ids()) { pids_.insert(getpid()); }
  ~ShmGuard() { cleanup(); }
  void child(pid_t p) { pids_.insert(p); }
  void cleanup() {
    for (int id : ids()) {
      if (before_.count(id)) continue;
      struct shmid_ds ds;
      if (shmctl(id, IPC_STAT, &ds) == 0 && pids_.count(ds.shm_cpid)) shmctl(id, IPC_RMID, nullptr);
    }
  }
  // Segments made since the guard started, by this process or its children.
  int fresh() {
    int n = 0;
    for (int id : ids()) {
      struct shmid_ds ds;
      if (!before_.count(id) && shmctl(id, IPC_STAT, &ds) == 0 && pids_.count(ds.shm_cpid) &&
          !(ds.shm_perm.mode & SHM_DEST))
        ++n;
    }
    return n;
  }
  static std::set<int> ids() {
    std::set<int> out;
    struct shm_info info;
    int max = shmctl(0, SHM_INFO, reinterpret_cast<struct shmid_ds *>(&info));
    for (int i = 0; i <= max; ++i) {
      struct shmid_ds ds;
      int id = shmctl(i, SHM_STAT, &ds);
      if (id >= 0) out.insert(id);
    }
    return out;
  }

 private:
  std::set<int> before_;
  std::set<pid_t> pids_;
};

// A unique TALVEK_SID for one test; every /dev/shm file named after it is
// removed at the end, whatever happened in between.
class SidScope {
 public:
  explicit SidScope(const char *tag) {
    static int n = 0;
    sid_ = "qt" + std::to_string(getpid()) + tag + std::to_string(++n);
    const char *old = getenv("TALVEK_SID");
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("TALVEK_SID", sid_.c_str(), 1);
  }
  ~SidScope() {
    clean();
    if (had_) setenv("TALVEK_SID", old_.c_str(), 1);
    else unsetenv("TALVEK_SID");
  }
  const std::string &sid() const { return sid_; }
  // Names in /dev/shm made for this id.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::string pfx = "tvk_" + sid_ + "_";
    if (DIR *d = opendir("/dev/shm")) {
      while (dirent *de = readdir(d))
        if (strncmp(de->d_name, pfx.c_str(), pfx.size()) == 0) out.push_back(de->d_name);
      closedir(d);
    }
    return out;
  }
  void clean() const {
    for (const std::string &f : files()) unlink(("/dev/shm/" + f).c_str());
  }

 private:
  std::string sid_, old_;
  bool had_ = false;
};

// A fresh temporary directory, removed with its content.
class TmpDir {
 public:
  TmpDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qtskgmXXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    path_ = mkdtemp(buf.data()) ? buf.data() : "";
  }
  ~TmpDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

inline skgcb make_table() {
  skgcb t;
  memset(&t, 0, sizeof t);
  t.error_skgcb = error_hook;
  t.trace_skgcb = trace_hook;
  t.alert_skgcb = alert_hook;
  t.getparam_skgcb = getparam_hook;
  return t;
}

// A context of mode 0600 over the host's recording table; 1 when made.
inline int init_context(Host &h, skgcb &table, skgm_cx &cx, slerc &e) {
  current() = &h;
  table = make_table();
  memset(&cx, 0, sizeof cx);
  cx.mode = 0600;
  return skgminit(&e, &cx, &table, nullptr);
}

// Destroys and detaches the realm: no shared-memory file of sid is left;
// then the context is reset.
inline void remove_realm(slerc &e, skgm_cx &cx, skgm_handle *hd, const SidScope &sid) {
  EXPECT_EQ(skgmdestroy(&e, &cx, hd), 1);
  EXPECT_EQ(skgmdetach(&e, &cx, hd), 1);
  EXPECT_TRUE(sid.files().empty());
  slerc r;
  skgmreset(&r, &cx);
}

inline skgm_area_desc area(const char *name, uint64_t size, uint32_t flags, uint32_t addr = 0, uint32_t minsub = 0) {
  skgm_area_desc a;
  memset(&a, 0, sizeof a);
  snprintf(a.name, sizeof a.name, "%s", name);
  a.namelen = uint32_t(strlen(a.name));
  a.size = size;
  a.flags = flags;
  a.addr = addr;
  a.minsub = minsub;
  return a;
}

}  // namespace skgmtest

#endif
