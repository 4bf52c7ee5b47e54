// Creation of relations: fields, the relation (its file laid out, attached
// or only registered, and its metadata cached), and keys; the reserved
// pseudo-fields and the default surrogate values; what a file's header says
// before a relation is made again over it.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgc_up.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmpg.h"
#include "diag/repository/engine/dbgrmsm.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "kernel/kgapi.h"
#include "platform/runtime/lsr.h"
#include "platform/runtime/slrt.h"

namespace {

// Local names for the two array bounds of the shared record, so the loops and checks below share
// one limit.
constexpr int kMaxFields = DBGRM_MAX_FIELDS, kMaxKeys = DBGRM_MAX_KEYS;

// kErrReserved also serves for a name that resolves to nothing. kErrCount is raised at both ends:
// too few passes 1 and then the count, too many passes the count and then the limit.
enum {
  kErrLen = 48201, kErrIdent = 48202, kErrType = 48203, kErrNameLen = 48204, kErrRecSize = 48205,
  kErrCount = 48206, kErrReserved = 48207, kErrDup = 48208, kErrExists = 48209, kErrMode = 48211,
  kErrNotLoaded = 48212, kErrKeyExists = 48218, kErrKeySlots = 48220, kErrKeyTotal = 48221,
  kErrPosition = 48233, kErrSurrLen = 48238, kErrSurrNotNull = 48242,
  kErrAmbiguous = 48291,
};

// Row n - 1 belongs to given type code n, the same indexing as surr_tab_dbgrmmd. A nonzero len is
// the only maximum a caller may give for that type: code 6 must come with 22.
struct TypeMap {
  uint32_t stored;
  uint16_t len;     // 0: the given maximum
};
// Given codes 1..11.
constexpr TypeMap kTypes[DBGRMMD_SURR_COUNT] = {
    {DBGRM_T_BO_UB8, 8}, {DBGRM_T_BO_SB8, 8}, {DBGRM_T_BO_UB4, 4}, {DBGRM_T_BO_SB4, 4},
    {DBGRM_T_BO_SEQ, 8}, {DBGRM_T_JNUM, 22},  {DBGRM_T_JDAT, 7},   {DBGRM_T_JTIM, 20},
    {DBGRM_T_TEXT, 0},   {DBGRM_T_RAW, 0},    {DBGRM_T_BFILE, 808},
};

// Identifiers as the query language defines them.
bool identifier(const char *name) { return dbgvevi_verify_iden(name, DBGRM_NAME_LEN) == 1; }

void check_name_len(dbgc *ctx, const char *name) {
  size_t len = strlen(name);
  if (len > DBGRM_NAME_LEN)
    kgesec3(ctx->gp, dbgc_fac(ctx), kErrNameLen, KGE_NUM(3), KGE_NUM(len), KGE_NUM(DBGRM_NAME_LEN));
}

// The parts go first, because their addresses are held in the record that is freed after them.
void free_shared(dbgc *ctx, dbgrmmdrs *rs) {
  dbgrmmdfs_free_share(ctx, rs);
  kghfrf(ctx->gp, ctx->heap, rs, "relation handle shared");
}

// The cache's copy of the handle's metadata, made anew from the handle's.
void refresh_cached(dbgc *ctx, dbgrmmdrh *rh) {
  // Only the parts are replaced. The record keeps its address, which is what the cache entry
  // holds, so the entry itself needs no update. A handle without a cached copy has nothing to
  // refresh.
  if (!rh->cached) return;
  dbgrmmdfs_free_share(ctx, rh->cached);
  dbgrmmdf_flatten(ctx, rh->shared, rh->cached);
}

// Carries the comparator's "found" result through the sort's context pointer; the sort itself
// makes no use of it.
struct SortCtx {
  const void *found;
};
int sort_cmp(const void *a, const void *b, void *c) {
  return dbgrmmdsc_sort_compare(&static_cast<SortCtx *>(c)->found, a, b);
}

}  // namespace

extern "C" {

const uint8_t surr_ub8_dbgrmmd[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t surr_sb8_dbgrmmd[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
const uint8_t surr_ub4_dbgrmmd[4] = {0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t surr_sb4_dbgrmmd[4] = {0xFF, 0xFF, 0xFF, 0x7F};
const uint8_t surr_seq_dbgrmmd[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t surr_num_dbgrmmd[2] = {0xFF, 0x65};
const uint8_t surr_dat_dbgrmmd[7] = {0x10, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00};
const uint8_t surr_tim_dbgrmmd[20] = {0xB2, 0x07, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0, 0, 0};
const uint8_t surr_txt_dbgrmmd[1] = {0};
const uint8_t surr_raw_dbgrmmd[1] = {0};
// A null file handle (the in-memory record): zero but for the file
// layer's null-handle mark in its closing word.
#define Z4 0, 0, 0, 0
#define Z20 Z4, Z4, Z4, Z4, Z4
#define Z100 Z20, Z20, Z20, Z20, Z20
// The initialiser below writes 8 x 100 + 4 = 804 zero bytes and then the 4 bytes of the closing
// word, 808 in all. If the record's layout changed, the mark would land in the wrong place, so the
// build stops here instead.
static_assert(sizeof(filehdl) == 808 && offsetof(filehdl, magic) == 804, "null file handle image");
const uint8_t surr_bfile_dbgrmmd[sizeof(filehdl)] = {Z100, Z100, Z100, Z100, Z100, Z100, Z100, Z100,
                                                     Z4,   0xF0, 0x1C, 0xA0, 0xB4};
#undef Z100
#undef Z20
#undef Z4

// Indexed by given type code - 1. The length is that of the value and not of the field: code 6 has
// a 2-byte value although its field is 22 wide.
const dbgrmmdsurr surr_tab_dbgrmmd[DBGRMMD_SURR_COUNT] = {
    {surr_ub8_dbgrmmd, 8}, {surr_sb8_dbgrmmd, 8}, {surr_ub4_dbgrmmd, 4},  {surr_sb4_dbgrmmd, 4},
    {surr_seq_dbgrmmd, 8}, {surr_num_dbgrmmd, 2}, {surr_dat_dbgrmmd, 7},  {surr_tim_dbgrmmd, 20},
    {surr_txt_dbgrmmd, 1}, {surr_raw_dbgrmmd, 1}, {surr_bfile_dbgrmmd, sizeof(filehdl)},
};

// The row number is part of the interface: a pseudo-field is reported as minus its row, so ROWNUM
// in row 3 is field -3. Reordering or inserting rows changes those numbers, and the projection
// slots, where there is one, equal the row as well.
const dbgrmmdrfl dbgrmmd_rfl[DBGRMMD_RFL_COUNT] = {
    {"", 0, 0, 0xFFFF, 0},
    {"SYSDATE", DBGRM_T_JDAT, 7, 1, 0},
    {"SYSTIMESTAMP", DBGRM_T_JTIM, 20, 2, 0},
    {"ROWNUM", DBGRM_T_UB4, 4, 3, 0},
    {"RECNOBLK", DBGRM_T_UB4, 4, 4, 0},
    {"RECNOSLT", DBGRM_T_UB4, 4, 5, 0},
    {"LAST_RECNO", DBGRM_T_UB4, 4, 0xFFFF, 0},
    {"FIRST_RECNO", DBGRM_T_UB4, 4, 0xFFFF, 0},
    {"TRUE", DBGRM_T_BOOL, 4, 0xFFFF, 0},
    {"FALSE", DBGRM_T_BOOL, 4, 0xFFFF, 0},
    {"ROWCNT", DBGRM_T_UB4, 4, 10, 1},
    {"CURRVAL", DBGRM_T_SEQ, 8, 11, 0},
    {"NEXTVAL", DBGRM_T_SEQ, 8, 12, 0},
};

// The elements are slots of an array of descriptor pointers, hence the double indirection. On a
// match, found receives the address of the slot and not of the descriptor, so it is good only as
// long as that array is.
int dbgrmmdsc_sort_compare(void *found, const void *elem, const void *key) {
  const dbgrmmdfd *a = *static_cast<const dbgrmmdfd *const *>(elem);
  const dbgrmmdfd *b = *static_cast<const dbgrmmdfd *const *>(key);
  int r = lmebucp(a->name, strlen(a->name), b->name, strlen(b->name));
  if (r == 0 && found) *static_cast<const void **>(found) = elem;
  return r;
}

// Returns minus the table row, or 0 when nothing matches: "t.rownum" is upper-cased, loses
// everything up to its first dot and gives -3. The qualifier is not checked against any relation.
// Null text, or text of 64 characters or more, gives 0, and so does empty text, which meets row 0.
int16_t dbgrmmdvf_virtual_field(dbgc *, const char *text, int16_t *out) {
  int16_t r = 0;
  char up[64];
  if (text && strlen(text) < sizeof up) {
    dbgrmmduc_up_case(text, up);
    const char *name = strchr(up, '.') ? strchr(up, '.') + 1 : up;
    for (int row = 0; row < DBGRMMD_RFL_COUNT; ++row) {
      const char *rn = dbgrmmd_rfl[row].name;
      if (lmebucp(name, strlen(name), rn, strlen(rn)) == 0) {
        r = int16_t(-row);
        break;
      }
    }
  }
  if (out) *out = r;
  return r;
}

// Searches in a fixed order: the handle's own fields, the pseudo-fields, then the related
// relations if the caller passed owner. The first two steps end the search at once, so a name
// found there is never looked for in a join's sides. A result of 0 or more is a field position, a
// negative one a pseudo-field.
void dbgrmmdff_find_field_full(dbgc *ctx, const char *text, dbgrmmdrh *rh, int16_t *pos, dbgrmmdrh **owner) {
  kgsmp *gp = ctx->gp;
  const dbgrmmdrs *rs = rh->shared;
  // A qualifier names a relation: equal names without case, lengths first.
  auto names = [](const char *q, size_t n, const dbgrmmdrs *r) {
    return r && n <= DBGRM_NAME_LEN && n == strnlen(r->name, sizeof r->name) && lstmclo(q, r->name, n) == 0;
  };
  const char *name = text;
  // The qualifier is removed only when it names this very relation. Any other stays in the text
  // with its dot, so that the search of the related relations further down can still use it.
  if (const char *dot = strchr(text, '.'))
    if (names(text, size_t(dot - text), rs)) name = dot + 1;
  // A relation name, the dot and a field name at most.
  constexpr size_t kMax = 2 * DBGRM_NAME_LEN + 1;
  char up[kMax + 2];
  // Looking one character past the limit is enough to tell an overlong name from one that just
  // fits, without running through the whole text.
  size_t n = strnlen(name, kMax + 1);
  if (n > kMax) {
    // The error text is cut to the limit, since the full name has no room in the buffer.
    memcpy(up, name, kMax);
    up[kMax] = 0;
    kgesec1(gp, dbgc_fac(ctx), kErrReserved, KGE_TXT(up, kMax));
  }
  lstmup(up, name, n);
  up[n] = 0;
  // A view's handle has no relation of its own: only its sources know fields.
  for (int i = 0; rs && i < rs->field_cnt && i < kMaxFields; ++i) {
    const dbgrmmdfd *fd = rs->fields[i];
    // The lengths are compared first, so the memcmp stays within both names and a prefix is no
    // match.
    if (fd && strlen(fd->name) == n && memcmp(fd->name, up, n) == 0) {
      *pos = fd->idx;
      if (owner) *owner = rh;
      return;
    }
  }
  // Row 0 has the empty name: an empty text would come back as field 0.
  for (int row = 1; row < DBGRMMD_RFL_COUNT; ++row) {
    const char *rn = dbgrmmd_rfl[row].name;
    if (strlen(rn) == n && memcmp(rn, up, n) == 0) {
      *pos = int16_t(-row);
      if (owner) *owner = rh;
      return;
    }
  }
  // related has two places, so the count is held to 2 before it is used as a loop bound.
  int cnt = rh->related_cnt > 2 ? 2 : rh->related_cnt;
  // A caller that passes no owner could not learn which relation a position belongs to, so for it
  // the search ends here with an error.
  if (!owner || cnt <= 0) kgesec1(gp, dbgc_fac(ctx), kErrReserved, KGE_TXT(up, n));
  if (const char *dot = strchr(up, '.')) {
    for (int i = 0; i < cnt; ++i) {
      dbgrmmdrh *r = rh->related[i];
      // The recursive call sees its own relation's name as the qualifier and strips it: "A.X" on a
      // join is looked up as "X" in A. An error raised in there goes straight to the caller.
      if (r && names(up, size_t(dot - up), r->shared)) return dbgrmmdff_find_field_full(ctx, up, r, pos, owner);
    }
    kgesec1(gp, dbgc_fac(ctx), kErrReserved, KGE_TXT(up, n));
  }
  // Each joined relation in turn: one that lacks the name is passed over,
  // a second that has it makes the name ambiguous.
  bool found = false;
  for (int i = 0; i < cnt; ++i) {
    dbgrmmdrh *r = rh->related[i];
    if (!r || !r->shared) continue;
    int16_t p = 0;
    // The trial writes into locals, so a relation that lacks the name leaves the caller's results
    // alone.
    dbgrmmdrh *o = nullptr;
    // Marks the error stack before the trial. Only a "no such name" error raised above this mark
    // is dropped and passed over; any other failure is raised again.
    int32_t mark = kgetop(gp);
    if (dbgc_protect(ctx, [&] { dbgrmmdff_find_field_full(ctx, up, r, &p, &o); })) {
      if (kge::drop_if_top(gp, mark, kErrReserved)) continue;
      kgerse(gp);
    }
    // With ID in both sides of a join, the second hit ends here, and the caller has to qualify the
    // name.
    if (found) kgesec1(gp, dbgc_fac(ctx), kErrAmbiguous, KGE_TXT(up, n));
    found = true;
    *pos = p;
    *owner = o;
  }
  if (!found) kgesec1(gp, dbgc_fac(ctx), kErrReserved, KGE_TXT(up, n));
}

// Called once per field, before the relation is created. The first call, with *slot null, makes
// the handle and its shared record; later calls add to it. Returns 1, or 0 with the error left on
// the stack.
int dbgrmmdcf_create_field(dbgc *ctx, dbgrmmdrh **slot, const char *name, uint32_t type, uint16_t maxlen,
                           int32_t nullable, const void *surrogate, uint16_t surrogate_len) {
  kgsmp *gp = ctx->gp;
  int err = dbgc_protect(ctx, [&] {
    if (!slot) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
    if (!name) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(3));
    if (type < 1 || type > DBGRMMD_SURR_COUNT) kgesec1(gp, dbgc_fac(ctx), kErrType, KGE_NUM(type));
    const TypeMap &tm = kTypes[type - 1];
    // A type of fixed width takes exactly that width: code 1 with a maximum of 4 is refused, not
    // widened to 8.
    if (tm.len && maxlen != tm.len)
      kgesec3(gp, dbgc_fac(ctx), kErrLen, KGE_NUM(5), KGE_NUM(maxlen), KGE_NUM(tm.len));
    uint16_t len = tm.len ? tm.len : maxlen;
    if (surrogate) {
      // A fixed-width type needs a surrogate of its full width, a variable one any length up to
      // the maximum: with maxlen 30, lengths 0 to 30 pass.
      if (tm.len ? surrogate_len != tm.len : surrogate_len > maxlen)
        kgesec2(gp, dbgc_fac(ctx), kErrSurrLen, KGE_NUM(surrogate_len), KGE_NUM(len));
      // A surrogate is accepted only for a field that was declared nullable.
      if (nullable != 1) kgesec0(gp, dbgc_fac(ctx), kErrSurrNotNull);
    }
    dbgrmlm_check_name(ctx, name, 3);
    dbgrmmdrh *rh = *slot;
    if (!rh) {
      // The new handle is stored in *slot before the field is made, so the caller may have a
      // handle to close even when this call returns 0.
      rh = static_cast<dbgrmmdrh *>(kghalf(gp, ctx->heap, sizeof(dbgrmmdrh), 1, 0, "relation handle"));
      rh->shared = static_cast<dbgrmmdrs *>(kghalf(gp, ctx->heap, sizeof(dbgrmmdrs), 1, 0, "relation handle shared"));
      rh->magic = DBGRMMD_HANDLE_MAGIC;
      rh->shared->magic = DBGRMMD_SHARED_MAGIC;
      rh->mode = DBGRMMD_NOACCESS;
      *slot = rh;
    } else {
      dbgrmmd_check_handle(ctx, rh);
    }
    dbgrmmdrs *rs = rh->shared;
    // The field table has room for 70: a 71st is refused at once.
    if (rs->field_cnt >= kMaxFields)
      kgesec3(gp, dbgc_fac(ctx), kErrCount, KGE_NUM(4), KGE_NUM(rs->field_cnt + 1), KGE_NUM(kMaxFields));
    auto *fd = static_cast<dbgrmmdfd *>(kghalf(gp, ctx->heap, sizeof(dbgrmmdfd), 1, 0, "field memory"));
    rs->fields[rs->field_cnt++] = fd;
    dbgrmmduc_up_case(name, fd->name);
    // -1 means "no position yet". lay_out_fields assigns the position and refuses a field that
    // already has one, which also stops a set of fields from being laid out twice.
    fd->idx = -1;
    for (const dbgrmmdrfl &r : dbgrmmd_rfl)
      if (lmebucp(name, strlen(name), r.name, strlen(r.name)) == 0)
        kgesec1(gp, dbgc_fac(ctx), kErrReserved, KGE_TXT(name, strlen(name)));
    fd->type = tm.stored;
    fd->len = int16_t(len);
    fd->flags = nullable == 1 ? DBGRMMD_FD_NULL : DBGRMMD_FD_NOTNULL;
    if (surrogate) {
      fd->flags |= DBGRMMD_FD_SURROGATE;
      fd->surrogate_len = int16_t(surrogate_len);
      // An empty surrogate still gets one byte, so the surrogate flag goes with a real allocation
      // even at length 0.
      fd->surrogate = static_cast<uint8_t *>(kghalf(gp, ctx->heap, surrogate_len ? surrogate_len : 1, 0, 0, "surrogate"));
      memcpy(fd->surrogate, surrogate, surrogate_len);
    }
  });
  return err ? 0 : 1;
}

// Tells whether the file in the way of a creation may be replaced: 1 when page 0 cannot be read
// because the file is too short, is unusable, or has zero magic and version. A sound header gives
// 0. Failing to open the file is raised again, not taken as a bad file.
int dbgrmmdpcb_previous_create_bad(dbgc *ctx, dbgrmmdrh *rh) {
  int bad = 0;
  dbgrmflfr fr;
  memset(&fr, 0, sizeof fr);
  // Only the location is taken from the handle. Opening and closing go through this local
  // reference, so the handle's own stays as it was.
  fr.loc = rh->fref.loc;
  fr.flags = DBGRMFL_MADE;
  kgsmp *gp = ctx->gp;
  int err = dbgrm_protect_pages(ctx, 1, [&](uint8_t *buf) {
    dbgrmflof_open_file(ctx, &fr, DBGRMFL_READ, 0, kErrExists);
    dbgrmblpd pd{buf, 0, DBGRM_KIND_META, DBGRMBL_TOLERATE};
    // The mark separates errors of the page read from those already on the stack; the caller still
    // holds the error of its failed open there and may need to raise it.
    int32_t before = kgetop(gp);
    if (dbgc_protect(ctx, [&] { dbgrmblgp_get_page(ctx, &fr, &pd); })) {
      // A creation stopped before the file reached its first page leaves
      // a file too short to read: that one is bad as well.
      bool shorter = kge::raised_since(gp, before, DBGRF_ERR_EOF) || kge::raised_since(gp, before, DBGRF_ERR_SHORTRB);
      // Anything but a file that ends too early says nothing about the creation, so it is raised
      // again and the file is kept.
      if (!shorter) kgerse(gp);
      kge::drop_to(gp, before);
      bad = 1;
      return;
    }
    dbgrmfh h;
    memcpy(&h, buf, sizeof h);
    // A damaged page comes back as a flag in the descriptor, not as an error, because it was asked
    // for with DBGRMBL_TOLERATE.
    bad = (pd.flags & DBGRMBL_UNUSABLE) || (h.magic == 0 && h.version == 0);
  });
  // Closed in an error frame of its own, so that a failing close does not skip the re-raise of the
  // first error below.
  if (fr.flags & DBGRMFL_OPEN) dbgc_protect(ctx, [&] { dbgrmflcf_close_file(ctx, &fr); });
  if (err) kgerse(gp);
  return bad;
}

// Lays out a file that was just created. Pages 0..3 are written empty first; the real header is
// left to create_file, which writes it last. Until then, a stop at any step leaves a page 0 that
// dbgrmmdpcb_previous_create_bad recognises as unfinished.
void dbgrmmdccf_create_contig_file(dbgc *ctx, dbgrmmdrh *rh, uint32_t pages, const char *althome) {
  dbgrmmdrs *rs = rh->shared;
  dbgrmmdwrmd_write_relation_meta_data(ctx, &rh->fref, rh, DBGRMMD_EMPTY);
  // Ids handed out from the sequence start at 1: 0 reads as "no id".
  uint64_t first = 1;
  // The sequence call reports failure by its result, so its error is raised again here to stop the
  // creation.
  if (!dbgrmmdso_sequence_op_full(ctx, rs->name, rh, DBGRMMD_SEQ_INIT | DBGRMMD_SEQ_SET, &first, 0, 0, althome))
    kgerse(ctx->gp);
  dbgrmsmism_init_space_map(ctx, &rh->fref, pages);
  // The catalog callback may be absent; the relation then carries the "no object id" value.
  rs->objid = dbgrmxc_cat.objid ? dbgrmxc_cat.objid(ctx, rs->name) : DBGRMMD_OBJID_NONE;
  dbgrmblibl_init_block_layer(ctx, rh);
}

}  // extern "C"

namespace {

// What a creation works with, kept outside its error frame: a failed
// creation closes what the steps opened.
struct CreateRelation {
  dbgc *ctx;
  kgsmp *gp;
  dbgrmmdrh **slot;
  const char *name;
  uint32_t expected_rows;
  uint32_t version;
  uint32_t flags;
  void *fetch_cb;
  const char *althome;
  // begun: the arguments passed, so a failure must clean up the handle. pushed: the frame context
  // holds an entry that has to be popped. attach: stored, but neither to be created nor only
  // registered, so an existing file is used.
  bool begun = false, pushed = false, stored = false, attach = false;
  uint64_t push = 0;
  char up[DBGRM_NAME_LEN + 2] = {};
  size_t uplen = 0;
  int32_t home_check = 0;
  dbgrmmdrh *rh = nullptr;
  dbgrmmdrs *rs = nullptr;
  uint32_t pages = 0;
};

// The arguments and the upper-case name; the cache lets go of metadata
// of that name.
void check_name(CreateRelation *c) {
  dbgc *ctx = c->ctx;
  if (!c->slot) kgesec1(c->gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
  if (!c->name) kgesec1(c->gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(3));
  check_name_len(ctx, c->name);
  // Set only after the slot, the name and its length have passed. A failure before this point
  // returns 0 without touching the caller's handle, and undo_failed_create can rely on a slot that
  // is not null.
  c->begun = true;
  dbgrmmduc_up_case(c->name, c->up);
  c->uplen = strlen(c->up);
  // Stored relations and views are looked up in the cache together with their home; others go by
  // name alone. The same value is used again when the new entry is made.
  c->home_check = (c->flags & (DBGRMMD_CF_STORED | DBGRMMD_CF_VIEW)) ? 1 : 0;
  dbgrmmd_drop_cached(ctx, c->up, c->home_check, c->althome);
}

// The handle the fields were defined on: checked, marked stored or
// authoritative as asked, put on the frame context, named.
void take_handle(CreateRelation *c) {
  dbgc *ctx = c->ctx;
  kgsmp *gp = c->gp;
  dbgrmmdrh *rh = c->rh = *c->slot;
  // No field was defined: nothing to create.
  if (!rh) kgesec3(gp, dbgc_fac(ctx), kErrCount, KGE_NUM(4), KGE_NUM(1), KGE_NUM(0));
  dbgrmmd_check_handle(ctx, rh);
  dbgrmmdrs *rs = c->rs = rh->shared;
  if (rs->field_cnt > kMaxFields)
    kgesec3(gp, dbgc_fac(ctx), kErrCount, KGE_NUM(4), KGE_NUM(rs->field_cnt), KGE_NUM(kMaxFields));
  if (rs->field_cnt < 1) kgesec3(gp, dbgc_fac(ctx), kErrCount, KGE_NUM(4), KGE_NUM(1), KGE_NUM(rs->field_cnt));
  c->stored = c->flags & DBGRMMD_CF_STORED;
  if (c->stored) rs->flags |= DBGRMMD_SF_STORED;
  // This flag lets dbgrmmdck_create_key really build keys later. On a stored relation without it,
  // that call changes nothing.
  if (c->flags & DBGRMMD_CF_CREATE) rs->flags |= DBGRMMD_SF_AUTHORITATIVE;
  rh->stats.start_time = sltrgatime64();
  rh->stats.work_time = 0;
  rh->work = dbgrmmdwk{};
  // A null callback leaves one already set on the handle in place.
  if (c->fetch_cb) rh->fetch_cb = c->fetch_cb;
  if (!rh->bucket) dbgrmmdcuts(ctx, rh);
  c->push = dbgrmmd_push(ctx, rh, "dbgrmmdcrf_create_relation_full");
  // Set only once the push has returned, so the pop after the error frame is never done for an
  // entry that was not made.
  c->pushed = true;
  memcpy(rs->name, c->up, c->uplen + 1);
  if (!identifier(c->up)) kgesec2(gp, dbgc_fac(ctx), kErrIdent, KGE_NUM(3), KGE_TXT(c->name, strlen(c->name)));
}

// Two fields of one name: the first equal pair in name order is refused.
void refuse_duplicate_fields(const CreateRelation *c) {
  const dbgrmmdrs *rs = c->rs;
  dbgrmmdfd *sorted[kMaxFields];
  // A copy is sorted, because the order of rs->fields is the order of definition, from which
  // lay_out_fields takes the positions.
  memcpy(sorted, rs->fields, sizeof(dbgrmmdfd *) * size_t(rs->field_cnt));
  SortCtx sc{nullptr};
  lsrsrx(sorted, size_t(rs->field_cnt), sizeof sorted[0], sort_cmp, &sc);
  for (int i = 1; i < rs->field_cnt; ++i)
    if (strcmp(sorted[i - 1]->name, sorted[i]->name) == 0)
      kgesec1(c->gp, dbgc_fac(c->ctx), kErrDup, KGE_TXT(sorted[i]->name, strlen(sorted[i]->name)));
}

// The fields take their positions in the order defined; a stored record
// must fit its limit.
void lay_out_fields(CreateRelation *c) {
  kgsmp *gp = c->gp;
  dbgrmmdrs *rs = c->rs;
  // 32 bits wide, since 70 fields of up to 65535 bytes add up to 4587450, far more than a 16-bit
  // sum could hold before the check below.
  uint32_t size = 0;
  for (int i = 0; i < rs->field_cnt; ++i) {
    dbgrmmdfd *fd = rs->fields[i];
    if (fd->idx != -1) kgesec3(gp, dbgc_fac(c->ctx), kErrPosition, KGE_NUM(2), KGE_NUM(fd->idx), KGE_NUM(i));
    fd->idx = int16_t(i);
    // The length is kept in a signed 16-bit member; the cast keeps a width above 32767 from being
    // added as a negative number.
    size += uint16_t(fd->len);
  }
  // Fields of 8, 4000 and 7 bytes make 4015 and are refused, one byte over the limit. Relations
  // that are not stored are not held to it.
  if (c->stored && size > DBGRMMD_MAX_RECORD)
    kgesec3(gp, dbgc_fac(c->ctx), kErrRecSize, KGE_NUM(2), KGE_NUM(size), KGE_NUM(DBGRMMD_MAX_RECORD));
  rs->max_record_size = uint16_t(size);
}

// The relation's file reference and metadata as a new relation has them;
// one attached to a file keeps the file's keys.
void describe_relation(CreateRelation *c) {
  dbgc *ctx = c->ctx;
  dbgrmmdrh *rh = c->rh;
  dbgrmmdrs *rs = c->rs;
  rh->bucket = dbgrmflcfr_create_file_reference(ctx, c->up, &rh->fref, static_cast<dbgtbBucket *>(rh->bucket),
                                                DBGR_SVC_METADATA, c->althome);
  rh->flags |= DBGRMMD_HF_FREF;
  rs->expected_rows = c->expected_rows;
  if (c->flags & DBGRMMD_CF_NORESERVE) rs->flags |= DBGRMMD_SF_NORESERVE;
  if (c->stored) dbgrmsmafs_adjust_file_size(rs, &c->pages);
  rs->version = c->version;
  rs->client_info1 = rs->client_info2 = DBGRMMD_CI_UNSET;
  // This choice decides who owns the key list: an attached relation gets it from the file in
  // attach_file, the others start with an empty one here.
  c->attach = c->stored && !(c->flags & (DBGRMMD_CF_CREATE | DBGRMMD_CF_REGISTER));
  if (!c->attach) {
    // The keys start empty; new data pages and page 3 record it so.
    rs->key_cnt = 0;
    // Key object numbers are raised before use, so from -1 the first key gets 0. In key_obj, -1
    // marks a free slot.
    rs->nxt_key_obj = -1;
    for (int16_t &o : rs->key_obj) o = -1;
    rs->stored_version = c->version;
  }
  rs->stamp = 0;
  rs->stamp_wrap = 0;
  rh->fref.stamp = 0;
  rh->fref.stamp_wrap = 0;
}

// The file made under the relation's lock (one a creation stopped before
// it was complete is replaced), laid out, and synced with its name.
void create_file(CreateRelation *c) {
  dbgc *ctx = c->ctx;
  kgsmp *gp = c->gp;
  dbgrmmdrh *rh = c->rh;
  // The lock is taken before the first look at the file, so the check for a half-made file, its
  // removal and the new creation happen as one step towards others that take this lock.
  dbgrmlmal_acquire_lock(ctx, &rh->lock, c->up, DBGRMLM_MODE, DBGRMLM_WAIT_OPEN, c->althome);
  rh->stats.lock_wait += rh->lock->wait_ms;
  // Each flag is set as soon as its step has succeeded; undo_failed_create goes by them to release
  // the lock and close the file.
  rh->flags |= DBGRMMD_HF_LOCKED;
  int32_t before = kgetop(gp);
  if (dbgc_protect(ctx, [&] { dbgrmflof_open_file(ctx, &rh->fref, DBGRMFL_CREATE, c->pages, kErrExists); })) {
    // A complete file stays: the open's own error is raised again, and undo_failed_create may
    // still turn it into success for DBGRMMD_CF_EXISTS_OK.
    if (!dbgrmmdpcb_previous_create_bad(ctx, rh)) kgerse(gp);
    // The error of the failed open has served its purpose and must not remain on the stack when
    // the second attempt succeeds.
    kge::drop_to(gp, before);
    // DBGRMMD_DF_LOCKED tells the removal that this handle already holds the relation's lock.
    if (!dbgrmmddr_destroy_relation_full(ctx, c->up, DBGRMMD_DF_SET | DBGRMMD_DF_LOCKED, c->althome)) kgerse(gp);
    dbgrmflof_open_file(ctx, &rh->fref, DBGRMFL_CREATE, c->pages, kErrExists);
  }
  if ((ctx->hvd_flags & DBGC_HVD_ENABLED) && !(ctx->flags & DBGC_FLG_UNPACK) && dbgc_hook.alert_write)
    dbgc_hook.alert_write(ctx, nullptr, 5, 0, 0x1100018, 16, "Create Relation %.*s\n",
                          "dbgrmmdcrf_create_relation_full", __LINE__, 2, 4, int(c->uplen), 8, c->up);
  rh->flags |= DBGRMMD_HF_OPEN;
  dbgrmmdccf_create_contig_file(ctx, rh, c->pages, c->althome);
  // The header says the file is complete: every other page is on disk first.
  dbgrmxc_sync_file(ctx, &rh->fref);
  // The header goes out between two syncs. Written before the first, it could reach the disk ahead
  // of the pages it vouches for, and a power cut would leave a file that looks complete but is
  // not.
  dbgrmmdwrmd_write_relation_meta_data(ctx, &rh->fref, rh, DBGRMMD_HEADER | DBGRMMD_FIELDS | DBGRMMD_KEYS);
  // The file and its name reach the disk before a row can commit in
  // it: a power cut would otherwise take a new home's relations.
  dbgrmxc_sync_file(ctx, &rh->fref);
  dbgrmxc_sync_dir(ctx, c->althome);
  dbgrmlmrl_release_lock(ctx, &rh->lock);
  rh->flags &= ~uint32_t(DBGRMMD_HF_LOCKED);
}

// A relation over an existing file reads the file's keys and version.
void attach_file(CreateRelation *c) {
  dbgc *ctx = c->ctx;
  dbgrmmdrh *rh = c->rh;
  dbgrmmdrs *rs = c->rs;
  dbgrmflof_open_file(ctx, &rh->fref, DBGRMFL_READ, 0, kErrExists);
  rh->flags |= DBGRMMD_HF_OPEN;
  // Only the keys are read: the fields are those the caller defined on the handle.
  dbgrmmdrrmd_read_relation_meta_data(ctx, &rh->fref, rh, DBGRMMD_KEYS, DBGRMMD_READ);
  // The root page of a key follows from its slot: slot 0 has DBGRM_FIRST_KEY_PAGE, slot 3 the page
  // three after it.
  for (int k = 0; k < kMaxKeys; ++k) rs->root_dba[k] = DBGRM_FIRST_KEY_PAGE + uint32_t(k);
  dbgrmmdrv_read_version(ctx, &rh->fref, &rs->stored_version);
}

// The metadata is loaded: the handle takes its home and the cache a copy.
void cache_relation(CreateRelation *c) {
  dbgc *ctx = c->ctx;
  kgsmp *gp = c->gp;
  dbgrmmdrh *rh = c->rh;
  dbgrmmdrs *rs = c->rs;
  // dbgrmmdck_create_key refuses a handle without this flag, so keys can be added only after the
  // relation has been created.
  rs->flags |= DBGRMMD_SF_LOADED;
  if (c->althome) {
    // A longer home is cut to 443 characters, which leaves room for the terminating zero.
    size_t n = strnlen(c->althome, sizeof rh->althome - 1);
    memcpy(rh->althome, c->althome, n);
    rh->althome[n] = 0;
    rh->althome_ptr = rh->althome;
  } else {
    rh->althome_ptr = nullptr;
  }
  // The cache gets a record of its own, so later changes to the handle's metadata reach it only
  // through refresh_cached.
  auto *copy = static_cast<dbgrmmdrs *>(kghalf(gp, ctx->heap, sizeof(dbgrmmdrs), 0, 0, "relation handle shared"));
  dbgrmmdf_flatten(ctx, rs, copy);
  rh->cached = copy;
  uintptr_t old = 0;
  if (!dbgrce_create_entry1(ctx, 0, c->up, int16_t(c->uplen), reinterpret_cast<uintptr_t>(copy), &old,
                            c->home_check, c->althome)) {
    // The cache did not take the copy, so it is still owned here. The handle must let go of it
    // before it is freed, or the close that follows would meet a dangling address.
    rh->cached = nullptr;
    free_shared(ctx, copy);
    kgerse(gp);
  }
  // An entry that was replaced under the same name is handed back and freed here.
  if (old) free_shared(ctx, reinterpret_cast<dbgrmmdrs *>(old));
}

// After a failed creation: the file closed, the lock released, the handle
// closed and freed. A relation that exists already is success when the
// caller said so.
int undo_failed_create(CreateRelation *c) {
  // Relies on the flags that the steps set. The file is closed before the lock is released, each
  // in an error frame of its own, so that one failure does not prevent the rest, and the handle
  // goes last because both steps need it.
  dbgc *ctx = c->ctx;
  kgsmp *gp = c->gp;
  dbgrmmdrh *rh = *c->slot;
  if (rh && rh->magic == DBGRMMD_HANDLE_MAGIC) {
    if (rh->flags & DBGRMMD_HF_OPEN) {
      dbgc_protect(ctx, [&] { dbgrmflcf_close_file(ctx, &rh->fref); });
      rh->flags &= ~uint32_t(DBGRMMD_HF_OPEN);
    }
    if (rh->flags & DBGRMMD_HF_LOCKED) {
      dbgc_protect(ctx, [&] { dbgrmlmrl_release_lock(ctx, &rh->lock); });
      rh->flags &= ~uint32_t(DBGRMMD_HF_LOCKED);
    }
    dbgrmmdcra_close_record_access(ctx, c->slot, 1);
  }
  // The newest error sits at index top - 1. Only when that one is "exists already" and the caller
  // allowed it is the stack reset and 1 returned; the handle has been closed either way.
  if ((c->flags & DBGRMMD_CF_EXISTS_OK) && kgetop(gp) > 0 && kgeerr(gp, kgetop(gp) - 1) == kErrExists) {
    kgeres_where(gp, "dbgrmmdcrf_create_relation_full");
    return 1;
  }
  return 0;
}

}  // namespace

extern "C" {

// Takes the handle on which dbgrmmdcf_create_field defined the fields through naming, layout and
// one of four routes: create the file, register without a file, attach to an existing file, or,
// when not stored, no file work. The cache comes last, so it only learns of relations whose route
// succeeded. Returns 1 or 0.
int dbgrmmdcrf_create_relation_full(dbgc *ctx, dbgrmmdrh **slot, const char *name, uint32_t expected_rows,
                                    uint32_t version, uint32_t flags, void *fetch_cb, const char *althome) {
  CreateRelation c{ctx, ctx->gp, slot, name, expected_rows, version, flags, fetch_cb, althome};
  int err = dbgc_protect(ctx, [&] {
    check_name(&c);
    take_handle(&c);
    if (!c.stored) refuse_duplicate_fields(&c);
    lay_out_fields(&c);
    describe_relation(&c);
    if (c.stored && (flags & DBGRMMD_CF_CREATE))
      create_file(&c);
    else if (c.stored && (flags & DBGRMMD_CF_REGISTER))
      c.rs->flags |= DBGRMMD_SF_NOFILE;
    else if (c.attach)
      attach_file(&c);
    cache_relation(&c);
  });
  // The frame context is popped after success and failure alike, and before the undo, which closes
  // the handle that the entry refers to.
  if (c.pushed) dbgrmmd_pop(ctx, c.push);
  if (!err) return 1;
  if (!c.begun) return 0;
  return undo_failed_create(&c);
}

// Adds a key to a loaded relation. The descriptor is filled while still private, then entered in a
// slot, and for an authoritative relation built and written to the file; the cached copy is
// renewed last. Returns 1 also when there is nothing to do, or 0 after the slot has been taken
// back.
int dbgrmmdck_create_key(dbgc *ctx, dbgrmmdrh *rh, const char *name, int16_t count, const char *const *fields,
                         uint32_t kflags) {
  kgsmp *gp = ctx->gp;
  dbgrmkd *kd = nullptr;
  // Stays -1 until a free slot is chosen, which tells the clean-up whether the shared record can
  // have been changed.
  int slot = -1;
  bool raised_cnt = false, pushed = false;
  uint64_t push = 0;
  int err = dbgc_protect(ctx, [&] {
    if (!rh) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
    if (!name) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(3));
    if (!fields) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(5));
    check_name_len(ctx, name);
    dbgrmmd_check_handle(ctx, rh);
    push = dbgrmmd_push(ctx, rh, "dbgrmmdck_create_key");
    dbgrmlm_check_name(ctx, name, 3);
    pushed = true;
    dbgrmmdrs *rs = rh->shared;
    kd = static_cast<dbgrmkd *>(kghalf(gp, ctx->heap, DBGRMMD_KD_SIZE, 1, 0, "key memory"));
    char up[DBGRM_NAME_LEN + 2];
    dbgrmmduc_up_case(name, up);
    memcpy(kd->name, up, strlen(up));
    if (!(rs->flags & DBGRMMD_SF_LOADED)) kgesec0(gp, dbgc_fac(ctx), kErrNotLoaded);
    bool auth = rs->flags & DBGRMMD_SF_AUTHORITATIVE;
    // A relation attached to an existing file has already read its keys from there, so defining
    // them again succeeds without any change.
    if ((rs->flags & DBGRMMD_SF_STORED) && !auth) {
      kghfrf(gp, ctx->heap, kd, "key memory");
      kd = nullptr;
      return;
    }
    if (auth && rh->mode != DBGRMMD_WRITE) kgesec2(gp, dbgc_fac(ctx), kErrMode, KGE_NUM(2), KGE_NUM(rh->mode));
    if (count > kMaxKeys) kgesec3(gp, dbgc_fac(ctx), kErrCount, KGE_NUM(4), KGE_NUM(count), KGE_NUM(kMaxKeys));
    if (count < 1) kgesec3(gp, dbgc_fac(ctx), kErrCount, KGE_NUM(4), KGE_NUM(1), KGE_NUM(count));
    size_t ulen = strlen(up);
    for (int s = 0; s < rs->key_cnt && s < kMaxKeys; ++s) {
      const dbgrmkd *k = rs->keys[s];
      // A slot below key_cnt can be empty; its key_obj is -1 and its name no longer counts.
      if (!k || rs->key_obj[s] == -1) continue;
      if (strnlen(k->name, DBGRM_NAME_LEN) == ulen && memcmp(k->name, up, ulen) == 0) {
        if (!(kflags & DBGRMMD_KF_EXISTS_OK)) kgesec2(gp, dbgc_fac(ctx), kErrKeyExists, KGE_NUM(3), KGE_TXT(up, ulen));
        kghfrf(gp, ctx->heap, kd, "key memory");
        kd = nullptr;
        return;
      }
    }
    uint32_t total = 0;
    for (int i = 0; i < count; ++i) {
      int16_t pos = -1;
      // With no owner passed, only fields of this relation and pseudo-fields resolve. The
      // pseudo-fields come back negative and are refused by the range check that follows.
      dbgrmmdff_find_field_full(ctx, fields[i], rh, &pos, nullptr);
      if (pos < 0 || pos >= rs->field_cnt) kgesec3(gp, dbgc_fac(ctx), kErrPosition, KGE_NUM(5), KGE_NUM(i), KGE_NUM(0));
      const dbgrmmdfd *fd = rs->fields[pos];
      if (fd->type == DBGRM_T_RAW || fd->type == DBGRM_T_BFILE) kgesec1(gp, dbgc_fac(ctx), kErrType, KGE_NUM(fd->type));
      // One extra byte is counted per field: widths 8 and 30 make 9 + 31 = 40.
      total += uint32_t(uint16_t(fd->len)) + 1;
      if (total > DBGRMMD_MAX_KEY_TOTAL)
        kgesec3(gp, dbgc_fac(ctx), kErrKeyTotal, KGE_NUM(5), KGE_NUM(total), KGE_NUM(DBGRMMD_MAX_KEY_TOTAL));
      for (int j = 0; j < i; ++j)
        if (kd->fidx[j] == pos) kgesec0(gp, dbgc_fac(ctx), kErrDup);
      kd->fidx[i] = pos;
    }
    kd->cnt = count;
    // The lowest free slot is taken, so the place of a removed key is used again.
    for (int s = 0; s < kMaxKeys && slot < 0; ++s)
      if (rs->key_obj[s] == -1) slot = s;
    if (slot < 0) kgesec2(gp, dbgc_fac(ctx), kErrKeySlots, KGE_NUM(3), KGE_NUM(kMaxKeys));
    // Object numbers are 16-bit signed and never reused within the record, so running out is
    // treated as an internal error instead of wrapping round.
    if (rs->nxt_key_obj >= DBGRMMD_KEY_OBJ_MAX)
      kgesin(gp, dbgc_fac(ctx), "dbgrmmd_ck1", 1, KGE_NUM(rs->nxt_key_obj));
    rs->keys[slot] = kd;
    // Two bounds of the key and 12 bytes: a total of 40 gives 92, and the largest total, 2038,
    // gives 4088, well inside 16 bits.
    rs->range_size[slot] = uint16_t(2 * total + 12);
    // The count grows only when the slot lies at its end. Filling a gap further down leaves it
    // alone, and raised_cnt remembers which it was for the clean-up.
    if (slot == rs->key_cnt) {
      ++rs->key_cnt;
      raised_cnt = true;
    }
    kd->obj = ++rs->nxt_key_obj;
    rs->key_obj[slot] = kd->obj;
    if (auth) {
      // The key's entries are built before the key list is written, so the file does not name a
      // key that has not been populated.
      dbgrmblpk_populate_key(ctx, rh, slot, kd->obj);
      dbgrmmdwrmd_write_relation_meta_data(ctx, &rh->fref, rh, DBGRMMD_KEYS);
    }
    refresh_cached(ctx, rh);
  });
  if (pushed) dbgrmmd_pop(ctx, push);
  if (!err) return 1;
  // Takes the slot back only if it holds this call's descriptor; a failure before the slot was
  // filled leaves the record as it was. The object number is not returned, so the next key gets a
  // higher one.
  if (rh && rh->magic == DBGRMMD_HANDLE_MAGIC && slot >= 0 && rh->shared->keys[slot] == kd && kd) {
    dbgrmmdrs *rs = rh->shared;
    rs->keys[slot] = nullptr;
    rs->key_obj[slot] = -1;
    rs->range_size[slot] = 0;
    if (raised_cnt) --rs->key_cnt;
  }
  if (kd) kghfrf(gp, ctx->heap, kd, "key memory");
  return 0;
}


// The answer starts as "damaged" and is changed only by evidence, so a file that cannot be opened
// or whose page is unusable needs no branch of its own.
dbgrmmd_hdr dbgrmmdhs_header_state(dbgc *ctx, const char *name, const char *althome) {
  kgsmp *gp = ctx->gp;
  int32_t top = kgetop(gp);
  dbgrmmd_hdr state = DBGRMMD_HDR_DAMAGED;
  dbgrmflfr fr;
  memset(&fr, 0, sizeof fr);
  void *raw = dbgc_stack_alloc(ctx, DBGRMMD_PAGEBUF, "header page");
  // The page is read at the aligned address inside the larger buffer, but the free at the end must
  // be given the raw one.
  uint8_t *buf = dbgrm_page_align(raw);
  dbgc_protect(ctx, [&] {
    char up[DBGRM_NAME_LEN + 2];
    dbgrmmduc_up_case(name, up);
    dbgrmflcfr_create_file_reference(ctx, up, &fr, nullptr, DBGR_SVC_METADATA, althome);
    dbgrmflof_open_file(ctx, &fr, DBGRMFL_READ, 0, DBGRM_ERR_EXISTS);
    dbgrmblpd pd{buf, 0, DBGRM_KIND_META, DBGRMBL_TOLERATE};
    int32_t before = kgetop(gp);
    if (dbgc_protect(ctx, [&] { dbgrmblgp_get_page(ctx, &fr, &pd); })) {
      // A file that ends before page 0 does is an unfinished creation; any other read error leaves
      // the state at "damaged".
      if (kge::raised_since(gp, before, DBGRF_ERR_EOF) || kge::raised_since(gp, before, DBGRF_ERR_SHORTRB))
        state = DBGRMMD_HDR_UNFINISHED;
      return;
    }
    dbgrmfh h;
    memcpy(&h, buf, sizeof h);
    if (pd.flags & DBGRMBL_UNUSABLE) return;
    state = h.magic == 0 && h.version == 0 ? DBGRMMD_HDR_UNFINISHED : DBGRMMD_HDR_SOUND;
  });
  if (fr.flags & DBGRMFL_OPEN) dbgc_protect(ctx, [&] { dbgrmflcf_close_file(ctx, &fr); });
  dbgc_stack_free(ctx, raw);
  // Whatever was raised on the way, by the close as well, is dropped back to the level at entry:
  // the caller gets only the state.
  kge::drop_to(gp, top);
  return state;
}

}  // extern "C"
