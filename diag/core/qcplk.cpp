// Keyword table of the qcpl lexer: rows generated from qcplk.tab into perfect-
// hash slots, and the one-probe lookup (qcplk.h).
#include "diag/core/qcplk.h"

#include <cstring>

extern "C" const qcplkrow *qcplk_hs2k(uint32_t hash, const char *text, size_t len) {
  if (!text || !len) return nullptr;
  uint32_t row = ((hash >> 22) ^ qcplk_bval[hash & (QCPLK_BVAL - 1)]) & 0xFFFFu;
  if (row >= qcplk_tab_count) return nullptr;
  const qcplkrow *r = &qcplk_tab[row];
  if (r->len_qcplkrow != len || std::memcmp(qcplk_str + r->off_qcplkrow, text, len)) return nullptr;
  return r;
}

extern "C" const qcplkrow *qcplk_s2k(const char *text, size_t len) {
  if (!text) return nullptr;
  uint32_t h = qcplk_salt;
  for (size_t i = 0; i < len; i++) h = qcplkHashStep(h, static_cast<unsigned char>(text[i]));
  return qcplk_hs2k(h, text, len);
}

extern "C" const char *qcplkText(uint32_t id, size_t *len) {
  const qcplkrow *r = id < QCPLK_IDS ? &qcplk_tab[qcplk_id[id]] : nullptr;
  if (len) *len = r ? r->len_qcplkrow : 0;
  return r ? qcplk_str + r->off_qcplkrow : "";
}
