// Alert log files: log.xml in the alert directory and its partitions
// log_<N>.xml, the text alert file in the trace directory, the records of
// failed writes and the dump of the alert-log state.
//
// Processes sharing a home append to the same files without a lock: each
// message goes out in one write on a file opened for appending, so messages
// never interleave. The rotation takes a lock on the alert directory and
// moves log.xml only when it is still the file whose size was checked, so
// a fresh log.xml another process made meanwhile is never moved.
//
// Both files are opened through the home's directories without following
// links: a directory of the home replaced by a link leads nowhere.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/repository/alert/dbgrl.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

extern "C" {

const dbgrlFileNameDef dbgrlFileNameDefTab[DBGRL_FILE_ROWS] = {
    {0, nullptr, nullptr},
    {1, "log", "alert_@.log"},
    {2, nullptr, nullptr},
};

}  // extern "C"

namespace {

constexpr char kErrPrefix[] = "** DBGRL Error: ";

uint32_t open_flags(dbgc *ctx, uint32_t base) {
  uint32_t opts = ctx->iparams ? ctx->iparams->options : 0;
  return base | ((opts & DBGRL_OPT_SHARED) ? uint32_t(DBGRL_OF_SHARED) : 0u);
}

void log_loc(fileloc *fl, const char *name) {
  memset(fl, 0, sizeof *fl);
  dbgrf_set_fileloc_namesvc0(fl, DBGR_SVC_ALERT, name, nullptr);
}

// One line of a failure report, into the current trace file whatever the
// alert log's trace level: a lost message must leave a record.
void report_line(dbgc *ctx, const char *text, size_t len) {
  if (!dbgc_hook.trcfile_put) return;
  char line[sizeof kErrPrefix + DBGRL_BUF + 1];
  size_t p = sizeof kErrPrefix - 1;
  if (len > DBGRL_BUF) len = DBGRL_BUF;
  memcpy(line, kErrPrefix, p);
  memcpy(line + p, text, len);
  line[p + len] = '\n';
  dbgc_hook.trcfile_put(ctx, line, p + len + 1);
}

void report_text(dbgc *ctx, const char *text) { report_line(ctx, text, strlen(text)); }


// The home directory, below which the alert files are opened; null without
// a home.
const char *home_root(dbgc *ctx) {
  hvdhome *home = dbgr_cur_home(ctx);
  return home && home->homedir[0] == '/' ? home->homedir : nullptr;
}

// Opens a file of the home for appending, confined below the home.
bool open_log(dbgc *ctx, slerc *rec, const fileloc *fl, uint32_t flags, filedesc *fd) {
  const char *root = home_root(ctx);
  if (!root) {
    slercClear(rec);
    rec->slercoer = DBGRF_ERR_NOHOME;
    return false;
  }
  return dbgr_open_streamloc_below(ctx, rec, fl, flags, fd, root) != 0;
}

// The partition numbers present in the directory dfd; false when it
// cannot be listed.
bool list_partitions(int dfd, uint32_t *highest, std::set<uint32_t> *all) {
  int lfd = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lfd < 0) return false;
  DIR *d = fdopendir(lfd);
  if (!d) {
    close(lfd);
    return false;
  }
  *highest = 0;
  while (struct dirent *e = readdir(d)) {
    dbgrf_dir_entry ent{};
    if (strlen(e->d_name) >= sizeof ent.name) continue;
    memcpy(ent.name, e->d_name, strlen(e->d_name) + 1);
    bool reg = e->d_type == DT_REG;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      reg = fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    ent.kind = reg ? DBGRF_DE_FILE : DBGRF_DE_DIR;
    dbgrlPartitionScan(nullptr, highest, &ent);
    if (all && reg) {
      if (uint32_t n = dbgrl_partition_of(ent.name)) all->insert(n);
    }
  }
  closedir(d);
  return true;
}

// The renaming that never replaces; a file system without the flag gets a
// link and an unlink, which cannot replace either.
int move_noreplace(int dfd, const char *from, const char *to) {
  if (sskgfr_rename(dfd, from, dfd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (linkat(dfd, from, dfd, to, 0) != 0) return -1;
  return sskgfr_unlink(dfd, from, 0);
}

// Moves log.xml to the partition after the highest one present, when it
// is still the file written (device and inode of the write) and still past
// the limit. Partition numbers end at DBGRL_PART_MAX; once the highest is
// there, the lowest free number is taken, so a rotation always has a name.
void rotate(dbgc *ctx, const fileloc *log, const struct stat &written) {
  slerc r;
  char path[DBGRF_PFNAME_LEN + 1];
  const char *root = home_root(ctx);
  if (!root || !sdbgrfcfpf_convert_fileloc_pfname(ctx, &r, log, path, sizeof path, DBGRF_FORM_PHYS, 0, 0))
    return;
  char via[DBGRF_PFNAME_LEN + 64];
  int dfd = dbgr_open_dir_below(root, path, via, sizeof via);
  if (dfd < 0) return;
  int lfd = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lfd < 0) {
    close(dfd);
    return;
  }
  const char *logname = strrchr(via, '/') + 1;
  if (flock(lfd, LOCK_EX) == 0) {
    struct stat now;
    uint32_t highest = 0;
    if (fstatat(dfd, logname, &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode) &&
        now.st_dev == written.st_dev && now.st_ino == written.st_ino && uint64_t(now.st_size) > DBGRL_LOG_LIMIT &&
        list_partitions(dfd, &highest, nullptr)) {
      uint32_t next = highest + 1;
      if (highest >= DBGRL_PART_MAX) {
        std::set<uint32_t> all;
        next = 0;
        if (list_partitions(dfd, &highest, &all)) {
          next = 1;
          for (uint32_t n : all) {
            if (n != next) break;
            ++next;
          }
          if (next > DBGRL_PART_MAX) next = 0;
        }
      }
      if (next) {
        char name[DBGRL_NAME_BUF];
        snprintf(name, sizeof name, "%s_%u.xml", dbgrlFileNameDefTab[1].xmlname, next);
        // The next message begins a new log.xml: the partition's name is
        // on the disk before that.
        if (move_noreplace(dfd, logname, name) == 0) (void)sskgfr_fsync(lfd);
      }
    }
    (void)flock(lfd, LOCK_UN);
  }
  close(lfd);
  close(dfd);
}

// After a failed write: cuts off what this write left at the end of the
// file (a message's first bytes), back to the size it had before, so the
// file ends with the last whole message. Bytes of another writer after
// ours are left alone.
void cut_back(const filedesc *fd, off_t before, const char *data, size_t len) {
  int f = fd->sds.fd;
  struct stat st;
  if (before < 0 || fstat(f, &st) != 0 || st.st_size <= before || size_t(st.st_size - before) >= len) return;
  size_t n = size_t(st.st_size - before);
  char tail[DBGRL_BUF];
  if (n > sizeof tail) return;
  // The file is open for appending only: read it through a second open.
  char self[40];
  snprintf(self, sizeof self, "/proc/self/fd/%d", f);
  int r = open(self, O_RDONLY | O_CLOEXEC);
  if (r < 0) return;
  struct stat rs;
  bool ours = fstat(r, &rs) == 0 && rs.st_dev == st.st_dev && rs.st_ino == st.st_ino &&
              pread(r, tail, n, before) == ssize_t(n) && memcmp(tail, data, n) == 0;
  close(r);
  if (ours) (void)ftruncate(f, before);
}

off_t size_now(const filedesc *fd) {
  struct stat st;
  return fstat(fd->sds.fd, &st) == 0 ? st.st_size : off_t(-1);
}

bool same_file(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Ends the held sync: synced unless covered (fd syncs the same file).
// 0 or the errno of the sync.
int end_held(dbgrl_adl_ctx *st, int covered) {
  if (!st || !st->heldfd) return 0;
  int held = st->heldfd - 1;
  st->heldfd = 0;
  int e = covered >= 0 && same_file(held, covered) ? 0 : sskgfr_fdatasync(held);
  close(held);
  return e;
}

// One write of the whole buffer; the bytes written or -1.
int64_t write_all(dbgc *ctx, slerc *rec, filedesc *fd, const char *data, size_t len) {
  return sdbgrfwf_write_file(ctx, rec, fd, data, len, nullptr);
}

// Closes fd; a failed close fills rec unless it already holds a failure.
bool close_keep(dbgc *ctx, slerc *rec, filedesc *fd, bool failed) {
  slerc c;
  if (sdbgrfcf_close_file(ctx, &c, fd)) return true;
  if (!failed) *rec = c;
  return false;
}

}  // namespace

extern "C" {

uint32_t dbgrl_partition_of(const char *name) {
  if (strncmp(name, "log_", 4) != 0) return 0;
  const char *p = name + 4;
  uint64_t n = 0;
  const char *d = p;
  while (*d >= '0' && *d <= '9') {
    n = n * 10 + uint64_t(*d - '0');
    if (n >= 0xffffffffu) return 0;
    ++d;
  }
  if (d == p || strcmp(d, ".xml") != 0) return 0;
  return uint32_t(n);
}

uint32_t dbgrlGetFileName(dbgc *ctx, char *buf, uint32_t size) {
  if (!ctx || !buf || !size || !(ctx->hvd_flags & DBGC_HVD_BUILT) || !dbgr_ready(ctx)) return 0;
  fileloc fl;
  log_loc(&fl, dbgrlFileNameDefTab[1].xmlname);
  slerc r;
  if (!sdbgrfcfpf_convert_fileloc_pfname(ctx, &r, &fl, buf, size, DBGRF_FORM_PHYS, 0, 0)) {
    buf[0] = '\0';
    return 0;
  }
  return uint32_t(strlen(buf));
}

int dbgrlPartitionScan(const char *, void *highest, dbgrf_dir_entry *ent) {
  auto *hi = static_cast<uint32_t *>(highest);
  uint32_t n = ent && ent->kind == DBGRF_DE_FILE ? dbgrl_partition_of(ent->name) : 0;
  if (n > *hi) *hi = n;
  return 1;
}

int dbgrlWriteAlerttoDisk(dbgc *ctx, slerc *rec, const char *msg) {
  slercClear(rec);
  fileloc fl;
  log_loc(&fl, dbgrlFileNameDefTab[1].xmlname);
  filedesc fd;
  if (!open_log(ctx, rec, &fl, open_flags(ctx, DBGRL_OF_LOG), &fd)) return -1;
  size_t len = strlen(msg);
  // Nothing of this process wrote between the open and here.
  off_t before = fd.sds.opensize >= 0 ? off_t(fd.sds.opensize) : size_now(&fd);
  int64_t n = write_all(ctx, rec, &fd, msg, len);
  if (n < 0) cut_back(&fd, before, msg, len);
  // A message reported written is on the disk, and so is the name of a
  // log.xml it began; under a hold, by the time the hold ends.
  dbgrl_adl_ctx *as = dbgrl_state(ctx);
  if (n >= 0) {
    int e = 0;
    bool held = false;
    if (as && as->synchold && before > 0 && uint64_t(before) + uint64_t(n) <= DBGRL_LOG_LIMIT) {
      if (as->heldfd && !same_file(as->heldfd - 1, fd.sds.fd)) e = end_held(as, -1);
      if (!as->heldfd) {
        int dup = fcntl(fd.sds.fd, F_DUPFD_CLOEXEC, 0);
        if (dup >= 0) as->heldfd = dup + 1;
      }
      held = as->heldfd != 0;
    }
    if (!held) {
      int se = sskgfr_fdatasync(fd.sds.fd);
      int he = end_held(as, fd.sds.fd);
      e = e ? e : se ? se : he;
    }
    if (!e && before == 0) e = dbgr_sync_dir_of(fd.path);
    if (e) {
      dbgr_rec(rec, DBGRF_ERR_OSWRITE, e, 2);
      n = -1;
    }
  }
  // The size of the file just written decides; the rotation moves that
  // file only, as another process may have moved it already. Past the
  // limit by this write alone, it is asked of the file itself.
  struct stat st;
  bool big = n >= 0 && uint64_t(before) + uint64_t(n) > DBGRL_LOG_LIMIT && fstat(fd.sds.fd, &st) == 0 &&
             uint64_t(st.st_size) > DBGRL_LOG_LIMIT;
  if (!close_keep(ctx, rec, &fd, n < 0) || n < 0) return -1;
  if (big) rotate(ctx, &fl, st);
  return int(n);
}

void dbgrlHoldSync(dbgc *ctx) {
  if (dbgrl_adl_ctx *st = dbgrl_state(ctx)) ++st->synchold;
}

void dbgrlReleaseSync(dbgc *ctx) {
  dbgrl_adl_ctx *st = dbgrl_state(ctx);
  if (!st || !st->synchold || --st->synchold) return;
  if (int e = end_held(st, -1)) {
    slerc rec;
    dbgr_rec(&rec, DBGRF_ERR_OSWRITE, e, 2);
    dbgrlRecWriteFailure(ctx, "XML Alert Log", nullptr, 0, 0, &rec);
  }
}

int dbgrlAlertTextFileLoc(dbgc *ctx, fileloc *fl, uint32_t row) {
  hvdhome *home = dbgr_cur_home(ctx);
  if (!home || row == 0 || row >= DBGRL_FILE_ROWS || !dbgrlFileNameDefTab[row].textname) return 0;
  const dbgfpsProdDef *def = dbgfps_get_proddef_by_id(ctx, uint32_t(home->prodtype));
  char name[DBGRL_NAME_BUF + 1];
  if (def && (def->flags & DBGFPS_PROD_CUSTAFN) && def->custafn) {
    snprintf(name, sizeof name, "%s.log", def->custafn);
  } else if (def && (def->flags & DBGFPS_PROD_HOMEAFN)) {
    snprintf(name, sizeof name, "%s.log", home->instid);
  } else {
    const char *logical = dbgrlFileNameDefTab[row].textname;
    slerc e;
    size_t n = 0;
    sltln(&e, logical, strlen(logical), name, DBGRL_NAME_BUF, &n);
    if (e.slercoer != 0 || n == 0) dbgr_copy(name, sizeof name, "alert.log");
  }
  memset(fl, 0, sizeof *fl);
  dbgrf_set_fileloc_namesvc0(fl, DBGR_SVC_TRACE, name, nullptr);
  return 1;
}

int dbgrlWriteTextOnly(dbgc *ctx, slerc *rec, const char *text, uint32_t len, const char *hdr) {
  slercClear(rec);
  dbgrl_adl_ctx *st = dbgrl_state(ctx);
  slerc e;
  uint32_t now = uint32_t(slgcs(&e));
  fileloc fl;
  if (!dbgrlAlertTextFileLoc(ctx, &fl, 1)) {
    rec->slercoer = DBGRF_ERR_NOHOME;
    return -1;
  }
  filedesc fd;
  if (!open_log(ctx, rec, &fl, open_flags(ctx, DBGRL_OF_TEXT), &fd)) return -1;
  bool header = hdr && *hdr && (!st || st->lasthdr == 0 || uint32_t(now - st->lasthdr) > DBGRL_HDR_GAP);
  bool nl = len == 0 || text[len - 1] != '\n';
  // Header, text and line end go out in one write where they fit, so that
  // lines of processes sharing the file do not interleave.
  char line[DBGRL_HDR_BUF + 1 + DBGRL_BUF + 1];
  size_t hlen = header ? strlen(hdr) : 0;
  int64_t total = 0;
  bool failed = false;
  if (hlen + len + 1 <= sizeof line) {
    memcpy(line, hdr, hlen);
    memcpy(line + hlen, text, len);
    size_t n = hlen + len;
    if (nl) line[n++] = '\n';
    off_t before = size_now(&fd);
    int64_t w = write_all(ctx, rec, &fd, line, n);
    failed = w < 0;
    if (failed) cut_back(&fd, before, line, n);
    total = w;
  } else {
    int64_t w = header ? write_all(ctx, rec, &fd, hdr, hlen) : 0;
    failed = w < 0;
    total = w;
    if (!failed) {
      int64_t t = write_all(ctx, rec, &fd, text, len);
      failed = t < 0;
      total += t;
    }
    if (!failed && nl) {
      int64_t t = write_all(ctx, rec, &fd, "\n", 1);
      failed = t < 0;
      total += t;
    }
  }
  if (!failed && header && st) {
    uint32_t after = uint32_t(slgcs(&e));
    st->lasthdr = after ? after : 1;
  }
  if (!close_keep(ctx, rec, &fd, failed) || failed) return -1;
  return int(total);
}

void dbgrlRecWriteFailure(dbgc *ctx, const char *label, const char *data, uint32_t len, int errstack,
                          const slerc *os) {
  dbgrl_adl_ctx *st = dbgrl_state(ctx);
  if (!st || st->rptdepth >= DBGRL_REPORT_DEPTH_MAX) return;
  st->rptdepth++;
  char buf[DBGRL_ERRTEXT + 32];
  report_text(ctx, label ? label : "");
  kgsmp *gp = ctx->gp;
  if (errstack && gp) {
    if (int32_t err = kgegec(gp, 1)) {
      snprintf(buf, sizeof buf, "KQX-%d", int(err));
      report_text(ctx, buf);
      size_t n = kgebem(gp, 0, buf, DBGRL_ERRTEXT);
      report_line(ctx, buf, strnlen(buf, n < size_t(DBGRL_ERRTEXT) ? n : size_t(DBGRL_ERRTEXT)));
    }
  }
  if (os && os->slercoer != 0) {
    snprintf(buf, sizeof buf, "SLERC_KQXC, %d", int(os->slercoer));
    report_text(ctx, buf);
    slerc copy = *os;
    size_t n = slcgems(&copy, buf, DBGRL_ERRTEXT);
    if (n) report_line(ctx, buf, n);
  }
  if (data && len) report_line(ctx, data, len);
  st->rptdepth--;
}

void dbgrlDmpADLDiagInfo(dbgc *ctx) {
  if (!ctx) return;
  dbgc_trcprintf(ctx, "----- ADL Diagnostic Information Dump -----\n");
  dbgrl_adl_ctx *st = dbgrl_state(ctx);
  if (!st) {
    dbgc_trcprintf(ctx, "Un-initialized Alert context\n");
  } else {
    dbgc_trcprintf(ctx, "ADL Flags: 0x%x\n", st->flags);
    dbgc_trcprintf(ctx, "Timestamp: %d\n", int(st->lasthdr));
    dbgc_trcprintf(ctx, "Host Name: %s\n", st->host);
    dbgc_trcprintf(ctx, "NW Address: %s\n", st->addr);
  }
  dbgc_trcprintf(ctx, "----- END ADL Diagnostic Information Dump -----\n");
}

}  // extern "C"
