// Packaging store: the files of a package: a file's metadata row (one per
// file reference of the home, found through the memo of file references)
// and the package's row of it, the recorders by path, location or
// directory and name, inclusion in the next archive, a file's time and
// size, and the files of one incident.
#include "diag/package/dbgpm.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrimapi.h"
#include "diag/package/dbgpmi.h"
#include "diag/package/dbgp_up.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

#pragma weak dbgvf_get_trace_meta_file

using namespace dbgpmi;

// ---------------------------------------------------------- package files

namespace dbgpmi {

// The full file handle of a metadata record: its bfile slot holds the
// handle's location (the stored width is narrower than the handle).
void handle_of(dbgc *ctx, const dbgpm_filemdrec *rec, filehdl *fh) {
  ok(ctx, dbgrfifh_init_filehdl(ctx, fh));
  memcpy(&fh->location, rec->bfile, sizeof fh->location);
}

std::string dir_name_path(dbgc *ctx, const char *dir, const char *name, uint32_t roflag, const char *tag) {
  char rel[DBGPM_PATH_SIZE], path[DBGPM_PATH_SIZE];
  dbgpmConvertPathToRelAlt(ctx, dir, rel, roflag);
  slerc e;
  slercClear(&e);
  slgfn(&e, rel, name, nullptr, nullptr, path, sizeof path);
  if (e.slercoer) {
    kgersc(gp(ctx), &e);
    kgesec3(gp(ctx), dbgc_fac(ctx), 48164, KGE_STR(tag), KGE_STR(rel), KGE_STR(name));
  }
  return path;
}

}  // namespace dbgpmi

namespace {

// A file to record: its metadata row and the exclude status of the
// package's row of it (DBGPM_EXCLUDE_KEEP: a row there keeps its own).
struct FileToRecord {
  dbgpm_filemdrec md;
  uint32_t exclude;
};

// A new metadata row from value arrays, the handle taken whole.
void insert_filemd(dbgc *ctx, dbgpm_filemdrec *rec, filehdl *fh) {
  alignas(8) dbgpm_filemdrec work = *rec;
  insert_rows(ctx, DBGPM_RID_FILEMD, &work, 1, fh, [](size_t) {}, "dbgpmUpsertFileMetadata_1");
  memo_note(ctx, fh, rec);
}

uint32_t prep_pkgfile(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request, bool update_only) {
  if (request != DBGRIP_ACT_INSERT && request != DBGRIP_ACT_UPDATE)
    kgesin(gp(ctx), dbgc_fac(ctx), update_only ? "dbgpmPrepPkgFileExclCb_1" : "dbgpmPrepPkgFileCb_1", 1,
           KGE_NUM(request));
  if (request != DBGRIP_ACT_INSERT && (itcx->flags & DBGRIPIT_EOD)) return DBGRIP_CB_STOP;
  auto *given = static_cast<dbgpm_pkgfilerec *>(static_cast<Upsert *>(cbctx)->given);
  auto *r = static_cast<dbgpm_pkgfilerec *>(row(itcx));
  if (request == DBGRIP_ACT_INSERT) {
    // The exclude update never makes a row.
    if (update_only)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmPrepPkgFileExclCb_1", 2, KGE_NUM(given->package_id),
             KGE_NUM(given->file_id));
    *r = *given;
    if (r->exclude == DBGPM_EXCLUDE_KEEP) r->exclude = 0;
  } else if (given->exclude != DBGPM_EXCLUDE_KEEP) {
    r->exclude = given->exclude;
  }
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

uint32_t prep_pkgfile_cb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request) {
  return prep_pkgfile(ctx, itcx, cbctx, request, false);
}
uint32_t prep_pkgfile_excl_cb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request) {
  return prep_pkgfile(ctx, itcx, cbctx, request, true);
}


// The stored text of a file handle, as the relation layer compares it.
uint32_t handle_text(dbgc *ctx, filehdl *fh, char *text) {
  if (!dbgrfcfb_convert_filehdl_bfile(ctx, 0, fh, text)) kgerse(gp(ctx));
  uint32_t len = 0;
  if (!dbgrfbfs_bfile_size(ctx, text, 1, &len)) kgerse(gp(ctx));
  if (len >= DBGRF_BFILE_BUF) len = DBGRF_BFILE_BUF - 1;
  text[len] = 0;
  return len;
}

}  // namespace

extern "C" {

uint32_t dbgpmFileRefText(dbgc *ctx, const dbgpm_filemdrec *rec, char *text) {
  filehdl fh;
  handle_of(ctx, rec, &fh);
  return handle_text(ctx, &fh, text);
}


}  // extern "C"
extern "C" {

void dbgpmInitFileMetadata(dbgc *ctx, dbgpm_filemdrec *rec) {
  memset(rec, 0, sizeof *rec);
  filehdl fh;
  ok(ctx, dbgrfifh_init_filehdl(ctx, &fh));
  memcpy(rec->bfile, &fh.location, sizeof fh.location);
  rec->bfile_len = sizeof rec->bfile;
}

}  // extern "C"

namespace {

// Inside an operation: true when the row is new (its id fresh from the
// relation's sequence).
bool upsert_filemd(dbgc *ctx, dbgpm_filemdrec *rec) {
  filehdl fh;
  handle_of(ctx, rec, &fh);
  // A file keeps the id, source, flags and incident of its first recording.
  FileRefs *m = memo_ready(ctx);
  std::string text = m ? bfile_text(ctx, &fh) : std::string();
  bool mine = false;
  const MemoSlot *hit = m ? memo_find(m, text, &mine) : nullptr;
  alignas(8) dbgpm_filemdrec stored;
  // An entry of an earlier operation is confirmed by its row (one of this
  // operation holds: the lock kept other writers out); a stale memo is
  // built again once.
  if (hit && hit->file_id && !mine &&
      (!dbgpmReadFileMetadata(ctx, hit->file_id, &stored) || stored_text(ctx, &stored) != text)) {
    m = memo_ready(ctx, true);
    hit = m ? memo_find(m, text, &mine) : nullptr;
    if (hit && hit->file_id && !dbgpmReadFileMetadata(ctx, hit->file_id, &stored)) m = nullptr;
  }
  if (m && hit && hit->file_id) {
    rec->file_id = hit->file_id;
    rec->source = hit->source;
    rec->flags = hit->flags;
    rec->incident_id = hit->incident_id;
    return false;
  }
  if (m) {
    if (t_ids.ctx != ctx || t_ids.next >= t_ids.end) {
      // Each take syncs the relation: 64 ids first, enough for the files a
      // finalization records, then twice as many each time, at most 1024.
      uint32_t n = t_ids.ctx == ctx ? std::min<uint32_t>(t_ids.grow * 2, 1024) : 64;
      uint64_t first = 0;
      ok(ctx, dbgripasq_alloc_newseq(ctx, DBGPM_RID_FILEMD, nullptr, &first, n));
      t_ids = IdBlock{ctx, first, first + n, n};
    }
    rec->file_id = t_ids.next++;
    insert_filemd(ctx, rec, &fh);
    return true;
  }
  if (read_by(ctx, DBGPM_RID_FILEMD, "bfile = :1", true, &stored, sizeof stored,
              {Key{&fh, uint16_t(sizeof fh), DBGRM_T_BFILE}})) {
    rec->file_id = stored.file_id;
    rec->source = stored.source;
    rec->flags = stored.flags;
    rec->incident_id = stored.incident_id;
    return false;
  }
  const char *ro = dbgpmReadOnlyHome(ctx);
  ok(ctx, ro ? dbgripasq2_alloc_newseq_2(ctx, DBGPM_RID_FILEMD, ro, nullptr, &rec->file_id, 1)
             : dbgripasq_alloc_newseq(ctx, DBGPM_RID_FILEMD, nullptr, &rec->file_id, 1));
  insert_filemd(ctx, rec, &fh);
  return true;
}

// The metadata row of a file by its path as stored (relative to the home).
dbgpm_filemdrec file_md(dbgc *ctx, const char *path, uint32_t source, uint64_t iid) {
  alignas(8) dbgpm_filemdrec md;
  dbgpmInitFileMetadata(ctx, &md);
  fileloc fl;
  ok(ctx, dbgrfcsf_convert_string_fileloc(ctx, path, 0, &fl));
  memcpy(md.bfile, &fl, sizeof fl);
  md.source = source;
  md.incident_id = iid;
  return md;
}

std::string loc_path(dbgc *ctx, const fileloc *fl) {
  char text[DBGPM_PATH_SIZE];
  ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, text, sizeof text, DBGRF_FORM_HOME, 0, 0));
  return text;
}


// Files of one package recorded in turn, their metadata rows first: the
// memo's entries for them are confirmed in one scan, and the package rows
// of files known before are read in one; a package row that has the
// status asked for already is left as it is. A file id fresh from the
// sequence has no package row anywhere yet (the packaging lock keeps
// other writers out): its row goes in without a look-up.
void record_files(dbgc *ctx, uint64_t pkgid, std::vector<FileToRecord> &files) {
  if (files.empty()) return;
  if (!t_opdepth) {
    dbgpm_in_one_xaction(ctx, [&] { record_files(ctx, pkgid, files); });
    return;
  }
  std::vector<std::string> texts;
  for (const FileToRecord &f : files) texts.push_back(stored_text(ctx, &f.md));
  memo_confirm(ctx, texts);
  std::vector<bool> fresh(files.size());
  std::vector<uint64_t> known;
  for (size_t i = 0; i < files.size(); ++i)
    if (!(fresh[i] = upsert_filemd(ctx, &files[i].md))) known.push_back(files[i].md.file_id);
  // The exclude status of the package's row of each file known before,
  // unless the operation wrote package rows already.
  std::unordered_map<uint64_t, uint32_t> rows;
  bool scan = t_canon && !t_canon->pkgfile_written;
  for (size_t at = 0; scan && at < known.size(); at += 1000) {
    uint16_t n = uint16_t(std::min<size_t>(known.size() - at, 1000));
    dbgrmevec vec = seq_list(known.data() + at, n);
    dbgrippred pred;
    keyed(ctx, &pred, "package_id = :1 and file_id in :2", true, {seq(pkgid), Key{&vec, 8, DBGRIP_BT_LIST}});
    alignas(8) dbgpm_pkgfilerec r;
    dbgrip_each_row(ctx, DBGPM_RID_PKGFILE, &pred, &r, [&] {
      rows[r.file_id] = r.exclude;
      return false;
    });
  }
  for (size_t i = 0; i < files.size(); ++i) {
    uint32_t ex = files[i].exclude;
    dbgpm_pkgfilerec pf{pkgid, files[i].md.file_id, 0, ex};
    auto it = rows.find(pf.file_id);
    if (it != rows.end() && (ex == DBGPM_EXCLUDE_KEEP || ex == it->second)) continue;
    if (fresh[i]) {
      if (pf.exclude == DBGPM_EXCLUDE_KEEP) pf.exclude = 0;
      dbgpmInsertPkgFile(ctx, &pf);
    } else {
      dbgpmUpsertPkgFile(ctx, &pf);
    }
    // What the row holds now, where it is known.
    if (scan || fresh[i]) rows[pf.file_id] = ex == DBGPM_EXCLUDE_KEEP ? 0 : ex;
  }
}

}  // namespace

extern "C" {

uint64_t dbgpmRecordPkgFile(dbgc *ctx, uint64_t pkgid, dbgpm_filemdrec *md, uint32_t exclude) {
  std::vector<FileToRecord> one{{*md, exclude}};
  record_files(ctx, pkgid, one);
  *md = one[0].md;
  return md->file_id;
}

int dbgpmUpsertFileMetadata(dbgc *ctx, dbgpm_filemdrec *rec) {
  // Outside an operation the look-up and the insert still take the lock.
  if (!t_opdepth) {
    dbgpm_in_one_xaction(ctx, [&] { dbgpmUpsertFileMetadata(ctx, rec); });
    return 1;
  }
  upsert_filemd(ctx, rec);
  return 1;
}


int dbgpmUpsertPkgFile(dbgc *ctx, dbgpm_pkgfilerec *rec) {
  uint64_t p = rec->package_id, f = rec->file_id;
  write_by(ctx, DBGRIP_ACT_UPSERT, DBGPM_RID_PKGFILE, "package_id = :1 and file_id = :2", true, rec, sizeof *rec,
           prep_pkgfile_cb, {seq(p), seq(f)});
  return 1;
}

void dbgpmSetExcludeStatus(dbgc *ctx, uint64_t pkgid, uint64_t fileid, uint32_t exclude) {
  dbgpm_pkgfilerec rec{pkgid, fileid, 0, exclude};
  write_by(ctx, DBGRIP_ACT_UPSERT, DBGPM_RID_PKGFILE, "package_id = :1 and file_id = :2", true, &rec, sizeof rec,
           prep_pkgfile_excl_cb, {seq(pkgid), seq(fileid)});
}

uint64_t dbgpmUpsertFileStringInt(dbgc *ctx, uint64_t pkgid, uint32_t exclude, uint32_t source, uint64_t iid,
                                  const char *path) {
  std::vector<FileToRecord> one{{file_md(ctx, path, source, iid), exclude}};
  record_files(ctx, pkgid, one);
  return one[0].md.file_id;
}

uint64_t dbgpmUpsertFileString(dbgc *ctx, uint64_t pkgid, uint32_t exclude, uint32_t source, uint64_t iid,
                               const char *path, uint32_t roflag) {
  char rel[DBGPM_PATH_SIZE];
  dbgpmConvertPathToRelAlt(ctx, path, rel, roflag);
  return dbgpmUpsertFileStringInt(ctx, pkgid, exclude, source, iid, rel);
}

uint64_t dbgpmUpsertFileLoc(dbgc *ctx, uint64_t pkgid, uint32_t exclude, uint32_t source, uint64_t iid,
                            const fileloc *fl) {
  return dbgpmUpsertFileStringInt(ctx, pkgid, exclude, source, iid, loc_path(ctx, fl).c_str());
}

uint64_t dbgpmUpsertFileString2(dbgc *ctx, uint64_t pkgid, uint32_t exclude, uint32_t source, uint64_t iid,
                                const char *dir, const char *name, uint32_t roflag) {
  std::string path = dir_name_path(ctx, dir, name, roflag, "dbgpmUpsertFileString2");
  return dbgpmUpsertFileStringInt(ctx, pkgid, exclude, source, iid, path.c_str());
}

uint32_t dbgpmGetFileMdCb(dbgc *ctx, dbgripitcx *itcx, void *cbctx) {
  if (itcx->flags & DBGRIPIT_EOD) return 0;
  auto *b = static_cast<dbgpm_filemdbuf *>(cbctx);
  uint32_t n = itcx->rcount;
  if (n == 0 || n > b->cap) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetFileMdCb_1", 2, KGE_NUM(n), KGE_NUM(b->cap));
  memcpy(&b->recs[n - 1], itcx->buf, sizeof(dbgpm_filemdrec));
  return 0;
}

void dbgpmRemoveFile(dbgc *ctx, const char *path) {
  fileloc fl;
  ok(ctx, dbgrfcsf_convert_string_fileloc(ctx, path, 0, &fl));
  if (dbgrfrmfi_remove_file_i(ctx, &fl, 0, 0, "dbgpmRemoveFile")) return;
  // Only a file that is gone counts as removed.
  if (kgegec(gp(ctx), 1) == 48119 && !dbgrfcfe_check_file_existence(ctx, &fl, 0)) {
    kgeres_where(gp(ctx), "dbgpmRemoveFile");
    return;
  }
  kgerse(gp(ctx));
}

}  // extern "C"

// ------------------------------------------- inclusion, file time and size

namespace {

// fn(location) under an error barrier, a failure cleared: true when it
// answered. A read-only home gives a second try below its base.
template <class F>
bool try_file(dbgc *ctx, const dbgpm_filemdrec *md, F &&fn) {
  fileloc fl;
  memcpy(&fl, md->bfile, sizeof fl);
  bool got = false;
  if (dbgc_protect(ctx, [&] { got = fn(&fl); })) kgeres_where(gp(ctx), "dbgpmGetFile");
  if (got || !dbgpmReadOnlyBase(ctx)) return got;
  if (dbgc_protect(ctx, [&] {
        fileloc alt;
        dbgpmGetAltFile(ctx, md, &alt);
        got = fn(&alt);
      }))
    kgeres_where(gp(ctx), "dbgpmGetFile");
  return got;
}

}  // namespace

extern "C" {

void dbgpmGetAltFile(dbgc *ctx, const dbgpm_filemdrec *md, fileloc *out) {
  fileloc fl;
  memcpy(&fl, md->bfile, sizeof fl);
  char rel[DBGPM_PATH_SIZE], path[DBGPM_PATH_SIZE];
  ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, &fl, rel, sizeof rel, DBGRF_FORM_BASE, 0, DBGRF_RF_STORED));
  const char *dir = dbgpmReadOnlyBase(ctx);
  // The base-relative form begins with its logical prefix.
  const char *tail = strncmp(rel, "<HVD_BASE>/", 11) == 0 ? rel + 11 : rel;
  slerc e;
  slercClear(&e);
  slgfn(&e, dir ? dir : "", tail, nullptr, nullptr, path, sizeof path);
  if (e.slercoer) {
    kgersc(gp(ctx), &e);
    kgesec3(gp(ctx), dbgc_fac(ctx), 48164, KGE_STR("dbgpmCheckSize"), KGE_STR(dir ? dir : ""), KGE_STR(tail));
  }
  ok(ctx, dbgrfcsf_convert_string_fileloc(ctx, path, 0, out));
}

void dbgpmGetFileTime(dbgc *ctx, const dbgpm_filemdrec *md, ldidate *out, uint32_t *found) {
  if (!out) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetFileTime:1", 0);
  if (!found) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetFileTime:2", 0);
  *found = try_file(ctx, md, [&](const fileloc *fl) { return dbgrfgft_get_file_time(ctx, fl, out, 2) != 0; });
}

int dbgpmGetFileSize(dbgc *ctx, const dbgpm_filemdrec *md, uint64_t *size, uint32_t *found) {
  if (!size) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetFileSize:1", 0);
  if (!found) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetFileSize:2", 0);
  *size = 0;
  *found = try_file(ctx, md, [&](const fileloc *fl) { return dbgrffs_file_size(ctx, fl, size, 0) != 0; });
  if (!*found) *size = 0;
  return *found ? 1 : 0;
}

int dbgpmCheckInclude(dbgc *ctx, uint64_t, uint32_t incremental, const dbgpm_pkghistrec *hist,
                      const dbgpm_pkgfilerec *pf, const dbgpm_filemdrec *md) {
  uint32_t first;
  memcpy(&first, md->bfile, sizeof first);
  if (first == 0 || pf->exclude != 0) return 0;
  if (!incremental || pf->last_sequence == 0) return 1;
  uint32_t base = hist->base_sequence;
  if (base == 0) base = (hist->flags & 0x1) ? hist->flags : 0;
  if (base && pf->last_sequence < base) return 1;
  // A sequence whose generation was cut short has no archive time yet:
  // every file is new to it.
  if (hist->archive_time.len == 0) return 1;
  ldidate ft;
  uint32_t found = 0;
  dbgpmGetFileTime(ctx, md, &ft, &found);
  if (!found) return 0;
  ldidate at;
  memcpy(&at, hist->archive_time.val, sizeof at);
  int32_t order = 0;
  if (int32_t rc = LdiDateCompare(&at, &ft, &order))
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmCheckInclude_1", 1, KGE_NUM(rc));
  // Changed since the archive was made, or at the same moment.
  return order <= 0 ? 1 : 0;
}

}  // extern "C"

// ------------------------------------------------------- incident files

namespace {

constexpr size_t DX_LPATH = 448, DX_LPATH_LEN = 894, DX_LNAME = 968, DX_LNAME_LEN = 1038, DX_SIZE = 2768;

std::string text_at(const uint8_t *rec, size_t off, size_t lenoff, size_t cap) {
  uint16_t n;
  memcpy(&n, rec + lenoff, sizeof n);
  if (n > cap) n = uint16_t(cap);
  return std::string(reinterpret_cast<const char *>(rec + off), n);
}

}  // namespace

extern "C" {

void dbgpmIncludeDirContents(dbgc *ctx, uint64_t pkgid, const pathinfo *dir, uint32_t exclude, uint32_t source,
                             uint64_t iid, uint32_t roflag) {
  char text[DBGPM_PATH_SIZE];
  ok(ctx, dbgrfgpp_get_pathinfo_pathname(ctx, dir, text, sizeof text, DBGRF_FORM_HOME, 0, 0));
  uint32_t type = 2;
  dbgrippred pred;
  keyed(ctx, &pred, "root_dir=logical_path(:1) and type = :2", roflag != 0,
        {Key{text, uint16_t(strlen(text)), DBGRM_T_TEXT}, ub4(type)});
  std::vector<std::pair<std::string, std::string>> found;
  std::vector<uint8_t> rec(DX_SIZE + 64);
  dbgrip_each_row(ctx, RID_DIR_EXT, &pred, rec.data(), [&] {
    found.emplace_back(text_at(rec.data(), DX_LPATH, DX_LPATH_LEN, 445), text_at(rec.data(), DX_LNAME, DX_LNAME_LEN, 69));
    return false;
  });
  std::vector<FileToRecord> files;
  for (auto &[d, n] : found) {
    std::string path = dir_name_path(ctx, d.c_str(), n.c_str(), roflag, "dbgpmUpsertFileString2");
    files.push_back({file_md(ctx, path.c_str(), source, iid), exclude});
  }
  record_files(ctx, pkgid, files);
}

void dbgpmProcessIncFiles(dbgc *ctx, const dbgpm_pkgincrec *pi, uint32_t exclude) {
  pathinfo dir;
  dbgrim_setup_incdir_name(ctx, &dir, pi->incident_id);
  // An incident whose directory is gone (purged, or never written) has no
  // directory files; that is no reason to refuse the incident.
  if (!dbgrfcde_check_dir_existence(ctx, &dir, 0)) return;
  dbgpmIncludeDirContents(ctx, pi->package_id, &dir, exclude, 1, pi->incident_id, 0);
}

void dbgpmRefreshIncFiles(dbgc *ctx, const dbgpm_pkgincrec *pi) { dbgpmProcessIncFiles(ctx, pi, pi->exclude); }
void dbgpmExcludeIncFiles(dbgc *ctx, const dbgpm_pkgincrec *pi) { dbgpmProcessIncFiles(ctx, pi, 1); }

int dbgpmGetTrmForTrace(dbgc *ctx, const fileloc *trace, fileloc *out) {
  char name[DBGPM_PATH_SIZE];
  ok(ctx, dbgrfgff_get_fileinfo_filename(ctx, &trace->file, name, sizeof name));
  size_t n = strlen(name);
  if (n < 4 || strcmp(name + n - 4, ".trc") != 0) return 0;
  if (!dbgvf_get_trace_meta_file) return 0;
  char dir[DBGPM_PATH_SIZE], meta[512];
  ok(ctx, dbgrfgpp_get_pathinfo_pathname(ctx, &trace->path, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0));
  uint32_t size = sizeof meta;
  ok(ctx, dbgvf_get_trace_meta_file(ctx, dir, uint32_t(strlen(dir)), name, uint32_t(n), meta, &size));
  if (size == 0) return 0;
  meta[size < sizeof meta ? size : sizeof meta - 1] = 0;
  out->path = trace->path;
  ok(ctx, dbgrfsff_set_fileinfo_fullname(ctx, &out->file, meta));
  return 1;
}

void dbgpmGetHmiIncFiles(dbgc *ctx, const dbgpm_pkgincrec *pi, uint32_t inside) {
  uint64_t iid = pi->incident_id;
  char pattern[] = "%incident%incdir_%";
  dbgrippred pred;
  keyed(ctx, &pred, inside ? "incident_id = :1 and bfile like ':2'" : "incident_id = :1 and bfile notlike ':2'",
        false, {seq(iid), Key{pattern, uint16_t(strlen(pattern)), DBGRM_T_TEXT}});
  std::vector<fileloc> locs;
  alignas(8) uint8_t rec[1024];
  dbgrip_each_row(ctx, RID_INCFILE, &pred, rec, [&] {
    fileloc fl;
    memcpy(&fl, rec + 16, sizeof fl);
    locs.push_back(fl);
    return false;
  });
  std::vector<FileToRecord> files;
  for (const fileloc &fl : locs) {
    files.push_back({file_md(ctx, loc_path(ctx, &fl).c_str(), inside, inside ? iid : 0), DBGPM_EXCLUDE_KEEP});
    fileloc trm;
    if (dbgpmGetTrmForTrace(ctx, &fl, &trm))
      files.push_back({file_md(ctx, loc_path(ctx, &trm).c_str(), inside, inside ? iid : 0), pi->exclude});
  }
  record_files(ctx, pi->package_id, files);
}

void dbgpmGetIncFiles(dbgc *ctx, const dbgpm_pkgincrec *pi) {
  dbgpmRefreshIncFiles(ctx, pi);
  dbgpmGetHmiIncFiles(ctx, pi, 1);
  dbgpmGetHmiIncFiles(ctx, pi, 0);
}

}  // extern "C"
