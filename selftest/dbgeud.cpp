// DEBUG GXK: the user actions' test driver (schema, seeding, test rows,
// the test login and the default incident of the GXK commands), printed
// through the interpreter's output.
#include "selftest/dbgeud.h"
#include "selftest/dbgrid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgeapi.h"
#include "kernel/kgapi.h"
#include "diag/interpreter/dbgvciapi.h"
#include "diag/interpreter/dbgvci_up.h"
#include "platform/runtime/slrt.h"

namespace {

using dbgcfr::gp;

#define out(...) dbgvciso_output(ctx, __VA_ARGS__)

const char *const kDebugNames[8] = {"NULL", "CREATE_SCHEMA", "DROP_SCHEMA", "POPULATE",
                                    "ADD_ACTION", "ADD_PARAMETER", "SET_LOGIN", "SET_LAST_INCIDENT"};

// One command of kDebugNames; n is the statement's word count.
using Cmd = void (*)(dbgc *ctx, dbgvgstmt *stmt, uint32_t cmd, uint16_t n);

// The commands that take words past the command word show their syntax
// when they are missing.
void with_words(dbgc *ctx, dbgvgstmt *stmt, uint32_t cmd, uint16_t n) {
  if (n < 3) dbgeudDebugShowSyntax(ctx, cmd, kDebugNames[cmd]);
  else if (cmd == 6) dbgeudTestSetLogin(ctx, stmt);
  else dbgeudTestAddAction(ctx, stmt, cmd);
}

const Cmd kCmds[8] = {
    [](dbgc *ctx, dbgvgstmt *, uint32_t, uint16_t) { out("Debug: No such command.\n"); },
    [](dbgc *ctx, dbgvgstmt *, uint32_t, uint16_t) {
      out("Debug: CREATE GXK SCHEMA\n");
      dbgeumCreateSchema(ctx);
    },
    [](dbgc *ctx, dbgvgstmt *, uint32_t, uint16_t) {
      out("Debug: DROP GXK SCHEMA\n");
      dbgeumDestroySchema(ctx);
    },
    [](dbgc *ctx, dbgvgstmt *, uint32_t, uint16_t) {
      dbgeumPopulateFromIlcts(ctx);
      dbgeumPopulateFromIlctsTst(ctx);
    },
    with_words,
    with_words,
    with_words,
    [](dbgc *ctx, dbgvgstmt *, uint32_t, uint16_t) { dbgeudTestSetLastInc(ctx); },
};

}  // namespace

extern "C" {

void dbgeudDebugShowSyntax(dbgc *ctx, uint32_t num, const char *name) {
  out("Syntax: DEBUG GXK ");
  switch (num) {
    case 0: out("<command> - see list below:\n\n"); break;
    case 1: case 2: case 3: case 7: out("%s\n", name); break;
    case 4: out("%s <incident_id> <action_name> [<prm1> ... <prm5>]\n", name); break;
    case 5: out("%s <incident_id> <action_name> <position> <value>\n", name); break;
    case 6: out("%s <login> <password>\n", name); break;
    default: out("Debug: Error - opcode %d command %s is unknown\n", int(num), name); break;
  }
}

int64_t dbgeudGetDebugNumPrm(dbgvgstmt *stmt, uint32_t index) {
  return dbgrid::word_num(stmt, index);
}

void dbgeudTestAddParameter(dbgc *ctx, uint64_t iid, const char *name, uint32_t invid, uint32_t pos,
                            const char *value) {
  dbgeumprm r{};
  size_t nl = strnlen(name, sizeof r.action_name), vl = strnlen(value, DBGEU_VALUE_MAX);
  dbgeumprmdef pd;
  dbgeumReadActionPrmDef(ctx, name, uint16_t(nl), pos, &pd);
  r.incident_id = iid;
  memcpy(r.action_name, name, nl);
  r.action_name_len = uint16_t(nl);
  r.invocation_id = invid;
  r.position = pos;
  memcpy(r.parameter_name, pd.parameter_name, sizeof r.parameter_name);
  r.parameter_name_len = pd.parameter_name_len;
  memcpy(r.parameter_value, value, vl);
  r.parameter_value_len = uint16_t(vl);
  if (!dbgeuSetParameters(ctx, &r, 1)) kgerse(gp(ctx));
}

void dbgeudTestSetLogin(dbgc *ctx, dbgvgstmt *stmt) {
  const char *login = dbgvdgp_get_parameter(stmt, 2), *pw = dbgvdgp_get_parameter(stmt, 3);
  if (!login || !pw) return;
  if (strlen(login) > DBGEU_LOGIN_MAX) {
    out("Login too long (max %d)\n", int(DBGEU_LOGIN_MAX));
    return;
  }
  if (strlen(pw) > DBGEU_LOGIN_MAX) {
    out("Password too long (max %d)\n", int(DBGEU_LOGIN_MAX));
    return;
  }
  dbgvci_set_gxk_test_login(login, pw);
}

void dbgeudTestSetLastInc(dbgc *ctx) {
  auto rows = dbgeud::action_rows(ctx, "incident_id > :1", 0, -1);
  if (!rows.empty()) dbgvci_set_gxk_default_incident(rows[0].incident_id);
  uint64_t iid = dbgvci_gxk_default_incident();
  out("Debug: Set default incident to %llu\n", static_cast<unsigned long long>(iid));
}

void dbgeudTestAddAction(dbgc *ctx, dbgvgstmt *stmt, uint32_t cmd) {
  uint64_t iid = uint64_t(dbgeudGetDebugNumPrm(stmt, 2));
  if (!iid) {
    out("l_iid %llu is not valid.\n", static_cast<unsigned long long>(iid));
    return;
  }
  const char *name = dbgvdgp_get_parameter(stmt, 3);
  if (!name) {
    out("Debug: Can't add, iid:%llu, l_invid:%d, l_name:%s\n", static_cast<unsigned long long>(iid), 1, "");
    dbgeudDebugShowSyntax(ctx, cmd, kDebugNames[cmd]);
    return;
  }
  uint16_t n = dbgvdgpc_get_param_count(stmt);
  if (cmd == 4) {
    dbgeumact a{};
    a.incident_id = iid;
    size_t nl = strnlen(name, sizeof a.action_name);
    memcpy(a.action_name, name, nl);
    a.action_name_len = uint16_t(nl);
    a.invocation_id = 1;
    if (!dbgeuAddActions(ctx, &a, 1, nullptr, 0)) kgerse(gp(ctx));
    for (uint32_t w = 4; w <= n; ++w)
      if (const char *v = dbgvdgp_get_parameter(stmt, w)) dbgeudTestAddParameter(ctx, iid, name, 1, w - 3, v);
    return;
  }
  uint32_t pos = uint32_t(dbgeudGetDebugNumPrm(stmt, 4));
  std::string value;
  for (uint32_t w = 5; w <= n; ++w) {
    const char *v = dbgvdgp_get_parameter(stmt, w);
    if (!v) break;
    if (value.size() + strlen(v) > 254) break;
    value += v;
  }
  dbgeudTestAddParameter(ctx, iid, name, 1, pos, value.c_str());
}

int dbgeudDebug(dbgc *ctx, dbgvgstmt *stmt) {
  uint16_t n = dbgvdgpc_get_param_count(stmt);
  if (n == 0) {
    out("Debug: No command.\n");
    for (uint32_t i = 0; i < 8; ++i) dbgeudDebugShowSyntax(ctx, i, kDebugNames[i]);
    return 1;
  }
  const char *w = dbgvdgp_get_parameter(stmt, 1);
  uint32_t cmd = 0;
  for (uint32_t i = 1; i < 8 && w; ++i)
    if (lstclo(w, kDebugNames[i]) == 0) cmd = i;
  kCmds[cmd](ctx, stmt, cmd, n);
  return 1;
}

}  // extern "C"
