// Disk-file layer, Linux half: the header block of an open file (update,
// snapshot name) and the readers of a named file's header.
#include "osd/sskgfrint.h"

using namespace sskgfrint;

extern "C" {

// Builds block 0 from the fib and writes it over the start of the file. Failures are reported
// through se alone.
void skgfrupd_blk0_v10(slerc *se, skgfrctx *ctx, skgfiov *iov) {
  SKGFR_TRC(ctx, "skgfrhblk(se=0x%lx, ctx=0x%lx, iov=0x%lx)\n", P(se), P(ctx), P(iov));
  se->slercoer = 0;
  if (iov->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, 2, iov->sys.seal);
    return;
  }
  skgffib *fib = iov->fib;
  // Without a logical block size, the offset of block 1 serves, since block 0 fills exactly the
  // space before it.
  uint32_t bs = fib->lblksiz ? fib->lblksiz : fib->sys.blk1off;
  Work w;
  if (!w.alloc(bs)) {
    sskgfr_err(se, 27044, errno, 9);
    return;
  }
  // The write below passes -1 instead of an offset, so the position has to be set here.
  if (lseek64(iov->sys.fd, 0, SEEK_SET) < 0) {
    sskgfr_err(se, 27043, errno, 6);
    return;
  }
  uint8_t *b = w.b();
  b[1] = sskgfr_fmtcode(bs);
  sskgfr_put32(b, 20, bs);
  sskgfr_put32(b, 4, SKGFR_MARKER);
  sskgfr_put32(b, 24, uint32_t(fib->filsiz));
  sskgfr_put32(b, 28, SKGFR_MAGIC);
  sskgfr_put32(b, 32, fib->sys.uftype);
  // The checksum is computed over the finished block, so any new field must be stored before this
  // line.
  if (ctx && ctx->cbk && ctx->cbk->bhxor_skgcb) sskgfr_put16(b, 16, ctx->cbk->bhxor_skgcb(b, bs));
  size_t done = 0;
  if (sskgfr_pio(iov->sys.fd, b, bs, -1, true, &done) != ssize_t(bs)) sskgfr_err(se, 27044, errno, 10);
}

// Reads the size-byte header block that holds the snapshot name into w;
// false with se set when size cannot hold the name or the read fails.
static bool sskgfr_read_snaphdr(slerc *se, skgfiov *iov, size_t size, Work &w) {
  se->slercoer = 0;
  size_t done = 0;
  // A size equal to SKGFR_SNAPNAME_OFF passes and leaves no room for a name; skgfr_getsfile then
  // returns an empty string.
  if (size < SKGFR_SNAPNAME_OFF || size > kMaxBlk || !w.alloc(kMaxBlk)) {
    sskgfr_err(se, 27047, EINVAL, 5);
    return false;
  }
  if (sskgfr_pio(iov->sys.fd, w.p, size, 0, false, &done) != ssize_t(size)) {
    sskgfr_err(se, 27047, errno, 5);
    return false;
  }
  return true;
}

void skgfr_getsfile(slerc *se, uint32_t, skgfiov *iov, size_t size, char *outname) {
  Work w;
  if (!sskgfr_read_snaphdr(se, iov, size, w)) return;
  size_t room = std::min<size_t>(SKGFR_SNAPNAME_MAX, size - SKGFR_SNAPNAME_OFF);
  const char *name = reinterpret_cast<const char *>(w.b() + SKGFR_SNAPNAME_OFF);
  size_t n = strnlen(name, room);
  // A name that fills its area has no terminator and loses its last byte to make room for one.
  // outname therefore needs at most SKGFR_SNAPNAME_MAX bytes, or one byte if room is 0.
  if (n == room && n) n--;
  memcpy(outname, name, n);
  outname[n] = '\0';
}

// Reads the block, changes it in memory and writes it back whole, so the other header fields
// survive.
void skgfr_putsfile(slerc *se, skgfrctx *ctx, skgfiov *iov, size_t size, const char *name,
                    size_t namelen) {
  Work w;
  if (!sskgfr_read_snaphdr(se, iov, size, w)) return;
  // The name must fit its area inside the block.
  if (namelen > SKGFR_SNAPNAME_MAX || SKGFR_SNAPNAME_OFF + namelen > size) {
    sskgfr_err(se, 27044, EINVAL, 10);
    return;
  }
  uint8_t *b = w.b();
  // Sets bit 0 of the word at offset 36 and keeps its other bits.
  sskgfr_put32(b, 36, sskgfr_get32(b, 36) | 1);
  memcpy(b + SKGFR_SNAPNAME_OFF, name, namelen);
  if (ctx && ctx->cbk && ctx->cbk->bhxor_skgcb) {
    // The block just read still holds its old checksum, which must be zeroed so that it does not
    // enter the new one.
    sskgfr_put16(b, 16, 0);
    sskgfr_put16(b, 16, ctx->cbk->bhxor_skgcb(b, size));
  }
  size_t done = 0;
  if (sskgfr_pio(iov->sys.fd, b, size, 0, true, &done) != ssize_t(size)) sskgfr_err(se, 27044, errno, 10);
}

namespace {

// Reads the header of a named file; loc holds the location words of one
// caller (skgfgb1off or skgfglbsz).
struct HdrLoc {
  // The numbers go to sskgfr_err as location values, so the same failure can be told apart by
  // caller.
  uint32_t nrm, stat, rsz, open, seek, shortread, invalid, close;
};

// Returns the block size stored at offset 20 of the header, or -1 with se set. Errors are recorded
// before quietclose, while errno still belongs to the failed call.
int32_t namedhdr(slerc *se, skgfrctx *ctx, const char *name, size_t namelen, int32_t ftype,
                 bool swap, const HdrLoc &loc) {
  slercClear(se);
  char path[513];
  size_t plen = 0;
  if (int32_t c = sskgfr_normalise(name, namelen, path, 512, &plen)) {
    sskgfr_err(se, 27036, 0, uint32_t(c), loc.nrm);
    return -1;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    sskgfr_err(se, 27037, errno, loc.stat);
    return -1;
  }
  int32_t rsz = skgfr_get_read_blk_size(path, plen);
  if (rsz < 0) {
    sskgfr_err(se, 27096, 0, 27096, loc.rsz);
    return -1;
  }
  int fd = sopen(path, O_RDONLY | skgfr_cfsdirectio(ctx, path));
  if (fd < 0) {
    sskgfr_err(se, 27041, errno, loc.open);
    return -1;
  }
  Work w;
  size_t done = 0;
  if (lseek64(fd, 0, SEEK_SET) < 0) {
    sskgfr_err(se, 27043, errno, loc.seek);
    quietclose(fd);
    return -1;
  }
  if (!w.alloc(size_t(rsz)) || sskgfr_pio(fd, w.p, size_t(rsz), -1, false, &done) != rsz) {
    sskgfr_err(se, 27047, errno, loc.shortread);
    quietclose(fd);
    return -1;
  }
  const bool swapped = swap && ftype == SKGF_FT_SWAPPED;
  // Byte order has to be put right before any header word is read below.
  if (swapped) skgfrbcvt(ctx, w.p, 0);
  if (!wholeold(fd, w, size_t(rsz), swapped, ctx)) {
    sskgfr_err(se, 27047, errno, loc.shortread);
    quietclose(fd);
    return -1;
  }
  // A word of at most kMaxBlk at offset 4 sends the header through the conversion. This must come
  // before the validity check and the read at offset 20, which work on the converted layout.
  if (sskgfr_get32(w.p, 4) <= kMaxBlk) skgfrhblk_cvtpre10(ctx, w.p);
  if (!sskgfr_hdrvalid(w.p)) {
    sskgfr_err(se, 27047, 0, loc.invalid);
    quietclose(fd);
    return -1;
  }
  int32_t bs = int32_t(sskgfr_get32(w.p, 20));
  if (close(fd) != 0) {
    sskgfr_err(se, 27045, errno, loc.close);
    // After a failed close, skgfglbsz still hands back the size although se holds an error,
    // whereas skgfgb1off returns -1.
    return swap ? bs : -1;
  }
  return bs;
}

}  // namespace

// Runs without a context and with swapping off, so the header is taken in its stored byte order.
int64_t skgfgb1off(slerc *se, const char *name, size_t namelen) {
  static const HdrLoc loc = {7, 14, 3, 8, 3, 5, 6, 7};
  return namedhdr(se, nullptr, name, namelen, 0, false, loc);
}

int32_t skgfglbsz(slerc *se, skgfrctx *ctx, const char *name, size_t namelen, int32_t ftype) {
  SKGFR_TRC(ctx, "skgfglbsz(se=0x%lx, ctx=0x%lx, fname=%.*s)\n", P(se), P(ctx), int(namelen), name);
  static const HdrLoc loc = {5, 7, 2, 7, 5, 3, 4, 6};
  return namedhdr(se, ctx, name, namelen, ftype, true, loc);
}

}  // extern "C"
