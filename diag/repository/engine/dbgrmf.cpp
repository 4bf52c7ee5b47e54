// The parts of the relation file format that are code rather than layout:
// key images built so that they compare as bytes in key order (length
// prefixes, integers big-endian with the sign bit flipped), the type names
// and widths, and the space-map page that covers a page.
#include "diag/repository/engine/dbgrmf.h"

#include <cstring>

extern "C" {

uint32_t dbgrmf_key_image_add(uint8_t *img, uint32_t len, uint32_t type, const uint8_t *val, uint32_t vlen) {
  if (!val) {
    if (len + 1 > DBGRM_KEY_IMAGE_MAX) return 0;
    img[len] = DBGRM_KI_NULL;
    return len + 1;
  }
  uint32_t pre = vlen <= 127 ? 1 : 2;
  if (vlen > DBGRM_KEY_IMAGE_MAX || len + pre + vlen > DBGRM_KEY_IMAGE_MAX) return 0;
  if (pre == 1) {
    img[len++] = uint8_t(vlen);
  } else {
    img[len++] = uint8_t(0x80 | (vlen >> 8));
    img[len++] = uint8_t(vlen & 0xFF);
  }
  uint8_t *out = img + len;
  bool host_order = type >= DBGRM_T_UB8 && type <= DBGRM_T_SEQ;
  bool is_int = host_order || (type >= DBGRM_T_BO_UB8 && type <= DBGRM_T_BO_SEQ);
  bool is_signed = type == DBGRM_T_SB8 || type == DBGRM_T_SB4 || type == DBGRM_T_BO_SB8 || type == DBGRM_T_BO_SB4;
  if (is_int && (vlen == 4 || vlen == 8)) {
    // Host-order integers are reversed into big-endian; the byte-ordered
    // codes already are.
    for (uint32_t i = 0; i < vlen; ++i) out[i] = host_order ? val[vlen - 1 - i] : val[i];
    if (is_signed) out[0] ^= 0x80;
  } else {
    memcpy(out, val, vlen);
  }
  return len + vlen;
}

uint32_t dbgrmf_key_image_len(const uint8_t *img, uint32_t max) {
  uint32_t i = 0;
  while (i < max) {
    uint8_t b = img[i];
    if (b >= 0xFB) {
      ++i;
      if (b == DBGRM_KI_END) break;
      continue;
    }
    uint32_t n = b, pre = 1;
    if (b & 0x80) {
      if (i + 1 >= max) return max;
      n = (uint32_t(b & 0x7F) << 8) | img[i + 1];
      pre = 2;
    }
    if (i + pre + n > max) return max;
    i += pre + n;
  }
  return i;
}

const char *dbgrmf_type_name(uint32_t type) {
  static const char *const kNames[] = {"UB8",    "SB8",   "UB4",  "SB4",   "SEQ",   "JNUM",   "JDAT",
                                       "JTIM",   "TEXT",  "RAW",  "BFILE", "RECNO", "BOOL",   "DOUBLE",
                                       "BO_UB8", "BO_SB8", "BO_UB4", "BO_SB4", "BO_SEQ"};
  return type >= 1 && type <= 19 ? kNames[type - 1] : "UNKNOWN";
}

uint32_t dbgrmf_type_width(uint32_t type) {
  static const uint8_t kWidth[] = {8, 8, 4, 4, 8, 22, 7, 20, 0, 0, 0, 0, 0, 0, 8, 8, 4, 4, 8};
  if (type == DBGRM_T_BFILE) return 808;
  return type >= 1 && type <= 19 ? kWidth[type - 1] : 0;
}

uint32_t dbgrmf_map_page_of(uint32_t page) {
  if (page <= DBGRM_MAP_PAGE) return 0;
  uint32_t k = (page - DBGRM_MAP_PAGE) / DBGRM_MAP_STRIDE;
  uint32_t map = DBGRM_MAP_PAGE + k * DBGRM_MAP_STRIDE;
  return map == page ? 0 : map;
}

}  // extern "C"
