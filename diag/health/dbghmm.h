// Health-check store records: the record images of the six health-check
// relations (HM_RUN .. HM_MESSAGE, relation ids 26-31) and the record
// operations over them. The id allocation runs in its own error frame and
// answers 1, or 0 with the error kept; every other operation answers 1 and
// signals its errors to the caller's frame.
#ifndef QUILL_DIAG_HEALTH_DBGHMM_H
#define QUILL_DIAG_HEALTH_DBGHMM_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct dbgc;
struct dbgripitcx;
struct dbgrippred;

enum : uint32_t {
  DBGHMM_RID_RUN = 26,
  DBGHMM_RID_FDG = 27,
  DBGHMM_RID_RECO = 28,
  DBGHMM_RID_FDGSET = 29,
  DBGHMM_RID_INFO = 30,
  DBGHMM_RID_MSG = 31,
};

// Error numbers of the store.
enum : int32_t {
  DBGHM_ERR_RUN_EXISTS = 48600,
  DBGHM_ERR_NO_RUN = 48601,
  DBGHM_ERR_NO_FDG = 48602,
  DBGHM_ERR_NO_RECO = 48603,
  DBGHM_ERR_NO_ALLOC = 48604,
  DBGHM_ERR_NULL_ARG = 48605,
  DBGHM_ERR_ZERO_COUNT = 48606,
  DBGHM_ERR_NUM_KIND = 48607,
  DBGHM_ERR_IFL_FULL = 48608,
  DBGHM_ERR_NO_PARAM = 48609,
  DBGHM_ERR_BAD_TEXT = 48610,
  DBGHM_ERR_MSG_FULL = 48611,
  DBGHM_ERR_IFL_ROWS = 48612,
  DBGHM_ERR_SET_FULL = 48613,
  DBGHM_ERR_NO_RUN_NAME = 48614,
  DBGHM_ERR_UNINIT = 48615,
  DBGHM_ERR_EMPTY = 48616,
  DBGHM_ERR_TOO_LONG = 48617,
  DBGHM_ERR_LOCK = 48132,
};

enum : uint32_t {
  DBGHM_NAME_SIZE = 32,            // text field of a name: 31 characters and a zero byte
  DBGHM_VALUE_SIZE = 513,          // value and message arguments: 512 and a zero byte
  DBGHM_VALUE_MAX = 512,
  DBGHM_JTIM_SIZE = 20,
  DBGHM_BFILE_SIZE = 808,
  DBGHM_LEN_NOW = 32766,           // a JTIM length that stores the current time
  DBGHM_ATTEMPTS = 300,            // lock time-outs retried by inserts and allocations
};

#pragma pack(push, 4)
struct dbghm_text32 {
  char text[DBGHM_NAME_SIZE];
  uint16_t len;
};
struct dbghm_text513 {
  char text[DBGHM_VALUE_SIZE];
  uint16_t len;
};
// Dates sit on 4-byte boundaries in the stored records.
struct dbghm_jtim {
  union {
    uint8_t val[DBGHM_JTIM_SIZE];
    uint32_t align4_[DBGHM_JTIM_SIZE / 4];
  };
  uint16_t len;
};

// HM_RUN.
struct dbghmm_runrec {
  uint64_t run_id;
  dbghm_text32 run_name;
  dbghm_text32 check_name;
  uint32_t name_id;
  uint32_t mode;
  dbghm_jtim start_time;
  dbghm_jtim resume_time;
  dbghm_jtim end_time;
  dbghm_jtim modified_time;
  uint32_t timeout;
  uint32_t flags;
  uint32_t status;
  uint64_t src_incident_id;
  uint32_t num_incidents;
  uint32_t err_number;
  uint8_t report_file[DBGHM_BFILE_SIZE];
  uint16_t report_file_len;
  uint8_t spare[10];               // the catalogue's record is 1028 bytes
};
static_assert(offsetof(dbghmm_runrec, check_name) == 42 && offsetof(dbghmm_runrec, name_id) == 76);
static_assert(offsetof(dbghmm_runrec, start_time) == 84 && offsetof(dbghmm_runrec, modified_time) == 156);
static_assert(offsetof(dbghmm_runrec, src_incident_id) == 192 && offsetof(dbghmm_runrec, report_file) == 208);
static_assert(offsetof(dbghmm_runrec, report_file_len) == 1016 && sizeof(dbghmm_runrec) == 1028);

// HM_FINDING.
struct dbghmm_fdgrec {
  uint64_t fdg_id;
  uint64_t run_id;
  uint64_t pfdg_id;
  dbghm_text32 name;
  uint32_t name_id;
  dbghm_text32 clsname;
  uint32_t clsname_id;
  dbghm_jtim create_time;
  dbghm_jtim modified_time;
  uint32_t type;
  uint32_t status;
  uint32_t close_reason;
  uint32_t priority;
  uint32_t instance_number;
  uint32_t flags;
  uint32_t version;
  uint32_t child_count;
  uint64_t msg_grpid;
  uint32_t num_msg;
  uint64_t damage_msggrp_id;
  uint32_t num_damage_msg;
  uint64_t hash_code;
  uint64_t spare_ub8;
};
static_assert(offsetof(dbghmm_fdgrec, name_id) == 60 && offsetof(dbghmm_fdgrec, clsname_id) == 100);
static_assert(offsetof(dbghmm_fdgrec, type) == 152 && offsetof(dbghmm_fdgrec, close_reason) == 160);
static_assert(offsetof(dbghmm_fdgrec, version) == 176 && offsetof(dbghmm_fdgrec, msg_grpid) == 184);
static_assert(offsetof(dbghmm_fdgrec, damage_msggrp_id) == 196 && offsetof(dbghmm_fdgrec, hash_code) == 208);
static_assert(sizeof(dbghmm_fdgrec) == 224);

// HM_RECOMMENDATION.
struct dbghmm_recorec {
  uint64_t recommendation_id;
  uint64_t fdg_id;
  uint64_t run_id;
  dbghm_text32 name;
  uint32_t name_id;
  uint32_t type;
  uint32_t flags;
  uint32_t rank;
  dbghm_jtim create_time;
  dbghm_jtim end_time;
  uint64_t msg_grpid;
  uint32_t num_msg;
  uint32_t est_repair_time;
  uint32_t act_repair_time;
  uint32_t data_loss_time;
  uint32_t status;
  uint8_t repair_script[DBGHM_BFILE_SIZE];
  uint16_t repair_script_len;
};
static_assert(offsetof(dbghmm_recorec, create_time) == 76 && offsetof(dbghmm_recorec, msg_grpid) == 124);
static_assert(offsetof(dbghmm_recorec, status) == 148 && offsetof(dbghmm_recorec, repair_script_len) == 960);
static_assert(sizeof(dbghmm_recorec) == 964);

// HM_FDG_SET.
struct dbghmm_fdgsetrec {
  uint64_t fdg_set_id;
  uint64_t fdg_id;
  uint32_t flags;
  dbghm_jtim create_time;
};
static_assert(offsetof(dbghmm_fdgsetrec, create_time) == 20 && sizeof(dbghmm_fdgsetrec) == 44);

// HM_INFO.
struct dbghmm_inforec {
  uint64_t info_id;
  dbghm_text32 name;
  dbghm_text513 value;
  uint32_t type;
  uint32_t flags;
};
static_assert(offsetof(dbghmm_inforec, value) == 42 && offsetof(dbghmm_inforec, value.len) == 556);
static_assert(offsetof(dbghmm_inforec, type) == 560 && sizeof(dbghmm_inforec) == 568);

// HM_MESSAGE.
struct dbghmm_msgrec {
  uint64_t objid;
  uint64_t msgid;
  uint32_t seqno;
  uint32_t flags;
  uint32_t msgno;
  dbghm_text513 args[5];
};
static_assert(offsetof(dbghmm_msgrec, args) == 28 && offsetof(dbghmm_msgrec, args[0].len) == 542);
static_assert(offsetof(dbghmm_msgrec, args[1]) == 544 && offsetof(dbghmm_msgrec, args[4].len) == 2606);
static_assert(sizeof(dbghmm_msgrec) == 2608);
#pragma pack(pop)

// Ids.
int dbghmm_alloc_newseq(dbgc *ctx, uint32_t rid, const char *name, uint64_t *first, uint32_t count);

// Inserts.
int dbghmm_create_run_record(dbgc *ctx, dbghmm_runrec *rec, uint64_t *run_id);
int dbghmm_create_run_record2(dbgc *ctx, dbghmm_runrec *rec, uint64_t *run_id);
int dbghmm_create_fdg_record(dbgc *ctx, dbghmm_fdgrec *rec, uint64_t *fdg_id);
int dbghmm_create_recommendation_record(dbgc *ctx, dbghmm_recorec *rec, uint64_t *reco_id);
int dbghmm_create_fdgset_record(dbgc *ctx, dbghmm_fdgsetrec *rec);
int dbghmm_create_info_record(dbgc *ctx, dbghmm_inforec *rec);
int dbghmm_create_message_record(dbgc *ctx, dbghmm_msgrec *rec);

// Reads by key.
int dbghmm_read_runrec_byid(dbgc *ctx, uint64_t run_id, dbghmm_runrec *rec);
int dbghmm_read_runrec_byname(dbgc *ctx, const char *name, dbghmm_runrec *rec);
int dbghmm_read_fdgrec_byid(dbgc *ctx, uint64_t fdg_id, dbghmm_fdgrec *rec);
int dbghmm_read_recorec_byid(dbgc *ctx, uint64_t reco_id, dbghmm_recorec *rec);

// Memberships and deletes.
int dbghmm_update_fdgset_record(dbgc *ctx, uint64_t set_id, uint64_t fdg_id, uint32_t flags);
int dbghmm_delete_run_record(dbgc *ctx, uint64_t run_id);
int dbghmm_delete_fdg_record(dbgc *ctx, uint64_t fdg_id);
int dbghmm_delete_reco_record(dbgc *ctx, uint64_t reco_id);
int dbghmm_delete_fdgset_record(dbgc *ctx, uint64_t set_id, uint64_t fdg_id);
int dbghmm_delete_info_records(dbgc *ctx, uint64_t info_id, dbgripitcx *itcx, dbgrippred *pred);
int dbghmm_delete_msg_records(dbgc *ctx, uint64_t objid, uint64_t msgid, dbgripitcx *itcx, dbgrippred *pred);

// Prepare callbacks of the DML driver; their context is a dbghmm_cbpair.
struct dbghmm_cbpair {
  void *work;                      // the driver's work buffer
  const void *rec;                 // the caller's record image
};
uint32_t dbghmm_prep_runrec_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);
uint32_t dbghmm_update_fdgset_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);

// Leaves a caller's iterator context ready to run its query again from
// the start, with the binds as they then stand.
void dbghmm_ready_itcx(dbgripitcx *itcx);

// Test seam: called before each insert attempt with its number from 1;
// null in production.
extern void (*dbghmm_attempt_seam)(dbgc *ctx, uint32_t rid, uint32_t attempt);

}  // extern "C"

#endif
