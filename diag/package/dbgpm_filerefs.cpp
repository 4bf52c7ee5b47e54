// Packaging store: the memo of the home's file references (a hash of a
// reference's stored text to its file id, kept in the context's heap
// while the relation stands as the last operation left it) and the
// recording of files in insert-if-absent batches.
#include "diag/package/dbgpm.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgpmi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

using namespace dbgpmi;

namespace dbgpmi {

// The stored text of a file handle, as the engine compares it.
std::string bfile_text(dbgc *ctx, filehdl *fh) {
  char text[DBGRF_BFILE_BUF + 1];
  memset(text, 0, sizeof text);
  ok(ctx, dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_TO_TEXT, fh, text));
  uint32_t len = 0;
  ok(ctx, dbgrfbfs_bfile_size(ctx, text, 1, &len));
  return std::string(text, len < DBGRF_BFILE_BUF ? len : uint32_t(DBGRF_BFILE_BUF));
}

// The file references of the current home's ZMW_FILE_METADATA: a 64-bit
// hash of a reference's stored text to its file id, in the context's heap,
// so that recording a file does not scan the relation. Built by one scan;
// kept across the context's operations while the relation's sequence and
// its file's change signature stand where its last operation left them
// (rows written elsewhere need not move the sequence: an import, an
// explicit id). A hit is confirmed against its row, so a hash collision or
// a row gone only costs a scan.
constexpr uint32_t kMemoFirst = 1u << 12, kMemoMaxSlots = 1u << 17;
struct FileRefs {
  bool valid;
  bool in_use;  // by the operation under way (checked once)
  uint32_t op;  // serial of the operation under way
  uint64_t lastseq;
  dbgrmflsig sig;
  uint32_t used, cap;
  MemoSlot *slots;
  char home[PATH_MAX];
};

}  // namespace dbgpmi

namespace {

FileRefs *refs_of(dbgc *ctx) { return static_cast<FileRefs *>(ctx->pkg_filerefs); }

uint64_t ref_hash(const std::string &text) {
  uint64_t h = std::hash<std::string_view>()(std::string_view(text));
  return h ? h : 1;
}

// The slot of a hash: its own, or the free one where it would go.
MemoSlot *memo_slot(FileRefs *m, uint64_t h) {
  for (uint32_t i = uint32_t(h) & (m->cap - 1);; i = (i + 1) & (m->cap - 1))
    if (!m->slots[i].file_id || m->slots[i].hash == h) return &m->slots[i];
}

MemoSlot *alloc_slots(dbgc *ctx, uint32_t cap) {
  void *p = kghalf(gp(ctx), ctx->heap, sizeof(MemoSlot) * cap, 0, 0, "zmw file references");
  memset(p, 0, sizeof(MemoSlot) * cap);
  return static_cast<MemoSlot *>(p);
}

// False when the memo is full: it is given up until the next rebuild.
bool memo_put(dbgc *ctx, FileRefs *m, uint64_t h, const dbgpm_filemdrec &rec, uint32_t op) {
  MemoSlot *s = memo_slot(m, h);
  if (s->file_id) return true;  // the first recording counts
  if (m->used >= m->cap / 4 * 3) {
    if (m->cap >= kMemoMaxSlots) {
      m->valid = false;
      return false;
    }
    MemoSlot *old = m->slots;
    uint32_t oldcap = m->cap;
    m->slots = alloc_slots(ctx, oldcap * 2);
    m->cap = oldcap * 2;
    for (uint32_t i = 0; i < oldcap; ++i)
      if (old[i].file_id) *memo_slot(m, old[i].hash) = old[i];
    kghfrf(gp(ctx), ctx->heap, old, "zmw file references");
    s = memo_slot(m, h);
  }
  *s = MemoSlot{h, rec.file_id, rec.incident_id, rec.source, rec.flags, op};
  ++m->used;
  return true;
}

}  // namespace

namespace dbgpmi {

const MemoSlot *memo_find(FileRefs *m, const std::string &text, bool *this_op) {
  const MemoSlot *s = memo_slot(m, ref_hash(text));
  *this_op = s->file_id && s->op == m->op;
  return s;
}

std::string stored_text(dbgc *ctx, const dbgpm_filemdrec *rec) {
  filehdl fh;
  handle_of(ctx, rec, &fh);
  return bfile_text(ctx, &fh);
}

}  // namespace dbgpmi

namespace {

uint64_t memo_lastseq(dbgc *ctx) {
  uint64_t last = 0;
  if (!dbgripglsq_get_lastseq(ctx, DBGPM_RID_FILEMD, nullptr, &last)) kgerse(gp(ctx));
  return last;
}

bool same_sig(const dbgrmflsig &a, const dbgrmflsig &b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.msec == b.msec && a.mnsec == b.mnsec &&
         a.csec == b.csec && a.cnsec == b.cnsec;
}

}  // namespace

namespace dbgpmi {

// The memo for this operation, rebuilt when the relation moved on behind
// it (or with rebuild); null when it cannot serve (outside an operation,
// no home, a read-only home, too many rows).
FileRefs *memo_ready(dbgc *ctx, bool rebuild) {
  FileRefs *m = refs_of(ctx);
  if (m && m->in_use && !rebuild) return m->valid ? m : nullptr;
  hvdhome *h = dbgpmCurHome(ctx);
  if (!t_opdepth || !h || dbgpmReadOnlyHome(ctx) || strlen(h->homedir) >= sizeof m->home) return nullptr;
  if (!m) {
    m = static_cast<FileRefs *>(kghalf(gp(ctx), ctx->heap, sizeof(FileRefs), 0, 0, "zmw file references"));
    memset(m, 0, sizeof *m);
    ctx->pkg_filerefs = m;
  }
  if (!m->in_use) m->op = m->op + 1 ? m->op + 1 : 1;
  m->in_use = true;
  uint64_t last = memo_lastseq(ctx);
  dbgrmflsig sig;
  if (!dbgripgsg_get_signature(ctx, DBGPM_RID_FILEMD, nullptr, &sig)) {
    m->valid = false;
    return nullptr;
  }
  if (!rebuild && m->valid && m->lastseq == last && same_sig(m->sig, sig) && strcmp(m->home, h->homedir) == 0)
    return m;
  // Valid only once the scan went through.
  m->valid = false;
  if (m->slots) kghfrf(gp(ctx), ctx->heap, m->slots, "zmw file references");
  m->slots = nullptr;
  m->slots = alloc_slots(ctx, kMemoFirst);
  m->cap = kMemoFirst;
  m->used = 0;
  bool fits = true;
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
  alignas(8) dbgpm_filemdrec rec;
  dbgrip_each_row(ctx, DBGPM_RID_FILEMD, &pred, &rec, [&] {
    filehdl fh;
    handle_of(ctx, &rec, &fh);
    fits = memo_put(ctx, m, ref_hash(bfile_text(ctx, &fh)), rec, 0);
    return !fits;
  });
  size_t hlen = strlen(h->homedir);
  if (!fits || hlen >= sizeof m->home) return nullptr;
  memcpy(m->home, h->homedir, hlen + 1);
  m->lastseq = last;
  m->sig = sig;
  m->valid = true;
  return m;
}

}  // namespace dbgpmi

namespace {

// The stored texts of rows by id, for confirming hits.
std::unordered_map<uint64_t, std::string> texts_by_id(dbgc *ctx, const std::vector<uint64_t> &ids) {
  std::unordered_map<uint64_t, std::string> out;
  if (ids.empty()) return out;
  dbgrmevec vec = seq_list(ids.data(), uint16_t(ids.size()));
  dbgrippred pred;
  keyed(ctx, &pred, "file_id in :1", true, {Key{&vec, 8, DBGRIP_BT_LIST}});
  alignas(8) dbgpm_filemdrec rec;
  dbgrip_each_row(ctx, DBGPM_RID_FILEMD, &pred, &rec, [&] {
    filehdl fh;
    handle_of(ctx, &rec, &fh);
    out.emplace(rec.file_id, bfile_text(ctx, &fh));
    return false;
  });
  return out;
}

}  // namespace

namespace dbgpmi {

void memo_note(dbgc *ctx, filehdl *fh, const dbgpm_filemdrec *rec) {
  FileRefs *m = refs_of(ctx);
  if (m && m->in_use && m->valid) memo_put(ctx, m, ref_hash(bfile_text(ctx, fh)), *rec, m->op);
}

void memo_confirm(dbgc *ctx, const std::vector<std::string> &texts) {
  FileRefs *m = memo_ready(ctx);
  if (!m) return;
  std::vector<uint64_t> ids;
  for (const std::string &t : texts)
    if (const MemoSlot *e = memo_slot(m, ref_hash(t)); e->file_id && e->op != m->op) ids.push_back(e->file_id);
  std::unordered_map<uint64_t, std::string> stored;
  for (size_t at = 0; at < ids.size(); at += 1000) {
    std::vector<uint64_t> part(ids.begin() + long(at), ids.begin() + long(std::min(ids.size(), at + 1000)));
    stored.merge(texts_by_id(ctx, part));
  }
  std::vector<MemoSlot *> held;
  for (const std::string &t : texts) {
    MemoSlot *e = memo_slot(m, ref_hash(t));
    if (!e->file_id || e->op == m->op) continue;
    auto it = stored.find(e->file_id);
    // A stale entry: the memo is built again, and each file confirmed
    // on its own.
    if (it == stored.end() || it->second != t) return void(memo_ready(ctx, true));
    held.push_back(e);
  }
  for (MemoSlot *e : held) e->op = m->op;
}

void memo_end(dbgc *ctx, bool committed) {
  FileRefs *m = refs_of(ctx);
  if (!m || !m->in_use) return;
  m->in_use = false;
  // What this operation wrote is the memo's state now.
  if (!committed || !m->valid || dbgc_protect(ctx, [&] {
        m->lastseq = memo_lastseq(ctx);
        if (!dbgripgsg_get_signature(ctx, DBGPM_RID_FILEMD, nullptr, &m->sig)) m->valid = false;
      }))
    m->valid = false;
}

}  // namespace dbgpmi

namespace {

// A file of the batch by its path relative to the home.
void add_batch_key(dbgc *ctx, TraceBatch *b, const char *rel) {
  if (b->keys.count == 0) {
    // The memo is checked before the ids move the relation on.
    memo_ready(ctx);
    // One block of ids per batch; ids not used are skipped.
    const char *ro = dbgpmReadOnlyHome(ctx);
    ok(ctx, ro ? dbgripasq2_alloc_newseq_2(ctx, DBGPM_RID_FILEMD, ro, nullptr, &b->first, b->capacity)
               : dbgripasq_alloc_newseq(ctx, DBGPM_RID_FILEMD, nullptr, &b->first, b->capacity));
  }
  auto *fh = static_cast<filehdl *>(dbgripinxgnr_get_newrecb(ctx, &b->keys));
  ok(ctx, dbgrfifh_init_filehdl(ctx, fh));
  ok(ctx, dbgrfcsf_convert_string_fileloc(ctx, rel, 0, &fh->location));
  dbgripinxar_add_record(ctx, &b->keys, uint32_t(sizeof(filehdl)));
}

}  // namespace

namespace dbgpmi {

void add_trace_key(dbgc *ctx, TraceBatch *b, const char *dir, const char *name) {
  add_batch_key(ctx, b, dir_name_path(ctx, dir, name, 0, "dbgpmGetFileByTimeCb").c_str());
}

// Rows of one relation inserted through one open context: fill(k) sets
// the k-th row in *work; a relation with a BFILE field takes the handle
// whole from *fh.
void insert_rows(dbgc *ctx, uint32_t rid, void *work, size_t count, filehdl *fh,
                 const std::function<void(size_t)> &fill, const char *tag) {
  if (!count) return;
  rows_written(rid);
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
  pred.althome = dbgpmReadOnlyHome(ctx);
  int err = dbgc_protect(ctx, [&] {
    ok(ctx, dbgrip_start_iterator(ctx, &itcx, rid, nullptr, work, DBGRIP_MODE_UPDATE, &pred));
    ok(ctx, dbgriprfdl_refresh_dlens(ctx, &itcx, DBGRIP_DL_TOENG));
    void *vals[DBGRIP_MAX_FIELDS];
    uint16_t lens[DBGRIP_MAX_FIELDS];
    memcpy(vals, itcx.vals, sizeof vals);
    memcpy(lens, itcx.lens, sizeof lens);
    if (fh) {
      uint16_t f = dbgripmfn_map_fname2fid(ctx, rid, "bfile");
      uint16_t e = f < DBGRIP_MAX_FIELDS ? itcx.fidx[f] : uint16_t(DBGRIP_NOFIELD);
      if (e >= DBGRIP_MAX_FIELDS) kgesin(gp(ctx), dbgc_fac(ctx), tag, 1, KGE_NUM(e));
      vals[e] = fh;
      lens[e] = uint16_t(sizeof *fh);
    }
    for (size_t k = 0; k < count; ++k) {
      fill(k);
      ok(ctx, dbgrip_insdrv_clntmem(ctx, &itcx, rid, vals, lens, k + 1 == count));
    }
  });
  if (err) {
    dbgripicl_iter_cleanup(ctx, &itcx);
    kgerse(gp(ctx));
  }
}

}  // namespace dbgpmi

namespace {

// New metadata rows, the handle taken whole.
void insert_trace_rows(dbgc *ctx, TraceBatch *b, const std::vector<uint32_t> &todo, const std::vector<uint64_t> &ids) {
  if (todo.empty()) return;
  alignas(8) dbgpm_filemdrec work;
  dbgpmInitFileMetadata(ctx, &work);
  work.source = b->source;
  filehdl fh;
  insert_rows(ctx, DBGPM_RID_FILEMD, &work, todo.size(), &fh, [&](size_t k) {
    memcpy(&fh, b->keys.recs + size_t(todo[k]) * b->keys.recsz, sizeof fh);
    work.file_id = ids[todo[k]];
  }, "dbgpmGetFileByTimeCb_1");
}

}  // namespace

namespace dbgpmi {

void flush_trace_batch(dbgc *ctx, TraceBatch *b) {
  uint32_t n = b->keys.count;
  if (!n) return;
  std::unordered_map<std::string, uint64_t> known;
  std::vector<std::string> texts(n);
  for (uint32_t i = 0; i < n; ++i)
    texts[i] = bfile_text(ctx, reinterpret_cast<filehdl *>(b->keys.recs + size_t(i) * b->keys.recsz));
  FileRefs *memo = memo_ready(ctx);
  for (int round = 0; memo && round < 2; ++round) {
    // The memo's hits, each confirmed by its row; a stale one rebuilds it.
    std::vector<uint64_t> hits;
    bool mine = false;
    for (uint32_t i = 0; i < n; ++i)
      if (uint64_t id = memo_find(memo, texts[i], &mine)->file_id; id && !mine) hits.push_back(id);
    auto stored = texts_by_id(ctx, hits);
    bool stale = false;
    for (uint32_t i = 0; i < n && !stale; ++i) {
      uint64_t id = memo_find(memo, texts[i], &mine)->file_id;
      if (!id) continue;
      auto it = stored.find(id);
      stale = !mine && (it == stored.end() || it->second != texts[i]);
      known.emplace(texts[i], id);
    }
    if (!stale) break;
    known.clear();
    memo = round ? nullptr : memo_ready(ctx, true);
  }
  if (!memo) {
    // The stored rows of the batch's files, found in one scan.
    dbgrippred pred;
    // The handles lie side by side: a plain in-list of them.
    dbgrmevec vec{uint16_t(n), DBGRM_T_BFILE, 0, 0, b->keys.recs};
    keyed(ctx, &pred, "bfile in :1", true, {Key{&vec, uint16_t(sizeof(filehdl)), DBGRIP_BT_LIST}});
    alignas(8) dbgpm_filemdrec rec;
    dbgrip_each_row(ctx, DBGPM_RID_FILEMD, &pred, &rec, [&] {
      filehdl fh;
      handle_of(ctx, &rec, &fh);
      known.emplace(bfile_text(ctx, &fh), rec.file_id);
      return false;
    });
  }
  std::vector<uint64_t> ids(n);
  std::vector<uint32_t> todo, old;
  for (uint32_t i = 0; i < n; ++i) {
    auto [it, fresh] = known.emplace(texts[i], b->first + i);
    ids[i] = it->second;
    (fresh ? todo : old).push_back(i);
  }
  insert_trace_rows(ctx, b, todo, ids);
  if (memo)
    for (uint32_t i : todo) {
      alignas(8) dbgpm_filemdrec r{};
      r.file_id = ids[i];
      r.source = b->source;
      memo_put(ctx, memo, ref_hash(texts[i]), r, memo->op);
    }
  // Files new to the home have fresh ids, so no package row yet.
  uint32_t exclude = b->exclude == DBGPM_EXCLUDE_KEEP ? 0 : b->exclude;
  dbgpm_pkgfilerec work{b->pkgid, 0, 0, exclude};
  insert_rows(ctx, DBGPM_RID_PKGFILE, &work, todo.size(), nullptr, [&](size_t k) { work.file_id = ids[todo[k]]; },
              "dbgpmGetFileByTimeCb_1");
  if (b->exclude != DBGPM_EXCLUDE_KEEP) {
    // A file known before may have a package row of the other status.
    for (uint32_t i : old) {
      dbgpm_pkgfilerec r{b->pkgid, ids[i], 0, b->exclude};
      dbgpmUpsertPkgFile(ctx, &r);
    }
  } else if (!old.empty()) {
    // The package rows that are missing; present ones keep their status.
    dbgripinx pf;
    uint16_t fid = dbgripmfn_map_fname2fid(ctx, DBGPM_RID_PKGFILE, "file_id");
    ok(ctx, dbgripinxi_init(ctx, &pf, DBGPM_RID_PKGFILE, fid, DBGRM_T_SEQ, uint16_t(sizeof(dbgpm_pkgfilerec)),
                            uint32_t(old.size())));
    int err = dbgc_protect(ctx, [&] {
      // Equal ids in one batch are inserted once.
      for (uint32_t i : old) {
        auto *r = static_cast<dbgpm_pkgfilerec *>(dbgripinxgnr_get_newrecb(ctx, &pf));
        *r = dbgpm_pkgfilerec{b->pkgid, ids[i], 0, 0};
        dbgripinxar_add_record(ctx, &pf, 8);
      }
      uint64_t pkgid = b->pkgid;
      dbgripinx *ref = &pf;
      dbgrippred pred;
      keyed(ctx, &pred, "package_id = :1 and file_id in :2", true, {seq(pkgid), Key{&pf, 8, DBGRIP_BT_INX}});
      rows_written(DBGPM_RID_PKGFILE);
      ok(ctx, dbgripinxd_insnx_drv(ctx, DBGPM_RID_PKGFILE, &pred, &ref));
    });
    dbgripinxdt_destroy(ctx, &pf);
    if (err) kgerse(gp(ctx));
  }
  dbgripinxrs_reset(&b->keys);
}

}  // namespace dbgpmi

extern "C" {

void dbgpmForgetFileRefs(dbgc *ctx) {
  if (FileRefs *m = refs_of(ctx)) m->valid = false;
  // Imported rows came in behind the memos.
  rows_written(DBGPM_RID_CONF);
  rows_written(DBGPM_RID_PKG);
}

void dbgpmRecordFileNames(dbgc *ctx, uint64_t pkgid, const char *const *paths, uint16_t count, uint32_t exclude,
                          uint32_t source) {
  if (!count) return;
  TraceBatch b{pkgid, 0, {}, 0, count, source, exclude};
  ok(ctx, dbgripinxi_init(ctx, &b.keys, DBGPM_RID_FILEMD, DBGRIP_NOFIELD, DBGRM_T_BFILE, uint16_t(sizeof(filehdl)),
                          count));
  int err = dbgc_protect(ctx, [&] {
    for (uint16_t i = 0; i < count; ++i) {
      char rel[DBGPM_PATH_SIZE];
      dbgpmConvertPathToRelAlt(ctx, paths[i], rel, 0);
      add_batch_key(ctx, &b, rel);
    }
    flush_trace_batch(ctx, &b);
  });
  dbgripinxdt_destroy(ctx, &b.keys);
  if (err) kgerse(gp(ctx));
}

}  // extern "C"
