// Disk-file layer, Linux half: asynchronous submission, completion handling
// and the polls and waits over it.
#include "osd/sskgfrint.h"

using namespace sskgfrint;

extern "C" {

namespace {
// The write seam sees each asynchronous write as it sees a synchronous
// one, before the kernel does: an errno refuses it, a lower length makes
// it a short write.
int seam_write(struct iocb *cb) {
  // The power-cut point comes before the fault hook, so a write the hook goes on to refuse has
  // already counted as a step.
  if (cb->aio_lio_opcode == IO_CMD_PWRITE) sskgfr_pc_point('W', cb->aio_fildes, nullptr);
  if (cb->aio_lio_opcode != IO_CMD_PWRITE || !g_faults || !g_faults->write) return 0;
  // The hook works on a copy of the length: a lower value is taken over into the request, a higher
  // one has no effect.
  size_t len = cb->u.c.nbytes;
  if (int err = g_faults->write(cb->aio_fildes, &len, uint64_t(cb->u.c.offset))) return err;
  if (len < cb->u.c.nbytes) cb->u.c.nbytes = len;
  return 0;
}
}  // namespace

// Submits one request through the kernel block inside sys. Returns 0 once the kernel has taken it,
// else -1 with errno set. At the context's limit it fails with EAGAIN before touching sys; the
// later failures put aiostate back to 0, so the block does not look in flight.
int skgfr_aiorw64(skgfrctx *ctx, int fd, void *buf, size_t len, uint64_t offset,
                  skgfiosbsys *sys, int write) {
  if (ctx->aiopend >= ctx->aiolimit) {
    errno = EAGAIN;
    return -1;
  }
  SKGFR_TRC(ctx, "skgfr_prep_io: siosb=%lx fd=%d buf=%lx count=%d offset=%d type=%d\n", P(sys), fd,
            P(buf), int(len), int(offset), write ? 1 : 0);
  struct iocb *cb = &sys->iocb;
  if (write) io_prep_pwrite(cb, fd, buf, len, (long long)offset);
  else io_prep_pread(cb, fd, buf, len, (long long)offset);
  // skgfr_reap64 finds the request again through the data value the kernel hands back. It has to
  // be set after the io_prep call, which clears the whole block.
  cb->data = cb;
  sys->aiores = 0;
  sys->aiostate = 2;
  if (int err = seam_write(cb)) {
    sys->aiostate = 0;
    errno = err;
    return -1;
  }
  SKGFR_TRC(ctx, "skgfr_aiorw64:aiocb=%lx type=%d\n", P(cb), write ? 1 : 0);
  // Asked after the write seam, so a write refused there does not reach this hook.
  if (g_rfaults && g_rfaults->submit) {
    if (int err = g_rfaults->submit(1)) {
      sys->aiostate = 0;
      errno = err;
      return -1;
    }
  }
  struct iocb *list[1] = {cb};
  int r = io_submit(ctx->aioctx, 1, list);
  SKGFR_TRC(ctx, "skgfr_aiorw64:io_submit returned %d %d\n", r, 1);
  if (r != 1) {
    sys->aiostate = 0;
    // io_submit returns a negative errno rather than setting errno: -22 becomes EINVAL. A result
    // of 0, nothing taken, is reported as EAGAIN.
    errno = r < 0 ? -r : EAGAIN;
    return -1;
  }
  ctx->aiopend++;
  SKGFR_TRC(ctx, "skgfr_aiorw64: aiopend_skgfrctx=%d\n", ctx->aiopend);
  return 0;
}

// Submits a list of prepared requests, each embedded in a skgfiosbsys since its state is found by
// sskgfr_sysof. A return of -1 does not mean that nothing went: the leading blocks may be in
// flight, so the caller must look at each block's aiostate.
int skgfr_lio_listio64(skgfrctx *ctx, int mode, struct iocb **list, int count, uint32_t) {
  if (mode == 0) {
    errno = ENOSYS;
    return -1;
  }
  if (mode != 1) {
    errno = EINVAL;
    return -1;
  }
  // Takes no more than the context has room for. With a limit of 128, 120 pending and count 16, n
  // is 8: if the kernel takes those, the last 8 blocks go to state 0 and the call ends with -1 and
  // EAGAIN.
  int n = std::min(count, ctx->aiolimit - ctx->aiopend);
  for (int i = 0; i < n; i++)
    SKGFR_TRC(ctx, "skgfr_lio_listio64:aiocb=%lx type=%d\n", P(list[i]), int(list[i]->aio_lio_opcode));
  // A write the seam refuses fails alone: those before it go, those after
  // it are not submitted, as a run of single writes would stop there.
  int refused = -1, refusal = 0;
  for (int i = 0; i < n && refused < 0; i++)
    if (int err = seam_write(list[i])) refused = i, refusal = err;
  // Cuts the batch just before the refused write: a refusal at index 2 leaves blocks 0 and 1 to
  // submit.
  if (refused >= 0) n = refused;
  int r = 0;
  if (n >= 1 && g_rfaults && g_rfaults->submit) {
    if (int err = g_rfaults->submit(n)) {
      // The hook refuses the whole submission, so all count blocks are reset, including those
      // beyond n.
      for (int i = 0; i < count; i++) sskgfr_sysof(list[i])->aiostate = 0;
      errno = err;
      return -1;
    }
  }
  if (n >= 1) {
    r = io_submit(ctx->aioctx, n, list);
    SKGFR_TRC(ctx, "skgfr_lio_listio64:io_submit returned %d %d %d\n", r, n, count);
    if (r > 0) ctx->aiopend += r;
  }
  SKGFR_TRC(ctx, "skgfr_lio_listio: aiopend_skgfrctx=%d\n", ctx->aiopend);
  int submitted = r > 0 ? r : 0;
  for (int i = submitted; i < count; i++) sskgfr_sysof(list[i])->aiostate = 0;
  // The refusal is recorded as a completed request with a negative result, but not before all the
  // writes ahead of it have gone. If the kernel took fewer, the refused block stays in state 0
  // with the rest and the caller gets the ordinary submission error.
  if (refused >= 0 && submitted == refused) {
    skgfiosbsys *sys = sskgfr_sysof(list[refused]);
    sys->aiostate = 1;
    sys->aiores = -refusal;
    errno = refusal;
    return -1;
  }
  if (submitted == count) return 0;
  errno = r == -EINVAL ? EINVAL : EAGAIN;
  return -1;
}

// Maps the request state to an error code: 0 is not submitted (EAGAIN), 2 is in flight
// (EINPROGRESS), and 1 is complete, where a stored result of -5 comes back as 5 and a byte count
// as 0.
int skgfr_error64(skgfrctx *ctx, struct iocb *cb) {
  if (!cb) {
    errno = EINVAL;
    return -1;
  }
  skgfiosbsys *sys = sskgfr_sysof(cb);
  switch (sys->aiostate) {
    case 0: return EAGAIN;
    case 1:
      if (sys->aiores >= 0) return 0;
      SKGFR_TRC(ctx, "skgfr_error64: aiocb=%lx complete error=%ld\n", P(cb), long(-sys->aiores));
      return -sys->aiores;
    case 2: return EINPROGRESS;
    default:
      errno = EINVAL;
      return -1;
  }
}

long skgfr_return64(skgfrctx *ctx, struct iocb *cb) {
  skgfiosbsys *sys = sskgfr_sysof(cb);
  switch (sys->aiostate) {
    case 1:
      if (sys->aiores >= 0) return sys->aiores;
      SKGFR_TRC(ctx, "skgfr_return64: aiocb=%lx complete error=%ld\n", P(cb), long(-sys->aiores));
      errno = -sys->aiores;
      return -1;
    // A request in flight gives -EINPROGRESS as the value itself, unlike the other failures, which
    // give -1 and set errno.
    case 2: return -EINPROGRESS;
    default:
      errno = EINVAL;
      return -1;
  }
}

// Writes the limit warning to the host's trace. SKGFR_EAGAINWARN silences later calls, and
// skgfrciohdlr shares the flag, so its own EAGAIN warning silences this one too. The flag is set
// after both kernel figures were read; if either cannot be read, the next call prints the first
// line again.
void skgfr_aio_warning(skgfrctx *ctx) {
  if (!sskgfr_cbtracing(ctx) || (ctx->flags & SKGFR_EAGAINWARN)) return;
  SKGFR_CBTRC(ctx, "WARNING:io_submit failed due to kernel limitations MAXAIO for process=%d pending aio=%d\n",
              ctx->aiolimit, ctx->aiopend);
  long mx, nr;
  if (!readnum("/proc/sys/fs/aio-max-nr", &mx) || !readnum("/proc/sys/fs/aio-nr", &nr)) return;
  SKGFR_CBTRC(ctx, "WARNING:asynch I/O kernel limits is set at AIO-MAX-NR=%d AIO-NR=%d\n", int(mx), int(nr));
  ctx->flags |= SKGFR_EAGAINWARN;
}

namespace {

// Bytes a request block transfers (a vector's pair lengths added up).
size_t cbbytes(const struct iocb *cb) {
  if (cb->aio_lio_opcode == IO_CMD_PREADV || cb->aio_lio_opcode == IO_CMD_PWRITEV) {
    const struct iovec *v = static_cast<const struct iovec *>(cb->u.v.vec);
    size_t n = 0;
    for (size_t i = 0; i < size_t(cb->u.v.nr); i++) n += v[i].iov_len;
    return n;
  }
  return cb->u.c.nbytes;
}

}  // namespace

// Completes a request in up to two stages. Flag 0x1 appends it to donelist and 0x2 works out its
// final status. With 0x1 alone, qstatus bit 0x4 marks the second stage as owed, and reaped later
// calls back with 0x2 to settle it; 0x3 does both at once.
void skgfrciohdlr(skgfrctx *ctx, skgfiosbsys *sys, struct iocb *cb, int err, uint32_t flags) {
  skgfiosb *sb = sskgfr_iosbof(sys);
  if (flags & 0x1) {
    skgfrlnk *head = &ctx->donelist;
    sys->link.next = head;
    sys->link.prev = head->prev;
    head->prev->next = &sys->link;
    head->prev = &sys->link;
    ctx->aiodone++;
    SKGFR_TRC(ctx, "skgfrciohdlr:  added iosb=0x%lx to done list\n", P(sb));
    if (!(flags & 0x2)) {
      sys->qstatus |= 0x4;
      SKGFR_TRC(ctx, "skgfrciohdlr: setting CIOHDLR bit on  iosb=0x%lx\n", P(sb));
      return;
    }
  }
  // Callers may leave sb->se null; the spare record then takes the error details and sb->status
  // alone carries the outcome.
  slerc spare{};
  slerc *se = sb->se ? sb->se : &spare;
  slercClear(se);
  se->slercerrno = err;
  const size_t want = cbbytes(cb);
  // The redo runs the transfer again with blocking calls from the request's own buffer and offset.
  // With SKGFR_SYNCREDO set this happens whatever the asynchronous result was, success included.
  if ((ctx->flags & SKGFR_SYNCREDO) || err == EAGAIN) {
    if (!(ctx->flags & SKGFR_EAGAINWARN)) {
      SKGFR_ALERT(ctx, "WARNING:ASYNCH I/O failed with EAGAIN error. Trying synchrnously \n");
      SKGFR_CBTRC(ctx, "WARNING:ASYNCH I/O failed with EAGAIN error. Trying synchrnously \n");
      ctx->flags |= SKGFR_EAGAINWARN;
    }
    const bool write = cb->aio_lio_opcode == IO_CMD_PWRITE || cb->aio_lio_opcode == IO_CMD_PWRITEV;
    size_t done = 0;
    ssize_t r;
    if (cb->aio_lio_opcode == IO_CMD_PREADV || cb->aio_lio_opcode == IO_CMD_PWRITEV)
      r = sskgfr_vio(cb->aio_fildes, static_cast<const struct iovec *>(cb->u.v.vec), cb->u.v.nr,
                     cb->u.v.offset, write, &done);
    else
      r = sskgfr_pio(cb->aio_fildes, cb->u.c.buf, cb->u.c.nbytes, cb->u.c.offset, write, &done);
    if (r >= 0 && size_t(r) == want) {
      if (sb->tim) *sb->tim = sskgfr_elapsed(sys->aiostart, sskgfr_now());
      sb->status = SKGF_ST_DONE;
      skgfr_setwrc(ctx, sb);
    } else {
      // A failed call records its errno; a transfer that merely ended short records 0, with the
      // bytes moved and the bytes wanted in the location words.
      sskgfr_err(se, 27072, r < 0 ? errno : 0, 6, uint32_t(r), uint32_t(want));
      sb->status = SKGF_ST_FAILED;
    }
  } else if (err == 0) {
    long res = skgfr_return64(ctx, cb);
    // A vector's nbytes counts buffers; its transfer is checked in bytes.
    if (res < 0 || size_t(res) != want) {
      SKGFR_TRC(ctx, "skgfrciohdlr: oer(27085) iosb=%lx aiocb=%lx\n", P(sb), P(cb));
      sskgfr_err(se, 27085, 0, uint32_t(res), sys->nbytes);
      sb->status = SKGF_ST_FAILED;
    } else {
      if (sb->tim) *sb->tim = sskgfr_elapsed(sys->aiostart, sskgfr_now());
      sb->status = SKGF_ST_DONE;
      skgfr_setwrc(ctx, sb);
    }
  } else {
    sskgfr_err(se, 27061, err, uint32_t(sys->aiores), sys->nbytes);
    sb->status = SKGF_ST_FAILED;
  }
  SKGFR_TRC(ctx, "skgfrciohdlr: clearing CIOHDLR bit on  iosb=0x%lx\n", P(sb));
  // Clears the owed mark, so that taking the block off donelist does not complete it a second
  // time.
  sys->qstatus &= ~0x4u;
}

int skgfr_reap64(skgfrctx *ctx, struct timespec *tmo, int minimum, struct iocb **outlist,
                 uint32_t, int *outcount, int deferred) {
  *outcount = 0;
  if (ctx->aiopend == 0) return 0;
  // Cleared so that an old errno is not mistaken for the cause when the wait returns a bare -1.
  errno = 0;
  struct io_event ev[128];
  int r = g_getevents ? g_getevents(ctx->aioctx, minimum, 128, ev, tmo)
                      : io_getevents(ctx->aioctx, minimum, 128, ev, tmo);
  SKGFR_TRC(ctx, "skgfr_reap64: io_getevents returned %d\n", r);
  if (r <= 0) {
    SKGFR_TRC(ctx, "skgfr_reap64: errno %d\n", errno);
    if (r < 0) {
      // Accepts both error styles: a negative errno as the result (-4 gives EINTR), or -1 with the
      // cause in errno. ETIMEDOUT is then handled like a wait that returned no events.
      int err = r == -1 ? (errno ? errno : -r) : -r;
      if (err != ETIMEDOUT) {
        errno = err;
        return -1;
      }
    }
    // Waits of 600 seconds or more end in ETIME, shorter ones in EAGAIN. skgfrliopo relies on this
    // to tell an expired slice of an endless wait from an ordinary timeout.
    if (tmo && tmo->tv_sec > 599) {
      SKGFR_ALERT(ctx, "WARNING:io_getevents timed out %d sec\n", int(tmo->tv_sec));
      SKGFR_CBTRC(ctx, "WARNING:io_getevents timed out %d sec\n", int(tmo->tv_sec));
      errno = ETIME;
      return -1;
    }
    errno = EAGAIN;
    return -1;
  }
  for (int i = 0; i < r; i++) {
    struct iocb *cb = static_cast<struct iocb *>(ev[i].data);
    skgfiosbsys *sys = sskgfr_sysof(cb);
    SKGFR_TRC(ctx, "skgfr_reap64: aiocb=%lx key=%d error=%ld\n", P(cb), sys->aiostate, long(ev[i].res));
    sys->aiostate = 1;
    sys->aiores = int32_t(long(ev[i].res));
    skgfrciohdlr(ctx, sys, cb, skgfr_error64(ctx, cb), deferred ? 0x1 : 0x3);
    // More than minimum events can arrive, so outlist needs room for 128 entries.
    if (outlist) outlist[i] = cb;
  }
  ctx->aiopend -= r;
  SKGFR_TRC(ctx, "skgfr_reap64: aiopend_skgfrctx=%d\n", ctx->aiopend);
  *outcount = r;
  // Falling short of minimum returns -1 although the events received were processed and counted in
  // outcount; callers must add that count before looking at the error.
  if (r >= minimum) return r;
  errno = ctx->aiopend ? EAGAIN : E2BIG;
  return -1;
}

// Waits until one of the listed requests is complete or count completions have been reaped, and
// returns how many it reaped. Null entries are skipped. Completions are reaped deferred, so their
// final status is settled when they are taken off donelist.
int skgfr_suspend64(skgfrctx *ctx, struct iocb **list, int count, struct timespec *tmo) {
  SKGFR_TRC(ctx, "skgfr_suspend64: nent %d\n", count);
  int total = 0;
  for (;;) {
    for (int i = 0; list && i < count; i++) {
      if (!list[i]) continue;
      skgfiosbsys *sys = sskgfr_sysof(list[i]);
      if (sys->aiostate == 1) {
        SKGFR_TRC(ctx, "skgfr_suspend64: aiocb=%lx key=%d count=%ld\n", P(list[i]), sys->aiostate,
                  long(sys->aiores));
        return total;
      }
    }
    if (total >= count || ctx->aiopend == 0) return total;
    int got = 0;
    int r = skgfr_reap64(ctx, tmo, 1, nullptr, 0, &got, 1);
    total += got;
    if (r < 0 && got == 0) return total;
  }
}

namespace {

// Moves up to max status blocks completed at submission onto donelist, the
// oldest first; returns how many moved.
int movesyncdone(skgfrctx *ctx, int max) {
  int moved = 0;
  while (moved < max && ctx->syncdone.next != &ctx->syncdone) {
    skgfrlnk *l = ctx->syncdone.prev;
    sskgfr_lnkunlink(l);
    // The cast from link to status block holds only while link is the first member of skgfiosbsys.
    skgfiosbsys *sys = reinterpret_cast<skgfiosbsys *>(l);
    skgfiosb *sb = sskgfr_iosbof(sys);
    sb->status = SKGF_ST_DONE;
    skgfr_setwrc(ctx, sb);
    l->next = &ctx->donelist;
    l->prev = ctx->donelist.prev;
    ctx->donelist.prev->next = l;
    ctx->donelist.prev = l;
    // Blocks completed at submission are counted in aiopend until they move here, so the count
    // passes from pending to done.
    ctx->aiopend--;
    ctx->aiodone++;
    moved++;
  }
  return moved;
}

// Takes a status block off donelist and hands it to the caller.
void reaped(skgfrctx *ctx, skgfiosbsys *sys) {
  // Settles the status of a block reaped deferred before the caller gets to see it.
  if (sys->qstatus & 0x4) skgfrciohdlr(ctx, sys, &sys->iocb, skgfr_error64(ctx, &sys->iocb), 0x2);
  sskgfr_lnkunlink(&sys->link);
  ctx->aiodone--;
  // Marks the block as handed over; skgfrchk returns at once when it finds this bit.
  sys->qstatus |= 0x1;
  if (sys->iovsys) sys->iovsys->aiopend--;
}

// Hundredths of a second into a kernel timeout.
struct timespec hundredths(int64_t t) {
  // For example, 250 gives 2 seconds and 500000000 nanoseconds.
  struct timespec ts;
  ts.tv_sec = time_t(t / 100);
  ts.tv_nsec = long(t % 100) * 10000000L;
  return ts;
}

}  // namespace

// Reaps until count requests are in, none is pending or the time is up. A negative timeout waits
// in slices of 600 seconds, 0 polls once. Returning 0 does not promise count completions: timeouts
// and errors end here too, the errors recorded in se.
int skgfrliopo(slerc *se, skgfrctx *ctx, int count, int, int interruptible, int timeout) {
  if (count == 0) return 1;
  const bool endless = timeout < 0;
  int64_t left = endless ? 0 : timeout;  // hundredths still to wait
  struct timespec ts = endless ? timespec{600, 0} : hundredths(left);
  int64_t slicelimit = -1;
  int64_t slices = 0;
  int got = 0;
  while (ctx->aiopend > 0 && got < count) {
    const bool timed = !endless && left > 0;
    const uint64_t start = timed ? sltrgatime64() / 10 : 0;
    // Asking for more than is pending could not be satisfied, and 128 is the size of the event
    // array in skgfr_reap64.
    int min = std::min({count - got, 128, int(ctx->aiopend)});
    int n = 0;
    int r = skgfr_reap64(ctx, &ts, min, nullptr, 0, &n, 0);
    // Saved at once, before the clock reading below can change errno.
    int err = errno;
    got += n;
    bool usedup = false;
    if (timed) {
      uint64_t now = sltrgatime64() / 10;
      // A clock that stepped back counts as no time passed, so the remaining wait does not grow.
      left -= int64_t(now >= start ? now - start : 0);
      if (left <= 0) {
        left = 0;
        usedup = true;
      }
      ts = hundredths(left);
    }
    if (r >= 0) {
      if (usedup || timeout == 0) return 0;
      continue;
    }
    switch (err) {
      case EINTR:
        if (interruptible) return 1;
        if (usedup || timeout == 0) return 0;
        continue;
      case EAGAIN:
      case ENOMEM:
        return 0;
      case ETIME:
        if (!endless) return 0;
        // The limit is looked up at the first expired slice. Without a parameter lookup it is 100
        // slices; an unknown name or a value of 0 or less makes it 1, so the first 600-second
        // slice ends the wait with 27062. Progress between slices does not reset the count.
        if (slicelimit < 0) {
          if (!ctx->cbk || !ctx->cbk->getparam_skgcb) slicelimit = 100;
          else if (!sskgfr_getnum(ctx, "_aiowait_timeouts", &slicelimit, 1, 0) || slicelimit <= 0)
            slicelimit = 1;
        }
        if (++slices >= slicelimit) {
          sskgfr_err(se, 27062);
          return 0;
        }
        continue;
      default:
        sskgfr_err(se, 27083, err);
        return 0;
    }
  }
  return 0;
}

int skgfospo(slerc *se, skgfrctx *ctx, int count, int wait, uint32_t flags, int timeout) {
  slercClear(se);
  if (ctx->aiopend == 0) return 0;
  // Blocks completed at submission are moved first, since the kernel has no event for them. If
  // they do not cover count, the kernel is asked for the rest alone: count 5 with 2 moved waits
  // for 3.
  int moved = movesyncdone(ctx, count);
  if (moved >= count) return 0;
  return skgfrliopo(se, ctx, count - moved, wait, (flags & 0x2) != 0, timeout);
}

skgfiosb *skgfgiod(skgfrctx *ctx) {
  // An empty list points to itself. Blocks are appended at the tail and taken from the head, so
  // they come out in the order they were queued.
  if (ctx->donelist.next == &ctx->donelist) return nullptr;
  skgfiosbsys *sys = reinterpret_cast<skgfiosbsys *>(ctx->donelist.next);
  skgfiosb *sb = sskgfr_iosbof(sys);
  reaped(ctx, sys);
  SKGFR_TRC(ctx, "skgfgiod: removed iosb=0x%lx from done list\n", P(sb));
  if (sskgfr_tracing(ctx)) skgftis(ctx, sb);
  return sb;
}

void skgfrchk(skgfrctx *ctx, skgfiosb *sb) {
  SKGFR_TRC(ctx, "skgfrchk(ctx=0x%lx, iosb=0x%lx)\n", P(ctx), P(sb));
  if (sb->sys.qstatus & 0x1) return;
  // Once syncdone has been emptied, a block whose link does not point to itself must be on
  // donelist, which reaped needs for its count of finished blocks.
  movesyncdone(ctx, INT32_MAX);
  // A block still in flight is linked to itself.
  if (sb->sys.link.next != &sb->sys.link) reaped(ctx, &sb->sys);
}

// Returns 1 with a finished block in out, 2 when none is ready, 3 when the wait was interrupted
// and 4 on a recorded error. After a timeout one finished block is enough for 1, even if count was
// higher; out is written in that case alone.
int skgfrwat(slerc *se, skgfrctx *ctx, int count, skgfiosb **out, uint32_t wait, int timeout) {
  SKGFR_TRC(ctx, "skgfrwat(se=0x%lx, ctx=0x%lx, cnt=%d, iosb=0x%lx, wcx=0x%x, tmo=%d)\n", P(se),
            P(ctx), count, P(out), wait, timeout);
  slercClear(se);
  if (ctx->aiodone < count && ctx->aiopend > 0) {
    if (skgfospo(se, ctx, count, int(wait), wait ? 0x2 : 0, timeout)) return 3;
    if (se->slercoer) return 4;
  }
  skgfiosb *sb = skgfgiod(ctx);
  if (!sb) return 2;
  *out = sb;
  return 1;
}

int skgfnxtio(slerc *se, skgfrctx *ctx, skgfiosb **out) {
  SKGFR_TRC(ctx, "skgfnxtio(se=0x%lx, ctx=0x%lx, ppiosb=0x%lx)\n", P(se), P(ctx), P(out));
  slercClear(se);
  skgfiosb *sb = skgfgiod(ctx);
  *out = sb;
  // A return of 1 with a null block means requests are still pending but none is ready; 2 means
  // nothing is left to collect.
  if (sb || ctx->aiopend > 0) return 1;
  return 2;
}

}  // extern "C"
