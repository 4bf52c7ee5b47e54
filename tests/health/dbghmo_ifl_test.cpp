// Information lists: parameters as text and numbers, the text form in both
// directions, comparison, and reading a list back from HM_INFO.
#include <random>

#include "health/hm_env.h"

namespace {

// Fixture with short wrappers that turn each call into a string or a list. Lists it hands out are
// kept in lists and freed in TearDown.
class IflTest : public hmt::HmTest {
 protected:
  dbghmo_infolist *make(uint32_t cap, uint32_t type = 2, uint32_t nameid = 7) {
    dbghmo_infolist *l = nullptr;
    EXPECT_EQ(rc(dbghmo_infolist_allocate_object(ctx(), type, nameid, cap, dbghmo_alloc, &l)), "");
    lists.push_back(l);
    return l;
  }
  dbghmo_infolist *construct(const std::string &t, uint32_t type = 2, uint32_t nameid = 7) {
    dbghmo_infolist *l = nullptr;
    std::string e = run_call([&] {
      dbghmo_infolist_construct_object(ctx(), type, nameid, t.data(), uint32_t(t.size()), dbghmo_alloc, &l);
    });
    EXPECT_EQ(e, "") << t;
    // Stored even if construction failed and l is null; TearDown skips null entries.
    lists.push_back(l);
    return l;
  }
  // The value goes in with its length and needs no zero byte at the end, while the name is a
  // zero-terminated string.
  std::string add(dbghmo_infolist *l, const std::string &n, const std::string &v, uint32_t hashed = 1) {
    return rc(dbghmo_infolist_param_add_text(ctx(), l, n.c_str(), v.data(), uint16_t(v.size()), hashed));
  }
  // Returns the value, or "!" and the error text, so one comparison covers both outcomes.
  std::string get(dbghmo_infolist *l, const std::string &n) {
    // The buffer is just as long as the longest value accepted, so the result is built from the
    // returned length and not from a zero byte.
    char buf[512];
    uint16_t len = 0;
    if (!dbghmo_infolist_param_get_text(ctx(), l, n.c_str(), buf, &len)) return "!" + rt::newest_error(ctx());
    return std::string(buf, len);
  }
  std::string update(dbghmo_infolist *l, const std::string &n, const std::string &v) {
    return rc(dbghmo_infolist_param_update_text(ctx(), l, n.c_str(), v.data(), uint16_t(v.size())));
  }
  std::string textform(dbghmo_infolist *l, uint32_t *len = nullptr) {
    char *t = nullptr;
    uint32_t n = 0;
    std::string e = run_call([&] { dbghmo_infolist_get_textvalue_object(ctx(), l, dbghmo_alloc, &t, &n); });
    if (!e.empty()) return "!" + e;
    if (len) *len = n;
    // For an empty list the length is 0 and t is not read. Otherwise the text ends in a zero byte,
    // which the length includes.
    std::string s = n ? std::string(t) : "";
    // The text was allocated through dbghmo_alloc for the caller, who has to give it back through
    // the matching free.
    if (t) dbghmo_free(ctx(), t, "test");
    return s;
  }
  void TearDown() override {
    for (auto *&l : lists) {
      if (l) {
        EXPECT_EQ(rc(dbghmo_infolist_free_object(ctx(), dbghmo_free, &l)), "");
      }
    }
  }
  std::vector<dbghmo_infolist *> lists;
};

// Validating and constructing read the same text. The number of pairs found by the first is the
// capacity the second allocates.
TEST_F(IflTest, TextFormRoundTripsAndEveryConstructedParameterIsHashed) {
  uint32_t count = 0;
  ASSERT_EQ(run_call([&] { dbghmo_infolist_validate_text(ctx(), 0, 0, "A=1;B=2", 7, &count); }), "");
  EXPECT_EQ(count, 2u);
  dbghmo_infolist *l = construct("A=1;B=2");
  ASSERT_EQ(l->num_used, 2u);
  EXPECT_EQ(l->num_alloc, 2u);
  // The whole flag word is compared, so a constructed parameter is hashed and neither empty nor
  // uninitialized.
  for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(l->recs[i].flags, DBGHMO_IFL_HASHED);
  EXPECT_EQ(l->recs[0].type, 2u);
  uint32_t len = 0;
  EXPECT_EQ(textform(l, &len), "A=1;B=2");
  // Seven characters and the zero byte.
  EXPECT_EQ(len, 8u);
  // Spaces belong to names and values.
  dbghmo_infolist *s = construct(" x = y ;z=w");
  EXPECT_EQ(get(s, " x "), " y ");
  EXPECT_EQ(textform(s), " x = y ;z=w");
  // An empty list has an empty text form of length 0.
  dbghmo_infolist *e = make(3);
  // Starts at 9 so that the 0 expected below must have been written by the call.
  len = 9;
  EXPECT_EQ(textform(e, &len), "");
  EXPECT_EQ(len, 0u);
}

// A text is one or more name=value pairs with ";" between them. Names and values must not be
// empty, each pair has exactly one "=", and nothing may follow a closing ";", so "A=1;" fails on
// its empty last pair.
TEST_F(IflTest, MalformedTextsAreRefused) {
  for (const char *t : {"", "A", "A=", "=1", "A=1;", "A=1;;B=2", "A;B=1", "A=1=2", ";", "=", "A=1;B", "A=;B=1"}) {
    uint32_t count = 0;
    EXPECT_EQ(run_call([&] { dbghmo_infolist_validate_text(ctx(), 0, 0, t, uint32_t(strlen(t)), &count); }),
              "48610()")
        << '"' << t << '"';
    dbghmo_infolist *l = nullptr;
    EXPECT_EQ(run_call([&] {
                dbghmo_infolist_construct_object(ctx(), 0, 0, t, uint32_t(strlen(t)), dbghmo_alloc, &l);
              }),
              "48610()")
        << t;
    // A refused text must not hand out a half-built list, which nobody would free.
    EXPECT_EQ(l, nullptr);
  }
  uint32_t count = 0;
  EXPECT_EQ(run_call([&] { dbghmo_infolist_validate_text(ctx(), 0, 0, nullptr, 0, &count); }),
            "48605('params_text_valuep')");
  EXPECT_EQ(run_call([&] { dbghmo_infolist_validate_text(ctx(), 0, 0, "A=1", 3, nullptr); }), "48605('num_params')");
}

// The list has five slots, taken in turn by z, m, w, long and the name of 31 characters. Refused
// calls must not use one up.
TEST_F(IflTest, NumbersAndLengthLimits) {
  dbghmo_infolist *l = make(5);
  uint64_t zero = 0, max = 18446744073709551615ull;
  uint32_t u4 = 4294967295u;
  ASSERT_EQ(rc(dbghmo_infolist_param_add_number(ctx(), l, "z", DBGHMO_NUM_UB8, &zero, 0)), "");
  ASSERT_EQ(rc(dbghmo_infolist_param_add_number(ctx(), l, "m", DBGHMO_NUM_UB8, &max, 1)), "");
  // The kind tells the call how wide the number behind the pointer is, so it has to match the
  // variable's type.
  ASSERT_EQ(rc(dbghmo_infolist_param_add_number(ctx(), l, "w", DBGHMO_NUM_UB4, &u4, 0)), "");
  EXPECT_EQ(get(l, "z"), "0");
  EXPECT_EQ(get(l, "m"), "18446744073709551615");
  // Starts at 1 because the first value read back is 0, which would otherwise pass without being
  // written.
  uint64_t back = 1;
  uint32_t back4 = 1;
  ASSERT_EQ(rc(dbghmo_infolist_param_get_number(ctx(), l, "z", DBGHMO_NUM_UB8, &back)), "");
  EXPECT_EQ(back, 0u);
  ASSERT_EQ(rc(dbghmo_infolist_param_get_number(ctx(), l, "m", DBGHMO_NUM_UB8, &back)), "");
  EXPECT_EQ(back, max);
  ASSERT_EQ(rc(dbghmo_infolist_param_get_number(ctx(), l, "w", DBGHMO_NUM_UB4, &back4)), "");
  EXPECT_EQ(back4, u4);
  EXPECT_EQ(rc(dbghmo_infolist_param_add_number(ctx(), l, "k", 2, &zero, 0)), "48607(2)");
  // The lookup comes first, then the kind.
  EXPECT_EQ(rc(dbghmo_infolist_param_get_number(ctx(), l, "nope", 9, &back)), "48609('nope')");
  EXPECT_EQ(rc(dbghmo_infolist_param_get_number(ctx(), l, "z", 9, &back)), "48607(9)");

  // Values of 512 bytes are the longest allowed; the one with 513 is refused with the name, the
  // full value and the limit in the error.
  std::string v512(512, 'v'), v513(513, 'w');
  EXPECT_EQ(add(l, "long", v512), "");
  EXPECT_EQ(get(l, "long"), v512);
  EXPECT_EQ(add(l, "longer", v513), "48617('longer','" + v513 + "',512)");
  // Names fill 31 characters and the zero byte; 32 are refused.
  std::string n31(31, 'n'), n32(32, 'n');
  EXPECT_EQ(add(l, n32, "1"), "48617('" + n32 + "','1',512)");
  // Still z, m, w and long: neither the unknown kind nor the two oversized entries took a slot.
  EXPECT_EQ(l->num_used, 4u);
  EXPECT_EQ(add(l, n31, "1"), "");
  EXPECT_EQ(get(l, n31), "1");
  EXPECT_EQ(add(l, "full", "1"), "48608()");
  EXPECT_EQ(l->num_used, 5u);
  // No parameter has this name, yet the length is reported and not 48609, so the lengths are
  // checked before the lookup.
  EXPECT_EQ(update(l, n32, "2"), "48617('" + n32 + "','2',512)");
  EXPECT_EQ(update(l, "long", v513), "48617('long','" + v513 + "',512)");
  // The refused update left the old value whole.
  EXPECT_EQ(get(l, "long"), v512);
  dbghmo_infolist *c = nullptr;
  // Lists built from text obey the same limits on names and values.
  std::string t = n32 + "=1";
  EXPECT_EQ(run_call([&] {
              dbghmo_infolist_construct_object(ctx(), 0, 0, t.data(), uint32_t(t.size()), dbghmo_alloc, &c);
            }),
            "48617('" + n32 + "','1',512)");
  t = "a=" + v513;
  EXPECT_EQ(run_call([&] {
              dbghmo_infolist_construct_object(ctx(), 0, 0, t.data(), uint32_t(t.size()), dbghmo_alloc, &c);
            }),
            "48617('a','" + v513 + "',512)");
  EXPECT_EQ(c, nullptr);
  // Capacity 0 is allowed: there is no record array, and the first add finds the list full.
  dbghmo_infolist *z = make(0);
  EXPECT_EQ(z->recs, nullptr);
  EXPECT_EQ(add(z, "a", "1"), "48608()");
}

// Names must match in full, so "A" and "AB" are separate and "ABC" matches neither. Equal names
// may both be added, and lookups and updates then use the first.
TEST_F(IflTest, EmptyUninitializedAndUpdateMatchWholeNames) {
  dbghmo_infolist *l = make(4);
  ASSERT_EQ(add(l, "A", "1"), "");
  ASSERT_EQ(add(l, "AB", "2"), "");
  ASSERT_EQ(add(l, "E", ""), "");
  ASSERT_EQ(add(l, "A", "3"), "");
  EXPECT_EQ(get(l, "A"), "1");  // the first of two equal names
  EXPECT_EQ(update(l, "AB", "x"), "");
  EXPECT_EQ(get(l, "A"), "1");
  EXPECT_EQ(get(l, "AB"), "x");
  EXPECT_EQ(update(l, "A", "y"), "");
  EXPECT_EQ(get(l, "A"), "y");
  EXPECT_EQ(l->recs[3].value.len, 1u);
  EXPECT_EQ(update(l, "ABC", "z"), "48609('ABC')");
  EXPECT_EQ(get(l, "E"), "!48616('E')");
  // Updating to an empty text turns the parameter into an empty one, which a get refuses with
  // 48616; a later update with text makes it readable again.
  EXPECT_EQ(update(l, "A", ""), "");
  EXPECT_EQ(get(l, "A"), "!48616('A')");
  EXPECT_EQ(update(l, "A", "back"), "");
  EXPECT_EQ(get(l, "A"), "back");
  // Marking affects the parameters that are empty at this moment. That is only E, since A has just
  // been given a value again.
  ASSERT_EQ(rc(dbghmo_infolist_mark_uninitialized(ctx(), l)), "");
  EXPECT_EQ(get(l, "E"), "!48615('E')");
  EXPECT_EQ(l->recs[0].flags & DBGHMO_IFL_UNINIT, 0u);
  // An uninitialized parameter cannot be updated. The error is searched for its label and the
  // name, because it holds more text than these.
  std::string e = update(l, "E", "v");
  EXPECT_NE(e.find("dbghmo_infolist_param_update_text-1"), std::string::npos) << e;
  EXPECT_NE(e.find("'E'"), std::string::npos) << e;
  EXPECT_EQ(get(l, "Q"), "!48609('Q')");
}

// Each call is given one bad argument, and the error must name it. The spelling is part of the
// check: param_name for text, param_namep for numbers.
TEST_F(IflTest, ArgumentChecksNameTheMissingArgument) {
  dbghmo_infolist *l = make(1);
  uint16_t len;
  char buf[512];
  uint64_t v = 0;
  EXPECT_EQ(rc(dbghmo_infolist_allocate_object(ctx(), 0, 0, 1, nullptr, &l)), "48604()");
  EXPECT_EQ(rc(dbghmo_infolist_allocate_object(ctx(), 0, 0, 1, dbghmo_alloc, nullptr)), "48605('infolist_objpp')");
  EXPECT_EQ(rc(dbghmo_infolist_param_add_text(ctx(), nullptr, "a", "1", 1, 0)), "48605('infolist_objp')");
  EXPECT_EQ(rc(dbghmo_infolist_param_add_text(ctx(), l, nullptr, "1", 1, 0)), "48605('param_name')");
  EXPECT_EQ(rc(dbghmo_infolist_param_add_number(ctx(), l, nullptr, 0, &v, 0)), "48605('param_namep')");
  EXPECT_EQ(rc(dbghmo_infolist_param_add_number(ctx(), l, "a", 0, nullptr, 0)), "48605('param_valuep')");
  EXPECT_EQ(rc(dbghmo_infolist_param_get_text(ctx(), l, "a", buf, nullptr)), "48605('param_text_valuelen')");
  EXPECT_EQ(rc(dbghmo_infolist_param_get_number(ctx(), l, "a", 0, nullptr)), "48605('param_valuep')");
  EXPECT_EQ(rc(dbghmo_infolist_mark_uninitialized(ctx(), nullptr)), "48605('infolist_objp')");
  EXPECT_EQ(rc(dbghmo_infolist_free_object(ctx(), nullptr, &l)), "48605('free_funcp')");
  dbghmo_infolist *none = nullptr;
  // Freeing a null list is accepted, while a null free function is an error.
  EXPECT_EQ(rc(dbghmo_infolist_free_object(ctx(), dbghmo_free, &none)), "");
  EXPECT_EQ(rc(dbghmo_read_ifl_obj_byid(ctx(), 1, 0, 0, 30, nullptr, &none)), "48604()");
  EXPECT_EQ(rc(dbghmo_read_ifl_obj_byid(ctx(), 1, 0, 0, 30, dbghmo_alloc, nullptr)), "48605('ifl_objpp')");
  (void)len;
}

struct CmpCase {
  const char *what;
  const char *a, *b;               // "name=value" with a "#" prefix for an unhashed entry
  uint32_t type_b, nameid_b;
  uint32_t equal;
};

// Lists are equal if owner kind, name id and number of entries agree, and each hashed parameter of
// the first is in the second with the same value. Unhashed values are ignored, and so is the
// hashed mark in the second list. With entries but no hashed one the result is unequal, but two
// empty lists are equal.
TEST_F(IflTest, ComparisonLooksAtTheHashedParametersOfTheFirstList) {
  const CmpCase cases[] = {
      {"same hashed in another order", "A=1;B=2", "B=2;A=1", 2, 7, 1},
      {"an unhashed value differs", "A=1;#C=3", "A=1;#C=4", 2, 7, 1},
      {"no hashed entries", "#A=1", "#A=1", 2, 7, 0},
      {"both empty", "", "", 2, 7, 1},
      {"owner kinds differ", "A=1", "A=1", 3, 7, 0},
      {"name ids differ", "A=1", "A=1", 2, 8, 0},
      {"counts differ", "A=1", "A=1;B=2", 2, 7, 0},
      {"a hashed value differs", "A=1;B=2", "A=1;B=3", 2, 7, 0},
      {"second's unhashed entry serves", "A=1", "#A=1", 2, 7, 1},
      {"value prefix is not equal", "A=1", "A=12", 2, 7, 0},
  };
  for (const CmpCase &c : cases) {
    // Adds the entries one at a time, because the text constructor would mark them all as hashed.
    // An empty text skips the loop and gives an empty list.
    auto build = [&](const char *t, uint32_t type, uint32_t nameid) {
      dbghmo_infolist *l = make(4, type, nameid);
      std::string s = t;
      size_t p = 0;
      while (p < s.size()) {
        size_t q = s.find(';', p);
        if (q == std::string::npos) q = s.size();
        std::string item = s.substr(p, q - p);
        bool hashed = item[0] != '#';
        if (!hashed) item = item.substr(1);
        size_t eq = item.find('=');
        EXPECT_EQ(add(l, item.substr(0, eq), item.substr(eq + 1), hashed ? 1 : 0), "");
        // For the last entry q is the length of the text, so p moves past the end and the loop
        // stops: "A=1" has q = 3 and p = 4.
        p = q + 1;
      }
      return l;
    };
    // 9 is neither answer, so a comparison that wrote nothing would fail the check.
    uint32_t eq = 9;
    dbghmo_compare_ifl_objects(build(c.a, 2, 7), build(c.b, c.type_b, c.nameid_b), &eq);
    EXPECT_EQ(eq, c.equal) << c.what;
  }
}

TEST_F(IflTest, ListsRoundTripThroughHmInfo) {
  dbghmo_infolist *l = construct("CHECK=full;BLOCK=42;EMPTY=x");
  // The constructor does not take "EMPTY=", so the parameter is built with a value that is then
  // taken away.
  ASSERT_EQ(update(l, "EMPTY", ""), "");
  // All entries get the same id, which is what ties the rows of one list together in the relation.
  ASSERT_EQ(run_call([&] { dbghmo_infolist_set_id(ctx(), l, 555); }), "");
  for (uint32_t i = 0; i < l->num_used; ++i) {
    EXPECT_EQ(uint64_t(l->recs[i].info_id), 555u);
    ASSERT_EQ(run_call([&] { dbghmm_create_info_record(ctx(), &l->recs[i]); }), "");
  }
  dbghmo_infolist *r = nullptr;
  // The caller passes owner kind 2 and name id 7; with other values the comparison with l at the
  // end would come out unequal.
  ASSERT_EQ(rc(dbghmo_read_ifl_obj_byid(ctx(), 555, 2, 7, DBGHMO_IFL_READ_CAP, dbghmo_alloc, &r)), "");
  lists.push_back(r);
  EXPECT_EQ(uint64_t(r->info_id), 555u);
  EXPECT_EQ(r->num_alloc, 30u);
  ASSERT_EQ(r->num_used, 3u);
  EXPECT_EQ(get(r, "BLOCK"), "42");
  EXPECT_EQ(get(r, "EMPTY"), "!48616('EMPTY')");
  // Both marks survive storage, so an empty parameter is still known to be hashed.
  EXPECT_EQ(r->recs[2].flags, DBGHMO_IFL_HASHED | DBGHMO_IFL_EMPTY);
  uint32_t eq = 0;
  dbghmo_compare_ifl_objects(l, r, &eq);
  EXPECT_EQ(eq, 1u);

  dbghmo_infolist *none = nullptr;
  // An id without rows gives an allocated list with no entries, not an error.
  ASSERT_EQ(rc(dbghmo_read_ifl_obj_byid(ctx(), 556, 0, 0, 30, dbghmo_alloc, &none)), "");
  lists.push_back(none);
  EXPECT_EQ(none->num_used, 0u);

  // 31 rows do not fit a capacity of 30: the list stays with count 0.
  dbghmo_infolist *big = make(31);
  for (int i = 0; i < 31; ++i) ASSERT_EQ(add(big, "p" + std::to_string(i), "v"), "");
  dbghmo_infolist_set_id(ctx(), big, 600);
  for (uint32_t i = 0; i < big->num_used; ++i)
    ASSERT_EQ(run_call([&] { dbghmm_create_info_record(ctx(), &big->recs[i]); }), "");
  dbghmo_infolist *cut = nullptr;
  EXPECT_EQ(rc(dbghmo_read_ifl_obj_byid(ctx(), 600, 0, 0, 30, dbghmo_alloc, &cut)), "48612()");
  lists.push_back(cut);
  // Despite the error the caller receives a list and has to free it. Its count is 0 and not 30, so
  // a cut-off list cannot be taken for a complete one.
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->num_used, 0u);
}

// A random series of adds, updates, marks and gets against a model.
TEST_F(IflTest, RandomSeriesMatchesAModel) {
  // One expected parameter. The flags hold only the empty and uninitialized marks, as the hashed
  // mark is chosen at random and not followed.
  struct M {
    std::string name, value;
    uint32_t flags;
  };
  std::mt19937 rnd(20261216);
  for (int round = 0; round < 20; ++round) {
    // Between 1 and 12 slots for 60 steps, so full lists are common.
    const uint32_t cap = 1 + rnd() % 12;
    dbghmo_infolist *l = make(cap);
    std::vector<M> model;
    // The names are prefixes and suffixes of one another, which would expose a lookup that
    // compares only part of a name.
    const char *names[] = {"a", "b", "ab", "ba", "c"};
    auto first = [&](const std::string &n) -> M * {
      for (auto &m : model)
        if (m.name == n) return &m;
      return nullptr;
    };
    for (int step = 0; step < 60; ++step) {
      std::string n = names[rnd() % 5];
      // One value in four is empty; the others are a single digit repeated one to three times.
      std::string v = (rnd() % 4 == 0) ? "" : std::string(1 + rnd() % 3, char('0' + rnd() % 10));
      switch (rnd() % 4) {
        case 0: {
          std::string e = add(l, n, v, rnd() % 2);
          // The model is compared with the capacity before the entry is added, as a full list must
          // refuse it and stay unchanged.
          if (model.size() == cap) {
            EXPECT_EQ(e, "48608()");
          } else {
            EXPECT_EQ(e, "");
            model.push_back({n, v, v.empty() ? DBGHMO_IFL_EMPTY : 0u});
          }
          break;
        }
        case 1: {
          std::string e = update(l, n, v);
          M *m = first(n);
          if (!m) {
            EXPECT_EQ(e, "48609('" + n + "')");
          } else if (m->flags & DBGHMO_IFL_UNINIT) {
            EXPECT_NE(e.find("dbghmo_infolist_param_update_text-1"), std::string::npos);
          } else {
            EXPECT_EQ(e, "");
            m->value = v;
            m->flags = v.empty() ? DBGHMO_IFL_EMPTY : 0u;
          }
          break;
        }
        case 2:
          // Marking is kept rare, about one step in twenty. Marked entries can never be updated
          // again, and too many would leave little else to test.
          if (rnd() % 5 == 0) {
            ASSERT_EQ(rc(dbghmo_infolist_mark_uninitialized(ctx(), l)), "");
            // The new mark is added to the empty one, so a marked entry has both.
            for (auto &m : model)
              if (m.flags & DBGHMO_IFL_EMPTY) m.flags |= DBGHMO_IFL_UNINIT;
          }
          break;
        default: {
          std::string g = get(l, n);
          M *m = first(n);
          // The uninitialized mark is tested before the empty one because marked entries carry
          // both, and the list reports 48615 for them.
          if (!m)
            EXPECT_EQ(g, "!48609('" + n + "')");
          else if (m->flags & DBGHMO_IFL_UNINIT)
            EXPECT_EQ(g, "!48615('" + n + "')");
          else if (m->flags & DBGHMO_IFL_EMPTY)
            EXPECT_EQ(g, "!48616('" + n + "')");
          else
            EXPECT_EQ(g, m->value);
        }
      }
      ASSERT_EQ(l->num_used, model.size());
    }
    // The gets see only the first of several equal names; this pass compares each slot, in the
    // order of the adds.
    for (size_t i = 0; i < model.size(); ++i) {
      EXPECT_EQ(hmt::text(l->recs[i].name), model[i].name);
      EXPECT_EQ(hmt::text(l->recs[i].value), model[i].value);
      EXPECT_EQ(l->recs[i].flags & 3u, model[i].flags);
    }
  }
}

}  // namespace
