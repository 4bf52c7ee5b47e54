// Seeds of fuzz/kfkl.cpp: disk descriptions as the library's own back ends
// make them (storage servers and plain files) handed back as a vendor
// library's records, and a storage-server tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/driver/fuzztmp.h"
#include "fuzz/seeds/seeds.h"
#include "osd/kfkl.h"
#include "osd/lfi.h"
#include "platform/runtime/lpm.h"

namespace {

// Builds a scratch tree of cells and disk files, scans it first as storage servers and then as
// plain files, and saves the raw disk records as seeds, each behind a mode byte. The server scan
// has to yield a record or the generator fails, while the plain scan may yield none. The tree is
// removed once the seeds are written.
void *mem_alloc(void *, size_t n, const char *) { return std::malloc(n ? n : 1); }
void mem_free(void *, void *p, const char *) { std::free(p); }

// ftruncate sets the length without writing data, so even an 8 MiB disk is quick to make.
void mkfile(const std::string &p, off_t size) {
  int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd >= 0) {
    if (ftruncate(fd, size) != 0) std::abort();
    close(fd);
  }
}

fzs::Reg reg("kfkl", [](fzs::Out &out) {
  std::string root = fz::private_dir("kfklseed");
  std::string srv = root + "/srv";
  for (const char *d : {"", "/cellA", "/cellB"}) mkdir((srv + d).c_str(), 0700);
  mkfile(srv + "/cellA/disk1", 4 << 20);
  mkfile(srv + "/cellA/disk2", 8 << 20);
  mkfile(srv + "/cellB/a_rather_long_disk_name_that_fills_the_label", 1 << 20);
  mkfile(root + "/plain1", 8 << 20);
  setenv("QUILL_WQX_ROOT", srv.c_str(), 1);
  skgcb cb{};
  kfklcb kcb{};
  kfklmodctx *mod = kfklInit(&cb, nullptr, nullptr, mem_alloc, mem_free);
  kfklctx *ctx = mod ? kfklInitCtx(mod, nullptr, lfigctx(lpminit(0)), &kcb, nullptr, mem_alloc, mem_free) : nullptr;
  if (!ctx) return false;
  std::string records;
  kfkldisk rec;
  if (kfklScanInit(ctx, "", "WQX", 0) != 1) return false;
  while (kfklScanNext(ctx, &rec) == 1) records.append(reinterpret_cast<const char *>(&rec.d), sizeof rec.d);
  kfklScanTerm(ctx);
  std::string plain;
  if (kfklScanInit(ctx, (root + "/plain*").c_str(), "UFS", 0) == 1) {
    while (kfklScanNext(ctx, &rec) == 1) plain.append(reinterpret_cast<const char *>(&rec.d), sizeof rec.d);
    kfklScanTerm(ctx);
  }
  kfklTermCtx(ctx);
  kfklTerm(mod);
  if (records.empty()) return false;
  // The explicit length 1 keeps the mode byte: without it the string would end at the NUL and be
  // empty.
  out.put("vendor_server_records", std::string("\x00", 1) + records);
  // records is not empty here, so the cut adds one whole server record after the plain ones.
  out.put("vendor_plain_records", std::string("\x02", 1) + plain + records.substr(0, sizeof rec.d));
  // The last column matches the file sizes above in 512-byte units: (4 << 20) / 512 = 8192 for
  // disk1.
  out.put("server_tree", "\x01o/*\ncellA\tdisk1\t8192\ncellA\tdisk2\t16384\ncellB\tlong_name_of_a_disk_in_cell_b\t2048\n");
  std::filesystem::remove_all(root);
  return true;
});

}  // namespace
