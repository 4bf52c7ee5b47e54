// The call-stack trace through a diagnostic context: its sections become
// trace groups of the call-stack component in the real trace file, with
// the frame values labelled by the kernel's attributes, as the trace
// event and its filters allow; sections not traced keep their plain
// titles in the caller's output.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "diag/trace/dbgtf.h"
#include "diag/trace/dbgtfm.h"
#include "osd/kgds.h"
#include "osd/skgo.h"
#include "support/testutil.h"
#include "trace_env.h"
#include "support/printcap.h"

using namespace tt;

namespace {

// A context whose records reach a real trace file and its .trm.
struct StackEnv : Env {
  StackEnv() : Env(true, -1, true) {}
  std::string name(uint32_t form) {
    char buf[600];
    dbgtfdFileGetName(ctx, dbgtfdFileGetDefault(ctx), buf, sizeof buf, form);
    return buf;
  }
};

int sinkWrite(void *c, const char *fmt, int32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  int n = qt::typed_vappend(*static_cast<std::string *>(c), fmt, count, ap);
  va_end(ap);
  return n;
}

// The full trace with the binary dump, its text output collected.
__attribute__((noinline)) std::string dumpStack(dbgc *diag) {
  std::string text;
  kgds_out_context o{};
  o.write_ = sinkWrite;
  o.write2_ = sinkWrite;
  o.wctx_ = o.ectx_ = &text;
  o.diag_ = diag;
  kgdsdst(&o, KGDS_BINARY);
  __asm__ volatile("" ::: "memory");
  return text;
}

// One regular entry of the .trm: kind, group name, named attribute values.
struct Ent {
  uint8_t kind;
  std::string name, comp;
  std::vector<std::pair<std::string, std::string>> attrs;
};

std::vector<Ent> entries(StackEnv &e) {
  dbgtfFlush(e.ctx);
  std::string trc = qt::read_file(e.name(0)), trm = qt::read_file(e.name(0x2));
  std::vector<Ent> out;
  if (trm.empty()) return out;
  dbgtfmRCtx rc;
  const char *cur = trm.c_str();
  uint32_t ver, pl, sl;
  uint64_t ts;
  const char *p, *s;
  EXPECT_EQ(dbgtfmInitReadCtx(nullptr, &rc, &cur, &ver, &ts, &p, &pl, &s, &sl), DBGTFM_SUCCESS);
  while (*cur) {
    dbgtfmRec r{};
    uint32_t rv = dbgtfmReadNextRecord(e.ctx, &rc, &cur, &r);
    EXPECT_EQ(rv, DBGTFM_SUCCESS) << trm;
    if (rv != DBGTFM_SUCCESS) break;
    if (r.type_dbgtfmRec != 2) continue;
    Ent en{uint8_t(r.kind_dbgtfmRec & 0xf), r.name_dbgtfmRec ? r.name_dbgtfmRec : "",
           r.comp_dbgtfmRec ? r.comp_dbgtfmRec : "", {}};
    std::string line = trc.substr(r.off_dbgtfmRec, r.len_dbgtfmRec);
    for (uint32_t k = 0; k < rc.nattr_dbgtfmRCtx; k++) {
      const dbgtfmRAttr &a = rc.attr_dbgtfmRCtx[k];
      en.attrs.push_back({a.name_dbgtfmRAttr, line.substr(a.off_dbgtfmRAttr, a.len_dbgtfmRAttr)});
    }
    out.push_back(en);
  }
  return out;
}

std::vector<std::string> groupsBegun(const std::vector<Ent> &v) {
  std::vector<std::string> g;
  for (const Ent &e : v)
    if (e.kind == DBGT_KIND_DUMP_B) g.push_back(e.name);
  return g;
}

int count(const std::vector<std::string> &v, const std::string &x) {
  return int(std::count(v.begin(), v.end(), x));
}

std::string attrNames(const Ent &e) {
  std::string s;
  for (auto &a : e.attrs) s += a.first + " ";
  return s;
}

}  // namespace

// Which sections become groups under which setting, and that an untraced
// section keeps its plain title.
TEST(StackTraceGroups, SettingsDecideGroupsAndTitles) {
  struct Case {
    const char *setting;  // null: no setting (the point's defaults write to disk)
    bool stack, binary, frames, argreg;
  } cases[] = {
      {nullptr, true, true, true, true},
      {"trace[BREVIN.KGDS] disk=highest", true, true, true, true},
      {"trace[BREVIN.KGDS] disk=disable", false, false, false, false},
      {"trace[BREVIN.KGDS] disk=highest, function=\"kgdsbsdmp\"", false, true, true, false},
      {"trace[BREVIN.KGDS] disk=highest, function=\"kgdsdst\"", true, false, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(none)");
    StackEnv e;
    if (c.setting) {
      ASSERT_EQ(e.run(c.setting), 1) << e.errors();
    }
    std::string text = dumpStack(e.ctx);
    std::vector<Ent> ents = entries(e);
    std::vector<std::string> g = groupsBegun(ents);
    EXPECT_EQ(count(g, "call_stack_dump"), c.stack ? 1 : 0);
    EXPECT_EQ(count(g, "call_stack_binary_dump"), c.binary ? 1 : 0);
    EXPECT_EQ(count(g, "call_stack_arg_register_dump"), c.argreg ? 1 : 0);
    int frames = count(g, "call_stack_frame_dump");
    if (c.frames)
      EXPECT_GE(frames, 3);
    else
      EXPECT_EQ(frames, 0);
    // Every group begun is ended.
    int ends = 0;
    for (const Ent &en : ents) ends += en.kind == DBGT_KIND_DUMP_E;
    EXPECT_EQ(ends, int(g.size()));
    for (const Ent &en : ents) EXPECT_EQ(en.comp, "KGDS");
    // A section traced has no plain title; one not traced keeps it.
    EXPECT_EQ(text.find("----- Call Stack Trace -----") == std::string::npos, c.stack) << text.substr(0, 400);
    EXPECT_EQ(text.find("Binary Stack Dump") == std::string::npos, c.binary);
    EXPECT_EQ(text.find("========== FRAME [1]") == std::string::npos, c.frames);
    EXPECT_EQ(text.find("CALL TYPE:") == std::string::npos, c.frames);
    EXPECT_EQ(text.find("defined by frame pointers") == std::string::npos, c.frames);
    EXPECT_EQ(text.find("----- Argument/Register Address Dump -----") == std::string::npos, c.argreg);
    // The frame table and the end line are the caller's output either way.
    EXPECT_NE(text.find("calling              call     entry"), std::string::npos);
    EXPECT_NE(text.find("----- End of Call Stack Trace -----"), std::string::npos);
  }
}

// A traced frame: its group carries the frame number and both names, its
// records the frame pointers, the call type, the signalled mark and the
// component, each value sliced out of its line by its attribute entry.
TEST(StackTraceGroups, FrameValuesAreLabelled) {
  StackEnv e;
  std::string text = dumpStack(e.ctx);
  std::vector<Ent> ents = entries(e);
  size_t i = 0;
  while (i < ents.size() && !(ents[i].kind == DBGT_KIND_DUMP_B && ents[i].name == "call_stack_frame_dump")) i++;
  ASSERT_LT(i + 2, ents.size());
  const Ent &grp = ents[i];
  EXPECT_EQ(attrNames(grp), "gst_frame_nbr gst_caller_raw gst_callee_raw ");
  ASSERT_EQ(grp.attrs.size(), 3u);
  EXPECT_EQ(grp.attrs[0].second, "1");
  // The walk starts in the trace itself.
  EXPECT_EQ(grp.attrs[1].second.rfind("kgdsdst", 0), 0u) << grp.attrs[1].second;
  const Ent &ptrs = ents[i + 1];
  EXPECT_EQ(attrNames(ptrs), "gst_frame_bottom gst_frame_top ");
  for (auto &a : ptrs.attrs) EXPECT_NE(std::strtoull(a.second.c_str(), nullptr, 16), 0ull) << a.second;
  // The normalised names come only when a name changed; the call type
  // line always.
  size_t k = i + 2;
  if (k < ents.size() && attrNames(ents[k]) == "gst_caller_norm gst_callee_norm ") k++;
  ASSERT_LT(k, ents.size());
  EXPECT_EQ(attrNames(ents[k]), "gst_call_type gst_signal_err gst_component ");
  ASSERT_EQ(ents[k].attrs.size(), 3u);
  EXPECT_EQ(ents[k].attrs[0].second, "call");
  EXPECT_EQ(ents[k].attrs[1].second, "no");
  // Registers and memory stay the caller's text.
  EXPECT_NE(text.find("Dump of memory from"), std::string::npos);
}

// Without a diagnostic context nothing reaches the trace file.
TEST(StackTraceGroups, NoContextWritesPlainText) {
  StackEnv e;
  std::string text = dumpStack(nullptr);
  EXPECT_TRUE(groupsBegun(entries(e)).empty());
  EXPECT_NE(text.find("\n\n----- Call Stack Trace -----\n"), std::string::npos);
  EXPECT_NE(text.find("========== FRAME [1]"), std::string::npos);
}
