// Helpers of the XML tests: a repository context, a toolkit context over
// it, files in its temporary directory, the trace it writes and the errors
// an operation raises.
#ifndef QUILL_TESTS_XML_XML_ENV_H
#define QUILL_TESTS_XML_XML_ENV_H

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/core/dbgc_up.h"
#include "diag/home/dbgrf.h"
#include "diag/xmlkit/dbgxtk.h"
#include "kernel/kge.h"
#include "platform/nls/lxdbg.h"
#include "repository/repo_env.h"

namespace xt {

inline void put(const std::string &p, const std::string &data) {
  std::ofstream(p, std::ios::binary) << data;
}

// The location of a file named by its directory and name.
inline fileloc loc(dbgc *ctx, const std::string &dir, const std::string &name) {
  fileloc fl{};
  EXPECT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx, &fl.path, dir.c_str(), nullptr), 1);
  EXPECT_EQ(dbgrfsff_set_fileinfo_fullname(ctx, &fl.file, name.c_str()), 1);
  return fl;
}

// What an operation raised: the error numbers, newest first, and the stack
// as text. The errors are cleared afterwards.
struct Raised {
  int err = 0;
  std::vector<int32_t> nums;
  std::string stack;
  int32_t newest() const { return nums.empty() ? 0 : nums[0]; }
  int32_t below() const { return nums.size() < 2 ? 0 : nums[1]; }
};

template <class F>
Raised raised(kgsmp *k, F body) {
  Raised r;
  r.err = kge_protect(k, body, [&](int) {
    for (int32_t n = 1; kgegec(k, n); ++n) r.nums.push_back(kgegec(k, n));
    r.stack = kge_stack_text(k);
  });
  kgeres_where(k, "test");
  return r;
}

// Trace text written through the diagnostic context while alive.
class Trace {
 public:
  Trace() : old_(dbgc_hook.trcfile_put) {
    text().clear();
    dbgc_hook.trcfile_put = [](dbgc *, const char *t, size_t n) { text().append(t, n); };
  }
  ~Trace() { dbgc_hook.trcfile_put = old_; }
  static std::string &text() {
    static std::string s;
    return s;
  }

 private:
  void (*old_)(dbgc *, const char *, size_t);
};

// A toolkit context on the repository context's heap.
class Tk {
 public:
  Tk(dbgc *ctx, uint32_t flags = DBGXTK_INIT_SUBHEAP) : ctx_(ctx) {
    if (!ctx->nls.lxhnd || !ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
    lid_ = static_cast<lxlhd *>(ctx->nls.lxhnd);
    glo_ = static_cast<lxglo *>(ctx->nls.glo);
    enc_ = lxhid2name(LXH_ITEM_CHARSET, lxhh2ci(lid_, glo_), glo_);
    Raised r = raised(ctx->gp, [&] { dbgxtkInitXmlCtx(ctx->gp, &t, ctx->heap, flags, lid_, enc_, glo_); });
    EXPECT_EQ(r.err, 0) << r.stack;
  }
  ~Tk() {
    Raised r = raised(ctx_->gp, [&] { dbgxtkDestroyXmlCtx(ctx_->gp, &t); });
    EXPECT_EQ(r.err, 0) << r.stack;
  }
  Tk(const Tk &) = delete;
  Tk &operator=(const Tk &) = delete;

  kgsmp *k() { return ctx_->gp; }
  XmlCtx *x() { return t.xctx; }
  // Reads a file into the context; the errors it raised.
  Raised read(const std::string &path, uint32_t flags = 0) {
    return raised(k(), [&] { dbgxtkReadFromFile(k(), &t, ctx_, path.c_str(), flags); });
  }
  // The node serialised without indentation.
  std::string text(XmlNode *node) {
    std::string out;
    Raised r = raised(k(), [&] {
      uint32_t len = 0;
      char *s = dbgxtkWriteNodeToTvktext(k(), t.xctx, t.heap, node, &len);
      out.assign(s, len);
    });
    EXPECT_EQ(r.err, 0) << r.stack;
    return out;
  }
  XmlNode *root() { return XmlDomGetDocElem(t.xctx, t.doc); }

  dbgxtk_ctx t{};

 private:
  dbgc *ctx_;
  lxlhd *lid_ = nullptr;
  lxglo *glo_ = nullptr;
  const char *enc_ = nullptr;
};

}  // namespace xt

#endif
