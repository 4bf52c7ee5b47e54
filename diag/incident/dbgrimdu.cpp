// Incident store: incident dump files (begin, end, sync).
#include "diag/incident/dbgrim.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrig.h"
#include "diag/incident/dbgrimi.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/incident/dbgrimx.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/upkeep/dbgru_up.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/runtime/slbase.h"
#include "platform/runtime/slrt.h"

using namespace dbgrimi;

// ---------------------------------------------------------------------------
// Incident dump files.

namespace {

// Trace attributes of library 1 that the dump records carry.
constexpr uint32_t kFilenameAttr = 0x1060013;    // "filename"
constexpr uint32_t kIncidentIdAttr = 0x106001F;  // "incident_id"
constexpr uint32_t kAttrStr = (DBGA_KIND_ATTR << 4) | DBGA_T_STR;
constexpr uint32_t kAttrUb8 = (DBGA_KIND_ATTR << 4) | DBGA_T_UB8;

void errorStackGroup(dbgc *ctx, const char *func, const char *text) {
  uint64_t ctl = dbgtPointCtl(ctx, 0, 1, DBGT_CTL_DISK, 0);
  if (!ctl) return;
  uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
  dbgtGrp g;
  memset(&g, 0, sizeof g);
  dbgtGrpB_int(&g, DBGT_GRP_DUMP, ctx, 0, 0, lo, hi, func, nullptr, DBGT_GTEXT("Error Stack", ""), 0);
  dbgtTrc_int(ctx, 0, 0, lo, hi, func, nullptr, DBGT_TEXT("%s\n"), 1, DBGA_STR, text);
  dbgtGrpE_int(&g, func, DBGT_TEXT(""), 0);
}

// The header's file record made afresh for the incident's dump, in the
// directory it names (returned); the dump's suffix ("i<short id>", and
// "_<name>" behind it when named) in suffix.
filehdl dump_record(dbgristih *hdr, const char *name, char (&suffix)[64]) {
  filehdl dir = hdr->ifr.bfile;
  dbgrifr_init(&hdr->ifr);
  hdr->ifr.bfile = dir;
  hdr->ifr.iid = hdr->iid;
  if (!name)
    snprintf(suffix, sizeof suffix, "%s%u", "i", dbgrimshortiid(hdr->iid));
  else
    snprintf(suffix, sizeof suffix, "%s%u_%s", "i", dbgrimshortiid(hdr->iid), name);
  return dir;
}

}  // namespace

int dbgrimbid_begin_incdump(dbgc *ctx, dbgriichd *ih, dbgtfFile *f, const char *name, const char *errtext,
                            uint32_t errlen) {
  bool pushed = false;
  int ok = framed(ctx, [&] {
    dbgristih *hdr = &ih->hdr;
    char suffix[64];
    filehdl dir = dump_record(hdr, name, suffix);
    if (!name) hdr->ifr.flags |= 0x1;
    if (!dbgtfdFileInit(ctx, f, &dir.location.path, nullptr, DBGTF_IF_INHERIT | DBGTF_IF_DUMP)) kgerse(gp(ctx));
    if (!dbgtfdFileSetSuffix(ctx, f, suffix)) kgerse(gp(ctx));
    if (!dbgtfdFileGetLoc(ctx, f, DBGTF_CH_DATA, &hdr->ifr.bfile.location)) kgerse(gp(ctx));
    dbgrimaif_add_incfile(ctx, ih);
    // The error-stack text as one NUL-ended record argument.
    std::string et = errtext ? std::string(errtext, errlen) : std::string();
    const char *func = "dbgrimbid_begin_incdump";
    if (!name) {
      char path[DBGRF_PATH_BUF + 70];
      if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, &hdr->ifr.bfile.location, path, 514, DBGRF_FORM_PHYS, 0, 0))
        kgerse(gp(ctx));
      if (uint64_t ctl = dbgtPointCtl(ctx, 0, 1, DBGT_CTL_DISK, 0)) {
        uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
        dbgtGrp g;
        memset(&g, 0, sizeof g);
        dbgtGrpB_int(&g, DBGT_GRP_SECT, ctx, 0, 0, lo, hi, func, nullptr,
                     DBGT_GTEXT("incident_file", "Incident %llu created, dump file: "), 1, kAttrUb8,
                     uint64_t(hdr->iid), kIncidentIdAttr);
        dbgtTrc_int(ctx, 0, 0, lo, hi, func, nullptr, DBGT_TEXT("%s\n"), 1, DBGA_STR, path);
        dbgtGrpE_int(&g, func, DBGT_TEXT(""), 0);
        errorStackGroup(ctx, func, et.c_str());
      }
    }
    if (!dbgtfFilePush(ctx, f)) kgerse(gp(ctx));
    pushed = true;
    if (!name) {
      dbgtfFile *def = dbgtfdFileGetDefault(ctx);
      fileloc dl{};
      char dpath[DBGRF_PATH_BUF + 70];
      dpath[0] = 0;
      if (def) {
        if (!dbgtfdFileGetLoc(ctx, def, DBGTF_CH_DATA, &dl)) kgerse(gp(ctx));
        if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, &dl, dpath, 514, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
      }
      if (uint64_t ctl = dbgtPointCtl(ctx, 0, 1, DBGT_CTL_DISK, 0)) {
        uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
        dbgtTrc_int(ctx, 0, 0, lo, hi, func, nullptr, DBGT_TEXT("Dump continued from file: "), 0);
        dbgtTrc_int(ctx, 0, 0, lo, hi, func, nullptr, DBGT_TEXT("%s\n"), 1, kAttrStr, dpath, kFilenameAttr);
        errorStackGroup(ctx, func, et.c_str());
      }
      if (def) {
        dbgrifr &fr = hdr->ifr;
        dbgrifr_init(&fr);
        fr.iid = hdr->iid;
        fr.flags = 0x2;
        fr.bfile.location = dl;
        dbgrimaif2_add_incfile_2(ctx, ih, &fr, (hdr->flags & DBGRIM_F_STAGED) != 0);
      }
    }
  });
  if (!ok && pushed) {
    // The caller counts the dump as not open: take the file back off.
    dbgtfFile *top = nullptr;
    if (dbgtfFilePop(ctx, &top) && top) (void)dbgtfdFileClose(ctx, top);
  }
  return ok;
}

int dbgrim_start_incdump_old(dbgc *ctx, tloc *t, dbgriichd *ih, int32_t fileno, const char *tracename,
                             const char *name, int count) {
  return framed(ctx, [&] {
    if (!t || !ih || !tracename) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrim_start_incdump_old_1", 0);
    dbgristih *hdr = &ih->hdr;
    char suffix[64];
    dump_record(hdr, name && *name ? name : nullptr, suffix);
    if (!name) hdr->ifr.flags |= 0x1;
    fileloc &loc = hdr->ifr.bfile.location;
    if (!dbgrft_setup_trace_filename(ctx, &loc.file, fileno, tracename, suffix)) kgerse(gp(ctx));
    uint32_t flags = count ? uint32_t(DBGRFT_COUNT | DBGRFT_NUMBER) : uint32_t(DBGRFT_NUMBER);
    if (!dbgrft_tloc_push(ctx, t, &loc.path, &loc.file, DBGR_SVC_INCIDENT, flags, DBGRF_OF_APPEND | DBGRF_OF_CREATE))
      kgerse(gp(ctx));
    dbgrimaif_add_incfile(ctx, ih);
  });
}

int dbgrim_stop_incdump_old(dbgc *ctx, tloc *t) {
  return framed(ctx, [&] {
    if (!t) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrim_stop_incdump_old_1", 0);
    if (!dbgrft_tloc_pop(ctx, t)) kgerse(gp(ctx));
  });
}

int dbgrimeid_end_incdump(dbgc *ctx, dbgtfFile *f) {
  return framed(ctx, [&] {
    dbgtfFile *top = nullptr;
    if (!dbgtfGetActiveFile(ctx, &top) || top != f)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimeid_end_incdump:notTop", 0);
    if (!dbgtfFilePop(ctx, &top)) kgerse(gp(ctx));
    if (!dbgtfdFileClose(ctx, top)) kgerse(gp(ctx));
  });
}

namespace {
// The incident directory whose own entry was last made durable: shared
// ids reuse it, and its parent is synced once for it.
thread_local dev_t t_incdir_dev;
thread_local ino_t t_incdir_ino;
}  // namespace

namespace dbgrimi {
void sync_incdir_entry(dbgc *ctx, char *path) {
  struct stat st;
  if (lstat(path, &st) != 0 || (st.st_dev == t_incdir_dev && st.st_ino == t_incdir_ino)) return;
  if (char *up = strrchr(path, '/')) {
    *up = 0;
    if (int e = sskgfr_fsync_dir(*path ? path : "/")) {
      slerc rec;
      dbgr_rec(&rec, DBGRF_ERR_OSWRITE, e, 3);
      dbgr_signal_rec(ctx, &rec);
    }
  }
  t_incdir_dev = st.st_dev;
  t_incdir_ino = st.st_ino;
}
}  // namespace dbgrimi

int dbgrim_sync_incdump(dbgc *ctx, dbgtfFile *f, int entries) {
  return framed(ctx, [&] {
    if (!f) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrim_sync_incdump", 0);
    // The dump's files are new: their directory is synced with them.
    if (!dbgtfdFileSync(ctx, f, entries)) kgerse(gp(ctx));
    if (!entries) return;
    fileloc loc;
    if (!dbgtfdFileGetLoc(ctx, f, DBGTF_CH_DATA, &loc)) kgerse(gp(ctx));
    char path[DBGRF_PATH_BUF + 70];
    if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, &loc, path, sizeof path, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
    if (char *slash = strrchr(path, '/')) {
      *slash = 0;
      sync_incdir_entry(ctx, path);
    }
    // The process trace file, which the dump's second row names.
    if (dbgtfFile *def = dbgtfdFileGetDefault(ctx))
      if (def != f && !dbgtfdFileSync(ctx, def, 1)) kgerse(gp(ctx));
  });
}
