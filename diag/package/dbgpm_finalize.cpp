// Packaging store: finalization: the table of component callbacks and the
// run of it over a package's next sequence, the warnings file, and the
// rows of packaging itself (alert logs, the trace files of the package's
// windows, the incidents' files).
#include "diag/package/dbgpm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgeapi.h"
#include "diag/health/dbghmapi.h"
#include "diag/incident/dbgrimapi.h"
#include "diag/language/dbgv_up.h"
#include "diag/package/dbgp.h"
#include "diag/package/dbgpa.h"
#include "diag/package/dbgpmi.h"
#include "diag/package/dbgp_up.h"
#include "diag/package/dbgpx.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

#pragma weak dbgvciso_output
#pragma weak dbgvf_get_trace_meta_file
#pragma weak dbgvf_get_trace_file_by_timerange
#pragma weak dbgvf_get_procfile_from_incfile
#pragma weak dbggcCreateReportPkg

using namespace dbgpmi;

// ------------------------------------------------------------ finalization

namespace {

// The trace reader's file entry as it hands it to a file callback (the
// viewer layer's record; its fields in order).
struct fentry_view {
  uint32_t flags;
  uint32_t kind;
  // The path and the name each come with a length, and the callback builds its strings from both,
  // so neither is taken to end in a zero byte.
  const char *path;
  uint32_t pathlen;
  const char *name;
  uint32_t namelen;
  const char *time;
  uint32_t timelen;
  // Zero means that the file has no begin time; trace_file_cb tests this to decide when a batch
  // ends.
  uint64_t btime;
  uint64_t etime;
};

// Returns the directory in its physical form as a string of its own, so the result outlives the
// local buffer. A failed conversion raises through ok().
std::string phys_dir(dbgc *ctx, const pathinfo *pi) {
  char buf[DBGPM_PATH_SIZE + 80];
  ok(ctx, dbgrfgpp_get_pathinfo_pathname(ctx, pi, buf, sizeof buf, DBGRF_FORM_PHYS, 0, 0));
  return buf;
}

// Writes one piece of the stream. An empty piece returns before the call, and a negative result
// raises the error that the write left behind, so callers need no check of their own.
void write_all(dbgc *ctx, filedesc *fd, const char *data, size_t len) {
  if (!len) return;
  slerc e;
  slercClear(&e);
  if (dbgrfwsf_write_stream_file(ctx, &e, fd, data, len) < 0) kgerse(gp(ctx));
}

// A file recorded for a trace window: the trace file and its metadata
// file. Rows that are already recorded keep their exclude status.
void record_trace(dbgc *ctx, uint64_t pkgid, const char *dir, const char *name, uint32_t exclude) {
  dbgpmUpsertFileString2(ctx, pkgid, exclude, 0, 0, dir, name, 0);
  size_t n = strlen(name);
  // The length test keeps the suffix comparison inside the string and wants at least one character
  // before ".trc". The metadata lookup is a weak symbol, so its address is tested before the call.
  if (n > 4 && strcmp(name + n - 4, ".trc") == 0 && dbgvf_get_trace_meta_file) {
    char meta[512];
    uint32_t size = sizeof meta;
    // size goes in as the room in meta and comes back as the length of the name. Zero means there
    // is no metadata file, and nothing more is recorded.
    ok(ctx, dbgvf_get_trace_meta_file(ctx, dir, uint32_t(strlen(dir)), name, uint32_t(n), meta, &size));
    if (size) {
      // The zero byte goes at the returned length, or into the last byte when that length does not
      // fit, so the write stays inside the buffer.
      meta[size < sizeof meta ? size : sizeof meta - 1] = 0;
      dbgpmUpsertFileString2(ctx, pkgid, exclude, 0, 0, dir, meta, 0);
    }
  }
}

}  // namespace

extern "C" {

// When set, this function takes the place of the trace reader in trace_window, with the same
// arguments. It also makes the windows work in a program where the weak reader symbol is not
// linked in.
int (*dbgpm_trace_files_seam)(dbgc *ctx, const ldidate *begin, const ldidate *end,
                              int (*cb)(dbgc *, void *, dbgvf_fentry *), void *cbctx, uint32_t flags) = nullptr;

// The columns are component id, callback id, correlation levels as a bit mask, flags and callback.
// Rows run from top to bottom, and the row with component id 0 ends the loop, so it must stay
// last. Levels 1, 2 and 4 each have a trace row of their own, while 7 matches all three. The ids
// also select the bits that switch a row off, so renumbering a row changes which parameter bit
// disables it.
dbgpcef dbgpCeft[DBGPCEF_ROWS + 1] = {
    {2, 1, 7, 0, dbgpmGetAlertTimeRange},
    {2, 2, 1, 0, dbgpmGetTraceTimeRangeBasic},
    {2, 3, 2, 0, dbgpmGetTraceTimeRangeTypical},
    {2, 4, 4, 0, dbgpmGetTraceTimeRangeAll},
    {2, 5, 7, 0, dbgpmRefreshPkgInc},
    {2, 10, 7, 0, dbgpxExportZmwConfig},
    {2, 11, 7, 0, dbgpxExportZmwPkg},
    {2, 12, 7, 0, dbgpxExportZmwPkgIncident},
    {2, 13, 7, DBGPCEF_F_PASS2, dbgpxExportZmwPkgFile},
    {2, 14, 7, 0, dbgpxExportZmwPkgHist},
    {2, 15, 7, DBGPCEF_F_PASS2, dbgpxExportZmwFileMd},
    {2, 16, 7, DBGPCEF_F_PASS2, dbgpxExportZmwFileCopyLog},
    {3, 1, 7, 0, dbgeumExportActDef},
    {3, 2, 7, 0, dbgeumExportPrmDef},
    {3, 3, 7, 0, dbgeumExportAct},
    {3, 4, 7, 0, dbgeumExportPrm},
    {3, 5, 7, 0, dbgeumExportIncType},
    {3, 6, 7, 0, dbgeumExportIncTypeMap},
    {1, 1, 7, 0, dbgrimxistm_exp_incsch_bytime},
    {4, 1, 7, DBGPCEF_F_NOT_RO, dbghmp_exp_run_schema_and_reports},
    {4, 2, 7, DBGPCEF_F_ONLY_RO, dbgpxExportHmSchema},
    {5, 1, 7, 0, dbgupExportUserActLogs},
    {6, 1, 7, 0, dbggcCreateReportPkg},
    {7, 1, 7, 0, dbgpaGetKrxInfo},
    {8, 1, 7, 0, dbgpaCollectYrb},
    {10, 1, 7, 0, dbgpaGetWqxInfo},
    {0, 0, 0, 0, nullptr},
};

// Writes the caller's text followed by the current error stack into the log of a package sequence,
// either appending or starting the file anew. The log is synced and closed before its physical
// path is handed back. The text and outpath may both be null.
void dbgpmWriteWarningFile(dbgc *ctx, uint64_t pkgid, uint32_t seq, uint32_t filekind, const char *text,
                           uint32_t append, char *outpath) {
  dbgpm_fname fn{};
  dbgpmSetupNamePkgSeq(ctx, &fn, pkgid, seq, 0);
  fn.filekind = filekind;
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  dbgpmGetDirName(ctx, &fn, &fl.path);
  dbgpmGetFileName(ctx, &fn, &fl.file, nullptr);
  char stack[512];
  // The error text is taken before the file is opened, so errors from the file calls below cannot
  // mix into it. If the reported length reaches the buffer size, the length is measured from the
  // buffer instead.
  size_t n = kgebem(gp(ctx), 1, stack, sizeof stack);
  if (n >= sizeof stack) n = strlen(stack);
  filedesc fd;
  dbgrfifd_init_filedesc(ctx, &fd);
  ok(ctx, dbgrfosf_open_stream_file(ctx, &fl, DBGRF_OF_CREATE | (append ? DBGRF_OF_APPEND : DBGRF_OF_TRUNC), &fd));
  int err = dbgc_protect(ctx, [&] {
    if (text) write_all(ctx, &fd, text, strlen(text));
    write_all(ctx, &fd, stack, n);
    if (n && stack[n - 1] != '\n') write_all(ctx, &fd, "\n", 1);
    // The log is a package file the caller is told of: on disk first.
    ok(ctx, dbgrfsysf_sync_stream_file(ctx, &fd, 1));
  });
  // The file is closed whether or not the writes succeeded; only then is a caught error raised
  // again.
  dbgrfcf_close_file(ctx, &fd);
  if (err) kgerse(gp(ctx));
  if (outpath) phys_path_to(ctx, &fl, outpath);
}

// Finalizes sequence last_sequence + 1 of a package. The history row is written with status 1, the
// directories and the callback context are prepared, the table is run, the exports are synced, and
// the history and package rows get status 2. A failing callback only adds a warning, whereas an
// error in the steps around the callbacks ends the run and is raised again. last_sequence is not
// advanced here, because dbgpmCreateSourceMetadata looks for the history row under last_sequence +
// 1.
void dbgpFinalizePackageInt(dbgc *ctx, uint64_t pkgid, uint32_t mode, const dbgpgenctx *gen, dbgpfinwarn *warn) {
  dbgpfinwarn local;
  // A caller's record is used as it comes and is not cleared here, so its warned field must be 0
  // on entry. Otherwise the package and sequence are not filled in, and the history row is flagged
  // even without a warning.
  if (!warn) {
    memset(&local, 0, sizeof local);
    warn = &local;
  }
  dbgpm_pkgrec pkg;
  // This runs before the context is allocated, so an error raised here leaves nothing to free.
  dbgpmVerifyPkgFetchErr(ctx, pkgid, &pkg, nullptr);
  auto *cef = static_cast<dbgpcefctx *>(kghstack_alloc(gp(ctx), sizeof(dbgpcefctx), "dbgpFinalizePackage"));
  memset(cef, 0, sizeof *cef);
  int err = dbgc_protect(ctx, [&] {
    // A package without a name gets a default one built from its problem key. It is stored at
    // once, so the steps that follow find a named package.
    if (pkg.name_len == 0) {
      char pkey[DBGPM_PKEY_MAX + 1] = "";
      dbgpmGetPkeyForPid(ctx, pkg.problem_id, pkey);
      dbgpmGetDefPkgName(ctx, &pkg, pkey);
      dbgpmUpdatePkg(ctx, &pkg);
    }
    dbgpm_pkghistrec hist;
    memset(&hist, 0, sizeof hist);
    hist.package_id = pkgid;
    hist.sequence = pkg.last_sequence + 1;
    hist.status = 1;
    hist.mode = mode;
    hist.archive_time.len = DBGPM_LEN_NOW;
    // The base is the first sequence asked for, or the sequence itself. With last_sequence 4 the
    // new sequence is 5: a first_seq of 3 gives base 3 and sets the flag for a lower base, and no
    // first_seq gives base 5 without the flag.
    if (gen && gen->first_seq) {
      hist.base_sequence = gen->first_seq;
      if (gen->first_seq < hist.sequence) hist.flags |= DBGPM_HIST_BASE_BELOW;
    } else {
      hist.base_sequence = hist.sequence;
    }
    if (gen && gen->continuation) hist.flags |= DBGPM_HIST_CONTINUES;
    // The row is written before any callback runs and is written again from the same record at the
    // end, so flags added to hist in between reach the repository with the second write.
    dbgpmUpsertPkgHist(ctx, &hist);

    pathinfo pi;
    dbgpmCreateDirectory(ctx, DBGPM_DIR_SEQ, pkgid, hist.sequence, nullptr, &pi);
    dbgpmCreateDirectory(ctx, DBGPM_DIR_EXPORT, pkgid, hist.sequence, nullptr, &pi);

    cef->ctx = ctx;
    cef->pkgid = pkgid;
    cef->corr_level = pkg.correlation_level;
    std::vector<uint32_t> types;
    std::vector<uint64_t> ids = pkg_incidents(ctx, pkgid, false, &types);
    size_t total = ids.size();
    // The context has fixed arrays, so the count is cut to their size before the copies. total
    // keeps the full number for the warning further down.
    uint16_t cnt = uint16_t(total < size_t(DBGPCEF_MAX_INC) ? total : size_t(DBGPCEF_MAX_INC));
    // A package without incidents has empty lists, whose data may be null.
    if (cnt) {
      // The two arrays run in parallel: the type at an index belongs to the incident at the same
      // index.
      memcpy(cef->incids, ids.data(), sizeof(uint64_t) * cnt);
      memcpy(cef->inctypes, types.data(), sizeof(uint32_t) * cnt);
    }
    cef->inccnt = cnt;
    dbgpmPickDrivingInc(ctx, cef);
    dbgpmGetPkgTimeRange(ctx, pkgid, &cef->begin_time, &cef->end_time);
    dbgpm_fname fn{};
    dbgpmSetupNameExport(ctx, &fn, pkgid, hist.sequence, 0);
    dbgpmGetDirName(ctx, &fn, &pi);
    snprintf(cef->dest, sizeof cef->dest, "%s", phys_dir(ctx, &pi).c_str());

    // Appends one entry to the finalize log and notes it in the warning record. The package and
    // sequence are filled in by the first warning only, while the path is refreshed by each one.
    // The log writer picks up the error stack itself, so this must be called while the error is
    // still there.
    auto warned = [&](const char *line) {
      char path[DBGPM_PATH_SIZE] = "";
      dbgpmWriteWarningFile(ctx, pkgid, hist.sequence, DBGPM_FILE_FINALIZE_LOG, line, 1, path);
      if (!warn->warned) {
        warn->ctx = ctx;
        warn->warned = 1;
        warn->pkgid = pkgid;
        warn->seq = hist.sequence;
      }
      snprintf(warn->path, sizeof warn->path, "%s", path);
    };
    if (total > DBGPCEF_MAX_INC) {
      // The context holds the first 1000; the rest would go unnoticed.
      char line[512];
      snprintf(line, sizeof line, "Warning while finalize package %llu: %zu incidents, only the first %u included\n",
               (unsigned long long)pkgid, total, uint32_t(DBGPCEF_MAX_INC));
      warned(line);
    }

    bool ro = dbgpmReadOnlyHome(ctx) != nullptr;
    // Parameter 13 switches off whole components, and parameter 13 + component id switches off
    // single callbacks, each by bit number id - 1. Callback 2.16 is skipped when parameter 13 has
    // bit 1 set (value 2) or when parameter 15 has bit 15 set (value 0x8000).
    uint32_t disabled = param(ctx, 13, "dbgpFinalizePackageInt_1");
    // Collection starts before the first callback. dbgpxSyncExports ends it on success and
    // dbgpxDropExports on failure, so each way out of the protected block needs one of the two.
    dbgpxCollectExports(ctx, cef);
    // A continued generation without a metadata sequence runs no callback at all. The directories,
    // the history row and the final status are still written.
    bool gen_skip = gen && gen->continuation && !gen->metadata_seq;
    // The first pass runs each row that applies; the second repeats only the rows flagged for it,
    // after the whole table has had its turn.
    for (uint32_t pass = 0; pass < 2; ++pass) {
      for (const dbgpcef *row = dbgpCeft; row->compid; ++row) {
        // A correlation level of 0 turns this filter off, so rows of any level run. Level 2, for
        // example, passes rows with mask 2 or 7 and skips those with mask 1 or 4.
        if (cef->corr_level && !(row->levels & cef->corr_level)) continue;
        if (pass && !(row->flags & DBGPCEF_F_PASS2)) continue;
        // The two read-only tests make rows 4.1 and 4.2 alternatives: a home that can be written
        // runs the first, a read-only home the second.
        if (ro && (row->flags & DBGPCEF_F_NOT_RO)) continue;
        if (!ro && (row->flags & DBGPCEF_F_ONLY_RO)) continue;
        if (gen_skip) continue;
        if (disabled & (1u << (row->compid - 1))) continue;
        if (param(ctx, 13 + row->compid, "dbgpFinalizePackageInt_2") & (1u << (row->cbid - 1))) continue;
        // A weak callback that is not linked in leaves a null pointer in its row, so the row is
        // passed over.
        if (!row->cb) continue;
        cef->compid = row->compid;
        // A component may fail by returning 0 with its error kept rather
        // than raising: either way it is a warning.
        int32_t top = kgetop(gp(ctx));
        // An error depth above the one noted before the call turns a returned 0 into a raised
        // error. A callback that returns 0 without a new error counts as successful, and success
        // goes straight on to the next row.
        if (!dbgc_protect(ctx, [&] {
              if (!row->cb(ctx, cef) && kgetop(gp(ctx)) > top) kgerse(gp(ctx));
            }))
          continue;
        char line[512];
        snprintf(line, sizeof line, "Warning while finalize package %llu (%d.%d):\n", (unsigned long long)pkgid,
                 int(row->compid), int(row->cbid));
        warned(line);
        // The error is reset only after warned() has copied its text to the log. Done earlier, the
        // log would hold the heading without the reason.
        kgeres_where(gp(ctx), "dbgpFinalizePackageInt");
      }
    }
    // The exports were written unsynced: on disk before the rows that
    // name them commit and before any archive reads them.
    dbgpxSyncExports(ctx, cef);
    // The log itself becomes a file of the package, so a reader of the package finds the reasons
    // along with the files that were gathered.
    if (warn->warned) {
      hist.flags |= DBGPM_HIST_WARNED;
      dbgpmUpsertFileString(ctx, pkgid, 0, 2, 0, warn->path, 0);
    }
    hist.status = 2;
    dbgpmUpsertPkgHist(ctx, &hist);
    pkg.status = 2;
    dbgpmUpdatePkg(ctx, &pkg);
  });
  // On failure the collected exports are given up first. The context is then freed on both paths,
  // and the error is raised last because kgerse does not come back.
  if (err) dbgpxDropExports(ctx);
  kghstack_free(gp(ctx), cef);
  if (err) kgerse(gp(ctx));
}

// Writes the callback context to the diagnostic output, and does nothing when the weak output
// function is not linked in.
void dbgpmDumpCefCtx(dbgc *ctx, const dbgpcefctx *cef) {
  if (!dbgvciso_output) return;
  dbgvciso_output(ctx, "--------------------------------------\n");
  dbgvciso_output(ctx, "Component id:   %d\n", int(cef->compid));
  dbgvciso_output(ctx, "Package_id:     %lld\n", (long long)cef->pkgid);
  dbgvciso_output(ctx, "Inc number:     %d\n", int(cef->inccnt));
  for (uint16_t i = 0; i < cef->inccnt && i < DBGPCEF_MAX_INC; ++i) {
    const char *t = cef->inctypes[i] == 0 ? "Main" : cef->inctypes[i] == 1 ? "Correlated" : nullptr;
    // A type other than 0 or 1 raises an internal error here, before the null text could reach the
    // output call.
    if (!t) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetIncTypeStr_1", 1, KGE_NUM(cef->inctypes[i]));
    dbgvciso_output(ctx, "Incident id: %4llu, type %d (%s)\n", (unsigned long long)cef->incids[i],
                 int(cef->inctypes[i]), t);
  }
  dbgvciso_output(ctx, "Destination:    %s", cef->dest);
  dbgvciso_output(ctx, "Start time:     ");
  dbgpmDumpLdiTime(ctx, &cef->begin_time);
  dbgvciso_output(ctx, "End time:       ");
  dbgpmDumpLdiTime(ctx, &cef->end_time);
}

// Records alert logs for the package. Files in the alert directory count when they changed at or
// after the start of the range; the end of the range is not looked at. A directory that cannot be
// opened gives an empty list and no error.
int dbgpmGetAlertTimeRange(dbgc *ctx, dbgpcefctx *cef) {
  // XML alert logs changed since the start of the range.
  const char *none = nullptr;
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, &fl.path, DBGR_SVC_ALERT, 0, none, none, none, none, none,
                                                nullptr));
  std::string dir = phys_dir(ctx, &fl.path);
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      struct stat st;
      // The file status is read without following links, so a symbolic link is not a regular file
      // here and is left out, as are directories.
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        names.push_back(e->d_name);
    }
    closedir(d);
  }
  // Directory order is not defined, so sorting the names makes the rows come in the same order for
  // the same files.
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) {
    ok(ctx, dbgrfsff_set_fileinfo_fullname(ctx, &fl.file, n.c_str()));
    ldidate mt;
    if (!dbgrfgft_get_file_time(ctx, &fl, &mt, 2)) kgerse(gp(ctx));
    if (compare(ctx, &mt, &cef->begin_time, "dbgpmGetDirTimeRangeCb_1") >= 0)
      dbgpmUpsertFileLoc(ctx, cef->pkgid, DBGPM_EXCLUDE_KEEP, 0, 0, &fl);
  }
  // Text alert logs in the trace directory, whatever their time.
  memset(&fl, 0, sizeof fl);
  ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, &fl.path, DBGR_SVC_TRACE, 0, none, none, none, none, none,
                                                nullptr));
  std::string tdir = phys_dir(ctx, &fl.path);
  names.clear();
  if (DIR *d = opendir(tdir.c_str())) {
    while (dirent *e = readdir(d)) {
      struct stat st;
      size_t len = strlen(e->d_name);
      // Nine is the length of "alert.log", the shortest name that matches. The check comes first,
      // so that stepping back four characters stays inside the name and prefix and suffix cannot
      // overlap.
      if (len >= 9 && strncmp(e->d_name, "alert", 5) == 0 && strcmp(e->d_name + len - 4, ".log") == 0 &&
          fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string &n : names)
    dbgpmUpsertFileString2(ctx, cef->pkgid, DBGPM_EXCLUDE_KEEP, 0, 0, tdir.c_str(), n.c_str(), 0);
  return 1;
}

}  // extern "C"

namespace {

// Called by the trace reader for each file of a window. It adds the file, and for a ".trc" file
// its metadata file, to the batch, which is flushed before it can run out of room. An entry
// without a name is ignored.
int trace_file_cb(dbgc *ctx, void *cbctx, dbgvf_fentry *fe) {
  auto *b = static_cast<TraceBatch *>(cbctx);
  // This view is laid over the reader's own record, so the fields of fentry_view must keep the
  // same order and sizes as that record.
  auto *v = reinterpret_cast<const fentry_view *>(fe);
  if (!v->name || !v->namelen) return 0;
  std::string name(v->name, v->namelen);
  size_t n = name.size();
  // Files named ".trm" are dropped here because the metadata file is added together with its
  // ".trc" file below; taking both would add it twice.
  if (n > 4 && name.compare(n - 4, 4, ".trm") == 0) return 0;
  std::string dir = v->path && v->pathlen ? std::string(v->path, v->pathlen) : std::string(".");
  add_trace_key(ctx, b, dir.c_str(), name.c_str());
  if (n > 4 && name.compare(n - 4, 4, ".trc") == 0 && dbgvf_get_trace_meta_file) {
    char meta[512];
    uint32_t size = sizeof meta;
    ok(ctx, dbgvf_get_trace_meta_file(ctx, dir.c_str(), uint32_t(dir.size()), name.c_str(), uint32_t(n), meta, &size));
    if (size) {
      meta[size < sizeof meta ? size : sizeof meta - 1] = 0;
      add_trace_key(ctx, b, dir.c_str(), meta);
    }
  }
  // Room for the next file and its metadata file; a window's file with
  // no begin time ends the batch.
  if (b->keys.count >= kTraceBatch - 1 || (b->window && v->btime == 0)) flush_trace_batch(ctx, b);
  return 0;
}

// Collects the trace files of one time window and records them in batches. Without a reader and
// without a replacement for it the window is skipped quietly.
void trace_window(dbgc *ctx, dbgpcefctx *cef, const ldidate *begin, const ldidate *end, uint32_t window) {
  if (!dbgpm_trace_files_seam && !dbgvf_get_trace_file_by_timerange) return;
  TraceBatch b{cef->pkgid, window, {}, 0};
  ok(ctx, dbgripinxi_init(ctx, &b.keys, DBGPM_RID_FILEMD, DBGRIP_NOFIELD, DBGRM_T_BFILE, uint16_t(sizeof(filehdl)),
                          kTraceBatch));
  int err = dbgc_protect(ctx, [&] {
    if (dbgpm_trace_files_seam)
      ok(ctx, dbgpm_trace_files_seam(ctx, begin, end, trace_file_cb, &b, 0));
    else
      ok(ctx, dbgvf_get_trace_file_by_timerange(ctx, begin, end, trace_file_cb, &b, 0));
    // The callback flushes only when a batch is nearly full or a file ends it early, so the
    // remaining keys are written here. Without this call a small window would record nothing.
    flush_trace_batch(ctx, &b);
  });
  // The key list is destroyed on success and on failure alike, before a caught error is raised
  // again.
  dbgripinxdt_destroy(ctx, &b.keys);
  if (err) kgerse(gp(ctx));
}

}  // namespace

extern "C" {

int dbgpmGetTraceTimeRangeAll(dbgc *ctx, dbgpcefctx *cef) {
  trace_window(ctx, cef, &cef->begin_time, &cef->end_time, 0);
  return 1;
}

// Takes one window for each main incident instead of the package's whole range. Correlated
// incidents have type 1 and add no window; with no main incident there is nothing to do.
int dbgpmGetTraceTimeRangeTypical(dbgc *ctx, dbgpcefctx *cef) {
  std::vector<uint64_t> mains;
  for (uint16_t i = 0; i < cef->inccnt && i < DBGPCEF_MAX_INC; ++i)
    if (cef->inctypes[i] == 0) mains.push_back(cef->incids[i]);
  if (mains.empty()) return 1;
  uint16_t n = uint16_t(mains.size());
  std::vector<ldidate> starts(n), ends(n);
  // n is passed by address, and the loop below uses the value it has after the call, so it runs
  // over as many windows as the call leaves.
  dbgpmGetIncCorrTime(ctx, mains.data(), &n, starts.data(), ends.data());
  for (uint16_t j = 0; j < n; ++j) trace_window(ctx, cef, &starts[j], &ends[j], j);
  return 1;
}

// Works from the incidents' own files rather than from time. Each incident file with the wanted
// flag is mapped to the trace file of its process, which is recorded together with its metadata
// file.
int dbgpmGetTraceTimeRangeBasic(dbgc *ctx, dbgpcefctx *cef) {
  if (!dbgvf_get_procfile_from_incfile || cef->inccnt == 0) return 1;
  dbgrmevec vec = seq_list(cef->incids, cef->inccnt);
  uint32_t bit = 1;
  dbgrippred pred;
  keyed(ctx, &pred, "incident_id in :1 and flags &= :2", false, {Key{&vec, 8, DBGRIP_BT_LIST}, ub4(bit)});
  alignas(8) uint8_t rec[INCFILE_SIZE + 8];
  std::vector<fileloc> files;
  // The file locations are gathered first and handled after the scan, so no row scan is open while
  // record_trace writes rows. Returning false keeps the scan going.
  dbgrip_each_row(ctx, RID_INCFILE, &pred, rec, [&] {
    fileloc fl;
    // The file location starts at byte 16 of the row. It is copied out because the next row
    // overwrites the same buffer.
    memcpy(&fl, rec + 16, sizeof fl);
    files.push_back(fl);
    return false;
  });
  for (const fileloc &fl : files) {
    // A row may outlive its file, so files that are gone are skipped and raise no error.
    if (!dbgrfcfe_check_file_existence(ctx, &fl, 0)) continue;
    char dir[DBGPM_PATH_SIZE + 80], name[DBGPM_PATH_SIZE + 80], proc[DBGPM_PATH_SIZE];
    ok(ctx, dbgrfgpp_get_pathinfo_pathname(ctx, &fl.path, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0));
    ok(ctx, dbgrfgff_get_fileinfo_filename(ctx, &fl.file, name, sizeof name));
    if (!dbgvf_get_procfile_from_incfile(ctx, proc, dir, name)) continue;
    const char *none = nullptr;
    pathinfo tp;
    ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, &tp, DBGR_SVC_TRACE, 0, none, none, none, none, none,
                                                  nullptr));
    // The process file is recorded under the trace directory, not under the directory of the
    // incident file that led to it.
    record_trace(ctx, cef->pkgid, phys_dir(ctx, &tp).c_str(), proc, 0);
  }
  return 1;
}

// Brings the file rows of each listed incident up to date. An incident with no row in the package
// is skipped, and the others are still refreshed.
int dbgpmRefreshPkgInc(dbgc *ctx, dbgpcefctx *cef) {
  for (uint16_t i = 0; i < cef->inccnt && i < DBGPCEF_MAX_INC; ++i) {
    dbgpm_pkgincrec pi;
    if (!dbgpmReadPkgInc(ctx, cef->pkgid, cef->incids[i], &pi)) continue;
    dbgpmRefreshIncFiles(ctx, &pi);
    dbgpmGetHmiIncFiles(ctx, &pi, 1);
    dbgpmGetHmiIncFiles(ctx, &pi, 0);
  }
  return 1;
}

}  // extern "C"
