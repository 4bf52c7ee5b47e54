// Health-check objects: memory callbacks, information lists and message
// groups. Lists and groups are one object and one fixed array each; they
// never grow.
#include "diag/health/dbghmo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/core/dbgcint.h"
#include "diag/repository/catalog/dbgripit.h"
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

#pragma weak dbgecPushPtr_int
#pragma weak dbgecPop

namespace {

kgsmp *gp(dbgc *ctx) { return ctx->gp; }

[[noreturn]] void null_arg(dbgc *ctx, const char *name) {
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NULL_ARG, KGE_STR(name));
  __builtin_unreachable();
}
[[noreturn]] void no_alloc(dbgc *ctx) {
  kgesec0(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NO_ALLOC);
  __builtin_unreachable();
}
[[noreturn]] void too_long(dbgc *ctx, const char *name, size_t nlen, const char *value, size_t vlen) {
  kgesec3(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_TOO_LONG, KGE_TXT(name, nlen), KGE_TXT(value ? value : "", vlen),
          KGE_NUM(DBGHM_VALUE_MAX));
  __builtin_unreachable();
}

template <class F>
int framed(dbgc *ctx, F &&body) {
  return dbgc_protect(ctx, body) ? 0 : 1;
}

// Exact match of a stored name with a terminated one.
bool name_eq(const dbghm_text32 &n, const char *name, size_t len) {
  return n.len == len && memcmp(n.text, name, len) == 0;
}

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
  memset(e, 0, sizeof *e);
  e->info_id = obj->info_id;
  memcpy(e->name.text, name, nlen);
  e->name.len = uint16_t(nlen);
  e->value.len = uint16_t(vlen);
  if (vlen == 0)
    e->flags = DBGHMO_IFL_EMPTY;
  else
    memcpy(e->value.text, value, vlen);
  if (hashed == 1) e->flags |= DBGHMO_IFL_HASHED;
  e->type = obj->type;
  ++obj->num_used;
}

dbghmm_inforec *get_entry(dbgc *ctx, dbghmo_infolist *obj, const char *name) {
  dbghmm_inforec *e = find(obj, name);
  if (!e) kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NO_PARAM, KGE_STR(name));
  if (e->flags & DBGHMO_IFL_UNINIT) kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_UNINIT, KGE_STR(name));
  if (e->flags & DBGHMO_IFL_EMPTY) kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_EMPTY, KGE_STR(name));
  return e;
}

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

void *dbghmo_alloc(dbgc *ctx, size_t size, uint32_t zero, const char *comment) {
  return kghalf(gp(ctx), ctx->heap, size, zero == 1, 0, comment);
}

void dbghmo_free(dbgc *ctx, void *mem, const char *comment) { kghfrf(gp(ctx), ctx->heap, mem, comment); }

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

int dbghmo_infolist_param_add_number(dbgc *ctx, dbghmo_infolist *obj, const char *name, uint32_t kind,
                                     const void *valuep, uint32_t hashed) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "infolist_objp");
    if (!name) null_arg(ctx, "param_namep");
    if (!valuep) null_arg(ctx, "param_valuep");
    uint64_t v;
    if (kind == DBGHMO_NUM_UB4) {
      uint32_t w;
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

int dbghmo_infolist_param_get_text(dbgc *ctx, dbghmo_infolist *obj, const char *name, char *value,
                                   uint16_t *vlen) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "infolist_objp");
    if (!name) null_arg(ctx, "param_namep");
    if (!vlen) null_arg(ctx, "param_text_valuelen");
    dbghmm_inforec *e = get_entry(ctx, obj, name);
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
    buf[n] = 0;
    if (kind == DBGHMO_NUM_UB4) {
      unsigned int w = 0;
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
    if (e->flags & DBGHMO_IFL_UNINIT)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbghmo_infolist_param_update_text-1", 1, KGE_TXT(e->name.text, e->name.len));
    e->value.len = vlen;
    if (vlen == 0) {
      e->flags |= DBGHMO_IFL_EMPTY;
    } else {
      memcpy(e->value.text, value, vlen);
      e->flags &= ~DBGHMO_IFL_EMPTY;
    }
    e->value.text[vlen] = 0;
  });
}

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
  if (bad || st != kValue) kgesec0(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_BAD_TEXT);
  ++*num_params;
  return 1;
}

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
      ++i;
    }
    if (pass) *out = obj;
  }
  return 1;
}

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
    int err = dbgc_protect(ctx, [&] {
      for (;;) {
        if (!dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_INFO, nullptr, DBGRIP_MODE_READ, &row, &pred))
          kgerse(gp(ctx));
        if (it.flags & DBGRIPIT_EOD) break;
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

dbghmo_msgobj *alloc_msgobj(dbgc *ctx, uint16_t num, dbghmo_alloc_cbf *alloc) {
  if (num == 0) kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_ZERO_COUNT, KGE_STR("num_msgs"));
  auto *obj = static_cast<dbghmo_msgobj *>(alloc(ctx, sizeof(dbghmo_msgobj), 1, "dbghmo: message object allocation"));
  obj->recs = static_cast<dbghmm_msgrec *>(alloc(ctx, size_t(num) * sizeof(dbghmm_msgrec), 1, "dbghmo: msg recs allocate"));
  obj->num_alloc = num;
  return obj;
}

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
        memcpy(&obj->recs[n++], itcx->buf, sizeof(dbghmm_msgrec));
        if (n >= obj->num_alloc) break;
        continue;
      }
      if (n >= obj->num_alloc) break;
      if (!rescanned) {
        // Rows may still have been on their way in: one more scan.
        rescanned = true;
        n = 0;
        dbghmm_ready_itcx(itcx);
        continue;
      }
      dbgripditcx_dump_itcx(ctx, itcx);
      if (itcx->rh) dbgrmsddb_dump_bucket(ctx, itcx->rh);
      uint64_t push = 0;
      bool pushed = dbgecPushPtr_int &&
                    dbgecPushPtr_int(ctx, 0x01060019u, itcx->rh,
                                     "FILE:dbghmo LINE:2942 FUNCTION:dbghmo_read_msgobj_mt_bygrpid() ID:dbgec*", &push);
      if (itcx->rh) dbgrmbldf_dump_file(ctx, itcx->rh);
      kgesoftnmierr(gp(ctx), dbgc_fac(ctx), "dbghmo_read_msgobj_mt_bygrpid", 1, KGE_NUM(grpid));
      if (pushed && dbgecPop) dbgecPop(ctx, push);
      break;
    }
    dbghmm_ready_itcx(itcx);
    finish_msgobj(obj, grpid, n);
  });
}

// ---------------------------------------------------------------------------
// Formatting.

namespace {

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
    if (single || n == 0) return n ? 1 : 0;
    lxmctx cur;
    lxmopen(&cur, p, n, lang, glo, LXM_READ);
    size_t l = lxmfwdx(&cur, glo);
    return l ? l : 1;
  }
  // Copies whole characters while they fit.
  void put(const char *p, size_t n) {
    while (n && !full()) {
      size_t l = charlen(p, n);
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

uint32_t dbghmo_sprintf(char *out, size_t size, const char *tmpl, lxlhd *lang, lxglo *glo, const char *a1,
                        const char *a2, const char *a3, const char *a4, const char *a5) {
  if (!out || size == 0) return 0;
  const char *args[DBGHMO_MSG_ARGS] = {a1, a2, a3, a4, a5};
  bool single = !lang || (lang->lxlhdflg & LXH_SINGLE_BYTE);
  Expander x{out, size - 1, 0, lang, glo, single};
  auto arg = [&](uint32_t i) {
    if (i < DBGHMO_MSG_ARGS && args[i]) x.put(args[i], strlen(args[i]));
  };
  uint32_t seq = 0;
  size_t n = tmpl ? strlen(tmpl) : 0;
  size_t i = 0;
  while (i < n && !x.full()) {
    char c = tmpl[i];
    if (c == '\\') {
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
        arg(seq++);
        i += 2;
      } else if (d >= '0' && d <= '9' && i + 3 < n && tmpl[i + 2] == '!' && (tmpl[i + 3] == 's' || tmpl[i + 3] == 'S')) {
        arg(uint32_t(d - '0'));
        i += 4;
      } else {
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
    if (msgh->sts_lmshd != LMS_OK) {
      char *t = static_cast<char *>(alloc(ctx, 100, 0, "dbghmo format msgrec"));
      int n = snprintf(t, 100, "%s-%05u: Message not found", "TVK", rec->msgno);
      *text = t;
      *len = uint32_t(n);
      return;
    }
    size_t size = strlen(tmpl) + sum + 1000;
    char *t = static_cast<char *>(alloc(ctx, size, 0, "Message buffer"));
    *len = dbghmo_sprintf(t, size, tmpl, lang, glo, rec->args[0].text, rec->args[1].text, rec->args[2].text,
                          rec->args[3].text, rec->args[4].text);
    *text = t;
  });
  if (opened) lmsatrm(&own);
  return rc;
}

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
      if (!dbghmo_format_msgrec(ctx, &obj->recs[i], obj->msgh, lang, glo, dbghmo_alloc, &t, &tl)) kgerse(gp(ctx));
      bool fits = true;
      if (i > 0) {
        if (n + 2 >= DBGHMO_FMT_SIZE)
          fits = false;
        else
          memcpy(buf + n, "  ", 2), n += 2;
      }
      if (fits && n + tl >= DBGHMO_FMT_SIZE) fits = false;
      if (fits) memcpy(buf + n, t, tl), n += tl;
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
  size_t n = name ? strlen(name) : 0;
  if (n >= DBGHM_NAME_SIZE) null_arg(ctx, argname);
  memset(f.text, 0, sizeof f.text);
  if (n) memcpy(f.text, name, n);
  f.len = uint16_t(n);
}

void raise_if(dbgc *ctx, int ok) {
  if (!ok) kgerse(gp(ctx));
}

void new_ids(dbgc *ctx, dbghmo_scoobj *sco, uint64_t *ids, uint32_t n) {
  if (sco) {
    for (uint32_t i = 0; i < n; ++i) raise_if(ctx, dbghmo_sco_get_seq_id(ctx, sco, &ids[i]));
    return;
  }
  raise_if(ctx, dbghmm_alloc_newseq(ctx, DBGHMM_RID_RUN, nullptr, &ids[0], n));
  for (uint32_t i = 1; i < n; ++i) ids[i] = ids[0] + i;
}

// The record's field holds the stored width of a file handle, as the
// catalogue lays it out; the handle is cut to it as the staging layer does.
void put_filehdl(uint8_t *field, const filehdl &fh) {
  memset(field, 0, DBGHM_BFILE_SIZE);
  memcpy(field, &fh, sizeof fh < DBGHM_BFILE_SIZE ? sizeof fh : size_t(DBGHM_BFILE_SIZE));
}

void empty_filehdl(dbgc *ctx, uint8_t *field, uint16_t *len) {
  filehdl fh;
  memset(&fh, 0, sizeof fh);
  raise_if(ctx, dbgrfifh_init_filehdl(ctx, &fh));
  put_filehdl(field, fh);
  *len = 0;
}

void insert_infos(dbgc *ctx, dbghmo_infolist *ifl, uint64_t id) {
  if (!ifl) return;
  dbghmo_infolist_set_id(ctx, ifl, id);
  for (uint32_t i = 0; i < ifl->num_used; ++i) dbghmm_create_info_record(ctx, &ifl->recs[i]);
}

}  // namespace

int dbghmo_dmldrv(dbgc *ctx, uint32_t action, uint32_t rid, void *buf, dbgrippred *pred, dbghmo_dmlcbf *cb,
                  void *cbctx) {
  kgsmp *g = gp(ctx);
  kgebar bar;
  kge_push_barrier(g, &bar);
  int ok = 0;
  for (uint32_t attempt = 1;; ++attempt) {
    ok = dbgrip_dmldrv(ctx, action, rid, buf, pred, cb, cbctx);
    if (ok || kgegec(g, 1) != DBGHM_ERR_LOCK || attempt >= DBGHM_ATTEMPTS) break;
    kgeres_where(g, "dbghmo_dmldrv");
  }
  kge_pop_barrier(g, &bar);
  return ok;
}

int dbghmo_sco_alloc_and_populate_object(dbgc *ctx, dbghmo_alloc_cbf *alloc, uint32_t block, dbghmo_scoobj **out) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!out) null_arg(ctx, "seq_cache_objpp");
    uint32_t size = block & 0xFFFF;
    if (!size) size = DBGHMO_SCO_DEFAULT;
    uint64_t first = 0;
    raise_if(ctx, dbghmm_alloc_newseq(ctx, DBGHMM_RID_RUN, nullptr, &first, size));
    auto *sco = static_cast<dbghmo_scoobj *>(alloc(ctx, sizeof(dbghmo_scoobj), 1, "dbghmo sco obj"));
    sco->next = first;
    sco->size = size;
    sco->used = 0;
    *out = sco;
  });
}

int dbghmo_sco_get_seq_id(dbgc *ctx, dbghmo_scoobj *sco, uint64_t *id) {
  return framed(ctx, [&] {
    if (!sco) null_arg(ctx, "seq_cache_objp");
    if (!id) null_arg(ctx, "seq_idp");
    if (sco->used < sco->size) {
      *id = sco->next + sco->used++;
      return;
    }
    uint64_t first = 0;
    raise_if(ctx, dbghmm_alloc_newseq(ctx, DBGHMM_RID_RUN, nullptr, &first, sco->size));
    sco->next = first;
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
    while (at > 0 && less(e, sorted[at - 1])) {
      sorted[at] = sorted[at - 1];
      --at;
    }
    sorted[at] = e;
    ++n;
  }
  uint64_t h = 0;
  for (uint32_t i = 0; i < n; ++i) {
    h = kgghash2(sorted[i]->name.text, sorted[i]->name.len, uint32_t(h), uint32_t(h >> 32));
    h = kgghash2(sorted[i]->value.text, sorted[i]->value.len, uint32_t(h), uint32_t(h >> 32));
  }
  *hash = h;
  dbghmo_free(ctx, sorted, "hash code alloc");
  return 1;
}

int dbghmo_initialize_run_object(dbgc *ctx, dbghmo_runobj *obj, const char *run_name, const char *check_name,
                                 uint32_t name_id, uint32_t timeout, uint32_t mode, uint32_t flags,
                                 uint64_t src_incident_id, dbghmo_infolist *ifl) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "run_objectp");
    if (!check_name) null_arg(ctx, "check_namep");
    if (!ifl) null_arg(ctx, "run_info");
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
    rec.start_time.len = DBGHM_LEN_NOW;
    rec.modified_time.len = DBGHM_LEN_NOW;
    empty_filehdl(ctx, rec.report_file, &rec.report_file_len);
    obj->rec = rec;
    obj->ifl = ifl;
    obj->ifl2 = nullptr;
  });
}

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
    raise_if(ctx, dbghmo_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGHMM_RID_RUN, &work, &pred, dbghmo_update_run_cbf, &pair));
  });
}

int dbghmo_read_run_obj_byid(dbgc *ctx, uint64_t run_id, uint32_t unused, dbghmo_alloc_cbf *alloc,
                             dbghmo_runobj *obj) {
  (void)unused;
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!obj) null_arg(ctx, "run_objp");
    dbghmm_read_runrec_byid(ctx, run_id, &obj->rec);
    dbghmo_infolist *ifl = nullptr;
    int ok = dbghmo_read_ifl_obj_byid(ctx, run_id, 0, obj->rec.name_id, DBGHMO_IFL_READ_CAP, alloc, &ifl);
    obj->ifl = ifl;
    raise_if(ctx, ok);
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
    raise_if(ctx, dbghmo_infolist_free_object(ctx, freef, &obj->ifl));
    raise_if(ctx, dbghmo_infolist_free_object(ctx, freef, &obj->ifl2));
  });
}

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
    rec.num_msg = msg->num_used;
    rec.create_time.len = DBGHM_LEN_NOW;
    filehdl fh;
    memset(&fh, 0, sizeof fh);
    raise_if(ctx, dbgrfifh_init_filehdl(ctx, &fh));
    if (script) {
      raise_if(ctx, dbgrfsfln_set_fileloc_namesvcalt(ctx, &fh.location, DBGR_SVC_HM, script, nullptr));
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
    raise_if(ctx, ok);
    dbghmo_infolist *ifl = nullptr;
    ok = dbghmo_read_ifl_obj_byid(ctx, reco_id, 3, obj->rec.name_id, DBGHMO_IFL_READ_CAP, alloc, &ifl);
    obj->ifl = ifl;
    raise_if(ctx, ok);
  });
}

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
    raise_if(ctx, dbghmo_message_free_object(ctx, freef, &obj->msg));
    raise_if(ctx, dbghmo_infolist_free_object(ctx, freef, &obj->ifl));
  });
}

}  // extern "C"
