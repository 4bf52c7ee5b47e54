// DEBUG ZJ: the console records' test driver. Its lines go to standard
// output, not through the interpreter.
#include "diag/extractor/dbgud.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrimup.h"
#include "diag/extractor/dbgucsv.h"
#include "diag/extractor/dbguems.h"
#include "diag/repository/catalog/dbgripdmp.h"
#include "kernel/kge.h"

#pragma weak dbgvdgp_get_parameter
#pragma weak dbgvdgpc_get_param_count

namespace {

constexpr char kStars[] = "****************************************\n";
constexpr char kTestUser[] = "zjtestuser";

uint32_t opcode_of(dbgvgstmt *stmt) {
  if (!dbgvdgpc_get_param_count || !dbgvdgp_get_parameter || dbgvdgpc_get_param_count(stmt) == 0) return 0;
  const char *w = dbgvdgp_get_parameter(stmt, 1);
  return w ? uint32_t(atol(w)) : 0;
}

#define SETF(rec, field, text) dbguemm_setVSstr(text, (rec).field, &(rec).field##_len, sizeof (rec).field)

// Runs an insert in its own frame: 1, or 0 with the error kept.
template <class F>
int insert(dbgc *ctx, F &&body) {
  uint64_t id = 0;
  if (dbgc_protect(ctx, [&] { body(&id); })) return 0;
  printf("%d\n", int(uint32_t(id)));
  return 1;
}

int create_uact(dbgc *ctx) {
  dbguemsuact r;
  memset(&r, 0, sizeof r);
  r.activity_type = 0;
  r.parent_type = DBGUEMS_PARENT_PROBLEM;
  r.parent_id = 1;
  SETF(r, detail, "User activity record written by the console debug driver.");
  SETF(r, user_name, kTestUser);
  SETF(r, job_id, "JOBID");
  return insert(ctx, [&](uint64_t *id) { dbguemm_createUserActivity(ctx, &r, id); });
}

int create_job(dbgc *ctx) {
  dbguemsjob r;
  memset(&r, 0, sizeof r);
  SETF(r, execution_id, "ExecutionID");
  SETF(r, job_name, "JobName");
  SETF(r, job_description, "JobDescription");
  SETF(r, command_line, "CommandLine");
  SETF(r, user_name, kTestUser);
  r.status = 5;
  SETF(r, output, "Output");
  return insert(ctx, [&](uint64_t *id) { dbguemm_createDiagJob(ctx, &r, id); });
}

int create_target(dbgc *ctx) {
  dbguemstgt r;
  memset(&r, 0, sizeof r);
  SETF(r, composite_target_name, "Name");
  SETF(r, composite_target_type, "Type");
  SETF(r, composite_target_guid, "Guid");
  SETF(r, member_target_name, "Member Name");
  SETF(r, member_target_type, "Member Type");
  SETF(r, member_target_guid, "Member Guid");
  SETF(r, member_target_zjd_url, "Member Zjd url");
  return insert(ctx, [&](uint64_t *id) { dbguemm_createTargetInfo(ctx, &r, id); });
}

#undef SETF

}  // namespace

void dbgud_test_csv(void) {
  static const char *const kLines[] = {
      "hello,world",
      "\"hello\",world",
      "  hello,  world",
      "\"quoted \"hi!\" \",  world",
      "\" quoted \"hi!\" \",  world",
      " \" quoted \" hi!\" \",  world",
      " \"quoted,  world",
  };
  char buf[1024];
  char *tokens[10];
  for (const char *line : kLines) printf("%s : %d\n", line, dbgucsv_parse(line, buf, sizeof buf, tokens, 10, ','));
  const char kNums[] = "1,2,3,4,5,6,7";
  printf("%s : %d\n", kNums, dbgucsv_parse(kNums, buf, 5, tokens, 1, ','));
  int64_t nums[10];
  printf("%s : %d\n", kNums, dbgucsv_parseUB8(kNums, nums, 10, ','));
  dbgucsv_parseUB8(kNums, nums, 1, ',');
}

int dbgud_debug_event_driver(dbgc *ctx, dbgvgstmt *stmt) {
  uint32_t op = opcode_of(stmt);
  printf("%s", kStars);
  printf("Opcode=%d\n", int(op));
  int rc = 1;
  switch (op) {
    case DBGUD_DBOPC_NOOP:
      printf("Debug: No-Op.\n");
      printf("DBGUD_DBOPC_DROP_SCHEMA ---------------------------- 1 \n");
      printf("DBGUD_DBOPC_CREATE_SCHEMA -------------------------- 2 \n");
      printf("DBGUD_DBOPC_CREATE_UACTLOG_RECORD ------------------ 3 \n");
      printf("DBGUD_DBOPC_DUMP_UACTLOG_RELATION ------------------ 4 \n");
      printf("DBGUD_DBOPC_CREATE_DIAGJOB_RECORD ------------------ 5 \n");
      printf("DBGUD_DBOPC_DUMP_DIAGJOB_RELATION ------------------ 6 \n");
      printf("DBGUD_DBOPC_CREATE_TARGETINFO_RECORD  -------------- 7 \n");
      printf("DBGUD_DBOPC_DUMP_TARGETINFO_RELATION --------------- 8 \n");
      break;
    case DBGUD_DBOPC_DROP_SCHEMA:
      printf("Debug: Drop ZJ Schema.\n");
      rc = dbguems_deleteSchema(ctx);
      break;
    case DBGUD_DBOPC_CREATE_SCHEMA:
      printf("Debug: Create ZJ Schema.\n");
      rc = dbguems_createSchema(ctx);
      break;
    case DBGUD_DBOPC_CREATE_UACTLOG_RECORD:
      printf("Debug: Create user activity log.\n");
      rc = create_uact(ctx);
      break;
    case DBGUD_DBOPC_DUMP_UACTLOG_RELATION:
      printf("Debug: SELECT * FROM zj_user_activity;\n");
      rc = dbgrip_dump_one_relation(ctx, DBGUEMS_RID_UACT, nullptr, 1);
      break;
    case DBGUD_DBOPC_CREATE_DIAGJOB_RECORD:
      printf("Debug: Create diag job.\n");
      rc = create_job(ctx);
      break;
    case DBGUD_DBOPC_DUMP_DIAGJOB_RELATION:
      printf("Debug: SELECT * FROM zj_diag_job;\n");
      rc = dbgrip_dump_one_relation(ctx, DBGUEMS_RID_DIAGJOB, nullptr, 1);
      break;
    case DBGUD_DBOPC_CREATE_TARGETINFO_RECORD:
      printf("Debug: Create target info.\n");
      rc = create_target(ctx);
      break;
    case DBGUD_DBOPC_DUMP_TARGETINFO_RELATION:
      printf("Debug: SELECT * FROM zj_target_info;\n");
      rc = dbgrip_dump_one_relation(ctx, DBGUEMS_RID_TARGET, nullptr, 1);
      break;
    case DBGUD_DBOPC_TEST_CSV:
      printf("Debug: test csv;\n");
      dbgud_test_csv();
      break;
    default:
      printf("Unsupported opcode: %d\n", int(op));
      break;
  }
  printf("ReturnCode = %d\n", rc);
  if (rc != 1) {
    char text[2048];
    size_t n = kgebem(ctx->gp, 1, text, sizeof text);
    if (n && text[0]) printf("%s\n", text);
  }
  printf("%s", kStars);
  fflush(stdout);
  return rc;
}
