/*
 * Supplies the pieces for tests that stop a process in the middle of its writes and then look at
 * what is on the pages. A forked child runs a test body and is killed at a chosen write, which a
 * fault hook counts. Tables are built page by page from lists of names, and can be read back as
 * names or given one more row. Repository calls on tables go through rel.run, whose nonzero result
 * stands for a raised error. Sync events are noted only while a test has set the events list.
 */
#include "repository/xact_env.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "diag/home/dbgrf.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripsq.h"
#include "osd/sskgfr.h"

namespace xt {

namespace {
int g_kill_at = 0, g_writes = 0;
// Counts before comparing, so the first write is number 1 and a g_kill_at of 0 is not reached by
// counting up from 0.
int kill_write(int, size_t *, uint64_t) {
  if (++g_writes == g_kill_at) raise(SIGKILL);
  return 0;
}
}  // namespace

// Returns the raw wait status, to be taken apart with WIFSIGNALED or WIFEXITED, or -1 when the
// fork or the wait failed.
int killed_child(const std::string &base, int at, const std::function<int(rt::Repo &)> &body) {
  pid_t pid = fork();
  if (pid == 0) {
    // The child's own context runs on a thread of its own, as every test
    // repository does.
    std::thread t([&] {
      rt::RepoOpts o;
      o.base = base.c_str();
      rt::Repo child(o);
      // Set after the repository is built and before the hook goes in, so its construction does
      // not use up writes.
      g_kill_at = at;
      g_writes = 0;
      static const sskgfr_faults faults = {kill_write, nullptr, nullptr, nullptr};
      sskgfr_set_faults(&faults);
      // Ends the whole child from this thread, so no destructor of the repository runs and tidies
      // up.
      _exit(body(child));
    });
    t.join();
    _exit(9);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  return st;
}


// The sequence calls speak of the last value handed out.
void set_next_seq(dbgc *ctx, uint64_t value) {
  // To have 10 handed out next, 9 is stored as the last value; next_seq adds the 1 back.
  ASSERT_EQ(dbgripssq_set_seq(ctx, DBGRMXC_RID_XACTION, nullptr, value - 1, 0), 1) << kge_stack_text(ctx->gp);
}

uint64_t next_seq(dbgc *ctx) {
  uint64_t v = 0;
  EXPECT_EQ(dbgripglsq_get_lastseq(ctx, DBGRMXC_RID_XACTION, nullptr, &v), 1) << kge_stack_text(ctx->gp);
  return v + 1;
}

uint32_t objid_of(dbgc *ctx, const char *name) {
  const dbgripri *ri = dbgrip_get_rinfo_full(ctx, 1, DBGRIP_RID_END, name, DBGRIP_OBJID_END);
  return ri ? ri->objid : 0xFFFFFFFFu;
}


namespace {

const kdrhd kRecord{DBGRM_RH_RECORD, 0, 0, 0, 0};

void insert(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, int32_t id, const std::string &name) {
  uint8_t be[4];
  // Stores the id with its highest byte first: 258 becomes 0, 0, 1, 2.
  for (int i = 0; i < 4; ++i) be[i] = uint8_t(uint32_t(id) >> (24 - 8 * i));
  const uint8_t *cols[2] = {be, reinterpret_cast<const uint8_t *>(name.data())};
  uint16_t lens[2] = {4, uint16_t(name.size())};
  uint8_t nulls[2] = {0, 0};
  kdrhd head = kRecord;
  head.cc = 2;
  int32_t slot = -1;
  dbgrmblir_insert_record(ctx, rh, page, DBGRMBL_TAB_RECORDS, kdrrsz(DBGRM_RH_RECORD, 2, lens, nulls), &head, cols,
                          lens, nulls, &slot);
}

}  // namespace

std::vector<std::string> page_rows(const uint8_t *page) {
  std::vector<std::string> out;
  // Tries a fixed range of slots and skips those that yield no record, so rows come in slot order.
  for (int32_t s = 0; s < 200; ++s) {
    const uint8_t *cols[2];
    uint16_t lens[2];
    uint8_t nulls[2] = {0, 0};
    if (dbgrmblrr_read_record(page, s, cols, lens, nulls, 2))
      out.emplace_back(reinterpret_cast<const char *>(cols[1]), lens[1]);
  }
  return out;
}

void Table::create(uint32_t first, const std::vector<std::vector<std::string>> &pages) {
  rel.create(0, 204, 60);
  rel.rh->mode = DBGRMMD_WRITE;
  rt::PageBuf p;
  for (size_t i = 0; i < pages.size(); ++i) {
    uint32_t no = first + uint32_t(i);
    memset(p.b, 0, sizeof p.b);
    dbgrmbl_format_page(p.b, no, DBGRM_KIND_DATA);
    ASSERT_EQ(rel.run([&] {
                dbgrmblrms_reserve_meta_space(ctx(), rel.rh, p.b, 0);
                // Ids start again at 1 on each page.
                int32_t id = 0;
                for (const std::string &r : pages[i]) insert(ctx(), rel.rh, p.b, ++id, r);
              }),
              0)
        << rel.last_errors;
    rel.store(&p);
  }
}

void Table::open(int32_t mode) {
  rel.rh->mode = mode;
  ASSERT_EQ(rel.run([&] {
              dbgrmflof_open_file(ctx(), rel.fref(), mode == DBGRMMD_WRITE ? DBGRMFL_RDWR : DBGRMFL_READ, 0,
                                  DBGRM_ERR_EXISTS);
            }),
            0)
      << rel.last_errors;
}

std::vector<std::string> Table::rows(uint32_t page) {
  rt::PageBuf p;
  dbgrmblpd pd{p.b, page, DBGRM_KIND_DATA, 0};
  // Errors and unusable pages come back as marker rows, so a comparison of rows shows them.
  if (rel.run([&] { dbgrmblrp_read_page(ctx(), rel.rh, &pd); })) return {"<error>"};
  if (pd.flags & DBGRMBL_UNUSABLE) return {"<unusable>"};
  return page_rows(p.b);
}

int Table::append(uint32_t page, const std::string &name) {
  rt::PageBuf p;
  return rel.run([&] {
    dbgrmblpd pd{p.b, page, DBGRM_KIND_DATA, 0};
    dbgrmblrp_read_page(ctx(), rel.rh, &pd);
    insert(ctx(), rel.rh, p.b, 100, name);
    dbgrmblsp_store_page(ctx(), rel.rh, &pd);
  });
}

std::string fd_name(int fd, const char *unknown) {
  char link[64], buf[600];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink writes no terminator, so one byte is kept free for it.
  ssize_t n = readlink(link, buf, sizeof buf - 1);
  if (n <= 0) return unknown;
  buf[n] = 0;
  const char *slash = strrchr(buf, '/');
  return slash ? slash + 1 : buf;
}

std::vector<std::string> *events = nullptr;
int record_sync(int fd) {
  if (events) events->push_back("sync " + fd_name(fd));
  return 0;
}

}  // namespace xt

