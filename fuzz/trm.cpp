// The trace metadata (.trm) reader over arbitrary bytes: the header, every
// entry, resuming at restart points after an error, and the validation
// rebuild of each entry.
#include <cstdint>
#include <cstring>
#include <vector>

#include "diag/trace/dbgtfm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The reader works on bytes that end with a 0x00 byte.
  std::vector<char> buf(data, data + size);
  buf.push_back(0);
  const char *begin = buf.data();
  const char *end = begin + size;
  static dbgtfmRCtx rc;
  const char *cur = begin;
  uint32_t ver = 0, pl = 0, sl = 0;
  uint64_t ts = 0;
  const char *proc = nullptr, *sys = nullptr;
  if (dbgtfmInitReadCtx(nullptr, &rc, &cur, &ver, &ts, &proc, &pl, &sys, &sl) == DBGTFM_SUCCESS) {
    if (cur <= begin || cur > end || proc + pl > end || sys + sl > end) __builtin_trap();
  } else {
    // Entries without a header are read all the same.
    std::memset(&rc, 0, sizeof rc);
    cur = begin;
  }
  for (size_t guard = 0; *cur && guard <= size; guard++) {
    dbgtfmRec r;
    std::memset(&r, 0, sizeof r);
    const char *was = cur;
    uint32_t code = dbgtfmReadNextRecord(nullptr, &rc, &cur, &r);
    if (cur < begin || cur > end) __builtin_trap();
    if (code == DBGTFM_SUCCESS) {
      if (cur <= was) __builtin_trap();
      if (r.type_dbgtfmRec == 2 || r.type_dbgtfmRec == 3) {
        if (r.valid_dbgtfmRec && r.valid_dbgtfmRec + r.validlen_dbgtfmRec > end) __builtin_trap();
        if (r.attr_dbgtfmRec && r.attr_dbgtfmRec + r.attrlen_dbgtfmRec > end) __builtin_trap();
        for (const char *s : {r.comp_dbgtfmRec, r.oper_dbgtfmRec, r.file_dbgtfmRec, r.fct_dbgtfmRec,
                              r.name_dbgtfmRec})
          if (s && std::strlen(s) > DBGTFM_LIT_MAX) __builtin_trap();
        dbgtfmValidateRecord(nullptr, &rc, uint64_t(was - begin), &r, 0);
        // A consumer's parse of the attribute text (twice) gives what the
        // entry read decoded, and leaves the cache as the read left it.
        if (r.attr_dbgtfmRec && r.type_dbgtfmRec == 2) {
          for (int pass = 0; pass < 2; pass++) {
            const char *a = r.attr_dbgtfmRec;
            const char *nm = nullptr;
            uint32_t at, ao, al, n = 0;
            while (dbgtfmGetAttrMetadata(nullptr, &rc, &a, &nm, &at, &ao, &al) == DBGTFM_SUCCESS) {
              if (a > end || !nm || std::strlen(nm) > DBGTFM_LIT_MAX) __builtin_trap();
              if (n < rc.nattr_dbgtfmRCtx && n < DBGTFM_RATTR_MAX &&
                  (std::strcmp(nm, rc.attr_dbgtfmRCtx[n].name_dbgtfmRAttr) != 0 ||
                   ao != rc.attr_dbgtfmRCtx[n].off_dbgtfmRAttr || al != rc.attr_dbgtfmRCtx[n].len_dbgtfmRAttr))
                __builtin_trap();
              n++;
            }
            if (n != rc.nattr_dbgtfmRCtx && rc.nattr_dbgtfmRCtx < DBGTFM_RATTR_MAX) __builtin_trap();
          }
        }
      }
      continue;
    }
    if (code >= DBGTFM_NCODES || !dbgtfmGetError(nullptr, code)) __builtin_trap();
    if (!dbgtfmMoveParseRestartPoint(nullptr, nullptr, &cur)) break;
    if (cur <= was) __builtin_trap();
  }
  return 0;
}
