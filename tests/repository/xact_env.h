// Transactions in tests: the access layer's directory iteration is bound
// here (the metadata directory listed with readdir), a relation of the catalogue on disk with
// records on its data pages, and helpers to read its rows back.
#ifndef QUILL_TESTS_REPOSITORY_XACT_ENV_H
#define QUILL_TESTS_REPOSITORY_XACT_ENV_H

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "repository/rel_env.h"
#include "support/testutil.h"

namespace xt {

// Forks a child that opens the home at `base` and runs `body` with its
// file writes counted, killed by SIGKILL at the at-th; the child exits
// with body's answer. The child's wait status.
int killed_child(const std::string &base, int at, const std::function<int(rt::Repo &)> &body);

// Sets the next transaction number the access layer hands out.
void set_next_seq(dbgc *ctx, uint64_t value);
uint64_t next_seq(dbgc *ctx);

// In a forked child: body's answer (9 when it does not answer) on a
// repository over the home at `base` whose next transaction takes number
// `seq`, on a thread of its own (the child's first thread keeps the
// parent's context).
inline int child_repo(const std::string &base, uint64_t seq, const std::function<int(rt::Repo &)> &body) {
  int rc = 9;
  qt::on_own_thread([&] {
    rt::RepoOpts o;
    o.base = base.c_str();
    rt::Repo child(o);
    set_next_seq(child.ctx(), seq);
    rc = body(child);
  });
  return rc;
}
// Number of times the iteration called its callback with a row.

// The catalogue relation the tests store rows in.
constexpr const char *kRel = "INCIDENT";

uint32_t objid_of(dbgc *ctx, const char *name);

// A relation of the catalogue with data pages first..first+n-1, each
// holding the given records; key pages as creation leaves them.
class Table {
 public:
  explicit Table(rt::Repo &repo) : rel(repo, kRel) {
    rel.add_field("ID", DBGRM_T_BO_SB4, 4);
    rel.add_field("NAME", DBGRM_T_TEXT, 200);
    rel.rs->objid = objid_of(repo.ctx(), kRel);
  }
  // Makes the file (the first time) and fills the pages.
  void create(uint32_t first, const std::vector<std::vector<std::string>> &pages);
  // Opens the existing file for reading (1) or writing (2).
  void open(int32_t mode);
  // The records of a data page as read through the handle; "<unusable>"
  // or "<error>" when it cannot be read.
  std::vector<std::string> rows(uint32_t page);
  // Appends a record to a data page through the handle; 0 or the error.
  int append(uint32_t page, const std::string &name);
  dbgc *ctx() { return rel.ctx(); }

  rt::Rel rel;
};

// The records of a page image.
std::vector<std::string> page_rows(const uint8_t *page);

// The last component of the name descriptor fd is open on, or unknown.
std::string fd_name(int fd, const char *unknown = "?");
// The page writes and fsyncs of a transaction, in order, by file name,
// while events points at a list: record_sync is a sync seam that adds
// "sync <file>" for each fsync.
extern std::vector<std::string> *events;
int record_sync(int fd);

}  // namespace xt

#endif
