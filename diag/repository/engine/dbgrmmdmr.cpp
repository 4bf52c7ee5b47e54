// Migration of stored relations to the definitions the current code
// registers, and the schema changes it is built from: adding a field,
// deleting a key by name and disabling a key found damaged. Old rows are
// never rewritten: a row that ends before a later field reads it as NULL
// or as its surrogate.
#include "diag/repository/engine/dbgrmmdmr.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmfl.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmpg.h"
#include "kernel/kgapi.h"
#include "platform/runtime/sldbgc.h"

namespace {

constexpr int kMaxFields = DBGRM_MAX_FIELDS, kMaxKeys = DBGRM_MAX_KEYS, kNameLen = DBGRM_NAME_LEN;
enum {
  kErrInternal = 48001, kErrCount = 48206, kErrDup = 48208, kErrMode = 48211, kErrNotLoaded = 48212,
  kErrNoKey = 48219, kErrLockBusy = 48132,
};
enum : uint32_t { kOpenFlags = DBGRMMD_OF_STORED | DBGRMMD_OF_MIGRATING };
constexpr int16_t kNoKey = -1;

// The name of a stored key (30 bytes, not always NUL-terminated).
struct KeyName {
  char text[kNameLen + 1];
  explicit KeyName(const dbgrmkd *kd) {
    size_t n = strnlen(kd->name, kNameLen);
    memcpy(text, kd->name, n);
    text[n] = 0;
  }
};

bool same_name(const char *a, size_t alen, const char *b, size_t blen) {
  return alen == blen && lstmclo(a, b, alen) == 0;
}

// 48254 with the reason tag, the relation name and four more arguments.
[[noreturn]] void refuse(dbgc *ctx, const char *tag, const char *name, uint64_t a3, uint64_t a4, uint64_t a5,
                         uint64_t a6) {
  kgesec6(ctx->gp, dbgc_fac(ctx), DBGRMMDMR_ERR_REFUSED, KGE_STR(tag), KGE_STR(name), KGE_NUM(a3), KGE_NUM(a4),
          KGE_NUM(a5), KGE_NUM(a6));
}

// The cache's copy of the handle's metadata, made anew from the handle's.
void refresh_cached(dbgc *ctx, dbgrmmdrh *rh) {
  // A handle without a cached copy has nothing to renew. Otherwise the old copy's share is
  // released before the flatten fills the same structure again; skipping this after a schema
  // change would leave the cache describing the previous fields or keys.
  if (!rh->cached) return;
  dbgrmmdfs_free_share(ctx, rh->cached);
  dbgrmmdf_flatten(ctx, rh->shared, rh->cached);
}

// Empties a key slot; the last used slot also lowers the count.
void empty_slot(dbgrmmdrs *rs, int slot) {
  rs->keys[slot] = nullptr;
  rs->key_obj[slot] = kNoKey;
  rs->range_size[slot] = 0;
  if (slot == rs->key_cnt - 1) --rs->key_cnt;
}

// Closes a handle on a path that must not disturb the error stack: whatever the close raises is
// dropped back to the depth found on entry, so an earlier error survives. If the close leaves the
// slot set, the handle is freed directly.
void close_quietly(dbgc *ctx, dbgrmmdrh **slot) {
  if (!*slot) return;
  kgsmp *gp = ctx->gp;
  int32_t top = kgetop(gp);
  dbgrmmdcra_close_record_access(ctx, slot, 1);
  kge::drop_to(gp, top);
  if (*slot) dbgrmmdfrh_free_relation_hdl(ctx, slot);
}

// The body of a migration on the open handle rh.
struct Migration {
  dbgc *ctx;
  dbgrmmdrh *rh;
  const dbgrmmdrs *def;
  const char *name;              // as passed, for the refusals
  dbgrmmdkdef *keys;
  int16_t key_cnt;
  uint32_t version;
  // changed makes finish write the definition; marked says the stored header already carries the
  // migration mark, so it is written at most once per run.
  bool changed = false, marked = false;

  // A file left marked by a killed run is finished by this one even when
  // nothing is left to change: only the final header clears the mark.
  void resume() {
    uint32_t flags = 0;
    dbgrm_with_pages(ctx, 1, [&](uint8_t *buf) {
      dbgrmblpd pd{buf, 0, DBGRM_KIND_META, 0};
      dbgrmblgp_get_page(ctx, &rh->fref, &pd);
      flags = reinterpret_cast<const dbgrmfh *>(buf)->flags;
    });
    if (flags & DBGRM_FH_MIGRATING) changed = marked = true;
  }

  // Must run before the first schema change reaches the file, so that a run killed after it is
  // recognised by resume.
  void mark() {
    if (marked) return;
    dbgrmmdwrmd_write_relation_meta_data(ctx, &rh->fref, rh, DBGRMMD_HEADER | DBGRMMD_MIGRATION);
    marked = true;
  }

  // Compares stored and registered fields position by position, widens lengths in the shared
  // metadata, then appends the registered fields beyond the stored ones. Stored (A, B) against
  // registered (B, A) is refused at position 0 as a name change; new fields can therefore only go
  // at the end.
  void fields() {
    dbgrmmdrs *rs = rh->shared;
    int stored = rs->field_cnt, reg = def->field_cnt;
    if (reg < stored) refuse(ctx, "dbgrmmdmr_dropping_fields", name, uint64_t(stored), uint64_t(reg), 0, 0);
    bool grown = reg > stored, bfile_grew = false;
    uint16_t reclen = 0;
    for (int i = 0; i < stored; ++i) {
      dbgrmmdfd *s = rs->fields[i];
      const dbgrmmdfd *r = def->fields[i];
      size_t sl = strlen(s->name), rl = strlen(r->name);
      if (!same_name(s->name, sl, r->name, rl))
        kgesec6(ctx->gp, dbgc_fac(ctx), DBGRMMDMR_ERR_REFUSED, KGE_STR("dbgrmmdmr_field_name_change"),
                KGE_STR(name), KGE_NUM(i), KGE_TXT(s->name, sl), KGE_TXT(r->name, rl), KGE_NUM(0));
      if (s->type != r->type)
        refuse(ctx, "dbgrmmdmr_data_type_change", name, uint64_t(i), s->type, r->type, 0);
      if (r->len < s->len)
        refuse(ctx, "dbgrmmdmr_max_length_change", name, uint64_t(i), uint64_t(s->len), uint64_t(r->len), s->type);
      // Only the text, raw and bfile types may widen; for another type a different length is
      // refused in either direction.
      if (r->len > s->len) {
        if (s->type != DBGRM_T_TEXT && s->type != DBGRM_T_RAW && s->type != DBGRM_T_BFILE)
          refuse(ctx, "dbgrmmdmr_max_length_change", name, uint64_t(i), uint64_t(s->len), uint64_t(r->len),
                 s->type);
        s->len = r->len;
        grown = true;
        if (s->type == DBGRM_T_BFILE) bfile_grew = true;
      }
      // Rows already stored may hold NULL in this field, so a nullable field cannot become NOT
      // NULL.
      if ((s->flags & DBGRMMD_FD_NULL) && (r->flags & DBGRMMD_FD_NOTNULL))
        kgesec6(ctx->gp, dbgc_fac(ctx), DBGRMMDMR_ERR_REFUSED, KGE_STR("dbgrmmdmr_not_null_added"), KGE_STR(name),
                KGE_NUM(i), KGE_TXT(s->name, sl), KGE_NUM(0), KGE_NUM(0));
      // Adds the length after any widening: a text field going from 30 to 64 counts as 64.
      reclen = uint16_t(reclen + uint16_t(s->len));
    }
    if (!grown) return;
    changed = true;
    // A grown definition needs a version above the stored one: with 3 stored, 3 is refused and 4
    // passes. Widening a bfile field lifts this demand for the whole relation, including other
    // fields that grew in the same run.
    if (!bfile_grew && version <= rs->stored_version)
      refuse(ctx, "dbgrmmdmr_incorrect_version", name, rs->stored_version, version, 0, 0);
    // The fields about to be added count too: the record must hold them.
    for (int i = stored; i < reg; ++i) reclen = uint16_t(reclen + uint16_t(def->fields[i]->len));
    // The 16-bit sum is read as signed, so 40000 appears as -25536 and is caught by the first
    // test.
    if (int16_t(reclen) < 0 || int16_t(reclen) > DBGRMMD_MAX_RECORD)
      refuse(ctx, "dbgrmmdmr_rec_len_too_big", name, uint64_t(int64_t(int16_t(reclen))), DBGRMMD_MAX_RECORD, 0, 0);
    rs->max_record_size = reclen;
    mark();
    // Stores the widened lengths and the new record size before any field is appended; when only
    // lengths grew, the loop below adds nothing.
    dbgrmmdwrmd_write_relation_meta_data(ctx, &rh->fref, rh, DBGRMMD_FIELDS);
    // The version moves only with the final header: a run killed after
    // some additions must still pass the version check when run again.
    for (int i = stored; i < reg; ++i)
      if (!dbgrmmdaf_add_field(ctx, rh, def->fields[i], DBGRMMDMR_KEEP_VERSION)) kgerse(ctx->gp);
  }

  // Pairs each registered key with the stored key of the same name. The results steer the later
  // steps: check_keys looks at the pairs, drop_stale deletes stored keys that no entry points to,
  // and create_new builds the entries left with a null key.
  void match_keys() {
    const dbgrmmdrs *rs = rh->shared;
    for (int j = 0; j < key_cnt; ++j) {
      dbgrmmdkdef &kd = keys[j];
      kd.key_obj = kNoKey;
      kd.key = nullptr;
      size_t n = strlen(kd.name);
      for (int s = 0; s < rs->key_cnt && s < kMaxKeys; ++s) {
        const dbgrmkd *k = rs->keys[s];
        // Deleted keys leave empty slots below key_cnt.
        if (!k || rs->key_obj[s] == kNoKey) continue;
        if (same_name(k->name, strnlen(k->name, kNameLen), kd.name, n)) {
          kd.key_obj = k->obj;
          kd.key = k;
          break;
        }
      }
    }
  }

  // A key that keeps its name must keep its field count and the same fields in the same order; a
  // changed key is refused, not rebuilt. It runs after fields, so key lengths are measured with
  // the widened fields, and before drop_stale, so no key is deleted until all pairs have passed.
  void check_keys() {
    const dbgrmmdrs *rs = rh->shared;
    for (int j = 0; j < key_cnt; ++j) {
      const dbgrmmdkdef &kd = keys[j];
      if (!kd.key) continue;
      const dbgrmkd *k = kd.key;
      if (k->cnt != kd.field_cnt) {
        KeyName kn(k);
        kgesec6(ctx->gp, dbgc_fac(ctx), DBGRMMDMR_ERR_REFUSED, KGE_STR("dbgrmmdmr_key_field_cnt"), KGE_STR(name),
                KGE_NUM(j), KGE_STR(kn.text), KGE_NUM(0), KGE_NUM(0));
      }
      uint16_t keylen = 0;
      for (int h = 0; h < k->cnt && h < DBGRMMDMR_KEY_FIELDS; ++h) {
        int16_t pos = -1;
        dbgrmmdff_find_field_full(ctx, kd.fields[h], rh, &pos, nullptr);
        if (pos != k->fidx[h])
          refuse(ctx, "dbgrmmdmr_key_field_idx", name, uint64_t(j), uint64_t(h), uint64_t(int64_t(k->fidx[h])),
                 uint64_t(int64_t(pos)));
        // Each field takes its length plus one byte: fields of 30 and 8 make a key of 31 + 9 = 40.
        keylen = uint16_t(keylen + uint16_t(rs->fields[pos]->len) + 1);
        if (int16_t(keylen) < 0 || int16_t(keylen) > DBGRMMD_MAX_KEY_TOTAL)
          refuse(ctx, "dbgrmmdmr_key_length_too_big", name, uint64_t(int64_t(int16_t(keylen))),
                 DBGRMMD_MAX_KEY_TOTAL, 0, 0);
      }
    }
  }

  void drop_stale() {
    dbgrmmdrs *rs = rh->shared;
    for (int s = 0; s < rs->key_cnt && s < kMaxKeys; ++s) {
      const dbgrmkd *k = rs->keys[s];
      if (!k || rs->key_obj[s] == kNoKey) continue;
      bool kept = false;
      // Identity of the descriptor decides, as match_keys stored the very pointer held in the
      // slot.
      for (int j = 0; j < key_cnt && !kept; ++j) kept = keys[j].key == k;
      if (kept) continue;
      mark();
      changed = true;
      // The descriptor's name may lack a NUL and its memory is freed by the delete, so the name is
      // copied first. Deleting does not shift other slots, which keeps the loop index valid.
      KeyName kn(k);
      if (!dbgrmmddk_delete_key(ctx, rh, kn.text)) kgerse(ctx->gp);
    }
  }

  // Follows drop_stale, so keys no longer registered have left their slots before new ones are
  // added.
  void create_new() {
    for (int j = 0; j < key_cnt; ++j) {
      const dbgrmmdkdef &kd = keys[j];
      if (kd.key) continue;
      mark();
      changed = true;
      if (!dbgrmmdck_create_key(ctx, rh, kd.name, kd.field_cnt, kd.fields, 0)) kgerse(ctx->gp);
    }
  }

  // A differing version alone is enough to write. The fields go out before the header because the
  // header ends the migration: a run killed between the two writes leaves any mark in place, and
  // the next run picks the work up through resume.
  void finish() {
    dbgrmmdrs *rs = rh->shared;
    if (version != rs->version) changed = true;
    if (!changed) return;
    rs->version = version;
    rs->stored_version = version;
    dbgrmmdwrmd_write_relation_meta_data(ctx, &rh->fref, rh, DBGRMMD_FIELDS);
    dbgrmmdwrmd_write_relation_meta_data(ctx, &rh->fref, rh, DBGRMMD_HEADER);
    refresh_cached(ctx, rh);
  }
};

}  // namespace

extern "C" {

// Opens the stored relation for writing, brings fields and then keys in line with def, and purges
// the relation once its own handle is closed. Errors inside the protected body lead to one cleanup
// path. def is closed on success, skip and failure alike, so the caller must not use it
// afterwards.
int dbgrmmdmr_migrate_relation(dbgc *ctx, dbgrmmdrh *def, const char *name, dbgrmmdkdef *keys, int16_t key_cnt,
                               uint32_t version, uint32_t options) {
  kgsmp *gp = ctx->gp;
  dbgrmmdrh *rh = nullptr, *defslot = def;
  char up[kNameLen + 2] = {};
  int err = dbgc_protect(ctx, [&] {
    if (!name) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(3));
    if (!def) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
    if (!keys) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(4));
    dbgrmmd_check_handle(ctx, def);
    size_t len = strlen(name);
    if (len > size_t(kNameLen))
      kgesec3(gp, dbgc_fac(ctx), DBGRMMD_ERR_NAMELEN, KGE_NUM(3), KGE_NUM(len), KGE_NUM(kNameLen));
    dbgrmmduc_up_case(name, up);
    // Dropped before the open, so that the stored definition is compared and not a cached one.
    dbgrmmd_drop_cached(ctx, up, 1, nullptr);
    if (!dbgrmmdora_open_record_access_full(ctx, up, &rh, DBGRMMD_WRITE, nullptr, nullptr, nullptr, kOpenFlags,
                                            nullptr)) {
      int32_t top = kgetop(gp);
      // Skipping applies to ordinary open errors; an internal error (48001) on top of the stack
      // still fails the call. A skip clears the error and leaves rh null, and the call then goes
      // on to the purge below.
      if ((options & DBGRMMDMR_OPT_SKIP) && top > 0 && kgeerr(gp, top - 1) != kErrInternal) {
        kgeres_where(gp, "dbgrmmd.c:4723");
        rh = nullptr;
        return;
      }
      kgerse(gp);
    }
    dbgrmmdrs *rs = rh->shared;
    // With this option a stored version 5 is refused when the code registers 4.
    if ((options & DBGRMMDMR_OPT_NEWER) && rs->stored_version > version)
      kgesec0(gp, dbgc_fac(ctx), DBGRMMDMR_ERR_NEWER);
    if (key_cnt < 0 || key_cnt > kMaxKeys) kgesin(gp, dbgc_fac(ctx), "dbgrmmdmr_key_cnt", 1, KGE_NUM(key_cnt));
    Migration m{ctx, rh, def->shared, name, keys, key_cnt, version};
    m.resume();
    m.fields();
    m.match_keys();
    m.check_keys();
    m.drop_stale();
    m.create_new();
    m.finish();
    if (!dbgrmmdcra_close_record_access(ctx, &rh, 1)) kgerse(gp);
  });
  if (err) {
    // Both closes keep the error that stopped the migration; only then is the internal error
    // raised, and only for callers that did not pass DBGRMMDMR_OPT_NEWER.
    close_quietly(ctx, &rh);
    close_quietly(ctx, &defslot);
    if (!(options & DBGRMMDMR_OPT_NEWER)) kgerin(gp, dbgc_fac(ctx), "Migrate Relation Failure", 0);
    return 0;
  }
  close_quietly(ctx, &defslot);
  // The new definition is already stored here, so a 0 from the purge does not mean the migration
  // was undone.
  if (!dbgrmmdpr_purge_relation(ctx, up)) return 0;
  return 1;
}

// Appends a private copy of fd to the shared metadata and, for an authoritative handle, writes the
// field list to the file. On an error after the append, the field and the version are taken back
// in memory and the copy is freed.
int dbgrmmdaf_add_field(dbgc *ctx, dbgrmmdrh *rh, const dbgrmmdfd *fd, uint32_t version) {
  kgsmp *gp = ctx->gp;
  dbgrmmdfd *copy = nullptr;
  bool pushed = false, appended = false;
  uint64_t push = 0;
  uint32_t old_version = 0;
  int err = dbgc_protect(ctx, [&] {
    if (!rh) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
    if (!fd) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(3));
    dbgrmmd_check_handle(ctx, rh);
    push = dbgrmmd_push(ctx, rh, "dbgrmmdaf_add_field");
    pushed = true;
    dbgrmmdrs *rs = rh->shared;
    if (!(rs->flags & DBGRMMD_SF_LOADED)) kgesec0(gp, dbgc_fac(ctx), kErrNotLoaded);
    bool auth = rs->flags & DBGRMMD_SF_AUTHORITATIVE;
    // Authoritative metadata is written through to the file, which needs a handle opened for
    // writing; other handles change memory only.
    if (auth && rh->mode != DBGRMMD_WRITE) kgesec2(gp, dbgc_fac(ctx), kErrMode, KGE_NUM(2), KGE_NUM(rh->mode));
    // No stored row carries a value for the new field.
    if (fd->flags & DBGRMMD_FD_NOTNULL) kgesec0(gp, dbgc_fac(ctx), DBGRMMDMR_ERR_NOTNULL);
    if (rs->field_cnt >= kMaxFields)
      kgesec3(gp, dbgc_fac(ctx), kErrCount, KGE_NUM(4), KGE_NUM(rs->field_cnt + 1), KGE_NUM(kMaxFields));
    for (int i = 0; i < rs->field_cnt; ++i)
      if (rs->fields[i] && strcmp(rs->fields[i]->name, fd->name) == 0)
        kgesec1(gp, dbgc_fac(ctx), kErrDup, KGE_TXT(fd->name, strlen(fd->name)));
    copy = static_cast<dbgrmmdfd *>(kghalf(gp, ctx->heap, sizeof(dbgrmmdfd), 1, 0, "field memory"));
    memcpy(copy, fd, sizeof *copy);
    // The memcpy brought over the caller's surrogate pointer. It is cleared at once, since a
    // failing allocation below would otherwise make the error path free the caller's memory.
    copy->surrogate = nullptr;
    if ((fd->flags & DBGRMMD_FD_SURROGATE) && fd->surrogate && fd->surrogate_len > 0) {
      copy->surrogate = static_cast<uint8_t *>(kghalf(gp, ctx->heap, size_t(fd->surrogate_len), 0, 0, "surrogate"));
      memcpy(copy->surrogate, fd->surrogate, size_t(fd->surrogate_len));
    }
    // The index is the count before the append: a fifth field gets index 4.
    copy->idx = rs->field_cnt;
    rs->fields[rs->field_cnt++] = copy;
    appended = true;
    // The field list has changed, so buffers defined for the old one no longer count as set.
    rh->flags &= ~DBGRMMD_HF_BUFFERS;
    old_version = rs->version;
    if (version != DBGRMMDMR_KEEP_VERSION) rs->version = version;
    if (auth) dbgrmmdwrmd_write_relation_meta_data(ctx, &rh->fref, rh, DBGRMMD_FIELDS);
    refresh_cached(ctx, rh);
  });
  if (pushed) dbgrmmd_pop(ctx, push);
  if (!err) return 1;
  if (appended) {
    dbgrmmdrs *rs = rh->shared;
    rs->fields[--rs->field_cnt] = nullptr;
    rs->version = old_version;
  }
  if (copy) {
    if (copy->surrogate) kghfrf(gp, ctx->heap, copy->surrogate, "surrogate");
    kghfrf(gp, ctx->heap, copy, "field memory");
  }
  return 0;
}

int dbgrmmddk_delete_key(dbgc *ctx, dbgrmmdrh *rh, const char *name) {
  kgsmp *gp = ctx->gp;
  bool pushed = false;
  uint64_t push = 0;
  int err = dbgc_protect(ctx, [&] {
    if (!rh) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
    if (!name) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(3));
    size_t len = strlen(name);
    if (len > size_t(kNameLen))
      kgesec3(gp, dbgc_fac(ctx), DBGRMMD_ERR_NAMELEN, KGE_NUM(3), KGE_NUM(len), KGE_NUM(kNameLen));
    char up[kNameLen + 2];
    dbgrmmduc_up_case(name, up);
    dbgrmmd_check_handle(ctx, rh);
    push = dbgrmmd_push(ctx, rh, "dbgrmmddk_delete_key");
    pushed = true;
    dbgrmmdrs *rs = rh->shared;
    if (!(rs->flags & DBGRMMD_SF_LOADED)) kgesec0(gp, dbgc_fac(ctx), kErrNotLoaded);
    bool auth = rs->flags & DBGRMMD_SF_AUTHORITATIVE;
    // Stored metadata that this handle is not the authority for is left alone, and the call still
    // returns 1.
    if ((rs->flags & DBGRMMD_SF_STORED) && !auth) return;
    if (auth && rh->mode != DBGRMMD_WRITE) kgesec2(gp, dbgc_fac(ctx), kErrMode, KGE_NUM(2), KGE_NUM(rh->mode));
    int slot = -1;
    for (int s = 0; s < rs->key_cnt && s < kMaxKeys && slot < 0; ++s) {
      const dbgrmkd *k = rs->keys[s];
      if (k && rs->key_obj[s] != kNoKey && strnlen(k->name, kNameLen) == len && memcmp(k->name, up, len) == 0)
        slot = s;
    }
    if (slot < 0) kgesec0(gp, dbgc_fac(ctx), kErrNoKey);
    // Descriptor and root page are taken before the slot is emptied; both are still needed to free
    // the key's pages and memory.
    dbgrmkd *kd = rs->keys[slot];
    uint32_t root = rs->root_dba[slot];
    empty_slot(rs, slot);
    if (auth) {
      // The key list without this key is stored before its pages are freed. In the reverse order,
      // a run killed in between would leave the file naming a key whose pages are gone.
      dbgrmmdwrmd_write_relation_meta_data(ctx, &rh->fref, rh, DBGRMMD_KEYS);
      dbgrmbldk_delete_key(ctx, rh, &rh->fref, root);
    }
    refresh_cached(ctx, rh);
    kghfrf(gp, ctx->heap, kd, "key memory");
  });
  if (pushed) dbgrmmd_pop(ctx, push);
  return err ? 0 : 1;
}

// Works from a handle that need not be open for writing: it takes the relation lock itself, opens
// the file a second time for read and write, and removes the key through that private file. A
// return of 1 does not prove the key is gone, as a busy lock or a handle already flagged as locked
// also ends without an error.
int dbgrmmddk_disable_key(dbgc *ctx, dbgrmmdrh *rh, int16_t slot) {
  kgsmp *gp = ctx->gp;
  uint64_t push = dbgrmmd_push(ctx, rh, "dbgrmmddk_disable_key");
  dbgrmlmlr *lock = nullptr;
  dbgrmflfr fr;
  bool opened = false;
  int err = dbgc_protect(ctx, [&] {
    if (rh->flags & DBGRMMD_HF_LOCKED) return;
    dbgrmmdrs *rs = rh->shared;
    if (slot < 0 || slot >= kMaxKeys) kgesin(gp, dbgc_fac(ctx), "dbgrmmddk_disable_key_1", 1, KGE_NUM(slot));
    // A busy lock is not waited for: the key stays enabled for now.
    int lerr = dbgc_protect(ctx, [&] {
      dbgrmlmal_acquire_lock(ctx, &lock, rs->name, DBGRMLM_MODE, DBGRMLM_WAIT_NONE, rh->althome_ptr);
    });
    if (lerr == kErrLockBusy) {
      kgeres_where(gp, "dbgrmmd.c:2623");
      return;
    }
    if (lerr) kgerse(gp);
    dbgrmkd *kd = rs->keys[slot];
    uint32_t root = rs->root_dba[slot];
    empty_slot(rs, slot);
    // The slot may already be empty, in which case there is no descriptor to free.
    if (kd) kghfrf(gp, ctx->heap, kd, "key memory");
    fr = rh->fref;
    // The copied state must not pass for an open file: the open and write bits are cleared before
    // the real open below.
    fr.flags = uint16_t((fr.flags | DBGRMFL_MADE) & ~(DBGRMFL_OPEN | DBGRMFL_WRITE));
    dbgrmflof_open_file(ctx, &fr, DBGRMFL_RDWR, 0, DBGRM_ERR_EXISTS);
    opened = true;
    dbgrmmdwrmd_write_relation_meta_data(ctx, &fr, rh, DBGRMMD_KEYS);
    // The block layer writes through the handle's file: lend it the
    // private one for as long as the key's pages are freed.
    dbgrmflfr own = rh->fref;
    rh->fref = fr;
    int ferr = dbgc_protect(ctx, [&] {
      if (root) dbgrmbldk_delete_key(ctx, rh, &rh->fref, root);
    });
    // Runs whether or not the delete failed, which is why the delete has its own protection: the
    // handle must get its own file back, and fr must take over the state to be closed.
    fr = rh->fref;
    rh->fref = own;
    if (ferr) kgerse(gp);
    // Cleared before the close, so that a close that fails is not tried again by the error path.
    opened = false;
    dbgrmflcf_close_file(ctx, &fr);
    refresh_cached(ctx, rh);
    dbgrmlmrl_release_lock(ctx, &lock);
  });
  if (err) {
    // Each step is protected on its own, so a failing close does not keep the lock from being
    // released.
    if (opened) dbgc_protect(ctx, [&] { dbgrmflcf_close_file(ctx, &fr); });
    if (lock) dbgc_protect(ctx, [&] { dbgrmlmrl_release_lock(ctx, &lock); });
  }
  dbgrmmd_pop(ctx, push);
  return err ? 0 : 1;
}

// An out-of-range slot is ignored. Errors of the disabling are cut back to the entry depth, so
// those the reader already has on the stack stay as they were.
void dbgrmmd_disable_damaged_key(dbgc *ctx, dbgrmmdrh *rh, int16_t slot) {
  if (slot < 0 || slot >= kMaxKeys) return;
  kgsmp *gp = ctx->gp;
  int32_t top = kgetop(gp);
  if (!dbgrmmddk_disable_key(ctx, rh, slot))
    kge::drop_to(gp, top);
}

}  // extern "C"
