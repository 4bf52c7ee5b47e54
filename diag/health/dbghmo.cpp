// Health-check objects: memory callbacks, information lists and message
// groups. Lists and groups are one object and one fixed array each; they
// never grow.
#include "diag/health/dbghmo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "diag/core/dbgcfr.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripup.h"
#include "diag/repository/catalog/dbgruinv.h"
#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/upkeep/dbgrupx.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/engine/dbgrmsd.h"
#include "diag/repository/engine/dbgrmx.h"
#include "diag/repository/file/dbgrf.h"
#include "diag/repository/file/dbgrfr.h"
#include "kernel/kgg.h"
#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "platform/nls/lms.h"
#include "platform/nls/lx.h"

namespace {

using dbgcfr::framed;
using dbgcfr::gp;

// Raises through kgesec1 and never returns. The callers lean on that: they use a pointer straight
// after its null test, with no else branch. The same holds for no_alloc and too_long below.
[[noreturn]] void null_arg(dbgc *ctx, const char *name) {
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NULL_ARG, KGE_STR(name));
  __builtin_unreachable();
}
[[noreturn]] void no_alloc(dbgc *ctx) {
  kgesec0(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NO_ALLOC);
  __builtin_unreachable();
}
// The value may be null, as when only a length was passed, so an empty text takes its place in the
// error. Both texts go out with explicit lengths because neither has to end in a zero byte:
// dbghmo_infolist_construct_object passes slices out of the middle of a longer text.
[[noreturn]] void too_long(dbgc *ctx, const char *name, size_t nlen, const char *value, size_t vlen) {
  kgesec3(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_TOO_LONG, KGE_TXT(name, nlen), KGE_TXT(value ? value : "", vlen),
          KGE_NUM(DBGHM_VALUE_MAX));
  __builtin_unreachable();
}

// Exact match of a stored name with a terminated one.
bool name_eq(const dbghm_text32 &n, const char *name, size_t len) {
  return n.len == len && memcmp(n.text, name, len) == 0;
}

// Linear search over the used entries only. add_text does not refuse a name that is already
// present, so with duplicates the first entry added is the one that gets and updates reach.
// Returns null when no name matches; the caller turns that into an error.
dbghmm_inforec *find(dbghmo_infolist *obj, const char *name) {
  size_t len = strlen(name);
  for (uint32_t i = 0; i < obj->num_used; ++i)
    if (name_eq(obj->recs[i].name, name, len)) return &obj->recs[i];
  return nullptr;
}

// Adds without a frame of its own.
void add_text(dbgc *ctx, dbghmo_infolist *obj, const char *name, size_t nlen, const char *value, size_t vlen,
              uint32_t hashed) {
  if (obj->num_used >= obj->num_alloc) kgesec0(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_IFL_FULL);
  // A name fills its field with its zero byte at most.
  if (vlen > DBGHM_VALUE_MAX || nlen >= DBGHM_NAME_SIZE) too_long(ctx, name, nlen, value, vlen);
  dbghmm_inforec *e = &obj->recs[obj->num_used];
  // Clearing the whole entry supplies the zero bytes behind name and value. dbghmo_get_hash_code
  // compares names with strcmp and depends on that terminator.
  memset(e, 0, sizeof *e);
  // The entry takes the list's current id. If the list gets its id later, dbghmo_infolist_set_id
  // carries it into the entries already present.
  e->info_id = obj->info_id;
  memcpy(e->name.text, name, nlen);
  e->name.len = uint16_t(nlen);
  e->value.len = uint16_t(vlen);
  // A value of length 0 is stored as a flagged entry and not refused. get_entry later raises on
  // that flag, so an empty value can be added and updated but not read back.
  if (vlen == 0)
    e->flags = DBGHMO_IFL_EMPTY;
  else
    memcpy(e->value.text, value, vlen);
  // Only the exact value 1 marks the entry as hashed. The mark decides whether the entry counts in
  // dbghmo_get_hash_code and dbghmo_compare_ifl_objects, and so whether it helps to tell one
  // finding from another.
  if (hashed == 1) e->flags |= DBGHMO_IFL_HASHED;
  e->type = obj->type;
  ++obj->num_used;
}

// Lookup for the two getters: it returns an entry that holds a value, or raises. The result is
// never null.
dbghmm_inforec *get_entry(dbgc *ctx, dbghmo_infolist *obj, const char *name) {
  dbghmm_inforec *e = find(obj, name);
  if (!e) kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NO_PARAM, KGE_STR(name));
  // This test must come before the one for empty. dbghmo_infolist_mark_uninitialized sets its flag
  // only on entries that are already empty, so such an entry carries both flags, and in the other
  // order the uninitialized error would never be raised.
  if (e->flags & DBGHMO_IFL_UNINIT) kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_UNINIT, KGE_STR(name));
  if (e->flags & DBGHMO_IFL_EMPTY) kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_EMPTY, KGE_STR(name));
  return e;
}

// Allocates the list and its array as two blocks. Both are asked for zeroed, which is what makes
// num_used start at 0 and recs start as null. The callback's result is used at once, so the
// callback must raise on failure and not return null.
dbghmo_infolist *alloc_list(dbgc *ctx, uint32_t type, uint32_t nameid, uint32_t cap, dbghmo_alloc_cbf *alloc) {
  auto *obj = static_cast<dbghmo_infolist *>(alloc(ctx, sizeof(dbghmo_infolist), 1, "dbghmo:ifo:alloc"));
  obj->type = type;
  obj->nameid = nameid;
  // With a capacity of 0 there is no array and num_alloc stays 0. Such a list can be freed, and
  // the first add to it is refused as full.
  if (cap) {
    obj->recs = static_cast<dbghmm_inforec *>(
        alloc(ctx, size_t(cap) * sizeof(dbghmm_inforec), 1, "dbghmo:ifo:alloc: recp"));
    obj->num_alloc = cap;
  }
  return obj;
}

}  // namespace

extern "C" {

// The standard allocation callback, drawing on the context's heap. Memory is zeroed only when zero
// is exactly 1. What it returns must go back through dbghmo_free, which names the same heap.
void *dbghmo_alloc(dbgc *ctx, size_t size, uint32_t zero, const char *comment) {
  return kghalf(gp(ctx), ctx->heap, size, zero == 1, 0, comment);
}

void dbghmo_free(dbgc *ctx, void *mem, const char *comment) { kghfrf(gp(ctx), ctx->heap, mem, comment); }

// The buffer needs at least 21 bytes: the largest 64-bit value, 18446744073709551615, has 20
// digits, and one more byte holds the zero. The result is the number of digits without that zero,
// so 42 gives 2.
uint32_t dbghmo_ub8totext(char *buf, uint64_t value) {
  return uint32_t(snprintf(buf, 21, "%llu", (unsigned long long)value));
}

// ---------------------------------------------------------------------------
// Information lists.

int dbghmo_infolist_allocate_object(dbgc *ctx, uint32_t type, uint32_t nameid, uint32_t num_alloc,
                                    dbghmo_alloc_cbf *alloc, dbghmo_infolist **out) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!out) null_arg(ctx, "infolist_objpp");
    *out = alloc_list(ctx, type, nameid, num_alloc, alloc);
  });
}

// Frees the array before the object, because the pointer to the array lives in the object. The
// caller's pointer is set to null afterwards, so a second call finds no list and returns without
// doing anything.
int dbghmo_infolist_free_object(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_infolist **objpp) {
  return framed(ctx, [&] {
    if (!freef) null_arg(ctx, "free_funcp");
    if (!objpp) null_arg(ctx, "infolist_objpp");
    dbghmo_infolist *obj = *objpp;
    if (!obj) return;
    if (obj->recs) freef(ctx, obj->recs, "dbghmo info free recp");
    freef(ctx, obj, "dbghmo info free obj");
    *objpp = nullptr;
  });
}

// Stamps the id on the list and on the entries in use. Entries added afterwards take it from the
// list in add_text, so list and entries agree whichever comes first.
int dbghmo_infolist_set_id(dbgc *ctx, dbghmo_infolist *obj, uint64_t info_id) {
  (void)ctx;
  obj->info_id = info_id;
  for (uint32_t i = 0; i < obj->num_used; ++i) obj->recs[i].info_id = info_id;
  return 1;
}

int dbghmo_infolist_param_add_text(dbgc *ctx, dbghmo_infolist *obj, const char *name, const char *value,
                                   uint16_t vlen, uint32_t hashed) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "infolist_objp");
    if (!name) null_arg(ctx, "param_name");
    add_text(ctx, obj, name, uint16_t(strlen(name)), value, vlen, hashed);
  });
}

// Numbers are stored as decimal text in the same value field as text parameters, so a number can
// also be read with dbghmo_infolist_param_get_text. For example, the 4-byte value 300 is stored as
// "300" with length 3.
int dbghmo_infolist_param_add_number(dbgc *ctx, dbghmo_infolist *obj, const char *name, uint32_t kind,
                                     const void *valuep, uint32_t hashed) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "infolist_objp");
    if (!name) null_arg(ctx, "param_namep");
    if (!valuep) null_arg(ctx, "param_valuep");
    uint64_t v;
    if (kind == DBGHMO_NUM_UB4) {
      uint32_t w;
      // The value is copied bytewise, so valuep needs no particular alignment. The kind decides
      // whether 4 or 8 bytes are read from it and must agree with what the caller points at.
      memcpy(&w, valuep, 4);
      v = w;
    } else if (kind == DBGHMO_NUM_UB8) {
      memcpy(&v, valuep, 8);
    } else {
      kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NUM_KIND, KGE_NUM(kind));
    }
    char buf[24];
    uint32_t n = dbghmo_ub8totext(buf, v);
    add_text(ctx, obj, name, uint16_t(strlen(name)), buf, n, hashed);
  });
}

// Copies the value without a terminating zero and reports its length through vlen, which is output
// only. The caller's buffer needs room for DBGHM_VALUE_MAX bytes, as its size is not passed in.
int dbghmo_infolist_param_get_text(dbgc *ctx, dbghmo_infolist *obj, const char *name, char *value,
                                   uint16_t *vlen) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "infolist_objp");
    if (!name) null_arg(ctx, "param_namep");
    if (!vlen) null_arg(ctx, "param_text_valuelen");
    dbghmm_inforec *e = get_entry(ctx, obj, name);
    // A stored length is cut to the field's maximum before it is used as a copy length. An entry's
    // length then cannot carry the read past its own text.
    uint16_t n = e->value.len <= DBGHM_VALUE_MAX ? e->value.len : uint16_t(DBGHM_VALUE_MAX);
    memcpy(value, e->value.text, n);
    *vlen = n;
  });
}

int dbghmo_infolist_param_get_number(dbgc *ctx, dbghmo_infolist *obj, const char *name, uint32_t kind,
                                     void *valuep) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "infolist_objp");
    if (!name) null_arg(ctx, "param_namep");
    if (!valuep) null_arg(ctx, "param_valuep");
    dbghmm_inforec *e = get_entry(ctx, obj, name);
    char buf[DBGHM_VALUE_SIZE + 1];
    uint16_t n = e->value.len <= DBGHM_VALUE_MAX ? e->value.len : uint16_t(DBGHM_VALUE_MAX);
    memcpy(buf, e->value.text, n);
    // The stored value is not required to end in a zero byte, and sscanf and strtoull both need
    // one. The buffer is therefore larger than the longest value.
    buf[n] = 0;
    if (kind == DBGHMO_NUM_UB4) {
      unsigned int w = 0;
      // A value that does not start with a number reads as 0 and raises no error. Text after the
      // digits is ignored, so "12ab" reads as 12. The 8-byte branch treats such values the same
      // way through strtoull.
      if (sscanf(buf, "%u", &w) != 1) w = 0;
      uint32_t w32 = w;
      memcpy(valuep, &w32, 4);
    } else if (kind == DBGHMO_NUM_UB8) {
      uint64_t v = strtoull(buf, nullptr, 10);
      memcpy(valuep, &v, 8);
    } else {
      kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NUM_KIND, KGE_NUM(kind));
    }
  });
}

// Replaces the value of an existing parameter and never adds one: an unknown name is an error. The
// lengths are tested first, so a refused update leaves the old value in place.
int dbghmo_infolist_param_update_text(dbgc *ctx, dbghmo_infolist *obj, const char *name, const char *value,
                                      uint16_t vlen) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "infolist_objp");
    if (!name) null_arg(ctx, "param_name");
    size_t nlen = strlen(name);
    if (vlen > DBGHM_VALUE_MAX || nlen >= DBGHM_NAME_SIZE) too_long(ctx, name, nlen, value, vlen);
    // The whole name must match, as for a get.
    dbghmm_inforec *e = find(obj, name);
    if (!e) kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NO_PARAM, KGE_STR(name));
    // Once dbghmo_infolist_mark_uninitialized has flagged an entry, an update no longer repairs
    // it; this raises an internal error. Values have to be filled in before the list is marked.
    if (e->flags & DBGHMO_IFL_UNINIT)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbghmo_infolist_param_update_text-1", 1, KGE_TXT(e->name.text, e->name.len));
    e->value.len = vlen;
    // The empty flag must follow the length in both directions. Without clearing it, get_entry
    // would go on refusing a parameter that now has a value.
    if (vlen == 0) {
      e->flags |= DBGHMO_IFL_EMPTY;
    } else {
      memcpy(e->value.text, value, vlen);
      e->flags &= ~DBGHMO_IFL_EMPTY;
    }
    // Ends the new value where a longer old one may still lie behind it. If "abcdef" is replaced
    // by "xy", the bytes are "xy", a zero, then "def"; the length of 2 and this zero keep the rest
    // out of sight.
    e->value.text[vlen] = 0;
  });
}

// Entries that are still empty at this point become uninitialized ones, which changes the error a
// get raises for them and closes them to updates. Entries with a value are untouched.
int dbghmo_infolist_mark_uninitialized(dbgc *ctx, dbghmo_infolist *obj) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "infolist_objp");
    for (uint32_t i = 0; i < obj->num_used; ++i)
      if (obj->recs[i].flags & DBGHMO_IFL_EMPTY) obj->recs[i].flags |= DBGHMO_IFL_UNINIT;
  });
}

// Writes the list as "name=value;name=value" into one new block. It has no frame of its own, so
// errors pass to the caller's frame. Names and values are copied as they stand; one that contains
// '=' or ';' cannot be read back by dbghmo_infolist_construct_object.
int dbghmo_infolist_get_textvalue_object(dbgc *ctx, dbghmo_infolist *obj, dbghmo_alloc_cbf *alloc,
                                         char **text, uint32_t *len) {
  if (!alloc) no_alloc(ctx);
  if (!text) null_arg(ctx, "params_text_valuepp");
  if (!len) null_arg(ctx, "params_text_valuel");
  if (!obj) null_arg(ctx, "infolist_objp");
  uint32_t total = 0;
  // The 2 extra bytes per entry pay for '=' and for the ';' behind it. The last entry has no ';',
  // so its spare byte is the terminating zero, supplied by the zeroed allocation. For a=1 and b=2
  // the total is 4 + 4 = 8: seven characters of "a=1;b=2" and the zero. The reported length counts
  // that zero.
  for (uint32_t i = 0; i < obj->num_used; ++i) total += obj->recs[i].name.len + obj->recs[i].value.len + 2u;
  char *out = static_cast<char *>(alloc(ctx, total, 1, "dbghmo:ifo:list:textvalue"));
  *len = total;
  char *p = out;
  for (uint32_t i = 0; i < obj->num_used; ++i) {
    const dbghmm_inforec &e = obj->recs[i];
    memcpy(p, e.name.text, e.name.len);
    p += e.name.len;
    *p++ = '=';
    memcpy(p, e.value.text, e.value.len);
    p += e.value.len;
    if (i + 1 < obj->num_used) *p++ = ';';
  }
  *text = out;
  return 1;
}

// Checks the grammar name=value;name=value with a four-state scan and counts the pairs. Names and
// values need at least one character, and neither may hold '='. On a bad text it raises, so a
// return means the count is usable. Field lengths are not tested here.
int dbghmo_infolist_validate_text(dbgc *ctx, uint32_t type, uint32_t nameid, const char *text, uint32_t len,
                                  uint32_t *num_params) {
  (void)type;
  (void)nameid;
  if (!text) null_arg(ctx, "params_text_valuep");
  if (!num_params) null_arg(ctx, "num_params");
  *num_params = 0;
  enum { kNameStart, kName, kValueStart, kValue } st = kNameStart;
  // An empty text is refused from the start; there is no way to write a list without entries in
  // this form.
  bool bad = len == 0;
  for (uint32_t i = 0; i < len && !bad; ++i) {
    char c = text[i];
    switch (st) {
      case kNameStart:
        // The state moves on even for a bad character. That does no harm, since the loop ends as
        // soon as bad is set and the text is refused whatever the state.
        if (c == '=' || c == ';') bad = true;
        st = kName;
        break;
      case kName:
        if (c == ';') bad = true;
        if (c == '=') st = kValueStart;
        break;
      case kValueStart:
        if (c == '=' || c == ';') bad = true;
        st = kValue;
        break;
      case kValue:
        if (c == '=') bad = true;
        // A ';' completes a pair, and the last pair is counted after the loop. For "a=1;b=2" the
        // ';' makes the count 1 and the end of text makes it 2.
        if (c == ';') ++*num_params, st = kNameStart;
        break;
    }
  }
  // The text must stop inside a value. "a=1;" stops where a name should start, "a=" where a value
  // should start and "a" inside a name, so all three are refused.
  if (bad || st != kValue) kgesec0(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_BAD_TEXT);
  ++*num_params;
  return 1;
}

// Builds a list from text in two passes over the same parser: the first only measures, the second
// allocates and adds. The count from the validation becomes the capacity, so the list is exactly
// full and no add can fail for space. Every entry is marked as hashed.
int dbghmo_infolist_construct_object(dbgc *ctx, uint32_t type, uint32_t nameid, const char *text, uint32_t len,
                                     dbghmo_alloc_cbf *alloc, dbghmo_infolist **out) {
  if (!alloc) no_alloc(ctx);
  if (!text) null_arg(ctx, "num_params");
  if (!out) null_arg(ctx, "infolist_objpp");
  uint32_t count = 0;
  dbghmo_infolist_validate_text(ctx, type, nameid, text, len, &count);
  // Lengths are checked before anything is allocated, so a refused text
  // leaves nothing behind.
  for (int pass = 0; pass < 2; ++pass) {
    dbghmo_infolist *obj = pass ? alloc_list(ctx, type, nameid, count, alloc) : nullptr;
    uint32_t i = 0;
    // The search for '=' has no bound of its own; it relies on the validation having shown that
    // each name is followed by one. For "ab=1;c=23" the first pair has n0 = 0, v0 = 3, nlen = 2
    // and vlen = 1, and the second has n0 = 5, v0 = 7, nlen = 1 and vlen = 2.
    while (i < len) {
      uint32_t n0 = i;
      while (text[i] != '=') ++i;
      uint32_t v0 = ++i;
      while (i < len && text[i] != ';') ++i;
      uint32_t nlen = v0 - 1 - n0, vlen = i - v0;
      if (!pass) {
        if (vlen > DBGHM_VALUE_MAX || nlen >= DBGHM_NAME_SIZE) too_long(ctx, text + n0, nlen, text + v0, vlen);
      } else {
        add_text(ctx, obj, text + n0, nlen, text + v0, vlen, 1);
      }
      // Steps over the ';'. After the last pair it moves i to one past len, which ends the loop.
      ++i;
    }
    if (pass) *out = obj;
  }
  return 1;
}

// Decides whether two lists describe the same thing. Type, name id and number of entries must
// agree; then each hashed entry of the first list needs an entry in the second with the same name
// and value, in whatever position. Entries of the first list that are not hashed are passed over.
void dbghmo_compare_ifl_objects(const dbghmo_infolist *a, const dbghmo_infolist *b, uint32_t *equal) {
  *equal = 0;
  if (a->type != b->type || a->nameid != b->nameid || a->num_used != b->num_used) return;
  // Two empty lists of the same type and name id are equal. This needs its own case because the
  // rule at the end demands at least one hashed match.
  if (a->num_used == 0) {
    *equal = 1;
    return;
  }
  bool any = false;
  for (uint32_t i = 0; i < a->num_used; ++i) {
    const dbghmm_inforec &e = a->recs[i];
    if (!(e.flags & DBGHMO_IFL_HASHED)) continue;
    bool found = false;
    for (uint32_t j = 0; j < b->num_used && !found; ++j) {
      const dbghmm_inforec &f = b->recs[j];
      found = f.name.len == e.name.len && memcmp(f.name.text, e.name.text, e.name.len) == 0 &&
              f.value.len == e.value.len && memcmp(f.value.text, e.value.text, e.value.len) == 0;
    }
    if (!found) return;
    any = true;
  }
  *equal = any ? 1 : 0;
}

// Reads the information rows of one owner into a new list. num_alloc is a hard limit: if a further
// row turns up once the array is full, the call fails and does not return a shortened list.
int dbghmo_read_ifl_obj_byid(dbgc *ctx, uint64_t info_id, uint32_t type, uint32_t nameid, uint32_t num_alloc,
                             dbghmo_alloc_cbf *alloc, dbghmo_infolist **out) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!out) null_arg(ctx, "ifl_objpp");
    // The list is handed out before the scan starts. If the scan raises, the caller still holds
    // the object and can free it, as same_finding does; num_used is still 0 at that point.
    dbghmo_infolist *obj = alloc_list(ctx, type, nameid, num_alloc, alloc);
    *out = obj;
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "info_id = :1");
    dbgrippred_add_bind(ctx, &pred, &info_id, 8, DBGRM_T_SEQ, 1);
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    dbghmm_inforec row;
    uint32_t n = 0;
    bool full = false;
    // Errors are caught here so that the iterator is stopped on every path. The error, or the one
    // for too many rows, is raised only after that.
    int err = dbgc_protect(ctx, [&] {
      for (;;) {
        if (!dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_INFO, nullptr, DBGRIP_MODE_READ, &row, &pred))
          kgerse(gp(ctx));
        if (it.flags & DBGRIPIT_EOD) break;
        // Tested after a row has been fetched, so a result that fills the array exactly is
        // accepted. With a capacity of 3, three rows succeed and the fourth sets full.
        if (n >= obj->num_alloc) {
          full = true;
          break;
        }
        dbghmm_inforec &e = obj->recs[n++];
        memset(&e, 0, sizeof e);
        e.info_id = row.info_id;
        // Stored lengths are trusted no further than their fields.
        e.name.len = row.name.len < DBGHM_NAME_SIZE ? row.name.len : uint16_t(DBGHM_NAME_SIZE - 1);
        memcpy(e.name.text, row.name.text, e.name.len);
        e.value.len = row.value.len <= DBGHM_VALUE_MAX ? row.value.len : uint16_t(DBGHM_VALUE_MAX);
        memcpy(e.value.text, row.value.text, e.value.len);
        e.type = row.type;
        e.flags = row.flags;
      }
    });
    dbgripsit_stop_iterator_p(ctx, &it);
    if (err) kgerse(gp(ctx));
    if (full) kgesec0(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_IFL_ROWS);
    obj->num_used = n;
    obj->info_id = info_id;
  });
}

// ---------------------------------------------------------------------------
// Message groups.

namespace {

// Creates a group with room for num messages. A count of 0 is an error, so callers that may have
// no messages must test first, as dbghmo_read_fdg_object_by_id does for damage messages.
dbghmo_msgobj *alloc_msgobj(dbgc *ctx, uint16_t num, dbghmo_alloc_cbf *alloc) {
  if (num == 0) kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_ZERO_COUNT, KGE_STR("num_msgs"));
  auto *obj = static_cast<dbghmo_msgobj *>(alloc(ctx, sizeof(dbghmo_msgobj), 1, "dbghmo: message object allocation"));
  obj->recs = static_cast<dbghmm_msgrec *>(alloc(ctx, size_t(num) * sizeof(dbghmm_msgrec), 1, "dbghmo: msg recs allocate"));
  obj->num_alloc = num;
  return obj;
}

// Common end of the two group reads. The owner's id is taken from the last record read, and is 0
// when no row was found. The message handle is cleared, so dbghmo_format_msgrec opens one itself.
void finish_msgobj(dbghmo_msgobj *obj, uint64_t grpid, uint32_t n) {
  obj->num_used = n;
  obj->grpid = grpid;
  obj->objid = n ? obj->recs[n - 1].objid : 0;
  obj->msgh = nullptr;
}

}  // namespace

int dbghmo_message_allocate_object(dbgc *ctx, uint16_t num_msgs, dbghmo_alloc_cbf *alloc, dbghmo_msgobj **out) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!out) null_arg(ctx, "msg_objpp");
    *out = alloc_msgobj(ctx, num_msgs, alloc);
  });
}

// Adds one message with up to DBGHMO_MSG_ARGS arguments. args and lens go together: if either is
// null, the message is stored without arguments. A null element leaves its argument empty and does
// not shift the later ones.
int dbghmo_message_add_msg(dbgc *ctx, uint32_t msgno, const char *const *args, const uint16_t *lens,
                           dbghmo_msgobj *obj) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "msg_objp");
    if (obj->num_used >= obj->num_alloc) kgesec0(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_MSG_FULL);
    // Every argument is checked before the entry is touched.
    for (uint32_t a = 0; a < DBGHMO_MSG_ARGS && args && lens; ++a)
      if (args[a] && lens[a] > DBGHM_VALUE_MAX) {
        char name[8];
        snprintf(name, sizeof name, "arg%u", a + 1);
        too_long(ctx, name, strlen(name), args[a], lens[a]);
      }
    dbghmm_msgrec *e = &obj->recs[obj->num_used];
    // Clearing the record gives each argument a zero byte behind its text and leaves skipped
    // arguments with length 0. The owner, group and sequence fields stay 0 until
    // dbghmo_message_initialize_object fills them.
    memset(e, 0, sizeof *e);
    e->msgno = msgno;
    for (uint32_t a = 0; a < DBGHMO_MSG_ARGS && args && lens; ++a) {
      if (!args[a]) continue;
      memcpy(e->args[a].text, args[a], lens[a]);
      e->args[a].len = lens[a];
    }
    ++obj->num_used;
  });
}

// Stamps owner id, group id and position on the messages in use. It has to run after the last add
// and before the records are written: a message added later would keep zeros. The positions count
// from 0 in the order of adding.
int dbghmo_message_initialize_object(dbgc *ctx, uint64_t objid, uint64_t grpid, uint32_t reserved,
                                     dbghmo_msgobj *obj) {
  (void)ctx;
  (void)reserved;
  obj->objid = objid;
  obj->grpid = grpid;
  for (uint32_t i = 0; i < obj->num_used; ++i) {
    obj->recs[i].objid = objid;
    obj->recs[i].msgid = grpid;
    obj->recs[i].seqno = i;
  }
  return 1;
}

int dbghmo_message_free_object(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_msgobj **objpp) {
  return framed(ctx, [&] {
    if (!freef) null_arg(ctx, "free_funcp");
    if (!objpp) null_arg(ctx, "msg_objpp");
    dbghmo_msgobj *obj = *objpp;
    if (!obj) return;
    if (obj->recs) freef(ctx, obj->recs, "dbghmo msgobj recp");
    freef(ctx, obj, "dbghmo msgobjp");
    *objpp = nullptr;
  });
}

// Reads at most num_msgs messages of a group. Unlike the list read, it stops quietly when the
// array is full, and it accepts fewer rows than asked for; num_used tells how many came. The group
// is handed out before the scan, so the caller can free it after a failure.
int dbghmo_read_msgobj_bygrpid(dbgc *ctx, uint64_t grpid, uint16_t num_msgs, dbghmo_alloc_cbf *alloc,
                               dbghmo_msgobj **out) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!out) null_arg(ctx, "msg_objpp");
    dbghmo_msgobj *obj = alloc_msgobj(ctx, num_msgs, alloc);
    *out = obj;
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "msgid = :1");
    dbgrippred_add_bind(ctx, &pred, &grpid, 8, DBGRM_T_SEQ, 1);
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    uint32_t n = 0;
    // The iterator keeps one record buffer for the whole scan.
    dbghmm_msgrec row;
    int err = dbgc_protect(ctx, [&] {
      while (n < obj->num_alloc) {
        if (!dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_MSG, nullptr, DBGRIP_MODE_READ, &row, &pred))
          kgerse(gp(ctx));
        if (it.flags & DBGRIPIT_EOD) break;
        memcpy(&obj->recs[n++], &row, sizeof row);
      }
    });
    dbgripsit_stop_iterator_p(ctx, &it);
    if (err) kgerse(gp(ctx));
    finish_msgobj(obj, grpid, n);
  });
}

// Reads a group through an iterator and predicate that belong to the caller. dbghmm_ready_itcx is
// called on it at the end, so the caller can use it for the next group. Here a short result is
// treated as suspicious, while dbghmo_read_msgobj_bygrpid simply accepts it.
int dbghmo_read_msgobj_mt_bygrpid(dbgc *ctx, uint64_t grpid, uint16_t num_msgs, dbghmo_alloc_cbf *alloc,
                                  dbghmo_msgobj **out, dbgripitcx *itcx, dbgrippred *pred) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!out) null_arg(ctx, "msg_objpp");
    if (!itcx) null_arg(ctx, "msg_itcxp");
    dbghmo_msgobj *obj = alloc_msgobj(ctx, num_msgs, alloc);
    *out = obj;
    uint32_t n = 0;
    bool rescanned = false;
    for (;;) {
      if (!dbgrip_relation_iterator(ctx, itcx, DBGHMM_RID_MSG, nullptr, DBGRIP_MODE_READ, nullptr, pred))
        kgerse(gp(ctx));
      if (!(itcx->flags & DBGRIPIT_EOD)) {
        // No row buffer is passed to the iterator, so the row is taken from the iterator's own
        // buffer and has to be copied before the next fetch.
        memcpy(&obj->recs[n++], itcx->buf, sizeof(dbghmm_msgrec));
        if (n >= obj->num_alloc) break;
        continue;
      }
      if (n >= obj->num_alloc) break;
      if (!rescanned) {
        // Rows may still have been on their way in: one more scan.
        rescanned = true;
        // The second scan starts from the beginning, so the rows already gathered are dropped.
        // With 3 expected and 2 found, going on from n = 2 would store the first row a second
        // time.
        n = 0;
        dbghmm_ready_itcx(itcx);
        continue;
      }
      // The second scan was short as well. The state of the iterator and its file is dumped and a
      // soft error recorded, and the read then ends with the rows it has. The caller sees success
      // with num_used below the number asked for.
      dbgripditcx_dump_itcx(ctx, itcx);
      if (itcx->rh) dbgrmsddb_dump_bucket(ctx, itcx->rh);
      uint64_t push = 0;
      bool pushed = dbgecPushPtr_int(ctx, 0x01060019u, itcx->rh,
                                     "FILE:dbghmo LINE:2942 FUNCTION:dbghmo_read_msgobj_mt_bygrpid() ID:dbgec*", &push);
      if (itcx->rh) dbgrmbldf_dump_file(ctx, itcx->rh);
      kgesoftnmierr(gp(ctx), dbgc_fac(ctx), "dbghmo_read_msgobj_mt_bygrpid", 1, KGE_NUM(grpid));
      if (pushed) dbgecPop(ctx, push);
      break;
    }
    dbghmm_ready_itcx(itcx);
    finish_msgobj(obj, grpid, n);
  });
}

// ---------------------------------------------------------------------------
// Formatting.

namespace {

// Bounded output for dbghmo_sprintf that works in whole characters of the session's character set.
// room leaves out the terminating zero, and pos never goes beyond room, so out[pos] can always
// take that zero.
struct Expander {
  char *out;
  size_t room;                     // bytes before the terminating zero
  size_t pos = 0;
  const lxlhd *lang;
  lxglo *glo;
  bool single;

  bool full() const { return pos >= room; }
  // Length of the character at p (n bytes left).
  size_t charlen(const char *p, size_t n) const {
    // In a single-byte character set, or without a language handle, a character is one byte and
    // the multibyte cursor is not needed.
    if (single || n == 0) return n ? 1 : 0;
    lxmctx cur;
    lxmopen(&cur, p, n, lang, glo, LXM_READ);
    size_t l = lxmfwdx(&cur, glo);
    // A length of 0 from the cursor is turned into 1. Every loop that advances by this length
    // would otherwise stand still.
    return l ? l : 1;
  }
  // Copies whole characters while they fit.
  void put(const char *p, size_t n) {
    while (n && !full()) {
      size_t l = charlen(p, n);
      // The cursor may report more bytes than are left when the text ends inside a character. The
      // length is cut so that the copy does not read past the text and n does not wrap below zero.
      if (l > n) l = n;
      if (pos + l > room) {
        pos = room;  // a character that does not fit ends the output
        return;
      }
      memcpy(out + pos, p, l);
      pos += l;
      p += l;
      n -= l;
    }
  }
  void putc(char c) { put(&c, 1); }
};

}  // namespace

// Expands a message template into out and returns the length without the terminating zero. Output
// that does not fit is cut, not reported. The result may contain zero bytes, since the escape \0
// writes one, so callers should use the returned length and not strlen.
uint32_t dbghmo_sprintf(char *out, size_t size, const char *tmpl, lxlhd *lang, lxglo *glo, const char *a1,
                        const char *a2, const char *a3, const char *a4, const char *a5) {
  if (!out || size == 0) return 0;
  const char *args[DBGHMO_MSG_ARGS] = {a1, a2, a3, a4, a5};
  bool single = !lang || (lang->lxlhdflg & LXH_SINGLE_BYTE);
  Expander x{out, size - 1, 0, lang, glo, single};
  auto arg = [&](uint32_t i) {
    // A missing argument expands to nothing: either the index is beyond the last argument or the
    // pointer is null.
    if (i < DBGHMO_MSG_ARGS && args[i]) x.put(args[i], strlen(args[i]));
  };
  uint32_t seq = 0;
  size_t n = tmpl ? strlen(tmpl) : 0;
  size_t i = 0;
  while (i < n && !x.full()) {
    char c = tmpl[i];
    if (c == '\\') {
      // A backslash at the very end has no partner and is written as it is. The same goes for a
      // final '%' below.
      if (i + 1 >= n) {
        x.putc('\\');
        break;
      }
      char d = tmpl[i + 1];
      if (d == '0') {
        x.putc('\0');
      } else if (d == 'N' || d == 'n') {
        x.putc('\n');
      } else if (d == 'T' || d == 't') {
        x.putc('\t');
      } else {
        // Any other escaped character stands for itself, so two backslashes give one. For a
        // character of 3 bytes, l - 1 = 2 and the common step of 2 move i by 4: the backslash and
        // the 3 bytes.
        size_t l = x.charlen(tmpl + i + 1, n - i - 1);
        x.put(tmpl + i + 1, l);
        i += l - 1;
      }
      i += 2;
      continue;
    }
    if (c == '%') {
      if (i + 1 >= n) {
        x.putc('%');
        break;
      }
      char d = tmpl[i + 1];
      if (d == '%') {
        x.putc('%');
        i += 2;
      } else if (d == 's' || d == 'S') {
        // Plain %s takes the arguments in turn. The counter moves only here, so a numbered
        // reference does not disturb it: "%s %0!s %s" gives a1, a1, a2.
        arg(seq++);
        i += 2;
      } else if (d >= '0' && d <= '9' && i + 3 < n && tmpl[i + 2] == '!' && (tmpl[i + 3] == 's' || tmpl[i + 3] == 'S')) {
        arg(uint32_t(d - '0'));
        i += 4;
      } else {
        // A '%' that starts no known form is copied alone, and the character after it is handled
        // on the next turn as ordinary text.
        x.putc('%');
        i += 1;
      }
      continue;
    }
    size_t l = x.charlen(tmpl + i, n - i);
    x.put(tmpl + i, l);
    i += l;
  }
  out[x.pos] = 0;
  return uint32_t(x.pos);
}

// Formats one message into a block from the caller's callback. With a message handle it uses that
// one, otherwise it opens its own for the duration of the call. The record's arguments may be
// changed: their lengths are cut and terminators are written in place.
int dbghmo_format_msgrec(dbgc *ctx, dbghmm_msgrec *rec, lmshd *msgh, lxlhd *lang, lxglo *glo,
                         dbghmo_alloc_cbf *alloc, char **text, uint32_t *len) {
  lmshd own;
  bool opened = false;
  int rc = framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!rec) null_arg(ctx, "msg_recp");
    if (!text) null_arg(ctx, "text_msgpp");
    if (!len) null_arg(ctx, "text_msglp");
    size_t sum = 0;
    for (auto &a : rec->args) {
      // A stored length beyond its field is cut to it.
      if (a.len > DBGHM_VALUE_MAX) a.len = DBGHM_VALUE_MAX;
      // dbghmo_sprintf measures its arguments with strlen, so each one needs a zero at its length.
      // A record read from storage is not guaranteed to have it.
      a.text[a.len] = 0;
      sum += a.len;
    }
    if (!msgh) {
      int32_t st = 0;
      lmsaicmt(&own, 0, "KALVO", "TVK", 0, lang, glo, &st);
      msgh = &own;
      opened = true;
    }
    char tmpl[DBGHMO_TMPL_SIZE];
    tmpl[0] = 0;
    lmsagbf(msgh, rec->msgno, tmpl, sizeof tmpl);
    // An unknown message number is not an error; the caller gets a substitute text. Number 42
    // gives "TVK-00042: Message not found", 28 characters. Even a number of 10 digits stays at 33,
    // well within the 100 bytes.
    if (msgh->sts_lmshd != LMS_OK) {
      char *t = static_cast<char *>(alloc(ctx, 100, 0, "dbghmo format msgrec"));
      int n = snprintf(t, 100, "%s-%05u: Message not found", "TVK", rec->msgno);
      *text = t;
      *len = uint32_t(n);
      return;
    }
    // Enough for the template with each argument used once, plus 1000 bytes for arguments that a
    // template repeats. If repeats need more than that, dbghmo_sprintf cuts the text at the end of
    // the block.
    size_t size = strlen(tmpl) + sum + 1000;
    char *t = static_cast<char *>(alloc(ctx, size, 0, "Message buffer"));
    *len = dbghmo_sprintf(t, size, tmpl, lang, glo, rec->args[0].text, rec->args[1].text, rec->args[2].text,
                          rec->args[3].text, rec->args[4].text);
    *text = t;
  });
  // Closing the handle outside the frame covers the error paths too: framed returns even if
  // something inside raised after the handle was opened.
  if (opened) lmsatrm(&own);
  return rc;
}

// Joins the texts of a group with two spaces between them, in one block of DBGHMO_FMT_SIZE bytes.
// Message texts go in whole or not at all: the first one that does not fit ends the result, and
// the messages after it are dropped without an error.
int dbghmo_format_msgobj(dbgc *ctx, dbghmo_msgobj *obj, lxlhd *lang, lxglo *glo, dbghmo_alloc_cbf *alloc,
                         char **text, uint32_t *len) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!obj) null_arg(ctx, "msg_objp");
    if (!text) null_arg(ctx, "text_msgpp");
    if (!len) null_arg(ctx, "text_msglp");
    char *buf = static_cast<char *>(alloc(ctx, DBGHMO_FMT_SIZE, 1, "format string"));
    uint32_t n = 0;
    for (uint16_t i = 0; i < obj->num_used; ++i) {
      char *t = nullptr;
      uint32_t tl = 0;
      // The single texts come from dbghmo_alloc whatever callback the caller gave, because they
      // are released here with dbghmo_free. Only the joined text uses the caller's callback.
      if (!dbghmo_format_msgrec(ctx, &obj->recs[i], obj->msgh, lang, glo, dbghmo_alloc, &t, &tl)) kgerse(gp(ctx));
      bool fits = true;
      if (i > 0) {
        if (n + 2 >= DBGHMO_FMT_SIZE)
          fits = false;
        else
          memcpy(buf + n, "  ", 2), n += 2;
      }
      // The comparison with >= keeps one byte free for the zero that is written after the loop.
      if (fits && n + tl >= DBGHMO_FMT_SIZE) fits = false;
      if (fits) memcpy(buf + n, t, tl), n += tl;
      // Released before the loop can be left, so a text that did not fit is freed as well.
      dbghmo_free(ctx, t, "dbghmo format msgrec");
      if (!fits) break;
    }
    buf[n] = 0;
    *text = buf;
    *len = n;
  });
}

// ---------------------------------------------------------------------------
// Id cache, runs and recommendations.

namespace {

// Copies a name into a 32-byte field; a name that does not fit is refused
// before anything is stored.
void put_name(dbgc *ctx, dbghm_text32 &f, const char *name, const char *argname) {
  // A null name is stored as an empty one. Callers for which a name is mandatory test for null
  // before they come here; dbghmo_initialize_run_object lets its run name be null.
  size_t n = name ? strlen(name) : 0;
  if (n >= DBGHM_NAME_SIZE) null_arg(ctx, argname);
  memset(f.text, 0, sizeof f.text);
  if (n) memcpy(f.text, name, n);
  f.len = uint16_t(n);
}

// Supplies n new ids, from the object's cache if it has one and otherwise straight from the
// sequence. Without a cache they are consecutive. From a cache they may jump when a block runs out
// between two of them, so callers must use each element and not compute from the first.
void new_ids(dbgc *ctx, dbghmo_scoobj *sco, uint64_t *ids, uint32_t n) {
  if (sco) {
    for (uint32_t i = 0; i < n; ++i) dbgcfr::ok(ctx, dbghmo_sco_get_seq_id(ctx, sco, &ids[i]));
    return;
  }
  dbgcfr::ok(ctx, dbghmm_alloc_newseq(ctx, DBGHMM_RID_RUN, nullptr, &ids[0], n));
  for (uint32_t i = 1; i < n; ++i) ids[i] = ids[0] + i;
}

// The record's field holds the stored width of a file handle, as the
// catalogue lays it out; the handle is cut to it as the staging layer does.
void put_filehdl(uint8_t *field, const filehdl &fh) {
  memset(field, 0, DBGHM_BFILE_SIZE);
  memcpy(field, &fh, sizeof fh < DBGHM_BFILE_SIZE ? sizeof fh : size_t(DBGHM_BFILE_SIZE));
}

// Stores an initialized but unset file handle. The length of 0 marks that no file is named,
// although the bytes of the field are not all zero.
void empty_filehdl(dbgc *ctx, uint8_t *field, uint16_t *len) {
  filehdl fh;
  memset(&fh, 0, sizeof fh);
  dbgcfr::ok(ctx, dbgrfifh_init_filehdl(ctx, &fh));
  put_filehdl(field, fh);
  *len = 0;
}

// Stamps the owner's id on the entries before writing them, so a row never goes out with an old
// id. Without a list there is nothing to write.
void insert_infos(dbgc *ctx, dbghmo_infolist *ifl, uint64_t id) {
  if (!ifl) return;
  dbghmo_infolist_set_id(ctx, ifl, id);
  for (uint32_t i = 0; i < ifl->num_used; ++i) dbghmm_create_info_record(ctx, &ifl->recs[i]);
}

}  // namespace

// Runs a change on the repository and repeats it while the failure is the lock error. The first
// try counts as attempt 1 and DBGHM_ATTEMPTS is the limit. Any other error, or the lock error on
// the last attempt, is left standing and the call returns 0, for the caller to raise. A callback
// may therefore be run again by a later attempt.
int dbghmo_dmldrv(dbgc *ctx, uint32_t action, uint32_t rid, void *buf, dbgrippred *pred, dbghmo_dmlcbf *cb,
                  void *cbctx) {
  kgsmp *g = gp(ctx);
  kgebar bar;
  kge_push_barrier(g, &bar);
  int ok = 0;
  for (uint32_t attempt = 1;; ++attempt) {
    ok = dbgrip_dmldrv(ctx, action, rid, buf, pred, cb, cbctx);
    if (ok || kgegec(g, 1) != DBGHM_ERR_LOCK || attempt >= DBGHM_ATTEMPTS) break;
    // The lock error is cleared only when another attempt follows. Clearing it on the last one
    // would leave the caller with a failure and no error to raise.
    kgeres_where(g, "dbghmo_dmldrv");
  }
  kge_pop_barrier(g, &bar);
  return ok;
}

// Creates a cache of ids, so that objects made in numbers do not go to the sequence for each id.
// Ids left over when the cache is freed are not given back, which leaves gaps.
int dbghmo_sco_alloc_and_populate_object(dbgc *ctx, dbghmo_alloc_cbf *alloc, uint32_t block, dbghmo_scoobj **out) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!out) null_arg(ctx, "seq_cache_objpp");
    // Only the low 16 bits count as block size. 0x10005 gives 5, and 0x10000 gives 0 and so the
    // default size.
    uint32_t size = block & 0xFFFF;
    if (!size) size = DBGHMO_SCO_DEFAULT;
    uint64_t first = 0;
    // The block is reserved before the memory is taken. If the sequence fails, there is no
    // half-filled cache to release.
    dbgcfr::ok(ctx, dbghmm_alloc_newseq(ctx, DBGHMM_RID_RUN, nullptr, &first, size));
    auto *sco = static_cast<dbghmo_scoobj *>(alloc(ctx, sizeof(dbghmo_scoobj), 1, "dbghmo sco obj"));
    sco->next = first;
    sco->size = size;
    sco->used = 0;
    *out = sco;
  });
}

// Hands out next + used and counts used up; next stays at the start of the block. With next = 100
// and size = 3 the calls return 100, 101 and 102, and the fourth reserves a new block.
int dbghmo_sco_get_seq_id(dbgc *ctx, dbghmo_scoobj *sco, uint64_t *id) {
  return framed(ctx, [&] {
    if (!sco) null_arg(ctx, "seq_cache_objp");
    if (!id) null_arg(ctx, "seq_idp");
    if (sco->used < sco->size) {
      *id = sco->next + sco->used++;
      return;
    }
    uint64_t first = 0;
    dbgcfr::ok(ctx, dbghmm_alloc_newseq(ctx, DBGHMM_RID_RUN, nullptr, &first, sco->size));
    sco->next = first;
    // The first id of the new block goes out with this call, so the block starts with one used. A
    // 0 here would hand out the same id twice.
    sco->used = 1;
    *id = first;
  });
}

int dbghmo_sco_free_object(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_scoobj **scopp) {
  return framed(ctx, [&] {
    if (!freef) null_arg(ctx, "free_funcp");
    if (!scopp) null_arg(ctx, "seq_cache_objpp");
    if (!*scopp) return;
    freef(ctx, *scopp, "dbghmo sco free obj");
    *scopp = nullptr;
  });
}

// Computes the hash by which equal findings are looked up. Only hashed entries count, and they are
// sorted by name first, so the order in which parameters were added does not matter. The result is
// 0 for a missing or empty list and for one with no hashed entries; same_finding has a special
// case for 0.
int dbghmo_get_hash_code(dbgc *ctx, const dbghmo_infolist *ifl, uint64_t *hash) {
  *hash = 0;
  if (!ifl || ifl->num_used == 0) return 1;
  auto **sorted = static_cast<const dbghmm_inforec **>(
      dbghmo_alloc(ctx, ifl->num_used * sizeof(dbghmm_inforec *), 1, "hash code alloc"));
  uint32_t n = 0;
  auto less = [](const dbghmm_inforec *a, const dbghmm_inforec *b) {
    return strcmp(a->name.text, b->name.text) < 0;  // unsigned bytes up to the zero byte
  };
  for (uint32_t i = 0; i < ifl->num_used; ++i) {
    const dbghmm_inforec *e = &ifl->recs[i];
    if (!(e->flags & DBGHMO_IFL_HASHED)) continue;
    // Insertion after every entry not greater: equal names keep list order.
    uint32_t at = n;
    // Insertion sort from the back. For names "b" then "a", "b" goes to place 0; for "a", "b" is
    // moved to place 1 and "a" takes place 0.
    while (at > 0 && less(e, sorted[at - 1])) {
      sorted[at] = sorted[at - 1];
      --at;
    }
    sorted[at] = e;
    ++n;
  }
  uint64_t h = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Each step is seeded with the two halves of the result so far, so every name and value
    // affects the final hash and their order matters. Stored rows carry this value, so a change in
    // sorting or chaining would stop new findings from matching the old ones.
    h = kgghash2(sorted[i]->name.text, sorted[i]->name.len, uint32_t(h), uint32_t(h >> 32));
    h = kgghash2(sorted[i]->value.text, sorted[i]->value.len, uint32_t(h), uint32_t(h >> 32));
  }
  *hash = h;
  dbghmo_free(ctx, sorted, "hash code alloc");
  return 1;
}

// Prepares a run in memory; nothing is written until dbghmo_create_run_object. The caller must
// have set obj->sco, or cleared it, beforehand, since new_ids reads it.
int dbghmo_initialize_run_object(dbgc *ctx, dbghmo_runobj *obj, const char *run_name, const char *check_name,
                                 uint32_t name_id, uint32_t timeout, uint32_t mode, uint32_t flags,
                                 uint64_t src_incident_id, dbghmo_infolist *ifl) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "run_objectp");
    if (!check_name) null_arg(ctx, "check_namep");
    if (!ifl) null_arg(ctx, "run_info");
    // The record is built aside and copied at the end. If a name is refused or no id can be had,
    // the object is left as it was. The recommendation and finding versions work the same way.
    dbghmm_runrec rec;
    memset(&rec, 0, sizeof rec);
    put_name(ctx, rec.run_name, run_name, "namep");
    put_name(ctx, rec.check_name, check_name, "check_namep");
    new_ids(ctx, obj->sco, &rec.run_id, 1);
    rec.name_id = name_id;
    rec.timeout = timeout;
    rec.mode = mode;
    rec.flags = flags;
    rec.src_incident_id = src_incident_id;
    rec.status = 1;
    // A time whose length is DBGHM_LEN_NOW carries no timestamp of its own; the special length
    // stands in for the current time when the record is written.
    rec.start_time.len = DBGHM_LEN_NOW;
    rec.modified_time.len = DBGHM_LEN_NOW;
    empty_filehdl(ctx, rec.report_file, &rec.report_file_len);
    obj->rec = rec;
    obj->ifl = ifl;
    obj->ifl2 = nullptr;
  });
}

// Writes the run record and then the information rows under the run's id. The object must have
// been through dbghmo_initialize_run_object, which assigns that id.
int dbghmo_create_run_object(dbgc *ctx, dbghmo_runobj *obj, uint64_t *run_id) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "run_objectp");
    if (!run_id) null_arg(ctx, "run_idp");
    *run_id = obj->rec.run_id;
    if (obj->rec.run_name.len)
      dbghmm_create_run_record2(ctx, &obj->rec, run_id);
    else
      dbghmm_create_run_record(ctx, &obj->rec, run_id);
    insert_infos(ctx, obj->ifl, obj->rec.run_id);
  });
}

// Called on the row being updated. The stored row is in work, the buffer that was also given to
// dbghmo_dmldrv, and the object's record replaces it. Start and resume time are taken back from
// the stored row, since the object may hold only the marker for the current time. STOP ends the
// scan after this row.
uint32_t dbghmo_update_run_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  (void)ctx;
  (void)itcx;
  (void)action;
  auto *pair = static_cast<dbghmm_cbpair *>(cbctx);
  auto *work = static_cast<dbghmm_runrec *>(pair->work);
  dbghmm_runrec stored = *work;
  memcpy(work, pair->rec, sizeof *work);
  work->start_time = stored.start_time;
  work->resume_time = stored.resume_time;
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

// Writes the object's whole record over the stored run. The object itself gets a new modified time
// too, and with DBGHMO_RUN_END an end time. All other fields are written as the object has them,
// so it should hold current values first.
int dbghmo_update_run_object(dbgc *ctx, dbghmo_runobj *obj, uint32_t flags) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "run_objp");
    obj->rec.modified_time.len = DBGHM_LEN_NOW;
    if (flags & DBGHMO_RUN_END) obj->rec.end_time.len = DBGHM_LEN_NOW;
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "run_id = :1");
    uint64_t id = obj->rec.run_id;
    dbgrippred_add_bind(ctx, &pred, &id, 8, DBGRM_T_SEQ, 1);
    dbghmm_runrec work;
    memset(&work, 0, sizeof work);
    dbghmm_cbpair pair{&work, &obj->rec};
    dbgcfr::ok(ctx, dbghmo_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGHMM_RID_RUN, &work, &pred, dbghmo_update_run_cbf, &pair));
  });
}

// Fills rec and ifl only. ifl2 keeps what the caller had, and dbghmo_free_run_object_contents
// looks at it later, so the object should be cleared before the read.
int dbghmo_read_run_obj_byid(dbgc *ctx, uint64_t run_id, uint32_t unused, dbghmo_alloc_cbf *alloc,
                             dbghmo_runobj *obj) {
  (void)unused;
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!obj) null_arg(ctx, "run_objp");
    dbghmm_read_runrec_byid(ctx, run_id, &obj->rec);
    dbghmo_infolist *ifl = nullptr;
    int ok = dbghmo_read_ifl_obj_byid(ctx, run_id, 0, obj->rec.name_id, DBGHMO_IFL_READ_CAP, alloc, &ifl);
    // Stored before the result is checked: a failed read may still have created a list, and the
    // caller can only free it through the object.
    obj->ifl = ifl;
    dbgcfr::ok(ctx, ok);
  });
}

int dbghmo_delete_run_object(dbgc *ctx, uint64_t run_id) {
  return framed(ctx, [&] {
    dbghmm_runrec rec;
    dbghmm_read_runrec_byid(ctx, run_id, &rec);
    dbghmm_delete_run_record(ctx, run_id);
    dbghmm_delete_info_records(ctx, run_id, nullptr, nullptr);
  });
}

int dbghmo_free_run_object_contents(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_runobj *obj) {
  return framed(ctx, [&] {
    if (!freef) null_arg(ctx, "free_funcp");
    if (!obj) null_arg(ctx, "run_objectp");
    dbgcfr::ok(ctx, dbghmo_infolist_free_object(ctx, freef, &obj->ifl));
    dbgcfr::ok(ctx, dbghmo_infolist_free_object(ctx, freef, &obj->ifl2));
  });
}

// Prepares a recommendation in memory with two new ids, one for itself and one for its message
// group. A script is optional; without one, the file field holds an unset handle and length 0.
int dbghmo_initialize_recommendation_object(dbgc *ctx, dbghmo_recoobj *obj, uint64_t fdg_id, uint64_t run_id,
                                            uint32_t name_id, const char *name, uint32_t type, uint32_t flags,
                                            uint32_t rank, dbghmo_msgobj *msg, uint32_t est_repair_time,
                                            uint32_t unused1, uint32_t act_repair_time, const char *script,
                                            uint32_t unused2, dbghmo_infolist *ifl) {
  (void)unused1;
  (void)unused2;
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "reco_objp");
    if (!name) null_arg(ctx, "namep");
    if (!msg) null_arg(ctx, "reco_msgp");
    dbghmm_recorec rec;
    memset(&rec, 0, sizeof rec);
    put_name(ctx, rec.name, name, "namep");
    rec.fdg_id = fdg_id;
    rec.run_id = run_id;
    rec.name_id = name_id;
    rec.type = type;
    rec.flags = flags;
    rec.rank = rank;
    rec.est_repair_time = est_repair_time;
    rec.data_loss_time = est_repair_time;
    rec.act_repair_time = act_repair_time;
    // The count is taken here and later sizes the read in dbghmo_read_recommendation_object_by_id.
    // Messages must be added to the group before this call, or they will be written but not
    // counted.
    rec.num_msg = msg->num_used;
    rec.create_time.len = DBGHM_LEN_NOW;
    filehdl fh;
    memset(&fh, 0, sizeof fh);
    dbgcfr::ok(ctx, dbgrfifh_init_filehdl(ctx, &fh));
    if (script) {
      dbgcfr::ok(ctx, dbgrfsfln_set_fileloc_namesvcalt(ctx, &fh.location, DBGR_SVC_HM, script, nullptr));
      rec.repair_script_len = DBGHM_BFILE_SIZE;
    }
    put_filehdl(rec.repair_script, fh);
    uint64_t ids[2];
    new_ids(ctx, obj->sco, ids, 2);
    rec.recommendation_id = ids[0];
    rec.msg_grpid = ids[1];
    obj->rec = rec;
    msg->grpid = rec.msg_grpid;
    obj->msg = msg;
    obj->ifl = ifl;
  });
}

// Writes messages and information rows first and the recommendation last. A reader who finds the
// recommendation can then expect its dependents to have been written already.
int dbghmo_create_recommendation_object(dbgc *ctx, dbghmo_recoobj *obj, uint64_t *reco_id) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "reco_objp");
    if (!reco_id) null_arg(ctx, "reco_idp");
    *reco_id = obj->rec.recommendation_id;
    dbghmo_message_initialize_object(ctx, obj->rec.recommendation_id, obj->rec.msg_grpid, 0, obj->msg);
    if (obj->ifl) dbghmo_infolist_set_id(ctx, obj->ifl, obj->rec.recommendation_id);
    for (uint32_t i = 0; i < obj->msg->num_used; ++i) dbghmm_create_message_record(ctx, &obj->msg->recs[i]);
    insert_infos(ctx, obj->ifl, obj->rec.recommendation_id);
    dbghmm_create_recommendation_record(ctx, &obj->rec, reco_id);
  });
}

// Reads the record first, because it supplies the message group, the number of messages and the
// name id for the other two reads. Each part is stored in the object before its result is checked,
// so that after a failure the caller can free what was read.
int dbghmo_read_recommendation_object_by_id(dbgc *ctx, uint64_t reco_id, uint32_t unused, dbghmo_alloc_cbf *alloc,
                                            dbghmo_recoobj *obj) {
  (void)unused;
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!obj) null_arg(ctx, "reco_objp");
    dbghmm_read_recorec_byid(ctx, reco_id, &obj->rec);
    dbghmo_msgobj *msg = nullptr;
    int ok = dbghmo_read_msgobj_bygrpid(ctx, obj->rec.msg_grpid, uint16_t(obj->rec.num_msg), alloc, &msg);
    obj->msg = msg;
    dbgcfr::ok(ctx, ok);
    dbghmo_infolist *ifl = nullptr;
    ok = dbghmo_read_ifl_obj_byid(ctx, reco_id, 3, obj->rec.name_id, DBGHMO_IFL_READ_CAP, alloc, &ifl);
    obj->ifl = ifl;
    dbgcfr::ok(ctx, ok);
  });
}

// The record is read before it is deleted, since it is the only source here of the message group
// id. A group id of 0 means there are no messages to delete.
int dbghmo_delete_recommendation_object(dbgc *ctx, uint64_t reco_id) {
  return framed(ctx, [&] {
    dbghmm_recorec rec;
    dbghmm_read_recorec_byid(ctx, reco_id, &rec);
    dbghmm_delete_reco_record(ctx, reco_id);
    dbghmm_delete_info_records(ctx, reco_id, nullptr, nullptr);
    if (rec.msg_grpid) dbghmm_delete_msg_records(ctx, reco_id, rec.msg_grpid, nullptr, nullptr);
  });
}

int dbghmo_free_recommendation_object_contents(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_recoobj *obj) {
  return framed(ctx, [&] {
    if (!freef) null_arg(ctx, "free_funcp");
    if (!obj) null_arg(ctx, "reco_objp");
    dbgcfr::ok(ctx, dbghmo_message_free_object(ctx, freef, &obj->msg));
    dbgcfr::ok(ctx, dbghmo_infolist_free_object(ctx, freef, &obj->ifl));
  });
}

// ---------------------------------------------------------------------------
// Findings and finding sets.

namespace {

// The stored row and the object share name id, version and information
// list: the row's list is read and compared with the object's. Each row is
// tested by itself, its status included.
bool same_finding(dbgc *ctx, const dbghmm_fdgrec &row, const dbghmm_fdgrec &want, dbghmo_infolist *ifl,
                  bool any_status, bool allow_zero_hash) {
  if (row.name_id != want.name_id || row.version != want.version) return false;
  if (!any_status && row.status != DBGHMO_FDG_OPEN) return false;
  // A stored hash of 0 says that the row had no hashed parameters. In the searches before an
  // insert, name and version are then enough. dbghmo_close_finding switches this off and always
  // compares the lists.
  if (row.hash_code == 0 && allow_zero_hash) return true;
  dbghmo_infolist *other = nullptr;
  // Equal hashes do not prove equal lists, so the stored list is read and compared. The list comes
  // from the standard pair and is freed before the result of the read is raised, which keeps a
  // failed read from leaving memory behind.
  int ok = dbghmo_read_ifl_obj_byid(ctx, row.fdg_id, 2, row.name_id, DBGHMO_IFL_READ_CAP, dbghmo_alloc, &other);
  uint32_t eq = 0;
  if (ok && ifl) dbghmo_compare_ifl_objects(ifl, other, &eq);
  if (other) dbghmo_infolist_free_object(ctx, dbghmo_free, &other);
  dbgcfr::ok(ctx, ok);
  return eq == 1;
}

// The predicate is bound to the caller's variable by address, so hash must stay alive and
// unchanged as long as the returned predicate is in use. The callers keep it in a local next to
// the scan.
dbgrippred hash_pred(dbgc *ctx, uint64_t *hash) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "hash_code = :1");
  dbgrippred_add_bind(ctx, &pred, hash, 8, DBGRM_T_UB8, 1);
  return pred;
}

// Scans the rows of the object's hash in read mode for a stored finding the
// object repeats (dup: non-duplicate rows, status by flag 4) or its parent
// (any status); 0 when none.
uint64_t search_read(dbgc *ctx, const dbghmo_fdgobj *obj, bool any_status) {
  uint64_t hash = obj->rec.hash_code;
  dbgrippred pred = hash_pred(ctx, &hash);
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  dbghmm_fdgrec row;
  uint64_t found = 0;
  int err = dbgc_protect(ctx, [&] {
    for (;;) {
      dbgcfr::ok(ctx, dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_FDG, nullptr, DBGRIP_MODE_READ, &row, &pred));
      if (it.flags & DBGRIPIT_EOD) break;
      // Duplicates are passed over, so that found is the id of the first finding itself and never
      // that of another duplicate. Duplicates therefore point to one original and do not form
      // chains.
      if (row.flags & DBGHMO_FDGREC_DUP) continue;
      if (same_finding(ctx, row, obj->rec, obj->ifl, any_status, true)) {
        found = row.fdg_id;
        break;
      }
    }
  });
  dbgripsit_stop_iterator_p(ctx, &it);
  if (err) kgerse(gp(ctx));
  return found;
}

// Separates the two ids of the object. rec.fdg_id stays the new finding's own id, under which its
// row is written, while obj->fdg_id now names the original.
void mark_dup(dbghmo_fdgobj *obj, uint64_t found) {
  obj->rec.flags |= DBGHMO_FDGREC_DUP;
  obj->flags |= DBGHMO_FDG_DUP;
  obj->fdg_id = found;
}

// Writes the finding and marks it as a duplicate if an equal one is stored. A duplicate is still
// inserted, only flagged. The read search comes first because it settles the common repeat without
// opening the relation for writing.
void create_fdg_record(dbgc *ctx, dbghmo_fdgobj *obj) {
  kgsmp *g = gp(ctx);
  bool any = (obj->flags & DBGHMO_FDG_ANYSTATUS) != 0;
  uint64_t found = search_read(ctx, obj, any);
  if (found) {
    mark_dup(obj, found);
    uint64_t id;
    dbghmm_create_fdg_record(ctx, &obj->rec, &id);
    return;
  }
  // Search again holding the relation for writing, and insert through the
  // same open scan, so a duplicate stored meanwhile is still seen.
  uint64_t hash = obj->rec.hash_code;
  dbgrippred pred = hash_pred(ctx, &hash);
  dbgripitcx it;
  dbghmm_fdgrec row;
  bool have = false;
  kgebar bar;
  kge_push_barrier(g, &bar);
  int ok = 0;
  for (uint32_t attempt = 1;; ++attempt) {
    // Each attempt starts with a cleared iterator, since the failed one was stopped. KEEPOPEN is
    // set again each time, because the insert further down goes through this same scan and needs
    // it open at the end of the rows.
    dbgripclr_clear_itcx(&it);
    it.flags |= DBGRIPIT_KEEPOPEN;
    ok = dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_FDG, nullptr, DBGRIP_MODE_UPDATE, &row, &pred);
    if (ok || kgegec(g, 1) != DBGHM_ERR_LOCK || attempt >= DBGHM_ATTEMPTS) break;
    kgeres_where(g, "dbghmo_create_fdg_record");
    dbgripsit_stop_iterator_p(ctx, &it);
  }
  kge_pop_barrier(g, &bar);
  if (!ok) {
    dbgripsit_stop_iterator_p(ctx, &it);
    kgerse(g);
  }
  have = !(it.flags & DBGRIPIT_EOD);
  int err = dbgc_protect(ctx, [&] {
    while (have) {
      if (!(row.flags & DBGHMO_FDGREC_DUP) && same_finding(ctx, row, obj->rec, obj->ifl, any, true)) {
        mark_dup(obj, row.fdg_id);
        break;
      }
      dbgcfr::ok(ctx, dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_FDG, nullptr, DBGRIP_MODE_UPDATE, &row, &pred));
      have = !(it.flags & DBGRIPIT_EOD);
    }
    // Reached with a duplicate found or with the rows exhausted; the record is inserted in both
    // cases, with the flag set by mark_dup if there was a match.
    dbgcfr::ok(ctx, dbgripxdml_exec_dmlact(ctx, &it, DBGRIP_ACT_INSERT, &obj->rec));
  });
  // Stopping the scan can fail as well, and after an insert that counts as failure of the whole
  // call. The iterator is stopped before the error is raised on every path.
  int serr = dbgripsit_stop_iterator_p(ctx, &it) ? 0 : 1;
  if (err || serr) kgerse(g);
}

// Runs one callback on the row of a single finding, with the retry on lock errors from
// dbghmo_dmldrv. The callbacks change the row in the iterator's buffer, which row_of returns.
void update_fdg(dbgc *ctx, uint64_t id, dbghmo_dmlcbf *cb, void *cbctx) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "fdg_id = :1");
  dbgrippred_add_bind(ctx, &pred, &id, 8, DBGRM_T_SEQ, 1);
  dbghmm_fdgrec work;
  memset(&work, 0, sizeof work);
  dbgcfr::ok(ctx, dbghmo_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGHMM_RID_FDG, &work, &pred, cb, cbctx));
}

dbghmm_fdgrec *row_of(dbgripitcx *itcx) { return static_cast<dbghmm_fdgrec *>(itcx->buf); }

// Puts the owner's id and the right group id on both message groups. The group ids come from
// obj->rec, so the record must be complete, or reread, before this is called.
void stamp_msgs(dbgc *ctx, dbghmo_fdgobj *obj, uint64_t id) {
  if (obj->msg) dbghmo_message_initialize_object(ctx, id, obj->rec.msg_grpid, 0, obj->msg);
  if (obj->dmsg) dbghmo_message_initialize_object(ctx, id, obj->rec.damage_msggrp_id, 0, obj->dmsg);
}

}  // namespace

// Replaces the stored finding with the object's record but keeps the stored create time. The
// object may hold only the marker for the current time, which would make an old finding look new.
uint32_t dbghmo_update_fdg_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  (void)ctx;
  (void)action;
  auto *obj = static_cast<dbghmo_fdgobj *>(cbctx);
  dbghmm_fdgrec *w = row_of(itcx);
  dbghm_jtim created = w->create_time;
  *w = obj->rec;
  w->create_time = created;
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

// Run on the parent's row when a child is added. A closed parent is opened again with a fresh
// create time. This is also how a new parent opens for the first time, since
// dbghmo_get_parent_fdg_object stores it as closed.
uint32_t dbghmo_inc_child_count_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  (void)ctx;
  (void)action;
  auto *obj = static_cast<dbghmo_fdgobj *>(cbctx);
  dbghmm_fdgrec *w = row_of(itcx);
  ++w->child_count;
  if (w->status == DBGHMO_FDG_CLOSED) {
    w->status = DBGHMO_FDG_OPEN;
    w->close_reason = 0;
    w->create_time.len = DBGHM_LEN_NOW;
  }
  // The object passed in is the parent, but dbghmo_create_fdg_object has just put the child's
  // priority into its record. The parent thus takes the priority of its latest child.
  w->priority = obj->rec.priority;
  w->modified_time.len = DBGHM_LEN_NOW;
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

uint32_t dbghmo_dec_child_count_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  (void)ctx;
  (void)action;
  uint32_t n = *static_cast<uint32_t *>(cbctx);
  dbghmm_fdgrec *w = row_of(itcx);
  // The count stops at 0 and does not wrap. With 3 children, closing 1 leaves 2 and the parent
  // open; taking 5 from 2 gives 0 and closes it.
  w->child_count = w->child_count > n ? w->child_count - n : 0;
  if (w->child_count == 0) {
    w->status = DBGHMO_FDG_CLOSED;
    w->close_reason = DBGHMO_CLOSE_LAST_CHILD;
  }
  w->modified_time.len = DBGHM_LEN_NOW;
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

uint32_t dbghmo_close_fdg_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  (void)ctx;
  (void)action;
  dbghmm_fdgrec *w = row_of(itcx);
  w->close_reason = *static_cast<uint32_t *>(cbctx);
  w->status = DBGHMO_FDG_CLOSED;
  w->modified_time.len = DBGHM_LEN_NOW;
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

// Prepares a finding in memory. The record starts from the object's own, so the caller must have
// cleared or set obj->rec and obj->sco before. The flags argument goes to the object's flags, not
// to those of the record.
int dbghmo_initialize_fdg_object(dbgc *ctx, dbghmo_fdgobj *obj, uint64_t run_id, uint32_t name_id,
                                 const char *name, uint32_t clsname_id, const char *clsname, uint32_t type,
                                 uint32_t priority, uint32_t flags, uint32_t version, dbghmo_msgobj *msg,
                                 dbghmo_msgobj *dmsg, dbghmo_infolist *ifl, dbghmo_fdgobj *parent) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "fdg_objp");
    if (!name) null_arg(ctx, "namep");
    if (!clsname) null_arg(ctx, "clsnamep");
    if (!msg) null_arg(ctx, "fdg_msgp");
    dbghmm_fdgrec rec = obj->rec;  // the record flags stay as the caller set them
    put_name(ctx, rec.name, name, "namep");
    put_name(ctx, rec.clsname, clsname, "clsnamep");
    rec.run_id = run_id;
    // Uses the parent's fdg_id and not rec.fdg_id. If the parent turned out to be a repeat of a
    // stored one, fdg_id is the stored finding, and the child must hang on that.
    rec.pfdg_id = parent ? parent->fdg_id : 0;
    rec.name_id = name_id;
    rec.clsname_id = clsname_id;
    rec.type = type;
    rec.priority = priority;
    rec.version = version;
    rec.status = DBGHMO_FDG_OPEN;
    uint64_t ids[3];
    // Three ids are drawn even when there are no damage messages; the third then goes unused. The
    // order is finding, message group, damage message group.
    new_ids(ctx, obj->sco, ids, 3);
    rec.fdg_id = ids[0];
    rec.msg_grpid = ids[1];
    rec.num_msg = msg->num_used;
    msg->grpid = rec.msg_grpid;
    if (dmsg) {
      rec.damage_msggrp_id = ids[2];
      rec.num_damage_msg = dmsg->num_used;
      dmsg->grpid = rec.damage_msggrp_id;
    } else {
      rec.damage_msggrp_id = 0;
      rec.num_damage_msg = 0;
    }
    rec.child_count = 0;
    rec.create_time.len = DBGHM_LEN_NOW;
    rec.modified_time.len = 0;
    rec.close_reason = 0;
    rec.instance_number = 0;
    rec.spare_ub8 = 0;
    // The hash is taken from the list as it is now. Hashed parameters added or updated after this
    // point are written with the finding but do not enter its hash, and a later search would miss
    // it.
    dbghmo_get_hash_code(ctx, ifl, &rec.hash_code);
    obj->rec = rec;
    obj->fdg_id = rec.fdg_id;
    obj->ifl = ifl;
    obj->msg = msg;
    obj->dmsg = dmsg;
    obj->flags = flags;
    obj->parent = parent;
  });
}

// Writes messages, information rows and then the finding, and last raises the parent's child
// count. fdg_id returns the finding's own id even for a duplicate; the original's id is then in
// obj->fdg_id.
int dbghmo_create_fdg_object(dbgc *ctx, dbghmo_fdgobj *obj, uint64_t *fdg_id) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "fdg_objp");
    if (!fdg_id) null_arg(ctx, "fdg_idp");
    uint64_t id = obj->rec.fdg_id;
    *fdg_id = id;
    stamp_msgs(ctx, obj, id);
    if (obj->ifl) dbghmo_infolist_set_id(ctx, obj->ifl, id);
    for (dbghmo_msgobj *m : {obj->msg, obj->dmsg})
      if (m)
        for (uint32_t i = 0; i < m->num_used; ++i) dbghmm_create_message_record(ctx, &m->recs[i]);
    insert_infos(ctx, obj->ifl, id);
    create_fdg_record(ctx, obj);
    // A duplicate does not count as a child. dbghmo_close_finding keeps to the same rule when it
    // counts down, and the two must change together or parents would close too early or never.
    if (obj->parent && !(obj->flags & DBGHMO_FDG_DUP)) {
      obj->parent->rec.priority = obj->rec.priority;
      dbgcfr::ok(ctx, dbghmo_update_fdg_object(ctx, obj->parent, DBGHMO_UPD_ADD_CHILD));
    }
  });
}

// Two different updates. With DBGHMO_UPD_ADD_CHILD, obj is a parent that gained a child and is
// addressed by fdg_id, which may name a stored original. Otherwise the object's own row is
// replaced, addressed by rec.fdg_id.
int dbghmo_update_fdg_object(dbgc *ctx, dbghmo_fdgobj *obj, uint32_t mode) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "fdg_objp");
    if (mode & DBGHMO_UPD_ADD_CHILD)
      update_fdg(ctx, obj->fdg_id, dbghmo_inc_child_count_cbf, obj);
    else
      update_fdg(ctx, obj->rec.fdg_id, dbghmo_update_fdg_cbf, obj);
  });
}

// Finds the stored parent that equals this object, whatever its status, or creates it. When found,
// the object takes over the stored record, and its messages and list are stamped with the stored
// ids; nothing is written.
int dbghmo_get_parent_fdg_object(dbgc *ctx, dbghmo_fdgobj *obj, uint32_t unused, uint64_t *fdg_id) {
  (void)unused;
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "fdg_objp");
    if (!fdg_id) null_arg(ctx, "fdg_idp");
    uint64_t found = search_read(ctx, obj, true);
    obj->flags |= DBGHMO_FDG_ANYSTATUS;
    if (found) {
      *fdg_id = found;
      obj->fdg_id = found;
      dbghmm_read_fdgrec_byid(ctx, found, &obj->rec);
      stamp_msgs(ctx, obj, found);
      if (obj->ifl) dbghmo_infolist_set_id(ctx, obj->ifl, found);
      return;
    }
    // A new parent is stored as closed because it has no children yet. The first child opens it
    // through dbghmo_inc_child_count_cbf.
    obj->rec.status = DBGHMO_FDG_CLOSED;
    uint64_t own = 0;
    // The parent may have been stored by someone else since the search. dbghmo_create_fdg_object
    // then marks this one as a duplicate and sets obj->fdg_id to the stored one, which is why
    // fdg_id is returned from the object and not from own.
    dbgcfr::ok(ctx, dbghmo_create_fdg_object(ctx, obj, &own));
    *fdg_id = obj->fdg_id;
  });
}

int dbghmo_read_fdg_object_by_id(dbgc *ctx, uint64_t fdg_id, uint32_t unused, dbghmo_alloc_cbf *alloc,
                                 dbghmo_fdgobj *obj) {
  (void)unused;
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!obj) null_arg(ctx, "fdg_objp");
    dbghmm_read_fdgrec_byid(ctx, fdg_id, &obj->rec);
    dbghmo_msgobj *m = nullptr;
    int ok = dbghmo_read_msgobj_bygrpid(ctx, obj->rec.msg_grpid, uint16_t(obj->rec.num_msg), alloc, &m);
    obj->msg = m;
    dbgcfr::ok(ctx, ok);
    obj->dmsg = nullptr;
    // Tested because alloc_msgobj refuses a count of 0, and damage messages are optional. The cast
    // matches the 16-bit count that the read takes.
    if (uint16_t(obj->rec.num_damage_msg) > 0) {
      dbghmo_msgobj *d = nullptr;
      ok = dbghmo_read_msgobj_bygrpid(ctx, obj->rec.damage_msggrp_id, uint16_t(obj->rec.num_damage_msg), alloc, &d);
      obj->dmsg = d;
      dbgcfr::ok(ctx, ok);
    }
    dbghmo_infolist *ifl = nullptr;
    ok = dbghmo_read_ifl_obj_byid(ctx, fdg_id, 2, obj->rec.name_id, DBGHMO_IFL_READ_CAP, alloc, &ifl);
    obj->ifl = ifl;
    dbgcfr::ok(ctx, ok);
  });
}

// Closes the finding together with the open rows equal to it, duplicates included, and then lowers
// the parent's child count. If the finding has no open equal row, nothing is changed.
int dbghmo_close_finding(dbgc *ctx, uint64_t fdg_id, uint32_t reason) {
  return framed(ctx, [&] {
    dbghmo_fdgobj obj;
    // The object has to start cleared: if the read fails early, freeing its contents below must
    // find null pointers for the parts that were never read.
    memset(&obj, 0, sizeof obj);
    int rok = dbghmo_read_fdg_object_by_id(ctx, fdg_id, 0, dbghmo_alloc, &obj);
    if (!rok) {
      dbghmo_free_fdg_object_contents(ctx, dbghmo_free, &obj);
      kgerse(gp(ctx));
    }
    // The equal open rows are gathered first and updated after the scan.
    std::vector<std::pair<uint64_t, bool>> rows;
    uint64_t hash = obj.rec.hash_code;
    dbgrippred pred = hash_pred(ctx, &hash);
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    dbghmm_fdgrec row;
    int err = dbgc_protect(ctx, [&] {
      for (;;) {
        dbgcfr::ok(ctx, dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_FDG, nullptr, DBGRIP_MODE_READ, &row, &pred));
        if (it.flags & DBGRIPIT_EOD) break;
        // Each row is kept with a mark that says whether it is an original. For one original with
        // two duplicates, three rows are closed but count becomes 1, which is what the parent was
        // raised by.
        if (same_finding(ctx, row, obj.rec, obj.ifl, false, false))
          rows.emplace_back(row.fdg_id, !(row.flags & DBGHMO_FDGREC_DUP));
      }
    });
    dbgripsit_stop_iterator_p(ctx, &it);
    uint32_t count = 0;
    bool failed = err != 0;
    for (size_t i = 0; i < rows.size() && !failed; ++i) {
      uint32_t r = reason;
      failed = dbgc_protect(ctx, [&] { update_fdg(ctx, rows[i].first, dbghmo_close_fdg_cbf, &r); }) != 0;
      if (!failed && rows[i].second) ++count;
    }
    int perr = 0;
    // Also done when the loop stopped at a failure, so the parent's count follows the rows that
    // did close. The error is raised after that, once the contents have been freed.
    if (obj.rec.pfdg_id && count > 0)
      perr = dbgc_protect(ctx, [&] { update_fdg(ctx, obj.rec.pfdg_id, dbghmo_dec_child_count_cbf, &count); });
    dbghmo_free_fdg_object_contents(ctx, dbghmo_free, &obj);
    if (failed || perr) kgerse(gp(ctx));
  });
}

// The record is read first because both message group ids are needed after the row is gone. A
// group id of 0 means that group does not exist and is skipped.
int dbghmo_delete_fdg_object(dbgc *ctx, uint64_t fdg_id) {
  return framed(ctx, [&] {
    dbghmm_fdgrec rec;
    dbghmm_read_fdgrec_byid(ctx, fdg_id, &rec);
    dbghmm_delete_fdg_record(ctx, fdg_id);
    dbghmm_delete_info_records(ctx, fdg_id, nullptr, nullptr);
    if (rec.msg_grpid) dbghmm_delete_msg_records(ctx, fdg_id, rec.msg_grpid, nullptr, nullptr);
    if (rec.damage_msggrp_id) dbghmm_delete_msg_records(ctx, fdg_id, rec.damage_msggrp_id, nullptr, nullptr);
  });
}

int dbghmo_free_fdg_object_contents(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_fdgobj *obj) {
  return framed(ctx, [&] {
    if (!freef) null_arg(ctx, "free_funcp");
    if (!obj) null_arg(ctx, "fdg_objp");
    dbgcfr::ok(ctx, dbghmo_infolist_free_object(ctx, freef, &obj->ifl));
    dbgcfr::ok(ctx, dbghmo_message_free_object(ctx, freef, &obj->msg));
    dbgcfr::ok(ctx, dbghmo_message_free_object(ctx, freef, &obj->dmsg));
  });
}

// Creates an empty set with room for num_fdgs ids; 0 is refused. The capacity is fixed for sets
// filled by dbghmo_add_fdg_to_fdgset_object, which raises when the set is full. Only the read
// below enlarges the array.
int dbghmo_fdgset_allocate_object(dbgc *ctx, uint16_t num_fdgs, dbghmo_alloc_cbf *alloc, dbghmo_fdgsetobj **out) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!out) null_arg(ctx, "fdgset_objpp");
    if (num_fdgs == 0) kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_ZERO_COUNT, KGE_STR("num_fdgs"));
    auto *set = static_cast<dbghmo_fdgsetobj *>(alloc(ctx, sizeof(dbghmo_fdgsetobj), 1, "dbghmo:fdgset:alloc"));
    set->ids = static_cast<uint64_t *>(alloc(ctx, size_t(num_fdgs) * 8, 1, "dbghmo:fdgset:alloc: recp"));
    set->num_alloc = num_fdgs;
    *out = set;
  });
}

int dbghmo_add_fdg_to_fdgset_object(dbgc *ctx, uint64_t fdg_id, dbghmo_fdgsetobj *set) {
  return framed(ctx, [&] {
    if (!set) null_arg(ctx, "fdgset_objp");
    if (set->num_used >= set->num_alloc) kgesec0(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_SET_FULL);
    set->ids[set->num_used++] = fdg_id;
  });
}

// Gives the set a new id and writes one row per finding, so an empty set gets an id but leaves no
// row. Each call draws another id; writing the same object twice makes two sets.
int dbghmo_create_fdgset_object(dbgc *ctx, dbghmo_fdgsetobj *set, uint64_t *set_id) {
  return framed(ctx, [&] {
    if (!set) null_arg(ctx, "fs_objectp");
    if (!set_id) null_arg(ctx, "fs_idp");
    uint64_t id = 0;
    dbgcfr::ok(ctx, dbghmm_alloc_newseq(ctx, DBGHMM_RID_RUN, nullptr, &id, 1));
    set->set_id = id;
    *set_id = id;
    for (uint32_t i = 0; i < set->num_used; ++i) {
      dbghmm_fdgsetrec r;
      memset(&r, 0, sizeof r);
      r.fdg_set_id = id;
      r.fdg_id = set->ids[i];
      r.create_time.len = DBGHM_LEN_NOW;
      dbghmm_create_fdgset_record(ctx, &r);
    }
  });
}

// Reads all members of a set, enlarging the array as needed. A set id without rows gives an empty
// set and no error. The set is handed out before the scan so that the caller can free it if the
// scan fails.
int dbghmo_read_fdgset_object_by_id(dbgc *ctx, uint64_t set_id, dbghmo_alloc_cbf *alloc, dbghmo_fdgsetobj **out) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!out) null_arg(ctx, "fs_objectpp");
    dbghmo_fdgsetobj *set = nullptr;
    dbgcfr::ok(ctx, dbghmo_fdgset_allocate_object(ctx, DBGHMO_FDGSET_READ_CAP, alloc, &set));
    *out = set;
    set->set_id = set_id;
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "fdg_set_id = :1");
    dbgrippred_add_bind(ctx, &pred, &set_id, 8, DBGRM_T_SEQ, 1);
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    dbghmm_fdgsetrec row;
    int err = dbgc_protect(ctx, [&] {
      for (;;) {
        dbgcfr::ok(ctx, dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_FDGSET, nullptr, DBGRIP_MODE_READ, &row, &pred));
        if (it.flags & DBGRIPIT_EOD) break;
        set->ids[set->num_used++] = row.fdg_id;
        // The array grows as soon as it is full and not when the next row arrives. There is thus
        // always a free place when a row is stored, and no test is needed before the store.
        if (set->num_used == set->num_alloc) {
          uint32_t cap = set->num_used + DBGHMO_FDGSET_GROW;
          auto *ids = static_cast<uint64_t *>(alloc(ctx, size_t(cap) * 8, 1, "allocate bigger fdglist "));
          memcpy(ids, set->ids, size_t(set->num_used) * 8);
          // The read has no free callback; the standard pair's old array
          // goes back to the context heap at once.
          if (alloc == dbghmo_alloc) dbghmo_free(ctx, set->ids, "dbghmo:fdgset:alloc: recp");
          set->ids = ids;
          set->num_alloc = cap;
        }
      }
    });
    dbgripsit_stop_iterator_p(ctx, &it);
    if (err) kgerse(gp(ctx));
  });
}

int dbghmo_fdgset_free_object(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_fdgsetobj **setpp) {
  return framed(ctx, [&] {
    if (!freef) null_arg(ctx, "free_funcp");
    if (!setpp) null_arg(ctx, "fdgset_objpp");
    dbghmo_fdgsetobj *set = *setpp;
    if (!set) return;
    if (set->ids) freef(ctx, set->ids, "dbghmo:fdgset:alloc: recp");
    freef(ctx, set, "dbghmo:fdgset:alloc");
    *setpp = nullptr;
  });
}

// ---------------------------------------------------------------------------
// Validity, the invalidation cleanup and the retention purge.

uint32_t dbghmo_close_all_fdg_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  (void)ctx;
  (void)action;
  dbghmm_fdgrec *w = row_of(itcx);
  if (w->status != DBGHMO_FDG_OPEN) return 0;
  w->status = DBGHMO_FDG_CLOSED;
  w->close_reason = *static_cast<uint32_t *>(cbctx);
  w->modified_time.len = DBGHM_LEN_NOW;
  w->child_count = 0;
  return DBGRIP_CB_PERFORM;
}

int dbghmo_is_hm_data_valid(dbgc *ctx, uint32_t *valid) {
  return framed(ctx, [&] {
    if (!valid) kgesin(gp(ctx), dbgc_fac(ctx), "dbghmo_is_hm_data_valid-1", 0);
    *valid = 1;
    dbgruinviv_is_valid(ctx, DBGRUINV_COMP_HM, valid);
  });
}

// Invalidates the component. With bit 0 of flags, the cleanup follows at once, and the closing
// call with 1 comes only after the cleanup has succeeded; an error in between leaves that call
// out.
int dbghmo_perform_invalidation(dbgc *ctx, uint32_t flags) {
  return framed(ctx, [&] {
    dbgruinvi_invalidate_int(ctx, DBGRUINV_COMP_HM, 0);
    if (flags & 0x1) {
      dbgruinvc_cleanup(ctx, DBGRUINV_COMP_HM, nullptr);
      dbgruinvi_invalidate_int(ctx, DBGRUINV_COMP_HM, 1);
    }
  });
}

// Does nothing for a valid component. For an invalid one it runs the cleanup that
// dbghmo_perform_invalidation may have left out, followed by the same closing call.
int dbghmo_perform_validation(dbgc *ctx) {
  return framed(ctx, [&] {
    uint32_t valid = 1;
    dbgruinviv_is_valid(ctx, DBGRUINV_COMP_HM, &valid);
    if (valid) return;
    dbgruinvc_cleanup(ctx, DBGRUINV_COMP_HM, nullptr);
    dbgruinvi_invalidate_int(ctx, DBGRUINV_COMP_HM, 1);
  });
}

// Closes every open finding, so it insists that the component has been invalidated first and
// raises an internal error otherwise. The update has no predicate and covers the whole relation.
int dbghmo_internal_invalidate(dbgc *ctx, void *arg) {
  (void)arg;
  return framed(ctx, [&] {
    uint32_t valid = 1;
    dbgruinviv_is_valid(ctx, DBGRUINV_COMP_HM, &valid);
    if (valid) kgesin(gp(ctx), dbgc_fac(ctx), "dbghmo_internal_invalidate-1", 0);
    uint32_t reason = DBGHMO_CLOSE_INVALIDATED;
    dbgcfr::ok(ctx, dbghmo_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGHMM_RID_FDG, nullptr, nullptr, dbghmo_close_all_fdg_cbf,
                                &reason));
  });
}

namespace {

// One id list of the purge bound to its prepared delete.
struct PurgeList {
  uint64_t ids[DBGHMO_PURGE_BATCH];
  dbgrmevec vec{0, DBGRM_T_SEQ, 0, 0, ids};
  dbgrippred pred;
  dbgripitcx it;
  PurgeList(dbgc *ctx, const char *text) {
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, text);
    dbgrippred_add_bind(ctx, &pred, &vec, 8, DBGRIP_BT_LIST, 1);
    dbgripclr_clear_itcx(&it);
    it.flags |= DBGRIPIT_KEEPOPEN | DBGRIPIT_CBKEEP | DBGRIPIT_SVC32;
  }
  bool full() const { return vec.count >= DBGHMO_PURGE_BATCH; }
  // There is no bound check here; the callers test full first.
  void add(uint64_t id) { ids[vec.count++] = id; }
};

// One entry per relation that the purge goes through. The owners' predicate repeats the age test,
// and for findings the status test, so a row that no longer meets it when the delete runs is not
// removed.
struct PassDef {
  uint32_t rid;
  const char *pred;                // the rows that are old enough
  const char *owners;              // the same rows of one batch by id
};
const PassDef kPasses[3] = {
    {DBGHMM_RID_RUN, "start_time < :1", "run_id in :1 and start_time < :2"},
    {DBGHMM_RID_FDG, "status = 1 and create_time < :1", "fdg_id in :1 and status = 1 and create_time < :2"},
    {DBGHMM_RID_RECO, "create_time < :1", "recommendation_id in :1 and create_time < :2"},
};

}  // namespace

// Each batch of at most 500 old rows is gathered by a read scan, then their
// information and message rows are deleted, and the rows themselves last:
// a purge cut short at any point leaves no dependent row without its owner,
// and the next purge finds the owners again.
int dbghmo_purge_hm_schema(dbgc *ctx, const ldidate *exp, uint32_t automatic) {
  // Without a cut-off date there is nothing to purge, and that counts as success. The function has
  // no frame: errors inside the protected part are reported by returning 0, not by raising.
  if (!exp) return 1;
  auto *info = static_cast<PurgeList *>(dbghmo_alloc(ctx, sizeof(PurgeList), 1, "dbghmo purge lists"));
  auto *msgs = static_cast<PurgeList *>(dbghmo_alloc(ctx, sizeof(PurgeList), 1, "dbghmo purge lists"));
  new (info) PurgeList(ctx, "info_id in :1");
  new (msgs) PurgeList(ctx, "msgid in :1");
  // The predicates are bound to this copy, which stays fixed for all passes.
  ldidate cut = *exp;
  dbgripitcx scan;
  dbgripclr_clear_itcx(&scan);
  int err = dbgc_protect(ctx, [&] {
    auto flush_msgs = [&] {
      if (!msgs->vec.count) return;
      dbghmm_delete_msg_records(ctx, 0, 0, &msgs->it, &msgs->pred);
      msgs->vec.count = 0;
    };
    auto add_msg = [&](uint64_t id) {
      // Findings bring two message ids per row, so a batch of 500 findings can give 1000. The list
      // is then emptied by a delete in mid-scan. That keeps the order intact, because the owners
      // are still deleted later.
      if (msgs->full()) flush_msgs();
      msgs->add(id);
    };
    for (const PassDef &pass : kPasses) {
      dbgrippred pred;
      dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, pass.pred);
      dbgrippred_add_bind(ctx, &pred, &cut, uint16_t(sizeof cut), DBGRM_T_JTIM, 1);
      // The owners of a batch: their ids are the information list's.
      dbgrippred opred;
      dbgrippredi_init_pred_2(&opred, DBGRIP_NOPRED, pass.owners);
      dbgrippred_add_bind(ctx, &opred, &info->vec, 8, DBGRIP_BT_LIST, 1);
      dbgrippred_add_bind(ctx, &opred, &cut, uint16_t(sizeof cut), DBGRM_T_JTIM, 2);
      for (;;) {
        info->vec.count = 0;
        msgs->vec.count = 0;
        dbgripclr_clear_itcx(&scan);
        // One buffer takes the rows of all three relations and is sized by the run record, so the
        // finding and recommendation records must not outgrow that one.
        alignas(8) uint8_t row[sizeof(dbghmm_runrec)];
        while (!info->full()) {
          dbgcfr::ok(ctx, dbgrip_relation_iterator(ctx, &scan, pass.rid, nullptr, DBGRIP_MODE_READ, row, &pred));
          if (scan.flags & DBGRIPIT_EOD) break;
          if (pass.rid == DBGHMM_RID_RUN) {
            info->add(reinterpret_cast<dbghmm_runrec *>(row)->run_id);
          } else if (pass.rid == DBGHMM_RID_FDG) {
            auto *f = reinterpret_cast<dbghmm_fdgrec *>(row);
            info->add(f->fdg_id);
            add_msg(f->msg_grpid);
            add_msg(f->damage_msggrp_id);
          } else {
            auto *r = reinterpret_cast<dbghmm_recorec *>(row);
            info->add(r->recommendation_id);
            add_msg(r->msg_grpid);
          }
        }
        // The scan is closed before the deletes. The next batch starts a new scan and finds the
        // remaining rows, since those of this batch are gone by then.
        dbgcfr::ok(ctx, dbgripsit_stop_iterator_p(ctx, &scan));
        uint32_t batch = info->vec.count;
        // Ends the pass when no old rows are left. This is also how a pass ends when the last full
        // batch took exactly the last rows.
        if (!batch) break;
        flush_msgs();
        // The owner ids stay in the list for the owners' delete.
        dbghmm_delete_info_records(ctx, 0, &info->it, &info->pred);
        dbgcfr::ok(ctx, dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, pass.rid, nullptr, &opred, nullptr, nullptr));
        info->vec.count = 0;
        // An automatic purge takes one batch per relation, which limits its work; a batch that was
        // not full ends the pass in any case. With 1200 old runs, a manual purge goes through 500,
        // 500 and 200, and an automatic one removes 500 and leaves the rest to later calls.
        if ((automatic & 0x1) || batch < DBGHMO_PURGE_BATCH) break;
      }
    }
  });
  // After an error the scan may still be open. The two list iterators were told to stay open
  // between deletes, so they are stopped in every case, and before the memory they live in is
  // freed.
  if (err) dbgripsit_stop_iterator_p(ctx, &scan);
  dbgripsit_stop_iterator_p(ctx, &info->it);
  dbgripsit_stop_iterator_p(ctx, &msgs->it);
  dbghmo_free(ctx, info, "dbghmo purge lists");
  dbghmo_free(ctx, msgs, "dbghmo purge lists");
  if (err) return 0;
  return 1;
}

}  // extern "C"
