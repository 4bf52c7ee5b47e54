// Test environment of the viewer: a stand-alone context with its
// repository in a temporary home, trace files written there by the trace
// writer, in-memory trace files for hand-made channels, and a parser.
#ifndef QUILL_TESTS_VIEWER_VIEWER_ENV_H
#define QUILL_TESTS_VIEWER_VIEWER_ENV_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtf.h"
#include "diag/viewer/dbgte.h"
#include "diag/viewer/dbgtp.h"
#include "trace/trace_env.h"
#include "support/memtrace.h"
#include "support/printcap.h"

namespace vt {

// A record's label: the payload of a plain record without its newline,
// the name of a begin record, "" else.
inline std::string label(const dbgte_rec *r) {
  if (r->type_dbgte_rec == DBGTE_TR || r->type_dbgte_rec == DBGTE_FREE) {
    std::string p(r->payload_dbgte_rec ? r->payload_dbgte_rec : "", r->payload_dbgte_rec ? r->paylen_dbgte_rec : 0);
    while (!p.empty() && p.back() == '\n') p.pop_back();
    return p;
  }
  if (r->type_dbgte_rec <= DBGTE_BDUMP && r->na_dbgte_rec && r->na_dbgte_rec->nm_dbgte_na)
    return r->na_dbgte_rec->nm_dbgte_na;
  return "";
}

using tt::write_trace;

// Writes trace files of plain records and groups; tag names the test file
// in the group texts, which stay alive here (the writer may keep them by
// address).
struct Writer {
  dbgc *ctx;
  const char *tag;
  dbgtfFile w{};
  std::deque<std::string> texts;

  Writer(dbgc *c, const char *t) : ctx(c), tag(t) {}

  template <class F>
  std::string write(const char *name, F &&body) {
    return write_trace(ctx, w, name, body);
  }
  void trc(const std::string &s) {
    dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, DBGT_TEXT("%s"), 1, DBGA_STR,
                (s + "\n").c_str());
  }
  void begin(dbgtGrp *g, uint32_t kind, const char *name) {
    texts.push_back(std::string(tag) + ":1\x01" + name + "\x01" "begins\n");
    dbgtGrpB_int(g, kind, ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, texts.back().c_str(), 0);
  }
  void end(dbgtGrp *g) { dbgtGrpE_int(g, "fn", DBGT_TEXT("ends\n"), 0); }
};

// A reading object over the trace file at path, owned by readers.
inline dbgtfFile *reader(dbgc *ctx, std::vector<std::unique_ptr<dbgtfFile>> &readers, const std::string &path) {
  readers.push_back(std::make_unique<dbgtfFile>());
  dbgtfFile *r = readers.back().get();
  dbgtfdFileInit(ctx, r, nullptr, path.substr(path.rfind('/') + 1).c_str(), 0);
  return r;
}

// A fixture over a fresh context that writes trace files with a Writer
// (tag names the test file) and reads them back.
class TraceFiles : public ::testing::Test {
 protected:
  explicit TraceFiles(const char *tag) : wr{e.ctx, tag} {}

  tt::Env e{true, -1, true};
  Writer wr;
  std::vector<std::unique_ptr<dbgtfFile>> readers;
  std::string lastPath;  // the newest file written
  std::string traceDir;  // and its folder

  std::string err() { return e.errors(); }
  // Writes a file with the body; its path.
  template <class F>
  std::string writePath(const char *name, F &&body) {
    lastPath = wr.write(name, body);
    traceDir = lastPath.substr(0, lastPath.rfind('/'));
    return lastPath;
  }
  // Writes a file with the body and gives a reading object for it.
  template <class F>
  dbgtfFile *write(const char *name, F &&body) {
    return reader(e.ctx, readers, writePath(name, body));
  }
  void trc(const std::string &s) { wr.trc(s); }
  void begin(dbgtGrp *g, uint32_t kind, const char *name) { wr.begin(g, kind, name); }
  void end(dbgtGrp *g) { wr.end(g); }
};

// What the context's print function was given, when it is capture.
inline std::string captured;
inline constexpr auto capture = qt::print_into<&captured, int, kgsmp>;

// A trace file object over two strings (data and metadata channel).
using MemFile = qt::MemTraceFile;

// One record as read, in plain values.
struct Rec {
  uint32_t type = 0, level = 0, id = 0;
  uint64_t ts = 0;
  std::string text, payload;
  dbgte_pos pos{};
  dbgte_pos after{};
  std::string nm;
};

class Parser {
 public:
  Parser(dbgc *ctx) : ctx_(ctx) { EXPECT_NE(dbgtpCtxInit(ctx, &p, ctx->heap), nullptr); }
  ~Parser() { dbgtpCtxTerm(ctx_, &p); }
  // Every record to the end; *err gets the error text of a failed fetch.
  std::vector<Rec> all(std::string *err = nullptr, size_t max = 1000000) {
    std::vector<Rec> out;
    dbgte_rec *r = nullptr;
    while (out.size() < max) {
      int ok = dbgtpFetchIter(ctx_, &p, &r);
      if (!ok) {
        std::string e = kge_stack_text(ctx_->gp);
        kgeres_where(ctx_->gp, "test");
        if (err) {
          *err = e;
        } else {
          EXPECT_EQ(e, "");
        }
        break;
      }
      out.push_back(take(r));
    }
    return out;
  }
  Rec take(dbgte_rec *r) {
    Rec x;
    x.type = r->type_dbgte_rec;
    x.level = r->level_dbgte_rec;
    x.id = r->id_dbgte_rec;
    x.ts = r->ts_dbgte_rec;
    x.text.assign(r->text_dbgte_rec ? r->text_dbgte_rec : "", r->text_dbgte_rec ? r->textlen_dbgte_rec : 0);
    x.payload.assign(r->payload_dbgte_rec ? r->payload_dbgte_rec : "",
                     r->payload_dbgte_rec ? r->paylen_dbgte_rec : 0);
    x.pos = r->pos_dbgte_rec;
    EXPECT_EQ(dbgtePosAfterRec(ctx_, r, &x.after), 1);
    if (r->na_dbgte_rec && r->na_dbgte_rec->nm_dbgte_na) x.nm = r->na_dbgte_rec->nm_dbgte_na;
    return x;
  }
  dbgtp_ctx p;

 private:
  dbgc *ctx_;
};

}  // namespace vt

#endif
