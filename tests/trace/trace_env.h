// Test environment of the tracing layer: a stand-alone context (its trace
// context and default bucket made through the context's notifications),
// event settings from text, a watch on the disk road, and readers of the
// records a bucket holds.
#ifndef QUILL_TESTS_TRACE_TRACE_ENV_H
#define QUILL_TESTS_TRACE_TRACE_ENV_H

#include "support/testutil.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/core/dbgdpcmd.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtb.h"
#include "diag/trace/dbgtf.h"
#include "diag/trace/dbgtr.h"
#include "diag/trace/dbgtrec.h"
#include "kernel/kge.h"
#include "support/kge_host.h"

namespace tt {

constexpr uint32_t kDiagEvents = 0x1050011;

// A fresh temporary directory, removed at the end.
class TmpDir {
 public:
  TmpDir() {
    std::string t_s = qt::temp_root() + "/trace_test_XXXXXX";
    char *t = t_s.data();
    path_ = mkdtemp(t) ? t : "";
  }
  ~TmpDir() {
    if (!path_.empty()) {
      std::string cmd = "rm -rf '" + path_ + "'";
      if (std::system(cmd.c_str()) != 0) path_.clear();
    }
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// A stand-alone context of library 6 with a parse handle; with hvd its
// repository is on, so records reach a real trace file.
class Env {
 public:
  explicit Env(bool inmem = true, int32_t bucketSize = -1, bool hvd = false) {
    EXPECT_EQ(dbgc_new_diagctx(kLib, &ctx), 0);
    EXPECT_EQ(dbgc_iset_hvd_par(kLib, ctx, dir.path().c_str(), 1, "prod", "inst"), 0);
    if (hvd) {
      EXPECT_EQ(dbgc_iset_hvd_enable(kLib, ctx, 1, nullptr), 0);
    }
    if (!inmem || bucketSize != -1) {
      EXPECT_EQ(dbgc_iset_zrv_in_mem_trace(kLib, ctx, inmem, bucketSize), 0);
    }
    EXPECT_EQ(dbgc_init_all(kLib, ctx), 0);
    gp = ctx->gp;
    EXPECT_EQ(dbgdInitParse(ctx, &h), 1);
  }
  ~Env() {
    if (h) dbgdEndParse(ctx, &h);
    kgeres_where(gp, "test");
    EXPECT_EQ(dbgc_rls_diagctx(kLib, &ctx), 0);
  }
  Env(const Env &) = delete;
  Env &operator=(const Env &) = delete;

  int run(const std::string &text) {
    return dbgdParseCmd(ctx, nullptr, nullptr, h, text.data(), uint32_t(text.size()), 0, 0, nullptr);
  }
  std::string errors() {
    std::string s = kge_stack_text(gp);
    kgeres_where(gp, "test");
    return s;
  }
  dbgtc *tctx() { return static_cast<dbgtc *>(ctx->trcctx); }
  dbgtbBucket *defBucket() { return tctx() ? tctx()->def_bucket_dbgtc : nullptr; }

  // Runs f in an error frame: the error number that unwound, 0 when none;
  // the error stack text in *text.
  template <class F>
  int caught(F &&f, std::string *text = nullptr) {
    std::string t;
    int e = kge_protect(gp, f, [&](int) { t = kge_stack_text(gp); });
    kgeres_where(gp, "test");
    if (text) *text = t;
    return e;
  }

  static constexpr uint32_t kLib = 6;
  TmpDir dir;
  dbgc *ctx = nullptr;
  kgsmp *gp = nullptr;
  dbgdPrsCtx *h = nullptr;
};

// The fixed payload of a formatted record.
struct VaRec {
  uint32_t comp = 0, oper = 0, seq = 0, grpid = 0;
  const char *text = nullptr, *grptext = nullptr, *func = nullptr;
  uint64_t ts = 0;
  uint8_t kind = 0, packed = 0, declared = 0;
  std::vector<uint8_t> types;
};
inline VaRec readVa(const dbgtrRec *r) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(r) + sizeof(dbgtrRec);
  VaRec v;
  auto get = [&](auto &x) {
    std::memcpy(&x, p, sizeof x);
    p += sizeof x;
  };
  get(v.comp);
  get(v.text);
  get(v.grptext);
  get(v.func);
  get(v.oper);
  get(v.seq);
  get(v.grpid);
  get(v.ts);
  get(v.kind);
  get(v.packed);
  get(v.declared);
  v.types.assign(p, p + v.declared);
  return v;
}

// Records of a bucket in iteration order.
inline std::vector<dbgtrRecPos> walk(dbgc *ctx, dbgtbBucket *b, uint32_t dir) {
  std::vector<dbgtrRecPos> v;
  dbgtbIter it;
  dbgtbBucketIterInit(ctx, &it, b, dir);
  dbgtrRecPos p;
  while (dbgtbBucketIterNextGet(ctx, &it, &p) && v.size() < 100000) v.push_back(p);
  return v;
}

// An attribute entry the formatter handed to the metadata writer.
struct MetaEnt {
  std::string name;
  uint32_t vtype = 0, off = 0, len = 0;
  bool operator==(const MetaEnt &o) const {
    return name == o.name && vtype == o.vtype && off == o.off && len == o.len;
  }
};

// Set while a MetaWatch is alive: only then does a Capture collect
// attribute entries (the real metadata writer takes a .trm writer state).
inline bool &metaWatched() {
  static bool on = false;
  return on;
}

// A record-output context that keeps the text of the last view written and
// the attribute entries noted while it was formatted.
struct Capture {
  Capture() {
    oc.write_dbgtRecOutCtx = write;
    oc.word_dbgtRecOutCtx = reinterpret_cast<uintptr_t>(this);
  }
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;
  static int write(dbgc *ctx, dbgtRecOutCtx *oc, dbgtRecUnp *v) {
    Capture *c = reinterpret_cast<Capture *>(oc->word_dbgtRecOutCtx);
    char buf[2048], mbuf[2048];
    dbgaAttrOutCtx ao;
    if (metaWatched())
      dbgaAttrOutCtxInit(&ao, buf, 0, sizeof buf, mbuf, 0, sizeof mbuf, c, DBGA_OUT_META, 0);
    else
      dbgaAttrOutCtxInit(&ao, buf, 0, sizeof buf, nullptr, 0, 0, nullptr, 0, 0);
    c->meta.clear();
    c->view = *v;
    // The view's strings may live on the replaying callback's stack.
    c->name = v->name_dbgtRecUnp ? std::string(v->name_dbgtRecUnp, v->namelen_dbgtRecUnp) : "";
    c->file = v->file_dbgtRecUnp ? std::string(v->file_dbgtRecUnp, v->filelen_dbgtRecUnp) : "";
    c->func = v->func_dbgtRecUnp ? v->func_dbgtRecUnp : "<null>";
    c->view.name_dbgtRecUnp = c->view.file_dbgtRecUnp = c->view.func_dbgtRecUnp = nullptr;
    c->fmtcb_seen = v->fmtcb_dbgtRecUnp != nullptr;
    if (v->fmtcb_dbgtRecUnp) v->fmtcb_dbgtRecUnp->fn_dbgtRecFmtCb(ctx, v->fmtcb_dbgtRecUnp, &ao);
    c->text.assign(buf, ao.pos);
    c->texts.push_back(c->text);
    c->writes++;
    return 1;
  }
  dbgtRecOutCtx oc;
  std::string text;
  std::vector<std::string> texts;
  std::vector<MetaEnt> meta;
  dbgtRecUnp view{};  // its strings are in name, file and func
  std::string name, file, func;
  bool fmtcb_seen = false;
  int writes = 0;
};

// While alive, attribute entries go to the Capture named as the writer state
// (and 2 bytes of metadata text are used per entry, so the writer's cursor
// visibly advances).
class MetaWatch {
 public:
  MetaWatch() : saved_(dbga_meta_put) {
    metaWatched() = true;
    dbga_meta_put = [](dbgc *, void *ws, char **cur, uint32_t room, const char *name, uint32_t vtype,
                       uint32_t off, uint32_t len) {
      if (ws) static_cast<Capture *>(ws)->meta.push_back({name ? name : "", vtype, off, len});
      if (room >= 2) {
        std::memcpy(*cur, "m;", 2);
        *cur += 2;
      }
    };
  }
  ~MetaWatch() {
    dbga_meta_put = saved_;
    metaWatched() = false;
  }

 private:
  dbgaMetaPutFn saved_;
};

// What reached the disk road: each record as its view would be written.
struct DiskSeen {
  std::vector<dbgtDiskRec> recs;
  std::vector<std::string> texts;
  std::vector<std::vector<MetaEnt>> metas;
};
inline DiskSeen &diskSeen() {
  static DiskSeen s;
  return s;
}
class DiskWatch {
 public:
  DiskWatch() {
    diskSeen() = DiskSeen{};
    saved_ = dbgt_disk_seam;
    dbgt_disk_seam.rec = [](dbgc *ctx, const dbgtDiskRec *r, int n, va_list *ap) {
      Capture c;
      dbgtDiskRecWrite(ctx, &c.oc, r, n, ap);
      diskSeen().recs.push_back(*r);
      diskSeen().texts.push_back(c.text);
      diskSeen().metas.push_back(c.meta);
    };
    dbgt_disk_seam.data = [](dbgc *ctx, const dbgtDiskRec *r, uint16_t cbid, const void *data, uint16_t len) {
      Capture c;
      dbgtDiskDataWrite(ctx, &c.oc, r, cbid, data, len);
      diskSeen().recs.push_back(*r);
      diskSeen().texts.push_back(c.text);
      diskSeen().metas.push_back(c.meta);
    };
  }
  ~DiskWatch() { dbgt_disk_seam = saved_; }

 private:
  dbgtDiskSeam saved_;
};

// The free text that reached the disk road, while a PutWatch lives.
inline std::string &putSeen() {
  static std::string s;
  return s;
}
class PutWatch {
 public:
  PutWatch() : saved_(dbgt_disk_seam) {
    putSeen().clear();
    dbgt_disk_seam.put = [](dbgc *, const char *t, size_t n) { putSeen().append(t, n); };
  }
  ~PutWatch() { dbgt_disk_seam = saved_; }
  PutWatch(const PutWatch &) = delete;
  PutWatch &operator=(const PutWatch &) = delete;

 private:
  dbgtDiskSeam saved_;
};

// Writes the trace file name through the trace writer w, with what body
// traces; its full path.
template <class F>
std::string write_trace(dbgc *ctx, dbgtfFile &w, const char *name, F &&body) {
  EXPECT_EQ(dbgtfdFileInit(ctx, &w, nullptr, name, 0), 1);
  EXPECT_EQ(dbgtfFilePush(ctx, &w), 1);
  dbgtfPutStrLen(ctx, "", 0);
  body();
  char buf[600];
  dbgtfdFileGetName(ctx, &w, buf, sizeof buf, 0);
  dbgtfFile *out = nullptr;
  dbgtfFilePop(ctx, &out);
  w.cbk_dbgtfFile(ctx, &w, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
  return buf;
}

}  // namespace tt

#endif
