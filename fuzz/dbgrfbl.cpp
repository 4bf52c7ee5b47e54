// Bfile locator strings read back from stored data: parsed into handles and
// locations, split into their parts, sized, rebuilt, and written again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "diag/core/dbgc.h"
#include "fuzz/driver/fuzzctx.h"
#include "diag/home/dbgrfr.h"
#include "kernel/kge.h"

namespace {

// strnlen stops at size and returns it when no NUL is found, so a field filled to its last byte
// without a terminator traps and nothing beyond the field is read.
void check_terminated(const char *buf, size_t size) {
  if (strnlen(buf, size) >= size) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 2048) return 0;
  dbgc *ctx = fz::repo_ctx();
  kgsmp *gp = ctx->gp;
  uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  // Cutting at the first NUL makes size() agree with the length the C-string readers see; the
  // bounds check on the parts relies on that.
  text = text.substr(0, strnlen(text.c_str(), text.size()));
  // Stored locator strings are at most 526 characters; longer ones go to
  // the whole-path reader, which refuses them.
  std::string locator = text.substr(0, DBGRF_BFILE_LEN);

  const char *p, *a, *q;
  uint32_t pl, al, ql, n;
  dbgrfbe_bfile_elements(ctx, locator.c_str(), &p, &pl, &a, &al, &q, &ql);
  // A part may end exactly at the terminator but not past it; a is null-checked because that part
  // can be absent.
  if (p + pl > locator.c_str() + locator.size() || (a && a + al > locator.c_str() + locator.size()) ||
      q + ql > locator.c_str() + locator.size())
    __builtin_trap();
  char rebuilt[DBGRF_BFILE_BUF];
  dbgrfbbs_build_bfile_str(ctx, rebuilt, p, pl, a, al, q, ql);
  check_terminated(rebuilt, sizeof rebuilt);
  dbgrfbfs_bfile_size(ctx, locator.c_str(), mode & 1, &n);

  kge_protect(
      gp,
      [&] {
        filehdl fh;
        memset(&fh, 0, sizeof fh);
        char buf[DBGRF_BFILE_BUF];
        memset(buf, 0, sizeof buf);
        // The copy brings no terminator of its own; the zeroed buffer supplies it.
        memcpy(buf, locator.data(), locator.size());
        if (mode & 2) {
          fileloc fl;
          memset(&fl, 0, sizeof fl);
          seekloc sl;
          // With mode 0x06, bit 1 selects this branch, bit 2 makes the second argument 2, and
          // clear bits 3 and 4 pass &sl and 0.
          sdbgrfpbl_process_bfile_locstr(ctx, 1 + (mode >> 2 & 1), buf, &fl,
                                         (mode & 8) ? nullptr : &sl, (mode & 16) ? 1 : 0);
          check_terminated(fl.path.text, sizeof fl.path.text);
          check_terminated(fl.file.fullname, sizeof fl.file.fullname);
          return;
        }
        if (!dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_FROM_TEXT, &fh, buf)) return;
        char out[DBGRF_BFILE_BUF];
        if (dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_TO_TEXT, &fh, out))
          check_terminated(out, sizeof out);
        fileloc fl;
        memset(&fl, 0, sizeof fl);
        // Reached only when the shortened locator converted to a handle.
        dbgrfcsf_convert_string_fileloc(ctx, text.c_str(), 10, &fl);
      },
      [](int) {});
  kgeres_where(gp, "fuzz");
  return 0;
}
