// The "hmh" debug driver: fixed test data written through the store's
// record and object operations, and what was written printed back.
#include "selftest/dbghmd.h"
#include "selftest/dbgrid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/repository/catalog/dbgripapi.h"
#include "diag/core/dbgcapi.h"
#include "diag/health/dbghmapi.h"
#include "kernel/kgapi.h"
#include "diag/interpreter/dbgvciapi.h"
#include "diag/interpreter/dbgvci_up.h"

namespace {

using dbgcfr::gp;
using dbgcfr::ok;

// Expands to a call that names ctx, so a function or lambda using it must have a variable of
// exactly that name in scope.
#define out(...) dbgripdo_dbgout(ctx, __VA_ARGS__)

// Printed by opcode 0. Each line carries its opcode as plain text, and entry i describes opcode i
// + 1, because opcode 0 has no line of its own: kOpcodes[4] is the line for opcode 5.
const char *const kOpcodes[] = {
    "DBGHMD_DBOPC_DROP_SCHEMA ---------------------------- 1 \n",
    "DBGHMD_DBOPC_CREATE_SCHEMA -------------------------- 2 \n",
    "DBGHMD_DBOPC_CREATE_RUN_RECORD ---------------------- 3 \n",
    "DBGHMD_DBOPC_DUMP_RUN_RELATION ---------------------- 4 \n",
    "DBGHMD_DBOPC_READ_RUN_RECORD ------------------------ 5 \n",
    "DBGHMD_DBOPC_CREATE_FDG_RECORD ------------------ 6 \n",
    "DBGHMD_DBOPC_DUMP_FDG_RELATION ------------------ 7 \n",
    "DBGHMD_DBOPC_READ_FDG_RECORD -------------------- 8 \n",
    "DBGHMD_DBOPC_CREATE_INFO    ------------------------- 9 \n",
    "DBGHMD_DBOPC_DUMP_INFO_RELATION    ------------------ 10 \n",
    "DBGHMD_DBOPC_CREATE_RUN_OBJ  ------------------------ 11 \n",
    "DBGHMD_DBOPC_READ_RUN_OBJ     ----------------------- 12 \n",
    "DBGHMD_DBOPC_CREATE_FDG_OBJ  -------------------- 13 \n",
    "DBGHMD_DBOPC_READ_FDG_OBJ    -------------------- 14 \n",
    "DBGHMD_DBOPC_CREATE_RECO_RECORD   ------------------- 15 \n",
    "DBGHMD_DBOPC_CREATE_INFO_OBJ      ------------------- 16 \n",
    "DBGHMD_DBOPC_CREATE_RUN_REPORT_BYID ----------------- 17 \n",
    "DBGHMD_DBOPC_CREATE_RUN_REPORT_BYNAME --------------- 18 \n",
    "DBGHMD_DBOPC_DELETE_RUN_RECORD        --------------- 19 \n",
    "DBGHMD_DBOPC_DELETE_FDG_RECORD        --------------- 20 \n",
    "DBGHMD_DBOPC_DELETE_RECO_RECORD       --------------- 21 \n",
    "DBGHMD_DBOPC_DELETE_INFO_RECORDS      --------------- 22 \n",
    "DBGHMD_DBOPC_DELETE_MSG_RECORDS       --------------- 23 \n",
    "DBGHMD_DBOPC_DELETE_RUN_OBJECT        --------------- 24 \n",
    "DBGHMD_DBOPC_DELETE_FDG_OBJECT        --------------- 25 \n",
    "DBGHMD_DBOPC_DELETE_RECO_OBJECT       --------------- 26 \n",
    "DBGHMD_DBOPC_MARK_DATA_AS_INVALID     --------------- 27 \n",
    "DBGHMD_DBOPC_INVALIDATE_DATA          --------------- 28 \n",
    "DBGHMD_DBOPC_VALIDATE_DATA            --------------- 29 \n",
};
// Ties the number of lines to the constant, but checks neither their order nor their numbers. A
// new opcode needs a line here, a higher DBGHMD_MAX_OPCODE and an entry in kOps. Nothing counts
// the entries of kOps: one left out there still compiles and leaves a null handler at the end of
// the table.
static_assert(sizeof kOpcodes / sizeof kOpcodes[0] == DBGHMD_MAX_OPCODE);

// The precision for a "%.*s" of a fixed-size text. The text needs no terminating null, and a
// stored length above the field's size is cut to that size, so printing stays inside the field.
int n32(const dbghm_text32 &t) { return t.len < DBGHM_NAME_SIZE ? t.len : int(DBGHM_NAME_SIZE); }
// Keeps the low 32 bits so that a 64-bit id can go to "%u". Ids from 4294967296 up print modulo
// 2^32: 4294967298 shows as 2.
uint32_t lo(uint64_t v) { return uint32_t(v); }

// A text of up to 512 characters, in pieces that each fit one debug line,
// so nothing of it is cut.
void out_text(dbgc *ctx, const char *text, size_t len) {
  // The piece length K. A text of 2K + 3 characters goes out as K, K and 3 characters; an empty
  // one prints nothing, because the loop never starts.
  constexpr size_t kPiece = DBGRIPDO_LINE - 1;
  for (size_t at = 0; at < len; at += kPiece) {
    size_t n = len - at < kPiece ? len - at : kPiece;
    // The piece has no null at its end, so the precision alone stops the print.
    out("%.*s", int(n), text + at);
  }
}
void out_text513(dbgc *ctx, const dbghm_text513 &t) {
  // A length beyond the value field is cut to DBGHM_VALUE_MAX, so a record with a bad length
  // cannot lead the loop in out_text past the text.
  out_text(ctx, t.text, t.len <= size_t(DBGHM_VALUE_MAX) ? size_t(t.len) : size_t(DBGHM_VALUE_MAX));
}

// Used both for records just built by the create test and for records read back, so the two
// outputs can be compared line by line. The run id is cut to 32 bits, while the incident id prints
// in full.
void dbghmd_dump_one_runrec(dbgc *ctx, const dbghmm_runrec *r) {
  out("RunRec: runID=%u, status=%d \n", lo(r->run_id), int(r->status));
  out("run_name: %.*s \n", n32(r->run_name), r->run_name.text);
  out("check_name: %.*s \n", n32(r->check_name), r->check_name.text);
  out("check_nameid: %d \n", int(r->name_id));
  out("src incident: %llu \n", (unsigned long long)r->src_incident_id);
  out("num incidents: %d  \n", int(r->num_incidents));
}

// Same rule as for runs: the ids go through lo and the texts through n32. Both message groups
// appear as group id and count only; the messages themselves are printed by
// dbghmd_dump_one_msgrec.
void dbghmd_dump_one_fdgrec(dbgc *ctx, const dbghmm_fdgrec *r) {
  out("FdgRec: FailID=%u, status=%d \n", lo(r->fdg_id), int(r->status));
  out("FdgRec: runID=%u, pfdgId=%u \n", lo(r->run_id), lo(r->pfdg_id));
  out("fdg_name: %.*s \n", n32(r->name), r->name.text);
  out("cls_name: %.*s \n", n32(r->clsname), r->clsname.text);
  out("FdgRec: priority=%d, version=%d, child_count=%d \n", int(r->priority), int(r->version), int(r->child_count));
  out("FdgRec: msggroupid: %u and no: of meesages %d \n", lo(r->msg_grpid), int(r->num_msg));
  out("FdgRec: damage msg groupid: %u and no: of damagemeesages %d \n", lo(r->damage_msggrp_id),
      int(r->num_damage_msg));
}

// One table row, built from several debug calls because the value may be longer than one debug
// line. Only the last call ends the row with a newline.
void dbghmd_dump_one_inforec(dbgc *ctx, const dbghmm_inforec *r) {
  out("%u \t %d \t %.*s \t ", lo(r->info_id), int(r->type), n32(r->name), r->name.text);
  out_text513(ctx, r->value);
  out(" \n");
}

void dbghmd_dump_one_msgrec(dbgc *ctx, const dbghmm_msgrec *r) {
  out("%u \t %u \t %u \t %u \t ", lo(r->objid), lo(r->msgid), r->seqno, r->msgno);
  for (uint32_t a = 0; a < DBGHMO_MSG_ARGS; ++a) {
    out_text513(ctx, r->args[a]);
    // A tab goes between arguments and the newline only after the last one, so the record stays
    // one row however many pieces its arguments took.
    out(a + 1 < DBGHMO_MSG_ARGS ? " \t " : " \n");
  }
}

void dump_list(dbgc *ctx, const dbghmo_infolist *ifl) {
  // The null test sits in the loop condition, so an object without a list prints no rows. Only the
  // used entries are read; a list may have more allocated than used.
  for (uint32_t i = 0; ifl && i < ifl->num_used; ++i) dbghmd_dump_one_inforec(ctx, &ifl->recs[i]);
}

// A record image with a new id from the store's sequence; the id line and
// the insert's result, or the failure line and the allocation's result.
template <class Rec, class Create>
int create_test_record(dbgc *ctx, Rec &rec, uint64_t &id, Create create, const char *idline, const char *failline) {
  uint64_t first = 0;
  // Runs, fdg records and recommendations all draw their test ids from the run relation's
  // sequence, one number for each call. An fdg id printed here is therefore not the next in a
  // series of its own.
  int rc = dbghmm_alloc_newseq(ctx, DBGHMM_RID_RUN, nullptr, &first, 1);
  if (!rc) {
    out("%s", failline);
    return rc;
  }
  // Has to come before create: the callers zeroed the record, so its id would otherwise still be
  // 0.
  id = first;
  // Starts at 0 so that the line below prints a defined number even if create fails without
  // storing an id.
  uint64_t got = 0;
  int res = create(ctx, &rec, &got);
  // The caller's text is the format itself and must hold exactly one "%llu". The failure text
  // above goes through "%s" and has no such rule.
  out(idline, (unsigned long long)got);
  return res;
}

// Clears the whole field first, so the bytes after the text are zero and the record image is the
// same on every run. Nothing cuts s: the caller must pass a text that fits the field, as the short
// literals here do.
void set32(dbghm_text32 &t, const char *s) {
  memset(&t, 0, sizeof t);
  size_t n = strlen(s);
  memcpy(t.text, s, n);
  t.len = uint16_t(n);
}
// The same for the long value field, with the same duty on the caller to keep s within it.
void set513(dbghm_text513 &t, const char *s) {
  memset(&t, 0, sizeof t);
  size_t n = strlen(s);
  memcpy(t.text, s, n);
  t.len = uint16_t(n);
}

// Builds the run image field by field and leaves the id to create_test_record. Fields not set here
// stay zero from the memset.
int dbghmd_test_create_run(dbgc *ctx) {
  dbghmm_runrec r;
  memset(&r, 0, sizeof r);
  set32(r.run_name, "hm_dummy_run");
  set32(r.check_name, "hm_dummy_check");
  r.name_id = 1;
  // No time is built here. The marker DBGHM_LEN_NOW in the length is all that these four fields
  // carry; their other bytes stay zero.
  r.start_time.len = r.resume_time.len = r.end_time.len = r.modified_time.len = DBGHM_LEN_NOW;
  r.timeout = 20;
  r.status = 5;
  r.src_incident_id = 15678;
  r.num_incidents = 2;
  return create_test_record(ctx, r, r.run_id, dbghmm_create_run_record, " Test_create HM_RUN: runID=%llu\n",
                            " Test_create HM_RUN: Alloc newseq Failed \n");
}

// The run id 2 and the message groups 8 and 9 are fixed numbers. This test makes neither that run
// nor those groups, so the record refers to them whether or not the store holds them.
int dbghmd_test_create_fdg(dbgc *ctx) {
  dbghmm_fdgrec r;
  memset(&r, 0, sizeof r);
  r.run_id = 2;
  set32(r.name, "hm_dummy_block_corruption");
  set32(r.clsname, "hm_dummy_cls_physical");
  r.clsname_id = 1;
  r.create_time.len = r.modified_time.len = DBGHM_LEN_NOW;
  r.status = 1;
  r.version = 1;
  r.msg_grpid = 8;
  r.num_msg = 2;
  r.damage_msggrp_id = 9;
  r.num_damage_msg = 1;
  return create_test_record(ctx, r, r.fdg_id, dbghmm_create_fdg_record, " Test_create HM_FDG: FdgID=%llu\n",
                            " Test_create HM_FDG: Alloc newseq Failed \n");
}

// Run 8 and fdg 5 are fixed as well; only the recommendation's own id comes from the sequence.
// Opcode 21 can delete the row when given the id printed here.
int dbghmd_test_create_reco_record(dbgc *ctx) {
  dbghmm_recorec r;
  memset(&r, 0, sizeof r);
  r.fdg_id = 5;
  r.run_id = 8;
  set32(r.name, "hm_dummy_recommendation");
  r.name_id = 2;
  r.create_time.len = DBGHM_LEN_NOW;
  return create_test_record(ctx, r, r.recommendation_id, dbghmm_create_recommendation_record,
                            "Test_create HM_RECOMMENDATION: RecommendationID=%llu\n",
                            " Test_create HM_RECOMMENDATION:Alloc newseq Failed \n");
}

int dbghmd_test_create_info_record(dbgc *ctx) {
  dbghmm_inforec r;
  memset(&r, 0, sizeof r);
  // Unlike the other record tests this one draws no number from the sequence: every call writes
  // info id 2. Opcode 22 with the argument 2 names the same id.
  r.info_id = 2;
  r.type = 2;
  set32(r.name, "DUMMY_FILE_NO");
  set513(r.value, "5");
  int rc = dbghmm_create_info_record(ctx, &r);
  out(" Test_create HM_INFO: record \n");
  return rc;
}

// Makes the two-entry list that the run and fdg object tests share. The capacity of 2 must match
// the two adds, and the lengths 1 and 5 are those of "5" and "12345". The caller takes ownership
// and puts the list in its object, whose cleanup frees it.
dbghmo_infolist *test_list(dbgc *ctx, uint32_t kind, uint32_t nameid, const char *n1, const char *n2) {
  dbghmo_infolist *ifl = nullptr;
  ok(ctx, dbghmo_infolist_allocate_object(ctx, kind, nameid, 2, dbghmo_alloc, &ifl));
  ok(ctx, dbghmo_infolist_param_add_text(ctx, ifl, n1, "5", 1, 1));
  ok(ctx, dbghmo_infolist_param_add_text(ctx, ifl, n2, "12345", 5, 1));
  return ifl;
}

// Runs body, then frees what cleanup frees even when body raised.
template <class B, class C>
int with_cleanup(dbgc *ctx, B body, C cleanup) {
  int rc = 0;
  int err = dbgc_protect(ctx, [&] { rc = body(); });
  // Taken between the two calls, so it covers the errors of body but none from cleanup. If body
  // left the stack at level 2 and cleanup adds one more, dropping to the mark removes just the
  // added one. A mark read before body would lose the error that matters.
  int32_t mark = kgetop(gp(ctx));
  int cerr = dbgc_protect(ctx, cleanup);
  if (err) {
    if (cerr) kge::drop_to(gp(ctx), mark);
    kgerse(gp(ctx));
  }
  // Reached with an error only when body went through, since the branch above has already raised
  // otherwise.
  if (cerr) kgerse(gp(ctx));
  return rc;
}

int dbghmd_test_create_run_obj(dbgc *ctx) {
  dbghmo_runobj obj;
  // Cleared before body runs, because cleanup runs even when body raises early. It then meets null
  // pointers and not leftover stack bytes.
  memset(&obj, 0, sizeof obj);
  return with_cleanup(
      ctx,
      [&] {
        dbghmo_infolist *ifl = test_list(ctx, 0, 1, "hm_dummy_file_no", "hm_dummy_block_no");
        // Stored in the object before the initialize call, so that cleanup can reach the list if
        // that call raises.
        obj.ifl = ifl;
        ok(ctx, dbghmo_initialize_run_object(ctx, &obj, nullptr, "hm_dummy_check", 0, 20, 0, 0, 5, ifl));
        uint64_t id = 0;
        // The object is created before it is dumped, so the record printed below is as the create
        // call left it. The dump runs whatever rc is; the caller checks rc afterwards through
        // checked.
        int rc = dbghmo_create_run_object(ctx, &obj, &id);
        out(" Dumping RUN Object \n");
        out(" RUN Record Info \n");
        dbghmd_dump_one_runrec(ctx, &obj.rec);
        out(" Info records \n");
        dump_list(ctx, obj.ifl);
        out(" Test_create HM_RUN OBJECT: runID=%llu\n", (unsigned long long)id);
        return rc;
      },
      [&] { ok(ctx, dbghmo_free_run_object_contents(ctx, dbghmo_free, &obj)); });
}

// Builds a message object of count messages. nos and args must both have count entries, and each
// row of args holds five strings, whose lengths are measured here. The caller owns the result.
dbghmo_msgobj *test_msgs(dbgc *ctx, uint16_t count, const uint32_t *nos, const char *const (*args)[5]) {
  dbghmo_msgobj *m = nullptr;
  ok(ctx, dbghmo_message_allocate_object(ctx, count, dbghmo_alloc, &m));
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t lens[5];
    for (int a = 0; a < 5; ++a) lens[a] = uint16_t(strlen(args[i][a]));
    ok(ctx, dbghmo_message_add_msg(ctx, nos[i], args[i], lens, m));
  }
  return m;
}

// Each part goes into obj as soon as it is built: the list, one message, then two damage messages.
// If a later step raises, cleanup still finds the parts already made.
int dbghmd_test_create_fdg_obj(dbgc *ctx) {
  dbghmo_fdgobj obj;
  memset(&obj, 0, sizeof obj);
  return with_cleanup(
      ctx,
      [&] {
        obj.ifl = test_list(ctx, 2, 4, "BLOCK_CORRUPT_FILE_NO", "BLOCK_CORRUPT_BLOCK_NO");
        static const uint32_t no1[] = {1001};
        static const char *const a1[][5] = {{"5", "12345", "F3", "F4", "F5"}};
        obj.msg = test_msgs(ctx, 1, no1, a1);
        // Two numbers for two rows in a2; the count 2 passed to test_msgs must agree with both
        // arrays.
        static const uint32_t no2[] = {1002, 1003};
        static const char *const a2[][5] = {{"XYZ.PAYROLL", "D12", "D13", "D14", "D15"},
                                            {"PAYROLL_ID", "D22", "D23", "D24", "D25"}};
        obj.dmsg = test_msgs(ctx, 2, no2, a2);
        // The object's own members are handed back to it as arguments, so after this call they are
        // still the pointers that cleanup frees.
        ok(ctx, dbghmo_initialize_fdg_object(ctx, &obj, 4, 10, "hm_dummy_block_corruption", 1,
                                             "hm_dummy_cls_physical", 1, 1, 0, 1, obj.msg, obj.dmsg, obj.ifl,
                                             nullptr));
        out(" Dumping Fdg Object \n");
        out(" Fdg Record Info \n");
        dbghmd_dump_one_fdgrec(ctx, &obj.rec);
        out(" Info records \n");
        dump_list(ctx, obj.ifl);
        uint64_t id = 0;
        // Here the dump comes before the create, the reverse of the run test. The printed record
        // shows what the initialize call set up, and the id from the store appears only in the
        // line below.
        int rc = dbghmo_create_fdg_object(ctx, &obj, &id);
        out(" Test_create HM_FDG OBJECT: fdgID=%llu\n", (unsigned long long)id);
        return rc;
      },
      [&] { ok(ctx, dbghmo_free_fdg_object_contents(ctx, dbghmo_free, &obj)); });
}

// Prints the allocated and the used count separately, so spare capacity in a constructed list can
// be seen.
void print_list_fields(dbgc *ctx, const dbghmo_infolist *ifl) {
  out("INFO OBJ type: %u \n", ifl->type);
  out("INFO OBJ nameid: %u \n", ifl->nameid);
  out("INFO OBJ flags: %u \n", ifl->flags);
  out("INFO OBJ num_alloc: %d \n", int(ifl->num_alloc));
  out("INFO OBJ num_used: %d \n", int(ifl->num_used));
}

// Two parts: a well-formed text is turned into a list and back into text, then eleven malformed
// texts are tried one by one. An error in the first part ends the operation; errors in the second
// part are caught and dropped.
int dbghmd_test_create_info_obj(dbgc *ctx) {
  static const char kText[] = "FILE_NO=23;BLOCK_NO=14567;IDS=3,7,9,2345";
  out("INPUT text: %s \n", kText);
  dbghmo_infolist *ifl = nullptr;
  char *text = nullptr;
  // The return value is not needed: body can only return 1, and an error leaves this function by
  // being raised.
  with_cleanup(
      ctx,
      [&] {
        ok(ctx, dbghmo_infolist_construct_object(ctx, 0, 5, kText, uint32_t(strlen(kText)), dbghmo_alloc, &ifl));
        print_list_fields(ctx, ifl);
        out("INFO  Records \n");
        dump_list(ctx, ifl);
        out("Converting to text form \n");
        uint32_t len = 0;
        dbghmo_infolist_get_textvalue_object(ctx, ifl, dbghmo_alloc, &text, &len);
        // Printed by the returned length, so the text need not end in a null.
        out("INFO OBJ text_form: %.*s \n", int(len), text);
        return 1;
      },
      [&] {
        // Both pointers start null and are set only by the calls in body, so each is freed only if
        // it was made. The text and the list are separate allocations and need a free each.
        if (text) dbghmo_free(ctx, text, "text form");
        if (ifl) ok(ctx, dbghmo_infolist_free_object(ctx, dbghmo_free, &ifl));
      });
  out("NOW ERROR CASES-----------------------------\n");
  static const char *const kBad[] = {"FILE_NO",     "FILE_NO;",  "FILE_NO=",      "FILE_NO=23;",
                                     "FILE_NO=23;BLOCK_NO", "FILE_NO=23;BLOCK_NO=", " ", "FILE_NO==",
                                     "FILE_NO=23;;", "FILE_NO==23", "FILE_NO=23;="};
  // Each malformed text is tried: its error is the expected outcome.
  for (const char *bad : kBad) {
    out("INPUT text: %s \n", bad);
    dbghmo_infolist *e = nullptr;
    // Read anew for each text, so drop_to below removes just the errors of this attempt. Without
    // the drop, expected errors would pile up on the stack and look like the cause of a later
    // failure.
    int32_t mark = kgetop(gp(ctx));
    if (dbgc_protect(ctx, [&] {
          ok(ctx, dbghmo_infolist_construct_object(ctx, 0, 5, bad, uint32_t(strlen(bad)), dbghmo_alloc, &e));
        })) {
      out("Error found \n");
      kge::drop_to(gp(ctx), mark);
    }
    // Freed whether or not the call raised, since it may have stored a list before it failed.
    if (e) ok(ctx, dbghmo_infolist_free_object(ctx, dbghmo_free, &e));
  }
  // The result does not depend on how many texts were refused. A malformed text that was accepted
  // shows only as an INPUT line without "Error found" after it, so the output has to be read.
  return 1;
}

// The record lies inside obj, while its list comes from dbghmo_alloc and goes back through
// dbghmo_free in cleanup. The dump has the same layout as in the create test, so the two can be
// compared.
int dbghmd_test_read_run_obj_byid(dbgc *ctx, uint64_t id) {
  out("*** Test_Read_Run_obj: runID =%llu\n", (unsigned long long)id);
  dbghmo_runobj obj;
  memset(&obj, 0, sizeof obj);
  return with_cleanup(
      ctx,
      [&] {
        ok(ctx, dbghmo_read_run_obj_byid(ctx, id, 0, dbghmo_alloc, &obj));
        out(" Dumping RUN Object \n");
        out(" RUN Record Info \n");
        dbghmd_dump_one_runrec(ctx, &obj.rec);
        out(" Info records \n");
        dump_list(ctx, obj.ifl);
        return 1;
      },
      [&] { ok(ctx, dbghmo_free_run_object_contents(ctx, dbghmo_free, &obj)); });
}

int dbghmd_test_read_fdg_obj_byid(dbgc *ctx, uint64_t id) {
  out("*** Test_Read_Fdg_obj: fdgID =%llu\n", (unsigned long long)id);
  dbghmo_fdgobj obj;
  memset(&obj, 0, sizeof obj);
  return with_cleanup(
      ctx,
      [&] {
        ok(ctx, dbghmo_read_fdg_object_by_id(ctx, id, 0, dbghmo_alloc, &obj));
        out(" DUMPING FDG OBJECT \n");
        out(" RECORD INFO: \n");
        dbghmd_dump_one_fdgrec(ctx, &obj.rec);
        out(" FDG INFO \n");
        out(" ID \t TYPE \t NAME \t VALUE \n");
        dump_list(ctx, obj.ifl);
        // An object without messages has a null pointer and counts as 0: the count and the column
        // heading still print, with no rows below.
        uint32_t nmsg = obj.msg ? obj.msg->num_used : 0;
        out(" FDG MSG(s) : NO %d  \n", int(nmsg));
        out(" OBJNO \t GRPID \t SEQNO \t MSGNO \t ARG1 \t AGR2 \t ARG3 \t  ARG4 \t ARG5 \n");
        for (uint32_t i = 0; i < nmsg; ++i) dbghmd_dump_one_msgrec(ctx, &obj.msg->recs[i]);
        // Damage messages are treated differently: when there are none, the whole section with its
        // headings is left out.
        if (obj.dmsg) {
          uint32_t nd = obj.dmsg->num_used;
          out(" DAMAGE MSG(s) : NO : %d \n", int(nd));
          out(" OBJNO \t GRPID \t SEQNO \t MSGNO \t ARG1 \t AGR2 \t ARG3 \t ARG4 \t ARG5 \n");
          for (uint32_t i = 0; i < nd; ++i) dbghmd_dump_one_msgrec(ctx, &obj.dmsg->recs[i]);
          out("DONE DUMPING DAMAGE MESSAGE :%d \n", int(nd));
        }
        return 1;
      },
      [&] { ok(ctx, dbghmo_free_fdg_object_contents(ctx, dbghmo_free, &obj)); });
}

// Takes a run by name or by id. Opcode 17 passes a null name with the id, opcode 18 the name with
// id 0.
int report(dbgc *ctx, const char *name, uint64_t id) {
  char fname[DBGHMR_FNAME_SIZE] = "";
  ok(ctx, dbghmr_create_run_report(ctx, name, id, nullptr, dbghmo_alloc, fname));
  out("*** Test_Create_Report: ReportName =%s\n", fname);
  return 1;
}

// Hands the result to ok and then returns it unchanged. The driver counts only 1 as success, so
// table entries whose call may succeed with another value add ", 1" after it.
int checked(dbgc *ctx, int rc) {
  ok(ctx, rc);
  return rc;
}
// Word 2 of the statement; word 1 is the opcode. The run and fdg entries pass 2 as default, so
// opcode 19 without an argument deletes run 2. The recommendation, info and message entries pass
// 0.
uint64_t num(dbgvgstmt *stmt, uint64_t dflt) { return dbghmd_get_debug_numprm(stmt, 2, dflt); }
unsigned long long ull(uint64_t v) { return (unsigned long long)v; }

using Handler = int (*)(dbgc *ctx, dbgvgstmt *stmt);
// One table row. The heading prints before the handler starts, so the output names the operation
// even when it raises at once.
struct Op {
  const char *first;  // the line printed before the operation runs
  Handler run;        // 1 on success
};

// Indexed directly by opcode, with the listing at 0, so an entry's position is its number: kOps[5]
// belongs to the line kOpcodes[4]. Inserting an entry in the middle renumbers all that follow.
const Op kOps[DBGHMD_MAX_OPCODE + 1] = {
    {"Debug: No-Op.\n",
     [](dbgc *ctx, dbgvgstmt *) {
       for (const char *line : kOpcodes) out("%s", line);
       return 1;
     }},
    {"Debug: Drop HM Schema.\n", [](dbgc *ctx, dbgvgstmt *) { return checked(ctx, dbghms_destroy_hm_schema(ctx)); }},
    {"Debug: Create HM Schema.\n", [](dbgc *ctx, dbgvgstmt *) { return checked(ctx, dbghms_create_hm_schema(ctx)); }},
    {"Debug: Create Run.\n", [](dbgc *ctx, dbgvgstmt *) { return checked(ctx, dbghmd_test_create_run(ctx)); }},
    {"Debug: SELECT * FROM HM_RUN;\n",
     [](dbgc *ctx, dbgvgstmt *) { return checked(ctx, dbgrip_dump_one_relation(ctx, DBGHMM_RID_RUN, nullptr, 1)), 1; }},
    {"Debug: Read Run Data.\n",
     [](dbgc *ctx, dbgvgstmt *stmt) {
       uint64_t id = num(stmt, 2);
       out("*** Test_Read_Run: runID =%llu\n", ull(id));
       dbghmm_runrec r;
       dbghmm_read_runrec_byid(ctx, id, &r);
       dbghmd_dump_one_runrec(ctx, &r);
       return 1;
     }},
    {"Debug: Create Fdg.\n", [](dbgc *ctx, dbgvgstmt *) { return checked(ctx, dbghmd_test_create_fdg(ctx)); }},
    {"Debug: SELECT * FROM HM_FDG;\n",
     [](dbgc *ctx, dbgvgstmt *) { return checked(ctx, dbgrip_dump_one_relation(ctx, DBGHMM_RID_FDG, nullptr, 1)), 1; }},
    {"Debug: Read Fdg Data.\n",
     [](dbgc *ctx, dbgvgstmt *stmt) {
       uint64_t id = num(stmt, 2);
       out("*** Test_Read_Fdgure: fdgId =%llu\n", ull(id));
       dbghmm_fdgrec r;
       dbghmm_read_fdgrec_byid(ctx, id, &r);
       dbghmd_dump_one_fdgrec(ctx, &r);
       return 1;
     }},
    {"Debug: Create InfoRec.\n",
     [](dbgc *ctx, dbgvgstmt *) { return checked(ctx, dbghmd_test_create_info_record(ctx)); }},
    {"Debug: SELECT * FROM HM_INFO;\n",
     [](dbgc *ctx, dbgvgstmt *) { return checked(ctx, dbgrip_dump_one_relation(ctx, DBGHMM_RID_INFO, nullptr, 1)), 1; }},
    {"Debug: Create Checker Run Object.\n",
     [](dbgc *ctx, dbgvgstmt *) { return checked(ctx, dbghmd_test_create_run_obj(ctx)); }},
    {"Debug: Read RUN  Object.\n",
     [](dbgc *ctx, dbgvgstmt *stmt) { return dbghmd_test_read_run_obj_byid(ctx, num(stmt, 2)); }},
    {"Debug: Create Fdg Object.\n",
     [](dbgc *ctx, dbgvgstmt *) { return checked(ctx, dbghmd_test_create_fdg_obj(ctx)); }},
    {"Debug: Read FDG  Object.\n",
     [](dbgc *ctx, dbgvgstmt *stmt) { return dbghmd_test_read_fdg_obj_byid(ctx, num(stmt, 2)); }},
    {"Debug: Create Recommendation.\n",
     [](dbgc *ctx, dbgvgstmt *) { return checked(ctx, dbghmd_test_create_reco_record(ctx)); }},
    {"Debug: create Info  Object.\n", [](dbgc *ctx, dbgvgstmt *) { return dbghmd_test_create_info_obj(ctx); }},
    {"Debug: create run report for given runid \n",
     [](dbgc *ctx, dbgvgstmt *stmt) {
       uint64_t id = num(stmt, 2);
       out("*** Test_Create_Report: runID =%llu\n", ull(id));
       return report(ctx, nullptr, id);
     }},
    {"Debug: create run report for given run-name \n",
     [](dbgc *ctx, dbgvgstmt *stmt) {
       // The word count is checked before word 2 is fetched. Without a name the line prints an
       // empty one, and a null name goes on to report together with id 0.
       const char *name = dbgvdgpc_get_param_count(stmt) >= 2 ? dbgvdgp_get_parameter(stmt, 2) : nullptr;
       out("*** Test_Create_Report: runName =%s\n", name ? name : "");
       return report(ctx, name, 0);
     }},
    {"Debug: delete run record for given runid\n",
     [](dbgc *ctx, dbgvgstmt *stmt) {
       uint64_t id = num(stmt, 2);
       out("*** Test_Delete_Run: runID =%llu\n", ull(id));
       // The store's result is returned without going through checked. A 0 still ends as a raised
       // error, because the driver raises again on 0 after printing the failure line.
       return dbghmm_delete_run_record(ctx, id);
     }},
    {"Debug: delete fdg record for given fdgid\n",
     [](dbgc *ctx, dbgvgstmt *stmt) {
       uint64_t id = num(stmt, 2);
       out("*** Test_Delete_Fdg: fdgID =%llu\n", ull(id));
       return dbghmm_delete_fdg_record(ctx, id);
     }},
    {"Debug: delete reco record for given recoid\n",
     [](dbgc *ctx, dbgvgstmt *stmt) {
       uint64_t id = num(stmt, 0);
       out("*** Test_Delete_Fdg: recoID =%llu\n", ull(id));
       return dbghmm_delete_reco_record(ctx, id);
     }},
    {"Debug: delete info records for given infoid\n",
     [](dbgc *ctx, dbgvgstmt *stmt) {
       uint64_t id = num(stmt, 0);
       out("*** Test_Delete_Fdg: infoID =%llu\n", ull(id));
       return dbghmm_delete_info_records(ctx, id, nullptr, nullptr);
     }},
    {"Debug: delete msg records for given msg obj and group ids\n",
     [](dbgc *ctx, dbgvgstmt *stmt) {
       // The only operation with two arguments: the object id from word 2 and the group id from
       // word 3, each 0 when its word is absent.
       uint64_t obj = num(stmt, 0), grp = dbghmd_get_debug_numprm(stmt, 3, 0);
       out("*** Test_Delete_Fdg: objId =%llu \n", ull(obj));
       out("*** Test_Delete_Fdg: msg_grpId =%llu \n", ull(grp));
       return dbghmm_delete_msg_records(ctx, obj, grp, nullptr, nullptr);
     }},
    {"Debug: delete run object for given runid\n",
     [](dbgc *ctx, dbgvgstmt *stmt) {
       uint64_t id = num(stmt, 2);
       out("*** Test_Delete_run_object: runID =%llu\n", ull(id));
       return checked(ctx, dbghmo_delete_run_object(ctx, id)), 1;
     }},
    {"Debug: delete fdg object for given fdgid\n",
     [](dbgc *ctx, dbgvgstmt *stmt) {
       uint64_t id = num(stmt, 2);
       out("*** Test_Delete_fdg_object: fdgID =%llu\n", ull(id));
       return checked(ctx, dbghmo_delete_fdg_object(ctx, id)), 1;
     }},
    {"Debug: delete reco object for given recoid\n",
     [](dbgc *ctx, dbgvgstmt *stmt) {
       uint64_t id = num(stmt, 0);
       out("*** Test_Delete_reco_object: recoID =%llu\n", ull(id));
       return checked(ctx, dbghmo_delete_recommendation_object(ctx, id)), 1;
     }},
    {"Debug: marking hm data as invalid \n",
     [](dbgc *ctx, dbgvgstmt *) { return checked(ctx, dbghmo_perform_invalidation(ctx, 0)); }},
    {"Debug: performing invalidation on hm data \n",
     [](dbgc *ctx, dbgvgstmt *) { return checked(ctx, dbghmo_perform_invalidation(ctx, 1)); }},
    {"Debug: performing validation on hm data \n",
     [](dbgc *ctx, dbgvgstmt *) { return checked(ctx, dbghmo_perform_validation(ctx)); }},
};

}  // namespace

extern "C" {

// The casts keep the sign bits: a word of -1 comes back as 18446744073709551615, and the driver's
// cast to int64_t turns it into -1 again.
uint64_t dbghmd_get_debug_numprm(dbgvgstmt *stmt, uint32_t idx, uint64_t dflt) {
  return uint64_t(dbgrid_get_debug_numprm(stmt, uint16_t(idx), int64_t(dflt)));
}

int dbghmd_debug_event_driver(dbgc *ctx, dbgvgstmt *stmt) {
  int64_t op = int64_t(dbghmd_get_debug_numprm(stmt, 1, 0));
  out("****************************************\n");
  out("Opcode=%d\n", int(op));
  int result = 1;
  int err = 0;
  // One unsigned comparison refuses both ends of the range: 30 is too large, and -1 becomes
  // 4294967295. It looks at the low 32 bits only, which is enough because the number is a widened
  // 32-bit one; op can then index kOps directly.
  if (uint32_t(op) > DBGHMD_MAX_OPCODE) {
    out("Unsupported opcode: %d\n", int(op));
  } else {
    const Op &o = kOps[op];
    out("%s", o.first);
    // Run protected so that a failing operation still gets its failure line before the error goes
    // on to the caller.
    err = dbgc_protect(ctx, [&] { result = o.run(ctx, stmt); });
    // A handler that raised never assigned result, which would still be 1 and read as success.
    if (err) result = 0;
  }
  if (result == 1) {
    out("Debug operation Succeeded\n");
  } else {
    out("### Debug Operation failed.\n");
    // Only 0 raises, and then the closing line of stars is not printed. Any other value that is
    // not 1 prints the failure line and goes back to the caller as the result.
    if (result == 0) kgerse(gp(ctx));
  }
  out("********************************************\n");
  return result;
}

}  // extern "C"
