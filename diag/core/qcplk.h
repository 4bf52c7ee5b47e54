// Keyword table of the SQL-style lexer and its perfect-hash lookup.
//
// The rows come from qcplk.tab; a build-time generator places every row at
// the slot its hash gives, so a lookup is one hash, one probe and one
// comparison.
#ifndef QUILL_DIAG_CORE_QCPLK_H
#define QUILL_DIAG_CORE_QCPLK_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct qcplkrow {
  uint32_t id_qcplkrow;     // keyword id: the token code the scanner returns
  uint32_t flags_qcplkrow;  // QCPLK_* below
  uint32_t len_qcplkrow;    // text length
  uint32_t off_qcplkrow;    // offset of the text in qcplk_str
};
static_assert(sizeof(qcplkrow) == 16, "a keyword row is four 32-bit words");

enum {
  QCPLK_IDENT = 0x1,      // usable as an identifier
  QCPLK_RESERVED = 0x2,   // reserved word
  QCPLK_COLVAL = 0x8,     // the rows COLUMN_VALUE and NESTED_TABLE_ID
  QCPLK_RESOPT = 0x10,    // reserved unless lexer option bit 0 is set
  QCPLK_ALTERNATE = 0x20, // shares the id of another row
};

enum { QCPLK_ROWS = 1830, QCPLK_IDS = 1809, QCPLK_BVAL = 1024 };

extern const qcplkrow qcplk_tab[QCPLK_ROWS];
extern const uint32_t qcplk_tab_count;
extern const char qcplk_str[];
extern const uint16_t qcplk_bval[QCPLK_BVAL];
extern const uint16_t qcplk_id[QCPLK_IDS];
extern const uint32_t qcplk_salt;

// The hash, one byte at a time (the scanner folds it in while it copies an
// identifier); start with qcplk_salt.
inline uint32_t qcplkHashStep(uint32_t h, unsigned char c) {
  h += c;
  return h * 0x4000001u + (h >> 6);
}

// The row of a keyword text (upper case), or null.
const qcplkrow *qcplk_s2k(const char *text, size_t len);
// The same with the hash already computed over the text.
const qcplkrow *qcplk_hs2k(uint32_t hash, const char *text, size_t len);
// The canonical text of a keyword id (empty for ids without text).
const char *qcplkText(uint32_t id, size_t *len);

}  // extern "C"

#endif
