// Relations made through the store's own creation calls in a fresh
// repository, and a compact text of the newest error ("48201(5,8,4)").
#ifndef QUILL_TESTS_REPOSITORY_REL_MAKE_H
#define QUILL_TESTS_REPOSITORY_REL_MAKE_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "repository/repo_env.h"

namespace rt {

// Builds relations through the engine's creation calls and gives tests direct access to the
// resulting file. A Made carries one relation handle through the steps: fields are defined first,
// creation names the relation, and keys and inserts go through the opened handle. Engine failures
// come back as text taken from the context's error stack, so an empty string means success. The
// page helpers and the stamp reader bypass the handle and work on the file itself.
struct FieldDef {
  const char *name;
  uint32_t type;      // given code 1..11
  uint16_t len;
  int32_t nullable = 1;
  const void *surr = nullptr;
  uint16_t surr_len = 0;
};

// The newest error as "number(arg,arg,...)", texts quoted; the stack is
// cleared. "" when there is none.
inline std::string newest_error(dbgc *ctx) {
  kgsmp *gp = ctx->gp;
  if (kgetop(gp) == 0) return "";
  int32_t top = kgetop(gp) - 1;
  std::string s = std::to_string(kgeerr(gp, top)) + "(";
  int32_t n = kgepct(gp, top);
  for (int32_t j = 1; j <= n; ++j) {   // arguments count from 1
    int32_t type = 0;
    uint64_t v = 0;
    const char *t = nullptr;
    // Type 1 is text with its length in v; other types are printed from v as signed, so a value
    // with all 64 bits set reads -1.
    kgegep(gp, 1, j, &type, &v, &t);
    if (j > 1) s += ",";
    if (type == 1)
      s += "'" + std::string(t, size_t(v)) + "'";
    else
      s += std::to_string(int64_t(v));
  }
  s += ")";
  // Clearing comes last because the number and arguments are read from the stack entry.
  kgeres_where(gp, "test");
  return s;
}

// Closes its handle on destruction, so the Repo, held by reference, must outlive it.
class Made {
 public:
  explicit Made(Repo &repo) : repo_(repo) {}
  ~Made() { close(); }
  dbgc *ctx() { return repo_.ctx(); }

  // Defines the fields on the slot; "" or the first error.
  std::string fields(const std::vector<FieldDef> &defs) {
    // Stops at the first refused field; those before it stay defined on rh.
    for (const FieldDef &d : defs)
      if (!dbgrmmdcf_create_field(ctx(), &rh, d.name, d.type, d.len, d.nullable, d.surr, d.surr_len))
        return newest_error(ctx());
    return "";
  }
  std::string create(const char *name, uint32_t rows = 0, uint32_t flags = DBGRMMD_CF_STORED | DBGRMMD_CF_CREATE) {
    if (!dbgrmmdcrf_create_relation_full(ctx(), &rh, name, rows, 1, flags, nullptr, nullptr))
      return newest_error(ctx());
    return "";
  }
  std::string open(const char *name, int32_t mode = DBGRMMD_WRITE) {
    if (!dbgrmmdora_open_record_access_full(ctx(), name, &rh, mode, nullptr, nullptr, nullptr,
                                            DBGRMMD_OF_STORED, nullptr))
      return newest_error(ctx());
    return "";
  }
  std::string key(const char *name, std::vector<const char *> fields, uint32_t flags = 0) {
    // An empty vector's data() may be null, so a key without fields passes this array with a count
    // of 0.
    static const char *const none[1] = {nullptr};
    if (!dbgrmmdck_create_key(ctx(), rh, name, int16_t(fields.size()), fields.empty() ? none : fields.data(), flags))
      return newest_error(ctx());
    return "";
  }
  void close() {
    if (rh) {
      if (!dbgrmmdcra_close_record_access(ctx(), &rh, 1)) ADD_FAILURE() << newest_error(ctx());
      // Reset even after a failed close, so the destructor does not try again.
      rh = nullptr;
    }
  }
  std::string path(const char *name) {
    dbgrmflfr fr;
    memset(&fr, 0, sizeof fr);
    char buf[600] = {};
    if (dbgc_protect(ctx(), [&] { dbgrmflcfr_create_file_reference(ctx(), name, &fr, nullptr, DBGR_SVC_METADATA, nullptr); }))
      ADD_FAILURE() << newest_error(ctx());
    EXPECT_EQ(dbgrfgfpf_get_fileloc_pathfilename(ctx(), &fr.loc, buf, 512, 1, 0, 0), 1);
    return buf;
  }
  std::vector<uint8_t> page(const char *name, uint32_t no) {
    std::ifstream f(path(name), std::ios::binary);
    std::vector<uint8_t> b(DBGRM_PAGE_SIZE, 0);
    // The cast comes before the multiplication so that a high page number does not wrap in 32
    // bits. Bytes that cannot be read stay zero.
    f.seekg(std::streamoff(no) * DBGRM_PAGE_SIZE);
    f.read(reinterpret_cast<char *>(b.data()), DBGRM_PAGE_SIZE);
    return b;
  }
  void put_page(const char *name, uint32_t no, const std::vector<uint8_t> &b) {
    // Opening with in and out together keeps the rest of the file; out alone would truncate it.
    std::fstream f(path(name), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(no) * DBGRM_PAGE_SIZE);
    f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
  }

  dbgrmmdrh *rh = nullptr;

 private:
  Repo &repo_;
};

// NAME: ID (UB4), NOTE (TEXT 30), key KID (ID), rows 1 to 3 "note<i>".
inline void make_id_notes(Repo &repo, const char *name) {
  Made m(repo);
  ASSERT_EQ(m.fields({{"ID", 3, 4}, {"NOTE", 9, 30}}), "");
  ASSERT_EQ(m.create(name), "");
  ASSERT_EQ(m.open(name), "");
  ASSERT_EQ(m.key("KID", {"ID"}), "");
  for (uint32_t i = 1; i <= 3; ++i) {
    std::string note = "note" + std::to_string(i);
    // Values and lengths follow the order of field creation: row 1 passes lengths 4 and 5, the
    // latter for "note1".
    void *vals[2] = {&i, note.data()};
    uint16_t lens[2] = {4, uint16_t(note.size())};
    ASSERT_EQ(dbgrmdmir_insert_record(repo.ctx(), m.rh, vals, lens), 1) << newest_error(repo.ctx());
  }
}

// The 48-bit change stamp of the relation header in the file at path.
inline uint64_t disk_stamp(const std::string &path) {
  uint8_t h[112] = {};
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || pread(fd, h, sizeof h, 0) != ssize_t(sizeof h)) ADD_FAILURE() << path;
  if (fd >= 0) close(fd);
  uint32_t lo = 0;
  uint16_t hi = 0;
  memcpy(&lo, h + 92, 4);
  memcpy(&hi, h + 96, 2);
  // Widened before the shift, since a 16-bit value promotes only to int; hi 1 and lo 2 give
  // 0x100000002.
  return (uint64_t(hi) << 32) | lo;
}

}  // namespace rt

#endif
