// The XML row writer: the bytes of each piece, escaping, numbers at their
// limits, and a write that fails in the middle of an element.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "diag/home/dbgrfs.h"
#include "diag/xmlkit/dbgrxml.h"
#include "repository/xml_env.h"

namespace {

class RowWriter : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0); }
  dbgc *ctx() { return repo.ctx(); }
  // Runs body on a fresh file opened for appending; the file's bytes.
  std::string write(const std::function<void(filedesc *)> &body) {
    std::string name = "rw" + std::to_string(n_++) + ".xml";
    fileloc fl = xt::loc(ctx(), repo.tmp(), name);
    filedesc fd;
    EXPECT_EQ(dbgrfosf_open_stream_file(ctx(), &fl, DBGRF_OF_APPEND | DBGRF_OF_CREATE, &fd), 1)
        << repo.take_errors();
    body(&fd);
    EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
    return qt::read_file(repo.tmp() + "/" + name);
  }
  rt::Repo repo;
  int n_ = 0;
};

TEST_F(RowWriter, PiecesWriteTheirBytes) {
  dbgc *c = ctx();
  struct Case {
    const char *what;
    std::function<int(filedesc *)> call;
    std::string want;
  } cases[] = {
      {"declaration", [&](filedesc *f) { return dbgrxmlcd_create_doc(c, f); },
       "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n"},
      {"escaped element", [&](filedesc *f) { return dbgrxmlwt_write_text_len(c, f, "n", "x<y", 3, 0, 0); },
       "<n>x&lt;y\n"},
      {"open start tag", [&](filedesc *f) { return dbgrxmlwt_write_text_len(c, f, "n", "", 0, 1, 1); },
       "<n"},
      {"raw inline", [&](filedesc *f) { return dbgrxmlwt_write_text_len(c, f, "n", "a&b", 3, 1, 2); },
       "<n>a&b"},
      {"whole element", [&](filedesc *f) { return dbgrxmlwt_write_text_len(c, f, "n", "t>", 2, 0, 3); },
       "<n>t&gt;</n>\n"},
      {"signed -1", [&](filedesc *f) { return dbgrxmlwsn_write_signed_num(c, f, "n", -1, 2); },
       "<n>-1"},
      {"signed min", [&](filedesc *f) { return dbgrxmlwsn_write_signed_num(c, f, "n", INT64_MIN, 2); },
       "<n>-9223372036854775808"},
      {"unsigned max", [&](filedesc *f) { return dbgrxmlwn_write_num(c, f, "n", UINT64_MAX, 0); },
       "<n>18446744073709551615\n"},
      {"close no newline", [&](filedesc *f) { return dbgrxmlct_close_token(c, f, "n", 1); }, "</n>"},
      {"close newline", [&](filedesc *f) { return dbgrxmlct_close_token(c, f, "n", 0); }, "</n>\n"},
      {"end token", [&](filedesc *f) { return dbgrxmlwt_write_token(c, f, "n", 3); }, "</n"},
      {"quote escapes", [&](filedesc *f) { return dbgrxmlatq_append_text_quote(c, f, "a<b&c>d\"e'f", 11); },
       "a&lt;b&amp;c&gt;d\"e'f"},
      {"attribute escapes", [&](filedesc *f) { return dbgrxmlwa_write_attribute(c, f, "a", "x\"y&z<w>"); },
       " a=\"x&quot;y&amp;z&lt;w>\""},
      {"numeric attribute", [&](filedesc *f) { return dbgrxmlwna_write_numeric_attribute(c, f, "n", UINT64_MAX); },
       " n=\"18446744073709551615\""},
      {"signed value", [&](filedesc *f) { return dbgrxmlwv_write_signed_value(c, f, INT64_MIN); },
       "-9223372036854775808"},
      {"value escaped", [&](filedesc *f) { return dbgrxmlwv_write_value_with_len(c, f, "<&>", 3, 0); },
       "&lt;&amp;&gt;"},
      {"empty append", [&](filedesc *f) { return dbgrxmlat_append_text(c, f, "abc", 0); }, ""},
  };
  for (const Case &cs : cases) {
    int rc = -1;
    std::string got = write([&](filedesc *f) { rc = cs.call(f); });
    EXPECT_EQ(rc, 1) << cs.what << repo.take_errors();
    EXPECT_EQ(got, cs.want) << cs.what;
  }
}

TEST_F(RowWriter, ARowOfElementsWithAttributes) {
  dbgc *c = ctx();
  std::string got = write([&](filedesc *f) {
    EXPECT_EQ(dbgrxmlcd_create_doc(c, f), 1);
    EXPECT_EQ(dbgrxmlwt_write_text_len(c, f, "row", "", 0, 1, 1), 1);
    EXPECT_EQ(dbgrxmlwa_write_attribute(c, f, "name", "t1"), 1);
    EXPECT_EQ(dbgrxmlwna_write_numeric_attribute(c, f, "id", 7), 1);
    EXPECT_EQ(dbgrxmlcn_close_node(c, f, 0), 1);
    EXPECT_EQ(dbgrxmlwt_write_token(c, f, "v", 0), 1);
    EXPECT_EQ(dbgrxmlwv_write_value_with_len(c, f, "a<b", 3, 0), 1);
    EXPECT_EQ(dbgrxmlct_close_token(c, f, "v", 0), 1);
    EXPECT_EQ(dbgrxmlct_close_token(c, f, "row", 0), 1);
  });
  EXPECT_EQ(got,
            "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<row name=\"t1\" id=\"7\">\n"
            "<v>a&lt;b</v>\n</row>\n");
  // What the writer made is well formed: the toolkit reads it back.
  std::string path = repo.tmp() + "/row.xml";
  xt::put(path, got);
  xt::Tk tk(ctx());
  ASSERT_EQ(tk.read(path, DBGXTK_READ_DISCARD_WS).err, 0);
  EXPECT_EQ(dbgxtkGetAttrNum(tk.k(), tk.x(), tk.root(), "id"), 7u);
}

// Fails the nth write from now on with ENOSPC.
int g_writes_left = 0;
int fail_nth(int, size_t *) { return --g_writes_left == 0 ? ENOSPC : 0; }

TEST_F(RowWriter, AFailedAppendStopsTheElement) {
  dbgc *c = ctx();
  for (int n = 1; n <= 3; ++n) {
    int rc = -1;
    std::string got = write([&](filedesc *f) {
      sdbgrfu_faults faults{nullptr, fail_nth};
      g_writes_left = n;
      const sdbgrfu_faults *old = sdbgrfu_set_faults(&faults);
      rc = dbgrxmlwt_write_text_len(c, f, "n", "a<b", 3, 0, 0);
      sdbgrfu_set_faults(old);
    });
    EXPECT_EQ(rc, 0) << n;
    EXPECT_NE(kgetop(c->gp), 0) << n;  // the error is kept for the caller
    repo.take_errors();
    // Only the pieces before the failed one are in the file.
    const char *pieces[] = {"<", "n", ">", "a", "&lt;", "b", "\n"};
    std::string want;
    for (int i = 0; i < n - 1; ++i) want += pieces[i];
    EXPECT_EQ(got, want) << n;
  }
}

// Numbers print as the C formatter prints them: every digit count, the
// powers of ten and their neighbours, both ends of both ranges.
TEST_F(RowWriter, NumbersPrintAsTheCFormatterDoes) {
  dbgc *c = ctx();
  std::vector<uint64_t> values = {0, 1, 9, UINT64_MAX, uint64_t(INT64_MAX), uint64_t(INT64_MAX) + 1};
  for (uint64_t p = 10; p <= 10000000000000000000ull; p *= 10) {
    values.push_back(p - 1);
    values.push_back(p);
    values.push_back(p + 7);
    if (p > UINT64_MAX / 10) break;
  }
  for (uint64_t v : values) {
    char u[32], sv[32];
    snprintf(u, sizeof u, "%llu", (unsigned long long)v);
    snprintf(sv, sizeof sv, "%lld", (long long)int64_t(v));
    EXPECT_EQ(write([&](filedesc *f) { EXPECT_EQ(dbgrxmlwv_write_unsigned_value(c, f, v), 1); }), u);
    EXPECT_EQ(write([&](filedesc *f) { EXPECT_EQ(dbgrxmlwv_write_signed_value(c, f, int64_t(v)), 1); }), sv);
    EXPECT_EQ(write([&](filedesc *f) { EXPECT_EQ(dbgrxmlwna_write_numeric_attribute(c, f, "n", v), 1); }),
              std::string(" n=\"") + u + "\"");
    EXPECT_EQ(write([&](filedesc *f) { EXPECT_EQ(dbgrxmlwsn_write_signed_num(c, f, "n", int64_t(v), 2), 1); }),
              std::string("<n>") + sv);
  }
}

int g_writes = 0;
int count_write(int, size_t *) { return ++g_writes, 0; }

// A document with every kind of piece, long text included.
void document(dbgc *c, filedesc *f) {
  EXPECT_EQ(dbgrxmlcd_create_doc(c, f), 1);
  EXPECT_EQ(dbgrxmlwt_write_text_len(c, f, "doc", "", 0, 1, 1), 1);
  EXPECT_EQ(dbgrxmlwa_write_attribute(c, f, "path", "/a\"b&c<d"), 1);
  EXPECT_EQ(dbgrxmlwna_write_numeric_attribute(c, f, "v", 3), 1);
  EXPECT_EQ(dbgrxmlcn_close_node(c, f, 0), 1);
  std::string big(300, 'x');
  big[150] = '&';
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(dbgrxmlwt_write_token(c, f, "e", 2), 1);
    EXPECT_EQ(dbgrxmlwv_write_unsigned_value(c, f, uint64_t(i) * 1000003), 1);
    EXPECT_EQ(dbgrxmlct_close_token(c, f, "e", 0), 1);
    EXPECT_EQ(dbgrxmlwt_write_text_len(c, f, "t", big.data(), uint32_t(big.size()), 0, 3), 1);
  }
  EXPECT_EQ(dbgrxmlct_close_token(c, f, "doc", 0), 1);
}

// Gathered in a write buffer, the document is the same bytes, written in
// as many calls as the buffer needs (pieces larger than the buffer go
// straight out); what is gathered is in the file before a tell and after
// the close.
TEST_F(RowWriter, ABufferedDocumentIsTheSameBytesInFewWrites) {
  dbgc *c = ctx();
  sdbgrfu_faults faults{nullptr, count_write};
  const sdbgrfu_faults *old = sdbgrfu_set_faults(&faults);
  g_writes = 0;
  std::string plain = write([&](filedesc *f) { document(c, f); });
  int plain_writes = g_writes;
  for (uint32_t size : {8192u, 512u, 16u}) {
    SCOPED_TRACE(size);
    std::vector<char> buf(size);
    dbgrf_wbuf wb;
    g_writes = 0;
    uint64_t at_tell = 0;
    std::string got = write([&](filedesc *f) {
      dbgrfawb_attach_wbuf(c, f, &wb, buf.data(), size);
      document(c, f);
      seekloc sl{};
      EXPECT_EQ(dbgrftf_tell_file(c, f, &sl), 1) << repo.take_errors();
      at_tell = sl.offset;
      EXPECT_EQ(wb.used, 0u);
      // Left in the buffer: the close writes it.
      EXPECT_EQ(dbgrxmlat_append_text(c, f, "<!-- end -->", 12), 1);
    });
    EXPECT_EQ(got, plain + "<!-- end -->");
    EXPECT_EQ(at_tell, plain.size());
    if (size == 8192) {
      // 40 records of 300 bytes and more: a write per buffer's worth.
      EXPECT_LE(g_writes, int(plain.size() / size) + 2) << plain_writes;
      EXPECT_GT(plain_writes, 400);
    }
  }
  sdbgrfu_set_faults(old);
}

}  // namespace
