// A stand-alone diagnostic context with its repository in a fresh
// temporary base, built with dbgc_init_all, and helpers to read the error
// stack it leaves.
#ifndef QUILL_TESTS_REPOSITORY_REPO_ENV_H
#define QUILL_TESTS_REPOSITORY_REPO_ENV_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "diag/core/dbgc.h"
#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgr.h"
#include "kernel/kge.h"
#include "osd/skgo.h"
#include "support/kge_host.h"
#include "support/printcap.h"
#include "support/testutil.h"

namespace rt {

struct RepoOpts {
  uint32_t prodtype = 1;           // "kalvo"
  const char *prodid = "db";
  const char *instid = "db1";
  uint32_t options = 0;
  uint32_t baseflag = 0;
  uint8_t mode = DBGC_HVD_ON;
  const char *base = nullptr;      // default: the temporary directory
};

class Repo {
 public:
  // The temporary directory is made only when used: a child ended by a cut
  // or a kill runs no destructor and would leave it behind.
  explicit Repo(const RepoOpts &o = RepoOpts()) : base_(o.base ? o.base : tmp()) {
    EXPECT_EQ(dbgc_new_diagctx(kLib, &ctx_), 0);
    EXPECT_EQ(dbgc_iset_hvd_par1(kLib, ctx_, base_.c_str(), o.prodtype, o.prodid, o.instid,
                                 o.baseflag),
              0);
    if (o.options) {
      EXPECT_EQ(dbgc_iset_options(kLib, ctx_, o.options), 0);
    }
    if (o.mode == DBGC_HVD_PARTIAL) {
      EXPECT_EQ(dbgc_isetx_hvd_part_enable(kLib, ctx_), 0);
    } else {
      EXPECT_EQ(dbgc_iset_hvd_enable(kLib, ctx_, 1, nullptr), 0);
    }
    rc_ = dbgc_init_all(kLib, ctx_);
  }
  ~Repo() {
    if (ctx_) dbgc_destroy_diagctx(kLib, &ctx_);
  }
  Repo(const Repo &) = delete;
  Repo &operator=(const Repo &) = delete;

  static constexpr uint32_t kLib = 5;
  dbgc *ctx() { return ctx_; }
  kgsmp *gp() { return ctx_->gp; }
  int rc() const { return rc_; }
  const std::string &base() const { return base_; }
  const std::string &tmp() const {
    if (!dir_) dir_ = std::make_unique<qt::TempDir>();
    return dir_->path();
  }
  std::string home() const { return base_ + "/diag/kalvo/db/db1"; }
  dbgrhvdctx *hvd() { return static_cast<dbgrhvdctx *>(ctx_->hvdctx); }

  // Runs body under the kernel's protection: the code of the error it
  // raised (0 when none), the error stack's text in *text then; the stack
  // is cleared either way.
  template <class F>
  int protect(F &&body, std::string *text) {
    int err = 0;
    kge_protect(ctx_->gp, body, [&](int) {
      err = kgegec(ctx_->gp, 1);
      *text = kge_stack_text(ctx_->gp);
    });
    kgeres_where(ctx_->gp, "test");
    return err;
  }

  // Runs body in the context's error frame: 0, or the number of the newest
  // error it left (the frame's code when the stack holds no number), the
  // stack's text in *text then, and the stack cleared.
  template <class F>
  int run_newest(F &&body, std::string *text) {
    int err = dbgc_protect(ctx_, body);
    if (!err) return 0;
    int32_t top = kgeerr(ctx_->gp, kgetop(ctx_->gp) - 1);
    *text = take_errors();
    return top ? top : err;
  }

  // The error stack as text, then cleared.
  std::string take_errors() {
    std::string s = kge_stack_text(ctx_->gp);
    kgeres_where(ctx_->gp, "test");
    return s;
  }

 private:
  mutable std::unique_ptr<qt::TempDir> dir_;
  std::string base_;
  dbgc *ctx_ = nullptr;
  int rc_ = -1;
};

// Forks a child whose own context opens base on a thread of its own, as
// every test repository runs, and exits with body's answer there (3 when
// the base does not open). Answers the child's pid, -1 when fork failed.
inline pid_t fork_child(const std::string &base, const std::function<int(Repo &)> &body) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  std::thread t([&] {
    RepoOpts o;
    o.base = base.c_str();
    Repo child(o);
    if (child.rc()) _exit(3);
    _exit(body(child));
  });
  t.join();
  _exit(9);
}

// A print callback of the context (printf_out) that gathers its output.
inline std::string &printed() {
  static std::string out;
  return out;
}
using qt::vappend;
// A print or trace hook of the context that collects into *Out.
template <std::string *Out>
inline constexpr auto capture_into = qt::print_into<Out, int, kgsmp>;
// A typed-print hook (typed_out) that collects into *Out.
template <std::string *Out>
inline constexpr auto typed_capture_into = qt::typed_print_into<Out, int, kgsmp>;
inline int print_capture(kgsmp *, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vappend(printed(), fmt, ap);
  va_end(ap);
  return 0;
}

// Sends what the context layer writes to the alert log to Record for the
// life of the object, Out cleared first.
template <std::vector<std::string> *Out, auto Record>
class AlertCapture {
 public:
  AlertCapture() : old_(dbgc_hook.alert_write) {
    Out->clear();
    dbgc_hook.alert_write = Record;
  }
  ~AlertCapture() { dbgc_hook.alert_write = old_; }
  AlertCapture(const AlertCapture &) = delete;
  AlertCapture &operator=(const AlertCapture &) = delete;

 private:
  decltype(dbgc_hook.alert_write) old_;
};

// The context's service table with another trace_printf (its trace
// writer's output) for the life of the object.
class TracePrintf {
 public:
  TracePrintf(kgsmp *gp, decltype(kgsf::trace_printf) fn) : gp_(gp), saved_(gp->kgsfpt_), table_(*saved_) {
    table_.trace_printf = fn;
    gp_->kgsfpt_ = &table_;
  }
  ~TracePrintf() { gp_->kgsfpt_ = saved_; }
  TracePrintf(const TracePrintf &) = delete;
  TracePrintf &operator=(const TracePrintf &) = delete;

 private:
  kgsmp *gp_;
  const kgsf *saved_;
  kgsf table_;
};

// Sets an environment variable for the life of the object.
class Env {
 public:
  Env(const char *name, const char *value) : name_(name) {
    if (const char *v = getenv(name)) had_ = true, old_ = v;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  Env(const char *name, const std::string &value) : Env(name, value.c_str()) {}
  ~Env() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

}  // namespace rt

#endif
