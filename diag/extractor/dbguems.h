// The management console's own records: the user-activity log, diagnostic
// jobs and targets (relations 56 to 58), their schema, their inserts with
// ids from each relation's sequence, and the field copy its callers use.
#ifndef QUILL_DIAG_EXTRACTOR_DBGUEMS_H
#define QUILL_DIAG_EXTRACTOR_DBGUEMS_H

#include <cstddef>
#include <cstdint>

#include "platform/nls/ldi.h"

extern "C" {

struct dbgc;

enum : uint32_t { DBGUEMS_RID_UACT = 56, DBGUEMS_RID_DIAGJOB = 57, DBGUEMS_RID_TARGET = 58 };
// parent_type of an activity.
enum : uint32_t { DBGUEMS_PARENT_PROBLEM = 0, DBGUEMS_PARENT_PACKAGE = 2 };

#pragma pack(push, 4)
// ZJ_USER_ACTIVITY (380 bytes).
struct dbguemsuact {
  uint64_t activity_id;
  uint32_t activity_type;
  uint32_t parent_type;
  uint64_t parent_id;
  char detail[201];
  uint16_t detail_len;
  char user_name[41];
  uint16_t user_name_len;
  char job_id[81];
  uint16_t job_id_len;
  ldidate time_entered;
  uint16_t time_entered_len;
};
// ZJ_DIAG_JOB (1836 bytes).
struct dbguemsjob {
  uint64_t job_seq;
  char job_id[81];
  uint16_t job_id_len;
  char execution_id[71];
  uint16_t execution_id_len;
  char job_name[71];
  uint16_t job_name_len;
  char job_description[257];
  uint16_t job_description_len;
  char command_line[257];
  uint16_t command_line_len;
  char user_name[41];
  uint16_t user_name_len;
  uint32_t status;
  char output[1025];
  uint16_t output_len;
};
// ZJ_TARGET_INFO (1852 bytes).
struct dbguemstgt {
  uint64_t targetinfo_id;
  char composite_target_name[257];
  uint16_t composite_target_name_len;
  char composite_target_type[71];
  uint16_t composite_target_type_len;
  char composite_target_guid[71];
  uint16_t composite_target_guid_len;
  char member_target_name[257];
  uint16_t member_target_name_len;
  char member_target_type[71];
  uint16_t member_target_type_len;
  char member_target_guid[71];
  uint16_t member_target_guid_len;
  char member_target_zjd_url[1025];
  uint16_t member_target_zjd_url_len;
};
#pragma pack(pop)

static_assert(sizeof(dbguemsuact) == 380 && offsetof(dbguemsuact, detail) == 24);
static_assert(offsetof(dbguemsuact, detail_len) == 226 && offsetof(dbguemsuact, user_name) == 228);
static_assert(offsetof(dbguemsuact, user_name_len) == 270 && offsetof(dbguemsuact, job_id) == 272);
static_assert(offsetof(dbguemsuact, job_id_len) == 354 && offsetof(dbguemsuact, time_entered) == 356);
static_assert(offsetof(dbguemsuact, time_entered_len) == 376);
static_assert(sizeof(dbguemsjob) == 1836 && offsetof(dbguemsjob, job_id_len) == 90);
static_assert(offsetof(dbguemsjob, execution_id) == 92 && offsetof(dbguemsjob, execution_id_len) == 164);
static_assert(offsetof(dbguemsjob, job_name) == 166 && offsetof(dbguemsjob, job_name_len) == 238);
static_assert(offsetof(dbguemsjob, job_description) == 240 && offsetof(dbguemsjob, job_description_len) == 498);
static_assert(offsetof(dbguemsjob, command_line) == 500 && offsetof(dbguemsjob, command_line_len) == 758);
static_assert(offsetof(dbguemsjob, user_name) == 760 && offsetof(dbguemsjob, user_name_len) == 802);
static_assert(offsetof(dbguemsjob, status) == 804 && offsetof(dbguemsjob, output) == 808);
static_assert(offsetof(dbguemsjob, output_len) == 1834);
static_assert(sizeof(dbguemstgt) == 1852 && offsetof(dbguemstgt, composite_target_name_len) == 266);
static_assert(offsetof(dbguemstgt, composite_target_type) == 268 && offsetof(dbguemstgt, composite_target_guid) == 342);
static_assert(offsetof(dbguemstgt, member_target_name) == 416 && offsetof(dbguemstgt, member_target_name_len) == 674);
static_assert(offsetof(dbguemstgt, member_target_type) == 676 && offsetof(dbguemstgt, member_target_guid) == 750);
static_assert(offsetof(dbguemstgt, member_target_guid_len) == 822 && offsetof(dbguemstgt, member_target_zjd_url) == 824);
static_assert(offsetof(dbguemstgt, member_target_zjd_url_len) == 1850);

// Schema: 1, or 0 with the error kept. A relation that exists already (on
// create) or is missing (on delete) is no error.
int dbguems_createSchema(dbgc *ctx);
int dbguems_deleteSchema(dbgc *ctx);

// Inserts with a new id from the relation's sequence; the id goes to *id.
// They run in the caller's frame and raise failures; they return 1.
int dbguemm_createUserActivity(dbgc *ctx, dbguemsuact *rec, uint64_t *id);
int dbguemm_createDiagJob(dbgc *ctx, dbguemsjob *rec, uint64_t *id);
int dbguemm_createTargetInfo(dbgc *ctx, dbguemstgt *rec, uint64_t *id);

// Copies text and its terminator into a field of cap bytes, at most cap - 1
// bytes in all; a null text empties the field.
void dbguemm_setVSstr(const char *text, char *dst, uint16_t *len, uint16_t cap);

}  // extern "C"

#endif
