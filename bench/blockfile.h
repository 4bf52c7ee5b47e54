// A block file under /var/tmp for the disk-file layer's benchmarks: made
// and opened through the layer with direct I/O, opened again with O_DIRECT
// for the plain calls it is measured against, and removed at the end.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "osd/skgfr.h"

namespace blockbench {

struct BlockOpts {
  const char *tmpl;        // the directory's mkdtemp template
  uint32_t blk;            // block size
  int32_t blocks;          // the file's size in blocks
  int32_t mem_blocks;      // blocks of aligned memory to transfer from
  const char *ioparam;     // the layer's I/O parameter
  int32_t aio_limit;       // asynchronous requests asked for; 0: none
  int32_t open_requests;   // what the open reserves
};

struct BlockFile {
  std::string dir, file;
  skgfrctx ctx{};
  skgfrpost post{};
  skgffib fib{};
  skgfiov iov{};
  int fd = -1;
  uint8_t *mem = nullptr;
  bool ok = false;  // direct I/O through both

  explicit BlockFile(const BlockOpts &o) {
    std::string t = o.tmpl;
    if (!mkdtemp(t.data())) return;
    dir = t;
    file = dir + "/bench.dbf";
    slerc e{};
    skgfrpini(&e, &ctx, &post, 0, nullptr, nullptr);
    skgfrsetioparam(&e, &ctx, o.ioparam);
    int32_t lim = 0;
    if (o.aio_limit) skgfrsaiolmt(&e, &ctx, o.aio_limit, &lim);
    skgfrcre(&e, &ctx, file.c_str(), file.size(), SKGF_FT_REPOSITORY, o.blk, o.blocks, 1);
    if (e.slercoer || (o.aio_limit && lim <= 0)) return;
    fib.lblksiz = o.blk;
    fib.ftype = SKGF_FT_REPOSITORY;
    fib.fibflags = SKGF_FIB_NOHDR;
    if (skgfifi(&e, &ctx, &fib, file.c_str(), file.size()) != 1) return;
    skgfofi(&e, &ctx, &fib, &iov, o.open_requests, 0x2);
    if (e.slercoer) return;
    fd = open(file.c_str(), O_RDWR | O_DIRECT);
    mem = static_cast<uint8_t *>(aligned_alloc(o.blk, size_t(o.blk) * o.mem_blocks));
    if (mem) memset(mem, 0x5a, size_t(o.blk) * o.mem_blocks);
    ok = fd >= 0 && mem && (iov.sys.caps & SKGF_CAP_DIRECT) && (!o.aio_limit || iov.maxaio > 0);
  }
  ~BlockFile() {
    slerc e{};
    if (iov.sys.seal == SKGF_SEAL) skgfcfi(&e, &ctx, &iov);
    int32_t out;
    if (ctx.aioctx) skgfrsaiolmt(&e, &ctx, 0, &out);
    skgfrpdstry(&ctx);
    if (fd >= 0) close(fd);
    free(mem);
    if (!dir.empty())
      nftw(dir.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 8,
           FTW_DEPTH | FTW_PHYS);
  }
  BlockFile(const BlockFile &) = delete;
  BlockFile &operator=(const BlockFile &) = delete;
};

}  // namespace blockbench
