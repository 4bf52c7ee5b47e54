// Header and schema pages: the written bytes, reading them back, the
// checks in their order, the upgrade of old headers, and schema pages that
// do not hold together.
#include <gtest/gtest.h>

#include <functional>

#include "repository/rel_env.h"

namespace {

using rt::Rel;

// These helpers copy bytes in the host's order at offsets counted from the start of the page. They
// use memcpy because an offset need not be aligned for the type, and they do not check the offset
// against the page size.
void put16(std::vector<uint8_t> &b, size_t off, uint16_t v) { memcpy(&b[off], &v, 2); }
void put32(std::vector<uint8_t> &b, size_t off, uint32_t v) { memcpy(&b[off], &v, 4); }
uint32_t get32(const std::vector<uint8_t> &b, size_t off) { uint32_t v; memcpy(&v, &b[off], 4); return v; }
uint16_t get16(const std::vector<uint8_t> &b, size_t off) { uint16_t v; memcpy(&v, &b[off], 2); return v; }

class Meta : public ::testing::Test {
 protected:
  // Everything the pages should contain is set in the shared schema before create, which writes it
  // out. A value changed after that call would differ from the bytes on disk that the tests read.
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    rel.add_field("ID", DBGRM_T_BO_UB8, 8);
    rel.add_field("NAME", DBGRM_T_TEXT, 30);
    rel.add_field("ERROR_NUMBER", DBGRM_T_BO_SB4, 4);
    rel.add_field("THIRTY_CHARACTERS_LONG_NAME_AB", DBGRM_T_RAW, 16);
    // Surrogates on fields 1 and 2.
    set_surrogate(1, "none", 4);
    set_surrogate(2, "\xff\xff\xff\xff", 4);
    rel.rs->version = 7;
    // Objects 1 and 3 are handed out to the two keys below, so the next one is 4.
    rel.rs->nxt_key_obj = 4;
    rel.add_key(0, 1, {0});
    rel.add_key(2, 3, {2, 1});   // slot 1 stays free
    rel.rs->flags |= DBGRMMD_SF_NORESERVE;
    rel.rs->client_info1 = 0x11223344;
    rel.rs->client_info2 = 0x55667788;
    rel.rs->stamp = 0xA0B0C0D0;
    rel.rs->stamp_wrap = 0x0102;
    // 500 is the expected row count and 58 the record size, the sum of the field lengths: 8 + 30 +
    // 4 + 16.
    rel.create(500, 58);
  }
  // Flag, buffer and length have to agree, since the length says how many bytes go to the
  // surrogate page. The buffer comes from the heap of the repository's context, and n is not
  // compared with the field's length here.
  void set_surrogate(int f, const char *v, int16_t n) {
    dbgrmmdfd *fd = rel.rs->fields[f];
    fd->flags |= DBGRMMD_FD_SURROGATE;
    fd->surrogate = static_cast<uint8_t *>(dbgc_heap_alloc(repo.ctx(), size_t(n), "surrogate"));
    memcpy(fd->surrogate, v, size_t(n));
    fd->surrogate_len = n;
  }
  // Reads the metadata into a fresh handle of the same file.
  int read_into(Rel &r, uint32_t what, int32_t mode, uint16_t open = DBGRMFL_READ) {
    // Open and read share one run, so the returned number is the error of whichever step failed,
    // or 0 if both passed.
    return r.run([&] {
      dbgrmflof_open_file(repo.ctx(), r.fref(), open, 0, DBGRM_ERR_EXISTS);
      dbgrmmdrrmd_read_relation_meta_data(repo.ctx(), r.fref(), r.rh, what, mode);
    });
  }
  // Closes the creating handle's file: readers open their own.
  void run_close() { ASSERT_EQ(rel.run([&] { dbgrmflcf_close_file(repo.ctx(), rel.fref()); }), 0); }
  // rel is built from repo, so repo has to be declared first; it is then also destroyed last.
  rt::Repo repo;
  Rel rel{repo};
};

TEST_F(Meta, WrittenPagesByteForByte) {
  // Page 0 is the header, page 1 the fields, page 2 the surrogates and page 3 the keys. Their own
  // data starts at offset 20, behind the common page header.
  std::vector<uint8_t> p0 = rel.disk(0), p1 = rel.disk(1), p2 = rel.disk(2), p3 = rel.disk(3);
  for (const auto *p : {&p0, &p1, &p2, &p3}) {
    EXPECT_EQ((*p)[0], 6);
    EXPECT_EQ((*p)[1], 1);
    EXPECT_EQ((*p)[2], DBGRM_KIND_META);
    EXPECT_EQ((*p)[12] & 1, 1);
  }
  // Header.
  EXPECT_EQ(get32(p0, 20), 0x54fd78abu);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&p0[24])), "TESTREL");
  EXPECT_EQ(get32(p0, 56), 6u);
  EXPECT_EQ(get32(p0, 60), 500u);
  EXPECT_EQ(get16(p0, 64), 58u);
  // Five root page numbers, 6 to 10, one per possible key slot, are stored even though just two
  // slots hold a key. They take bytes 68 to 87, so the flags follow at 88.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(get32(p0, 68 + 4 * size_t(i)), 6u + uint32_t(i));
  EXPECT_EQ(get32(p0, 88), DBGRM_FH_NORESERVE);   // stored, no reserve
  EXPECT_EQ(get32(p0, 92), 0xA0B0C0D0u);
  EXPECT_EQ(get16(p0, 96), 0x0102u);
  EXPECT_EQ(get16(p0, 100), 10u);
  EXPECT_EQ(get32(p0, 104), 0x11223344u);
  EXPECT_EQ(get32(p0, 108), 0x55667788u);
  for (size_t i = 112; i < 4096; ++i) ASSERT_EQ(p0[i], 0) << i;
  // Fields: count, 48-byte descriptors (surrogate address written as 0),
  // version at 3384.
  EXPECT_EQ(get16(p1, 20), 4u);
  // The expected descriptor starts as zeros and is compared over its full 48 bytes, so padding and
  // the surrogate address must be zero on disk too.
  std::vector<uint8_t> want(48, 0);
  put32(want, 0, DBGRM_T_BO_SB4);
  put16(want, 4, 2);
  put16(want, 6, 4);
  memcpy(&want[8], "ERROR_NUMBER", 12);
  want[38] = DBGRM_FD_SURROGATE;
  put16(want, 44, 4);
  EXPECT_EQ(std::vector<uint8_t>(p1.begin() + 24 + 2 * 48, p1.begin() + 24 + 3 * 48), want);
  // The name area runs from byte 8 to 37 and the flag byte sits at 38, so a name of 30 characters
  // fills it and is stored without a NUL.
  EXPECT_EQ(memcmp(&p1[24 + 3 * 48 + 8], "THIRTY_CHARACTERS_LONG_NAME_AB", 30), 0);
  // The version lies behind room for 70 descriptors, whatever the field count: 24 + 70 * 48 =
  // 3384.
  EXPECT_EQ(get32(p1, 3384), 7u);
  // Surrogates in field order.
  EXPECT_EQ(memcmp(&p2[20], "none\xff\xff\xff\xff", 8), 0);
  EXPECT_EQ(p2[28], 0);
  // Keys: next object, slot count, a free slot marked -1.
  EXPECT_EQ(get16(p3, 20), 4u);
  EXPECT_EQ(get16(p3, 22), 3u);
  EXPECT_EQ(get16(p3, 24), 1u);
  // Key slots are 174 bytes apart from offset 24: object number at +0, field count at +2, field
  // indexes from +34. The key in slot 2 keeps its field order, index 2 before index 1.
  EXPECT_EQ(get16(p3, 24 + 174), 0xFFFFu);
  EXPECT_EQ(get16(p3, 24 + 2 * 174), 3u);
  EXPECT_EQ(get16(p3, 24 + 2 * 174 + 2), 2u);
  EXPECT_EQ(get16(p3, 24 + 2 * 174 + 34), 2u);
  EXPECT_EQ(get16(p3, 24 + 2 * 174 + 36), 1u);
  // Empty metadata pages: all zero behind the header.
  Rel empty(repo, "EMPTYREL");
  ASSERT_EQ(empty.run([&] {
              dbgrmflof_open_file(repo.ctx(), empty.fref(), DBGRMFL_CREATE, 6, DBGRM_ERR_EXISTS);
              dbgrmmdwrmd_write_relation_meta_data(repo.ctx(), empty.fref(), empty.rh, DBGRMMD_EMPTY);
            }),
            0)
      << empty.last_errors;
  for (uint32_t no = 0; no < 4; ++no) {
    std::vector<uint8_t> p = empty.disk(no);
    // Even an empty page carries its own number at offset 4; the zero check starts behind the page
    // header.
    EXPECT_EQ(get32(p, 4), no);
    for (size_t i = 20; i < 4096; ++i) ASSERT_EQ(p[i], 0) << no << " " << i;
  }
}

TEST_F(Meta, ReadBackGivesTheSchema) {
  run_close();
  Rel r(repo);
  ASSERT_EQ(read_into(r, DBGRMMD_HEADER | DBGRMMD_FIELDS | DBGRMMD_KEYS, DBGRMMD_READ), 0) << r.last_errors;
  const dbgrmmdrs *a = rel.rs, *b = r.rs;
  EXPECT_EQ(b->expected_rows, 500u);
  EXPECT_EQ(b->max_record_size, 58u);
  EXPECT_EQ(b->stamp, a->stamp);
  EXPECT_EQ(b->stamp_wrap, a->stamp_wrap);
  // The stamp is held twice in memory, in the shared schema and in the file reference, and the
  // read has to fill both.
  EXPECT_EQ(r.fref()->stamp, a->stamp);
  EXPECT_EQ(r.fref()->stamp_wrap, a->stamp_wrap);
  EXPECT_EQ(b->client_info1, a->client_info1);
  EXPECT_EQ(b->client_info2, a->client_info2);
  EXPECT_TRUE(b->flags & DBGRMMD_SF_NORESERVE);
  EXPECT_EQ(memcmp(b->root_dba, a->root_dba, sizeof a->root_dba), 0);
  ASSERT_EQ(b->field_cnt, 4);
  EXPECT_EQ(b->version, 7u);
  EXPECT_EQ(b->stored_version, 7u);
  for (int i = 0; i < 4; ++i) {
    const dbgrmmdfd *x = a->fields[i], *y = b->fields[i];
    EXPECT_EQ(y->type, x->type);
    EXPECT_EQ(y->idx, x->idx);
    EXPECT_EQ(y->len, x->len);
    // The string comparison also proves that the 30-character name, stored without a NUL, gets one
    // in memory.
    EXPECT_STREQ(y->name, x->name);
    EXPECT_EQ(y->flags, x->flags);
    ASSERT_EQ(y->surrogate_len, x->surrogate_len);
    if (x->flags & DBGRMMD_FD_SURROGATE) {
      EXPECT_EQ(memcmp(y->surrogate, x->surrogate, size_t(x->surrogate_len)), 0);
    }
  }
  EXPECT_EQ(b->nxt_key_obj, 4);
  EXPECT_EQ(b->key_cnt, 3);
  // Slot 1 is a hole below the key count of 3; slots 3 and 4 lie beyond the count and are marked
  // -1 as well.
  const int16_t objs[5] = {1, -1, 3, -1, -1};
  for (int s = 0; s < 5; ++s) {
    EXPECT_EQ(b->key_obj[s], objs[s]) << s;
    EXPECT_EQ(b->keys[s] != nullptr, objs[s] != -1) << s;
  }
  // Range entries: 2 x sum(width + 1) + 12.
  EXPECT_EQ(b->range_size[0], 2 * (8 + 1) + 12);
  // The key in slot 2 covers the 4-byte and the 30-byte field: 2 * (5 + 31) + 12 = 84. The single
  // 8-byte field above gives 30.
  EXPECT_EQ(b->range_size[2], 2 * ((4 + 1) + (30 + 1)) + 12);
  uint32_t version = 0;
  ASSERT_EQ(r.run([&] { dbgrmmdrv_read_version(repo.ctx(), r.fref(), &version); }), 0) << r.last_errors;
  EXPECT_EQ(version, 7u);
}

// One way to spoil the pages, with the error for each read mode. Damaged pages give 48210 for
// reading and 48259 for writing, while a file that is intact but does not fit gives the same
// number in both modes.
struct Damage {
  const char *what;
  std::function<void(std::vector<uint8_t> *pages)> apply;   // pages 0..3
  int read_err, write_err;
};

TEST_F(Meta, ChecksInOrderAndDamagedSchemas) {
  run_close();
  const std::vector<uint8_t> orig[4] = {rel.disk(0), rel.disk(1), rel.disk(2), rel.disk(3)};
  const Damage cases[] = {
      {"zero header", [](std::vector<uint8_t> *p) { std::fill(p[0].begin() + 20, p[0].end(), 0); }, 48210, 48259},
      {"corrupt mark", [](std::vector<uint8_t> *p) { p[2][3] = 0xA5; }, 48210, 48259},
      {"page number", [](std::vector<uint8_t> *p) { put32(p[3], 4, 9); }, 48210, 48259},
      {"magic", [](std::vector<uint8_t> *p) { put32(p[0], 20, 0x12345678); }, 48227, 48227},
      {"name", [](std::vector<uint8_t> *p) { p[0][30] = 'X'; }, 48227, 48227},
      {"version 3", [](std::vector<uint8_t> *p) { put32(p[0], 56, 3); }, 48241, 48241},
      {"version 7", [](std::vector<uint8_t> *p) { put32(p[0], 56, 7); }, 48241, 48241},
      {"platform", [](std::vector<uint8_t> *p) { put16(p[0], 100, 11); }, 48227, 48227},
      {"migrating", [](std::vector<uint8_t> *p) { put32(p[0], 88, DBGRM_FH_MIGRATING); }, 48253, 48253},
      {"71 fields", [](std::vector<uint8_t> *p) { put16(p[1], 20, 71); }, 48210, 48259},
      {"6 key slots", [](std::vector<uint8_t> *p) { put16(p[3], 22, 6); }, 48210, 48259},
      {"key of 0 fields", [](std::vector<uint8_t> *p) { put16(p[3], 24 + 2, 0); }, 48210, 48259},
      {"key of 6 fields", [](std::vector<uint8_t> *p) { put16(p[3], 24 + 2, 6); }, 48210, 48259},
      {"key field 4 of 4", [](std::vector<uint8_t> *p) { put16(p[3], 24 + 34, 4); }, 48210, 48259},
      {"negative key field", [](std::vector<uint8_t> *p) { put16(p[3], 24 + 34, 0xFFFF); }, 48210, 48259},
      {"surrogate longer than its field",
       [](std::vector<uint8_t> *p) { put16(p[1], 24 + 2 * 48 + 44, 5); }, 48210, 48259},
      {"surrogates past page 2",
       [](std::vector<uint8_t> *p) {
         // The field is made as long as its surrogate, so the check of a surrogate against its
         // field passes. Page 2 has 4096 - 20 = 4076 bytes for data, and 4 + 4 + 4076 = 4084 no
         // longer fits.
         put16(p[1], 24 + 3 * 48 + 6, 4076);
         p[1][24 + 3 * 48 + 38] = DBGRM_FD_SURROGATE;
         put16(p[1], 24 + 3 * 48 + 44, 4076);
       },
       48210, 48259},
  };
  for (const Damage &d : cases) {
    SCOPED_TRACE(d.what);
    for (int32_t mode : {DBGRMMD_READ, DBGRMMD_WRITE}) {
      // The damage is done to copies and all four pages are written back, so no case inherits the
      // damage of the one before.
      std::vector<uint8_t> pages[4] = {orig[0], orig[1], orig[2], orig[3]};
      d.apply(pages);
      for (uint32_t i = 0; i < 4; ++i) rel.put_disk(i, pages[i]);
      Rel r(repo);
      // The file is opened for reading in both rounds; the mode given to the metadata read alone
      // picks the error.
      EXPECT_EQ(read_into(r, DBGRMMD_HEADER | DBGRMMD_FIELDS | DBGRMMD_KEYS, mode), mode == 1 ? d.read_err : d.write_err)
          << r.last_errors;
    }
  }
  // A reader that accepts a migration takes the file.
  std::vector<uint8_t> p0 = orig[0];
  // This is the same mark that gave 48253 in the "migrating" case; the added DBGRMMD_MIGRATION is
  // what lets the read pass.
  put32(p0, 88, DBGRM_FH_MIGRATING);
  rel.put_disk(0, p0);
  Rel r(repo);
  EXPECT_EQ(read_into(r, DBGRMMD_HEADER | DBGRMMD_MIGRATION, DBGRMMD_READ), 0) << r.last_errors;
}

TEST_F(Meta, OldHeadersAreUpgradedAndWrittenOnlyForWriting) {
  run_close();
  const std::vector<uint8_t> orig = rel.disk(0);
  for (uint32_t from : {4u, 5u}) {
    SCOPED_TRACE(from);
    for (uint16_t open : {uint16_t(DBGRMFL_READ), uint16_t(DBGRMFL_RDWR)}) {
      std::vector<uint8_t> p0 = orig;
      put32(p0, 56, from);
      if (from == 4) put16(p0, 100, 0);   // a version-4 header has no platform yet
      rel.put_disk(0, p0);
      Rel r(repo);
      ASSERT_EQ(read_into(r, DBGRMMD_HEADER, open == DBGRMFL_RDWR ? 2 : 1, open), 0) << r.last_errors;
      // The old page still holds 0x11223344 and 0x55667788 at these places. The upgrade must put
      // its defaults there and not take over what an older header has in those bytes.
      EXPECT_EQ(r.rs->client_info1, 0x10000u);
      EXPECT_EQ(r.rs->client_info2, 0xFFFFFFFFu);
      std::vector<uint8_t> now = rel.disk(0);
      EXPECT_EQ(get32(now, 56), open == DBGRMFL_RDWR ? 6u : from);
      if (open == DBGRMFL_RDWR) {
        // The same reference opened again for reading only: the upgrade
        // is used but not written, and the read succeeds.
        rel.put_disk(0, p0);
        EXPECT_EQ(r.run([&] {
                    // The share is freed first so that the second read fills it anew from the old
                    // header just put back.
                    dbgrmmdfs_free_share(repo.ctx(), r.rs);
                    dbgrmflcf_close_file(repo.ctx(), r.fref());
                    dbgrmflof_open_file(repo.ctx(), r.fref(), DBGRMFL_READ, 0, DBGRM_ERR_EXISTS);
                    dbgrmmdrrmd_read_relation_meta_data(repo.ctx(), r.fref(), r.rh, DBGRMMD_HEADER, DBGRMMD_READ);
                  }),
                  0)
            << r.last_errors;
        // The flag is left from the earlier open for writing, so it does not tell whether this
        // open may write. The version on disk, still the old one, shows that nothing was written.
        EXPECT_TRUE(r.fref()->flags & DBGRMFL_WRITE);
        EXPECT_EQ(get32(rel.disk(0), 56), from);
        EXPECT_EQ(r.rs->client_info1, 0x10000u);
        // now was read before the old page was put back, so these checks look at the header
        // written by the first read.
        EXPECT_EQ(get16(now, 100), 10u);
        EXPECT_EQ(get32(now, 104), 0x10000u);
        EXPECT_EQ(get32(now, 108), 0xFFFFFFFFu);
      }
    }
  }
}

}  // namespace
