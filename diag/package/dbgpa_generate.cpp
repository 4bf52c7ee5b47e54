// Packaging archiver: generation of a package sequence into its archive,
// in batches or in one zip run at the end, and the sequence of each file
// archived.
#include "diag/package/dbgpa.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgpai.h"
#include "diag/package/dbgpm.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/runtime/slrt.h"

using namespace dbgpai;

namespace {

// A package file's path relative to the base it lies under (the home's
// base, or the read-only home's); a file outside both keeps its full path.
void base_relative(dbgc *ctx, const dbgpm_filemdrec &md, char *out) {
  fileloc fl;
  memcpy(&fl, md.bfile, sizeof fl);
  char phys[DBGPM_PATH_SIZE + 80];
  if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, &fl, phys, sizeof phys, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
  hvdhome *h = dbgpmCurHome(ctx);
  out[0] = 0;
  dbgpmSubstrRemoveBase(ctx, phys, h->basedir, out);
  if (!out[0])
    if (const char *ro = dbgpmReadOnlyBase(ctx)) dbgpmSubstrRemoveBase(ctx, phys, ro, out);
  if (!out[0]) {
    size_t n = strnlen(phys, DBGPM_PATH_SIZE - 1);
    memcpy(out, phys, n);
    out[n] = 0;
  }
}

// Files wait for one zip run at the end of the generation, unless a
// read-only home splits them over two bases.
bool once(dbgc *ctx, const dbgpgenctx *gen) { return gen && gen->pending && !dbgpmReadOnlyBase(ctx); }

// The heap-stack buffer of one batch: path slots, the null-ended pointer
// array and the archived file ids.
struct GenBatch {
  explicit GenBatch(dbgc *c) : ctx(c) {
    size_t slots = size_t(DBGPA_GEN_BATCH) * size_t(DBGPM_PATH_SIZE);
    size_t size = slots + (size_t(DBGPA_GEN_BATCH) + 1) * sizeof(char *) + size_t(DBGPA_GEN_BATCH) * sizeof(uint64_t);
    // Pointers and ids after the slots, aligned for them.
    slots = (slots + 7) & ~size_t(7);
    size += 8;
    mem = static_cast<char *>(kghstack_alloc(gp(ctx), size, "dbgpaGen_2"));
    ptrs = reinterpret_cast<char **>(mem + slots);
    ids = reinterpret_cast<uint64_t *>(ptrs + DBGPA_GEN_BATCH + 1);
  }
  ~GenBatch() { kghstack_free(gp(ctx), mem); }
  char *slot(size_t i) { return mem + i * DBGPM_PATH_SIZE; }
  dbgc *ctx;
  char *mem;
  char **ptrs;
  uint64_t *ids;
};

// The room for one zip run's names: far below the system's argument
// limit, far above what the shell form of a command could take.
constexpr size_t kOnceArgRoom = 512 * 1024;

}  // namespace

namespace {

// The metadata document of the package's next sequence: its physical
// directory.
std::string metadata_dir(dbgc *ctx, const dbgpm_pkgrec *pkg) {
  dbgpm_fname fn{};
  dbgpmSetupNameMetadata(ctx, &fn, pkg->package_id, pkg->last_sequence + 1, 0);
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  dbgpmGetDirName(ctx, &fn, &fl.path);
  char dir[DBGPM_PATH_SIZE + 80];
  if (!dbgrfgpp_get_pathinfo_pathname(ctx, &fl.path, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
  return dir;
}

// Link directories left by a run that was killed: their links go (never
// followed), then the directory.
void clear_stages(const std::string &seqdir) {
  DIR *d = opendir(seqdir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    if (strncmp(e->d_name, ".zip", 4) != 0) continue;
    int sfd = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sfd < 0) continue;
    if (DIR *sd = fdopendir(sfd)) {
      while (dirent *l = readdir(sd)) {
        struct stat st;
        if (fstatat(dirfd(sd), l->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
          sskgfr_unlink(dirfd(sd), l->d_name, 0);
      }
      closedir(sd);
    } else {
      close(sfd);
    }
    sskgfr_unlink(dirfd(d), e->d_name, AT_REMOVEDIR);
  }
  closedir(d);
}

// The names of one archive zipped from a private directory of the
// sequence that shows the base's top entries and "metadata.xml" side by
// side (links zip follows), so that the metadata document lands at the
// archive's top and every other file under its base-relative name.
void zip_once(dbgc *ctx, const char *archive, const std::string &seqdir, const dbgpa_pending &p) {
  hvdhome *h = dbgpmCurHome(ctx);
  if (!h) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaArchive_2", 0);
  clear_stages(seqdir);
  std::string stage = seqdir + "/.zipXXXXXX";
  if (!mkdtemp(stage.data())) {
    slerc e;
    dbgr_rec(&e, 48116, errno, 1);
    kgersc(gp(ctx), &e);
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PATH, KGE_STR(seqdir.c_str()));
  }
  std::vector<std::string> links;
  auto link_to = [&](const std::string &target, const std::string &name) {
    std::string at = stage + "/" + name;
    if (symlink(target.c_str(), at.c_str()) == 0) links.push_back(at);
  };
  int err = dbgc_protect(ctx, [&] {
    std::vector<std::string> tops;
    for (const std::string &r : p.paths) {
      if (r.empty() || r[0] == '/') continue;
      std::string top = r.substr(0, r.find('/'));
      if (top != "metadata.xml" && std::find(tops.begin(), tops.end(), top) == tops.end()) tops.push_back(top);
    }
    for (const std::string &t : tops) link_to(std::string(h->basedir) + "/" + t, t);
    std::vector<const char *> names;
    if (!p.metadata.empty()) {
      link_to(p.metadata, "metadata.xml");
      names.push_back("metadata.xml");
    }
    for (const std::string &r : p.paths) names.push_back(r.c_str());
    std::vector<const char *> fixed = {"zip", archive, "-qq", "-g", "-n", ".zip:.tar:.gz"};
    size_t i = 0;
    while (i < names.size()) {
      std::vector<const char *> argv = fixed;
      size_t room = 0;
      while (i < names.size() && (argv.size() == fixed.size() || room + strlen(names[i]) + 1 < kOnceArgRoom)) {
        room += strlen(names[i]) + 1;
        argv.push_back(names[i++]);
      }
      // The files and directories the generation wrote reach the disk
      // while the last run reads them; the sequence's directory, which
      // holds the stage, is synced after it.
      const std::function<void()> flush = [&] { dbgpmPublishFlushBut(ctx, seqdir.c_str()); };
      zip_run(ctx, argv, stage.c_str(), i == names.size() ? &flush : nullptr);
    }
  });
  for (const std::string &l : links) sskgfr_unlink(AT_FDCWD, l.c_str(), 0);
  sskgfr_unlink(AT_FDCWD, stage.c_str(), AT_REMOVEDIR);
  if (err) kgerse(gp(ctx));
}

}  // namespace

extern "C" {

void dbgpaFlushArchive(dbgc *ctx, const char *archive, const dbgpm_pkgrec *pkg, dbgpgenctx *gen) {
  dbgpa_pending *p = gen->pending;
  if (!p || (p->paths.empty() && p->metadata.empty())) return;
  zip_once(ctx, archive, metadata_dir(ctx, pkg), *p);
  for (size_t at = 0; at < p->ids.size(); at += DBGPA_GEN_BATCH) {
    size_t n = std::min(p->ids.size() - at, size_t(DBGPA_GEN_BATCH));
    dbgpaUpdateSeq(ctx, pkg, uint32_t(n), p->ids.data() + at);
  }
  p->paths.clear();
  p->ids.clear();
  p->metadata.clear();
}

uint32_t dbgpaSeqCbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  if (action != DBGRIP_ACT_UPDATE) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaSeqCbf_1", 1, KGE_NUM(action));
  if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
  static_cast<dbgpm_pkgfilerec *>(itcx->buf)->last_sequence = *static_cast<const uint32_t *>(cbctx);
  return DBGRIP_CB_PERFORM;
}

void dbgpaUpdateSeq(dbgc *ctx, const dbgpm_pkgrec *pkg, uint32_t count, const uint64_t *fileids) {
  if (!count) return;
  uint64_t pkgid = pkg->package_id;
  uint32_t seq = pkg->last_sequence + 1;
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "package_id = :1 and file_id in :2");
  pred.althome = dbgpmReadOnlyHome(ctx);
  dbgrmevec vec{uint16_t(count), DBGRM_T_SEQ, 0, 0, const_cast<uint64_t *>(fileids)};
  dbgrippred_add_bind(ctx, &pred, &pkgid, 8, DBGRM_T_SEQ, 1);
  dbgrippred_add_bind(ctx, &pred, &vec, 8, DBGRIP_BT_LIST, 2);
  alignas(8) dbgpm_pkgfilerec work;
  memset(&work, 0, sizeof work);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGPM_RID_PKGFILE, &work, &pred, dbgpaSeqCbf, &seq)) kgerse(gp(ctx));
}

int dbgpaArchiveFiles(dbgc *ctx, const char *archive, const dbgpm_pkgrec *pkg, const dbgpm_pkghistrec *hist,
                      uint32_t mode, uint32_t firstpass, dbgpgenctx *gen) {
  uint64_t limit = firstpass && !gen->metadata_seq ? gen->metadata_limit : gen->archive_limit;
  uint64_t running = gen->archive_bytes;
  bool stopped = false;
  uint32_t total = 0;
  std::vector<dbgpm_pkgfilerec> rows;
  each_pkgfile(ctx, pkg->package_id, [&](const dbgpm_pkgfilerec &r) { rows.push_back(r); });
  GenBatch b(ctx);
  size_t at = 0;
  while (at < rows.size() && !stopped) {
    size_t end = std::min(rows.size(), at + DBGPA_GEN_BATCH);
    std::vector<uint64_t> ids;
    for (size_t i = at; i < end; ++i) ids.push_back(rows[i].file_id);
    std::map<uint64_t, dbgpm_filemdrec> mds = dbgpmFileMetadataOf(ctx, ids);
    uint32_t n = 0;
    for (; at < end; ++at) {
      const dbgpm_pkgfilerec &pf = rows[at];
      auto it = mds.find(pf.file_id);
      if (it == mds.end()) continue;
      const dbgpm_filemdrec &md = it->second;
      if (((md.flags & 0x2) != 0) != (firstpass != 0)) continue;
      if (!dbgpmCheckInclude(ctx, pkg->package_id, mode, hist, &pf, &md)) continue;
      uint64_t size = 0;
      uint32_t found = 0;
      dbgpmGetFileSize(ctx, &md, &size, &found);
      if (!found) continue;
      if (size >= gen->file_limit) {
        dbgpmSetExcludeStatus(ctx, pkg->package_id, pf.file_id, 3);
        continue;
      }
      if (running + size > limit) {
        stopped = true;
        break;
      }
      running += size;
      base_relative(ctx, md, b.slot(n));
      b.ptrs[n] = b.slot(n);
      b.ids[n] = pf.file_id;
      ++n;
    }
    b.ptrs[n] = nullptr;
    if (once(ctx, gen)) {
      for (uint32_t i = 0; i < n; ++i) {
        gen->pending->paths.push_back(b.ptrs[i]);
        gen->pending->ids.push_back(b.ids[i]);
      }
    } else {
      dbgpaArchive(ctx, b.ptrs, archive, 0, 0);
      dbgpaUpdateSeq(ctx, pkg, n, b.ids);
    }
    total += n;
    // Files past the count are left for the next sequence, as if the
    // archive had reached its size.
    if (!stopped && total >= DBGPA_GEN_MAX_FILES && at < rows.size()) stopped = true;
  }
  if (firstpass) gen->archive_bytes = running;
  if (!stopped) return 0;
  if (firstpass) {
    gen->first_pass_full = 1;
    return 1;
  }
  if (running) {
    gen->more_files = 1;
    return 1;
  }
  gen->nothing_fits = 1;
  return 0;
}

void dbgpaArchiveMetadata(dbgc *ctx, const char *archive, const dbgpm_pkgrec *pkg) {
  std::string dirtext = metadata_dir(ctx, pkg);
  const char *dir = dirtext.c_str();
  hvdhome *h = dbgpmCurHome(ctx);
  char rel[DBGPM_PATH_SIZE] = "";
  dbgpmSubstrRemoveBase(ctx, dir, h->basedir, rel);
  if (!rel[0]) {
    size_t m = strnlen(dir, sizeof rel - 1);
    memcpy(rel, dir, m);
    rel[m] = 0;
  }
  size_t n = strlen(rel);
  if (n + 1 + strlen("metadata.xml") >= DBGPM_PATH_SIZE) {
    slerc e;
    dbgr_rec(&e, 48164, ENAMETOOLONG, 1);
    kgersc(gp(ctx), &e);
    kgesec3(gp(ctx), dbgc_fac(ctx), 48164, KGE_STR("dbgpaGeneratePhysicalPackage_2"), KGE_STR(rel),
            KGE_STR("metadata.xml"));
  }
  snprintf(rel + n, DBGPM_PATH_SIZE - n, "/metadata.xml");
  const char *const paths[] = {rel, nullptr};
  dbgpaArchive(ctx, paths, archive, 1, 1);
}

void dbgpaGeneratePhysicalPackage(dbgc *ctx, const dbgpm_pkgrec *pkg, uint32_t mode, const char *archive,
                                  dbgpgenctx *gen) {
  dbgpm_pkghistrec hist;
  memset(&hist, 0, sizeof hist);
  // A package never generated has nothing to compare with: every file is
  // new to it.
  if (mode == 1 && pkg->last_sequence && !dbgpmReadPkgHist(ctx, pkg->package_id, pkg->last_sequence, &hist))
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaGeneratePhysicalPackage_1", 2, KGE_NUM(pkg->package_id),
           KGE_NUM(pkg->last_sequence));
  dbgpaArchiveFiles(ctx, archive, pkg, &hist, mode, 1, gen);
  if (!gen->metadata_seq) dbgpaArchiveFiles(ctx, archive, pkg, &hist, mode, 0, gen);
  if (once(ctx, gen))
    gen->pending->metadata = metadata_dir(ctx, pkg) + "/metadata.xml";
  else
    dbgpaArchiveMetadata(ctx, archive, pkg);
}

}  // extern "C"
