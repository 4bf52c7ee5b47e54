// Show incident: incidents read back one at a time for listings, through
// the views diagv_incident and vshowincb, with each incident's files,
// correlation keys and problem in the detail mode.
#ifndef QUILL_DIAG_INCIDENT_DBGRIMSI_H
#define QUILL_DIAG_INCIDENT_DBGRIMSI_H

#include <cstddef>
#include <cstdint>

#include "diag/incident/dbgrim.h"

extern "C" {

enum : uint32_t {
  DBGRIM_RID_VSHOWINCB = 60,
  DBGRIM_RID_DIAGV_INCIDENT = 91,
  DBGRIM_VINC_SIZE = 1508,          // a diagv_incident row
  DBGRIM_VSHOWINCB_SIZE = 24112,    // the record vshowincb fills from the context's start
  DBGRIM_PRED_PID = 1,              // canned "problem_id = :1"
  DBGRIM_ERR_SHOWINC = 48320,       // recorded above the engine's 48225
  DBGRIM_ERR_QUERYSTOP = 48225,
};
// Offsets of the text columns of a diagv_incident row that follow the
// INCIDENT image (value, then its length slot).
enum : uint32_t {
  DBGRIM_VINC_IMPSTR = 1324, DBGRIM_VINC_IMPSTR_LEN = 1454,
  DBGRIM_VINC_STSTR = 1456, DBGRIM_VINC_STSTR_LEN = 1488,
  DBGRIM_VINC_FCSTR = 1496, DBGRIM_VINC_FCSTR_LEN = 1506,
  DBGRIM_VINC_ICR = 1324,           // bytes of the row laid out as the INCIDENT image
};
// Context flags and modes.
enum : uint32_t { DBGRIMSI_JOINED = 0x1, DBGRIMSI_ROWLIMIT = 0x2 };
enum : uint16_t { DBGRIMSI_BASIC = 1, DBGRIMSI_INCONLY = 2, DBGRIMSI_DETAIL = 3 };

// The show-incident context. The handle comes first: vshowincb lands its
// columns on the handle's incident and problem images.
struct dbgrimsicx {
  dbgriichd ichd;
  alignas(8) unsigned char incrow[DBGRIM_VINC_SIZE];
  uint32_t flags;                   // DBGRIMSI_*
  uint16_t mode;
  dbgripitcx itkey;                 // iterator 2: INCCKEY
  dbgripitcx itfile;                // iterator 3: INCIDENT_FILE
  dbgripitcx itprob;                // iterator 4: PROBLEM
  dbgripitcx *its[4];
  dbgrippred probpred;
  // Records the detail iterators read into. The engine writes a whole file
  // handle into an INCIDENT_FILE record, wider than its row slot.
  dbgrikr keyrec;
  dbgrifr filerec;
  dbgripr probrec;
  dbgrippred joinpred[2];           // incident_id = :1 for keys and files
  uint64_t joiniid;
};

// Raise on failure.
void dbgrimsib_begin(dbgc *ctx, dbgrimsicx *sicx, dbgrippred *pred);
void dbgrimsicx_enable_mode(dbgc *ctx, dbgrimsicx *sicx, uint16_t mode);
// The next incident into the handle: 1, also at the end (iterator 1 then
// carries DBGRIPIT_EOD); 0 with the error kept.
int dbgrimsils_show_incident_ls(dbgc *ctx, dbgrimsicx *sicx, dbgrippred *pred, int dump);
// Stops the iterators: 1, or 0 with the first error kept.
int dbgrimsie_end(dbgc *ctx, dbgrimsicx *sicx);
// Steps of a fetch; these raise.
void dbgrimsibv_showinc_basicv(dbgc *ctx, dbgrimsicx *sicx, dbgrippred *pred);
void dbgrimrfsm_read_incfile_join(dbgc *ctx, dbgrimsicx *sicx);
void dbgrimrksm_read_incckey_join(dbgc *ctx, dbgrimsicx *sicx);
void dbgrim_read_prob_by_pid(dbgc *ctx, dbgriichd *ichd, dbgripitcx *itcx, dbgrippred *pred, int firstonly);
// Obsolete: records an internal error and answers 0.
int dbgrim_read_incident_info(dbgc *ctx, dbgriichd *ichd);

// The iterator that reads incidents (iterator 1).
inline dbgripitcx *dbgrimsi_incit(dbgrimsicx *sicx) { return &sicx->ichd.itcx; }

}  // extern "C"

#endif
