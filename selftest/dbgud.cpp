// DEBUG ZJ: the console records' test driver. Its lines go to standard
// output, not through the interpreter.
#include "selftest/dbgud.h"
#include "selftest/dbgrid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/extractor/dbgeapi.h"
#include "kernel/kgapi.h"
#include "diag/interpreter/dbgvciapi.h"
#include "diag/interpreter/dbgvci_up.h"

namespace {

constexpr char kStars[] = "****************************************\n";
constexpr char kTestUser[] = "zjtestuser";

uint32_t opcode_of(dbgvgstmt *stmt) {
  return uint32_t(dbgrid::word_num(stmt, 1));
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

int list_opcodes(dbgc *) {
  printf("DBGUD_DBOPC_DROP_SCHEMA ---------------------------- 1 \n");
  printf("DBGUD_DBOPC_CREATE_SCHEMA -------------------------- 2 \n");
  printf("DBGUD_DBOPC_CREATE_UACTLOG_RECORD ------------------ 3 \n");
  printf("DBGUD_DBOPC_DUMP_UACTLOG_RELATION ------------------ 4 \n");
  printf("DBGUD_DBOPC_CREATE_DIAGJOB_RECORD ------------------ 5 \n");
  printf("DBGUD_DBOPC_DUMP_DIAGJOB_RELATION ------------------ 6 \n");
  printf("DBGUD_DBOPC_CREATE_TARGETINFO_RECORD  -------------- 7 \n");
  printf("DBGUD_DBOPC_DUMP_TARGETINFO_RELATION --------------- 8 \n");
  return 1;
}

int dump(dbgc *ctx, uint32_t rid) { return dbgrip_dump_one_relation(ctx, rid, nullptr, 1); }

// An opcode's first line and its body (1 on success).
struct Op {
  const char *first;
  int (*run)(dbgc *ctx);
};
const Op kOps[] = {
    {"Debug: No-Op.\n", list_opcodes},
    {"Debug: Drop ZJ Schema.\n", dbguems_deleteSchema},
    {"Debug: Create ZJ Schema.\n", dbguems_createSchema},
    {"Debug: Create user activity log.\n", create_uact},
    {"Debug: SELECT * FROM zj_user_activity;\n", [](dbgc *ctx) { return dump(ctx, DBGUEMS_RID_UACT); }},
    {"Debug: Create diag job.\n", create_job},
    {"Debug: SELECT * FROM zj_diag_job;\n", [](dbgc *ctx) { return dump(ctx, DBGUEMS_RID_DIAGJOB); }},
    {"Debug: Create target info.\n", create_target},
    {"Debug: SELECT * FROM zj_target_info;\n", [](dbgc *ctx) { return dump(ctx, DBGUEMS_RID_TARGET); }},
    {"Debug: test csv;\n",
     [](dbgc *) {
       dbgud_test_csv();
       return 1;
     }},
};
static_assert(sizeof kOps / sizeof kOps[0] == DBGUD_DBOPC_TEST_CSV + 1);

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
  if (op < sizeof kOps / sizeof kOps[0]) {
    printf("%s", kOps[op].first);
    rc = kOps[op].run(ctx);
  } else {
    printf("Unsupported opcode: %d\n", int(op));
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
