// Seeds of fuzz/dbggcr.cpp: an incident trace file written by the trace
// writer with the groups the report reads (the incident header, the
// general configuration as captured, an error stack and a call stack of
// frames), as the harness's mode byte and two channels.
#include <deque>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/extractor/dbggc.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtf.h"
#include "diag/viewer/dbggcr.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/seeds/seeds.h"
#include "kernel/kge.h"

namespace {

// Builds a small trace file through the real writer, then reads its two channels back from disk as
// seed bytes. W turns short calls into the writer's group and trace calls, and the registered
// lambda pushes a file, writes nested groups to it, pops it and closes it. Reading comes after the
// close, and any failure to push or an empty channel gives up the seed.
constexpr int kStr = (DBGA_KIND_ATTR << 4) | DBGA_T_STR;
// The attribute kind sits above the low four bits, the value type in them.
constexpr int kUb4 = (DBGA_KIND_ATTR << 4) | DBGA_T_UB4;

struct W {
  dbgc *ctx;
  // Holds every text handed to the writer until W goes. A deque does not move its elements on
  // push_back, so earlier c_str() pointers stay valid; a vector could move short strings and break
  // them.
  std::deque<std::string> texts;
  template <class... A>
  void begin(dbgtGrp *g, const char *name, const char *fmt = "", int n = 0, A... args) {
    // Location, group name and format are joined by 0x01 bytes: "incident_dump" with " (%s)" gives
    // seeds.cpp:1, incident_dump, then "incident_dump (%s)" and a newline.
    texts.push_back(std::string("seeds.cpp:1\x01") + name + "\x01" + name + fmt + "\n");
    dbgtGrpB_int(g, DBGT_GRP_DUMP, ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, texts.back().c_str(), n,
                 args...);
  }
  void end(dbgtGrp *g) { dbgtGrpE_int(g, "fn", DBGT_TEXT(""), 0); }
  template <class... A>
  void trc(const std::string &s, int n = 0, A... args) {
    texts.push_back("seeds.cpp:1\x01" + s);
    dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, texts.back().c_str(), n, args...);
  }
};

fzs::Reg reg("dbggcr", [](fzs::Out &out) {
  fz::Base base;
  dbgc *ctx = fz::new_ctx(base, true);
  W w{ctx, {}};
  dbgtfFile f{};
  dbgtfdFileInit(ctx, &f, nullptr, "report.trc", 0);
  if (dbgtfFilePush(ctx, &f) != 1) return false;
  dbgtfPutStrLen(ctx, "", 0);
  w.trc("before any group\n");
  dbgtGrp ih{};
  // n counts attributes, not arguments: each one is a triple of kind and type, value, and
  // attribute number, so 1 here goes with three arguments.
  w.begin(&ih, "incident_dump", " (%s)", 1, kStr, "DUD 48001 [kgh]", int(DBGGCR_ATTR_PK));
  w.trc("inside the header\n");
  w.end(&ih);
  // A capture that does not return 1 does not end the seed; the groups below are still written.
  if (dbggcCaptureConfigCat(ctx, DBGGC_CAT_ALL) != 1) kgeres_where(ctx->gp, "seeds");
  dbgtGrp es{};
  w.begin(&es, "Error Stack");
  w.trc("DUD-48001: internal error code, arguments: [kgh]\n");
  w.trc("DUD-48002: second line\n");
  w.end(&es);
  dbgtGrp cs{};
  w.begin(&cs, "call_stack_binary_dump");
  const char *frames[][2] = {{"main()+10", "f()"}, {"f()+4", "g()"}};
  // Frames are numbered from 1 and each is ended before the next begins, all inside the open call
  // stack group.
  for (int i = 0; i < 2; ++i) {
    dbgtGrp fr{};
    w.begin(&fr, "call_stack_frame_dump", " [%d] (%s -> %s)", 3, kUb4, i + 1, int(DBGGCR_ATTR_FRAME_NBR), kStr,
            frames[i][0], int(DBGGCR_ATTR_CALLER_RAW), kStr, frames[i][1], int(DBGGCR_ATTR_CALLEE_RAW));
    w.trc("normalized: %s -> %s\n", 2, kStr, "f_norm", int(DBGGCR_ATTR_CALLER_NORM), kStr, "g_norm",
          int(DBGGCR_ATTR_CALLEE_NORM));
    w.trc("CALL TYPE: %s   ERROR SIGNALED: %s   COMPONENT: %s\n", 3, kStr, "call", int(DBGGCR_ATTR_CALL_TYPE), kStr,
          "yes", int(DBGGCR_ATTR_SIGNAL_ERR), kStr, "diag", int(DBGGCR_ATTR_COMPONENT));
    w.end(&fr);
  }
  w.end(&cs);
  char name[600];
  // The name is taken while the file is still open, as the paths below derive from it.
  dbgtfdFileGetName(ctx, &f, name, sizeof name, 0);
  dbgtfFile *popped = nullptr;
  dbgtfFilePop(ctx, &popped);
  f.cbk_dbgtfFile(ctx, &f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
  // Cuts the four characters of ".trc", so "report.trc" gives the stem "report" for both channels.
  std::string path = name, stem = path.substr(0, path.size() - 4);
  std::string trc = fzs::read_file(stem + ".trc"), trm = fzs::read_file(stem + ".trm");
  if (trc.empty() || trm.empty()) return false;
  // The mode byte is built by count because a plain "\0" literal would make an empty string. 0x1e
  // separates the two channels.
  out.put("report_groups", std::string(1, '\0') + trc + "\x1e" + trm);
  // The same file under the name of the process's second trace file.
  out.put("report_groups_second_file", std::string(1, '\1') + trc + "\x1e" + trm);
  dbgc_destroy_diagctx(5, &ctx);
  return true;
});

}  // namespace
