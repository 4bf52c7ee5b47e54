// Disk-file layer, Linux half: the open-descriptor dump.
#include "osd/sskgfrint.h"

using namespace sskgfrint;

extern "C" {

// skgfifi and skgfofi call this after EMFILE, when no new descriptor can be had, so it works from
// the directory stream already held in ctx.
void skgfdfdtr(skgfrctx *ctx) {
  if (!sskgfr_cbtracing(ctx)) return;
  SKGFR_CBTRC(ctx, "======= skgfdfdtr: Dump of process open file descriptors  =======\n");
  if (!ctx->fddir) {
    SKGFR_CBTRC(ctx, "======= skgfdfdtr: /proc/self/fd not open =======\n");
    return;
  }
  // An earlier dump leaves the stream at its end; without the rewind the next one would list
  // nothing.
  rewinddir(ctx->fddir);
  while (struct dirent *d = readdir(ctx->fddir)) {
    if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
    if (strlen(d->d_name) >= 508) {
      SKGFR_CBTRC(ctx, "fd=%s File=long fd\n", d->d_name);
      continue;
    }
    char path[528];
    snprintf(path, sizeof path, "/proc/self/fd/%s", d->d_name);
    struct stat st;
    // lstat looks at the link itself, where stat would follow it to the open file.
    if (lstat(path, &st) != 0) {
      SKGFR_CBTRC(ctx, "fd=%s File=!stat\n", path);
    } else if (S_ISLNK(st.st_mode)) {
      char t[513];
      // readlink adds no terminator, so one byte of t is held back for it. Longer targets are cut
      // at 512 bytes.
      ssize_t n = readlink(path, t, 512);
      if (n < 0) {
        SKGFR_CBTRC(ctx, "fd=%s File=!readlink\n", path);
      } else {
        t[n] = '\0';
        SKGFR_CBTRC(ctx, "fd=%s File=%s\n", path, t);
      }
    } else {
      SKGFR_CBTRC(ctx, "fd=%s File=!symlink?\n", path);
    }
  }
  SKGFR_CBTRC(ctx, "\n");
}

}  // extern "C"
