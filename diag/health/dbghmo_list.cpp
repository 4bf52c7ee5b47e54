// Health-check objects: the memory callbacks, and information lists (one
// object and one fixed array each; they never grow).
#include "diag/health/dbghmoint.h"

using namespace dbghmoint;

namespace {

// Exact match of a stored name with a terminated one.
bool name_eq(const dbghm_text32 &n, const char *name, size_t len) {
  // The length is compared first, so memcmp stays within the stored name and a prefix does not
  // match: "ab" against a stored "abc" already fails at 2 against 3.
  return n.len == len && memcmp(n.text, name, len) == 0;
}

// Returns the first entry with this name, or null. add_text does not look for duplicates, so if a
// name was added twice, a get or an update reaches the earlier entry.
dbghmm_inforec *find(dbghmo_infolist *obj, const char *name) {
  size_t len = strlen(name);
  for (uint32_t i = 0; i < obj->num_used; ++i)
    if (name_eq(obj->recs[i].name, name, len)) return &obj->recs[i];
  return nullptr;
}

// Adds without a frame of its own.
void add_text(dbgc *ctx, dbghmo_infolist *obj, const char *name, size_t nlen, const char *value, size_t vlen,
              uint32_t hashed) {
  // A list allocated with capacity 0 has a null recs; the test 0 >= 0 refuses the add here, before
  // the array is used.
  if (obj->num_used >= obj->num_alloc) kgesec0(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_IFL_FULL);
  // A name fills its field with its zero byte at most.
  if (vlen > DBGHM_VALUE_MAX || nlen >= DBGHM_NAME_SIZE) too_long(ctx, name, nlen, value, vlen);
  dbghmm_inforec *e = &obj->recs[obj->num_used];
  // Clearing the entry also supplies the zero byte after the name, which the strcmp in
  // dbghmo_get_hash_code depends on.
  memset(e, 0, sizeof *e);
  e->info_id = obj->info_id;
  memcpy(e->name.text, name, nlen);
  e->name.len = uint16_t(nlen);
  e->value.len = uint16_t(vlen);
  // An empty value is recorded as a flag and its pointer is not read, so value may be null when
  // vlen is 0.
  if (vlen == 0)
    e->flags = DBGHMO_IFL_EMPTY;
  else
    memcpy(e->value.text, value, vlen);
  // The value must be exactly 1; another non-zero value leaves the flag off. Entries without the
  // flag are skipped by dbghmo_get_hash_code and do not count towards a match in
  // dbghmo_compare_ifl_objects.
  if (hashed == 1) e->flags |= DBGHMO_IFL_HASHED;
  e->type = obj->type;
  ++obj->num_used;
}

// Finds an entry that holds a value, or raises. The raise for a missing name has to leave the
// function, because the next test dereferences e.
dbghmm_inforec *get_entry(dbgc *ctx, dbghmo_infolist *obj, const char *name) {
  dbghmm_inforec *e = find(obj, name);
  if (!e) kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NO_PARAM, KGE_STR(name));
  // Tested before the empty flag: dbghmo_infolist_mark_uninitialized adds this flag to entries
  // that are already empty, so with the tests swapped they would be reported as merely empty.
  if (e->flags & DBGHMO_IFL_UNINIT) kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_UNINIT, KGE_STR(name));
  if (e->flags & DBGHMO_IFL_EMPTY) kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_EMPTY, KGE_STR(name));
  return e;
}

// Depends on the callback honouring its zero argument of 1: num_used, info_id and, for capacity 0,
// recs and num_alloc are not set here and must start as zero.
dbghmo_infolist *alloc_list(dbgc *ctx, uint32_t type, uint32_t nameid, uint32_t cap, dbghmo_alloc_cbf *alloc) {
  auto *obj = static_cast<dbghmo_infolist *>(alloc(ctx, sizeof(dbghmo_infolist), 1, "dbghmo:ifo:alloc"));
  obj->type = type;
  obj->nameid = nameid;
  if (cap) {
    obj->recs = static_cast<dbghmm_inforec *>(
        alloc(ctx, size_t(cap) * sizeof(dbghmm_inforec), 1, "dbghmo:ifo:alloc: recp"));
    obj->num_alloc = cap;
  }
  return obj;
}

}  // namespace

extern "C" {

// The default allocation callback, drawing on the context's heap. Memory is cleared when zero is
// exactly 1; pair it with dbghmo_free, which returns memory to the same heap.
void *dbghmo_alloc(dbgc *ctx, size_t size, uint32_t zero, const char *comment) {
  return kghalf(gp(ctx), ctx->heap, size, zero == 1, 0, comment);
}

void dbghmo_free(dbgc *ctx, void *mem, const char *comment) { kghfrf(gp(ctx), ctx->heap, mem, comment); }

// The buffer must have room for 21 bytes: the largest 64-bit value, 18446744073709551615, has 20
// digits, and the zero byte follows. The result is the digit count without that byte, so 42
// returns 2.
uint32_t dbghmo_ub8totext(char *buf, uint64_t value) {
  return uint32_t(snprintf(buf, 21, "%llu", (unsigned long long)value));
}

int dbghmo_infolist_allocate_object(dbgc *ctx, uint32_t type, uint32_t nameid, uint32_t num_alloc,
                                    dbghmo_alloc_cbf *alloc, dbghmo_infolist **out) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!out) null_arg(ctx, "infolist_objpp");
    *out = alloc_list(ctx, type, nameid, num_alloc, alloc);
  });
}

// Accepts a pointer to null as nothing to do. The caller's pointer is cleared at the end, so a
// second call with the same variable is harmless.
int dbghmo_infolist_free_object(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_infolist **objpp) {
  return framed(ctx, [&] {
    if (!freef) null_arg(ctx, "free_funcp");
    if (!objpp) null_arg(ctx, "infolist_objpp");
    dbghmo_infolist *obj = *objpp;
    if (!obj) return;
    // The array goes first, since its address is held in the object freed next.
    if (obj->recs) freef(ctx, obj->recs, "dbghmo info free recp");
    freef(ctx, obj, "dbghmo info free obj");
    *objpp = nullptr;
  });
}

// Stamps the id on the list and on the entries already in it; entries added later pick it up from
// obj->info_id in add_text. There is no null check on obj here.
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

// Numbers are kept as decimal text, so they share the entry layout, the hashing and the text
// output with ordinary values; dbghmo_infolist_param_get_number parses them back.
int dbghmo_infolist_param_add_number(dbgc *ctx, dbghmo_infolist *obj, const char *name, uint32_t kind,
                                     const void *valuep, uint32_t hashed) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "infolist_objp");
    if (!name) null_arg(ctx, "param_namep");
    if (!valuep) null_arg(ctx, "param_valuep");
    uint64_t v;
    if (kind == DBGHMO_NUM_UB4) {
      uint32_t w;
      // Copied by bytes, so valuep needs no particular alignment. Going through a 32-bit variable
      // fills the upper half of v with zeros.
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

// Copies the value without a zero byte and returns its length in vlen. There is no capacity
// argument: the caller's buffer must hold up to DBGHM_VALUE_MAX bytes. An empty value raises in
// get_entry instead of returning length 0.
int dbghmo_infolist_param_get_text(dbgc *ctx, dbghmo_infolist *obj, const char *name, char *value,
                                   uint16_t *vlen) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "infolist_objp");
    if (!name) null_arg(ctx, "param_namep");
    if (!vlen) null_arg(ctx, "param_text_valuelen");
    dbghmm_inforec *e = get_entry(ctx, obj, name);
    // Entries can also be filled from stored rows, so the length is capped again before it governs
    // a copy into the caller's memory.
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
    // The parsers below need a terminated string, so the value is copied by its length and closed
    // here instead of being parsed in place.
    char buf[DBGHM_VALUE_SIZE + 1];
    uint16_t n = e->value.len <= DBGHM_VALUE_MAX ? e->value.len : uint16_t(DBGHM_VALUE_MAX);
    memcpy(buf, e->value.text, n);
    buf[n] = 0;
    if (kind == DBGHMO_NUM_UB4) {
      unsigned int w = 0;
      // Text that does not start with a number gives 0, not an error, and trailing characters are
      // ignored: "12ab" reads as 12. strtoull below treats both cases alike, and returns the
      // largest 64-bit value on overflow.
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

// Replaces the value of an existing entry and never adds one. Name, type and the hashed flag stay,
// so updating a hashed entry changes what dbghmo_get_hash_code works on.
int dbghmo_infolist_param_update_text(dbgc *ctx, dbghmo_infolist *obj, const char *name, const char *value,
                                      uint16_t vlen) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "infolist_objp");
    if (!name) null_arg(ctx, "param_name");
    size_t nlen = strlen(name);
    // Lengths are checked before the lookup, so an oversized value leaves the old one intact and
    // is reported even if the name does not exist.
    if (vlen > DBGHM_VALUE_MAX || nlen >= DBGHM_NAME_SIZE) too_long(ctx, name, nlen, value, vlen);
    // The whole name must match, as for a get.
    dbghmm_inforec *e = find(obj, name);
    if (!e) kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NO_PARAM, KGE_STR(name));
    // Once dbghmo_infolist_mark_uninitialized has flagged an entry, it can no longer be given a
    // value; trying is raised as an internal error.
    if (e->flags & DBGHMO_IFL_UNINIT)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbghmo_infolist_param_update_text-1", 1, KGE_TXT(e->name.text, e->name.len));
    e->value.len = vlen;
    // The empty flag follows the new length in both directions, because get_entry decides by the
    // flag and not by the length.
    if (vlen == 0) {
      e->flags |= DBGHMO_IFL_EMPTY;
    } else {
      memcpy(e->value.text, value, vlen);
      e->flags &= ~DBGHMO_IFL_EMPTY;
    }
    e->value.text[vlen] = 0;
  });
}

// Flags the entries that are still empty. From then on a get reports them as uninitialized and an
// update refuses them; entries with a value are unaffected.
int dbghmo_infolist_mark_uninitialized(dbgc *ctx, dbghmo_infolist *obj) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "infolist_objp");
    for (uint32_t i = 0; i < obj->num_used; ++i)
      if (obj->recs[i].flags & DBGHMO_IFL_EMPTY) obj->recs[i].flags |= DBGHMO_IFL_UNINIT;
  });
}

int dbghmo_infolist_get_textvalue_object(dbgc *ctx, dbghmo_infolist *obj, dbghmo_alloc_cbf *alloc,
                                         char **text, uint32_t *len) {
  if (!alloc) no_alloc(ctx);
  if (!text) null_arg(ctx, "params_text_valuepp");
  if (!len) null_arg(ctx, "params_text_valuel");
  if (!obj) null_arg(ctx, "infolist_objp");
  uint32_t total = 0;
  // The 2 covers '=' and ';'. The last entry writes no ';', so its spare byte keeps the
  // allocator's zero and ends the text. Entries a=1 and bc=23 need 4 + 6 = 10 bytes: "a=1;bc=23"
  // plus the zero byte, and len returns 10.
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

// Checks the form name=value;name=value with one state per position and counts the pairs. Names
// and values must be non-empty, neither may contain '=' or ';', and a closing ';' is refused.
// "a=1;bc=23" counts 2; "a=1;", "a=;b=2" and "a=1=2" raise.
int dbghmo_infolist_validate_text(dbgc *ctx, uint32_t type, uint32_t nameid, const char *text, uint32_t len,
                                  uint32_t *num_params) {
  (void)type;
  (void)nameid;
  if (!text) null_arg(ctx, "params_text_valuep");
  if (!num_params) null_arg(ctx, "num_params");
  *num_params = 0;
  enum { kNameStart, kName, kValueStart, kValue } st = kNameStart;
  bool bad = len == 0;
  for (uint32_t i = 0; i < len && !bad; ++i) {
    char c = text[i];
    switch (st) {
      case kNameStart:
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
        if (c == ';') ++*num_params, st = kNameStart;
        break;
    }
  }
  // The text must end inside a value. This also catches a bare name, a trailing '=' and a trailing
  // ';', none of which sets bad.
  if (bad || st != kValue) kgesec0(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_BAD_TEXT);
  // The loop counts a pair at its ';', which the last pair does not have.
  ++*num_params;
  return 1;
}

// Builds a list from name=value text in two passes over the same scan: the first checks lengths,
// the second allocates exactly count entries and fills them, each marked as hashed.
int dbghmo_infolist_construct_object(dbgc *ctx, uint32_t type, uint32_t nameid, const char *text, uint32_t len,
                                     dbghmo_alloc_cbf *alloc, dbghmo_infolist **out) {
  if (!alloc) no_alloc(ctx);
  if (!text) null_arg(ctx, "num_params");
  if (!out) null_arg(ctx, "infolist_objpp");
  uint32_t count = 0;
  // The scan below relies on this check: its search for '=' has no bound against len, which holds
  // because each name is known to be followed by one.
  dbghmo_infolist_validate_text(ctx, type, nameid, text, len, &count);
  // Lengths are checked before anything is allocated, so a refused text
  // leaves nothing behind.
  for (int pass = 0; pass < 2; ++pass) {
    dbghmo_infolist *obj = pass ? alloc_list(ctx, type, nameid, count, alloc) : nullptr;
    uint32_t i = 0;
    while (i < len) {
      uint32_t n0 = i;
      while (text[i] != '=') ++i;
      uint32_t v0 = ++i;
      while (i < len && text[i] != ';') ++i;
      // v0 is one past the '='. In "a=1;bc=23" the second pair starts at n0 = 4 with v0 = 7 and
      // stops at i = 9, giving nlen = 7 - 1 - 4 = 2 and vlen = 2.
      uint32_t nlen = v0 - 1 - n0, vlen = i - v0;
      if (!pass) {
        if (vlen > DBGHM_VALUE_MAX || nlen >= DBGHM_NAME_SIZE) too_long(ctx, text + n0, nlen, text + v0, vlen);
      } else {
        add_text(ctx, obj, text + n0, nlen, text + v0, vlen, 1);
      }
      ++i;
    }
    if (pass) *out = obj;
  }
  return 1;
}

// Equality ignores the order of entries: every hashed entry of a needs an entry in b with the same
// name and value. The flags in b are not looked at. Two empty lists are equal, but non-empty lists
// without a hashed entry in a are not, as nothing was compared.
void dbghmo_compare_ifl_objects(const dbghmo_infolist *a, const dbghmo_infolist *b, uint32_t *equal) {
  *equal = 0;
  if (a->type != b->type || a->nameid != b->nameid || a->num_used != b->num_used) return;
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

int dbghmo_read_ifl_obj_byid(dbgc *ctx, uint64_t info_id, uint32_t type, uint32_t nameid, uint32_t num_alloc,
                             dbghmo_alloc_cbf *alloc, dbghmo_infolist **out) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!out) null_arg(ctx, "ifl_objpp");
    // The list is handed to the caller before the scan, so that after a failed read the caller
    // still holds it and can free it.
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
    // Errors are caught so that the iterator is stopped in either case; the error is raised again
    // after that.
    int err = dbgc_protect(ctx, [&] {
      for (;;) {
        if (!dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_INFO, nullptr, DBGRIP_MODE_READ, &row, &pred))
          kgerse(gp(ctx));
        if (it.flags & DBGRIPIT_EOD) break;
        // End of data is tested first, so a result that fits exactly is accepted: with capacity 2,
        // two rows end normally and a third one sets full, which is raised after the iterator is
        // stopped.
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
    // Set after the scan has succeeded; after a failure the list still reports no entries, even if
    // some were copied.
    obj->num_used = n;
    obj->info_id = info_id;
  });
}

}  // extern "C"
