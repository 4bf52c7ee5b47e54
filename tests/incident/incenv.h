// A repository home for incident tests, the rows of the four incident
// relations read back through the iterator, and a short way to create an
// incident at once.
#ifndef QUILL_TESTS_INCIDENT_INCENV_H
#define QUILL_TESTS_INCIDENT_INCENV_H

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrim.h"
#include "diag/repository/catalog/dbgripit.h"
#include "kernel/kge.h"
#include "platform/nls/ldi.h"
#include "repository/rel_make.h"
#include "repository/repo_env.h"

namespace inc {

// Reads the incident relations back as raw records and decodes them by byte offset into plain
// structs that tests can compare. raw_rows drives the iterator, and the per-relation readers pick
// fields out of its buffers with at and text, so their offsets must follow the stored record
// layouts. Home opens a repository for each test and creates incidents in it, while take empties
// the error stack after a failure.
struct IncRow {
  uint64_t iid, pid;
  // Lengths stored beside the dates; of the close time only the length is kept.
  uint16_t ctime_len, close_len;
  ldidate ctime;
  uint32_t status, errnum;
  std::string fac, ecid;
};
struct ProbRow {
  uint64_t pid, first, last;
  ldidate ftime, ltime;
  uint16_t ftime_len, ltime_len, sr_len, bug_len;
  uint32_t impact[4];
  std::string key;
};
struct KeyRow {
  uint64_t iid;
  uint32_t flags;
  std::string name, value;
};
struct FileRow {
  uint64_t iid;
  uint32_t owner, flags;
  std::string dir, name;
};

// Copies the bytes out, so off needs no alignment, but off plus the size of T must stay within the
// buffer.
template <class T>
T at(const uint8_t *b, size_t off) {
  T v;
  memcpy(&v, b + off, sizeof v);
  return v;
}
// slot is the offset of the two-byte length, not a size: text(b, 76, 88) takes the length from
// byte 88 and that many characters from byte 76.
inline std::string text(const uint8_t *b, size_t off, size_t slot) {
  return std::string(reinterpret_cast<const char *>(b + off), at<uint16_t>(b, slot));
}

// Every row of a relation as raw records; a failure is reported.
inline std::vector<std::vector<uint8_t>> raw_rows(dbgc *ctx, uint32_t rid) {
  std::vector<std::vector<uint8_t>> out;
  dbgripitcx it;
  // Cleared once before the first call; the same iterator then carries the position from row to
  // row.
  dbgripclr_clear_itcx(&it);
  // Wide enough for a file handle read back whole.
  std::vector<uint8_t> buf(4096);
  for (;;) {
    if (!dbgrip_relation_iterator(ctx, &it, rid, nullptr, DBGRIP_MODE_READ, buf.data(), nullptr)) {
      ADD_FAILURE() << rt::newest_error(ctx);
      break;
    }
    // Checked before the push, as the call that reaches the end brings no row.
    if (it.flags & DBGRIPIT_EOD) break;
    // Pushes a copy, so the buffer can be reused; every row is 4096 bytes long whatever the
    // record's width, and comparisons need to cut it first.
    out.push_back(buf);
  }
  return out;
}

inline std::map<uint64_t, IncRow> incidents(dbgc *ctx) {
  std::map<uint64_t, IncRow> m;
  for (auto &r : raw_rows(ctx, DBGRIM_RID_INCIDENT)) {
    const uint8_t *b = r.data();
    // Values follow the order of IncRow's members, not of the record: both lengths, at 36 and 60,
    // come before the date at 16.
    IncRow x{at<uint64_t>(b, 0), at<uint64_t>(b, 8), at<uint16_t>(b, 36), at<uint16_t>(b, 60),
             at<ldidate>(b, 16), at<uint32_t>(b, 64), at<uint32_t>(b, 92), text(b, 76, 88),
             text(b, 1252, 1318)};
    m[x.iid] = x;
  }
  return m;
}
inline std::map<std::string, ProbRow> problems(dbgc *ctx) {
  std::map<std::string, ProbRow> m;
  for (auto &r : raw_rows(ctx, DBGRIM_RID_PROBLEM)) {
    const uint8_t *b = r.data();
    ProbRow p{at<uint64_t>(b, 0), at<uint64_t>(b, 8), at<uint64_t>(b, 40), at<ldidate>(b, 16),
              at<ldidate>(b, 48), at<uint16_t>(b, 36), at<uint16_t>(b, 68), at<uint16_t>(b, 708),
              at<uint16_t>(b, 776), {at<uint32_t>(b, 72), at<uint32_t>(b, 76), at<uint32_t>(b, 80),
              at<uint32_t>(b, 84)}, text(b, 88, 640)};
    // Keyed by problem key, so a second row with the same key would replace the first and not show
    // in the map's size.
    m[p.key] = p;
  }
  return m;
}
inline std::vector<KeyRow> keys(dbgc *ctx) {
  std::vector<KeyRow> v;
  for (auto &r : raw_rows(ctx, DBGRIM_RID_INCCKEY)) {
    const uint8_t *b = r.data();
    v.push_back({at<uint64_t>(b, 0), at<uint32_t>(b, 8), text(b, 12, 78), text(b, 80, 608)});
  }
  return v;
}
inline std::vector<FileRow> files(dbgc *ctx) {
  std::vector<FileRow> v;
  for (auto &r : raw_rows(ctx, DBGRIM_RID_INCFILE)) {
    const uint8_t *b = r.data();
    filehdl fh;
    // Copied into a real filehdl, because the path call needs a typed object and the record is
    // only bytes.
    memcpy(&fh, b + 16, sizeof fh);
    char dir[DBGRF_PATH_BUF] = {};
    dbgrfgpp_get_pathinfo_pathname(ctx, &fh.location.path, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0);
    v.push_back({at<uint64_t>(b, 0), at<uint32_t>(b, 8), at<uint32_t>(b, 12), dir, fh.location.file.fullname});
  }
  return v;
}

inline ldidate utc(int y, int mo, int d, int h, int mi, int s) {
  ldidate t{};
  // EXPECT, since ASSERT can't be used in a function that returns a value; a failure is reported
  // and the test goes on.
  EXPECT_EQ(LdiDateConstructN(&t, y, mo, d, h, mi, s, 0, nullptr, LDI_TSTZ), 0);
  return t;
}

// The newest error: its number, and the name of a named internal error.
struct Err {
  int num = 0;
  std::string text;
};
inline Err take(dbgc *ctx) {
  Err e;
  kgsmp *gp = ctx->gp;
  // kgetop is the depth, so the newest error sits at depth - 1; on an empty stack num stays 0.
  if (kgetop(gp)) e.num = kgeerr(gp, kgetop(gp) - 1);
  e.text = kge_stack_text(gp);
  // Resets the stack only after number and text are saved, so a second take in a row finds
  // nothing.
  kgeres_where(gp, "test");
  return e;
}

class Home : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so tests can use ctx() without
  // checking the repository again.
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  std::string incarea() { return repo.home() + "/incident"; }

  // A filled handle (problem key, facility DUD, number 600, message).
  std::unique_ptr<dbgriichd> handle(const std::string &pkey, const ldidate *t = nullptr,
                                    const char *ecid = nullptr) {
    auto h = std::make_unique<dbgriichd>();
    EXPECT_EQ(dbgrim_init_ichd(ctx(), h.get()), 1);
    EXPECT_EQ(dbgrim_pack_incinfo(ctx(), &h->hdr, "DUD", 600, 0, 0, "sigcomp", nullptr, "suspcomp",
                                  nullptr, ecid, pkey.data(), uint16_t(pkey.size()), 0),
              1);
    // Replaces the creation time in the header before the incident is created from it; without t
    // the header stays as packed.
    if (t) h->hdr.creatm = *t;
    // Comes after dbgrim_pack_incinfo, because it reads the problem key from the header.
    EXPECT_EQ(dbgrim_pack_alert(ctx(), &h->hdr, 2, h->hdr.pkey, "/some/path", nullptr, "test message"), 1);
    return h;
  }
  // Creates at once; the incident id, or 0 with the error in last.
  uint64_t create(const std::string &pkey, const ldidate *t = nullptr) {
    auto h = handle(pkey, t);
    if (!dbgrim_create_incident(ctx(), &h->hdr, 0)) {
      // last is written only on failure, so after a success it still holds the earlier error.
      last = take(ctx());
      return 0;
    }
    return h->hdr.iid;
  }

  rt::Repo repo;
  Err last;
};

}  // namespace inc

#endif
