// The DEBUG layer "zmw": numbered test operations over the packaging API,
// with the words after the opcode as their arguments.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "diag/core/dbgcfr.h"
#include "diag/language/dbgvg.h"
#include "diag/language/dbgvp.h"
#include "diag/package/dbgp.h"
#include "diag/package/dbgpa.h"
#include "diag/package/dbgpd.h"
#include "diag/package/dbgpdo.h"
#include "diag/package/dbgpm.h"
#include "diag/package/dbgpdoc.h"
#include "diag/package/dbgpt.h"
#include "diag/package/dbgpu.h"
#include "diag/package/dbgpup.h"
#include "diag/repository/catalog/dbgripcr.h"
#include "diag/repository/catalog/dbgripdmp.h"
#include "diag/repository/catalog/dbgripeach.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/file/dbgr.h"
#include "kernel/kge.h"
#include "platform/nls/ldi.h"

#pragma weak cienvp

namespace {

using dbgpdo::out;

using dbgcfr::gp;
using dbgcfr::ok;

constexpr int kMaxOpcode = 34;
constexpr uint32_t kRidVzmwPackageFile = 69;
constexpr size_t kMaxHome = 443;

const char *const kNames[kMaxOpcode + 1] = {
    "",
    "LIST_OPCODES",
    "CREATE_ZMW_SCHEMA",
    "DESTROY_ZMW_SCHEMA",
    "DUMP_PKG_FILE",
    "TEST_GET_HVD_INFO",
    "TEST_CONF",
    "TEST_GET_MANIFEST",
    "TEST_NAME_PACKAGE",
    "GET_GUID",
    "TEST_DESC_PACKAGE",
    "TEST_COPY_IN",
    "TEST_GET_INC_SIZE2",
    "TEST_CREATE_REMOTE",
    "TEST_REGISTER_REMOTE",
    "TEST_SET_READONLY",
    "TEST_CONF_DML",
    "TEST_REMOTE_KEYS",
    "TEST_GET_MANIFEST2",
    "TEST_GET_PKG_SIZE",
    "TEST_SET_UPLOAD_TIME",
    "GET_PKG_NAME_INC",
    "GET_PKG_NAME_PRB",
    "TEST_GET_INC_SIZE",
    "TEST_SET_UPLOAD_OLD",
    "REMOVE_PROBLEM_ARRAY",
    "TEST_SET_UPLOAD_ALL",
    "GET_CONFIG_PKG",
    "GET_CONFIG_HVD",
    "GET_GUID_PKG",
    "GET_GUID_HVD",
    "SHOW_CONFIG",
    "SET_CONF_MAX",
    "SET_MAX_SIZE",
    "SET_DEF_SIZE",
};

struct Named {
  const char *name;
  int opcode;
};
const Named kWords[] = {{"NULL", 0},     {"CREATE_SCHEMA", 2}, {"DROP_SCHEMA", 3}, {"READONLY", 15},
                        {"SHOW_CONFIG", 31}, {"MAXSIZE", 33},  {"DEFSIZE", 34}};

const dbgvpdebug *words(dbgvgstmt *stmt) {
  return stmt ? stmt->pctx_dbgvgstmt.cmd_dbgvpctx.debug_dbgvpcmd : nullptr;
}
// Word i (word 0 is the layer); null past the end.
const char *word(dbgvgstmt *stmt, uint32_t i) {
  const dbgvpdebug *d = words(stmt);
  if (!d) return nullptr;
  if (i == 0) return d->layer_dbgvpdebug;
  return i <= d->count_dbgvpdebug ? d->param_dbgvpdebug[i - 1] : nullptr;
}

void syntax(dbgc *ctx, int op) {
  const char *args = "";
  switch (op) {
    case 7: case 25: case 30: args = "<pkgid>"; break;
    case 8: args = "<pkgid> <name>"; break;
    case 9: case 27: case 29: args = "<file>"; break;
    case 10: args = "<pkgid> <desc>"; break;
    case 11: args = "<pkgid> <src> <tgt> [<fileid>]"; break;
    case 12: case 23: args = "<pkgid> <mode> <incid>"; break;
    case 14: args = "<main_pkgid> <remote_pkgid> <remote_home> <zj_target>"; break;
    case 15: args = "<home_path>"; break;
    case 16: args = "<parameter id>"; break;
    case 17: args = "<pkgid> <file>"; break;
    case 18: args = "<source> <target>"; break;
    case 19: args = "<pkgid> [<mode>]"; break;
    case 20: case 28: args = "<pkgid> <seq>"; break;
    case 24: args = "<pkgid> <seq> [days]"; break;
    case 31: args = "<confid>"; break;
    case 32: args = "<confid> <max>"; break;
    default: break;
  }
  out(ctx, "Syntax: debug zmw %d %s\n", op, args);
}

bool have_pkg(dbgc *ctx, uint64_t pkgid) {
  dbgpm_pkgrec r;
  if (dbgpmReadPkg(ctx, pkgid, &r)) return true;
  out(ctx, "No such package\n");
  return false;
}

// Now minus the days, through the date library.
ldidate days_ago(dbgc *ctx, uint64_t days) {
  ldidate now, res;
  if (int32_t rc = sLdiGetDate(&now, LDI_TSTZ, 0, 0)) dbgc_ierr(ctx, "dbgpdDebug", 1, uint64_t(int64_t(rc)));
  char text[16];
  int n = snprintf(text, sizeof text, "%d", int(days));
  ldiinter iv;
  if (int32_t rc = LdiInterFromString(text, size_t(n), LDIU_DAY, &iv))
    dbgc_ierr(ctx, "dbgpdDebug", 1, uint64_t(int64_t(rc)));
  if (int32_t rc = LdiDateInterSubtract(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd),
                                        &now, &iv, &res))
    dbgc_ierr(ctx, "dbgpdDebug", 1, uint64_t(int64_t(rc)));
  return res;
}

void set_upload(dbgc *ctx, uint64_t pkgid, uint32_t seq, uint64_t days) {
  ldidate t = days_ago(ctx, days);
  ok(ctx, dbgpSetUploadTime(ctx, pkgid, seq, &t));
  ok(ctx, dbgpSetUploadStatus(ctx, pkgid, seq, 6));
}

// Builds a home below base with the current home's product and ids, makes
// its relations and stores it in the interpreter environment as the
// read-only home.
void set_readonly(dbgc *ctx, const char *base) {
  size_t len = strlen(base);
  if (len > kMaxHome) {
    out(ctx, "Home length %d exceeds max %d\n", int(len), int(kMaxHome));
    return;
  }
  if (!&cienvp || !cienvp) {
    out(ctx, "No interpreter runs: the read-only home is not set\n");
    return;
  }
  hvdhome *cur = dbgpmCurHome(ctx);
  if (!cur) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpdDebug_15", 0);
  std::string saved = cur->homedir;
  ctx->flags |= DBGC_FLG_UNPACK;
  hvdhome built;
  memset(&built, 0, sizeof built);
  ok(ctx, dbgrbah_build_hvd_home(ctx, base, cur->prodtype, cur->prodid, cur->instid, cur->baseflag, &built, 1));
  out(ctx, "Set home %s\n", built.homedir);
  ok(ctx, dbgvgsh2_set_homepath_2(ctx, built.homedir));
  int err = dbgc_protect(ctx, [&] { ok(ctx, dbgripacrr_autocrea_regrltn(ctx, 0)); });
  ok(ctx, dbgvgsh2_set_homepath_2(ctx, saved.c_str()));
  if (err) kgerse(gp(ctx));
  // The setting: a flag word, then the home and the base, each ended by a
  // zero byte, within the environment's 810 bytes.
  size_t hl = strlen(built.homedir);
  if (hl + 1 + len + 1 > DBGPUP_ZMW_VALUES_SIZE)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpdDebug_15", 1, KGE_NUM(hl + len));
  char *env = reinterpret_cast<char *>(cienvp);
  char *v = env + DBGPUP_CIENV_ZMW_VALUES;
  memset(v, 0, DBGPUP_ZMW_VALUES_SIZE);
  memcpy(v, built.homedir, hl);
  memcpy(v + hl + 1, base, len);
  uint32_t flags;
  memcpy(&flags, env + DBGPUP_CIENV_ZMW_FLAGS, sizeof flags);
  flags |= DBGPUP_ZMW_READONLY;
  memcpy(env + DBGPUP_CIENV_ZMW_FLAGS, &flags, sizeof flags);
}

void hvd_info(dbgc *ctx) {
  hvdhome *h = dbgpmCurHome(ctx);
  if (!h) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpdTestGetHvdInfo", 0);
  out(ctx, "product:%s\n", dbgpmGetProdName(ctx));
  out(ctx, "prodid: %s\n", h->prodid);
  out(ctx, "instid: %s\n", h->instid);
  out(ctx, "basedir:%s\n", h->basedir);
  out(ctx, "homedir:%s\n", h->homedir);
}

void set_size(dbgc *ctx, uint32_t v) {
  for (uint32_t id : {8u, 9u}) {
    dbgpdSetConfigMax(ctx, id, v);
    dbgpdSetConfig(ctx, id, v);
  }
}

// Runs one opcode; the stmt words 2... are its arguments.
void run(dbgc *ctx, dbgvgstmt *stmt, int op) {
  auto num = [&](uint32_t i, uint64_t def = 0) { return dbgpdGetDebugNumPrm(stmt, i, def); };
  auto text = [&](uint32_t i) { return word(stmt, i); };
  switch (op) {
    case 0: out(ctx, "Debug: No-Op.\n"); break;
    case 1: dbgpdListOpcodes(ctx); break;
    case 2:
      out(ctx, "Debug: Create ZMW Schema.\n");
      ok(ctx, dbgpmCreateSchema(ctx));
      break;
    case 3:
      out(ctx, "Debug: Drop ZMW Schema.\n");
      ok(ctx, dbgpmDestroySchema(ctx));
      break;
    case 4:
      out(ctx, "Debug: SELECT * FROM ZMW_FILE_METADATA;\n");
      ok(ctx, dbgrip_dump_one_relation(ctx, DBGPM_RID_FILEMD, nullptr, 1));
      break;
    case 5:
      out(ctx, "Debug: Get HVD information\n");
      dbgpdTestGetHvdInfo(ctx);
      break;
    case 6:
      out(ctx, "Debug: Populate configuration\n");
      ok(ctx, dbgpmPopulateConfig(ctx));
      break;
    case 7: {
      out(ctx, "Debug: Get manifest\n");
      uint64_t pkg = num(2, 1);
      if (!pkg) return syntax(ctx, op);
      const char *fmt = text(4);
      uint32_t form = fmt && !strcmp(fmt, "HTML") ? 1 : fmt && !strcmp(fmt, "TXT") ? 2 : 0;
      char path[DBGPM_PATH_SIZE] = "";
      ok(ctx, dbgpCreateManifest(ctx, pkg, 0, text(3), text(3) ? path : nullptr, 0, form));
      break;
    }
    case 8: {
      out(ctx, "Debug: Name Package\n");
      uint64_t pkg = num(2);
      if (!pkg || !text(3)) return syntax(ctx, op);
      ok(ctx, dbgpNamePackage(ctx, pkg, text(3), int16_t(strlen(text(3)))));
      break;
    }
    case 9:
      out(ctx, "Debug: Get Guid\n");
      if (!text(2)) return syntax(ctx, op);
      {
        uint32_t status = 0;
        ok(ctx, dbgpaGetGuid(ctx, text(2), &status));
      }
      break;
    case 10: {
      out(ctx, "Debug: Describe Package\n");
      uint64_t pkg = num(2);
      if (!pkg || !text(3)) return syntax(ctx, op);
      ok(ctx, dbgpDescribePackage(ctx, pkg, text(3), int16_t(strlen(text(3)))));
      break;
    }
    case 11: {
      out(ctx, "Debug: Test Copy In\n");
      uint64_t pkg = num(2);
      if (!pkg || !text(3) || !text(4)) return syntax(ctx, op);
      if (!have_pkg(ctx, pkg)) return;
      uint64_t fid = num(5);
      if (!fid) fid = dbgpdTestGetFileId(ctx, "%alert.log%");
      ok(ctx, dbgpCopyFileIn(ctx, pkg, 0, text(3), text(4), 1, fid));
      ok(ctx, dbgpCopyFileOut(ctx, pkg, text(4), text(3), 1, fid));
      break;
    }
    case 12:
    case 23: {
      out(ctx, op == 12 ? "Debug: Test Get Incident Size 2\n" : "Debug: Test Get Incident Size\n");
      uint64_t pkg = num(2);
      uint64_t iid = num(4);
      if (!pkg || (op == 23 && !iid)) return syntax(ctx, op);
      if (!have_pkg(ctx, pkg)) return;
      uint32_t mode = uint32_t(num(3));
      if (op == 12) {
        const uint64_t ids[] = {3, 6, 1, 4, 2};
        uint64_t sizes[5] = {};
        ok(ctx, dbgpGetIncidentSize(ctx, pkg, mode, ids, sizes, 5));
        for (int i = 0; i < 5; ++i) {
          out(ctx, "Inc %llu ", (unsigned long long)ids[i]);
          out(ctx, "approximate size: %llu\n", (unsigned long long)sizes[i]);
        }
      } else {
        uint64_t size = 0;
        ok(ctx, dbgpGetIncidentSize(ctx, pkg, mode, &iid, &size, 1));
        out(ctx, "Approximate incident size: %llu\n", (unsigned long long)size);
      }
      break;
    }
    case 13: {
      out(ctx, "Debug: Test Create Remote Package\n");
      uint64_t id = 0;
      char home[DBGP_HOMEDIR_SIZE] = "";
      ok(ctx, dbgpCreatePackageCorrelated(ctx, &id, home));
      out(ctx, "Created package %llu", (unsigned long long)id);
      out(ctx, " in home %s\n", home);
      break;
    }
    case 14: {
      out(ctx, "Debug: Test Register Remote Package\n");
      uint64_t pkg = num(2), rem = num(3);
      if (!pkg || !rem || !text(4) || !text(5)) return syntax(ctx, op);
      if (!have_pkg(ctx, pkg)) return;
      ok(ctx, dbgpRegisterCorrelatedPackage(ctx, pkg, rem, text(4), text(5), nullptr));
      break;
    }
    case 15:
      out(ctx, "Debug: Set Read-Only Home\n");
      if (!text(2)) return syntax(ctx, op);
      set_readonly(ctx, text(2));
      break;
    case 16: {
      out(ctx, "Debug: Test Configuration Parameter DML\n");
      uint32_t id = uint32_t(num(2));
      if (!id) return syntax(ctx, op);
      uint32_t v = 0;
      dbgpm_confrec r;
      ok(ctx, dbgpGetConfigValue(ctx, id, &v));
      ok(ctx, dbgpGetConfigInfo(ctx, id, &r));
      break;
    }
    case 17: {
      out(ctx, "Debug: Test Remote Keys\n");
      uint64_t pkg = num(2);
      if (!pkg || !text(3)) return syntax(ctx, op);
      if (!have_pkg(ctx, pkg)) return;
      ok(ctx, dbgpGetRemoteCk(ctx, pkg, text(3)));
      uint32_t found = 0;
      ok(ctx, dbgpChkRemoteCk(ctx, text(3), &found));
      if (found) {
        uint64_t id = 0;
        ok(ctx, dbgpCreatePackage(ctx, &id, 0));
        out(ctx, "Debug: Incidents found, created package %llu\n", (unsigned long long)id);
        ok(ctx, dbgpUseRemoteCk(ctx, id, text(3)));
      }
      break;
    }
    case 18:
      out(ctx, "Debug: Test Get Manifest 2\n");
      if (!text(2) || !text(3)) return syntax(ctx, op);
      ok(ctx, dbgpGetManifestFromPackage(ctx, text(2), text(3), nullptr, nullptr, nullptr, 0));
      break;
    case 19: {
      out(ctx, "Debug: Test Get Package Size\n");
      uint64_t pkg = num(2);
      if (!pkg) return syntax(ctx, op);
      if (!have_pkg(ctx, pkg)) return;
      uint64_t size = 0;
      ok(ctx, dbgpGetPackageSize(ctx, pkg, uint32_t(num(3)), &size));
      out(ctx, "Approximate package size: %llu\n", (unsigned long long)size);
      break;
    }
    case 20:
    case 24: {
      out(ctx, op == 20 ? "Debug: Test Set Upload Time\n" : "Debug: Set Upload Time For Purge\n");
      uint64_t pkg = num(2), seq = num(3);
      if (!pkg || !seq) return syntax(ctx, op);
      set_upload(ctx, pkg, uint32_t(seq), op == 24 ? num(4) : 0);
      break;
    }
    case 21:
    case 22: {
      out(ctx, op == 21 ? "Debug: Get Pkg Name (Inc)\n" : "Debug: Get Pkg Name (Prb)\n");
      const uint64_t inc[] = {3, 6, 1, 4, 2}, prb[] = {2, 1, 3};
      char name[DBGPM_DEFNAME_SIZE + 1] = "";
      if (op == 21) ok(ctx, dbgpGetPackageNameFromInc(ctx, inc, 5, name));
      else ok(ctx, dbgpGetPackageNameFromPid(ctx, prb, 3, name));
      out(ctx, "Pkg name %s\n", name);
      if (op == 21) ok(ctx, dbgpGetPackageNameFromInc(ctx, nullptr, 0, name));
      else ok(ctx, dbgpGetPackageNameFromPid(ctx, nullptr, 0, name));
      out(ctx, "Pkg name %s\n", name);
      break;
    }
    case 25: {
      out(ctx, "Debug: Remove Problem Array\n");
      uint64_t pkg = num(2);
      if (!pkg) return syntax(ctx, op);
      const uint64_t ids[] = {777, 666, 555, 444, 333, 222, 111};
      ok(ctx, dbgpRemoveProblems(ctx, pkg, ids, 7));
      break;
    }
    case 26: {
      out(ctx, "Debug: Set Upload For Purge, All\n");
      uint64_t days = num(2);
      dbgrippred pred;
      dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "package_id > 0");
      pred.althome = dbgpmReadOnlyHome(ctx);
      std::vector<std::pair<uint64_t, uint32_t>> pkgs;
      dbgpm_pkgrec p;
      dbgrip_each_row(ctx, DBGPM_RID_PKG, &pred, &p, [&] {
        pkgs.emplace_back(p.package_id, p.last_sequence);
        return false;
      });
      for (auto &[id, last] : pkgs) {
        uint32_t seq = last;
        if (!seq) {
          dbgpm_pkghistrec h;
          memset(&h, 0, sizeof h);
          h.package_id = id;
          h.sequence = 1;
          ok(ctx, dbgpmInsertPkgHist(ctx, &h));
          seq = 1;
        }
        set_upload(ctx, id, seq, days);
      }
      break;
    }
    case 27:
    case 29:
      out(ctx, op == 27 ? "Debug: Get Config From Package\n" : "Debug: Get Guid From Package\n");
      if (!text(2)) return syntax(ctx, op);
      if (op == 27) dbgpdGetConfigFile(ctx, text(2));
      else dbgpdGetGuidFile(ctx, text(2));
      break;
    case 28: {
      out(ctx, "Debug: Get Config From Hvd\n");
      uint64_t pkg = num(2), seq = num(3);
      if (!pkg || !seq) return syntax(ctx, op);
      dbgpdGetConfigHvd(ctx, pkg, uint32_t(seq));
      break;
    }
    case 30: {
      out(ctx, "Debug: Get Guid From Hvd\n");
      uint64_t pkg = num(2);
      if (!pkg) return syntax(ctx, op);
      dbgpdGetGuidHvd(ctx, pkg);
      break;
    }
    case 31: {
      uint64_t id = num(2);
      if (id > DBGPM_PARAM_COUNT) return syntax(ctx, op);
      if (!id) dbgpdShowConfig(ctx, 1);
      else dbgpdShowConfigRec(ctx, uint32_t(id), 1);
      break;
    }
    case 32: {
      out(ctx, "Debug: Set Config Max\n");
      uint64_t id = num(2), max = num(3);
      if (!id || id > DBGPM_PARAM_COUNT || !max) return syntax(ctx, op);
      dbgpdSetConfigMax(ctx, uint32_t(id), uint32_t(max));
      break;
    }
    case 33: set_size(ctx, 4294967295u); break;
    case 34: set_size(ctx, 2097152000u); break;
    default: out(ctx, "Unsupported opcode: %d\n", op); break;
  }
}

}  // namespace

extern "C" {

uint64_t dbgpdGetDebugNumPrm(dbgvgstmt *stmt, uint32_t index, uint64_t def) {
  const char *w = word(stmt, index);
  if (!w || !*w) return def;
  // Only a whole unsigned decimal word counts.
  for (const char *p = w; *p; ++p)
    if (*p < '0' || *p > '9') return def;
  errno = 0;
  char *end = nullptr;
  unsigned long long v = strtoull(w, &end, 10);
  if (errno || *end || v > 0xffffffffull) return def;
  return v;
}

void dbgpdListOpcodes(dbgc *ctx) {
  for (int i = 1; i <= kMaxOpcode; ++i) out(ctx, "%02d: %s\n", i, kNames[i]);
}

void dbgpdTestGetHvdInfo(dbgc *ctx) { hvd_info(ctx); }

uint64_t dbgpdTestGetFileId(dbgc *ctx, const char *pattern) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "bfile like :1");
  dbgrippred_add_bind(ctx, &pred, const_cast<char *>(pattern), uint16_t(strlen(pattern)), DBGRM_T_TEXT, 1);
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  alignas(8) uint8_t rec[4096];
  uint64_t id = 0;
  int rc = 1;
  int err = dbgc_protect(ctx, [&] {
    rc = dbgrip_relation_iterator(ctx, &it, kRidVzmwPackageFile, nullptr, DBGRIP_MODE_READ, rec, &pred);
    if (rc && !(it.flags & DBGRIPIT_EOD)) memcpy(&id, rec + 8, 8);
  });
  dbgripsit_stop_iterator_p(ctx, &it);
  if (err || !rc) kgerse(gp(ctx));
  return id;
}

int dbgpdDebug(dbgc *ctx, dbgvgstmt *stmt) {
  if (!ctx) return 0;
  int op = 0;
  const char *w1 = word(stmt, 1);
  bool named = false;
  if (w1)
    for (const Named &n : kWords)
      if (strcasecmp(w1, n.name) == 0 && n.opcode) {
        op = n.opcode;
        named = true;
      }
  if (!named) op = int(dbgpdGetDebugNumPrm(stmt, 1, 0));
  out(ctx, "****************************************\n");
  out(ctx, "Opcode=%d\n", op);
  run(ctx, stmt, op);
  out(ctx, "ReturnCode = %d\n", 1);
  out(ctx, "****************************************\n");
  return 1;
}

}  // extern "C"
