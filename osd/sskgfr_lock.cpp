// Disk-file layer, Linux half: whole-file locks.
#include "osd/sskgfrint.h"

using namespace sskgfrint;

extern "C" {

namespace {

// A length of 0 reaches from the start to the end of the file however far it grows, so one lock
// covers later extensions too.
struct flock64 wholefile(short type) {
  struct flock64 fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fl;
}

}  // namespace

// Does not wait for a lock: a conflict is reported at once as 27086, with the holder's process id
// where it can be found.
void skgfglk(slerc *se, skgfrctx *ctx, skgfiov *iov, int share) {
  SKGFR_TRC(ctx, "skgfglk(se=0x%lx, ctx=0x%lx, iov=0x%lx, mode=%s)\n", P(se), P(ctx), P(iov),
            share ? "SHARE" : "EXCL");
  slercClear(se);
  if (iov->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, 11, iov->sys.seal);
    return;
  }
  int fd = iov->sys.fd;
  // The kernel grants a read lock only on a descriptor open for reading and a write lock only on
  // one open for writing, so the access mode is checked first.
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0) {
    sskgfr_err(se, 27088, errno, 10);
    return;
  }
  short type = share ? F_RDLCK : F_WRLCK;
  int acc = fl & O_ACCMODE;
  if (share && acc == O_WRONLY) {
    sskgfr_err(se, 27087, 0, 9);
    return;
  }
  if (!share && acc == O_RDONLY) type = F_RDLCK;  // read-only: the best it can hold
  struct flock64 lk = wholefile(type);
  if (fcntl(fd, F_SETLK64, &lk) == 0) return;
  // F_GETLK may overwrite errno, and the reason for the refusal is what must be reported.
  int seterr = errno;
  struct flock64 q = wholefile(type);
  if (fcntl(fd, F_GETLK64, &q) != 0) {
    sskgfr_err(se, 27086, seterr, 9, uint32_t(errno));
    return;
  }
  // The holder can let go between the two calls, in which case there is no process id to give.
  if (q.l_type == F_UNLCK) {
    sskgfr_err(se, 27086, seterr, 10);
    return;
  }
  sskgfr_err(se, 27086, seterr, 8, uint32_t(q.l_pid));
}

void skgfrlk(slerc *se, skgfrctx *ctx, skgfiov *iov) {
  SKGFR_TRC(ctx, "skgfglk(se=0x%lx, ctx=0x%lx, iov=0x%lx)\n", P(se), P(ctx), P(iov));
  slercClear(se);
  if (iov->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, 12, iov->sys.seal);
    return;
  }
  struct flock64 lk = wholefile(F_UNLCK);
  if (fcntl(iov->sys.fd, F_SETLK64, &lk) != 0) sskgfr_err(se, 27089, errno, 11);
}

// Judges by the code that skgfglk left in se, so call it before se is cleared or reused.
int skgfglk_failure_check(slerc *se, skgfrctx *, skgfiov *, int) {
  return se->slercoer == 27086 ? 15 : 1;
}

}  // extern "C"
