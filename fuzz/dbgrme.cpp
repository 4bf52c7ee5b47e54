// Predicate texts compiled against a fixed row of one field of each type
// and evaluated on a row taken from the input, then deleted. The input is
// the row image (RowImage bytes, zero-filled when short) followed by the
// predicate text; a byte of the image gives each field's length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/repository/engine/dbgrme.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"

namespace {

struct Field {
  const char *name;
  uint32_t type;
  int16_t width;
};
// Every type a relation row can hand the evaluator (BFILE handles hold
// pointers and are left out).
const Field kFields[] = {
    {"u8", DBGRM_T_UB8, 8},      {"s8", DBGRM_T_SB8, 8},      {"u4", DBGRM_T_UB4, 4},
    {"s4", DBGRM_T_SB4, 4},      {"seq", DBGRM_T_SEQ, 8},     {"num", DBGRM_T_JNUM, 22},
    {"d", DBGRM_T_JDAT, 7},      {"ts", DBGRM_T_JTIM, 20},    {"t", DBGRM_T_TEXT, 40},
    {"raw", DBGRM_T_RAW, 16},    {"flag", DBGRM_T_BOOL, 1},   {"bu8", DBGRM_T_BO_UB8, 8},
    {"bs8", DBGRM_T_BO_SB8, 8},  {"bu4", DBGRM_T_BO_UB4, 4},  {"bs4", DBGRM_T_BO_SB4, 4},
    {"bseq", DBGRM_T_BO_SEQ, 8}, {"tk", DBGRME_T_TIMKEY, 20}, {"bk", DBGRME_T_BFKEY, 40},
};
constexpr size_t kCount = sizeof kFields / sizeof kFields[0];
constexpr size_t kSlot = 48;   // room of each field in the row
constexpr size_t kRowImage = kCount * (kSlot + 1);

struct Row {
  alignas(8) uint8_t data[kCount][kSlot];
  int16_t len[kCount];
};
Row g_row;

void nameCb(dbgc *, const char *name, void *, void **data, int16_t **lenp, int16_t *width, uint32_t *type,
            uint32_t *flags, int16_t *fno) {
  for (size_t i = 0; i < kCount; ++i) {
    if (strcmp(kFields[i].name, name) != 0) continue;
    *data = g_row.data[i];
    *lenp = &g_row.len[i];
    *width = kFields[i].width;
    *type = kFields[i].type;
    *fno = int16_t(i);
    return;
  }
  if (strcmp(name, "rownum") == 0) {
    *data = g_row.data[0];
    *lenp = &g_row.len[0];
    *width = 8;
    *type = DBGRM_T_UB8;
    *flags |= DBGRME_EF_ROWNUM;
    return;
  }
  *flags |= DBGRME_EF_UNRES;
}

using Env = fz::RepoCtx;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size) {
  static Env env;
  dbgc *ctx = env.ctx;
  uint8_t image[kRowImage] = {};
  memcpy(image, in, size < kRowImage ? size : kRowImage);
  for (size_t i = 0; i < kCount; ++i) {
    memcpy(g_row.data[i], image + i * (kSlot + 1), kSlot);
    uint8_t l = image[i * (kSlot + 1) + kSlot];
    g_row.len[i] = int16_t(l % (kFields[i].width + 1));
  }
  // Texts of key images are read up to their terminator.
  g_row.data[17][kSlot - 1] = 0;
  std::string text;
  if (size > kRowImage) text.assign(reinterpret_cast<const char *>(in) + kRowImage, size - kRowImage);
  // Binds :1 (a number) and :2 (a vector of three numbers).
  static uint64_t b1 = 5;
  static uint64_t velems[3] = {1, 5, 9};
  static dbgrmevec vec{3, DBGRM_T_UB8, 0, 0, velems};
  dbgrmepst *st = nullptr;
  dbgrme_bind(ctx, &st, &b1, DBGRM_T_UB8, 8, 1);
  dbgrme_bind(ctx, &st, &vec, DBGRME_T_VEC, 8, 2);
  if (dbgrme_predicate(ctx, &st, text.c_str(), nameCb, nullptr, DBGRME_CANNED_NONE)) {
    uint32_t r = 0;
    dbgrme_eval(ctx, st, &r);
    dbgrme_eval(ctx, st, &r);
  }
  dbgrme_delete_predicate(ctx, &st);
  if (st) __builtin_trap();
  kgeres_where(ctx->gp, "fuzz dbgrme");
  return 0;
}
