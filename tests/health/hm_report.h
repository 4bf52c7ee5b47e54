// Health-check report tests: a home with runs, findings, recommendations
// and message groups, and a flat view of a report document.
#ifndef QUILL_TESTS_HEALTH_HM_REPORT_H
#define QUILL_TESTS_HEALTH_HM_REPORT_H

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diag/health/dbghmr.h"
#include "health/hm_env.h"

namespace hmt {

// One line per leaf element ("A/B/C=text"), per attribute ("A@X=v") and per
// empty element ("A/B="); time texts are checked for their form and shown
// as <T>.
inline void flatten(xmlNode *n, const std::string &path, std::vector<std::string> &out) {
  std::string p = path.empty() ? std::string(reinterpret_cast<const char *>(n->name))
                               : path + "/" + reinterpret_cast<const char *>(n->name);
  // Attributes are listed before any child and also for elements that have children. The cast
  // works because libxml gives xmlAttr and xmlNode the same leading fields; each content string is
  // a fresh copy that must be freed.
  for (xmlAttr *a = n->properties; a; a = a->next) {
    xmlChar *v = xmlNodeGetContent(reinterpret_cast<xmlNode *>(a));
    out.push_back(p + "@" + reinterpret_cast<const char *>(a->name) + "=" + reinterpret_cast<const char *>(v));
    xmlFree(v);
  }
  bool kids = false;
  for (xmlNode *c = n->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) {
      kids = true;
      flatten(c, p, out);
    }
  // An element with child elements gets no line of its own, so text mixed in between its children
  // is dropped.
  if (kids) return;
  xmlChar *v = xmlNodeGetContent(n);
  std::string text = v ? reinterpret_cast<const char *>(v) : "";
  xmlFree(v);
  static const std::regex kTime(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} [+-]\d\d:\d\d)");
  // The suffix is tested on the whole path, and the length check keeps both subtractions from
  // wrapping. An empty time element fails the pattern too, since regex_match needs the full text.
  if (p.size() > 4 && (p.compare(p.size() - 4, 4, "TIME") == 0 || p.compare(p.size() - 5, 5, "CTIME") == 0)) {
    EXPECT_TRUE(std::regex_match(text, kTime)) << p << "=" << text;
    text = "<T>";
  }
  out.push_back(p + "=" + text);
}

// The report's lines; empty when it does not parse.
inline std::vector<std::string> report_lines(const std::string &xml) {
  std::vector<std::string> out;
  // Without the recover option a truncated document yields null, not a partial tree, so callers
  // can take an empty list as a broken report.
  xmlDocPtr doc = xmlReadMemory(xml.data(), int(xml.size()), "r.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                                                    XML_PARSE_NOWARNING);
  if (!doc) return out;
  // The empty path makes lines start at the root's name with no leading slash, as in
  // HM-REPORT/RUN_INFO/RUN_ID=1.
  if (xmlNode *root = xmlDocGetRootElement(doc)) flatten(root, "", out);
  xmlFreeDoc(doc);
  return out;
}

class ReportTest : public HmTest {
 protected:
  void SetUp() override {
    HmTest::SetUp();
    dbgfdin_diagctx_init_nls(ctx());
  }
  std::string hm_dir() { return repo.home() + "/hm"; }
  // A message group of (number, arguments) entries.
  void group(uint64_t grpid, std::vector<std::pair<uint32_t, std::vector<std::string>>> msgs) {
    dbghmo_msgobj *m = nullptr;
    ASSERT_EQ(rc(dbghmo_message_allocate_object(ctx(), uint16_t(msgs.size()), dbghmo_alloc, &m)), "");
    for (auto &[no, args] : msgs) {
      // Five zeroed slots bound an entry to five arguments. The pointers borrow from msgs, which
      // outlives the message object.
      const char *p[5] = {};
      uint16_t l[5] = {};
      for (size_t i = 0; i < args.size(); ++i) p[i] = args[i].data(), l[i] = uint16_t(args[i].size());
      ASSERT_EQ(rc(dbghmo_message_add_msg(ctx(), no, p, l, m)), "");
    }
    ASSERT_EQ(rc(dbghmo_message_initialize_object(ctx(), grpid, grpid, 0, m)), "");
    // One record is written per used slot, after the object has its group id and before it is
    // freed.
    for (uint32_t i = 0; i < m->num_used; ++i)
      ASSERT_EQ(run_call([&] { dbghmm_create_message_record(ctx(), &m->recs[i]); }), "");
    ASSERT_EQ(rc(dbghmo_message_free_object(ctx(), dbghmo_free, &m)), "");
  }
  void add_run(dbghmm_runrec r) {
    uint64_t id = 0;
    ASSERT_EQ(run_call([&] { dbghmm_create_run_record(ctx(), &r, &id); }), "");
  }
  // The record is taken by value, so whatever the create call writes into it stays out of the
  // caller's copy; fill_r1 relies on this when it reuses f.
  void add_fdg(dbghmm_fdgrec f) {
    uint64_t id = 0;
    ASSERT_EQ(run_call([&] { dbghmm_create_fdg_record(ctx(), &f, &id); }), "");
  }
  void add_reco(dbghmm_recorec r) {
    uint64_t id = 0;
    ASSERT_EQ(run_call([&] { dbghmm_create_recommendation_record(ctx(), &r, &id); }), "");
  }
  dbghmm_runrec read_run(uint64_t id) {
    dbghmm_runrec r;
    // Zeroed first, so a failed read still returns defined contents. EXPECT is used because ASSERT
    // cannot return from a non-void function.
    memset(&r, 0, sizeof r);
    EXPECT_EQ(run_call([&] { dbghmm_read_runrec_byid(ctx(), id, &r); }), "");
    return r;
  }
  // Run 1 "r1": two findings, one with damage messages and a
  // recommendation; no parameters and no end time.
  void fill_r1() {
    dbghmm_runrec r = run(1, "r1", 0);
    r.mode = 2;
    r.err_number = 600;
    r.src_incident_id = 77;
    r.num_incidents = 3;
    add_run(r);
    group(100, {{1001, {"Block", "corruption"}}});
    group(101, {{1003, {}}});
    group(102, {{1002, {"a", "b", "c"}}});
    dbghmm_fdgrec f;
    memset(&f, 0, sizeof f);
    f.fdg_id = 11;
    f.run_id = 1;
    set_text(f.name, "Block Corruption");
    f.type = 1;
    f.status = 0;
    f.priority = 3;
    f.child_count = 2;
    f.create_time.len = DBGHM_LEN_NOW;
    f.msg_grpid = 100;
    f.num_msg = 1;
    f.damage_msggrp_id = 101;
    f.num_damage_msg = 1;
    add_fdg(f);
    dbghmm_recorec rc1;
    memset(&rc1, 0, sizeof rc1);
    rc1.recommendation_id = 21;
    rc1.fdg_id = 11;
    rc1.run_id = 1;
    set_text(rc1.name, "Repair it");
    rc1.type = 1;
    rc1.rank = 4;
    rc1.create_time.len = DBGHM_LEN_NOW;
    rc1.msg_grpid = 102;
    // Counts messages, not arguments: group 102 holds one message with three arguments.
    rc1.num_msg = 1;
    add_reco(rc1);
    // The second finding reuses f, so run_id, create_time and damage_msggrp_id carry over unless
    // set again. set_text clears the whole field, leaving no tail of the longer first name.
    f.fdg_id = 12;
    set_text(f.name, "Quiet");
    f.type = 0;
    f.status = 1;
    f.priority = 0;
    f.child_count = 0;
    f.modified_time.len = DBGHM_LEN_NOW;
    f.msg_grpid = 0;
    f.num_msg = 0;
    f.num_damage_msg = 0;
    add_fdg(f);
  }
};

}  // namespace hmt

#endif
