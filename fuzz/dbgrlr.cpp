// The alert log reader over outside bytes: the input becomes log.xml or a
// partition before a small log.xml, and is read to the end plainly and
// after positioning by record number and by time.
//
// First byte: bit 0 the bytes are partition log_1.xml; bits 1-2 the read
// (0 plain, 1 record key, 2 time key); the second byte the key's distance.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "diag/core/dbgc.h"
#include "diag/home/dbgr.h"
#include "diag/repository/alert/dbgrlr.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "platform/nls/ldi.h"

namespace {

struct Ctx : fz::RepoCtx {
  std::string alertdir;
  alert_ctx *rc = nullptr;
  Ctx() {
    hvdhome *home = dbgr_cur_home(ctx);
    if (!home) __builtin_trap();
    alertdir = std::string(home->homedir) + "/alert";
    rc = static_cast<alert_ctx *>(kghalf(ctx->gp, ctx->heap, sizeof(alert_ctx), 1, 0, "alert_ctx"));
  }
};

Ctx &env() {
  static Ctx c;
  return c;
}

void put(const std::string &path, const uint8_t *data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(data), std::streamsize(size));
}

const char kTail[] =
    "<msg time='2024-01-02T03:04:05.678+00:00' org_id='o' type='ERROR'\n level='1'>\n <txt>tail\n </txt>\n</msg>\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  Ctx &e = env();
  dbgc *ctx = e.ctx;
  kgsmp *gp = ctx->gp;
  uint8_t mode = data[0], dist = data[1];
  data += 2;
  size -= 2;
  std::string log = e.alertdir + "/log.xml", part = e.alertdir + "/log_1.xml";
  if (mode & 1) {
    put(part, data, size);
    put(log, reinterpret_cast<const uint8_t *>(kTail), sizeof kTail - 1);
  } else {
    unlink(part.c_str());
    put(log, data, size);
  }
  alert_ctx *rc = e.rc;
  kge_protect(
      gp,
      [&] {
        if (!dbgrlrInitReadCtx_Full(ctx, rc, nullptr, 0)) return;
        uint32_t how = (mode >> 1) & 3;
        if (how == 1) {
          uint32_t v = 0x7FFFFFFF - dist;
          void *keyv[1] = {&v};
          if (!dbgrlrUseKey(ctx, rc, DBGRLR_KEY_RECORD, nullptr, keyv)) return;
        } else if (how == 2) {
          ldidate key{};
          LdiDateConstructN(&key, 2024, 1, 2, 3, dist % 60, 5, 0, nullptr, LDI_TSTZ);
          void *keyv[1] = {&key};
          if (!dbgrlrUseKey(ctx, rc, DBGRLR_KEY_TIME, nullptr, keyv)) return;
        }
        uint8_t row[4 * DBGRLR_ROW];
        void *vals[32];
        uint16_t lens[32];
        uint16_t *lp[32];
        for (int i = 0; i < 32; ++i) {
          vals[i] = row + i * 128;
          lp[i] = &lens[i];
        }
        // Values go to one scratch area per field of at least its size.
        vals[23] = row + 4096;       // Message_Text
        vals[29] = row + 4096 + 2100; // Filename
        for (uint32_t n = 0; n < 100000 && dbgrlrReadAlertMsg(ctx, rc); ++n) {
          dbgrlrPackMsg(ctx, rc, vals, lp);
          if (rc->recno == 0 || rc->pos > rc->buflen + 1 || rc->buflen > DBGRLR_BUF) __builtin_trap();
        }
      },
      [](int) {});
  kgeres_where(gp, "fuzz");
  (void)kge_protect(gp, [&] { dbgrlrCloseReadCtx(ctx, rc); }, [](int) {});
  kgeres_where(gp, "fuzz");
  return 0;
}
