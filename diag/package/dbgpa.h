// Packaging archiver: zip and unzip run as child programs with an
// argument vector (no shell), their exit statuses mapped to the
// packaging errors, and the configuration manager's identifier file.
// Every routine signals its errors to the caller's frame.
#ifndef QUILL_DIAG_PACKAGE_DBGPA_H
#define QUILL_DIAG_PACKAGE_DBGPA_H

#include <cstdint>

extern "C" {

struct dbgc;

enum : int32_t {
  DBGP_ERR_EXISTS = 49429,
  DBGP_ERR_ZIP = 49450,
  DBGP_ERR_ZIP_FORMAT = 49451,
  DBGP_ERR_ZIP_MEMORY = 49452,
  DBGP_ERR_ZIP_NOTHING = 49453,
  DBGP_ERR_ZIP_NOTFOUND = 49454,
  DBGP_ERR_ZIP_WRITE = 49455,
  DBGP_ERR_ZIP_DISKFULL = 49456,
};
enum : uint32_t { DBGPA_CMD_MAX = 2048 };

// A program run with an argument vector (no shell), its standard output
// written to outpath when given: the raw wait status (exit code times 256
// for a normal exit; 127 when the program cannot be started).
int dbgpaExec(dbgc *ctx, const char *const *argv, const char *outpath);
// A program run with an argument vector (argv[0] the program, found on
// PATH when it holds no slash), in directory cwd when given, its standard
// output written to outpath when given: the raw wait status.
int dbgpaExecv(dbgc *ctx, const char *const *argv, const char *cwd, const char *outpath);

// Adds the files (a null-terminated list) to the archive in runs whose
// command would stay below 2048 characters.
void dbgpaArchive(dbgc *ctx, const char *const *paths, const char *archive, uint32_t junk, uint32_t placement);
// Errors of unpacking an archive, each naming the member.
enum : int32_t {
  DBGPA_ERR_OUTSIDE = 49457,    // member, home: lies outside the package home
  DBGPA_ERR_RELATION = 49458,   // would replace a relation file, lock or before-image
  DBGPA_ERR_SPECIAL = 49459,    // a link, a device or another special file
  DBGPA_ERR_DUPLICATE = 49460,  // appears more than once
  DBGPA_ERR_BAD_NAME = 49461,   // a name or a place that cannot be unpacked safely
  DBGPA_ERR_LIMIT = 49462,      // bytes, limit: expands beyond the unpack limit
  DBGPA_ERR_SPACE = 49463,      // bytes, free: more than the target's free space
  DBGPA_ERR_SIZE = 49464,       // member, size: does not expand to its declared size
};
// The most bytes one unpack may write, from the setting or the default.
#define DBGPA_UNPACK_LIMIT_VAR "QUILL_UNPACK_LIMIT"
#define DBGPA_UNPACK_LIMIT_DEFAULT (4ull << 30)
uint64_t dbgpaUnpackLimit(dbgc *ctx);

// One member, named literally, into dir (a private directory of the
// caller, never the process's current one) under its bare name. The
// member must be listed once, a regular file within the unpack limit and
// the free space, and must expand to its declared size.
void dbgpaExtractFile(dbgc *ctx, const char *archive, const char *member, const char *dir);
void dbgpaExtractInternal(dbgc *ctx, const char *archive, const char *member, const char *dir);
void dbgpaExtractMetadata(dbgc *ctx, const char *archive, const char *dir);
// Everything but "metadata.xml" below the unpack directory, admitted only
// under home ("diag/<product>/<id>/<instance>"): the listing is checked
// first (names, places, kinds, duplicates, the declared total against the
// limit and the free space); unzip then writes into a private staging
// directory with a file-size limit, whose tree is checked again (only
// directories and regular files of their declared sizes) before it moves
// into place. A failure leaves nothing of the archive behind.
void dbgpaUnpackHome(dbgc *ctx, const char *archive, const char *unpdir, const char *home);
// The listing's checks alone, before anything is written.
void dbgpaCheckArchive(dbgc *ctx, const char *archive, const char *unpdir, const char *home);
// The same with the home the archive's "metadata.xml" names.
void dbgpaUnpack(dbgc *ctx, const char *archive, const char *target);
void dbgpaUnarchive(dbgc *ctx, const char *archive, const char *target);
void dbgpaCheckErrZip(dbgc *ctx, int status);
void dbgpaCheckErrUnzip(dbgc *ctx, int status);

// The identifier program's name in "?/wvt/lib".
#define DBGPA_GUID_PROGRAM "yrbguid"
int dbgpaGetGuid(dbgc *ctx, const char *outpath, uint32_t *status);
int dbgpaCreateGuidText(dbgc *ctx, uint64_t pkgid, uint32_t *status);

// The size of a package's included files (mode 0 complete, 1 what an
// incremental sequence would take): the total into sizes[0], or with
// incident ids each incident's own files added into its slot.
uint32_t dbgpaGetPhysicalPackageSize(dbgc *ctx, uint64_t pkgid, uint32_t mode, const uint64_t *iids,
                                     uint64_t *sizes, uint16_t count, uint32_t *lastseq);

// Collectors: perl on the search path, the cluster and storage-server
// collection scripts run by it, and the configuration manager's collector,
// each under the software home.
#define DBGPA_KRX_SCRIPT "krxcollect.pl"
#define DBGPA_WQX_BIN "?/wqx/bin"
#define DBGPA_WQX_SCRIPT "wqxcollect.pl"
#define DBGPA_YRB_COLLECTOR "yrbcollect"
struct dbgpcefctx;
// 1 when perl runs ("perl -v" into the service directory's tstperl.txt);
// the answer is kept for the process while the search path stays.
int dbgpaTestForPerl(dbgc *ctx);
// The same question asked every time.
int dbgpaAskPerl(dbgc *ctx);
int dbgpaGetKrxInfo(dbgc *ctx, dbgpcefctx *cef);
int dbgpaGetWqxInfo(dbgc *ctx, dbgpcefctx *cef);
int dbgpaCollectYrb(dbgc *ctx, dbgpcefctx *cef);

// Generation of one archive: the export files (metadata flag 2) in a
// first pass under the metadata size limit, the rest in a second pass
// under the archive size limit, "metadata.xml" at the top level last.
// A pass answers 1 when it stopped at its limit (a second pass only when
// it added something).
struct dbgpm_pkgrec;
struct dbgpm_pkghistrec;
struct dbgpgenctx;
enum : uint32_t { DBGPA_GEN_BATCH = 1024, DBGPA_GEN_MAX_FILES = 64000 };
void dbgpaGeneratePhysicalPackage(dbgc *ctx, const dbgpm_pkgrec *pkg, uint32_t mode, const char *archive,
                                  dbgpgenctx *gen);
int dbgpaArchiveFiles(dbgc *ctx, const char *archive, const dbgpm_pkgrec *pkg, const dbgpm_pkghistrec *hist,
                      uint32_t mode, uint32_t firstpass, dbgpgenctx *gen);
void dbgpaArchiveMetadata(dbgc *ctx, const char *archive, const dbgpm_pkgrec *pkg);
void dbgpaUpdateSeq(dbgc *ctx, const dbgpm_pkgrec *pkg, uint32_t count, const uint64_t *fileids);
// Zips what a generation gathered in gen->pending into the archive, in one
// run for every list that fits the argument room, the metadata document at
// the archive's top level, then records the files' sequence.
void dbgpaFlushArchive(dbgc *ctx, const char *archive, const dbgpm_pkgrec *pkg, dbgpgenctx *gen);
struct dbgripitcx;
uint32_t dbgpaSeqCbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);

}  // extern "C"

#include <string>
#include <vector>

// What one generation puts into its archive, zipped at the end.
struct dbgpa_pending {
  std::vector<std::string> paths;  // relative to the base, or absolute
  std::vector<uint64_t> ids;
  std::string metadata;            // the metadata document's physical path
};

// A private directory (mode 0700, made exclusively under TMPDIR or /tmp)
// for one call, removed with what it holds.
class dbgpaPrivDir {
 public:
  explicit dbgpaPrivDir(dbgc *ctx);
  ~dbgpaPrivDir();
  dbgpaPrivDir(const dbgpaPrivDir &) = delete;
  dbgpaPrivDir &operator=(const dbgpaPrivDir &) = delete;
  const char *path() const { return path_.c_str(); }
  std::string file(const char *name) const;

 private:
  std::string path_;
};

#endif
