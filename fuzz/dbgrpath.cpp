// Repository paths read back from stored or imported data: home strings
// and full paths (with or without an alternate home) rendered in every
// form against a real repository context.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "diag/core/dbgc.h"
#include "fuzz/driver/fuzzctx.h"
#include "diag/home/dbgr.h"
#include "kernel/kge.h"

// Byte 0 modulo 3 picks a home string parse, a full path alone, or a full path with an alternate
// home; both path routes fill one pathinfo, rendered in forms 1 to 3. Raised errors end the input
// quietly, while a broken length limit traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1024) return 0;
  dbgc *ctx = fz::repo_ctx();
  kgsmp *gp = ctx->gp;
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  // Cut at the first NUL, so a '!' behind it cannot split the text: "a", NUL, "!b" gives path "a"
  // with alternate "x".
  text = text.substr(0, strnlen(text.c_str(), text.size()));
  uint8_t mode = data[0];
  kge_protect(
      gp,
      [&] {
        if (mode % 3 == 0) {
          hvdhome h;
          sdbgrfphs_parse_homestr(ctx, &h, text.c_str());
          if (strlen(h.homedir) > DBGR_HOME_LEN || strlen(h.relpath) > DBGR_RELPATH_LEN) __builtin_trap();
          return;
        }
        pathinfo pi;
        memset(&pi, 0, sizeof pi);
        if (mode % 3 == 1) {
          if (!dbgrfspfa_set_pathinfo_fullpathalt(ctx, &pi, text.c_str(), nullptr)) return;
        } else {
          size_t bang = text.find('!');
          // Only the first '!' splits: "a!b!c" gives "a" and "b!c".
          std::string path = text.substr(0, bang), alt = bang == std::string::npos ? "x" : text.substr(bang + 1);
          if (!dbgrfspfa_set_pathinfo_fullpathalt(ctx, &pi, path.c_str(), alt.c_str())) return;
        }
        for (int form = 1; form <= 3; ++form) {
          char buf[DBGRF_PATH_BUF];
          slerc rec;
          // These bits also count in the modulo: 0x31 is 49, remainder 1, so no alternate and both
          // flags.
          uint32_t flags = (mode & 0x10 ? DBGRF_RF_RELATIVE : 0) | (mode & 0x20 ? DBGRF_RF_STORED : 0);
          // The buffer starts uninitialised, so its terminator is checked only after success.
          if (sdbgrfcvp_convert_pathinfo(ctx, &rec, &pi, buf, sizeof buf, form, 0, flags) &&
              strnlen(buf, sizeof buf) >= sizeof buf)
            __builtin_trap();
        }
      },
      [](int) {});
  kgeres_where(gp, "fuzz");
  return 0;
}
