// The relation catalogue as data: the invariants over its entries, fields,
// keys and declared view layouts, each found again through the lookups,
// the lookups with their edge cases, relmd_ext's walk over the catalogue,
// the view texts and the application-function table with its resolver.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/catalog/dbgripiti.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/upkeep/dbgrxcb.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/catalog/dbgrip_up.h"
#include "repository/repo_env.h"

namespace {

constexpr uint16_t NS = DBGRIP_NOSLOT;
constexpr uint16_t UB8 = DBGRM_T_UB8, SB8 = DBGRM_T_SB8, UB4 = DBGRM_T_UB4, SB4 = DBGRM_T_SB4,
                   SEQ = DBGRM_T_SEQ, JTIM = DBGRM_T_JTIM, TEXT = DBGRM_T_TEXT, BFILE = DBGRM_T_BFILE;

// Buffers that ran one or more bytes into their own length slot: each now
// ends where its slot begins.
const struct {
  uint32_t rid;
  const char *name;
} kMended[] = {
    {12, "f2v2"}, {14, "f2v2"}, {15, "f2v2"}, {16, "f2"},        {16, "f5"},
    {17, "f2"},   {22, "f2"},   {23, "f2"},   {33, "default"},  {35, "parameter_value"},
    {45, "remote_home"},        {46, "name"}, {46, "description"},
};

std::string upper(const char *s) {
  std::string u(s);
  for (char &c : u) c = char(toupper(static_cast<unsigned char>(c)));
  return u;
}

// Number of entries of a field table up to its end (relation tables end at
// fid 0xFFFF with no name, declared view tables at the first nameless entry).
size_t field_count(const dbgripfi *fi) {
  size_t n = 0;
  while (fi[n].fname) ++n;
  return n;
}

size_t key_count(const dbgripki *ki) {
  size_t n = 0;
  while (ki[n].kid != DBGRIP_ID_END) ++n;
  return n;
}

// Each entry at its id, found again by the lookups by id, by name (the
// first entry of a name: later ones are its test versions) and by object
// id; its short name the upper-cased name where that fits, else a name of
// its own.
TEST(Catalogue, EntriesFoundByTheirKeys) {
  std::map<std::string, uint32_t> first_of_name;
  std::set<std::string> short_names;
  for (uint32_t rid = 0; rid < DBGRIP_RID_COUNT; ++rid) {
    const dbgripri &ri = dbgriprit[rid];
    SCOPED_TRACE(ri.rname);
    EXPECT_EQ(ri.rid, rid);
    EXPECT_EQ(dbgrip_get_rinfo_full(nullptr, 0, rid, nullptr, DBGRIP_OBJID_END), &ri);
    const uint32_t first = first_of_name.emplace(upper(ri.rname), rid).first->second;
    EXPECT_EQ(dbgrip_get_rinfo_full(nullptr, 1, DBGRIP_RID_END, ri.rname, DBGRIP_OBJID_END), &dbgriprit[first]);
    EXPECT_EQ(dbgripgri_get_rid(nullptr, ri.rname), first);
    const dbgripri *by_obj = dbgrip_get_rinfo_full(nullptr, 2, DBGRIP_RID_END, nullptr, ri.objid);
    ASSERT_NE(by_obj, nullptr);
    EXPECT_EQ(by_obj->objid, ri.objid);
    EXPECT_LE(by_obj->rid, rid);
    const std::string up = upper(ri.rname);
    if (up.size() <= 21) {
      EXPECT_EQ(ri.sqlname, up);
    } else {
      EXPECT_TRUE(short_names.insert(ri.sqlname).second) << ri.sqlname;
      EXPECT_EQ(first_of_name.count(upper(ri.sqlname)), 0u) << ri.sqlname;
    }
    EXPECT_EQ(ri.jmode, 0u);
    EXPECT_EQ(ri.vifp, nullptr);
    // One end-only row-source table per entry.
    ASSERT_NE(ri.rsobp, nullptr);
    EXPECT_EQ(ri.rsobp->idx, 0xFFFF);
    EXPECT_EQ(ri.rsobp->objid, uint32_t(DBGRIP_GUROID_NONE));
    EXPECT_EQ(ri.rsobp->flg, 0);
    EXPECT_EQ(ri.rsobp->rid, uint32_t(DBGRIP_RID_END));
    EXPECT_EQ(ri.rsobp->rname, nullptr);
    // Relations have fields and a version; views have a text instead.
    if (ri.flag & DBGRIP_F_VIEW) {
      EXPECT_EQ(ri.fcnt, 0);  // even when fields are declared
      EXPECT_NE(ri.vtext, nullptr);
    } else {
      EXPECT_GT(ri.fcnt, 0);
      EXPECT_GE(ri.ver, 1u);
    }
    EXPECT_GE(ri.cmpv, 1u);
    // relmd_ext's and the external relations' services are in this
    // layer; the others are bound when their layers are linked, and only
    // entries with flag 0x1 have one.
    if (rid == 55) {
      EXPECT_EQ(ri.fcb, &dbgriprmdx_relmd_ext_cb);
    } else if (rid == 52) {
      EXPECT_EQ(ri.fcb, &dbgrxde_dir_ext);
    } else if (rid == 53) {
      EXPECT_EQ(ri.fcb, &dbgrxae_alert_ext);
    } else if (rid == 54) {
      EXPECT_EQ(ri.fcb, &dbgrxd_dual);
    } else if (!(ri.flag & DBGRIP_F_FETCHCB)) {
      EXPECT_EQ(ri.fcb, nullptr);
    }
  }
  const dbgripri &end = dbgriprit[DBGRIP_RID_COUNT];
  EXPECT_EQ(end.rid, uint32_t(DBGRIP_RID_END));
  EXPECT_EQ(end.objid, DBGRIP_OBJID_END);
  EXPECT_EQ(end.rname, nullptr);
  EXPECT_EQ(end.flag | end.ver | end.cmpv | end.fcnt | end.est, 0u);
  EXPECT_EQ(end.fifp, nullptr);
  EXPECT_EQ(end.vtext, nullptr);
}

// A relation's fields: as many as its count, each at its own id and found
// by its name, names unique in the relation, no view attributes, the table
// ended after the last. The mended buffers end where their slot begins.
TEST(Catalogue, RelationFieldsMatchTheirRelation) {
  for (uint32_t rid = 0; rid < DBGRIP_RID_COUNT; ++rid) {
    const dbgripri &ri = dbgriprit[rid];
    if (ri.flag & DBGRIP_F_VIEW) continue;
    SCOPED_TRACE(ri.rname);
    EXPECT_EQ(field_count(ri.fifp), ri.fcnt);
    EXPECT_EQ(ri.fifp[ri.fcnt].fid, DBGRIP_ID_END);
    std::set<std::string> names;
    for (uint16_t fid = 0; fid < ri.fcnt; ++fid) {
      const dbgripfi &f = ri.fifp[fid];
      SCOPED_TRACE(f.fname);
      EXPECT_EQ(f.rid, rid);
      EXPECT_EQ(f.fid, fid);
      EXPECT_TRUE(names.insert(upper(f.fname)).second);
      EXPECT_EQ(dbgripmfn_map_fname2fid(nullptr, rid, f.fname), fid);
      EXPECT_EQ(f.broid, 0xFFFF);
      EXPECT_EQ(f.guroid, uint32_t(DBGRIP_GUROID_NONE));
      EXPECT_EQ(f.vflg, 0u);
      EXPECT_EQ(f.vpos, uint32_t(DBGRIP_GUROID_NONE));
      EXPECT_EQ(f.vfunc, nullptr);
    }
  }
  for (const auto &m : kMended) {
    uint16_t fid = dbgripmfn_map_fname2fid(nullptr, m.rid, m.name);
    ASSERT_NE(fid, DBGRIP_ID_END) << m.rid << "." << m.name;
    const dbgripfi &f = dbgriprit[m.rid].fifp[fid];
    EXPECT_EQ(f.foff + f.size, f.loff) << m.rid << "." << m.name;
  }
}

// A declared view layout: columns with no relation, id or type, names
// unique; the entry says it is declared exactly when it has columns.
TEST(Catalogue, DeclaredViewLayouts) {
  size_t declared = 0;
  for (uint32_t rid = 0; rid < DBGRIP_RID_COUNT; ++rid) {
    const dbgripri &ri = dbgriprit[rid];
    if (!(ri.flag & DBGRIP_F_VIEW)) continue;
    SCOPED_TRACE(ri.rname);
    size_t n = field_count(ri.fifp);
    EXPECT_EQ(!!(ri.flag & DBGRIP_F_DECLARED), n > 0);
    declared += n > 0;
    std::set<std::string> names;
    for (size_t i = 0; i < n; ++i) {
      const dbgripfi &f = ri.fifp[i];
      SCOPED_TRACE(f.fname);
      EXPECT_EQ(f.rid, uint32_t(DBGRIP_RID_END));
      EXPECT_EQ(f.fid, DBGRIP_ID_END);
      EXPECT_EQ(f.flg, 0);
      EXPECT_EQ(f.dtyp, 0);
      EXPECT_GT(f.size, 0);
      EXPECT_TRUE(names.insert(upper(f.fname)).second);
    }
  }
  EXPECT_EQ(declared, 18u);
}

// Views whose record extends the record of a base relation: every column
// named as a base field lies where the base relation keeps it.
TEST(Catalogue, DeclaredViewsKeepTheirBaseOffsets) {
  const struct {
    uint32_t view, base;
  } pairs[] = {{64, 55}, {65, 2}, {91, 2}, {94, 2}, {86, 3}, {90, 26},
               {70, 43}, {75, 5}, {69, 40}, {68, 40}, {74, 39}, {96, 6}};
  for (const auto &p : pairs) {
    const dbgripri &v = dbgriprit[p.view], &b = dbgriprit[p.base];
    SCOPED_TRACE(std::string(v.rname) + " over " + b.rname);
    size_t shared = 0;
    for (const dbgripfi *f = v.fifp; f->fname; ++f) {
      uint16_t fid = dbgripmfn_map_fname2fid(nullptr, p.base, f->fname);
      if (fid == DBGRIP_ID_END) continue;
      const dbgripfi &bf = b.fifp[fid];
      ++shared;
      EXPECT_EQ(f->foff, bf.foff) << f->fname;
      EXPECT_EQ(f->size, bf.size) << f->fname;
      if (f->loff != NS) {
        EXPECT_EQ(f->loff, bf.loff) << f->fname;
      }
    }
    EXPECT_GE(shared, 1u);
    EXPECT_GE(v.fifp[0].recsz, b.fifp[0].recsz);
  }
}

// Byte by byte: no value or slot of a table overlaps another, all lie in the
// record, and sizes follow the field types.
void check_layout(const dbgripri &ri, size_t n) {
  SCOPED_TRACE(ri.rname);
  ASSERT_GT(n, 0u);
  uint16_t rec = ri.fifp[0].recsz;
  std::vector<int> owner(rec, -1);
  auto claim = [&](size_t from, size_t len, int who) {
    ASSERT_LE(from + len, size_t(rec)) << ri.fifp[who].fname;
    for (size_t b = from; b < from + len; ++b) {
      EXPECT_EQ(owner[b], -1) << ri.fifp[who].fname << " byte " << b;
      owner[b] = who;
    }
  };
  for (size_t i = 0; i < n; ++i) {
    const dbgripfi &f = ri.fifp[i];
    EXPECT_EQ(f.recsz, rec) << f.fname;
    EXPECT_LE(strlen(f.fname), 31u);
    claim(f.foff, f.size, int(i));
    if (f.loff != NS) claim(f.loff, 2, int(i));
  }
  if (!(ri.flag & DBGRIP_F_VIEW)) {
    EXPECT_LE(rec, uint32_t(DBGRIP_MAX_RECORD));
  }
}

TEST(Catalogue, RecordLayoutsHold) {
  for (uint32_t rid = 0; rid < DBGRIP_RID_COUNT; ++rid) {
    const dbgripri &ri = dbgriprit[rid];
    size_t n = field_count(ri.fifp);
    // hmitest4's longer f2 (rid 20) keeps the current declaration's slot
    // inside its own bytes: it exists to be refused by migration, over rows
    // laid out as the current declaration lays them.
    if (n && rid != 20) check_layout(ri, n);
    if (ri.flag & DBGRIP_F_VIEW) continue;
    for (size_t i = 0; i < n; ++i) {
      const dbgripfi &f = ri.fifp[i];
      SCOPED_TRACE(std::string(ri.rname) + "." + f.fname);
      switch (f.dtyp) {
        case UB4:
        case SB4:
          EXPECT_EQ(f.size, 4);
          EXPECT_EQ(f.vlen, 4);
          EXPECT_EQ(f.loff, NS);
          break;
        case UB8:
        case SB8:
        case SEQ:
          EXPECT_EQ(f.size, 8);
          EXPECT_EQ(f.vlen, 8);
          EXPECT_EQ(f.loff, NS);
          break;
        case JTIM:
          EXPECT_EQ(f.size, 20);
          EXPECT_NE(f.loff, NS);
          break;
        case BFILE:
          EXPECT_EQ(f.size, 808);
          EXPECT_NE(f.loff, NS);
          break;
        case TEXT:
          // Only dual's DUMMY is a text without a slot.
          EXPECT_EQ(f.loff == NS, rid == 54) << f.loff;
          break;
        default:
          ADD_FAILURE() << "type " << f.dtyp;
      }
    }
  }
  // The view record that is wider than any row.
  EXPECT_EQ(dbgriprit[60].fifp[0].recsz, 24112);
}

TEST(Catalogue, KeysNameFieldsOfTheirRelation) {
  for (uint32_t rid = 0; rid < DBGRIP_RID_COUNT; ++rid) {
    const dbgripri &ri = dbgriprit[rid];
    size_t nk = key_count(ri.kifp);
    EXPECT_LE(nk, size_t(DBGRIP_MAX_KEYS));
    EXPECT_EQ(ri.kifp[nk].kname, nullptr);
    for (size_t k = 0; k < nk; ++k) {
      const dbgripki &ki = ri.kifp[k];
      SCOPED_TRACE(std::string(ri.rname) + "." + ki.kname);
      EXPECT_EQ(ki.rid, rid);
      EXPECT_EQ(ki.kid, k);
      EXPECT_EQ(ki.flg, 0);
      size_t n = 0;
      for (; ki.kfn[n]; ++n)
        EXPECT_NE(dbgripmfn_map_fname2fid(nullptr, rid, ki.kfn[n]), DBGRIP_ID_END) << ki.kfn[n];
      EXPECT_GE(n, 1u);
      EXPECT_LE(n, size_t(DBGRIP_MAX_KEY_FIELDS));
    }
  }
  // A key as listed, in order.
  const dbgripki &k = dbgriprit[4].kifp[0];
  EXPECT_STREQ(k.kname, "ickey_iid_kname");
  EXPECT_STREQ(k.kfn[0], "incident_id");
  EXPECT_STREQ(k.kfn[1], "key_name");
  EXPECT_EQ(k.kfn[2], nullptr);
  EXPECT_STREQ(dbgriprit[53].kifp[1].kfn[0], "Originating_Timestamp");
}

TEST(Catalogue, Invariants) {
  uint32_t versum = 0;
  std::map<uint32_t, std::vector<uint32_t>> by_objid;
  for (uint32_t rid = 0; rid < DBGRIP_RID_COUNT; ++rid) {
    const dbgripri &ri = dbgriprit[rid];
    SCOPED_TRACE(ri.rname);
    EXPECT_EQ(ri.rid, rid);
    EXPECT_TRUE(ri.flag & DBGRIP_F_CATALOGUED);
    EXPECT_EQ(ri.flag & (DBGRIP_F_PARSED | DBGRIP_F_CALLERTEXT), 0u);
    EXPECT_LE(strlen(ri.rname), 31u);
    EXPECT_LE(strlen(ri.sqlname), 21u);
    by_objid[ri.objid].push_back(rid);
    if ((ri.flag & DBGRIP_F_REGISTERED) &&
        !(ri.flag & (DBGRIP_F_NOTSTORED | DBGRIP_F_TEST | DBGRIP_F_NOVERSUM | DBGRIP_F_PARSED |
                     DBGRIP_F_PUBLIC)))
      versum += ri.ver;
    if (ri.fcb) {
      EXPECT_TRUE(ri.flag & DBGRIP_F_FETCHCB);
    }
  }
  EXPECT_EQ(versum, 76u);
  for (auto &[objid, rids] : by_objid) {
    if (objid == 9999) {
      EXPECT_EQ(rids, (std::vector<uint32_t>{16, 17, 18, 19, 20, 21, 22, 23, 24, 25}));
    } else {
      EXPECT_EQ(rids.size(), 1u) << objid;
    }
  }
}

// User-defined surrogates: value 1 on the four version words of the control
// row and on the finding's version; the production fields carry no flags.
TEST(Catalogue, Surrogates) {
  std::set<std::string> with_one = {"0.hvddir_version", "0.hvdschm_version",
                                    "0.hvdschmv_summary", "0.hvdalert_version", "27.version"};
  for (uint32_t rid = 0; rid < 60; ++rid) {
    const dbgripri &ri = dbgriprit[rid];
    if (rid >= 10 && rid <= 25) continue;
    for (size_t i = 0; i < ri.fcnt; ++i) {
      const dbgripfi &f = ri.fifp[i];
      std::string key = std::to_string(rid) + "." + f.fname;
      SCOPED_TRACE(key);
      EXPECT_EQ(f.flg, 0);
      if (with_one.count(key)) {
        ASSERT_NE(f.surr, nullptr);
        EXPECT_EQ(f.vlen, 4);
        EXPECT_EQ(*static_cast<const uint32_t *>(f.surr), 1u);
      } else if (rid == 52 && f.dtyp == JTIM) {
        ASSERT_NE(f.surr, nullptr);
        EXPECT_EQ(f.vlen, 20);
      } else {
        EXPECT_EQ(f.surr, nullptr);
      }
    }
  }
  // The test relation's not-null, standard and user-defined surrogates.
  const dbgripfi *t = dbgriprit[10].fifp;
  EXPECT_EQ(t[0].flg, DBGRIP_FF_NOTNULL);
  EXPECT_EQ(t[3].flg, DBGRIP_FF_STDSURR);
  ASSERT_NE(t[4].surr, nullptr);
  EXPECT_EQ(*static_cast<const uint32_t *>(t[4].surr), 0xFFFFFFFEu);
  ASSERT_NE(t[7].surr, nullptr);
  EXPECT_EQ(memcmp(t[7].surr, dbgriprit[52].fifp[6].surr, 20), 0);
  const uint8_t *tim = static_cast<const uint8_t *>(t[7].surr);
  EXPECT_EQ(tim[0] | tim[1] << 8, 1970);
  EXPECT_EQ(dbgriprit[22].fifp[1].flg, 0);   // the one nullable f2
  EXPECT_EQ(dbgriprit[23].fifp[1].flg, DBGRIP_FF_NOTNULL);
}

// The column list of a view text and the items of its select list, split
// at the commas outside parentheses and quotes.
std::vector<std::string> split_items(const std::string &s) {
  std::vector<std::string> out(1);
  int depth = 0;
  bool quoted = false;
  for (char c : s) {
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == '(') ++depth;
    if (!quoted && c == ')') --depth;
    if (!quoted && depth == 0 && c == ',') {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  for (std::string &x : out) {
    size_t a = x.find_first_not_of(' '), b = x.find_last_not_of(' ');
    x = a == std::string::npos ? "" : x.substr(a, b - a + 1);
  }
  return out;
}

TEST(Catalogue, ViewTexts) {
  for (uint32_t rid = 0; rid < DBGRIP_RID_COUNT; ++rid) {
    const dbgripri &ri = dbgriprit[rid];
    SCOPED_TRACE(ri.rname);
    if (rid < 60) {
      EXPECT_EQ(ri.vtext, nullptr);
      EXPECT_FALSE(ri.flag & DBGRIP_F_VIEW);
      continue;
    }
    ASSERT_NE(ri.vtext, nullptr);
    const uint32_t always = DBGRIP_F_CATALOGUED | DBGRIP_F_VIEW | DBGRIP_F_0008 |
                            DBGRIP_F_NOTSTORED | DBGRIP_F_REGISTERED;
    EXPECT_EQ(ri.flag & always, always);
    EXPECT_EQ(ri.flag & ~(always | DBGRIP_F_PUBLIC | DBGRIP_F_DECLARED), 0u);
    EXPECT_EQ(ri.ver, 1u);
    EXPECT_EQ(ri.cmpv, 1u);
    std::string t = ri.vtext;
    bool says_public = t.rfind("create or replace public view ", 0) == 0;
    EXPECT_TRUE(says_public || t.rfind("create or replace view ", 0) == 0);
    EXPECT_EQ(!!(ri.flag & DBGRIP_F_PUBLIC), says_public && rid != 73);
    // create ... view <name> (<columns>) as select <items> from ...
    size_t name_at = t.find(" view ") + 6;
    while (t[name_at] == ' ') ++name_at;
    EXPECT_EQ(t.compare(name_at, strlen(ri.rname), ri.rname), 0);
    size_t open = t.find('('), close = t.find(')', open);
    size_t sel = t.find(" as select ");
    ASSERT_NE(sel, std::string::npos);
    std::vector<std::string> cols = split_items(t.substr(open + 1, close - open - 1));
    size_t from = std::string::npos;
    int depth = 0;
    bool quoted = false;
    for (size_t i = sel + 11; i + 6 <= t.size(); ++i) {
      char c = t[i];
      if (c == '\'') quoted = !quoted;
      if (!quoted && c == '(') ++depth;
      if (!quoted && c == ')') --depth;
      if (!quoted && depth == 0 && t.compare(i, 6, " from ") == 0) {
        from = i;
        break;
      }
    }
    ASSERT_NE(from, std::string::npos);
    std::vector<std::string> items = split_items(t.substr(sel + 11, from - sel - 11));
    EXPECT_EQ(items.size(), cols.size());
    for (const std::string &it : items) EXPECT_FALSE(it.empty());
    // A declared layout names the columns of the text, position by position.
    size_t nd = field_count(ri.fifp);
    if (nd) {
      ASSERT_EQ(nd, cols.size());
      for (size_t i = 0; i < nd; ++i) EXPECT_EQ(cols[i], ri.fifp[i].fname);
    }
  }
  // Runs of blanks are kept as they are.
  EXPECT_NE(std::string(dbgriprit[64].vtext).find("vshowcatview        (relation_id"),
            std::string::npos);
  EXPECT_NE(std::string(dbgriprit[99].vtext).find("-hint 'join_exists(dsc)'"), std::string::npos);
  EXPECT_EQ(std::string(dbgriprit[93].vtext).find(", from"), std::string::npos);
}

// Lookups: the edge cases, first match wins, and names longer than any
// catalogue name compared whole.
TEST(Catalogue, Lookups) {
  const std::string longname = std::string("GXK_USER_ACTION_PARAMETER_DEF") + std::string(35, 'X');
  ASSERT_EQ(longname.size(), 64u);
  struct {
    uint32_t mode, rid;
    const char *name;
    uint32_t objid;
    int want;   // relation id, -1 none
  } cases[] = {
      {0, 2, nullptr, DBGRIP_OBJID_END, 2},
      {0, 99, nullptr, DBGRIP_OBJID_END, 99},
      {0, DBGRIP_RID_END, nullptr, DBGRIP_OBJID_END, -1},
      {0, 100, nullptr, DBGRIP_OBJID_END, -1},
      {1, DBGRIP_RID_END, "incident", DBGRIP_OBJID_END, 2},
      {1, DBGRIP_RID_END, "Incident", DBGRIP_OBJID_END, 2},
      {1, DBGRIP_RID_END, "INCIDENT", DBGRIP_OBJID_END, 2},
      {1, DBGRIP_RID_END, "hmitest3", DBGRIP_OBJID_END, 12},
      {1, DBGRIP_RID_END, "HMITEST4", DBGRIP_OBJID_END, 16},
      {1, DBGRIP_RID_END, "INCIDEN", DBGRIP_OBJID_END, -1},
      {1, DBGRIP_RID_END, "INCIDENTS", DBGRIP_OBJID_END, -1},
      {1, DBGRIP_RID_END, longname.c_str(), DBGRIP_OBJID_END, -1},
      {1, DBGRIP_RID_END, "", DBGRIP_OBJID_END, -1},
      {1, DBGRIP_RID_END, nullptr, DBGRIP_OBJID_END, -1},
      {2, DBGRIP_RID_END, nullptr, 9999, 16},
      {2, DBGRIP_RID_END, nullptr, 1000, 2},
      {2, DBGRIP_RID_END, nullptr, 2038, 99},
      {2, DBGRIP_RID_END, nullptr, 2005, -1},
      {2, DBGRIP_RID_END, nullptr, DBGRIP_OBJID_END, -1},
      {3, 2, "INCIDENT", 1000, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.rid) + " " +
                 (c.name ? c.name : "(null)") + " " + std::to_string(c.objid));
    const dbgripri *ri = dbgrip_get_rinfo_full(nullptr, c.mode, c.rid, c.name, c.objid);
    if (c.want < 0) {
      EXPECT_EQ(ri, nullptr);
    } else {
      EXPECT_EQ(ri, &dbgriprit[c.want]);
    }
    if (c.mode == 1) {
      EXPECT_EQ(dbgripgri_get_rid(nullptr, c.name), c.want < 0 ? 0xFFFFu : uint32_t(c.want));
    }
  }
  EXPECT_EQ(dbgripgri_get_rid(nullptr, "relmd_ext"), 55u);
  EXPECT_EQ(dbgripgri_get_rid(nullptr, "VZMW_PACKAGE_INCIDENT_DETAIL1"), 73u);
  EXPECT_EQ(dbgrip_caseinc_namecmp(longname.c_str(), longname.c_str()), 1);
  EXPECT_EQ(dbgrip_caseinc_namecmp(longname.c_str(), (longname.substr(0, 63) + "Y").c_str()), 0);
  EXPECT_EQ(dbgripgcrc_get_cachrel_count(), 100u);

  struct {
    uint32_t rid;
    const char *name;
    uint16_t want;
  } fields[] = {
      {0, "SHORTP_POLICY", 1},  {0, "hvdid", 0},     {0, "nosuch", 0xFFFF},
      {0, nullptr, 0xFFFF},      {53, "originating_timestamp", 0},
      {53, "Version", 31},       {2, "error_arg12", 26},
      {64, "relation_id", 0xFFFF},    // a view walks its fcnt of 0
      {100, "hvdid", 0xFFFF},    {0xFFFE, "hvdid", 0xFFFF}, {0xFFFF, "hvdid", 0xFFFF},
  };
  for (const auto &f : fields)
    EXPECT_EQ(dbgripmfn_map_fname2fid(nullptr, f.rid, f.name), f.want)
        << f.rid << " " << (f.name ? f.name : "(null)");
}

TEST(Catalogue, CheckedAccessorRefusesIdsOutsideTheCatalogue) {
  rt::Repo repo;
  ASSERT_EQ(repo.rc(), 0);
  EXPECT_EQ(dbgrip_rinfo_rid(repo.ctx(), 0), &dbgriprit[0]);
  EXPECT_EQ(dbgrip_rinfo_rid(repo.ctx(), 99), &dbgriprit[99]);
  EXPECT_EQ(dbgrip_rinfo_rid(repo.ctx(), DBGRIP_RID_END), nullptr);
  for (uint32_t rid : {100u, 101u, 0xFFFEu, 0x10000u, 0xFFFFFFFFu}) {
    const dbgripri *got = &dbgriprit[0];
    int err = kge_protect(repo.gp(), [&] { got = dbgrip_rinfo_rid(repo.ctx(), rid); }, [](int) {});
    EXPECT_NE(err, 0) << rid;
    EXPECT_EQ(got, &dbgriprit[0]);
    EXPECT_EQ(repo.take_errors(), "48001(dbgrip_rinfo_rid," + std::to_string(rid) + ")");
  }
}

// relmd_ext through its service, into a record laid out by its own entry.
class RelmdExt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo_.rc(), 0);
    const dbgripri &ri = dbgriprit[55];
    ASSERT_EQ(ri.fcnt, 8);
    for (uint16_t i = 0; i < ri.fcnt; ++i) {
      vals_[i] = rec_ + ri.fifp[i].foff;
      lens_[i] = ri.fifp[i].loff == NS ? &fixed_[i] : reinterpret_cast<uint16_t *>(rec_ + ri.fifp[i].loff);
    }
  }
  void call(uint16_t op) {
    dbgriprmdx_relmd_ext_cb(repo_.ctx(), &state_, nullptr, vals_, lens_, &eod_, op, -1, nullptr,
                            nullptr, nullptr, nullptr);
  }
  uint32_t u32(uint16_t fid) {
    uint32_t v;
    memcpy(&v, vals_[fid], 4);
    EXPECT_EQ(*lens_[fid], 4) << fid;
    return v;
  }

  rt::Repo repo_;
  alignas(8) uint8_t rec_[100] = {};
  void *vals_[8] = {};
  uint16_t *lens_[8] = {};
  uint16_t fixed_[8] = {};
  void *state_ = nullptr;
  uint32_t eod_ = 0;
};

TEST_F(RelmdExt, WalksEveryEntryOnce) {
  call(1);
  ASSERT_NE(state_, nullptr);
  call(2);
  uint32_t rows = 0;
  for (;;) {
    memset(rec_, 0xEE, sizeof rec_);
    call(8);
    if (eod_) break;
    const dbgripri &ri = dbgriprit[rows];
    SCOPED_TRACE(ri.rname);
    EXPECT_EQ(u32(0), rows);
    EXPECT_STREQ(reinterpret_cast<char *>(vals_[1]), ri.rname);
    EXPECT_EQ(*lens_[1], strlen(ri.rname));
    EXPECT_EQ(u32(2), ri.flag);
    EXPECT_EQ(u32(3), ri.ver);
    EXPECT_EQ(u32(4), ri.cmpv);
    EXPECT_EQ(u32(5), ri.fcnt);
    EXPECT_EQ(u32(6), ri.est);
    EXPECT_EQ(u32(7), ri.objid);
    if (rows == 33) {
      EXPECT_STREQ(reinterpret_cast<char *>(vals_[1]), "GXK_USER_ACTION_PARAMETER_DEF");
      EXPECT_EQ(u32(2), 33282u);
      EXPECT_EQ(u32(3), 1u);
      EXPECT_EQ(u32(7), 1017u);
    }
    ASSERT_LE(++rows, 100u);
  }
  EXPECT_EQ(rows, 100u);
  // End of data until a restart, which every restart code gives.
  for (uint16_t restart : {2, 16, 32}) {
    eod_ = 0;
    call(8);
    EXPECT_EQ(eod_, 1u);
    eod_ = 0;
    call(restart);
    call(8);
    EXPECT_EQ(eod_, 0u);
    EXPECT_EQ(u32(0), 0u);
    call(8);
    EXPECT_EQ(u32(0), 1u);
    while (!eod_) call(8);
  }
  call(4);
  EXPECT_EQ(state_, nullptr);
}

TEST_F(RelmdExt, RefusesUnknownOperations) {
  call(1);
  for (uint16_t op : {0, 3, 64, 8192}) {
    int err = kge_protect(repo_.gp(), [&] { call(op); }, [](int) {});
    EXPECT_NE(err, 0);
    EXPECT_EQ(repo_.take_errors(), "48001(dbgriprmdx_1," + std::to_string(op) + ")");
  }
  call(4);
  // Without its state a fetch is refused, not run.
  int err = kge_protect(repo_.gp(), [&] { call(8); }, [](int) {});
  EXPECT_NE(err, 0);
  EXPECT_EQ(repo_.take_errors(), "48001(dbgriprmdx_1,8)");
}

// Application functions.
struct AfCase {
  const char *name;
  int row;   // -1 none
};

TEST(AppFunc, Resolver) {
  const AfCase cases[] = {
      {"dbgrims_source_cbf", 12},
      {"DBGRIMS_SOURCE_CBF", 12},
      {"dbgrima", 14},
      {"dbgrim", 0},
      {"DBGPMVIPFBFILES", 2},
      {"diag_incident_id_allocation", 17},
      {"Diag_Incident", 17},
      {"dbgrima_advisor_cbfx", -1},
      {"diag_incident_id_allocations", -1},
      {"nosuch", -1},
      {nullptr, -1},
  };
  for (const AfCase &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    uint32_t typ = 77, reserved = 77;
    uint16_t size = 77;
    dbgripafcbf *fn = reinterpret_cast<dbgripafcbf *>(&typ);
    dbgripaf_app_func(nullptr, c.name, &typ, &size, &fn, &reserved);
    if (c.row < 0) {
      EXPECT_EQ(fn, nullptr);
      EXPECT_EQ(typ, 77u);   // left alone
      EXPECT_EQ(size, 77);
      EXPECT_EQ(reserved, 77u);
      EXPECT_EQ(dbgripis_app_func(nullptr, c.name), 0);
      continue;
    }
    const dbgripaf &row = dbgrip_appfunc[c.row];
    EXPECT_EQ(fn, row.fn);
    EXPECT_EQ(typ, row.typ);
    EXPECT_EQ(size, row.size);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(dbgripis_app_func(nullptr, c.name), c.row == 17 ? 0 : 1);
  }
}

// Each row's own function as this program links it (null when its layer
// is not linked), in table order.
struct Linked {
  dbgripafcbf *fn[DBGRIP_AF_COUNT] = {
#define QT_LINKED_ROW(name, fn, typ, size, flags) fn,
      DBGRIPAF_ROWS(QT_LINKED_ROW)
#undef QT_LINKED_ROW
  };
  bool operator[](size_t i) const { return fn[i] != nullptr; }
};

TEST(AppFunc, TableRows) {
  struct {
    const char *name;
    uint16_t typ, size;
  } rows[] = {
      {"dbgrimvpv_proj_vinc_impact_cbf", TEXT, 129}, {"dbgrimvas_active_status_cbf", UB4, 4},
      {"dbgpmVIPFBfileStrCbf", TEXT, 513},           {"dbgpmVIPFBfileSzCbf", UB8, 8},
      {"dbgpmVIPFBfileTsCbf", TEXT, 101},            {"dbgpmVPHFSPackageHistoryFileSizeCbf", UB8, 8},
      {"dbgpmVIPFFileSzCbf", UB8, 8},                {"dbgpmVIPFFileTsCbf", TEXT, 101},
      {"dbgpmFSFullSzDetailCbf", UB8, 8},            {"dbgpmISIncrementalSzDetailCbf", UB8, 8},
      {"dbgrimvif_sz_cbf", UB8, 8},                  {"dbgrimvif_ts_cbf", TEXT, 101},
      {"dbgrims_source_cbf", UB4, 4},                {"dbgrigvpv_proj_vinc_impact_cbf", TEXT, 129},
      {"dbgrima_advisor_cbf", TEXT, 33},             {"dbgrimbs_bucket_start_cbf", JTIM, 20},
      {"dbgrimbe_bucket_end_cbf", JTIM, 20},         {"diag_incident_id_allocation", TEXT, 257},
  };
  std::set<dbgripafcbf *> fns;
  for (size_t i = 0; i < DBGRIP_AF_COUNT; ++i) {
    SCOPED_TRACE(rows[i].name);
    const dbgripaf &af = dbgrip_appfunc[i];
    EXPECT_STREQ(af.name, rows[i].name);
    EXPECT_EQ(af.typ, rows[i].typ);
    EXPECT_EQ(af.size, rows[i].size);
    EXPECT_EQ(af.reserved, 0u);
    EXPECT_EQ(af.flags, i == 17 ? uint32_t(DBGRIP_AF_EXTERNAL) : 0u);
    ASSERT_NE(af.fn, nullptr);   // the table ends only at its end row
    fns.insert(af.fn);
  }
  EXPECT_EQ(fns.size(), size_t(DBGRIP_AF_COUNT));
  EXPECT_EQ(dbgrip_appfunc[DBGRIP_AF_COUNT].name, nullptr);
  EXPECT_EQ(dbgrip_appfunc[DBGRIP_AF_COUNT].fn, nullptr);
}

// A function whose layer is not linked validates nothing and computes the
// empty value; rows whose layer is linked are left to that layer's tests.
TEST(AppFunc, UnlinkedFunctionYieldsEmptyValue) {
  const Linked linked;
  size_t absent = 0;
  for (size_t i = 0; i < DBGRIP_AF_COUNT; ++i) absent += !linked[i];
  // This program links the whole runtime; a program that links fewer
  // layers is where the absent rows get checked.
  if (absent == 0) GTEST_SKIP() << "every row's layer is linked in this program";
  char buf[129] = "stale";
  dbgripafel arg = {buf, 5, 0, 0, nullptr};
  dbgripafel *args[] = {&arg};
  for (size_t i = 0; i < DBGRIP_AF_COUNT; ++i) {
    SCOPED_TRACE(dbgrip_appfunc[i].name);
    if (linked[i]) continue;
    dbgripafel out = {buf, 5, 0, 0, nullptr};
    dbgripafreq req = {DBGRIPAF_VALIDATE, 1, args, &out, nullptr, 0, 48264, 0xFFFF};
    dbgrip_appfunc[i].fn(nullptr, &req);
    EXPECT_EQ(out.len, 5);
    req.mode = DBGRIPAF_COMPUTE;
    dbgrip_appfunc[i].fn(nullptr, &req);
    EXPECT_EQ(out.len, 0);
    out.len = 5;
    req.mode = 8;   // codes a function does not know change nothing
    dbgrip_appfunc[i].fn(nullptr, &req);
    EXPECT_EQ(out.len, 5);
  }
}

// The evaluator resolves and calls the same rows through its own function
// types: every row by name, with its type and width, and a call with the
// evaluator's request reaches the row (data and length in, result back).
TEST(AppFunc, EvaluatorResolvesAndCallsEveryRow) {
  // Rows whose layer is linked in are left to that layer's tests.
  const Linked linked;
  std::set<dbgrmeappfn> fns;
  for (size_t i = 0; i < DBGRIP_AF_COUNT; ++i) {
    const dbgripaf &af = dbgrip_appfunc[i];
    SCOPED_TRACE(af.name);
    uint32_t type = 77, extra = 77;
    int16_t width = 77;
    dbgrmeappfn fn = nullptr;
    dbgrip::app_resolver(nullptr, af.name, &type, &width, &fn, &extra);
    ASSERT_NE(fn, nullptr);
    fns.insert(fn);
    EXPECT_EQ(type, af.typ);
    EXPECT_EQ(width, int16_t(af.size));
    EXPECT_EQ(extra, 0u);
    if (linked[i]) continue;
    char abuf[8] = "stale", rbuf[600] = "stale";
    dbgrmeelem arg{}, res{};
    arg.data = abuf;
    arg.len = 5;
    res.data = rbuf;
    res.len = 5;
    dbgrmeelem *args[] = {&arg, nullptr};
    dbgrmereq rq{DBGRIPAF_VALIDATE, 2, args, &res, nullptr, 0, 48264};
    fn(nullptr, &rq);
    EXPECT_EQ(res.len, 5);
    EXPECT_EQ(res.data, rbuf);
    EXPECT_EQ(rq.errnum, 48264u);
    // The same row called directly with the same inputs gives the same
    // result length (the empty value where the row's layer is not linked).
    char dbuf[600] = "stale";
    dbgripafel darg = {abuf, 5, 0, 0, nullptr}, dout = {dbuf, 5, 0, 0, nullptr};
    dbgripafel *dargs[] = {&darg, &darg};
    dbgripafreq dreq = {DBGRIPAF_COMPUTE, 1, dargs, &dout, nullptr, 0, 48264, 0xFFFF};
    af.fn(nullptr, &dreq);
    rq.mode = DBGRIPAF_COMPUTE;
    rq.argc = 1;
    fn(nullptr, &rq);
    EXPECT_EQ(res.len, dout.len);
    EXPECT_EQ(res.data, rbuf);
  }
  EXPECT_EQ(fns.size(), size_t(DBGRIP_AF_COUNT));
  dbgrmeappfn fn = *fns.begin();
  uint32_t type = 77;
  int16_t width = 77;
  dbgrip::app_resolver(nullptr, "nosuch", &type, &width, &fn, nullptr);
  EXPECT_EQ(fn, nullptr);
  EXPECT_EQ(type, 77u);
  EXPECT_EQ(width, 77);
}

}  // namespace
