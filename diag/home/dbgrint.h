// Helpers shared by the modules of the repository file layer only: the
// wait brackets, home parsing and the private-base check. What the layers
// above use is in dbgrapi.h, included here.
#ifndef QUILL_DIAG_HOME_DBGRINT_H
#define QUILL_DIAG_HOME_DBGRINT_H

#include <cstring>
#include <sys/stat.h>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgr.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

// Brackets a wait of the file layer with the host's wait hooks: only when
// the generic context has a shared context and the host offers both hooks.
// timeout is in hundredths of a second.
class dbgr_wait {
 public:
  dbgr_wait(kgsmp *gp, int32_t kgsms::*event, uint32_t timeout, const char *where) : gp_(gp) {
    const kgsf *sf = gp ? gp->kgsfpt_ : nullptr;
    ws_ = sf ? sf->wait_services : nullptr;
    if (!gp || !gp->kgsmsp_ || !ws_ || !ws_->begin_wait_kgsfws || !ws_->end_wait_kgsfws) {
      ws_ = nullptr;
      return;
    }
    memset(&rec_, 0, sizeof rec_);
    rec_.tag_kgsfwrec = 31321;
    rec_.event_kgsfwrec = gp->kgsmsp_->*event;
    rec_.flag_kgsfwrec = 1;
    rec_.timeout_kgsfwrec = timeout;
    rec_.where_kgsfwrec = where;
    ws_->begin_wait_kgsfws(gp_, &rec_);
  }
  ~dbgr_wait() { end(); }
  void end() {
    if (ws_) ws_->end_wait_kgsfws(gp_, &rec_);
    ws_ = nullptr;
  }
  dbgr_wait(const dbgr_wait &) = delete;
  dbgr_wait &operator=(const dbgr_wait &) = delete;

 private:
  kgsmp *gp_;
  const kgsfws *ws_;
  kgsfwrec rec_;
};

// Parses a home path; a literal one (read back from stored data) is taken
// as written, without expansion.
uint32_t dbgr_parse_home(dbgc *ctx, hvdhome *home, const char *text, bool literal);
// A per-user base as found by lstat: our own real directory, mode at most
// 0700.
bool dbgr_private_dir(const struct stat &st);

#endif
