#include "osd/slgpn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A piece request with every value present.
slgpnreq piece(const char *fmt) {
  slgpnreq r{};
  r.fmt = fmt;
  r.p = 1;
  r.s = 1;
  r.t = 0;
  r.c = 1;
  r.Y = 2024;
  r.M = 3;
  r.D = 5;
  r.I = 7;
  r.name = "DB";
  r.q = 17;
  r.f = 4;
  r.find = SLGPN_PRESENT;
  r.N = "USERS";
  r.Nind = SLGPN_PRESENT;
  r.e = "12";
  r.eind = SLGPN_PRESENT;
  r.h = 99;
  r.hind = SLGPN_PRESENT;
  r.b = "/x/y/file.dbf";
  r.a = 3;
  return r;
}

struct Expansion {
  int result;
  std::string name;
  slos err;
};

Expansion expand(const slgpnreq &r) {
  Expansion x;
  slosClear(&x.err);
  char buf[SLGPN_BUFSIZE];
  memset(buf, '#', sizeof buf);
  size_t len = 12345;
  x.result = slgpn(&x.err, &r, buf, &len);
  if (x.result == 0 || x.result == 2 || x.result == 3) {
    EXPECT_EQ(buf[len], '\0');
    x.name.assign(buf, len);
  }
  return x;
}

}  // namespace

TEST(Slgpn, CodesOfAPiece) {
  struct Case { const char *fmt; std::string want; } cases[] = {
      {"%U", "01000000_1_1"},
      {"%d_%n", "DB_DBxxxxxx"},
      {"%a.%p.%s.%t.%I", "3.1.1.0.7"},
      {"%T", "20240305"},
      {"%Y-%M-%D", "2024-03-05"},
      {"%F", "c-7-20240305-11"},
      {"%F_%T_%d_%b", "c-7-20240305-11_20240305_DB_file.dbf"},
      {"%b", "file.dbf"},
      {"%N.%e.%f.%h", "USERS.12.4.99"},
      {"%c", "1"},
      {"%q", "11"},
      {"plain", "plain"},
      {"%z%%", "%z%%"},      // unknown codes stay as they are
      {"end%", "end%"},      // a trailing % too
      {"", ""},
  };
  for (const auto &c : cases) {
    Expansion x = expand(piece(c.fmt));
    EXPECT_EQ(x.result, 0) << c.fmt;
    EXPECT_EQ(x.name, c.want) << c.fmt;
  }
}

TEST(Slgpn, NumberFormsAndBase32Digits) {
  struct Case { const char *fmt; void (*set)(slgpnreq &); std::string want; } cases[] = {
      {"%Y%M%D", [](slgpnreq &r) { r.Y = 5; r.M = 1; r.D = 9; }, "00050109"},
      {"%p", [](slgpnreq &r) { r.p = -4; }, "-4"},           // signed
      {"%s", [](slgpnreq &r) { r.s = 4294967295u; }, "4294967295"},
      {"%c", [](slgpnreq &r) { r.c = 31; }, "v"},
      {"%c", [](slgpnreq &r) { r.c = 32; }, "10"},
      {"%c", [](slgpnreq &r) { r.c = 511; }, "fv"},
      {"%c", [](slgpnreq &r) { r.c = 512; }, "0"},            // bits above 8 are not shown
      {"%q", [](slgpnreq &r) { r.q = 0; }, "00"},
      {"%q", [](slgpnreq &r) { r.q = 255; }, "ff"},
      {"%q", [](slgpnreq &r) { r.q = 511; }, "vf"},
      {"%u", [](slgpnreq &r) { r.s = 0x3FF; r.t = 0x3FFFFFFF; }, "vvvvvvvv"},
      {"%u", [](slgpnreq &r) { r.s = 33; r.t = (1u << 25) | 2; }, "11100002"},
      {"%N", [](slgpnreq &r) { r.N = "A$B$$"; }, "A_B__"},
      {"%n", [](slgpnreq &r) { r.name = "LONGNAME1"; }, "LONGNAME1"},
      {"%b", [](slgpnreq &r) { r.b = "noslash"; }, "noslash"},
  };
  for (const auto &c : cases) {
    slgpnreq r = piece(c.fmt);
    c.set(r);
    Expansion x = expand(r);
    EXPECT_EQ(x.result, 0) << c.fmt << " " << c.want;
    EXPECT_EQ(x.name, c.want) << c.fmt;
  }
}

TEST(Slgpn, CodesWithoutAValue) {
  struct Case { const char *fmt; void (*set)(slgpnreq &); int result; char letter; } cases[] = {
      {"%F", [](slgpnreq &r) { r.q = 300; }, 2, 'F'},
      {"%F", [](slgpnreq &r) { r.q = -1; }, 2, 'F'},
      {"%F_%s", [](slgpnreq &) {}, 2, 's'},
      {"%F%U", [](slgpnreq &) {}, 2, 'c'},   // %U brings %u, %p, %c; the last one counts
      {"%e", [](slgpnreq &r) { r.eind = SLGPN_ABSENT; }, 2, 'e'},
      {"%f", [](slgpnreq &r) { r.find = SLGPN_ABSENT; }, 2, 'f'},
      {"%h", [](slgpnreq &r) { r.hind = SLGPN_ABSENT; }, 2, 'h'},
      {"%N", [](slgpnreq &r) { r.Nind = SLGPN_ABSENT; }, 2, 'N'},
      {"%q", [](slgpnreq &r) { r.q = -3; }, 2, 'q'},
      {"%q", [](slgpnreq &r) { r.q = 512; }, 2, 'q'},
      {"ab%b", [](slgpnreq &r) { r.b = nullptr; }, 2, 'b'},
      {"%b", [](slgpnreq &r) { r.b = "/a/b/"; }, 3, 0},
  };
  for (const auto &c : cases) {
    slgpnreq r = piece(c.fmt);
    c.set(r);
    Expansion x = expand(r);
    EXPECT_EQ(x.result, c.result) << c.fmt;
    if (c.result == 2) {
      EXPECT_EQ(x.err.category_slos, 2) << c.fmt;
      EXPECT_STREQ(x.err.opname_slos, "Format incompatible with %F") << c.fmt;
      EXPECT_STREQ(x.err.location_slos, "slgpn") << c.fmt;
      EXPECT_EQ(x.err.otherinfo_slos, std::string(1, c.letter)) << c.fmt;
      // errno slot: the output length so far.
      if (c.letter != 'F') {
        EXPECT_EQ(x.err.depinfo_slos, x.name.size()) << c.fmt;
      }
    } else {
      EXPECT_EQ(x.err.category_slos, 0) << c.fmt;
    }
  }
}

TEST(Slgpn, NamesLongerThan512BytesAreRefused) {
  std::string plain(600, 'a');
  std::string fits(510, 'b');
  struct Case { std::string fmt; int result; } cases[] = {
      {plain, 1},                 // too long in the first pass
      {fits + "%s", 0},           // 511 bytes
      {std::string(505, 'b') + "%u", 1},   // 507 bytes of work, 513 of output
  };
  for (const auto &c : cases) {
    slgpnreq r = piece(c.fmt.c_str());
    Expansion x = expand(r);
    EXPECT_EQ(x.result, c.result) << c.fmt.size();
    if (c.result == 1) {
      EXPECT_EQ(x.err.category_slos, 1);
      EXPECT_EQ(x.err.depinfo_slos, 513u);
      EXPECT_STREQ(x.err.opname_slos, "Translation too long");
      EXPECT_STREQ(x.err.location_slos, "slgpn");
    }
  }
  // Exactly 512 bytes: the work area holds 506, %u makes 8 of 2.
  std::string full = std::string(504, 'c') + "%u";
  slgpnreq r = piece(full.c_str());
  Expansion x = expand(r);
  EXPECT_EQ(x.result, 0);
  EXPECT_EQ(x.name.size(), 512u);
}

TEST(Slgpn, DefaultsOfCopies) {
  struct Case {
    const char *what;
    const char *dev;
    int32_t find, eind, hind;
    uint32_t f;
    int32_t p;
    int result;
    std::string want;   // name, or the error text
  } cases[] = {
      {"data file with id", "DISK", 0, -1, -1, 4, 1, 0, "data_D-DB_I-7_TS-USERS_FNO-4_01000000"},
      {"data file", "DISK", 0, -1, -1, 4, 0, 0, "data_D-DB_TS-USERS_FNO-4"},
      {"control file", "DISK", 0, -1, -1, 0, 1, 0, "cf_D-DB_id-7_01000000"},
      {"archived log", "DISK", -1, 0, 0, 0, 1, 0, "arch_D-DB_id-7_S-12_T-99_A-3_01000000"},
      {"tape", "SBT_TAPE", 0, -1, -1, 4, 1, -1, "Non disk channel for copies"},
      {"no device", nullptr, 0, -1, -1, 4, 1, -1, "Non disk channel for copies"},
      {"file and log values", "DISK", 0, 0, -1, 4, 1, -1, "Cannot determine type of file"},
      {"nothing known", "DISK", -1, -1, 0, 0, 1, -1, "No info for file type"},
      {"log without thread", "DISK", -1, 0, -1, 0, 1, -1, ""},
  };
  for (const auto &c : cases) {
    slgpnreq r = piece("%U");
    r.copy = 1;
    r.devtype = c.dev;
    r.find = c.find;
    r.eind = c.eind;
    r.hind = c.hind;
    r.f = c.f;
    r.p = c.p;
    Expansion x = expand(r);
    EXPECT_EQ(x.result, c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(x.name, c.want) << c.what;
    } else {
      EXPECT_STREQ(x.err.otherinfo_slos, "slgpn") << c.what;
      if (c.want.empty()) {
        EXPECT_EQ(x.err.category_slos, 0) << c.what;
      } else {
        EXPECT_EQ(x.err.category_slos, -1) << c.what;
        // The location tag keeps what fits of the text.
        EXPECT_EQ(std::string(x.err.location_slos), c.want.substr(0, sizeof x.err.location_slos - 1))
            << c.what;
      }
    }
  }
  slgpnreq r = piece("%d");
  r.name = nullptr;
  Expansion x = expand(r);
  EXPECT_EQ(x.result, -1);
  EXPECT_EQ(x.err.category_slos, -1);
  EXPECT_EQ(std::string(x.err.location_slos), std::string("No database name").substr(0, 12));
}

TEST(Slgpn, MultiByteTextsGoCharacterByCharacter) {
  lxglo *glo = lxlinit(nullptr, 0, nullptr);
  ASSERT_NE(glo, nullptr);
  lxlhd hnd;
  ASSERT_NE(lxhLaToId("AMERICAN_AMERICA.UTF8", 0, &hnd, 0, glo), nullptr);
  slgpnreq r = piece("\xC3\xA9t\xC3\xA9_%n_%N_%b");
  r.lang = &hnd;
  r.glo = glo;
  r.name = "D\xC3\x89";          // two characters, three bytes
  r.N = "\xE2\x82\xAC$";          // euro sign and a dollar
  r.b = "/d\xC3\xA9j\xC3\xA0/f\xC3\xAF";
  Expansion x = expand(r);
  EXPECT_EQ(x.result, 0);
  EXPECT_EQ(x.name, "\xC3\xA9t\xC3\xA9_D\xC3\x89xxxxxx_\xE2\x82\xAC__f\xC3\xAF");
  // A multi-byte character that would cross the 512-byte end is not cut.
  std::string fmt(511, 'a');
  fmt += "\xC3\xA9";
  r = piece(fmt.c_str());
  r.lang = &hnd;
  r.glo = glo;
  EXPECT_EQ(expand(r).result, 1);
  lxlterm(glo);
}
