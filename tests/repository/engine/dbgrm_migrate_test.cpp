// Migration of stored relations to a registered definition, adding fields,
// deleting keys by name and disabling damaged keys; a migration killed at
// any write leaves the mark that only another migration clears.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diag/repository/engine/dbgrmmdmr.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "repository/rel_make.h"
#include "repository/xact_env.h"

namespace {

using rt::FieldDef;
using rt::Made;

// The strings are borrowed, not copied, so they have to outlive the migrate call that passes them
// on.
struct KeyDef {
  const char *name;
  std::vector<const char *> fields;
};

// The stored relation's schema, read through a fresh open.
struct Schema {
  // The type shown is the stored one, which can differ from the registered number: ID is
  // registered as type 3 and shows up as 17, NOTE keeps its 9.
  std::vector<std::string> fields;     // "NAME:type:len"
  std::vector<std::string> keys;       // "slot:NAME:f,f" ("slot:-" for a hole)
  // This counts slots up to the last one in use, holes included, so it can exceed the number of
  // keys that exist.
  int key_cnt = 0;
  uint32_t version = 0;
};

const std::vector<FieldDef> kBase = {{"ID", 3, 4}, {"NOTE", 9, 30}};
const std::vector<KeyDef> kBaseKeys = {{"KID", {"ID"}}};

class Migrate : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }

  // MIG with the base fields, key KID and three rows.
  void make(const char *name = "MIG") {
    // The key is created before the inserts, so it already exists when the three rows go in. Steps
    // that return an error text are compared with "", which stops the helper at the first failure.
    Made m(repo);
    ASSERT_EQ(m.fields(kBase), "");
    ASSERT_EQ(m.create(name), "");
    ASSERT_EQ(m.open(name), "");
    ASSERT_EQ(m.key("KID", {"ID"}), "");
    for (uint32_t i = 1; i <= 3; ++i) {
      std::string note = "row" + std::to_string(i);
      void *vals[2] = {&i, note.data()};
      // The lengths are byte counts without a NUL: 4 for the ID and 4 for a note such as "row1".
      uint16_t lens[2] = {4, uint16_t(note.size())};
      ASSERT_EQ(dbgrmdmir_insert_record(ctx(), m.rh, vals, lens), 1) << rt::newest_error(ctx());
    }
  }

  // "" or the newest error; 48254 shows its reason tag first.
  std::string migrate(const std::vector<FieldDef> &fields, const std::vector<KeyDef> &keys, uint32_t version,
                      uint32_t options = 0, const char *name = "MIG") {
    // Starting from null, the first created field makes the definition handle and later ones are
    // appended to it. The order of fields is therefore their index, which the migration compares
    // with the stored schema.
    dbgrmmdrh *def = nullptr;
    for (const FieldDef &d : fields)
      if (!dbgrmmdcf_create_field(ctx(), &def, d.name, d.type, d.len, d.nullable, d.surr, d.surr_len))
        return "field " + rt::newest_error(ctx());
    // One spare element keeps data() from being null when there are no keys, because a null key
    // array is refused with 48200(4) even for a count of 0.
    std::vector<dbgrmmdkdef> kd(keys.size() + 1);
    for (size_t i = 0; i < keys.size(); ++i) {
      kd[i].name = keys[i].name;
      kd[i].field_cnt = int16_t(keys[i].fields.size());
      for (size_t j = 0; j < keys[i].fields.size(); ++j) kd[i].fields[j] = keys[i].fields[j];
    }
    if (dbgrmmdmr_migrate_relation(ctx(), def, name, kd.data(), int16_t(keys.size()), version, options)) {
      // A migration that succeeds must leave the error stack empty as well.
      EXPECT_EQ(kgetop(ctx()->gp), 0) << repo.take_errors();
      return "";
    }
    // The full stack is kept beside the newest error, so that a failed assertion can print what
    // lies under it.
    last_stack = kge_stack_text(ctx()->gp);
    return rt::newest_error(ctx());
  }
  std::string last_stack;

  // If the open fails, the test is marked as failed and an empty schema is returned, so the
  // caller's comparisons fail too instead of reading a null handle.
  Schema schema(const char *name = "MIG") {
    Schema s;
    Made m(repo);
    std::string err = m.open(name, DBGRMMD_READ);
    if (!err.empty()) {
      ADD_FAILURE() << err;
      return s;
    }
    const dbgrmmdrs *rs = m.rh->shared;
    for (int i = 0; i < rs->field_cnt; ++i)
      s.fields.push_back(std::string(rs->fields[i]->name) + ":" + std::to_string(rs->fields[i]->type) + ":" +
                         std::to_string(rs->fields[i]->len));
    s.key_cnt = rs->key_cnt;
    for (int k = 0; k < rs->key_cnt; ++k) {
      const dbgrmkd *kd = rs->keys[k];
      if (!kd) {
        s.keys.push_back(std::to_string(k) + ":-");
        continue;
      }
      // The length is bounded because a key name of full length need not end in a NUL.
      std::string t = std::to_string(k) + ":" + std::string(kd->name, strnlen(kd->name, DBGRM_NAME_LEN)) + ":";
      // A key holds indexes into the field array, not names, so the text follows the key's own
      // field order.
      for (int j = 0; j < kd->cnt; ++j) t += (j ? "," : "") + std::string(rs->fields[kd->fidx[j]]->name);
      s.keys.push_back(t);
    }
    s.version = rs->stored_version;
    return s;
  }

  // The flags are taken from the raw page 0 and not through an open, since a relation that carries
  // the migration mark refuses a normal open with 48253.
  uint32_t header_flags(const char *name = "MIG") {
    Made m(repo);
    std::vector<uint8_t> p = m.page(name, 0);
    uint32_t f;
    memcpy(&f, p.data() + offsetof(dbgrmfh, flags), sizeof f);
    return f;
  }
  std::string open_error(const char *name = "MIG") {
    Made m(repo);
    return m.open(name, DBGRMMD_READ);
  }

  // A NULL reads as length 0 with the surrogate, if any, in the buffer.
  static std::string extra_text(uint16_t len, const char *buf) {
    // A length above 0 is a real value. With length 0 the text is read up to its NUL, so the
    // buffer must be cleared beforehand: "dflt" gives "null:dflt" and an empty buffer gives
    // "null".
    if (len) return std::string(buf, len);
    return buf[0] ? "null:" + std::string(buf) : "null";
  }
  // Rows as "ID|NOTE|EXTRA", EXTRA "null" for a NULL.
  std::vector<std::string> rows(const char *name = "MIG") {
    // Scans the whole relation in a fixed order of calls: open, define buffers, start the scan,
    // fetch until the end, close the scan, close the access. No predicate is set, so every row is
    // expected.
    std::vector<std::string> out;
    dbgrmmdrh *rh = nullptr;
    if (!dbgrmmdora_open_record_access_full(ctx(), name, &rh, DBGRMMD_READ, nullptr, nullptr, nullptr,
                                            DBGRMMD_OF_STORED, nullptr)) {
      ADD_FAILURE() << rt::newest_error(ctx());
      return out;
    }
    uint32_t id = 0;
    char note[65] = {}, extra[65] = {};
    // Every field needs a buffer; those after the third are not shown.
    std::vector<std::vector<char>> rest(DBGRM_MAX_FIELDS, std::vector<char>(64));
    uint16_t lens[DBGRM_MAX_FIELDS] = {};
    void *vals[DBGRM_MAX_FIELDS] = {&id, note, extra};
    for (int i = 3; i < int(DBGRM_MAX_FIELDS); ++i) vals[i] = rest[i].data();
    EXPECT_EQ(dbgrmmddb_define_buffers(ctx(), rh, vals, lens), 1) << rt::newest_error(ctx());
    EXPECT_EQ(dbgc_protect(ctx(), [&] { dbgrmqmis_init_scan(ctx(), rh); }), 0);
    for (;;) {
      uint32_t res = 0;
      // Cleared for each row, because text left from an earlier row would otherwise be taken for
      // the surrogate of a NULL.
      memset(extra, 0, sizeof extra);
      // A return of 0 means an error, while the end of the data comes back as a success with the
      // EOD bit set. The bit has to be tested before the buffers are used as a row.
      if (!dbgrmqmf_fetch(ctx(), rh, &res, nullptr)) {
        ADD_FAILURE() << rt::newest_error(ctx());
        break;
      }
      if (res & DBGRMQM_EOD) break;
      // The note is cut by its length, as the buffer may still hold the end of a longer note from
      // an earlier row.
      out.push_back(std::to_string(id) + "|" + std::string(note, lens[1]) + "|" +
                    (rh->shared->field_cnt > 2 ? extra_text(lens[2], extra) : "-"));
    }
    EXPECT_EQ(dbgc_protect(ctx(), [&] { dbgrmqmcs_close_scan(ctx(), rh, 0); }), 0);
    EXPECT_EQ(dbgrmmdcra_close_record_access(ctx(), &rh, 1), 1);
    return out;
  }

  rt::Repo repo;
};

TEST_F(Migrate, EqualSchemaWritesNoSchemaPageAndVersionAloneRewritesTheVersion) {
  make();
  Made m(repo);
  std::vector<std::vector<uint8_t>> before;
  // Pages 1 to 3 hold fields, surrogates and keys. Page 0 is left out of the comparison; for it
  // just the migration mark is checked.
  for (uint32_t p = 1; p <= 3; ++p) before.push_back(m.page("MIG", p));
  // 1 is the version that a newly made relation has stored, so this call asks for no change at
  // all.
  ASSERT_EQ(migrate(kBase, kBaseKeys, 1), "");
  for (uint32_t p = 1; p <= 3; ++p) EXPECT_EQ(m.page("MIG", p), before[p - 1]) << "page " << p;
  EXPECT_EQ(header_flags() & DBGRM_FH_MIGRATING, 0u);

  // Only the version differs: rewritten, up or down.
  ASSERT_EQ(migrate(kBase, kBaseKeys, 7), "");
  EXPECT_EQ(schema().version, 7u);
  std::vector<uint8_t> p1 = m.page("MIG", 1);
  EXPECT_EQ(reinterpret_cast<const dbgrmfp *>(p1.data())->version, 7u);
  // Without an option a lower version is accepted, so the stored 7 goes down to 5.
  ASSERT_EQ(migrate(kBase, kBaseKeys, 5), "");
  EXPECT_EQ(schema().version, 5u);
  // Refusing a newer stored version.
  EXPECT_EQ(migrate(kBase, kBaseKeys, 4, DBGRMMDMR_OPT_NEWER), "48252()");
  EXPECT_EQ(schema().version, 5u);
  EXPECT_EQ(open_error(), "");
}

TEST_F(Migrate, AddedFieldsReadAsNullOrSurrogateInOldRows) {
  make();
  std::vector<FieldDef> more = kBase;
  more.push_back({"EXTRA", 9, 64});
  ASSERT_EQ(migrate(more, kBaseKeys, 2), "");
  EXPECT_EQ(header_flags() & DBGRM_FH_MIGRATING, 0u);
  Schema s = schema();
  EXPECT_EQ(s.fields, (std::vector<std::string>{"ID:17:4", "NOTE:9:30", "EXTRA:9:64"}));
  EXPECT_EQ(s.version, 2u);
  // The three rows were inserted with two values each, so the third field has nothing stored for
  // them and must read as NULL.
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|row1|null", "2|row2|null", "3|row3|null"}));
  {
    // The record size counts the new field.
    Made m(repo);
    ASSERT_EQ(m.open("MIG", DBGRMMD_READ), "");
    // 4 + 30 + 64 = 98, where the relation had 34 before.
    EXPECT_EQ(m.rh->shared->max_record_size, 4 + 30 + 64);
  }

  make("SUR");
  std::vector<FieldDef> sur = kBase;
  // The new field is nullable and has the 4-byte surrogate "dflt". Old rows still report length 0
  // for it, but the buffer then holds the surrogate.
  sur.push_back({"EXTRA", 9, 10, 1, "dflt", 4});
  ASSERT_EQ(migrate(sur, kBaseKeys, 2, 0, "SUR"), "");
  EXPECT_EQ(rows("SUR"), (std::vector<std::string>{"1|row1|null:dflt", "2|row2|null:dflt", "3|row3|null:dflt"}));
}

TEST_F(Migrate, RefusedChangesLeaveTheFileAsItWas) {
  struct Case {
    const char *what;
    std::vector<FieldDef> fields;
    std::vector<KeyDef> keys;
    uint32_t version;
    std::string error;
  };
  // Apart from the first case the version is 2, above the stored 1, so the version rule does not
  // hide the check that is meant. The arguments name the place and both values: a shrunk NOTE
  // gives index 1, 30 stored, 20 asked, type 9; the long record gives 4 + 30 + 4000 = 4034 against
  // a limit of 4014.
  const std::vector<Case> cases = {
      {"field added without a higher version", {{"ID", 3, 4}, {"NOTE", 9, 30}, {"X", 9, 5}}, kBaseKeys, 1,
       "48254('dbgrmmdmr_incorrect_version','MIG',1,1,0,0)"},
      {"a field dropped", {{"ID", 3, 4}}, kBaseKeys, 2, "48254('dbgrmmdmr_dropping_fields','MIG',2,1,0,0)"},
      {"a field renamed", {{"ID", 3, 4}, {"NOTES", 9, 30}}, kBaseKeys, 2,
       "48254('dbgrmmdmr_field_name_change','MIG',1,'NOTE','NOTES',0)"},
      {"a type changed", {{"ID", 4, 4}, {"NOTE", 9, 30}}, kBaseKeys, 2,
       "48254('dbgrmmdmr_data_type_change','MIG',0,17,18,0)"},
      {"TEXT shrunk", {{"ID", 3, 4}, {"NOTE", 9, 20}}, kBaseKeys, 2,
       "48254('dbgrmmdmr_max_length_change','MIG',1,30,20,9)"},
      {"NOT NULL added", {{"ID", 3, 4}, {"NOTE", 9, 30, 0}}, kBaseKeys, 2,
       "48254('dbgrmmdmr_not_null_added','MIG',1,'NOTE',0,0)"},
      {"record too long", {{"ID", 3, 4}, {"NOTE", 9, 30}, {"BIG", 9, 4000}}, kBaseKeys, 2,
       "48254('dbgrmmdmr_rec_len_too_big','MIG',4034,4014,0,0)"},
      {"key with another field count", {{"ID", 3, 4}, {"NOTE", 9, 30}}, {{"KID", {"ID", "NOTE"}}}, 2,
       "48254('dbgrmmdmr_key_field_cnt','MIG',0,'KID',0,0)"},
      {"key on another field", {{"ID", 3, 4}, {"NOTE", 9, 30}}, {{"KID", {"NOTE"}}}, 2,
       "48254('dbgrmmdmr_key_field_idx','MIG',0,0,0,1)"},
      {"key on an unknown field", {{"ID", 3, 4}, {"NOTE", 9, 30}}, {{"KID", {"NOPE"}}}, 2, "48207('NOPE')"},
  };
  make();
  // All cases run against the same relation. A refusal that left part of its change behind would
  // show here and also spoil the cases after it.
  Schema before = schema();
  for (const Case &c : cases) {
    // Without the internal error on top, the refusal is the newest error.
    EXPECT_EQ(migrate(c.fields, c.keys, c.version, DBGRMMDMR_OPT_NEWER), c.error) << c.what;
    Schema after = schema();
    EXPECT_EQ(after.fields, before.fields) << c.what;
    EXPECT_EQ(after.keys, before.keys) << c.what;
    EXPECT_EQ(after.version, before.version) << c.what;
    EXPECT_EQ(header_flags() & DBGRM_FH_MIGRATING, 0u) << c.what;
  }
  // A UB4 stored field registered longer: built by hand, since field
  // creation fixes the width of fixed types.
  dbgrmmdrh *def = nullptr;
  ASSERT_EQ(dbgrmmdcf_create_field(ctx(), &def, "ID", 3, 4, 1, nullptr, 0), 1);
  ASSERT_EQ(dbgrmmdcf_create_field(ctx(), &def, "NOTE", 9, 30, 1, nullptr, 0), 1);
  // The length is raised in the definition itself, so the migration sees type 17 with 4 bytes
  // stored and 8 registered. Growing is allowed for TEXT but refused for this type.
  def->shared->fields[0]->len = 8;
  dbgrmmdkdef kd{"KID", 1, {"ID"}, 0, nullptr};
  EXPECT_EQ(dbgrmmdmr_migrate_relation(ctx(), def, "MIG", &kd, 1, 2, DBGRMMDMR_OPT_NEWER), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48254('dbgrmmdmr_max_length_change','MIG',0,4,8,17)");
}

TEST_F(Migrate, GrowsTextAndChangesKeysByName) {
  make();
  // TEXT 30 to 64 and a new version.
  ASSERT_EQ(migrate({{"ID", 3, 4}, {"NOTE", 9, 64}}, kBaseKeys, 2), "");
  EXPECT_EQ(schema().fields, (std::vector<std::string>{"ID:17:4", "NOTE:9:64"}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|row1|-", "2|row2|-", "3|row3|-"}));
  // Stale key dropped and a new one created (key changes need no version).
  ASSERT_EQ(migrate({{"ID", 3, 4}, {"NOTE", 9, 64}}, {{"KNOTE", {"NOTE"}}}, 2), "");
  Schema s = schema();
  // Dropping KID frees slot 0 and the new key takes that slot instead of the next one.
  EXPECT_EQ(s.keys, (std::vector<std::string>{"0:KNOTE:NOTE"}));
  EXPECT_EQ(header_flags() & DBGRM_FH_MIGRATING, 0u);
  // Both, with a hole left by an earlier delete.
  ASSERT_EQ(migrate({{"ID", 3, 4}, {"NOTE", 9, 64}}, {{"KNOTE", {"NOTE"}}, {"KA", {"ID"}}, {"KB", {"ID", "NOTE"}}}, 2),
            "");
  {
    Made m(repo);
    ASSERT_EQ(m.open("MIG"), "");
    // KA sits in slot 1 and is found although the name is given in lower case. Slot 2 is still in
    // use behind it, so a hole stays.
    ASSERT_EQ(dbgrmmddk_delete_key(ctx(), m.rh, "ka"), 1) << rt::newest_error(ctx());
  }
  EXPECT_EQ(schema().keys, (std::vector<std::string>{"0:KNOTE:NOTE", "1:-", "2:KB:ID,NOTE"}));
  ASSERT_EQ(migrate({{"ID", 3, 4}, {"NOTE", 9, 64}}, {{"kb", {"id", "note"}}}, 2), "");
  // "kb" matches the stored KB, whose slot and spelling are kept. KNOTE is missing from the list
  // and is dropped, which makes slot 0 a hole too; the remaining key is not moved down.
  EXPECT_EQ(schema().keys, (std::vector<std::string>{"0:-", "1:-", "2:KB:ID,NOTE"}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|row1|-", "2|row2|-", "3|row3|-"}));
}

TEST_F(Migrate, SkippingAMissingRelationAndArgumentErrors) {
  ASSERT_EQ(migrate(kBase, kBaseKeys, 1, DBGRMMDMR_OPT_SKIP, "ABSENT"), "");
  Made m(repo);
  struct stat st;
  // Skipping must not create the file either.
  EXPECT_NE(stat(m.path("ABSENT").c_str(), &st), 0);
  EXPECT_NE(migrate(kBase, kBaseKeys, 1, 0, "ABSENT"), "");
  // The option keeps the internal error off the stack, so the underlying number becomes visible.
  // Only the number is compared, not its arguments.
  EXPECT_EQ(migrate(kBase, kBaseKeys, 1, DBGRMMDMR_OPT_NEWER, "ABSENT").substr(0, 5), "48210");

  dbgrmmdkdef kd{};
  // The argument in 48200 is the position of the bad parameter: definition 2, name 3, keys 4. Here
  // definition and name are both null and 3 is reported, so the name is checked first.
  EXPECT_EQ(dbgrmmdmr_migrate_relation(ctx(), nullptr, nullptr, &kd, 0, 1, DBGRMMDMR_OPT_NEWER), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48200(3)");
  EXPECT_EQ(dbgrmmdmr_migrate_relation(ctx(), nullptr, "MIG", &kd, 0, 1, DBGRMMDMR_OPT_NEWER), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48200(2)");
  dbgrmmdrh *def = nullptr;
  ASSERT_EQ(dbgrmmdcf_create_field(ctx(), &def, "ID", 3, 4, 1, nullptr, 0), 1);
  EXPECT_EQ(dbgrmmdmr_migrate_relation(ctx(), def, "MIG", nullptr, 0, 1, DBGRMMDMR_OPT_NEWER), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48200(4)");
}

TEST_F(Migrate, AFailureIsRecordedAsAnInternalErrorUnlessAsked) {
  make();
  dbgrmmdrh *def = nullptr;
  ASSERT_EQ(dbgrmmdcf_create_field(ctx(), &def, "ID", 3, 4, 1, nullptr, 0), 1);
  // The key count passed below is 0, but the array pointer must still not be null.
  dbgrmmdkdef kd{};
  // The definition lacks NOTE, so the migration is refused for a dropped field. With options 0 the
  // stack has to hold both the reason and the internal error put on top of it.
  ASSERT_EQ(dbgrmmdmr_migrate_relation(ctx(), def, "MIG", &kd, 0, 2, 0), 0);
  std::string stack = repo.take_errors();
  EXPECT_NE(stack.find("Migrate Relation Failure"), std::string::npos) << stack;
  EXPECT_NE(stack.find("dbgrmmdmr_dropping_fields"), std::string::npos) << stack;
  // The handle is reset to null so that the next call starts a new definition for the second run.
  def = nullptr;
  ASSERT_EQ(dbgrmmdcf_create_field(ctx(), &def, "ID", 3, 4, 1, nullptr, 0), 1);
  ASSERT_EQ(dbgrmmdmr_migrate_relation(ctx(), def, "MIG", &kd, 0, 2, DBGRMMDMR_OPT_NEWER), 0);
  stack = repo.take_errors();
  EXPECT_EQ(stack.find("Migrate Relation Failure"), std::string::npos) << stack;
}

TEST_F(Migrate, AddField) {
  make();
  Made m(repo);
  ASSERT_EQ(m.open("MIG"), "");
  dbgrmmdfd fd{};
  fd.type = DBGRM_T_TEXT;
  fd.len = 12;
  // The stored rows have no value for a new field, so one that forbids NULL is refused.
  fd.flags = DBGRMMD_FD_NOTNULL;
  strcpy(fd.name, "MORE");
  EXPECT_EQ(dbgrmmdaf_add_field(ctx(), m.rh, &fd, DBGRMMDMR_KEEP_VERSION), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48243()");
  fd.flags = DBGRMMD_FD_NULL;
  strcpy(fd.name, "NOTE");
  EXPECT_EQ(dbgrmmdaf_add_field(ctx(), m.rh, &fd, DBGRMMDMR_KEEP_VERSION), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48208('NOTE')");
  // Neither refusal may leave a half-added field in the handle.
  EXPECT_EQ(m.rh->shared->field_cnt, 2);
  EXPECT_EQ(dbgrmmdaf_add_field(ctx(), nullptr, &fd, 1), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48200(2)");
  EXPECT_EQ(dbgrmmdaf_add_field(ctx(), m.rh, nullptr, 1), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48200(3)");

  // Up to 70 fields; the 71st is refused.
  for (int i = 2; i < int(DBGRM_MAX_FIELDS); ++i) {
    snprintf(fd.name, sizeof fd.name, "F%d", i);
    fd.len = 1;
    // The first field added sets version 9 and the others ask to keep the version, so 9 has to
    // survive 67 further calls.
    ASSERT_EQ(dbgrmmdaf_add_field(ctx(), m.rh, &fd, i == 2 ? 9u : uint32_t(DBGRMMDMR_KEEP_VERSION)), 1)
        << i << rt::newest_error(ctx());
  }
  strcpy(fd.name, "F70");
  EXPECT_EQ(dbgrmmdaf_add_field(ctx(), m.rh, &fd, 1), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48206(4,71,70)");
  // The refused 71st field asked for version 1; the version is still 9, so a refusal does not
  // touch it.
  EXPECT_EQ(m.rh->shared->version, 9u);
  m.close();
  // Written to the file: a fresh open reads 70 fields.
  EXPECT_EQ(schema().fields.size(), size_t(DBGRM_MAX_FIELDS));
  // The old rows stay readable although 68 of their 70 fields were added after they were stored.
  EXPECT_EQ(rows().size(), 3u);

  // A read handle of a stored relation may not add one.
  ASSERT_EQ(m.open("MIG", DBGRMMD_READ), "");
  EXPECT_EQ(dbgrmmdaf_add_field(ctx(), m.rh, &fd, 1), 0);
  // The arguments are the mode that is needed, 2 for writing, and the mode the handle has, 1 for
  // reading.
  EXPECT_EQ(rt::newest_error(ctx()), "48211(2,1)");
}

TEST_F(Migrate, DeleteKeyLowersTheCountOnlyForTheLastSlot) {
  make();
  Made m(repo);
  ASSERT_EQ(m.open("MIG"), "");
  // KID is in slot 0, so these four take slots 1 to 4 and all five slots are in use.
  for (const char *k : {"K1", "K2", "K3", "K4"}) ASSERT_EQ(m.key(k, {"NOTE"}), "");
  EXPECT_EQ(m.rh->shared->key_cnt, 5);
  EXPECT_EQ(dbgrmmddk_delete_key(ctx(), m.rh, "K4"), 1);
  // K4 was in the last slot, so the count falls from 5 to 4. Deleting K1 next leaves it at 4,
  // because slots 2 and 3 behind it are still in use.
  EXPECT_EQ(m.rh->shared->key_cnt, 4);
  EXPECT_EQ(dbgrmmddk_delete_key(ctx(), m.rh, "k1"), 1);
  EXPECT_EQ(m.rh->shared->key_cnt, 4);
  // The key is already gone, and a second delete reports an error instead of passing silently.
  EXPECT_EQ(dbgrmmddk_delete_key(ctx(), m.rh, "K1"), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48219()");
  // This name has 31 characters, and the length is refused before any search for the key.
  EXPECT_EQ(dbgrmmddk_delete_key(ctx(), m.rh, "K23456789012345678901234567890X"), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48204(3,31,30)");
  m.close();
  EXPECT_EQ(schema().keys, (std::vector<std::string>{"0:KID:ID", "1:-", "2:K2:NOTE", "3:K3:NOTE"}));
  // The freed key pages went back to the space maps: the keys left work.
  EXPECT_EQ(rows().size(), 3u);
  ASSERT_EQ(m.open("MIG", DBGRMMD_READ), "");
  EXPECT_EQ(dbgrmmddk_delete_key(ctx(), m.rh, "K2"), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48211(2,1)");
}

TEST_F(Migrate, DisableKeyOnlyWithTheLockFreeAtOnce) {
  make();
  {
    // The writer gets its own scope, so its handle is gone before the reader below opens the
    // relation.
    Made w(repo);
    ASSERT_EQ(w.open("MIG"), "");
    ASSERT_EQ(w.key("KNOTE", {"NOTE"}), "");
  }
  Made r(repo);
  ASSERT_EQ(r.open("MIG", DBGRMMD_READ), "");
  {
    // Another writer holds the lock: nothing changes, no error.
    qt::on_own_thread([&] {
      // A second repository object on the same base stands for another user of the files, on a
      // thread of its own. Its open for writing takes the relation lock and holds it while w is
      // open.
      rt::RepoOpts o;
      o.base = repo.base().c_str();
      rt::Repo other(o);
      Made w(other);
      ASSERT_EQ(w.open("MIG"), "");
      // The return is 1 even though the key stays: a busy lock makes the call give up, which the
      // caller must not take as proof that the key is disabled.
      EXPECT_EQ(dbgrmmddk_disable_key(ctx(), r.rh, 1), 1) << rt::newest_error(ctx());
      EXPECT_EQ(kgetop(ctx()->gp), 0);
    });
  }
  EXPECT_EQ(schema().keys, (std::vector<std::string>{"0:KID:ID", "1:KNOTE:NOTE"}));
  // The lock is free now, so the same call works through a read handle. KNOTE was in the last slot
  // and the count drops to 1.
  EXPECT_EQ(dbgrmmddk_disable_key(ctx(), r.rh, 1), 1) << rt::newest_error(ctx());
  EXPECT_EQ(r.rh->shared->key_cnt, 1);
  r.close();
  EXPECT_EQ(schema().keys, (std::vector<std::string>{"0:KID:ID"}));
  EXPECT_EQ(rows().size(), 3u);
  // A writer's own handle is left alone.
  Made w(repo);
  ASSERT_EQ(w.open("MIG"), "");
  // The call again returns 1 but does nothing: KID would have been the last slot, and the count is
  // still 1.
  EXPECT_EQ(dbgrmmddk_disable_key(ctx(), w.rh, 0), 1);
  EXPECT_EQ(w.rh->shared->key_cnt, 1);
}

TEST_F(Migrate, AKeyScanThatMeetsADamagedKeyPageDisablesTheKey) {
  make();
  Made m(repo);
  // Page 6 is the root of the key in slot 0, which is KID here.
  std::vector<uint8_t> root = m.page("MIG", 6);
  root[offsetof(dbgrmph, corrupt)] = DBGRM_CORRUPT;
  m.put_page("MIG", 6, root);
  // Purging drops what this process has cached for the relation, so that the scan reads the
  // damaged page from the file.
  ASSERT_EQ(dbgrmmdpr_purge_relation(ctx(), "MIG"), 1);
  dbgrmmdrh *rh = nullptr;
  ASSERT_EQ(dbgrmmdora_open_record_access_full(ctx(), "MIG", &rh, DBGRMMD_READ, nullptr, nullptr, nullptr,
                                               DBGRMMD_OF_STORED, nullptr),
            1);
  uint32_t id = 0;
  char note[31];
  uint16_t lens[2] = {};
  void *vals[2] = {&id, note};
  ASSERT_EQ(dbgrmmddb_define_buffers(ctx(), rh, vals, lens), 1);
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmqmis_init_scan(ctx(), rh); }), 0);
  // The condition on ID is what leads the scan through the key and so to the damaged root; a full
  // scan does not touch that page.
  ASSERT_EQ(dbgrmqmp_predicate(ctx(), rh, "ID = 2", DBGRME_CANNED_NONE), 1) << rt::newest_error(ctx());
  uint32_t res = 0;
  // The fetch that meets the damage still fails and names page 6. Disabling the key helps later
  // scans, not this one.
  EXPECT_EQ(dbgrmqmf_fetch(ctx(), rh, &res, nullptr), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48258(6)");
  // The open handle already reflects the change, before the relation is opened again.
  EXPECT_EQ(rh->shared->key_cnt, 0);
  EXPECT_EQ(dbgc_protect(ctx(), [&] { dbgrmqmcs_close_scan(ctx(), rh, 0); }), 0);
  EXPECT_EQ(dbgrmmdcra_close_record_access(ctx(), &rh, 1), 1);
  // The file no longer lists the key; full scans still find every row.
  ASSERT_EQ(dbgrmmdpr_purge_relation(ctx(), "MIG"), 1);
  EXPECT_EQ(schema().keys, std::vector<std::string>{});
  EXPECT_EQ(rows().size(), 3u);
}

// The migration the killed children run: grown text, two added fields, a
// dropped key and a new one.
const std::vector<FieldDef> kTarget = {{"ID", 3, 4}, {"NOTE", 9, 64}, {"EXTRA", 9, 20}, {"MORE", 3, 4}};
// These names and fields have to match the key array built in the child, since the parent finishes
// the child's work with them.
const std::vector<KeyDef> kTargetKeys = {{"KNOTE", {"NOTE"}}, {"KMORE", {"ID", "EXTRA"}}};

TEST_F(Migrate, KilledMidMigrationLeavesTheMarkUntilMigrationRunsAgain) {
  make();
  const std::string base = repo.base();
  int marked = 0, kills = 0;
  // at selects the write at which the child is killed. Each round moves it one further, until a
  // child gets through alive and the loop ends.
  for (int at = 1; at < 200; ++at) {
    // Each round starts from the old schema again.
    {
      Made m(repo);
      // The relation left by the last round is already migrated, so it is destroyed; otherwise the
      // next child would find nothing to change.
      ASSERT_EQ(dbgrmmddr_destroy_relation_full(ctx(), "MIG", DBGRMMD_DF_SET, nullptr), 1)
          << rt::newest_error(ctx());
    }
    make();
    // The child works on the same base through its own repository object, so the definition must
    // be built inside with the child's context. Exit codes 3 and 4 tell a failed field from a
    // failed migration; 0 is success.
    int st = xt::killed_child(base, at, [&](rt::Repo &child) {
      dbgrmmdrh *def = nullptr;
      for (const FieldDef &d : kTarget)
        if (!dbgrmmdcf_create_field(child.ctx(), &def, d.name, d.type, d.len, d.nullable, nullptr, 0)) return 3;
      dbgrmmdkdef kd[2] = {{"KNOTE", 1, {"NOTE"}, 0, nullptr}, {"KMORE", 2, {"ID", "EXTRA"}, 0, nullptr}};
      return dbgrmmdmr_migrate_relation(child.ctx(), def, "MIG", kd, 2, 2, 0) ? 0 : 4;
    });
    ASSERT_NE(st, -1);
    // A child that ended by itself had fewer writes than at, so every earlier write has been a
    // kill point. It must still have succeeded.
    if (!WIFSIGNALED(st)) {
      ASSERT_EQ(WEXITSTATUS(st), 0) << at;
      break;
    }
    ASSERT_EQ(WTERMSIG(st), SIGKILL) << at;
    ++kills;
    // The parent's cache still holds the old schema: drop it.
    ASSERT_EQ(dbgrmmdpr_purge_relation(ctx(), "MIG"), 1);
    // The mark is not demanded at each kill, as a child can die before it is set or after it is
    // cleared. Where it is present, a normal open has to refuse.
    if (header_flags() & DBGRM_FH_MIGRATING) {
      ++marked;
      EXPECT_EQ(open_error(), "48253()") << at;
      // Purged once more after the refused open, so that the migration below starts from the file.
      ASSERT_EQ(dbgrmmdpr_purge_relation(ctx(), "MIG"), 1);
    }
    // Running the migration again finishes the job from whatever the file
    // holds, and the rows survive.
    ASSERT_EQ(migrate(kTarget, kTargetKeys, 2), "") << at << last_stack;
    EXPECT_EQ(header_flags() & DBGRM_FH_MIGRATING, 0u) << at;
    EXPECT_EQ(open_error(), "") << at;
    Schema s = schema();
    EXPECT_EQ(s.fields, (std::vector<std::string>{"ID:17:4", "NOTE:9:64", "EXTRA:9:20", "MORE:17:4"})) << at;
    // The keys must end up in slots 0 and 1 wherever the child died; a key left half made may not
    // push them to higher slots.
    EXPECT_EQ(s.keys, (std::vector<std::string>{"0:KNOTE:NOTE", "1:KMORE:ID,EXTRA"})) << at;
    EXPECT_EQ(s.version, 2u) << at;
    EXPECT_EQ(rows(), (std::vector<std::string>{"1|row1|null", "2|row2|null", "3|row3|null"})) << at;
  }
  // Guards against a loop that proves nothing: there must be at least six kills, and at least one
  // must fall while the mark is set.
  EXPECT_GT(kills, 5);
  EXPECT_GT(marked, 0);
}

}  // namespace
