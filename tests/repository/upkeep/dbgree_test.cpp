// Relation export files: the exact bytes the writer makes, a round trip of
// every field type, and the reader's refusals of foreign bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/repository/upkeep/dbgree.h"
#include "diag/home/dbgrf.h"
#include "diag/home/dbgrfr.h"
#include "diag/repository/engine/dbgrmf.h"
#include "platform/nls/ldi.h"
#include "repository/repo_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two hex digits and a space for each byte, so {0x01, 0xFF} gives "01 FF". Expected strings are
// written in the same form, with no space at the end.
std::string hex(const Bytes &b) {
  std::string s;
  // Exactly two digits, the space and the terminating NUL.
  char t[4];
  for (uint8_t c : b) {
    snprintf(t, sizeof t, "%02X ", c);
    s += t;
  }
  // Empty input must skip this, since pop_back on an empty string is undefined. It then gives "",
  // which the zero-length steps of the import reader test compare with.
  if (!s.empty()) s.pop_back();
  return s;
}

// Fixture for the export tests. The helpers default to the same file name, so bytes laid down by
// put() or by a writing with_file() are what file() and a later reading with_file() see. Each test
// gets its own fixture object, and so its own repo and errors.
class ExportFile : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works on a repository that
  // did not open.
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  fileloc loc(const char *name = "t.dmp") {
    fileloc fl{};
    // EXPECT rather than ASSERT: the fatal form returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &fl.path, repo.tmp().c_str(), nullptr), 1);
    EXPECT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &fl.file, name), 1);
    return fl;
  }
  std::string path(const char *name = "t.dmp") { return repo.tmp() + "/" + name; }
  // A file that cannot be opened reads as empty, so a missing file shows up as a mismatch in the
  // caller's comparison.
  Bytes file(const char *name = "t.dmp") {
    std::ifstream f(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  // Replaces whatever the file held. The stream is a temporary, so it is flushed and closed before
  // put() returns and the reader finds all the bytes.
  void put(const Bytes &b, const char *name = "t.dmp") {
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char *>(b.data()), b.size());
  }
  // Runs body on the file opened for writing (or reading); 0 or the newest
  // error number, the stack text kept in errors.
  template <class F>
  int with_file(bool write, F &&body) {
    fileloc fl = loc();
    filedesc fd{};
    // Truncation means that a second writing call in one test starts from an empty file, so file()
    // shows the bytes of the last call alone.
    uint32_t flags = write ? DBGRF_OF_CREATE | DBGRF_OF_TRUNC : DBGRF_OF_READ | DBGRF_OF_SOFTEOF;
    // A failed open returns -1, which matches neither the 0 of success nor any error number the
    // tests expect.
    if (!dbgrfosf_open_stream_file(ctx(), &fl, flags, &fd)) {
      ADD_FAILURE() << repo.take_errors();
      return -1;
    }
    int err = 0;
    // Without this, the text of an earlier call in the same test could satisfy a later search in
    // errors.
    errors.clear();
    // An error raised in body ends it at that point and lands in the second lambda. The number and
    // the stack text are both taken there, while the error is being handled. A failed ASSERT
    // inside body returns from body alone, and the test itself goes on.
    kge_protect(repo.gp(), [&] { body(&fd); },
                [&](int e) {
                  err = kgegec(repo.gp(), 1);
                  (void)e;
                  errors = kge_stack_text(repo.gp());
                });
    kgeres_where(repo.gp(), "test");
    // Reached with or without an error. It closes the descriptor as body left it, so a body that
    // works on a copy has to store the copy back into *fd.
    dbgrfcf_close_file(ctx(), &fd);
    return err;
  }
  rt::Repo repo;
  std::string errors;
};

// A timestamp record with a fixed zone, from its array form.
ldidate stamp() {
  // The array form has 13 bytes and becomes a 20-byte ldidate in memory. The third byte is the
  // month, here 12; the hostile input test uses 13 in that place to get a refusal.
  const uint8_t arr[13] = {0x1B, 0x72, 12, 15, 9, 30, 5, 0x07, 0x5B, 0xCD, 0x15, 21, 60};
  ldidate d{};
  EXPECT_EQ(LdiDateFromArray(arr, LDI_TSTZ, 9, 0, &d, 0), 0);
  return d;
}

// Fixes the layout of a full export: header, fields, keys, sequence, rows, end mark. Numbers go
// out high byte first whatever the host's order, so the sequence 0x0102030405060708 appears as 01
// to 08.
TEST_F(ExportFile, FullHeaderKeysAndValuesByteForByte) {
  uint32_t surr = 7;
  // The surrogate is given by pointer and length in host form and comes out as 00 04 00 00 00 07.
  // A null pointer with length 0 writes just the length, 00 00.
  dbgree_fdef f[2] = {{DBGRM_T_UB4, 4, "ID", 0, &surr, 4}, {DBGRM_T_TEXT, 9, "NM", 1, nullptr, 0}};
  // There are four key slots and each leaves a trace in the file: a used one its number, fields
  // and name, an empty one just FF FF.
  dbgree_kdef k[4] = {{0, 1, {0}, "PK"}, {0xFFFF, 0, {}, nullptr}, {0xFFFF, 0, {}, nullptr},
                      {0xFFFF, 0, {}, nullptr}};
  uint32_t one = 1;
  const char *nm = "ab";
  uint8_t buf[DBGREE_ROWBUF];
  uint32_t types[2] = {DBGRM_T_UB4, DBGRM_T_TEXT};
  ASSERT_EQ(with_file(true, [&](filedesc *fd) {
              dbgree_put_header(ctx(), fd, 0, "rel", 2, 3, f, 1, k);
              dbgree_put_seq(ctx(), fd, 0x0102030405060708ull);
              const void *v1[2] = {&one, nm};
              uint16_t l1[2] = {4, 2};
              dbgree_put_row(ctx(), fd, 2, types, v1, l1, buf);
              // A NULL is a value of length 0 and is written as 00 00 with nothing after it.
              const void *v2[2] = {&one, nullptr};
              uint16_t l2[2] = {4, 0};
              dbgree_put_row(ctx(), fd, 2, types, v2, l2, buf);
              dbgree_put_end(ctx(), fd);
            }),
            0)
      << errors;
  // The closing 7F FF stands where the next row's first length would be. It cannot be mistaken for
  // one, because it reads as 32767 and the reader refuses values already at 4097 bytes.
  EXPECT_EQ(hex(file()),
            "00 04 03 72 65 6C 02 00 00 00 03 "              // version, name, F, relation version
            "03 00 04 00 02 49 44 00 00 04 00 00 00 07 "     // ID UB4, NOT NULL, surrogate 7
            "09 00 09 00 02 4E 4D 01 00 00 "                 // NM TEXT(9), nullable
            "00 01 00 00 00 01 00 00 00 02 50 4B FF FF FF FF FF FF "  // one key, slot 0, three empty
            "01 02 03 04 05 06 07 08 "                        // sequence
            "00 04 00 00 00 01 00 02 61 62 "                 // row (1, 'ab')
            "00 04 00 00 00 01 00 00 "                       // row (1, NULL)
            "7F FF");
}

TEST_F(ExportFile, EmptyRepairExportAndIntegerWidths) {
  ASSERT_EQ(with_file(true, [&](filedesc *fd) {
              // A repair export has 02 as its first byte and its header stops after the name: no
              // field count, relation version, fields or keys. The zeros and null pointers passed
              // here therefore leave nothing in the file.
              dbgree_put_header(ctx(), fd, 1, "R", 0, 0, nullptr, 0, nullptr);
              dbgree_put_seq(ctx(), fd, 9);
              dbgree_put_end(ctx(), fd);
            }),
            0)
      << errors;
  EXPECT_EQ(hex(file()), "02 04 01 52 00 00 00 00 00 00 00 09 7F FF");

  uint64_t u8 = 1;
  int64_t s8 = -2;
  int32_t s4 = -3;
  uint32_t types[3] = {DBGRM_T_UB8, DBGRM_T_SB8, DBGRM_T_SB4};
  uint8_t buf[DBGREE_ROWBUF];
  ASSERT_EQ(with_file(true, [&](filedesc *fd) {
              const void *v[3] = {&u8, &s8, &s4};
              uint16_t l[3] = {8, 8, 4};
              dbgree_put_row(ctx(), fd, 3, types, v, l, buf);
            }),
            0);
  // Signed values go out as two's complement at their own width: -2 in eight bytes ends in FE, -3
  // in four bytes ends in FD.
  EXPECT_EQ(hex(file()),
            "00 08 00 00 00 00 00 00 00 01 00 08 FF FF FF FF FF FF FF FE 00 04 FF FF FF FD");
}

// Every type written and read back, with NULLs and the longest text.
TEST_F(ExportFile, RoundTripOfEveryType) {
  // All eight bytes differ, so any swap of bytes shows. The signed and 32-bit values below sit at
  // the ends of their ranges.
  uint64_t ub8 = 0xFEDCBA9876543210ull, seq = 42;
  int64_t sb8 = INT64_MIN;
  uint32_t ub4 = 4294967295u;
  int32_t sb4 = INT32_MIN;
  uint8_t jnum[3] = {0xC1, 0x02, 0x03}, jdat[7] = {0x1B, 0x72, 1, 2, 3, 4, 5}, raw[5] = {0, 1, 0, 2, 0};
  ldidate tim = stamp();
  // A text field's size includes its terminator, so 3800 characters are the most that a field of
  // 3801 can hold.
  std::string text(3801 - 1, 't');
  filehdl fh{};
  std::string loc = "<HVD_HOME>/incident/f.trc#4096";
  // A BFILE has a handle in memory and locator text in the file. The handle is built from text
  // here, and after the read it is turned back into text for comparison.
  ASSERT_EQ(dbgrfcfb_convert_filehdl_bfile(ctx(), DBGRF_CFB_FROM_TEXT, &fh, loc.data()), 1)
      << repo.take_errors();

  const uint8_t types[] = {DBGRM_T_UB8, DBGRM_T_SB8, DBGRM_T_UB4, DBGRM_T_SB4,  DBGRM_T_SEQ,  DBGRM_T_JNUM,
                           DBGRM_T_JDAT, DBGRM_T_JTIM, DBGRM_T_TEXT, DBGRM_T_RAW, DBGRM_T_BFILE, DBGRM_T_TEXT};
  const uint16_t sizes[] = {8, 8, 4, 4, 8, 22, 7, 20, 3801, 10, 808, 20};
  const void *vals[] = {&ub8, &sb8, &ub4, &sb4, &seq, jnum, jdat, &tim, text.data(), raw, &fh, nullptr};
  const uint16_t lens[] = {8, 8, 4, 4, 8, 3, 7, 20, uint16_t(text.size()), 5, 808, 0};
  // This equals the number of elements because each type takes one byte. It would be wrong if
  // types had wider elements.
  constexpr uint32_t N = sizeof types;
  // The writer takes the types as 32-bit values and the reader takes them as bytes, hence the
  // second array.
  uint32_t t32[N];
  for (uint32_t i = 0; i < N; ++i) t32[i] = types[i];
  uint8_t buf[DBGREE_ROWBUF];
  ASSERT_EQ(with_file(true, [&](filedesc *fd) {
              dbgree_put_seq(ctx(), fd, 5);
              dbgree_put_row(ctx(), fd, N, t32, vals, lens, buf);
              // All NULL.
              uint16_t none[N] = {};
              // The value pointers are still set. The zero lengths alone make every field NULL.
              dbgree_put_row(ctx(), fd, N, t32, vals, none, buf);
              dbgree_put_end(ctx(), fd);
            }),
            0)
      << errors;

  alignas(8) uint8_t rb[DBGREE_ROWBUF];
  void *got[N];
  uint16_t gl[N];
  ASSERT_EQ(with_file(false, [&](filedesc *fd) {
              EXPECT_EQ(dbgree_get_seq(ctx(), fd), 5u);
              ASSERT_EQ(dbgree_get_row(ctx(), fd, N, types, sizes, rb, got, gl), 1);
              for (uint32_t i = 0; i < N; ++i) {
                SCOPED_TRACE(i);
                // Values are laid out one after another in rb, and odd lengths such as the 3-byte
                // number or 5-byte raw must not leave the next one misaligned.
                EXPECT_EQ(reinterpret_cast<uintptr_t>(got[i]) % 4, 0u);
                if (types[i] == DBGRM_T_BFILE) {
                  EXPECT_EQ(gl[i], 808);
                  filehdl back;
                  memcpy(&back, got[i], sizeof back);
                  char t[DBGRF_BFILE_BUF + 1] = {};
                  ASSERT_EQ(dbgrfcfb_convert_filehdl_bfile(ctx(), DBGRF_CFB_TO_TEXT, &back, t), 1);
                  EXPECT_EQ(std::string(t), loc);
                  continue;
                }
                ASSERT_EQ(gl[i], lens[i]);
                // A NULL has no bytes to compare, and its entry in vals may be a null pointer,
                // which must not go to memcmp.
                if (lens[i]) {
                  EXPECT_EQ(memcmp(got[i], vals[i], lens[i]), 0);
                }
              }
              ASSERT_EQ(dbgree_get_row(ctx(), fd, N, types, sizes, rb, got, gl), 1);
              for (uint32_t i = 0; i < N; ++i) EXPECT_EQ(gl[i], 0) << i;
              // The end mark gives 0 where a row gives 1, which is how a reading loop knows when
              // to stop.
              EXPECT_EQ(dbgree_get_row(ctx(), fd, N, types, sizes, rb, got, gl), 0);
            }),
            0)
      << errors;
}

// A row's file form may be larger than one value's limit.
TEST_F(ExportFile, RowsLargerThanOneValueRoundTrip) {
  std::string a(4000, 'a'), b(4000, 'b');
  uint32_t t32[3] = {DBGRM_T_RAW, DBGRM_T_RAW, DBGRM_T_UB8};
  const uint8_t types[3] = {DBGRM_T_RAW, DBGRM_T_RAW, DBGRM_T_UB8};
  const uint16_t sizes[3] = {4000, 4000, 8};
  uint64_t x = 9;
  const void *vals[3] = {a.data(), b.data(), &x};
  const uint16_t lens[3] = {4000, 4000, 8};
  uint8_t buf[DBGREE_ROWBUF];
  ASSERT_EQ(with_file(true, [&](filedesc *fd) { dbgree_put_row(ctx(), fd, 3, t32, vals, lens, buf); }), 0) << errors;
  // Three 2-byte lengths and 8008 bytes of values make 8014. Each value is below the 4096 limit,
  // though the row as a whole is far above it.
  EXPECT_EQ(file().size(), 3u * 2 + 4000 + 4000 + 8);
  alignas(8) uint8_t rb[DBGREE_ROWBUF];
  void *got[3];
  uint16_t gl[3];
  ASSERT_EQ(with_file(false, [&](filedesc *fd) {
              ASSERT_EQ(dbgree_get_row(ctx(), fd, 3, types, sizes, rb, got, gl), 1);
              EXPECT_EQ(std::string(static_cast<char *>(got[1]), gl[1]), b);
              EXPECT_EQ(*static_cast<uint64_t *>(got[2]), 9u);
            }),
            0)
      << errors;
}

// Reads a header (and the keys of a full export) and one row of a UB4, a
// TEXT(5) and a JTIM field.
struct Hostile {
  const char *what;
  Bytes bytes;
  bool header;           // the bytes are a header, else one row
  int err;               // 0: accepted
  // For accepted cases this is "", which find() locates in any string, so the same check serves
  // both outcomes.
  const char *text;      // in the error stack
};

// A full header of version 4 for relation "R" with F nullable UB4 fields named "A". It stops
// before the keys, so a caller can append its own. With F at least 1, the last two bytes are the
// last field's surrogate length, which is 0.
Bytes full_header(uint8_t F) {
  Bytes b = {0x00, 0x04, 0x01, 'R', F, 0, 0, 0, 1};
  for (uint8_t i = 0; i < F; ++i) {
    Bytes d = {3, 0, 4, 0, 1, 'A', 1, 0, 0};
    b.insert(b.end(), d.begin(), d.end());
  }
  return b;
}

TEST_F(ExportFile, HostileInputIsRefused) {
  Bytes name31 = {0x00, 0x04, 31};
  name31.insert(name31.end(), 31, 'N');
  Bytes fname31 = {0x00, 0x04, 0x01, 'R', 1, 0, 0, 0, 1, 3, 0, 4, 0, 31};
  fname31.insert(fname31.end(), 31, 'F');
  Bytes surr = full_header(1);
  // Overwrites that last length with 0x1001, one above the limit. No surrogate bytes need to
  // follow, as the length itself is refused.
  surr[surr.size() - 2] = 0x10;  // surrogate length 4097
  surr[surr.size() - 1] = 0x01;
  Bytes big = {0x10, 0x01};
  big.insert(big.end(), 4097, 'x');
  const uint8_t badtim[13] = {0x1B, 0x72, 13, 1, 0, 0, 0, 0, 0, 0, 0, 20, 60};  // month 13
  // Valid UB4 and TEXT values come first, so that the reader gets as far as the timestamp, whose
  // length of 13 is right and whose content is not.
  Bytes tim = {0x00, 0x04, 0, 0, 0, 1, 0x00, 0x01, 'a', 0x00, 13};
  tim.insert(tim.end(), badtim, badtim + 13);
  Bytes keys = full_header(1);
  Bytes k = {0, 1, 0, 0, 0, 1, 0, 0, 0, 31};  // key count 1, slot 0, one field, name 31
  keys.insert(keys.end(), k.begin(), k.end());
  // Where the bytes stop decides the error. With nothing left at the start of an item it is end of
  // file: an empty file, or a row that stops after its first whole value. Inside an item it is a
  // short read, as with a UB4 that announces 4 bytes and has 2. Several refused cases end right
  // after the bad length, which shows that it is checked before the data is read.
  const Hostile cases[] = {
      {"version 5", {0x00, 0x05, 0x01, 'R'}, true, DBGREE_ERR_VERSION, "48508"},
      {"version 2", {0x02, 0x02}, true, DBGREE_ERR_VERSION, "48508"},
      {"version 3 accepted", {0x00, 0x03, 0x01, 'R', 1, 0, 0, 0, 0, 3, 0, 4, 0, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       true, 0, ""},
      {"other variant is full", {0x07, 0x04, 0x01, 'R', 1, 0, 0, 0, 0, 3, 0, 4, 0, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       true, 0, ""},
      {"name 31", name31, true, DBGREE_ERR_LIMIT, "relation name length"},
      {"F 0", {0x00, 0x04, 0x01, 'R', 0}, true, DBGREE_ERR_LIMIT, "field count"},
      {"F 71", {0x00, 0x04, 0x01, 'R', 71}, true, DBGREE_ERR_LIMIT, "field count"},
      {"field name 31", fname31, true, DBGREE_ERR_LIMIT, "field name length"},
      {"surrogate 4097", surr, true, DBGREE_ERR_LIMIT, "value length"},
      {"key name 31", keys, true, DBGREE_ERR_LIMIT, "key name length"},
      {"end before name", {0x00, 0x04, 0x05, 'R'}, true, DBGREE_ERR_SHORTREAD, "48501"},
      {"empty file", {}, true, DBGRF_ERR_EOF, "48102"},
      {"value 4097", big, false, DBGREE_ERR_LIMIT, "value length"},
      {"UB4 of 8 bytes", {0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 1}, false, DBGREE_ERR_LIMIT, "integer length"},
      {"UB4 of 2 bytes", {0x00, 0x02, 0, 1}, false, DBGREE_ERR_LIMIT, "integer length"},
      {"text over the field is cut", {0x00, 0x04, 0, 0, 0, 1, 0x00, 0x06, 'a', 'b', 'c', 'd', 'e', 'f', 0x00, 0x00},
       false, 0, ""},
      {"bad timestamp", tim, false, 48001, "dbgreir_import_relation_1"},
      {"timestamp of 14", {0x00, 0x04, 0, 0, 0, 1, 0x00, 0x00, 0x00, 0x0E}, false, DBGREE_ERR_LIMIT,
       "timestamp length"},
      {"row ends early", {0x00, 0x04, 0, 0, 0, 1}, false, DBGRF_ERR_EOF, "48102"},
      {"value ends early", {0x00, 0x04, 0, 0}, false, DBGREE_ERR_SHORTREAD, "48501"},
  };
  const uint8_t types[3] = {DBGRM_T_UB4, DBGRM_T_TEXT, DBGRM_T_JTIM};
  const uint16_t sizes[3] = {4, 5, 20};
  for (const Hostile &c : cases) {
    SCOPED_TRACE(c.what);
    put(c.bytes);
    alignas(8) uint8_t rb[DBGREE_ROWBUF];
    void *v[3];
    uint16_t l[3];
    int err = with_file(false, [&](filedesc *fd) {
      if (c.header) {
        dbgree_hdr h;
        dbgree_get_header(ctx(), fd, &h);
        // Keys are present in full exports alone. The first byte 07 is not a repair either, so
        // that case goes on to read them.
        if (!dbgree_is_repair(&h)) dbgree_get_keys(ctx(), fd);
      } else {
        // Refused rows raise inside this call and never reach the length check below. It runs for
        // the text case: "abcdef" in a field of 5 keeps "abcd" and the terminator.
        ASSERT_EQ(dbgree_get_row(ctx(), fd, 3, types, sizes, rb, v, l), 1);
        EXPECT_EQ(l[1], 4);  // cut to the field's size less its terminator
      }
    });
    EXPECT_EQ(err, c.err) << errors;
    EXPECT_NE(errors.find(c.text), std::string::npos) << errors;
  }
}

TEST_F(ExportFile, BfileAndRowBufferLimits) {
  const uint8_t types[2] = {DBGRM_T_BFILE, DBGRM_T_RAW};
  const uint16_t sizes[2] = {808, 4096};
  // Builds a row of two values, each behind a 2-byte length with the high byte first: 10 bytes get
  // 00 0A, 4096 get 10 00. An empty vector gives 00 00, a NULL.
  auto row = [](const Bytes &a, const Bytes &b) {
    Bytes r = {uint8_t(a.size() >> 8), uint8_t(a.size())};
    r.insert(r.end(), a.begin(), a.end());
    r.push_back(uint8_t(b.size() >> 8));
    r.push_back(uint8_t(b.size()));
    r.insert(r.end(), b.begin(), b.end());
    return r;
  };
  std::string s = "<HVD_HOME>/incident/f.trc#0";
  Bytes ok(s.begin(), s.end());
  // The NUL is part of the value and counts in its length. The nonul case has the same text
  // without it and is refused.
  ok.push_back(0);
  Bytes nonul(s.begin(), s.end());
  // This one does end in a NUL, so it is not refused for the same reason as nonul.
  Bytes long529(528, 'a');
  long529.push_back(0);
  // Well formed as a value, but its path lies outside the home, so it gets 48107 and not the limit
  // error.
  std::string etc = "/etc/passwd#0";
  Bytes outside(etc.begin(), etc.end());
  outside.push_back(0);
  struct Case {
    const char *what;
    Bytes bytes;
    int err;
    const char *text;
  } cases[] = {
      {"locator", row(ok, Bytes(10, 'r')), 0, ""},
      {"no NUL", row(nonul, {}), DBGREE_ERR_LIMIT, "BFILE value"},
      {"529 bytes", row(long529, {}), DBGREE_ERR_LIMIT, "BFILE value"},
      {"outside the home", row(outside, {}), 48107, "48107"},
      // 816 bytes of handle, aligned, then 4096 bytes of raw: within 8192.
      {"fits", row(ok, Bytes(4096, 'r')), 0, ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    put(c.bytes);
    alignas(8) uint8_t rb[DBGREE_ROWBUF];
    void *v[2];
    uint16_t l[2];
    int err = with_file(false, [&](filedesc *fd) {
      ASSERT_EQ(dbgree_get_row(ctx(), fd, 2, types, sizes, rb, v, l), 1);
      EXPECT_EQ(l[0], 808);
    });
    EXPECT_EQ(err, c.err) << errors;
    EXPECT_NE(errors.find(c.text), std::string::npos) << errors;
  }
  // Many large values overflow the row buffer.
  uint8_t rtypes[3] = {DBGRM_T_RAW, DBGRM_T_RAW, DBGRM_T_RAW};
  uint16_t rsizes[3] = {4096, 4096, 4096};
  // 4000, 4000 and 256 bytes make 8256, more than the 8192 of the row buffer, though each value
  // fits its own field. row() builds two values, so the third is appended by hand with its length
  // 01 00.
  Bytes three = row(Bytes(4000, 'a'), Bytes(4000, 'b'));
  three.insert(three.end(), {0x01, 0x00});
  three.insert(three.end(), 256, 'c');
  put(three);
  alignas(8) uint8_t rb[DBGREE_ROWBUF];
  void *v[3];
  uint16_t l[3];
  EXPECT_EQ(with_file(false, [&](filedesc *fd) { dbgree_get_row(ctx(), fd, 3, rtypes, rsizes, rb, v, l); }),
            DBGREE_ERR_LIMIT);
  EXPECT_NE(errors.find("row size"), std::string::npos) << errors;
  // A value longer than its target field.
  put(row(Bytes(11, 'a'), {}));
  uint8_t t1[1] = {DBGRM_T_RAW};
  uint16_t s1[1] = {10};
  EXPECT_EQ(with_file(false, [&](filedesc *fd) { dbgree_get_row(ctx(), fd, 1, t1, s1, rb, v, l); }),
            DBGREE_ERR_LIMIT);
}

// A short write is 48500 with the counts.
TEST_F(ExportFile, ShortWriteIsReported) {
  static sdbgrfu_faults hooks{};
  // Lets through half of what was asked and reports no error, so the 8-byte sequence comes up 4
  // bytes short. The writer has to notice this from the count.
  hooks.write = [](int, size_t *len) {
    *len = *len / 2;
    return 0;
  };
  int err = with_file(true, [&](filedesc *fd) {
    // Set after the open and put back before the close, so that only the write under test meets
    // the hook.
    const sdbgrfu_faults *old = sdbgrfu_set_faults(&hooks);
    // The raise would skip the restoring line below, so the handler restores the old hooks first
    // and then raises again for with_file() to record.
    kge_protect(repo.gp(), [&] { dbgree_put_seq(ctx(), fd, 1); }, [&](int) {
      sdbgrfu_set_faults(old);
      kgerse(repo.gp());
    });
    sdbgrfu_set_faults(old);
  });
  EXPECT_EQ(err, DBGREE_ERR_SHORTWRITE) << errors;
  EXPECT_NE(errors.find("48500"), std::string::npos);
}

// The text steps copy bytes as they are: exactly the length, no terminator,
// no conversion, whatever the bytes; nothing around them is touched.
TEST_F(ExportFile, TextStepsKeepBytesAsTheyAre) {
  // The inner NUL case gives its length explicitly, because a string built from the literal alone
  // would end at the NUL.
  struct Case {
    const char *what;
    std::string text;
  } cases[] = {{"empty", ""}, {"ascii", "incident"}, {"high bytes", "\xC3\xA9t\xE9\xFF"},
               {"inner NUL", std::string("a\0b", 3)}, {"long", std::string(3800, 'q')}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t n = uint32_t(c.text.size());
    // One guard byte on each side of the target. For the empty text the two guards are neighbours
    // and both must survive.
    Bytes dst(n + 2, 0xEE);
    dbgrewts_write_text_string(dst.data() + 1, c.text.data(), n);
    EXPECT_EQ(dst.front(), 0xEE);
    EXPECT_EQ(dst.back(), 0xEE);
    EXPECT_EQ(std::string(dst.begin() + 1, dst.end() - 1), c.text);

    // The conversion works in place and may change the length, so it gets copies and both are
    // checked afterwards.
    std::string conv = c.text;
    uint16_t len = uint16_t(n);
    dbgrects_convert_text_string(ctx(), conv.data(), &len);
    EXPECT_EQ(len, n);
    EXPECT_EQ(conv, c.text);
  }
}

// The export's byte writer puts every byte of each call in order, and a
// write the file layer cannot complete is 48500.
TEST_F(ExportFile, ExportByteWriterThroughTheState) {
  auto state = std::make_unique<dbgreexst>();
  dbgreexst *st = state.get();
  int err = with_file(true, [&](filedesc *fd) {
    // The writer uses the descriptor inside the state. It is copied in here and back at the end,
    // so that with_file() closes it as the writer left it.
    st->fd = *fd;
    const char a[] = "ab", b[] = {0, 1, 2, char(0xFF)};
    dbgreewb_write_bytes(ctx(), st, a, 2);
    // A write of length 0 adds nothing and raises nothing, and the next write follows directly on
    // the first.
    dbgreewb_write_bytes(ctx(), st, b, 0);
    dbgreewb_write_bytes(ctx(), st, b, 4);
    *fd = st->fd;
  });
  EXPECT_EQ(err, 0) << errors;
  EXPECT_EQ(hex(file()), "61 62 00 01 02 FF");

  static sdbgrfu_faults full{};
  // Here the write fails outright with an errno, yet the caller sees the same error number as for
  // a write cut short.
  full.write = [](int, size_t *) { return ENOSPC; };
  err = with_file(true, [&](filedesc *fd) {
    st->fd = *fd;
    const sdbgrfu_faults *old = sdbgrfu_set_faults(&full);
    // Catches the error so that the hooks and the descriptor are restored first. The kgerse below
    // then passes it on to with_file().
    int e = dbgc_protect(ctx(), [&] { dbgreewb_write_bytes(ctx(), st, "xyz", 3); });
    sdbgrfu_set_faults(old);
    *fd = st->fd;
    if (e) kgerse(repo.gp());
  });
  EXPECT_EQ(err, DBGREE_ERR_SHORTWRITE) << errors;
}

// The import's reader gives what was asked, less only at the end of the
// file, and passes a failed read on.
TEST_F(ExportFile, ImportReaderThroughTheState) {
  put(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  auto state = std::make_unique<dbgreimst>();
  dbgreimst *st = state.get();
  // The fourth step asks for 10 with 5 left and gets 5. The last asks at the end of the file and
  // gets 0, without an error.
  struct Step {
    uint32_t ask, got;
    const char *bytes;
  } steps[] = {{0, 0, ""}, {4, 4, "01 02 03 04"}, {1, 1, "05"}, {10, 5, "06 07 08 09 0A"}, {3, 0, ""}};
  int err = with_file(false, [&](filedesc *fd) {
    st->fd = *fd;
    for (const Step &s : steps) {
      SCOPED_TRACE(s.ask);
      // The spare byte shows whether the reader writes past what it returns. On a short read,
      // buf[len] lies inside the requested range and must be untouched as well.
      Bytes buf(s.ask + 1, 0xEE);
      uint32_t len = s.ask;
      dbgreirf_imp_read_file(ctx(), st, buf.data(), &len);
      EXPECT_EQ(len, s.got);
      EXPECT_EQ(hex(Bytes(buf.begin(), buf.begin() + len)), s.bytes);
      EXPECT_EQ(buf[len], 0xEE);
    }
    *fd = st->fd;
  });
  EXPECT_EQ(err, 0) << errors;

  static sdbgrfu_faults broken{};
  broken.read = [](int, size_t *) { return EIO; };
  err = with_file(false, [&](filedesc *fd) {
    // The same state is used again. The first run took all ten bytes, so this read has none left
    // over to serve it and has to go to the file, where the hook fails it.
    st->fd = *fd;
    const sdbgrfu_faults *old = sdbgrfu_set_faults(&broken);
    uint8_t b[4];
    uint32_t len = 4;
    int e = dbgc_protect(ctx(), [&] { dbgreirf_imp_read_file(ctx(), st, b, &len); });
    sdbgrfu_set_faults(old);
    *fd = st->fd;
    if (e) kgerse(repo.gp());
  });
  EXPECT_EQ(err, DBGRF_ERR_READ) << errors;
}

// Reads that straddle the read-ahead's refills give the file's bytes in
// order, and the import's position (what a re-creating import returns to
// after reading the file through) is the bytes taken, not the file's own.
TEST_F(ExportFile, ImportReaderReadsAheadAndKnowsItsPosition) {
  // Longer than two read-ahead buffers, so reading it through takes more than one refill.
  const uint32_t size = 2 * DBGREE_RDBUF + 4100;
  Bytes all(size);
  // i * 7 alone repeats every 256 bytes. The second term shifts the pattern, so data from the
  // wrong offset shows: byte 0 is 0, while byte 256 is 1792 + 1, stored as 1.
  for (uint32_t i = 0; i < size; ++i) all[i] = uint8_t(i * 7 + i / 251);
  put(all);
  auto state = std::make_unique<dbgreimst>();
  dbgreimst *st = state.get();
  int err = with_file(false, [&](filedesc *fd) {
    st->fd = *fd;
    // The test's own count of the position. read() advances it and tell() checks the import's
    // answer against it; after a seek it has to be set by hand.
    uint64_t taken = 0;
    auto read = [&](uint32_t ask) {
      Bytes buf(ask);
      uint32_t len = ask;
      dbgreirf_imp_read_file(ctx(), st, buf.data(), &len);
      uint32_t expect = uint32_t(std::min<uint64_t>(ask, size - taken));
      EXPECT_EQ(len, expect) << "at " << taken;
      EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + len, all.begin() + taken)) << "at " << taken;
      taken += len;
    };
    auto tell = [&] {
      seekloc at{};
      dbgreitf_imp_tell_file(ctx(), st, &at);
      EXPECT_EQ(at.offset, taken);
      return at;
    };
    read(3);
    seekloc early = tell();
    // Up to just short of the first refill, then across it and the next.
    read(DBGREE_RDBUF - 5);
    // DBGREE_RDBUF - 2 bytes are taken by now, so this read gets the last 2 from the first buffer
    // and 4094 from the next.
    read(4096);
    read(1);
    // Position DBGREE_RDBUF + 4095: 3, then DBGREE_RDBUF - 5, 4096 and 1.
    seekloc late = tell();
    while (taken < size) read(4093);
    // At the end of the file this must give 0 bytes and leave the count at size.
    read(2);
    EXPECT_EQ(taken, uint64_t(size));
    // Back to a position inside the first read-ahead, then to one inside the second.
    dbgreisf_imp_seek_file(ctx(), st, &early);
    taken = early.offset;
    tell();
    // Starts at 3 and ends at DBGREE_RDBUF + 3, so it crosses a refill again after the seek back.
    read(DBGREE_RDBUF);
    dbgreisf_imp_seek_file(ctx(), st, &late);
    taken = late.offset;
    read(11);
    tell();
    *fd = st->fd;
  });
  EXPECT_EQ(err, 0) << errors;
}

}  // namespace
