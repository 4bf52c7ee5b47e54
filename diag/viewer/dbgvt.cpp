// The viewer's test driver: DEBUG viewer <opcode> [words] runs one numbered
// test of the viewer and its parsers, builds test homes and sample files and
// switches the repository context's test flags.
#include "diag/viewer/dbgvt.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "diag/viewer/dbgte.h"
#include "diag/viewer/dbgtm.h"
#include "diag/viewer/dbgtpe.h"
#include "diag/viewer/dbgvf.h"
#include "diag/viewer/dbgvf_up.h"
#include "diag/xmlkit/dbgxapi.h"
#include "kernel/kgapi.h"
#include "platform/runtime/slrt.h"
#include "platform/xml/xml.h"

#pragma weak dbgtuBasic
#pragma weak dbgtuParserWrite
#pragma weak dbgtuParserFileRemove

uint32_t out_count = 0;

namespace {

constexpr int32_t kErrNotHome = 48460, kErrArgs = 48419, kErrUnsupported = 48427, kErrEndOfData = 48907;
constexpr uint32_t kXmlFormat = 2;
constexpr int32_t kTestProdType = 8, kKalvoProdType = 1;
constexpr char kTestBase[] = "?/log";
constexpr size_t kTextMax = 256;
// The HTML test report of the "viewer" report type, in the current home's
// hm directory: a fixed name in a shared directory could be another user's.
constexpr char kReportName[] = "zrv_test_report.html";

using dbgcfr::fac;

// An upward function that is not linked in: the opcode fails naming it and
// the layer it comes from.
[[noreturn]] void missing(dbgc *ctx, const char *fn, const char *layer) {
  kgesin(ctx->gp, fac(ctx), fn, 1, KGE_TXT(layer, strlen(layer)));
}

const char *word(dbgvgstmt *stmt, uint32_t i) { return dbgvf_ci.word(stmt, i); }

// Copies at most 255 characters, as the parsers' fixed buffers take them.
void copyText(char (&buf)[kTextMax], const char *text) {
  strncpy(buf, text, kTextMax - 1);
  buf[kTextMax - 1] = '\0';
}

// Builds a home under base; its directory, or null when the build failed
// (the build's error then stays on the stack).
bool buildHome(dbgc *ctx, const char *base, int32_t prodtype, const char *prodid, const char *instid,
               hvdhome *home) {
  // A build that names no home directory built nothing.
  return dbgrbah_build_hvd_home(ctx, base, prodtype, prodid, instid, 0, home, 1) != 0 && home->homedir[0];
}

// Raises the build's error, or names the base when the build left none.
[[noreturn]] void buildFailed(dbgc *ctx, int32_t top, const char *base) {
  if (kgetop(ctx->gp) > top) kgerse(ctx->gp);
  kgesec1(ctx->gp, fac(ctx), kErrNotHome, KGE_TXT(base, strlen(base)));
}

// Makes the home the interpreter's only home, with its relations.
void useHome(dbgc *ctx, const char *dir) {
  if (!dbgvf_ci.set_home) missing(ctx, "dbgvcis_set_home_bypath", "interpreter");
  // A home the interpreter cannot take is reported, so that no test runs
  // in the home that was current before.
  if (!dbgvf_ci.set_home(ctx, dir)) kgesec1(ctx->gp, fac(ctx), kErrNotHome, KGE_TXT(dir, strlen(dir)));
  if (!dbgripacrr_autocrea_regrltn(ctx, 0)) kgerse(ctx->gp);
}

// The saved home of a fixture: the client home's directory when it is the
// current home.
struct SavedHome {
  bool saved = false;
  char path[DBGR_HOME_LEN + 1] = {};
  explicit SavedHome(dbgc *ctx) {
    dbgrhvdctx *h = dbgr_hvd(ctx);
    hvdhome *cur = dbgr_cur_home(ctx);
    if (h && cur && h->cursel == 1) {
      snprintf(path, sizeof path, "%s", cur->homedir);
      saved = true;
    }
  }
  int restore(dbgc *ctx) { return saved && dbgvf_ci.set_home ? dbgvf_ci.set_home(ctx, path) : 0; }
};

// Builds the fixture's test home and makes it current. A failed build is
// reported by its own error: no home switch follows it.
bool testHome(dbgc *ctx, const char *homeid, bool kalvoCase) {
  hvdhome home{};
  bool kalvo = kalvoCase && strcasecmp(homeid, "kalvo") == 0;
  bool ok = kalvo ? buildHome(ctx, kTestBase, kKalvoProdType, "@", "@", &home)
                  : buildHome(ctx, kTestBase, kTestProdType, DBGVT_TEST_PRODID, homeid, &home);
  if (!ok) return false;
  useHome(ctx, home.homedir);
  return true;
}

// The common frame of the fixtures: test home, work in an error frame (its
// error kept), the saved home made current again.
template <class F>
int fixture(dbgc *ctx, const char *homeid, bool kalvoCase, F &&work) {
  SavedHome saved(ctx);
  // A home that cannot be built is reported by its error; no home switch
  // follows it.
  int32_t top = kgetop(ctx->gp);
  if (!testHome(ctx, homeid, kalvoCase)) buildFailed(ctx, top, kTestBase);
  dbgc_protect(ctx, work);
  // The restore runs behind the kept error, which it must not clear.
  int rc = 0;
  int32_t mark = kgetop(ctx->gp);
  if (dbgc_protect(ctx, [&] { rc = saved.restore(ctx); })) kge::drop_to(ctx->gp, mark);
  return rc;
}

// Parse opcodes: the parse tree between banner lines, the parse heap freed.
void parsePred(dbgc *ctx, const char *text) {
  dbgvf_ci.output(ctx, "Parsing predicate string: %s\n", text);
  dbgve_pred *root = nullptr;
  kghds *heap = nullptr;
  if (!dbgvepp_parse_pred(ctx, text, &root, DBGVE_NOT_CANNED, &heap)) kgerse(ctx->gp);
  dbgvf_ci.output(ctx, "\n************* Predicate Expr **************\n");
  dbgved_dump(ctx, root);
  dbgvf_ci.output(ctx, "\n*******************************************\n\n");
  if (!dbgvec_cleanup(ctx, root, &heap)) kgerse(ctx->gp);
}

void parseFunction(dbgc *ctx, const char *text) {
  dbgvf_ci.output(ctx, "Parsing function string: %s\n", text);
  dbgve_elem *elem = nullptr;
  kghds *heap = nullptr;
  if (!dbgvepf_parse_function(ctx, text, &elem, &heap)) kgerse(ctx->gp);
  dbgvf_ci.output(ctx, "\n****************** FUNCTION ***************\n");
  dbgved_dump_element(ctx, elem);
  dbgvf_ci.output(ctx, "\n*******************************************\n\n");
  if (!dbgvec_cleanup(ctx, nullptr, &heap)) kgerse(ctx->gp);
}

void parsePath(dbgc *ctx, const char *text) {
  dbgvf_ci.output(ctx, "Parsing path string: %s\n", text);
  char buf[kTextMax];
  copyText(buf, text);
  dbgtpe_expr *expr = nullptr;
  kghds *heap = nullptr;
  if (!dbgtpeParse(ctx, buf, &expr, &heap)) kgerse(ctx->gp);
  dbgvf_ci.output(ctx, "\n****************** Path Expr **************\n");
  dbgtpeDump(ctx, expr);
  dbgvf_ci.output(ctx, "\n*******************************************\n\n");
  if (!dbgtpeCleanup(ctx, expr, &heap)) kgerse(ctx->gp);
}

void parseDisplay(dbgc *ctx, const char *text) {
  dbgvf_ci.output(ctx, "Parsing display string: %s\n", text);
  char buf[kTextMax];
  copyText(buf, text);
  dbgvpdisp *d = nullptr;
  if (!dbgvf_display_parse(ctx, buf, &d)) kgerse(ctx->gp);
  dbgvf_display_dump(ctx, d);
  if (!dbgvf_display_cleanup(ctx, d)) kgerse(ctx->gp);
}

// Opcode 1: the statement parsed into a record of its own and dumped.
void parseStatement(dbgc *ctx, dbgvgstmt *stmt) {
  int literal = 0;
  const char *text = dbgvf_ci.word_literal(stmt, 2, &literal);
  if (literal) dbgvf_ci.output(ctx, "Parsing command: %s\n", text);
  if (!dbgvf_ci.dump_ptree) missing(ctx, "dbgvcis_dump_ptree", "interpreter");
  char buf[kTextMax];
  copyText(buf, text);
  dbgvgstmt own{};
  if (!dbgvgsi_stmt_init(ctx, &own)) kgerse(ctx->gp);
  struct Cleanup {
    dbgc *ctx;
    dbgvgstmt *st;
    ~Cleanup() { dbgvgsc_stmt_cleanup(ctx, st); }
  } cleanup{ctx, &own};
  if (!dbgvgp_parse(ctx, &own, buf, nullptr)) kgerse(ctx->gp);
  dbgvf_ci.dump_ptree(ctx, &own);
}

void sleepSeconds(const char *w) {
  struct timespec ts = {atoi(w ? w : "0"), 0};
  if (ts.tv_sec < 0) ts.tv_sec = 0;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// Validation only: every event goes on.
int saxNone(void *) { return 0; }
int saxName(void *, const char *) { return 0; }
int saxText(void *, const char *, size_t) { return 0; }
const XmlSaxCb saxcb = {saxNone, saxNone, saxName, saxName, saxText};

// Fetches to the end of the data (cleared); other errors are raised.
void fetchAll(dbgc *ctx, dbgvf_fhdl *h, void (*each)(dbgc *, dbgte_rec *)) {
  for (;;) {
    dbgte_rec *rec = nullptr;
    if (dbgvf_fetch(ctx, h, &rec)) {
      if (each && rec) each(ctx, rec);
      continue;
    }
    if (kgegec(ctx->gp, 1) != kErrEndOfData) kgerse(ctx->gp);
    kgeres_where(ctx->gp, "dbgvt fetch end");
    return;
  }
}

// The viewer's XML output of a file in the "xml_test" home, checked.
void xmlOut(dbgc *ctx, const char *name, const char *pred) {
  char dir[512];
  if (!dbgrfgsp_get_service_path(ctx, dir, sizeof dir, 1)) kgerse(ctx->gp);
  dbgvf_fhdl h{};
  if (!dbgvf_init_fhdl(ctx, &h)) kgerse(ctx->gp);
  struct End {
    dbgc *ctx;
    dbgvf_fhdl *h;
    ~End() {
      if (h) dbgvf_term_fhdl(ctx, h);
    }
  } end{ctx, &h};
  if (!dbgvf_add_file_byname(ctx, &h, name)) kgerse(ctx->gp);
  if (pred && !dbgvf_add_predicate(ctx, &h, pred)) kgerse(ctx->gp);
  char out[32];
  snprintf(out, sizeof out, "trace%u.xml", out_count++);
  if (!dbgvf_set_output_file(ctx, &h, dir, out, kXmlFormat)) kgerse(ctx->gp);
  // A rendering that failed leaves no partial output behind.
  if (dbgc_protect(ctx, [&] { fetchAll(ctx, &h, nullptr); })) {
    dbgvf_term_fhdl(ctx, &h);
    end.h = nullptr;
    std::string path = std::string(dir) + "/" + out;
    unlink(path.c_str());
    kgerse(ctx->gp);
  }
  dbgvf_term_fhdl(ctx, &h);
  end.h = nullptr;
  dbgvf_ci.output(ctx, dbgvt_xml_validation(ctx, dir, out) ? "The output is valid XML\n" : "The output is not valid XML\n");
}

// Makes the test home of the given instance id current; a home that
// cannot be built leaves the current home as it was.
void enterTestHome(dbgc *ctx, const char *instid) {
  int32_t top = kgetop(ctx->gp);
  hvdhome home{};
  if (buildHome(ctx, kTestBase, kTestProdType, DBGVT_TEST_PRODID, instid, &home))
    useHome(ctx, home.homedir);
  else
    kge::drop_to(ctx->gp, top);
}

// Runs a home test: the test home current for its duration, then the
// saved home again; the test's error is raised after the restore.
template <class F>
void inTestHome(dbgc *ctx, const char *instid, F &&test) {
  SavedHome saved(ctx);
  enterTestHome(ctx, instid);
  int err = dbgc_protect(ctx, test);
  int32_t mark = kgetop(ctx->gp);
  if (dbgc_protect(ctx, [&] { saved.restore(ctx); })) kge::drop_to(ctx->gp, mark);
  if (err) kgerse(ctx->gp);
}

struct Handle {
  dbgc *ctx;
  dbgvf_fhdl h{};
  explicit Handle(dbgc *c) : ctx(c) {
    if (!dbgvf_init_fhdl(ctx, &h)) kgerse(ctx->gp);
  }
  ~Handle() { dbgvf_term_fhdl(ctx, &h); }
};

void printText(dbgc *ctx, dbgte_rec *rec) {
  const char *text = nullptr;
  uint32_t len = 0;
  if (dbgteGetRecStr(ctx, rec, &text, &len) && text && len) dbgvf_ci.output_buf(ctx, text, len);
}

// Reading from a saved position: the position after the second record,
// then every record from there.
void filePos(dbgc *ctx, const char *name) {
  char dir[512];
  if (!dbgrfgsp_get_service_path(ctx, dir, sizeof dir, 1)) kgerse(ctx->gp);
  char pos[2048];
  {
    Handle h(ctx);
    if (!dbgvf_add_file_byname(ctx, &h.h, name)) kgerse(ctx->gp);
    dbgte_rec *rec = nullptr;
    for (int i = 0; i < 2; ++i)
      if (!dbgvf_fetch(ctx, &h.h, &rec)) kgerse(ctx->gp);
    uint32_t len = sizeof pos - 1;
    if (!dbgteRecPosToString(ctx, &rec->pos_dbgte_rec, pos, &len, 2)) kgerse(ctx->gp);
  }
  Handle h(ctx);
  std::string ref = std::string(dir) + "/" + name;
  if (!dbgvf_add_file_bypos(ctx, &h.h, ref.c_str(), pos, 0)) kgerse(ctx->gp);
  fetchAll(ctx, &h.h, printText);
}

// Text searches around offset (and line) 100 of the sample file.
void grepTrace(dbgc *ctx) {
  static const char kName[] = "testGrep.trc";
  if (!dbgtuParserWrite) missing(ctx, "dbgtuParserWrite", "selftest");
  if (!dbgtuParserFileRemove) missing(ctx, "dbgtuParserFileRemove", "selftest");
  dbgtuParserWrite(ctx, dbgvt_output, kName);
  char dir[512];
  if (!dbgrfgsp_get_service_path(ctx, dir, sizeof dir, 1)) kgerse(ctx->gp);
  char path[1024];
  snprintf(path, sizeof path, "%s%s%s", dir, "/", kName);
  dbgvf_txtpos pos{100, 0};
  dbgvf_txtwin win{};
  auto search = [&] {
    if (!dbgvf_get_trace_in_text(ctx, path, dir, "grepResult.txt", &pos, &win)) kgerse(ctx->gp);
  };
  win.mode_dbgvf_txtwin = 2;
  win.bbefore_dbgvf_txtwin = 100;
  win.bafter_dbgvf_txtwin = 100;
  dbgvf_ci.output(ctx, "Request offset <100, 100>, ");
  search();
  dbgvf_ci.output(ctx, "Result <%llu, %llu>.\n", (unsigned long long)win.bbefore_dbgvf_txtwin,
                  (unsigned long long)win.bafter_dbgvf_txtwin);
  win.bbefore_dbgvf_txtwin = 50;
  win.bafter_dbgvf_txtwin = 100000;
  dbgvf_ci.output(ctx, "Request offset <50, 100000>, ");
  search();
  dbgvf_ci.output(ctx, "Result <%llu, %llu>.\n", (unsigned long long)win.bbefore_dbgvf_txtwin,
                  (unsigned long long)win.bafter_dbgvf_txtwin);
  for (uint32_t n : {10u, 100u}) {
    win = dbgvf_txtwin{};
    win.mode_dbgvf_txtwin = 1;
    win.lbefore_dbgvf_txtwin = n;
    win.lafter_dbgvf_txtwin = n;
    pos = dbgvf_txtpos{100, 100};
    dbgvf_ci.output(ctx, "Request line <%u, %u>, ", n, n);
    search();
    dbgvf_ci.output(ctx, "Result <%u, %u>.\n", win.lbefore_dbgvf_txtwin, win.lafter_dbgvf_txtwin);
  }
  dbgtuParserFileRemove(ctx, dbgvt_output, kName);
}

// Lists files around an incident and around a trace file's begin time.
void fileTest(dbgc *ctx, const char *inc, const char *name) {
  uint64_t incid = 0;
  if (dbgvu_str_to_ub8(inc, &incid)) {
    dbgvf_ci.output(ctx, "***** incident file ***\n");
    if (!dbgvf_get_trace_file_byinc(ctx, incid, 100, 100, dbgvt_print_file, nullptr, 0)) kgerse(ctx->gp);
    dbgvf_ci.output(ctx, "\n***** incident file all ***\n");
    if (!dbgvf_get_trace_file_byinc(ctx, incid, 100, 100, dbgvt_print_file, nullptr, 1)) kgerse(ctx->gp);
    dbgvf_ci.output(ctx, "\n***** incident file default ***\n");
    if (!dbgvf_get_trace_file_byinc(ctx, incid, 0, 0, dbgvt_print_file, nullptr, 0)) kgerse(ctx->gp);
  } else {
    dbgvf_ci.output(ctx, "The input incident ID is not valid\n");
  }
  char dir[513];
  if (!dbgrfgsp_get_service_path(ctx, dir, sizeof dir, 1)) kgerse(ctx->gp);
  uint64_t btime = 0;
  if (dbgvf_get_file_btime(ctx, dir, uint32_t(strlen(dir)), name, uint32_t(strlen(name)), &btime) && btime) {
    dbgvf_ci.output(ctx, "\n*** *trace file***\n");
    if (!dbgvf_get_trace_file_by_utime(ctx, btime - 10000000ull, btime + 10000000ull, dbgvt_print_file, nullptr, 0))
      kgerse(ctx->gp);
    dbgvf_ci.output(ctx, "\n*****trace file with inc***\n");
    if (!dbgvf_get_trace_file_by_utime(ctx, btime - 100000000ull, btime + 100000000ull, dbgvt_print_file, nullptr, 1))
      kgerse(ctx->gp);
  } else {
    dbgvf_ci.output(ctx, "The input filename %s does not have creation time\n", name);
  }
}

// Prints the error stack and clears it, so that the next test goes on.
template <class F>
void printingErrors(dbgc *ctx, F &&test) {
  int32_t top = kgetop(ctx->gp);
  if (dbgc_protect(ctx, test) || kgetop(ctx->gp) > top) {
    char text[4096];
    kgebem(ctx->gp, 1, text, sizeof text);
    dbgvf_ci.output(ctx, "%s\n", text);
    kge::drop_to(ctx->gp, top);
  }
}

// Records of the test incident: on disk with a fresh time stamp, in memory
// with a time stamp and a sequence number as well.
constexpr uint32_t kOnDisk = DBGT_CTL_DISK | DBGT_CTL_FRESHTS;
constexpr uint32_t kInMemory = DBGT_CTL_MEM | DBGT_CTL_FRESHTS | DBGT_CTL_SEQ;
const char *const kOrdinals[] = {"one", "two", "three", "four", "five", "six", "seven", "eight"};

void incidentRecords(dbgc *ctx, uint32_t ctl, int from) {
  for (int i = from; i < from + 4; ++i) {
    if (ctl == kOnDisk)
      DBGT_TRC(ctx, 0, 0, 0, ctl, 0, "dbgvt_create_incident", DBGTB_DEFAULT, "Regular on disk trace record %s\n", 1,
               DBGA_STR, kOrdinals[i]);
    else
      DBGT_TRC(ctx, 0, 0, 0, ctl, 0, "dbgvt_create_incident", DBGTB_DEFAULT, "Regular in memory trace record %s\n", 1,
               DBGA_STR, kOrdinals[i]);
  }
}

void incidentWork(dbgc *ctx) {
  incidentRecords(ctx, kOnDisk, 0);
  incidentRecords(ctx, kInMemory, 0);
  DBGT_TRC(ctx, 0, 0, 0, kOnDisk, 0, "dbgvt_create_incident", DBGTB_DEFAULT,
           "Trace record after writing some into memory\n", 0);
  incidentRecords(ctx, kOnDisk, 4);
  DBGT_TRC(ctx, 0, 0, 0, kInMemory, 0, "dbgvt_create_incident", DBGTB_DEFAULT,
           "Trace record after writing some on disk\n", 0);
  incidentRecords(ctx, kInMemory, 4);
  dbgtbBucketDump(ctx, dbgtbResolve(ctx, DBGTB_DEFAULT), 0);
  // Recording the internal error makes the extractor create the incident.
  kgeasnmierr(ctx->gp, fac(ctx), "dbgvt_create_incident", 0);
}

// The crash test runs in a child, so that the interpreter survives it: the
// child takes the fatal-signal path and may leave a core file.
void crashChild(dbgc *ctx) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) kgesin(ctx->gp, fac(ctx), "dbgvt_crash_test", 1, KGE_NUM(errno));
  if (pid == 0) {
    raise(SIGSEGV);
    _exit(1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// A missing word: its message, and the driver ends with result 1.
struct Need {
  dbgc *ctx;
  dbgvgstmt *stmt;
  const char *operator()(uint32_t i, const char *msg) const {
    const char *w = word(stmt, i);
    if (!w) dbgvf_ci.output(ctx, "%s", msg);
    return w;
  }
};

void runOpcode(dbgc *ctx, dbgvgstmt *stmt, int op) {
  Need need{ctx, stmt};
  const char *w2 = nullptr, *w3 = nullptr;
  switch (op) {
    case 1:
      if (need(2, "No command is input")) parseStatement(ctx, stmt);
      return;
    case 2:
      if ((w2 = need(2, "No predicate is input"))) parsePred(ctx, w2);
      return;
    case 3:
      if ((w2 = need(2, "No identifier is input!")))
        dbgvf_ci.output(ctx, dbgvevi_verify_iden(w2, int(strlen(w2))) == 1 ? "iden\n" : "not ident\n");
      return;
    case 4: dbgvt_create_kalvo_home(ctx, word(stmt, 2)); return;
    case 5:
      if ((w2 = need(2, "No path is input"))) parsePath(ctx, w2);
      return;
    case 6:
      if ((w2 = need(2, "No display path is input"))) parseDisplay(ctx, w2);
      return;
    case 7:
    case 8:
      if (!(w2 = need(2, "No file is input\n")) || !(w3 = need(3, "No home id is input\n"))) return;
      dbgvf_ci.output(ctx, "ZRV file name: %s\n", w2);
      if (op == 7)
        dbgvt_create_zrv_file(ctx, w2, w3);
      else
        dbgvt_remove_zrv_file(ctx, w2, w3);
      return;
    case 9:
      if (!(w2 = need(2, "No ZRV opcode is in\n"))) return;
      if (!dbgtuBasic) missing(ctx, "dbgtuBasic", "selftest");
      dbgtuBasic(ctx, dbgvt_output, atoi(w2), word(stmt, 3), word(stmt, 4), word(stmt, 5));
      return;
    case 10: dbgr_set_flag(ctx, DBGR_F_VIEWER, true); return;
    case 11: dbgr_set_flag(ctx, DBGR_F_VIEWER, false); return;
    case 13:
      if ((w2 = need(2, "No test home is input\n"))) dbgvt_create_test_home(ctx, w2);
      return;
    case 15: {
      hvdhome *cur = dbgr_cur_home(ctx);
      dbgvf_ci.output(ctx, "HVD_HOME=%s\n", cur ? cur->homedir : "");
      return;
    }
    case 22: dbgr_set_flag(ctx, DBGR_F_TOOLCMD, true); return;
    case 23: dbgr_set_flag(ctx, DBGR_F_TOOLCMD, false); return;
    case 25: {
      uint32_t *homes = dbgvf_ci.selected_homes ? static_cast<uint32_t *>(dbgvf_ci.selected_homes(nullptr)) : nullptr;
      if (homes) *homes = 2;
      return;
    }
    case 28: sleepSeconds(word(stmt, 2)); return;
    case 30:
      if ((w2 = need(2, "No function is input"))) parseFunction(ctx, w2);
      return;
    case 31: dbgvt_create_hvd_home(ctx, stmt); return;
    case 33: {
      const char *w = word(stmt, 2);
      if (!w) return;
      int v = atoi(w);
      if (v >= 0 && v <= 2) *dbgrip_xact_mode(ctx) = uint16_t(v);
      return;
    }
    case 12:
      // Without a file there is nothing to render: no output file is made.
      if ((w2 = need(2, "No trace file is input\n"))) dbgvt_xml_out(ctx, w2, word(stmt, 3));
      return;
    case 29:
      if ((w2 = need(2, "No file is input\n")))
        dbgvf_ci.output(ctx, dbgvt_xml_validation(ctx, nullptr, w2) ? "The file <%s> is valid XML\n"
                                                                    : "The file <%s> is not valid XML\n",
                        w2);
      return;
    case 20: dbgvt_test_grep_trace(ctx); return;
    case 21:
      if ((w2 = need(2, "No trace file is input\n"))) dbgvt_test_file_pos(ctx, w2);
      return;
    case 18:
      if (!(w2 = need(2, "No incident is input\n")) || !(w3 = need(3, "No tracefile is input\n"))) return;
      dbgvt_get_file_test(ctx, w2, w3);
      return;
    case 32: dbgvt_test_abs_path(ctx, word(stmt, 2)); return;
    case 19:
      if ((w2 = need(2, "No test home is input\n"))) dbgvt_create_incident(ctx, w2);
      return;
    case 26:
      dbgr_set_flag(ctx, DBGR_F_TOOLCMD, false);
      crashChild(ctx);
      return;
    case 17:
      dbgvt_merge(ctx);
      return;
    case 24:
      if (!dbgvf_ci.set_no_base) kgesec0(ctx->gp, fac(ctx), kErrUnsupported);
      dbgvf_ci.set_no_base();
      return;
    case 27:
      dbgr_set_flag(ctx, DBGR_F_TOOLCMD, false);
      dbgvt_find_core(ctx);
      return;
    default: dbgvf_ci.output(ctx, "Unknown opcode in viewer testing driver\n"); return;
  }
}

}  // namespace

extern "C" {

void dbgvt_output(const char *) {}

int dbgvt_debug_viewer_driver(dbgc *ctx, dbgvgstmt *stmt) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  int err = dbgc_protect(ctx, [&] {
    if (!stmt) kgesec1(gp, fac(ctx), kErrArgs, KGE_NUM(2));
    if (!dbgvf_ci.word || !dbgvf_ci.output || !dbgvf_ci.debug_out)
      missing(ctx, "dbgvt_debug_viewer_driver", "interpreter");
  });
  if (err) return 0;
  const char *op = word(stmt, 1);
  if (!op) {
    dbgvf_ci.debug_out(gp, "No opcode is specified\n");
    return 1;
  }
  return dbgc_protect(ctx, [&] { runOpcode(ctx, stmt, atoi(op)); }) ? 0 : 1;
}

void dbgvt_create_test_home(dbgc *ctx, const char *instid) {
  hvdhome home{};
  int32_t top = kgetop(ctx->gp);
  if (!buildHome(ctx, kTestBase, kTestProdType, DBGVT_TEST_PRODID, instid, &home)) {
    // A test home that cannot be built leaves the current home as it was.
    kge::drop_to(ctx->gp, top);
    return;
  }
  useHome(ctx, home.homedir);
}

void dbgvt_create_kalvo_home(dbgc *ctx, const char *base) {
  hvdhome home{};
  int32_t top = kgetop(ctx->gp);
  if (!buildHome(ctx, base ? base : kTestBase, kKalvoProdType, "@", "@", &home))
    buildFailed(ctx, top, base ? base : kTestBase);
  useHome(ctx, home.homedir);
}

void dbgvt_create_hvd_home(dbgc *ctx, dbgvgstmt *stmt) {
  if (dbgvf_ci.word_count(stmt) < 2) {
    dbgvf_ci.debug_out(ctx->gp, "hvd_base & prod_type must be specified\n");
    return;
  }
  const char *base = word(stmt, 2), *tname = word(stmt, 3);
  int32_t prodtype = kKalvoProdType;
  if (tname) {
    const dbgfpsProdDef *def = dbgfps_get_proddef_by_name(ctx, tname);
    if (!def) {
      dbgvf_ci.output(ctx, "Invalid product_type: [%s]\n", tname);
      return;
    }
    prodtype = int32_t(def->id);
  }
  const char *prodid = word(stmt, 4), *instid = word(stmt, 5);
  hvdhome home{};
  int32_t top = kgetop(ctx->gp);
  if (!buildHome(ctx, base, prodtype, prodid ? prodid : "@", instid ? instid : "@", &home))
    buildFailed(ctx, top, base);
  useHome(ctx, home.homedir);
}

int dbgvt_create_zrv_file(dbgc *ctx, const char *name, const char *homeid) {
  return fixture(ctx, homeid, true, [&] {
    if (!dbgtuParserWrite) missing(ctx, "dbgtuParserWrite", "selftest");
    dbgtuParserWrite(ctx, dbgvt_output, name);
  });
}

int dbgvt_remove_zrv_file(dbgc *ctx, const char *name, const char *homeid) {
  return fixture(ctx, homeid, false, [&] {
    if (!dbgtuParserFileRemove) missing(ctx, "dbgtuParserFileRemove", "selftest");
    dbgtuParserFileRemove(ctx, dbgvt_output, name);
  });
}

int dbgvt_xml_validation(dbgc *ctx, const char *dir, const char *name) {
  kgsmp *gp = ctx->gp;
  dbgxutl_mctx *m = dbgxutlTvkmemInit(gp, ctx->heap);
  int err = 0;
  XmlCtx *x = XmlCreate(&err, "saxsample_xctx", "memory_context", m->mem, nullptr);
  if (!x) {
    dbgvf_ci.output(ctx, "Failed to create XML context, error %u\n", unsigned(err));
    dbgxutlTvkmemTerm(m);
    return 0;
  }
  char path[1024];
  if (dir)
    snprintf(path, sizeof path, "%s%s%s", dir, "/", name ? name : "");
  else
    snprintf(path, sizeof path, "%s", name ? name : "");
  unsigned rc = XmlLoadSax(x, &saxcb, nullptr, "file", path, "validate", XMLP_NUM(1), "discard_whitespace",
                           XMLP_NUM(1), nullptr);
  XmlDestroy(x);
  dbgxutlTvkmemTerm(m);
  return rc == 0 ? 1 : 0;
}

int dbgvt_xml_out(dbgc *ctx, const char *name, const char *pred) {
  // Steps around the test as for the other home tests: the saved home
  // comes back whatever the test did.
  SavedHome saved(ctx);
  int32_t top = kgetop(ctx->gp);
  hvdhome home{};
  if (buildHome(ctx, kTestBase, kTestProdType, DBGVT_TEST_PRODID, "xml_test", &home))
    useHome(ctx, home.homedir);
  else
    kge::drop_to(ctx->gp, top);
  int err = dbgc_protect(ctx, [&] { xmlOut(ctx, name ? name : "", pred); });
  int32_t mark = kgetop(ctx->gp);
  if (dbgc_protect(ctx, [&] { saved.restore(ctx); })) kge::drop_to(ctx->gp, mark);
  if (err) kgerse(ctx->gp);
  return 1;
}

int dbgvt_merge(dbgc *ctx) {
  kgsmp *gp = ctx->gp;
  dbgc_heap_scoped<dbgtm_ctx> hs(ctx, "dbgvt merge context");
  dbgtm_ctx *m = hs.p;
  if (!dbgtmCtxInit(ctx, m, ctx->heap)) kgerse(gp);
  // The loop ends only by an error: the end of the records, or a failure.
  dbgc_protect(ctx, [&] {
    if (hvdhome *cur = dbgr_cur_home(ctx))
      if (!dbgtmAddAlertByHome(ctx, m, cur->homedir, nullptr)) kgerse(gp);
    pathinfo loc{};
    if (!dbgrfspsda_set_pathinfo_svctypediralt(ctx, &loc, DBGR_SVC_TRACE, 0, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr) ||
        !dbgtmAddTrcFileByName(ctx, m, &loc, "file1.trc", nullptr, DBGTM_ADD_BOTH))
      kgerse(gp);
    for (;;) {
      dbgtm_rec *r = nullptr;
      if (!dbgtmGetNext(ctx, m, &r)) kgerse(gp);
      if (r->kind == DBGTM_REC_TRACE) {
        auto *t = static_cast<const dbgte_rec *>(r->rec);
        dbgvf_ci.output(ctx, "TRACE_TS(%llu):", static_cast<unsigned long long>(t->ts_dbgte_rec));
        if (t->text_dbgte_rec && t->textlen_dbgte_rec) dbgvf_ci.output_buf(ctx, t->text_dbgte_rec, t->textlen_dbgte_rec);
      } else if (r->kind == DBGTM_REC_ALERT) {
        auto *a = static_cast<const dbgtm_alert *>(r->rec);
        dbgvf_ci.output(ctx, "ALERT_TS(%llu):", static_cast<unsigned long long>(a->ts));
        if (a->text && a->text_len) dbgvf_ci.output_buf(ctx, a->text, a->text_len);
      }
    }
  });
  dbgc_protect(ctx, [&] { dbgtmCtxTerm(ctx, m); });
  kgerse(gp);
  return 0;
}

int dbgvt_test_file_pos(dbgc *ctx, const char *name) {
  inTestHome(ctx, "xml_test", [&] { filePos(ctx, name); });
  return 1;
}

void dbgvt_test_grep_trace(dbgc *ctx) {
  // A failing search is printed, and the next test goes on.
  inTestHome(ctx, "grep_test", [&] { printingErrors(ctx, [&] { grepTrace(ctx); }); });
}

int dbgvt_print_file(dbgc *ctx, void *, dbgvf_fentry *fe) {
  dbgvf_ci.output_buf(ctx, fe->path_dbgvf_fentry, fe->pathlen_dbgvf_fentry);
  dbgvf_ci.output(ctx, "\n");
  dbgvf_ci.output_buf(ctx, fe->name_dbgvf_fentry, fe->namelen_dbgvf_fentry);
  dbgvf_ci.output(ctx, "\n");
  char meta[512];
  uint32_t len = sizeof meta - 1;
  if (dbgvf_get_trace_meta_file(ctx, fe->path_dbgvf_fentry, fe->pathlen_dbgvf_fentry, fe->name_dbgvf_fentry,
                                fe->namelen_dbgvf_fentry, meta, &len) &&
      len) {
    dbgvf_ci.output_buf(ctx, meta, len);
    dbgvf_ci.output(ctx, "\n");
  }
  return 1;
}

void dbgvt_get_file_test(dbgc *ctx, const char *inc, const char *name) {
  inTestHome(ctx, "file_test", [&] { printingErrors(ctx, [&] { fileTest(ctx, inc, name); }); });
}

void dbgvt_test_abs_path(dbgc *ctx, const char *name) {
  if (!name) {
    dbgvf_ci.output(ctx, "Input the filename\n");
    return;
  }
  slos err{};
  char tmp[256];
  if (sdbgrfutmp_get_tmp_dir(&err, tmp, sizeof tmp) != 0) {
    dbgvf_ci.output(ctx, "Could not find the temp dir\n");
    return;
  }
  kgsmp *gp = ctx->gp;
  pathinfo dir{};
  if (!dbgrfspfa_set_pathinfo_fullpathalt(ctx, &dir, tmp, nullptr)) kgerse(gp);
  auto *f = static_cast<dbgtfFile *>(kghalf(gp, ctx->heap, sizeof(dbgtfFile), 1, 0, "dbgvt temp trace file"));
  struct Free {
    dbgc *ctx;
    dbgtfFile *f;
    ~Free() { kghfrf(ctx->gp, ctx->heap, f, "dbgvt temp trace file"); }
  } release{ctx, f};
  if (!dbgtfdFileInit(ctx, f, &dir, name, 0)) kgerse(gp);
  if (dbgtfFilePush(ctx, f)) {
    dbgtWrf_int(gp, "Test write under temp\n", 0);
    dbgtfFile *popped = nullptr;
    dbgtfFilePop(ctx, &popped);
  }
  dbgtfdFileClose(ctx, f);
}

int dbgvt_find_core_cbf(dbgc *ctx, void *, dbgvmhdl *) {
  dbgvf_ci.output(ctx, "Find the core file\n");
  return 1;
}

void dbgvt_find_core(dbgc *ctx) {
  kgsmp *gp = ctx->gp;
  if (!dbgvf_ci.query) missing(ctx, "dbgvm_query", "interpreter");
  int32_t top = kgetop(gp);
  dbgr_switch_save save{};
  char path[513];
  bool switched = dbgrstd_switch_to_default(ctx, &save) != 0;
  // The interpreter's homes come back whatever the test found.
  auto back = [&] {
    if (switched && save.switched) dbgrstd_switch_from_default(ctx, &save);
  };
  if (!switched || !dbgrfgcdp_get_cdump_path(ctx, path, sizeof path)) {
    kge::drop_to(gp, top);
    back();
    dbgvf_ci.output(ctx, "Test is failed\n");
    return;
  }
  dbgc_heap_scoped<dbgvmhdl> hs(ctx, "dbgvt core file query");
  dbgvmhdl *h = hs.p;
  memset(h, 0, sizeof *h);
  h->relname = "dir_ext";
  dbgrippredi_init_pred_2(&h->pred, DBGRIP_NOPRED, nullptr);
  h->pred.options |= DBGRIP_PO_ROWCB;
  h->predtext = "root_dir = logical_path(:1) and level = 1 and type = 2";
  h->bindval = path;
  h->bindlen = int16_t(strlen(path));
  h->bindtype = DBGRM_T_TEXT;
  h->bindpos = 1;
  h->flags |= DBGVM_BIND;
  int ok = dbgvf_ci.query(ctx, h, dbgvt_find_core_cbf, nullptr, 0);
  back();
  if (!ok) kgerse(gp);
}

int dbgvt_create_incident(dbgc *ctx, const char *homeid) {
  return fixture(ctx, homeid, false, [&] { incidentWork(ctx); });
}

int dbgvt_report_create(dbgc *ctx, const char *id) {
  if (ctx->printf_out) ctx->printf_out(ctx->gp, "Create report for id %s\n", id ? id : "");
  return 1;
}

int dbgvt_report_getname(dbgc *ctx, const char *, char *buf, uint32_t *len) {
  // Without a home there is no report to name (length 0).
  std::string path;
  char dir[512];
  int32_t top = kgetop(ctx->gp);
  if (dbgr_cur_home(ctx) &&
      !dbgc_protect(ctx, [&] {
        if (!dbgrfgsp_get_service_path(ctx, dir, sizeof dir, DBGR_SVC_HM)) kgerse(ctx->gp);
      }))
    path = std::string(dir) + "/" + kReportName;
  kge::drop_to(ctx->gp, top);
  uint32_t room = len ? *len : 512;
  uint32_t n = path.size() <= room ? uint32_t(path.size()) : 0;
  if (buf) memcpy(buf, path.c_str(), n), buf[n] = '\0';
  if (len) *len = n;
  return int(n);
}

}  // extern "C"
