// The relation store's DEBUG layer "hms": word 1 names the relation, word
// 2 the action, words 3 to 5 its arguments. Every action is an operation
// of the store; this module checks the words and calls it.
#include "selftest/dbgrmts.h"

#include <cstdlib>
#include <cstring>

#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "platform/runtime/slrt.h"
#include "diag/interpreter/dbgvciapi.h"
#include "diag/interpreter/dbgvci_up.h"


namespace {

enum : uint32_t { kKeyFlags = 16 };
enum : uint16_t { kDestroyFlags = DBGRMMD_DF_SET };

const char *word(dbgvgstmt *stmt, uint32_t i) {
  const char *w = dbgvdgp_get_parameter(stmt, i);
  return w ? w : "";
}

[[noreturn]] void bad_words(dbgc *ctx, uint16_t n) { kgesec1(ctx->gp, dbgc_fac(ctx), DBGRMTS_ERR_WORDS, KGE_NUM(n)); }

uint32_t page_word(dbgvgstmt *stmt, uint32_t i) { return uint32_t(atol(word(stmt, i))); }

bool is(const char *w, const char *name) { return strcmp(w, name) == 0; }

// Drops what a failed clean-up stacked above the error being passed on.
using dbgcfr::quietly_if_raised;

uint32_t metadump_selection(dbgc *ctx, dbgvgstmt *stmt, uint16_t n) {
  if (n < 3) return DBGRMMD_DUMP_ALL;
  struct Sel {
    const char *word;
    uint32_t parts;
  };
  static const Sel kSel[] = {{"all", DBGRMMD_DUMP_ALL},           {"fields", DBGRMMD_DUMP_FIELDS},
                             {"keys", DBGRMMD_DUMP_KEYS},         {"sequence", DBGRMMD_DUMP_SEQUENCE},
                             {"header", DBGRMMD_DUMP_HEADER}};
  const char *w = word(stmt, 3);
  for (const Sel &s : kSel)
    if (is(w, s.word)) return s.parts;
  bad_words(ctx, n);
}

}  // namespace

extern "C" {

void dbgrmtsd_up_case(const char *text, char *buf) {
  size_t n = strlen(text);
  lstmup(buf, text, n);
  buf[n] = 0;
}

void dbgrmtsdd_debug_ddl(dbgc *ctx, dbgvgstmt *stmt, const char *upname) {
  kgsmp *gp = ctx->gp;
  uint16_t n = dbgvdgpc_get_param_count(stmt);
  if (n < 4) bad_words(ctx, n);
  const char *verb = word(stmt, 3), *what = word(stmt, 4);
  if (is(verb, "drop") && is(what, "key")) {
    if (n < 5) bad_words(ctx, n);
    dbgrmmdrh *rh = nullptr;
    if (!dbgrmmdora_open_record_access_full(ctx, upname, &rh, DBGRMMD_WRITE, nullptr, nullptr, nullptr,
                                            DBGRMMD_OF_STORED, nullptr))
      kgerse(gp);
    int ok = dbgrmmddk_delete_key(ctx, rh, word(stmt, 5));
    if (!ok) {
      quietly_if_raised(ctx, [&] { dbgrmmdcra_close_record_access(ctx, &rh, 1); });
      kgerse(gp);
    }
    if (!dbgrmmdcra_close_record_access(ctx, &rh, 1)) kgerse(gp);
  } else if (is(verb, "drop") && is(what, "relation")) {
    if (!dbgrmmddr_destroy_relation_full(ctx, upname, kDestroyFlags, nullptr)) kgerse(gp);
  } else if (is(verb, "create") && is(what, "key")) {
    uint32_t rid = dbgripgri_get_rid(ctx, upname);
    if (rid == 0xFFFF) kgesec1(gp, dbgc_fac(ctx), DBGRM_ERR_NOFILE, KGE_STR(upname));
    dbgrmmdrh *rh = nullptr;
    dbgripcrk_create_key(ctx, rid, kKeyFlags, &rh);
  }
}

void dbgrmtsd_debug(dbgc *ctx, dbgvgstmt *stmt) {
  kgsmp *gp = ctx->gp;
  uint16_t n = dbgvdgpc_get_param_count(stmt);
  if (n < 2) bad_words(ctx, n);
  const char *rel = word(stmt, 1);
  // The name becomes a file name: an identifier of at most 30 characters.
  dbgrmlm_check_name(ctx, rel, 1);
  char up[DBGRM_NAME_LEN + 2];
  dbgrmtsd_up_case(rel, up);
  dbgrmflfr fr;
  dbgrmflcfr_create_file_reference(ctx, up, &fr, nullptr, DBGR_SVC_METADATA, nullptr);
  bool opened = false;
  auto open = [&] {
    dbgrmflof_open_file(ctx, &fr, DBGRMFL_READ, 0, DBGRM_ERR_EXISTS);
    opened = true;
  };
  const char *sub = word(stmt, 2);
  int err = dbgc_protect(ctx, [&] {
    if (is(sub, "ddl")) {
      dbgrmtsdd_debug_ddl(ctx, stmt, up);
    } else if (is(sub, "rollback")) {
      if (!dbgrmxcr_rollback(ctx, 0)) kgerse(gp);
    } else if (is(sub, "metadump")) {
      uint32_t parts = metadump_selection(ctx, stmt, n);
      open();
      dbgrmmddm_dump_meta_data(ctx, &fr, parts);
    } else if (is(sub, "spacedump")) {
      open();
      dbgrmsmdsm_dump_space_maps(ctx, &fr);
    } else if (is(sub, "blockdump") || is(sub, "bidump")) {
      if (is(sub, "bidump")) dbgrmflcfr_create_file_reference(ctx, up, &fr, nullptr, DBGR_SVC_BI, nullptr);
      open();
      if (n < 3) bad_words(ctx, n);
      uint32_t first = page_word(stmt, 3);
      uint32_t last = n == 4 ? page_word(stmt, 4) : first;
      dbgrmbldbr_dump_block_range(ctx, &fr, first, last, 0, 1);
    } else if (is(sub, "invalidate")) {
      if (!dbgrmmdpr_purge_relation(ctx, rel)) kgerse(gp);
    } else if (is(sub, "corrupt") || is(sub, "checkblock")) {
      if (n < 3) bad_words(ctx, n);
      uint32_t page = page_word(stmt, 3);
      open();
      if (is(sub, "corrupt"))
        dbgrmblcb_corrupt_block(ctx, &fr, page);
      else
        dbgrmbldbr_dump_block_range(ctx, &fr, page, page, 1, 1);
    } else {
      bad_words(ctx, n);
    }
  });
  if (opened && (fr.flags & DBGRMFL_OPEN)) {
    if (err)
      quietly_if_raised(ctx, [&] { dbgrmflcf_close_file(ctx, &fr); });
    else
      dbgrmflcf_close_file(ctx, &fr);
  }
  if (err) kgerse(gp);
}

}  // extern "C"
