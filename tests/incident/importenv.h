// Export files read back in tests: one file imported into its relation,
// and a relation's rows cut to a width and sorted, to compare two homes.
#ifndef QUILL_TESTS_INCIDENT_IMPORTENV_H
#define QUILL_TESTS_INCIDENT_IMPORTENV_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diag/repository/upkeep/dbgree.h"
#include "incident/incenv.h"

namespace inc {

// Imports dir/name; the rows it read.
inline uint32_t import_file(dbgc *ctx, const std::string &dir, const std::string &name) {
  dbgreimst *h = nullptr;
  fileloc fl{};
  EXPECT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx, &fl.path, dir.c_str(), nullptr), 1);
  EXPECT_EQ(dbgrfsff_set_fileinfo_fullname(ctx, &fl.file, name.c_str()), 1);
  uint32_t n = 0;
  EXPECT_EQ(dbgre_imp(ctx, &h, &fl, &n, 0), 1) << name << ": " << rt::newest_error(ctx);
  return n;
}

inline std::vector<std::vector<uint8_t>> rows_of(dbgc *ctx, uint32_t rid, size_t width) {
  auto v = raw_rows(ctx, rid);
  for (auto &r : v) r.resize(width);
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace inc

#endif
