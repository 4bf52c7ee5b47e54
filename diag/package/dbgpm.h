// Packaging store: the record images of the nine packaging relations
// (ZMW_PACKAGE .. ZMW_CONFIGURATION, relation ids 38-46), the record
// operations over them, the packaging parameters and the shared id-array
// routines. Internal routines signal their errors to the caller's frame.
#ifndef QUILL_DIAG_PACKAGE_DBGPM_H
#define QUILL_DIAG_PACKAGE_DBGPM_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct dbgc;
struct dbgripitcx;
struct pathinfo;
struct fileinfo;
struct filehdl;
struct hvdhome;

enum : uint32_t {
  DBGPM_RID_PKG = 38,
  DBGPM_RID_PKGINC = 39,
  DBGPM_RID_PKGFILE = 40,
  DBGPM_RID_FILEMD = 41,
  DBGPM_RID_COPYLOG = 42,
  DBGPM_RID_PKGHIST = 43,
  DBGPM_RID_UNPHIST = 44,
  DBGPM_RID_REMOTE = 45,
  DBGPM_RID_CONF = 46,
};

enum : int32_t {
  DBGP_ERR_NULL_ARG = 49401,
  DBGP_ERR_TOO_MANY = 49402,
  DBGP_ERR_NO_ENV = 49403,
  DBGP_ERR_NO_PKG = 49404,
  DBGP_ERR_NO_PARAM = 49406,
  DBGP_ERR_PATH_PREFIX = 49424,
  DBGP_ERR_NO_FILE = 49427,
  DBGP_ERR_NO_PATH = 49428,
  DBGP_ERR_NO_PROBLEM = 49430,
  DBGP_ERR_NO_INCIDENT = 49431,
  DBGP_ERR_PKG_NO_PROBLEM = 49432,
  DBGP_ERR_PKG_NO_INCIDENT = 49433,
  DBGP_ERR_FLOOD = 49435,
};

enum : uint32_t {
  DBGPM_LEN_NOW = 32766,           // a JTIM length that stores the current time
  DBGPM_EXCLUDE_KEEP = 0x7fffffff, // upsert: leave the stored exclude status
  DBGPM_PARAM_COUNT = 23,
};

// A date is 22 bytes on a 2-byte boundary: a text may follow at once,
// while two dates in a row sit 24 bytes apart (the pads below).
#pragma pack(push, 2)
struct dbgpm_jtim {
  uint8_t val[20];
  uint16_t len;
};
#pragma pack(pop)
static_assert(sizeof(dbgpm_jtim) == 22);

#pragma pack(push, 4)

// ZMW_PACKAGE.
struct dbgpm_pkgrec {
  uint64_t package_id;
  uint32_t flags;
  uint32_t status;
  dbgpm_jtim creation_time;
  uint32_t last_sequence;
  uint32_t last_complete_sequence;
  uint64_t problem_id;
  char name[102];
  uint16_t name_len;
  char description[302];
  uint16_t description_len;
  uint32_t correlation_level;
  uint64_t driving_incident;
  dbgpm_jtim begin_time;
  uint16_t pad1_;
  dbgpm_jtim end_time;
  uint16_t pad2_;
  dbgpm_jtim update_time;
  uint32_t last_base_sequence;
};
static_assert(offsetof(dbgpm_pkgrec, last_sequence) == 40 && offsetof(dbgpm_pkgrec, name) == 56);
static_assert(offsetof(dbgpm_pkgrec, name_len) == 158 && offsetof(dbgpm_pkgrec, description_len) == 462);
static_assert(offsetof(dbgpm_pkgrec, driving_incident) == 468 && offsetof(dbgpm_pkgrec, begin_time) == 476);
static_assert(offsetof(dbgpm_pkgrec, update_time) == 524 && sizeof(dbgpm_pkgrec) == 552);

// ZMW_PACKAGE_INCIDENT.
struct dbgpm_pkgincrec {
  uint64_t package_id;
  uint64_t problem_id;
  uint64_t incident_id;
  uint32_t type;                   // 0 Main, 1 Correlated
  uint32_t exclude;
};
static_assert(sizeof(dbgpm_pkgincrec) == 32);

// ZMW_PACKAGE_FILE.
struct dbgpm_pkgfilerec {
  uint64_t package_id;
  uint64_t file_id;
  uint32_t last_sequence;
  uint32_t exclude;
};
static_assert(sizeof(dbgpm_pkgfilerec) == 24);

// ZMW_FILE_METADATA.
struct dbgpm_filemdrec {
  uint64_t file_id;
  uint8_t bfile[808];
  uint16_t bfile_len;
  uint32_t source;
  uint32_t flags;
  uint64_t incident_id;
};
static_assert(offsetof(dbgpm_filemdrec, source) == 820 && sizeof(dbgpm_filemdrec) == 836);

// ZMW_FILE_COPY_LOG.
struct dbgpm_copylogrec {
  uint64_t file_id;
  uint32_t operation;
  dbgpm_jtim operation_time;
  char external_file[1026];
  uint16_t external_file_len;
  uint64_t package_id;
  uint64_t incident_id;
};
static_assert(offsetof(dbgpm_copylogrec, external_file) == 34 && offsetof(dbgpm_copylogrec, package_id) == 1064);
static_assert(sizeof(dbgpm_copylogrec) == 1080);

// ZMW_PACKAGE_HISTORY.
struct dbgpm_pkghistrec {
  uint64_t package_id;
  uint32_t sequence;
  uint32_t mode;
  uint32_t status;
  dbgpm_jtim archive_time;
  uint16_t pad1_;
  dbgpm_jtim upload_time;
  char physical_file[1026];
  uint16_t physical_file_len;
  uint32_t base_sequence;
  uint32_t flags;
};
static_assert(offsetof(dbgpm_pkghistrec, upload_time) == 44 && offsetof(dbgpm_pkghistrec, physical_file) == 66);
static_assert(offsetof(dbgpm_pkghistrec, base_sequence) == 1096 && sizeof(dbgpm_pkghistrec) == 1104);

// ZMW_PACKAGE_UNPACK_HISTORY.
struct dbgpm_unphistrec {
  uint64_t package_id;
  uint32_t sequence;
  uint32_t mode;
  dbgpm_jtim archive_time;
  uint32_t force;
  uint32_t flags;
};
static_assert(offsetof(dbgpm_unphistrec, force) == 40 && sizeof(dbgpm_unphistrec) == 48);

// ZMW_REMOTE_PACKAGE.
struct dbgpm_remoterec {
  uint64_t package_id;
  uint64_t correlated_id;
  char remote_home[444];
  uint16_t remote_home_len;
  char remote_target[72];
  uint16_t remote_target_len;
  char target_type[72];
  uint16_t target_type_len;
};
static_assert(offsetof(dbgpm_remoterec, remote_target) == 462 && offsetof(dbgpm_remoterec, target_type_len) == 608);
static_assert(sizeof(dbgpm_remoterec) == 612);

// ZMW_CONFIGURATION.
struct dbgpm_confrec {
  uint32_t parameter_id;
  uint32_t unit;
  uint32_t value;
  uint32_t default_value;
  char name[32];
  uint16_t name_len;
  char description[200];
  uint16_t description_len;
  uint32_t minimum;
  uint32_t maximum;
  uint32_t flags;
};
static_assert(offsetof(dbgpm_confrec, name_len) == 48 && offsetof(dbgpm_confrec, description_len) == 250);
static_assert(offsetof(dbgpm_confrec, minimum) == 252 && sizeof(dbgpm_confrec) == 264);
#pragma pack(pop)

// A definition row of the packaging parameters.
struct dbgpConfDef {
  uint32_t id;
  uint32_t unit;
  uint32_t defval;
  const char *name;
  const char *desc;
  uint32_t min;
  uint32_t max;
  uint32_t flags;
};
extern const dbgpConfDef dbgpConfDeft[DBGPM_PARAM_COUNT + 1];

// The home every packaging path, name and document belongs to: the
// context's current home (the one the interpreter or the caller selected),
// null without a ready repository.
hvdhome *dbgpmCurHome(dbgc *ctx);

// The read-only home setting, kept in the interpreter environment (the
// packaging debug driver writes it there) and handed down by the
// interpreter while its environment stands: a flag word (bit
// DBGPM_RO_HOME_SET: on) and size bytes holding the home's path and then
// the alternate base directory, each ended by a zero byte. Both read at
// each use; null withdraws the setting.
enum : uint32_t { DBGPM_RO_HOME_SET = 0x1 };
void dbgpmSetReadOnlySetting(const uint32_t *flags, const uint8_t *values, size_t size);

// The read-only home of that setting and the alternate base directory
// given for it; null when no interpreter handed a setting down or it is off.
const char *dbgpmReadOnlyHome(dbgc *ctx);
const char *dbgpmReadOnlyBase(dbgc *ctx);

// Reads: 1 found, 0 not (record cleared).
int dbgpmReadPkg(dbgc *ctx, uint64_t pkgid, dbgpm_pkgrec *rec);
int dbgpmCheckPkg(dbgc *ctx, uint64_t pkgid);
int dbgpmReadPkgInc(dbgc *ctx, uint64_t pkgid, uint64_t incid, dbgpm_pkgincrec *rec);
int dbgpmReadPkgUnpHist(dbgc *ctx, uint64_t pkgid, uint32_t seq, dbgpm_unphistrec *rec);
int dbgpmReadPkgUnpHistSafe(dbgc *ctx, uint64_t pkgid, uint32_t seq, dbgpm_unphistrec *rec);
int dbgpmReadPkgHistLst(dbgc *ctx, uint64_t pkgid, dbgpm_pkghistrec *rec);
int dbgpmReadFileMetadata(dbgc *ctx, uint64_t fileid, dbgpm_filemdrec *rec);
int dbgpmReadPkgFileId(dbgc *ctx, uint64_t pkgid, uint64_t fileid, dbgpm_pkgfilerec *rec);
int dbgpmReadPkgFile(dbgc *ctx, uint64_t pkgid, const filehdl *fh, dbgpm_pkgfilerec *rec);
void dbgpmReadCorrCntByPkgId(dbgc *ctx, uint64_t pkgid, uint32_t *count);
int dbgpmVerifyPkgFetchErr(dbgc *ctx, uint64_t pkgid, dbgpm_pkgrec *rec, const char *tag);

// Inserts.
int dbgpmInsertAny(dbgc *ctx, uint32_t rid, void *rec);
int dbgpmInsertAnySeq(dbgc *ctx, uint32_t rid, void *rec, uint64_t *seq);
int dbgpmInsertPkg(dbgc *ctx, dbgpm_pkgrec *rec);
int dbgpmInsertPkgInc(dbgc *ctx, dbgpm_pkgincrec *rec);
int dbgpmInsertPkgFile(dbgc *ctx, dbgpm_pkgfilerec *rec);
int dbgpmInsertCopyLog(dbgc *ctx, dbgpm_copylogrec *rec);
int dbgpmInsertPkgHist(dbgc *ctx, dbgpm_pkghistrec *rec);
int dbgpmInsertPkgUnpHist(dbgc *ctx, dbgpm_unphistrec *rec);
int dbgpmInsertRemotePkg(dbgc *ctx, dbgpm_remoterec *rec);

// Updates and upserts.
int dbgpmUpdatePkg(dbgc *ctx, dbgpm_pkgrec *rec);
int dbgpmUpdatePkgFile(dbgc *ctx, dbgpm_pkgfilerec *rec);
int dbgpmUpsertPkgInc(dbgc *ctx, dbgpm_pkgincrec *rec);
int dbgpmUpsertPkgHist(dbgc *ctx, dbgpm_pkghistrec *rec);
int dbgpmUpsertPkgUnpHist(dbgc *ctx, dbgpm_unphistrec *rec);
int dbgpmUpsertConfPrm(dbgc *ctx, dbgpm_confrec *rec);
int dbgpmUpsertConfPrm2(dbgc *ctx, dbgpm_confrec *rec);
uint32_t dbgpmPrepPkgIncCb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request);
uint32_t dbgpmPrepPkgHistCb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request);
uint32_t dbgpmPrepPkgUnpHistCb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request);
uint32_t dbgpmPrepConfCb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request);
uint32_t dbgpmPrepConfCb2(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request);

// Deletes.
int dbgpmDeleteAny(dbgc *ctx, uint32_t rid, const uint64_t *pkgids, uint16_t count);
int dbgpmDeleteRemotePkg(dbgc *ctx, uint64_t pkgid, uint64_t corrid, const char *home);

// Schema.
int dbgpmCreateSchema(dbgc *ctx);
int dbgpmDestroySchema(dbgc *ctx);
int dbgpmCreateUnpackHistory(dbgc *ctx);

// Parameters.
int dbgpmReadConfig(dbgc *ctx, uint32_t id, dbgpm_confrec *rec);
int dbgpmGetConfig(dbgc *ctx, uint32_t id, dbgpm_confrec *rec);
int dbgpmPopulateConfig(dbgc *ctx);

// Id arrays.
void dbgpmSortArray(dbgc *ctx, uint64_t *ids, uint16_t *count);
void dbgpmRemoveDuplicates(dbgc *ctx, uint64_t *ids, uint16_t *count);
int dbgpmSortUb8Cb(const void *a, const void *b);
void dbgpmMergeArrays(dbgc *ctx, uint64_t *first, uint16_t firstcnt, const uint64_t *second, uint16_t secondcnt,
                      uint16_t *capacity);

// The name of a package directory or file.
enum : uint32_t {
  DBGPM_DIR_BASE = 1,              // the repository base directory
  DBGPM_DIR_PKG = 2,               // pkg_<id>
  DBGPM_DIR_SEQ = 3,               // pkg_<id>/seq_<n>
  DBGPM_DIR_NAMED = 4,             // pkg_<id>/seq_<n>/<directory name>
  DBGPM_DIR_EXPORT = 5,            // pkg_<id>/seq_<n>/export
  DBGPM_DIR_SVC = 6,               // the packaging service directory
};
enum : uint32_t {
  DBGPM_FILE_ARCHIVE = 1,
  DBGPM_FILE_MANIFEST = 2,
  DBGPM_FILE_METADATA = 3,
  DBGPM_FILE_CONFIG = 4,
  DBGPM_FILE_GUID = 5,
  DBGPM_FILE_XSL = 6,
  DBGPM_FILE_MANIFEST_HTML = 7,
  DBGPM_FILE_MANIFEST_TXT = 8,
  DBGPM_FILE_UNPACK_LOG = 9,
  DBGPM_FILE_FINALIZE_LOG = 10,
};
enum : uint32_t { DBGPM_SVC_INCPKG = 7, DBGPM_FNAME_SIZE = 65, DBGPM_ARCHNAME_SIZE = 69, DBGPM_SUBDIR_SIZE = 32 };
struct dbgpm_fname {
  uint32_t dirkind;
  uint32_t filekind;               // 0: the directory only
  uint32_t nodir;                  // 1: the process's current directory
  uint64_t pkgid;
  uint32_t seq;                    // 0: the next sequence (directory kind 3, file kinds 1, 2, 7, 8)
  uint32_t archmode;               // file kind 1: 0 complete, 1 incremental
  const char *dirname;             // directory kind 4
};

void dbgpmGetSubDirs(dbgc *ctx, uint32_t kind, uint64_t number, char *buf);
void dbgpmGetDirName(dbgc *ctx, dbgpm_fname *fn, pathinfo *pi);
// buf: 65 bytes, 69 for an archive name (file kind 1).
void dbgpmGetFileName(dbgc *ctx, dbgpm_fname *fn, fileinfo *fi, char *buf);
void dbgpmCreateDirectory(dbgc *ctx, uint32_t dirkind, uint64_t pkgid, uint32_t seq, const char *dirname,
                          pathinfo *pi);
void dbgpmSetupNamePkgSeq(dbgc *ctx, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t nodir);
void dbgpmSetupNameConfig(dbgc *ctx, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t nodir);
void dbgpmSetupNameMetadata(dbgc *ctx, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t nodir);
void dbgpmSetupNameManifest(dbgc *ctx, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t kind, uint32_t nodir);
void dbgpmSetupNameExport(dbgc *ctx, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t nodir);
void dbgpmSetupNameGuid(dbgc *ctx, dbgpm_fname *fn, uint64_t pkgid, uint32_t nodir);
void dbgpmSetupNameManifestXsl(dbgc *ctx, dbgpm_fname *fn);
void dbgpmSetupNameArchive(dbgc *ctx, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t mode);
const char *dbgpmGetProdName(dbgc *ctx);
// A logical name translated by the file layer (strip: drop trailing
// separators); a variable without a value raises 49403 naming it.
void dbgpmTranslateName(dbgc *ctx, const char *in, char *out, size_t size, uint32_t strip);

// Id verification against the incident store or a package's contents:
// each raises on the first id that fails and returns when all pass.
enum : uint32_t { DBGPM_INCREC_SIZE = 1324, DBGPM_PRBREC_SIZE = 780 };
void dbgpmVerifyIidsFlood(dbgc *ctx, const uint64_t *iids, uint16_t count, uint32_t checkflood);
void dbgpmVerifyPids(dbgc *ctx, const uint64_t *pids, uint16_t count);
void dbgpmVerifyIidsPkg(dbgc *ctx, uint64_t pkgid, const uint64_t *iids, uint16_t count);
void dbgpmVerifyPidsPkg(dbgc *ctx, uint64_t pkgid, const uint64_t *pids, uint16_t count);
void dbgpmVerifyPkeys(dbgc *ctx, const char *const *pkeys, uint16_t count);
void dbgpmVerifyPkeysPkg(dbgc *ctx, uint64_t pkgid, const char *const *pkeys, uint16_t count);
// Single rows of INCIDENT (DBGPM_INCREC_SIZE bytes) and PROBLEM
// (DBGPM_PRBREC_SIZE bytes): 1 found, 0 not (record zeroed).
int dbgpmReadIncByIid(dbgc *ctx, uint64_t iid, void *increc);
int dbgpmReadIncByPid(dbgc *ctx, uint64_t pid, void *increc);
int dbgpmReadPrbByPid(dbgc *ctx, uint64_t pid, void *prbrec);
int dbgpmReadPrbByPkey(dbgc *ctx, const char *pkey, void *prbrec);
uint64_t dbgpmGetPidForInc(dbgc *ctx, uint64_t iid);
enum : uint32_t { DBGPM_PKEY_MAX = 550 };

// Paths: physical, or logical with "<HVD_HOME>" / "<HVD_BASE>" in front.
// Boundary checks resolve "..", "." and symbolic links first, so a path
// cannot leave the home or base through them. Buffers hold 513 bytes.
enum : uint32_t { DBGPM_PATH_SIZE = 513 };
int dbgpmCheckPathPrefix(dbgc *ctx, const char *path, uint32_t homeflag);
void dbgpmVerifyPathPrefix(dbgc *ctx, const char *path, uint32_t homeflag);
int dbgpmCheckPath(dbgc *ctx, const char *path);
void dbgpmVerifyPath(dbgc *ctx, const char *path);
void dbgpmConvertPathToRelAlt(dbgc *ctx, const char *path, char *out, uint32_t roflag);
// Appends to out the part of path behind base and one separator (out
// holds DBGPM_PATH_SIZE bytes); a path not under base appends nothing.
void dbgpmSubstrRemoveBase(dbgc *ctx, const char *path, const char *base, char *out);
// The file layer's name translation, absolute, no trailing separator;
// ".." is refused (48175).
void dbgpmConvertPathStripSep(dbgc *ctx, const char *path, char *out, size_t size);
// The current directory in the home-logical form; with a file name
// joined behind it (48164 when it does not fit).
void dbgpmGetCurrentPath(dbgc *ctx, char *out, size_t size);
void dbgpmGetCwdFilepath(dbgc *ctx, const char *name, char *out);

// Small packaging files of a descriptor. Open: for reading (flag 1) a
// missing file is not opened and 0 is answered, the size left alone;
// otherwise 1 with the file open. Read: at most *len bytes into buf
// (which holds *len + 1), zero-terminated, *len set to the count read.
struct filedesc;
int dbgpmOpenZmwFile(dbgc *ctx, dbgpm_fname *fn, uint32_t opflags, filedesc *fd, uint32_t *size);
void dbgpmReadZmwFile(dbgc *ctx, dbgpm_fname *fn, char *buf, uint32_t *len);

// Dates: an interval of N seconds; a timestamp as text (the caller's
// format, or the context's when null; *len: capacity in, length out);
// a timestamp printed through the interpreter output.
struct ldidate;
struct ldiinter;
void dbgpmGetIntervalFromSeconds(dbgc *ctx, ldiinter *out, uint32_t seconds);
uint32_t dbgpmDateToStrInt(dbgc *ctx, const ldidate *d, char *buf, uint32_t *len, const char *fmt);
void dbgpmDumpLdiTime(dbgc *ctx, const ldidate *d);

// Checks and conversions of the path layer that need no working-directory
// change: a relative path is resolved against the repository base by
// joining, never by changing the process's directory.
int dbgpmCheckPathFromBase(dbgc *ctx, const char *path, char *saved);
void dbgpmConvertPathToAbs(dbgc *ctx, const char *path, char *out);
int dbgpmCheckFile(dbgc *ctx, const char *path, uint32_t access, uint32_t dirflag);
void dbgpmVerifyFile(dbgc *ctx, const char *path, uint32_t access, uint32_t dirflag);
void dbgpmReadConfigText(dbgc *ctx, uint64_t pkgid, uint32_t seq, uint32_t nodir, char *buf, uint32_t *len);
void dbgpmReadGuidText(dbgc *ctx, uint64_t pkgid, uint32_t nodir, char *buf, uint32_t *len);

// Package files: the metadata row of a file (its bfile slot holds the
// file handle's location), the package's row of it, and the recorders
// by path text, location or directory and name; each answers the file id.
struct fileloc;
void dbgpmInitFileMetadata(dbgc *ctx, dbgpm_filemdrec *rec);
// The file reference of a metadata row as text ("<dir>/<file>[!<alternate
// home>]..."), the form the relation layer compares; text holds
// DBGRF_BFILE_BUF (527) bytes. Its length.
uint32_t dbgpmFileRefText(dbgc *ctx, const dbgpm_filemdrec *rec, char *text);
int dbgpmUpsertFileMetadata(dbgc *ctx, dbgpm_filemdrec *rec);
int dbgpmUpsertPkgFile(dbgc *ctx, dbgpm_pkgfilerec *rec);
// A file's metadata row (as dbgpmUpsertFileMetadata) and the package's
// row of it with that exclude status (DBGPM_EXCLUDE_KEEP: a row there is
// keeps its own); the file id.
uint64_t dbgpmRecordPkgFile(dbgc *ctx, uint64_t pkgid, dbgpm_filemdrec *md, uint32_t exclude);
void dbgpmSetExcludeStatus(dbgc *ctx, uint64_t pkgid, uint64_t fileid, uint32_t exclude);
// Named files of a package recorded at once (the paths checked by the
// caller): new metadata rows take `source`; package-file rows take
// `exclude`, or keep theirs with DBGPM_EXCLUDE_KEEP.
void dbgpmRecordFileNames(dbgc *ctx, uint64_t pkgid, const char *const *paths, uint16_t count, uint32_t exclude,
                          uint32_t source);
uint64_t dbgpmUpsertFileStringInt(dbgc *ctx, uint64_t pkgid, uint32_t exclude, uint32_t source, uint64_t iid,
                                  const char *path);
uint64_t dbgpmUpsertFileString(dbgc *ctx, uint64_t pkgid, uint32_t exclude, uint32_t source, uint64_t iid,
                               const char *path, uint32_t roflag);
uint64_t dbgpmUpsertFileLoc(dbgc *ctx, uint64_t pkgid, uint32_t exclude, uint32_t source, uint64_t iid,
                            const fileloc *fl);
uint64_t dbgpmUpsertFileString2(dbgc *ctx, uint64_t pkgid, uint32_t exclude, uint32_t source, uint64_t iid,
                                const char *dir, const char *name, uint32_t roflag);
// Inclusion of a package file in the next archive (incremental: only what
// changed since the history row's archive time or lies below its base
// sequence); modification time and size of a package file, retried below
// the read-only home's base when one is set.
int dbgpmCheckInclude(dbgc *ctx, uint64_t pkgid, uint32_t incremental, const dbgpm_pkghistrec *hist,
                      const dbgpm_pkgfilerec *pf, const dbgpm_filemdrec *md);
void dbgpmGetFileTime(dbgc *ctx, const dbgpm_filemdrec *md, ldidate *out, uint32_t *found);
int dbgpmGetFileSize(dbgc *ctx, const dbgpm_filemdrec *md, uint64_t *size, uint32_t *found);
void dbgpmGetAltFile(dbgc *ctx, const dbgpm_filemdrec *md, fileloc *out);
// Copies of packaging files into a directory (out: the copy's physical
// path, 513 bytes, or null): a descriptor's file, config.xml of a
// sequence, the identifier file, the manifest of the next sequence
// (extension kind 1 HTML, 2 text, else XML), a file of the current
// directory.
void dbgpmCopyFileFromHvd(dbgc *ctx, dbgpm_fname *fn, const char *dir, char *out);
void dbgpmCopyConfig(dbgc *ctx, uint64_t pkgid, uint32_t seq, const char *dir, char *out);
void dbgpmCopyGuid(dbgc *ctx, uint64_t pkgid, const char *dir, char *out);
uint32_t dbgpmManifestFileTypeFromExt(uint32_t extkind);
void dbgpmCopyManifest(dbgc *ctx, uint64_t pkgid, const char *dir, uint32_t extkind, char *out);
void dbgpmCopyFileFromPackage(dbgc *ctx, const char *name, const char *dir, char *out);
// The files of one incident of a package: its directory's files (source
// 1, with the given exclude status, the incident's own, or 1), its listed
// files inside or outside incident directories with their trace metadata
// files, and all of them together.
void dbgpmIncludeDirContents(dbgc *ctx, uint64_t pkgid, const pathinfo *dir, uint32_t exclude, uint32_t source,
                             uint64_t iid, uint32_t roflag);
void dbgpmProcessIncFiles(dbgc *ctx, const dbgpm_pkgincrec *pi, uint32_t exclude);
void dbgpmRefreshIncFiles(dbgc *ctx, const dbgpm_pkgincrec *pi);
void dbgpmExcludeIncFiles(dbgc *ctx, const dbgpm_pkgincrec *pi);
int dbgpmGetTrmForTrace(dbgc *ctx, const fileloc *trace, fileloc *out);
void dbgpmGetHmiIncFiles(dbgc *ctx, const dbgpm_pkgincrec *pi, uint32_t inside);
void dbgpmGetIncFiles(dbgc *ctx, const dbgpm_pkgincrec *pi);
// Deletes a file; one that is already gone counts as removed.
void dbgpmRemoveFile(dbgc *ctx, const char *path);
// Row callback of a ZMW_FILE_METADATA scan: row n of the scan lands in
// recs[n - 1]; a row past cap is an internal error rather than a write
// past the caller's array. The scan is never stopped.
struct dbgpm_filemdbuf {
  dbgpm_filemdrec *recs;
  uint32_t cap;
};
uint32_t dbgpmGetFileMdCb(dbgc *ctx, dbgripitcx *itcx, void *cbctx);

// Correlation and selection. Id arrays take their capacity in the count
// and give back the number filled. Key tables hold 80 characters a slot
// (zero-ended); time windows are parallel start and end arrays.
// Selection leaves out every flood-controlled incident (1 and 2).
enum : uint32_t { DBGPM_CKEY_SLOT = 81, DBGPM_DEFNAME_SIZE = 25 };
struct dbgpcefctx;
uint16_t dbgpmGetIncCorrKey(dbgc *ctx, const uint64_t *iids, uint16_t count, uint32_t mask,
                            char (*names)[DBGPM_CKEY_SLOT], char (*values)[DBGPM_CKEY_SLOT], uint16_t *kcount);
void dbgpmUseIncCorrKey(dbgc *ctx, const uint64_t *iids, uint16_t count, char (*names)[DBGPM_CKEY_SLOT],
                        char (*values)[DBGPM_CKEY_SLOT], uint16_t kcount, uint64_t *out, uint16_t *outcnt);
void dbgpmGetIncCorrInterval(dbgc *ctx, ldiinter *out);
void dbgpmGetIncCorrRange(dbgc *ctx, const ldidate *ts, const ldiinter *iv, ldidate *start, ldidate *end);
void dbgpmGetIncCorrTime(dbgc *ctx, const uint64_t *iids, uint16_t *count, ldidate *starts, ldidate *ends);
void dbgpmUseIncCorrTime(dbgc *ctx, const uint64_t *iids, uint16_t count, const ldidate *starts,
                         const ldidate *ends, uint16_t nwin, uint64_t *out, uint16_t *outcnt);
void dbgpmSkipFloodControl(dbgc *ctx, uint64_t *ids, uint16_t *count);
void dbgpmGetCutoffTime(dbgc *ctx, ldidate *out);
void dbgpmPickIncForPid(dbgc *ctx, uint64_t pid, uint64_t *out, uint16_t *count, uint32_t early);
void dbgpmGetIncsForPid(dbgc *ctx, const uint64_t *pids, uint16_t count, uint64_t *out, uint16_t *outcnt);
void dbgpmPickIncTimeRange(dbgc *ctx, const ldidate *start, const ldidate *end, uint64_t *out, uint16_t *count);
void dbgpmPickPidForPkg(dbgc *ctx, uint64_t pkgid, uint64_t *out, uint16_t *count);
void dbgpmGetIncArray(dbgc *ctx, uint64_t pkgid, uint64_t *out, uint32_t *types, uint16_t *count,
                      uint32_t mainonly);
// INCIDENT records (DBGPM_INCREC_SIZE bytes); 1 found, 0 not. The
// package's extremes look at all of its incidents.
int dbgpmGetSingleExtremeInc(dbgc *ctx, int32_t dir, const uint64_t *iids, uint16_t count, void *increc);
void dbgpmGetExtremeInc(dbgc *ctx, uint64_t pkgid, uint32_t mainonly, uint32_t firstonly, void *first,
                        uint32_t *ffound, void *last, uint32_t *lfound);
void dbgpmGetPkgTimeRange(dbgc *ctx, uint64_t pkgid, ldidate *start, ldidate *end);
void dbgpmPickDrivingInc(dbgc *ctx, dbgpcefctx *cef);

// Creation and naming: the default name (prefix of the problem key or
// "ZMWPKG", "_", YYYYMMDDHH24MISS) into DBGPM_DEFNAME_SIZE bytes.
void dbgpmGetDefName(dbgc *ctx, const char *pkey, const ldidate *ts, char *out);
void dbgpmGetDefPkgName(dbgc *ctx, dbgpm_pkgrec *rec, const char *pkey);
void dbgpmGetPkeyForPid(dbgc *ctx, uint64_t pid, char *out);   // DBGPM_PKEY_MAX + 1 bytes
int dbgpmGetFirstPid(dbgc *ctx, dbgpm_pkgrec *rec);
void dbgpmSetDefPkgName(dbgc *ctx, uint64_t pkgid);

// Contents.
void dbgpmGetPrbIncArray(dbgc *ctx, uint64_t pkgid, const uint64_t *pids, uint16_t count, uint64_t *out,
                         uint16_t *outcnt);
void dbgpmSetPkgTimeRange(dbgc *ctx, uint64_t pkgid, const ldidate *start, const ldidate *end);
void dbgpmSetPkgUpdateTime(dbgc *ctx, uint64_t pkgid);
void dbgpmGetNumByPkgId(dbgc *ctx, uint64_t pkgid, uint32_t *mainprb, uint32_t *corrprb, uint32_t *maininc,
                        uint32_t *corrinc);
void dbgpmReadIncCntByPid(dbgc *ctx, uint64_t pid, uint64_t pkgid, uint32_t *count);

// Finalization: the component callback table, run in two passes over a
// package's next sequence. A row's callback gets the finalization's
// context; its result is not read (a failure raises). Flags: 1 runs
// again in the second pass, 2 skipped with a read-only home set, 4 run
// only with one. The table ends with a row of zeros; a null callback
// (a layer not linked in) is skipped.
typedef int (*dbgpcefcb)(dbgc *ctx, dbgpcefctx *cef);
struct dbgpcef {
  uint16_t compid;
  uint16_t cbid;
  uint32_t levels;                 // 1 Basic, 2 Typical, 4 All
  uint32_t flags;
  dbgpcefcb cb;
};
enum : uint32_t { DBGPCEF_F_PASS2 = 0x1, DBGPCEF_F_NOT_RO = 0x2, DBGPCEF_F_ONLY_RO = 0x4, DBGPCEF_ROWS = 26 };
enum : uint32_t { DBGPM_HIST_BASE_BELOW = 0x1, DBGPM_HIST_CONTINUES = 0x2, DBGPM_HIST_WARNED = 0x8 };
enum : int32_t { DBGP_ERR_FINALIZE_WARN = 49441 };
// Writable so a test can bind fixture callbacks to its rows.
extern dbgpcef dbgpCeft[DBGPCEF_ROWS + 1];

// What a generation call hands finalization: its first sequence, and
// whether this sequence continues a split generation or is its last
// (metadata) sequence.
struct dbgpgenctx {
  uint32_t first_seq;
  uint32_t continuation;
  uint32_t metadata_seq;
  // The rest belongs to the generation call: its limits, the bytes in the
  // archive being filled and how the last passes ended.
  uint64_t archive_limit = 0;
  uint64_t metadata_limit = 0;
  uint64_t file_limit = 0;
  uint64_t archive_bytes = 0;
  uint32_t split = 0;
  uint32_t more_files = 0;
  uint32_t first_pass_full = 0;
  uint32_t nothing_fits = 0;
  // When set, the archive's files and metadata document are gathered here
  // and zipped by one run at the end (dbgpaFlushArchive).
  struct dbgpa_pending *pending = nullptr;
};
struct dbgpfinwarn {
  dbgc *ctx;
  uint32_t warned;
  uint64_t pkgid;
  uint32_t seq;
  char path[DBGPM_PATH_SIZE];
};
void dbgpFinalizePackageInt(dbgc *ctx, uint64_t pkgid, uint32_t mode, const dbgpgenctx *gen, dbgpfinwarn *warn);
void dbgpmWriteWarningFile(dbgc *ctx, uint64_t pkgid, uint32_t seq, uint32_t filekind, const char *text,
                           uint32_t append, char *outpath);
void dbgpmDumpCefCtx(dbgc *ctx, const dbgpcefctx *cef);
int dbgpmGetAlertTimeRange(dbgc *ctx, dbgpcefctx *cef);
int dbgpmGetTraceTimeRangeBasic(dbgc *ctx, dbgpcefctx *cef);
int dbgpmGetTraceTimeRangeTypical(dbgc *ctx, dbgpcefctx *cef);
int dbgpmGetTraceTimeRangeAll(dbgc *ctx, dbgpcefctx *cef);
int dbgpmRefreshPkgInc(dbgc *ctx, dbgpcefctx *cef);
// Test seam: when set, asked for the trace files of a window in place of
// the trace reader (same arguments and file callback as
// dbgvf_get_trace_file_by_timerange).
struct dbgvf_fentry;
extern int (*dbgpm_trace_files_seam)(dbgc *ctx, const ldidate *begin, const ldidate *end,
                                     int (*cb)(dbgc *, void *, dbgvf_fentry *), void *cbctx, uint32_t flags);


// Package metadata document and history. The unpack metadata record is
// what an archive's "metadata.xml" says of itself; texts are zero-ended.
enum : int32_t { DBGP_ERR_NO_UNPHIST = 49407 };
enum : int32_t { DBGPM_MODE_INVALID = 0x7fffffff };
struct dbgpm_unpmd {
  uint64_t pkgid;
  char name[104];
  int32_t mode;                    // 0 complete, 1 incremental, DBGPM_MODE_INVALID
  uint32_t seq;
  uint32_t last_complete;
  char base[366];
  char home[444];
  char prodname[9];
  char prodid[31];
  char instid[31];
  uint32_t finalized;
};
struct dbgxtk_ctx;
const char *dbgpmGetPkgModeStr(dbgc *ctx, uint32_t mode);
const char *dbgpmGetPkgStatStr(dbgc *ctx, uint32_t status);
const char *dbgpmGetCorrLvlStr(dbgc *ctx, uint32_t level);
const char *dbgpmGetIncTypeStr(dbgc *ctx, uint32_t type);
const char *dbgpmGetBooleanStr(dbgc *ctx, uint32_t value);
int dbgpmReadPkgHist(dbgc *ctx, uint64_t pkgid, uint32_t seq, dbgpm_pkghistrec *rec);
int dbgpmReadPkgUnpHistLst(dbgc *ctx, dbgpm_unphistrec *rec);
int dbgpmReadPkgUnpHistLstSafe(dbgc *ctx, dbgpm_unphistrec *rec);
void dbgpmGetLastComplete(dbgc *ctx, uint32_t *seq, uint32_t *found);
void dbgpmGetLastForced(dbgc *ctx, uint32_t force, uint32_t *seq, uint32_t *found);
void dbgpmGetFirstMissing(dbgc *ctx, uint32_t *seq, uint32_t *found);
void dbgpmGetLastMissing(dbgc *ctx, uint32_t *seq, uint32_t *found);
// Writes a document as the package file of that kind in the directory of
// sequence last_sequence + 1, replacing it, and records it in the package.
void dbgpmWriteBufToFile(dbgc *ctx, uint64_t pkgid, uint32_t filekind, dbgxtk_ctx *tk, char *outpath);
void dbgpmCreateSourceMetadata(dbgc *ctx, uint64_t pkgid, const dbgpgenctx *gen);
void dbgpmCreateTargetMetadata(dbgc *ctx, char *buf, int16_t *len);
// The archive's "metadata.xml" is extracted into a private directory made
// for the call and removed with it; the process's directory is untouched.
void dbgpmGetUnpMetadata(dbgc *ctx, dbgpm_unpmd *md, const char *archive);
void dbgpmReadMetadataXML(dbgc *ctx, dbgpm_unpmd *md);
// The same over a named file; an element missing or longer than its field
// refuses the document (19202).
void dbgpmReadMetadataXMLFile(dbgc *ctx, dbgpm_unpmd *md, const char *path);
void dbgpmReadMetadata(dbgc *ctx, char *buf, int16_t *len);
struct filedesc;
void dbgpmOpenMetadataFile(dbgc *ctx, filedesc *fd, int16_t *size);
void dbgpmRemoveMetadataFile(dbgc *ctx);
char *dbgpmReadManifest(dbgc *ctx, uint64_t pkgid, uint32_t seq, uint32_t curdir, char *buf, int16_t *len,
                        uint32_t kind);
// Deletion and purge: the cascade (directory, then the file, incident,
// history and package rows) of up to 100 packages, the purged mark (flags
// bit 0x4) and the cleanup of marked packages (one batch of 100 when
// onebatch is set). The purge callback is row 6 of the upkeep's table.
void dbgpmDeletePkgDir(dbgc *ctx, const uint64_t *pkgids, uint16_t count);
void dbgpmDeletePkgCascade(dbgc *ctx, const uint64_t *pkgids, uint16_t count);
void dbgpmSetPurged(dbgc *ctx, const uint64_t *pkgids, uint16_t count);
uint32_t dbgpmSetPurgedCb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request);
void dbgpmCleanupPurgedPackages(dbgc *ctx, uint32_t onebatch);
struct dbgrup_purge_ctx;
int dbgpmPurgeSvcCb(dbgc *ctx, dbgrup_purge_ctx *pc);

}  // extern "C"

#include <map>
#include <type_traits>
#include <vector>

// The context's memo of the home's file references is built again at its
// next use, and the operation's memos of rows are dropped (rows came in
// behind packaging, e.g. by an import).
extern "C" void dbgpmForgetFileRefs(dbgc *ctx);

// Runs one packaging operation's relation writes in one transaction of the
// relation engine, joining a transaction the caller has open: one commit
// instead of one per row. What the operation wrote stays when it fails
// (the rows written before a failure are kept, as with a commit per
// statement); a kill before the commit leaves none of them. With a
// read-only home set the writes go to two homes and each stays its own
// transaction.
extern "C" void dbgpmInOneXaction(dbgc *ctx, void (*body)(void *), void *arg);
// A file published (synced, renamed into place) at path: 1 when the
// operation under way syncs its directory, once for all its files there,
// before its rows commit; 0 when the caller must sync it now (outside an
// operation, or with a read-only home whose rows commit one by one).
extern "C" int dbgpmPublishDirLater(dbgc *ctx, const char *path);
// Syncs the exports the operation deferred and the directories it
// published files in so far; the second form leaves the directory keep
// (a physical path) noted for a later flush, as one still changing, and
// is meant for a flush that runs while zip does: when they all lie on one
// file system it syncs that file system once instead.
extern "C" void dbgpmPublishFlush(dbgc *ctx);
extern "C" void dbgpmPublishFlushBut(dbgc *ctx, const char *keep);
template <class F>
void dbgpm_in_one_xaction(dbgc *ctx, F &&f) {
  using Fn = std::remove_reference_t<F>;
  dbgpmInOneXaction(ctx, [](void *a) { (*static_cast<Fn *>(a))(); }, const_cast<void *>(static_cast<const void *>(&f)));
}

// The ZMW_FILE_METADATA rows of a batch of file ids (at most 65535), by id.
std::map<uint64_t, dbgpm_filemdrec> dbgpmFileMetadataOf(dbgc *ctx, std::vector<uint64_t> &ids);

// A document that a later step reads is published whole or not at all:
// write fills a temporary beside fl, which is synced, renamed over fl and
// its directory synced; a failure removes the temporary and is raised.
struct fileloc;
void dbgpmPublishFile(dbgc *ctx, const fileloc *fl, void (*write)(dbgc *, filedesc *, void *), void *arg);
template <class F>
void dbgpm_publish(dbgc *ctx, const fileloc *fl, F &&write) {
  dbgpmPublishFile(ctx, fl, [](dbgc *c, filedesc *fd, void *a) { (*static_cast<F *>(a))(c, fd); }, &write);
}

#endif
