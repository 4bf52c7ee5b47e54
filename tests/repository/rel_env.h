// A relation file on disk in a fresh repository, made the way creation
// makes one (sized, metadata pages, space maps, formatted pages), with a
// relation handle and shared record from the context heap.
#ifndef QUILL_TESTS_REPOSITORY_REL_ENV_H
#define QUILL_TESTS_REPOSITORY_REL_ENV_H

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/engine/dbgrmfl.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "diag/repository/engine/dbgrmsm.h"
#include "kernel/kgh.h"
#include "platform/kdb/kdb.h"
#include "repository/repo_env.h"

namespace rt {

struct alignas(512) PageBuf {
  uint8_t b[DBGRM_PAGE_SIZE];
};

class Rel {
 public:
  explicit Rel(Repo &repo, const char *name = "TESTREL") : repo_(repo) {
    dbgc *c = ctx();
    rh = static_cast<dbgrmmdrh *>(dbgc_heap_alloc(c, sizeof(dbgrmmdrh), "relation handle"));
    rs = static_cast<dbgrmmdrs *>(dbgc_heap_alloc(c, sizeof(dbgrmmdrs), "relation handle shared"));
    rh->magic = DBGRMMD_HANDLE_MAGIC;
    rh->shared = rs;
    rs->magic = DBGRMMD_SHARED_MAGIC;
    strncpy(rs->name, name, sizeof rs->name - 1);
    for (int16_t &o : rs->key_obj) o = -1;
    rs->nxt_key_obj = -1;
    rs->client_info1 = rs->client_info2 = 0xFFFFFFFFu;
    rs->flags = DBGRMMD_SF_STORED | DBGRMMD_SF_AUTHORITATIVE | DBGRMMD_SF_LOADED;
    dbgrmflcfr_create_file_reference(c, name, &rh->fref, nullptr, DBGR_SVC_METADATA, nullptr);
  }
  // Removes the relation that the home's schema set-up made under this
  // name (file and cached metadata), so that create() makes the test's own.
  void replace() {
    if (!dbgrmmddr_destroy_relation_full(ctx(), rs->name, DBGRMMD_DF_SET, nullptr)) repo_.take_errors();
  }
  ~Rel() {
    dbgc *c = ctx();
    run([&] {
      dbgrmblfbr_free_block_resources(c, rh);
      dbgrmmdfs_free_share(c, rs);
      if (rh->fref.flags & DBGRMFL_OPEN) dbgrmflcf_close_file(c, &rh->fref);
    });
    kghfrf(c->gp, c->heap, rs, "relation handle shared");
    kghfrf(c->gp, c->heap, rh, "relation handle");
  }
  dbgc *ctx() { return repo_.ctx(); }
  dbgrmflfr *fref() { return &rh->fref; }

  // Runs f in an error frame: 0, or the newest error number (the stack is
  // kept in last_errors and cleared).
  template <class F>
  int run(F &&f) {
    int err = dbgc_protect(ctx(), f);
    if (!err) return 0;
    int32_t top = kgeerr(ctx()->gp, kgetop(ctx()->gp) - 1);
    last_errors = repo_.take_errors();
    return top ? top : err;
  }

  // Creates the file of total pages (sized from the rows when 0), its
  // metadata pages, maps and formatted pages.
  void create(uint32_t expected_rows = 0, uint16_t max_record = 100, uint32_t total = 0) {
    replace();
    rs->expected_rows = expected_rows;
    rs->max_record_size = max_record;
    if (!total) dbgrmsmafs_adjust_file_size(rs, &total);
    ASSERT_EQ(run([&] {
                dbgrmflof_open_file(ctx(), fref(), DBGRMFL_CREATE, total, DBGRM_ERR_EXISTS);
                dbgrmmdwrmd_write_relation_meta_data(ctx(), fref(), rh, DBGRMMD_EMPTY);
                dbgrmsmism_init_space_map(ctx(), fref(), total);
                dbgrmblibl_init_block_layer(ctx(), rh);
                dbgrmmdwrmd_write_relation_meta_data(ctx(), fref(), rh,
                                                     DBGRMMD_HEADER | DBGRMMD_FIELDS | DBGRMMD_KEYS);
              }),
              0)
        << last_errors;
  }
  // Adds a field (position = count) held in memory like a loaded schema.
  void add_field(const char *name, uint32_t type, int16_t len) {
    auto *fd = static_cast<dbgrmmdfd *>(dbgc_heap_alloc(ctx(), sizeof(dbgrmmdfd), "field memory"));
    fd->type = type;
    fd->idx = rs->field_cnt;
    fd->len = len;
    snprintf(fd->name, sizeof fd->name, "%s", name);
    rs->fields[rs->field_cnt++] = fd;
  }
  void add_key(int slot, int16_t obj, std::vector<int16_t> fields) {
    auto *kd = static_cast<dbgrmkd *>(dbgc_heap_alloc(ctx(), sizeof(dbgrmkd), "key memory"));
    kd->obj = obj;
    kd->cnt = int16_t(fields.size());
    snprintf(kd->name, sizeof kd->name, "K%d", slot);
    uint32_t w[DBGRM_MAX_FIELDS] = {};
    for (int i = 0; i < rs->field_cnt; ++i) w[i] = uint32_t(rs->fields[i]->len);
    for (size_t i = 0; i < fields.size(); ++i) kd->fidx[i] = fields[i];
    rs->keys[slot] = kd;
    rs->key_obj[slot] = obj;
    rs->range_size[slot] = dbgrmmd_range_size(kd, w, rs->field_cnt);
    if (slot >= rs->key_cnt) rs->key_cnt = int16_t(slot + 1);
  }

  std::string path() {
    char buf[600];
    EXPECT_EQ(dbgrfgfpf_get_fileloc_pathfilename(ctx(), &rh->fref.loc, buf, 512, 1, 0, 0), 1);
    return buf;
  }
  std::vector<uint8_t> disk(uint32_t page) {
    std::ifstream f(path(), std::ios::binary);
    std::vector<uint8_t> b(DBGRM_PAGE_SIZE, 0);
    f.seekg(std::streamoff(page) * DBGRM_PAGE_SIZE);
    f.read(reinterpret_cast<char *>(b.data()), DBGRM_PAGE_SIZE);
    return b;
  }
  void put_disk(uint32_t page, const std::vector<uint8_t> &b) {
    std::fstream f(path(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(page) * DBGRM_PAGE_SIZE);
    f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
  }
  dbgrmsm map(uint32_t page) {
    dbgrmsm m;
    std::vector<uint8_t> b = disk(page);
    memcpy(&m, b.data(), sizeof m);
    return m;
  }
  static bool bit(const dbgrmsm &m, uint32_t page) {
    uint32_t i = page - m.sbh.sp;
    return (m.bitmap[i / 8] >> (i % 8)) & 1;
  }
  // Reads a page through the handle; false when unusable or failing.
  bool read(uint32_t no, PageBuf *p, uint8_t kind = DBGRM_KIND_DATA) {
    dbgrmblpd pd{p->b, no, kind, 0};
    if (run([&] { dbgrmblrp_read_page(ctx(), rh, &pd); })) return false;
    return !(pd.flags & DBGRMBL_UNUSABLE);
  }
  void store(PageBuf *p) {
    dbgrmblpd pd{p->b, reinterpret_cast<dbgrmph *>(p->b)->dba, p->b[2], 0};
    ASSERT_EQ(run([&] { dbgrmblsp_store_page(ctx(), rh, &pd); }), 0) << last_errors;
  }

  dbgrmmdrh *rh = nullptr;
  dbgrmmdrs *rs = nullptr;
  std::string last_errors;

 private:
  Repo &repo_;
};

inline bool body_sound(const uint8_t *page) {
  return kdb4chk1(page + DBGRM_HDR_SIZE, 0, 10, DBGRM_BODY_SIZE, nullptr, nullptr, nullptr) == 0;
}

}  // namespace rt

#endif
