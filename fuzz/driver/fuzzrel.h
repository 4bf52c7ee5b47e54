// Set-ups of the relation engine's harnesses: bare relation handles, relation files made by the engine, and the bytes
// of such a file to rebuild it from for every input.
#ifndef QUILL_FUZZ_DRIVER_FUZZREL_H
#define QUILL_FUZZ_DRIVER_FUZZREL_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/engine/dbgrmfl.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"

namespace fz {

// A relation handle and its shared part from the context's heap, linked;
// the rest is the harness's to fill.
inline dbgrmmdrh *new_handle(dbgc *ctx) {
  auto *rh = static_cast<dbgrmmdrh *>(dbgc_heap_alloc(ctx, sizeof(dbgrmmdrh), "relation handle"));
  auto *rs = static_cast<dbgrmmdrs *>(dbgc_heap_alloc(ctx, sizeof(dbgrmmdrs), "relation handle shared"));
  rh->magic = DBGRMMD_HANDLE_MAGIC;
  rh->shared = rs;
  return rh;
}

// The path of a file reference's file.
inline std::string file_path(dbgc *ctx, const dbgrmflfr &fref) {
  char buf[600];
  if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, &fref.loc, buf, 512, 1, 0, 0)) std::abort();
  return buf;
}

// Creates the relation file `name` of `pages` pages in the metadata
// directory and closes it again; its path.
inline std::string create_closed_file(dbgc *ctx, const char *name, dbgrmflfr *fref, uint32_t pages) {
  dbgrmflcfr_create_file_reference(ctx, name, fref, nullptr, DBGR_SVC_METADATA, nullptr);
  if (dbgc_protect(ctx, [&] { dbgrmflof_open_file(ctx, fref, DBGRMFL_CREATE, pages, DBGRM_ERR_EXISTS); }) ||
      dbgc_protect(ctx, [&] { dbgrmflcf_close_file(ctx, fref); }))
    std::abort();
  return file_path(ctx, *fref);
}

struct FieldDef {
  const char *name;
  uint32_t type;
  uint16_t maxlen;
};

// Creates the stored relation `name` with `fields` (the first one keyed
// as KA) and opens it for writing.
inline dbgrmmdrh *create_keyed_relation(dbgc *ctx, const char *name, std::initializer_list<FieldDef> fields) {
  dbgrmmdrh *rh = nullptr;
  for (const FieldDef &f : fields)
    if (!dbgrmmdcf_create_field(ctx, &rh, f.name, f.type, f.maxlen, 1, nullptr, 0)) std::abort();
  if (!dbgrmmdcrf_create_relation_full(ctx, &rh, name, 0, 1, DBGRMMD_CF_STORED | DBGRMMD_CF_CREATE, nullptr,
                                       nullptr) ||
      !dbgrmmdcra_close_record_access(ctx, &rh, 1))
    std::abort();
  if (!dbgrmmdora_open_record_access_full(ctx, name, &rh, DBGRMMD_WRITE, nullptr, nullptr, nullptr,
                                          DBGRMMD_OF_STORED, nullptr))
    std::abort();
  const char *const key[1] = {fields.begin()->name};
  if (!dbgrmmdck_create_key(ctx, rh, "KA", 1, key, 0)) std::abort();
  return rh;
}

// The bytes of a whole file.
inline std::vector<uint8_t> read_file(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  std::vector<uint8_t> b(size_t(lseek(fd, 0, SEEK_END)));
  if (pread(fd, b.data(), b.size(), 0) != ssize_t(b.size())) std::abort();
  close(fd);
  return b;
}

// A quiet repository context with one relation kept as it was made: its
// file's path and bytes, which each input damages a copy of.
struct PristineRel : RepoCtx {
  std::string path;
  std::vector<uint8_t> pristine;
  PristineRel() {
    ctx->printf_out = quiet;
    ctx->typed_out = quiet_typed;
  }
  // Closes rh, open on the relation as made, and keeps its file's bytes.
  void keep(dbgrmmdrh *rh) {
    path = file_path(ctx, rh->fref);
    if (!dbgrmmdcra_close_record_access(ctx, &rh, 1)) std::abort();
    pristine = read_file(path);
  }
};

// A handle on the stored relation `name` with the caller's buffers defined
// and a scan begun, or rh null; the errors a damaged file raises on the way
// are cleared.
struct Scan {
  dbgc *ctx;
  dbgrmmdrh *rh = nullptr;
  Scan(dbgc *c, const char *name, int32_t mode, void **vals, uint16_t *lens) : ctx(c) {
    if (!dbgrmmdora_open_record_access_full(ctx, name, &rh, mode, nullptr, nullptr, nullptr, DBGRMMD_OF_STORED,
                                            nullptr)) {
      rh = nullptr;
      kgeres_where(ctx->gp, "fuzz");
      return;
    }
    if (!dbgrmmddb_define_buffers(ctx, rh, vals, lens) || dbgc_protect(ctx, [&] { dbgrmqmis_init_scan(ctx, rh); }))
      kgeres_where(ctx->gp, "fuzz");
  }
  // One fetch: true for a row.
  bool fetch() {
    uint32_t res = 0;
    return dbgrmqmf_fetch(ctx, rh, &res, nullptr) && !(res & DBGRMQM_EOD);
  }
  ~Scan() {
    kgeres_where(ctx->gp, "fuzz");
    if (!rh) return;
    dbgc_protect(ctx, [&] { dbgrmqmcs_close_scan(ctx, rh, 0); });
    dbgrmmdcra_close_record_access(ctx, &rh, 1);
    kgeres_where(ctx->gp, "fuzz");
  }
  Scan(const Scan &) = delete;
  Scan &operator=(const Scan &) = delete;
};

// A scan over a damaged relation of the fields A SB4 and T TEXT 40, and
// U UB8 when N is 3; a row whose text comes back longer than its field is
// a read past the row.
template <int N>
struct TextRows {
  int32_t a = 0;
  char t[41] = {};
  uint64_t u = 0;
  uint16_t lens[N] = {};
  void *vals[3] = {&a, t, &u};
  Scan scan;
  dbgrmmdrh *const &rh = scan.rh;
  TextRows(dbgc *c, const char *name, int32_t mode) : scan(c, name, mode, vals, lens) {}
  // One fetch: true for a row.
  bool next() {
    if (!scan.fetch()) return false;
    if (lens[1] > 40) __builtin_trap();
    return true;
  }
};

}  // namespace fz

#endif
