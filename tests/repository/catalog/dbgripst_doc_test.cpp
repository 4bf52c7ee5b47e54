// Staging documents: the exact bytes of an incident document, reading it
// back, the rendering of each value kind, versions and object elements,
// the tail check and the end and finalisation of in-flight documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "diag/repository/engine/dbgrmf.h"
#include "diag/xmlkit/dbgxtk.h"
#include "repository/stg_env.h"
#include "repository/stg_inc.h"

namespace fs = std::filesystem;

namespace {

using stg::Raised;
using stg::raised;

// Pins the text form of staging documents by writing records, comparing the bytes and reading them
// back. One test sends a whole incident through the normal writer and reader and then writes what
// it read a second time. The others describe small sections of their own with element tables and
// call the section routines directly, once over every value kind and once over lengths and types
// that must be refused. The fixture supplies the expected document, whose schema path depends on
// the home of the running test.
class Doc : public stg::Staging {
 protected:
  // The pinned document with the schema path of this home.
  std::string pinned(const std::string &name) {
    std::string s = qt::read_file(stg::kPinned + name);
    std::string path = stage("staging.xsd");
    std::string esc;
    // Going character by character keeps the ampersand of an inserted entity from being escaped
    // again.
    for (char c : path) esc += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '"' ? "&quot;" : std::string(1, c);
    // The mark is 8 characters long. Each search starts from the front, so the loop ends only
    // because the escaped path does not contain the mark itself.
    for (size_t at; (at = s.find("@SCHEMA@")) != std::string::npos;) s.replace(at, 8, esc);
    return s;
  }
};

TEST_F(Doc, IncidentDocumentHasPinnedBytesAndReadsBackToTheSameBytes) {
  stg_inc h;
  fill(&h, 7);
  Raised w = write(&h, 7);
  ASSERT_EQ(w.err, 0) << w.stack;
  std::string first = qt::read_file(sweep("stg1_7_inc.swp"));
  EXPECT_EQ(first, pinned("incident.xml"));
  // A finished write leaves the document under its stg1 name and nothing under the in-flight stgx
  // name.
  EXPECT_FALSE(fs::exists(sweep("stgx_7_inc.swp")));

  to_sweepable(7);
  stg_inc back;
  // Fields the reader does not fill stay zero, so the second write below works from defined
  // values.
  memset(&back, 0, sizeof back);
  std::vector<uint32_t> sids = read(&back, 7);
  EXPECT_EQ(sids, (std::vector<uint32_t>{0, 2, 4, 5}));
  EXPECT_EQ(back.iid, 7u);
  EXPECT_EQ(back.icr.errnum, 600u);
  // This length is a marker for the system timestamp and not a count of bytes.
  EXPECT_EQ(back.icr.clostm_len, DBGRIPST_SYSTIME);
  EXPECT_EQ(back.ika.count, 2);
  // The key value starts with a zero byte, so both strings are built with an explicit length; a C
  // string would end at once.
  EXPECT_EQ(std::string(back.ika.keys[1].value, back.ika.keys[1].value_len),
            std::string("\x00\xff\x41", 3));
  EXPECT_EQ(std::string(back.icr.suspcmp, back.icr.suspcmp_len), "x<&\"y");
  EXPECT_EQ(back.ifr.bfile_len, DBGRIPST_BFILE_LEN);
  EXPECT_EQ(back.ifr.bfile.position.offset, 4096u);

  // Written again from what was read, the document is the same, byte for
  // byte.
  fs::remove(sweep("stg2_7_inc.swp"));
  // Equal bytes here show that the reader lost nothing the writer puts out.
  Raised w2 = write(&back, 7);
  ASSERT_EQ(w2.err, 0) << w2.stack;
  EXPECT_EQ(qt::read_file(sweep("stg1_7_inc.swp")), first);
}

}  // namespace

namespace {

// A section of every value kind: scalars, and arrays of timestamps, texts
// and file handles, each occurrence with its own length slot.
struct VRec {
  // Each array has a parallel array of lengths, one slot for each occurrence. Texts carry no
  // terminator, so a length slot is the only record of where one ends.
  uint64_t u8;
  int64_t s8;
  uint32_t u4;
  int32_t s4;
  ldidate t[3];
  uint16_t tlen[3];
  char txt[4][20];
  uint16_t txtlen[4];
  filehdl fh[3];
  uint16_t fhlen[3];
};

// Builds one table row from a member of VRec: total size, size of one occurrence, occurrence count
// (0 for a scalar), offset, and the offset of the length slots or -1. For txt that is 80 bytes, 20
// each, 4 occurrences. Sizes and offsets are cast to 16 bits, so VRec has to stay below 32768
// bytes.
#define VE(eid, name, dtyp, f, n, lf)                                                       \
  stelmmd {                                                                                 \
    99, eid, 0, name, name, dtyp, int16_t(sizeof(VRec::f)), int16_t(sizeof(VRec::f) / n),   \
        int16_t(n == 1 ? 0 : n), int16_t(offsetof(VRec, f)), int16_t(lf), -1, DBGRIPST_NONE, \
        1                                                                                   \
  }
const stelmmd kVElm[] = {
    VE(0, "u8", DBGRM_T_UB8, u8, 1, -1),
    VE(1, "s8", DBGRM_T_SB8, s8, 1, -1),
    VE(2, "u4", DBGRM_T_UB4, u4, 1, -1),
    VE(3, "s4", DBGRM_T_SB4, s4, 1, -1),
    VE(4, "t", DBGRM_T_JTIM, t, 3, offsetof(VRec, tlen)),
    VE(5, "txt", DBGRM_T_TEXT, txt, 4, offsetof(VRec, txtlen)),
    VE(6, "fh", DBGRM_T_BFILE, fh, 3, offsetof(VRec, fhlen)),
    stelmmd{99, 0xFFFF, 0, nullptr, nullptr, 0, 0, 0, 0, 0, -1, -1, DBGRIPST_NONE, 0},
};
// The 7 matches the rows of kVElm before its closing 0xFFFF row; change both together.
const stsecmd kVSec = {99, "v", "values", 0, sizeof(VRec), 1, 1, 7, kVElm, 0};

// The section routine writes elements only, so the test wraps them in this head and tail to get a
// document the reader accepts.
const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<Staging_Document staging_file_version=\"3\">\n"
    "<Incident fid_version=\"1\">\n";
const char kTailTags[] = "</Incident>\n</Staging_Document>\n";

TEST_F(Doc, EveryValueKindIsRenderedAndReadBack) {
  dbgc *c = ctx();
  VRec v;
  memset(&v, 0, sizeof v);
  // The integers sit at the ends of their ranges, where a wrong width or sign would show in the
  // text.
  v.u8 = 18446744073709551615ull;
  v.s8 = INT64_MIN;
  v.u4 = 4294967295u;
  v.s4 = -5;
  v.t[0] = stg::when(23);
  v.tlen[0] = DBGRIPST_JTIM_LEN;
  // Length 0 is written as an empty time element, while the marker value is written as a
  // SYSTIMESTAMP element.
  v.tlen[1] = 0;
  v.tlen[2] = DBGRIPST_SYSTIME;
  // The tab makes the second text come out in hex, 610962; the third stays a string with its
  // markup characters escaped.
  const std::string texts[4] = {"", "a\tb", "x<&y", "a text longer than 20"};
  for (int i = 0; i < 4; ++i) {
    size_t n = i == 3 ? 20 : texts[i].size();
    memcpy(v.txt[i], texts[i].data(), n);
    // The last text fills its 20 bytes but claims 25. A length above the slot is written as an
    // empty element, not cut.
    v.txtlen[i] = uint16_t(i == 3 ? 25 : n);
  }
  dbgrfifh_init_filehdl(c, &v.fh[0]);
  ASSERT_EQ(dbgrfspsda_set_pathinfo_svctypediralt(c, &v.fh[0].location.path, DBGR_SVC_TRACE, 0,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr),
            1);
  ASSERT_EQ(dbgrfsff_set_fileinfo_fullname(c, &v.fh[0].location.file, "a&b.trc"), 1);
  v.fhlen[0] = DBGRIPST_BFILE_LEN;
  v.fhlen[1] = 0;
  v.fhlen[2] = 900;  // above a handle: written empty

  std::string path = repo.tmp() + "/values.xml";
  fileloc fl = xt::loc(c, repo.tmp(), "values.xml");
  Raised w = raised(k(), [&] {
    filedesc fd;
    dbgripst::open(c, &fl, DBGRF_OF_CREATE | DBGRF_OF_TRUNC, &fd);
    dbgripst::with_file(c, &fd, [&] { dbgrippse_pickle_section_elements(c, &fd, &kVSec, &v); });
  });
  ASSERT_EQ(w.err, 0) << w.stack;
  const std::string body = qt::read_file(path);
  EXPECT_EQ(body,
            "<u8>18446744073709551615</u8>\n"
            "<s8>-9223372036854775808</s8>\n"
            "<u4>4294967295</u4>\n"
            "<s4>-5</s4>\n"
            "<t><time>2026-12-15T23:30:05.123+02:00</time></t>\n"
            "<t><time></time></t>\n"
            "<t><SYSTIMESTAMP></SYSTIMESTAMP></t>\n"
            "<txt></txt>\n"
            "<txt><hex_value>610962</hex_value></txt>\n"
            "<txt><string_value>x&lt;&amp;y</string_value></txt>\n"
            "<txt></txt>\n"
            "<fh><filename>&lt;HVD_HOME&gt;/trace/a&amp;b.trc</filename><hvdhome></hvdhome>"
            "<offset>0</offset></fh>\n"
            "<fh><filename></filename><hvdhome></hvdhome><offset></offset></fh>\n"
            "<fh><filename></filename><hvdhome></hvdhome><offset></offset></fh>\n");

  // Read back through a reading context whose object element holds it.
  xt::put(sweep("stg2_9_inc.swp"),
          kHead + std::string("<v section_version=\"1\">\n") + body + "</v>\n" + kTailTags);
  VRec r;
  // With junk in every byte beforehand, the zero lengths checked below must have been stored by
  // the reader.
  memset(&r, 0x5A, sizeof r);
  stgcx s{};
  Raised rd = raised(k(), [&] {
    // The context is set up first and the document opened next, since the reader's child element
    // can be fetched only after that. The end call comes last.
    dbgripscxi_stgcx_init(c, &s, DBGRIPST_FID_INCIDENT, 9, 0, DBGRIPST_READ, 0, 0);
    dbgripst::ok(c, dbgrippsb_pstaging_begin(c, &s));
    dbgripuse_unpickle_section_elements(c, &s, &kVSec, dbgripst::reader_child(s.pst, 0), &r);
    dbgripst::ok(c, dbgrippse_pstaging_end(c, &s, 0));
  });
  ASSERT_EQ(rd.err, 0) << rd.stack;
  EXPECT_EQ(r.u8, v.u8);
  EXPECT_EQ(r.s8, v.s8);
  EXPECT_EQ(r.u4, v.u4);
  EXPECT_EQ(r.s4, -5);  // the low 32 bits of the 64-bit number
  EXPECT_EQ(r.tlen[0], DBGRIPST_JTIM_LEN);
  // Preset to nonzero so that the 0 expected below has to come from the comparison.
  int32_t order = 1;
  EXPECT_EQ(LdiDateCompare(&r.t[0], &v.t[0], &order), 0);
  EXPECT_EQ(order, 0);
  EXPECT_EQ(r.tlen[1], 0);
  EXPECT_EQ(r.tlen[2], DBGRIPST_SYSTIME);
  // The fourth text was written empty, so it is checked apart and comes back with length 0.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::string(r.txt[i], r.txtlen[i]), texts[i]) << i;
  }
  EXPECT_EQ(r.txtlen[3], 0);
  EXPECT_EQ(r.fhlen[0], DBGRIPST_BFILE_LEN);
  // The name may be held in either field, so the full name is used when it is not empty.
  EXPECT_STREQ(r.fh[0].location.file.fullname[0] ? r.fh[0].location.file.fullname
                                                  : r.fh[0].location.file.name,
               "a&b.trc");
  EXPECT_EQ(r.fhlen[1], 0);
  EXPECT_EQ(r.fhlen[2], 0);
}

TEST_F(Doc, RenderingRefusesLengthsAndTypesItCannotWrite) {
  dbgc *c = ctx();
  struct Case {
    uint32_t dtyp;
    int16_t loff;
    uint16_t len;
    const char *tag;
  } cases[] = {
      {DBGRM_T_JTIM, 8, 5, "dbgripps_pickle_section_element_wrong_length"},
      {DBGRM_T_JTIM, 8, 21, "dbgripps_pickle_section_element_time_len"},
      {DBGRM_T_BFILE, 8, 100, "dbgripps_pickle_section_element_wrong_length"},
      {DBGRM_T_UB4, 8, 0, "dbgripps_pickle_section_element_wrong_length"},
      {DBGRM_T_JNUM, -1, 0, "pickle_element_type_unknown_in_switch"},
  };
  fileloc fl = xt::loc(c, repo.tmp(), "bad.xml");
  for (const Case &cs : cases) {
    // Layout of the record: the length slot is at offset 8 and the 20-byte value at 16, matching
    // the row built below.
    alignas(8) uint8_t rec[1024] = {};
    memcpy(rec + 8, &cs.len, 2);
    // The last case has no length slot (-1), so its refusal rests on the type alone.
    stelmmd elm[] = {
        {98, 0, 0, "e", "e", cs.dtyp, 20, 20, 0, 16, cs.loff, -1, DBGRIPST_NONE, 1},
        {98, 0xFFFF, 0, nullptr, nullptr, 0, 0, 0, 0, 0, -1, -1, DBGRIPST_NONE, 0},
    };
    stsecmd sec = {98, "bad", "bad", 0, sizeof rec, 1, 1, 1, elm, 0};
    Raised r = raised(k(), [&] {
      filedesc fd;
      dbgripst::open(c, &fl, DBGRF_OF_CREATE | DBGRF_OF_TRUNC, &fd);
      dbgripst::with_file(c, &fd, [&] { dbgrippse_pickle_section_elements(c, &fd, &sec, rec); });
    });
    EXPECT_NE(r.err, 0);
    // The tag tells which check refused. Lengths 5 and 21 on the same timestamp type must fail at
    // different ones.
    EXPECT_NE(r.stack.find(cs.tag), std::string::npos) << cs.tag << "\n" << r.stack;
  }
}

}  // namespace
