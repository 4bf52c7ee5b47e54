// Field type codes and the size limits of a relation: the part of the file
// layout that callers above the engine name (the front door dbgrmapi.h
// gives them), kept apart from the page images of dbgrmf.h, which include
// it.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMFT_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMFT_H

#include <cstdint>

extern "C" {

enum : uint32_t {
  DBGRM_MAX_FIELDS = 70,
  DBGRM_MAX_KEYS = 5,
  DBGRM_NAME_LEN = 30,
};

// Field type codes.
enum : uint32_t {
  DBGRM_T_UB8 = 1, DBGRM_T_SB8 = 2, DBGRM_T_UB4 = 3, DBGRM_T_SB4 = 4, DBGRM_T_SEQ = 5,
  DBGRM_T_JNUM = 6, DBGRM_T_JDAT = 7, DBGRM_T_JTIM = 8, DBGRM_T_TEXT = 9, DBGRM_T_RAW = 10,
  DBGRM_T_BFILE = 11, DBGRM_T_RECNO = 12, DBGRM_T_BOOL = 13, DBGRM_T_DOUBLE = 14,
  DBGRM_T_BO_UB8 = 15, DBGRM_T_BO_SB8 = 16, DBGRM_T_BO_UB4 = 17, DBGRM_T_BO_SB4 = 18, DBGRM_T_BO_SEQ = 19,
  DBGRM_T_BO_DELTA = DBGRM_T_BO_UB8 - DBGRM_T_UB8,   // integer codes as stored on page 1
};

}  // extern "C"

#endif
