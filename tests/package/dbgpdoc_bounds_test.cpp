// The document getters keep inside the caller's buffer: its length is the
// buffer's whole size, a text that does not fit is refused with 49402 and
// its length handed back; and creating a package without the software
// home names the missing variable.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "diag/package/dbgpdoc.h"
#include "pkg_env.h"

namespace {

class DocBounds : public pkt::SelHomeTest {
 protected:
  void SetUp() override {
    pkt::SelHomeTest::SetUp();
    if (HasFatalFailure()) return;
    setenv("TALVEK_HOME", repo.tmp().c_str(), 1);
  }
  void TearDown() override {
    setenv("TALVEK_HOME", repo.tmp().c_str(), 1);
    pkt::SelHomeTest::TearDown();
  }
  uint64_t make_pkg() {
    uint64_t id = 0;
    EXPECT_EQ(rc(dbgpCreatePackage(ctx(), &id, 1)), "");
    return id;
  }
};

// A buffer with a guard behind it: nothing may be written past `size`.
struct Guarded {
  explicit Guarded(size_t n) : size(n), mem(n + 16, '#') {}
  char *buf() { return mem.data(); }
  bool guard_intact() const { return mem.substr(size) == std::string(16, '#'); }
  size_t size;
  std::string mem;
};

TEST_F(DocBounds, TextsThatFillTheBufferAreRefusedAndNothingIsWrittenPastIt) {
  uint64_t id = make_pkg();
  std::string text(32, 'g');
  std::ofstream(home() + "/incpkg/pkg_" + std::to_string(id) + "/yrb_guid.txt") << text;
  // "metadata.xml" of an archive.
  std::string src = repo.tmp() + "/mdsrc", zipf = repo.tmp() + "/md.zip";
  ASSERT_EQ(system(("mkdir -p '" + src + "'").c_str()), 0);
  std::string md = "<PACKAGE>" + std::string(40, 'm') + "</PACKAGE>";
  std::ofstream(src + "/metadata.xml") << md;
  ASSERT_EQ(system(("cd '" + src + "' && zip -qq '" + zipf + "' metadata.xml").c_str()), 0);

  struct Case {
    const char *name;
    size_t doc;
    std::function<int(char *, int32_t *)> get;
  } cases[] = {
      {"guid from the home", text.size(),
       [&](char *b, int32_t *l) { return dbgpGetGuidFromHvd(ctx(), id, nullptr, nullptr, b, l); }},
      {"metadata from an archive", md.size(),
       [&](char *b, int32_t *l) {
         int16_t s = int16_t(*l);
         int r = dbgpGetMetadataFromPackage(ctx(), zipf.c_str(), nullptr, nullptr, b, &s);
         *l = s;
         return r;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly the text's size: the zero byte would not fit.
    Guarded exact(c.doc);
    int32_t len = int32_t(c.doc);
    std::string e = rc(c.get(exact.buf(), &len));
    EXPECT_NE(e.find("49402"), std::string::npos) << e;
    EXPECT_EQ(len, int32_t(c.doc)) << "the refusal reports the text's length";
    EXPECT_TRUE(exact.guard_intact());
    // One byte more holds the text and its zero byte.
    Guarded fits(c.doc + 1);
    len = int32_t(c.doc + 1);
    ASSERT_EQ(rc(c.get(fits.buf(), &len)), "");
    EXPECT_EQ(len, int32_t(c.doc));
    EXPECT_EQ(fits.buf()[c.doc], 0);
    EXPECT_TRUE(fits.guard_intact());
  }
}

// The display hands its whole buffer (33 bytes for the identifier) over:
// an identifier of 32 characters is printed, a longer one reported.
TEST_F(DocBounds, TheDisplayPrintsWhatFitsAndReportsWhatDoesNot) {
  uint64_t id = make_pkg();
  std::string rule(58, '-');
  for (size_t n : {size_t(32), size_t(40)}) {
    std::ofstream(home() + "/incpkg/pkg_" + std::to_string(id) + "/yrb_guid.txt", std::ios::trunc)
        << std::string(n, 'q');
    pkt::out().clear();
    ASSERT_EQ(run_call([&] { dbgpdGetGuidHvd(ctx(), id); }), "");
    if (n == 32)
      EXPECT_EQ(pkt::out(), rule + "\n" + std::string(n, 'q') + "\n" + rule + "\n");
    else
      EXPECT_EQ(pkt::out(), "Buffer too small (33/40)\n");
  }
}

TEST_F(DocBounds, CreatingWithoutTheSoftwareHomeNamesTheVariable) {
  unsetenv("TALVEK_HOME");
  uint64_t id = 0;
  std::string e = rc(dbgpCreatePackage(ctx(), &id, 1));
  EXPECT_NE(e.find("49403"), std::string::npos) << e;
  EXPECT_NE(e.find("TALVEK_HOME"), std::string::npos) << e;
}

}  // namespace
