// The old-style sweep status file: a creation line, a completion line and
// a "Purge" mark, each written by one append.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripsn.h"
#include "diag/repository/catalog/dbgripsti.h"
#include "diag/repository/catalog/dbgripsw.h"
#include "platform/nls/ldx.h"

using dbgripst::gp;
using dbgripst::ok;

namespace {

constexpr std::string_view kCreation = "Creation Timestamp = ";
constexpr std::string_view kCompletion = "Completion Timestamp = ";
constexpr std::string_view kPurge = "Purge\n";
// MIN_SIZE is the 21 characters of kCreation plus one, so a shorter file cannot hold any part of a
// date.
enum { DATE_BUF = 100, MIN_SIZE = 22, ABANDON_DAYS = 2, ABANDON_SECS = 1800 };

// substr clamps the count, so a text shorter than the prefix compares unequal instead of reading
// past its end.
bool begins(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The date context is made on first need and then taken from ctx->nls, so writing and parsing a
// date go through the same one.
ldxctx *date_ctx(dbgc *ctx) {
  if (!ctx->nls.datectx) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  return static_cast<ldxctx *>(ctx->nls.datectx);
}

// Old-style names are built from the id alone, so no file type is needed. Ids that are equal
// modulo 1000000000 share a file: lo 0 with hi 1 is 4294967296 and gives sweep_294967296.
void sweep_floc(dbgc *ctx, fileloc *fl, uint32_t lo, uint32_t hi) {
  dbgripsnsgfl_gen_floc(ctx, fl, DBGRIPSN_OLD_SWEEP, DBGRIPST_NONE, lo, hi, 0);
}

void append(dbgc *ctx, const fileloc *fl, uint32_t flags, std::string_view text) {
  filedesc fd;
  dbgripst::open(ctx, fl, flags, &fd);
  dbgripst::with_file(ctx, &fd, [&] {
    uint32_t n = uint32_t(text.size());
    ok(ctx, dbgrfasf_append_stream_file(ctx, &fd, text.data(), &n));
    // A line cut short would read as another status.
    if (n != text.size())
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgripsfw:short write", 2, KGE_NUM(n), KGE_NUM(text.size()));
    // A sweep acts on the line it reads: it must outlive a power cut.
    ok(ctx, dbgrfsysf_sync_stream_file(ctx, &fd, 1));
  });
}

// The directory is synced after the removal, so a power cut cannot bring the status back. A file
// already gone is no error.
void remove_status(dbgc *ctx, uint32_t lo, uint32_t hi) {
  dbgripst::remove_synced(ctx, DBGRIPSN_OLD_SWEEP, DBGRIPST_NONE, lo, hi);
}

// The status of a creation line whose writer has not completed: the day
// numbers and the second counts are compared each on their own.
uint32_t age_status(dbgc *ctx, std::string_view created) {
  ldxctx *dc = date_ctx(ctx);
  ldidate now{}, then{};
  uint8_t jnow[LDI_JDAT_SIZE], jthen[LDI_JDAT_SIZE];
  if (int32_t rc = sldxgd(dc, &now, jnow)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgripsis_2", 1, KGE_NUM(uint32_t(rc)));
  // The null format must match the one the writer passes to ldxdts, or the stored date would not
  // parse.
  if (int32_t rc = ldxstd(dc, jthen, nullptr, created.data(), created.size(), nullptr))
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripsis_3", 1, KGE_NUM(uint32_t(rc)));
  if (int32_t rc = ldxeti(dc, jthen, &then)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgripsis_4", 1, KGE_NUM(uint32_t(rc)));
  int32_t dnow = 0, snow = 0, dthen = 0, sthen = 0;
  if (ldxdtd(dc, &now, &dnow, &snow) || ldxdtd(dc, &then, &dthen, &sthen))
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripsis_5", 0);
  // The absolute value also makes a creation date two or more days ahead of the clock count as
  // abandoned.
  if (std::abs(int64_t(dnow) - dthen) >= ABANDON_DAYS) return DBGRIPSW_OS_ABANDONED;
  // With equal day numbers, a difference of 1800 seconds is still staging and 1801 is abandoned.
  if (int64_t(snow) - sthen > ABANDON_SECS) return DBGRIPSW_OS_ABANDONED;
  return DBGRIPSW_OS_STAGING;
}

// Records the problem and sets the file aside at once.
void give_up(dbgc *ctx, uint32_t fid, uint32_t lo, uint32_t hi, const char *desc) {
  dbgriprsem_record_sweep_errmsg(ctx, fid, lo, hi, desc);
  dbgriphse_handle_sweep_retry(ctx, fid, lo, hi, DBGRIPSW_RETRY_NOW, DBGRIPSN_OLD_SWEEP);
}

}  // namespace

extern "C" {

// Returns 1 once the line is written and synced, 0 when anything raised. The caller's openflags
// decide how the file is opened.
int dbgripsfw_sweep_file_write(dbgc *ctx, uint32_t openflags, uint32_t oid_lo, uint32_t oid_hi, const char *prefix) {
  return dbgc_protect(ctx, [&] {
           ldxctx *dc = date_ctx(ctx);
           ldidate now{};
           if (int32_t rc = sldxgd(dc, &now, nullptr))
             kgesin(gp(ctx), dbgc_fac(ctx), "dbgripsfw_sweep_file_write:date", 1, KGE_NUM(uint32_t(rc)));
           char date[DATE_BUF];
           int32_t n = ldxdts(dc, date, sizeof date, &now, nullptr);
           if (n < 0) kgesin(gp(ctx), dbgc_fac(ctx), "dbgripsfw_sweep_file_write:date", 1, KGE_NUM(uint32_t(n)));
           fileloc fl;
           sweep_floc(ctx, &fl, oid_lo, oid_hi);
           std::string_view p = prefix ? prefix : "";
           // A null prefix, or one that starts with neither known text, is refused before the file
           // is touched, since the reader tells lines apart by these texts.
           if (!begins(p, kCreation) && !begins(p, kCompletion))
             kgesin(gp(ctx), dbgc_fac(ctx), "dbgripsfw_sweep_file_write", 1, KGE_STR(prefix ? prefix : ""));
           // One append per line: a reader sees whole lines or none.
           char line[DBGRIPSW_OS_MAXSIZE];
           int len = snprintf(line, sizeof line, "%.*s%.*s\n", int(p.size()), p.data(), int(n), date);
           // snprintf returns the length it needed, so a value of sizeof line or more means the
           // line was cut.
           if (len < 0 || size_t(len) >= sizeof line)
             kgesin(gp(ctx), dbgc_fac(ctx), "dbgripsfw_sweep_file_write", 1, KGE_STR(prefix));
           append(ctx, &fl, openflags, std::string_view(line, size_t(len)));
         })
             ? 0
             : 1;
}

// Returns 0 when something raised, and *status may then be unset. *cleanup stays 1 unless this
// call itself appended the Purge mark.
int dbgripsos_staged_obj_status(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi, uint32_t *status,
                                uint32_t *cleanup) {
  kgsmp *k = gp(ctx);
  *cleanup = 1;
  return dbgc_protect(ctx, [&] {
           fileloc fl;
           sweep_floc(ctx, &fl, oid_lo, oid_hi);
           filedesc fd;
           dbgrfifd_init_filedesc(ctx, &fd);
           // The error depth is noted so that only the errors of a failed open are dropped and
           // earlier ones stay.
           int32_t before = kgetop(k);
           if (!dbgrfosf_open_stream_file(ctx, &fl, DBGRF_OF_READ | DBGRF_OF_SOFTEOF, &fd)) {
             if (kgegec(k, 2) != DBGRF_ERR_NOFILE && kgegec(k, 1) != DBGRF_ERR_NOFILE) kgerse(k);
             kge::drop_to(k, before);
             *status = DBGRIPSW_OS_NONE;
             return;
           }
           char buf[DBGRIPSW_OS_MAXSIZE];
           size_t n = 0;
           bool empty = false;
           dbgripst::with_file(ctx, &fd, [&] {
             uint64_t size = 0;
             ok(ctx, dbgrffs_file_size(ctx, &fl, &size, 0));
             // buf holds DBGRIPSW_OS_MAXSIZE bytes, so a larger file must raise before the read.
             if (size > DBGRIPSW_OS_MAXSIZE) kgesin(k, dbgc_fac(ctx), "dbgripsis_1", 1, KGE_NUM(size));
             if (size == 0) {
               // The return leaves only the inner lambda; the flag carries the result out, and the
               // removal runs after with_file is done.
               empty = true;
               return;
             }
             n = dbgripst::read_some(ctx, &fd, buf, size_t(size));
           });
           if (empty || n < MIN_SIZE) {
             remove_status(ctx, oid_lo, oid_hi);
             *status = DBGRIPSW_OS_NONE;
             return;
           }
           std::string_view text(buf, n);
           if (!begins(text, kCreation)) {
             *status = DBGRIPSW_OS_CORRUPT;
             give_up(ctx, fid, oid_lo, oid_hi, "dbgripsis: corrupted sweep file");
             return;
           }
           size_t nl = text.find('\n');
           if (nl == std::string_view::npos) {
             give_up(ctx, fid, oid_lo, oid_hi, "dbgripsis: missing create timestamp");
             *status = DBGRIPSW_OS_NONE;
             return;
           }
           // When the newline is the last byte, rest is empty and the creation line is judged by
           // its age.
           std::string_view rest = text.substr(nl + 1);
           if (!begins(rest, kCompletion)) {
             *status = age_status(ctx, text.substr(kCreation.size(), nl - kCreation.size()));
             return;
           }
           *status = DBGRIPSW_OS_COMPLETE;
           size_t end = rest.find('\n');
           // Only an ended completion line with nothing after it gets the mark. A 25-byte rest
           // with its newline at 24 passes; once "Purge\n" follows, the size is 31 and *cleanup
           // stays 1.
           if (end == std::string_view::npos || end + 1 != rest.size()) return;
           append(ctx, &fl, DBGRF_OF_APPEND, kPurge);
           *cleanup = 0;
         })
             ? 0
             : 1;
}

// The file type is ignored because the old-style name does not contain it.
int dbgriprswf_remove_sweepfile(dbgc *ctx, uint32_t, uint32_t oid_lo, uint32_t oid_hi) {
  return dbgc_protect(ctx, [&] { remove_status(ctx, oid_lo, oid_hi); }) ? 0 : 1;
}

}  // extern "C"
