// Plug-and-play profile access (kgzpln.h): profile items through
// platform/clqn's profile client, or, on a NEXH node, through the cluster
// resource interface.
#include "client/kgzpln.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "kernel/kgapi.h"
#include "platform/runtime/lpm.h"

extern "C" const kgzplnwcbk kgzplnwaitcbks[1] = {{kgzplnBlockerHngCbk}};

namespace {

constexpr const char *kValue = "kgzpln: attribute value";
constexpr const char *kNexhValue = "kgzpln(NEXH): attribute value";
constexpr const char *kRes = "tvk.vxs";

using dbgcfr::fac;

// Conditional lines show while event 29789 is set at a level from the
// line's threshold up to 7; threshold 0 marks a line that always shows.
void trc(kgsmp *gp, int32_t threshold, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void trc(kgsmp *gp, int32_t threshold, const char *fmt, ...) {
  if (!gp || !gp->kgsfpt_ || !gp->kgsfpt_->trace_printf) return;
  if (threshold) {
    int32_t lvl = kgsm_event_level(gp, KGZPLN_EVENT);
    if (lvl < threshold || lvl > 7) return;
  }
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  gp->kgsfpt_->trace_printf(gp, "%s", buf);
}

const skgcb *oscb(kgsmp *gp) { return gp->kgsfpt_ ? gp->kgsfpt_->os_callbacks : nullptr; }

enum We { WE_INIT, WE_TERM, WE_GET, WE_SET };

// The wait bracket around one call into a cluster library.
struct Bracket {
  kgxgnwrec rec;
  char where[96];
  kgsmp *g = nullptr;
  const skgcb *cb = nullptr;
  Bracket(kgzplnctx *c, We we, int line, const char *func) {
    memset(&rec, 0, sizeof rec);
    rec.tag = 31321;
    rec.one88 = 1;
    snprintf(where, sizeof where, "FILE:kgzpln LINE:%d FUNCTION:%s()", line, func);
    rec.where = where;
    rec.timeout = 0x7FFFFFFF;
    kgsms *s = c->gp->kgsmsp_;
    if (!(c->flags & KGZPLN_WAITS) || !s) return;
    rec.event = we == WE_INIT ? s->kgzplnWEinit_ : we == WE_TERM ? s->kgzplnWEterm_
              : we == WE_GET ? s->kgzplnWEget_ : s->kgzplnWEset_;
    g = c->gp;
    cb = oscb(g);
    if (cb && cb->wtbctx_skgcb) cb->wtbctx_skgcb(reinterpret_cast<skgcbctx *>(g), reinterpret_cast<skgslwtctx *>(&rec));
  }
  ~Bracket() {
    if (g && cb && cb->wtectx_skgcb) cb->wtectx_skgcb(reinterpret_cast<skgcbctx *>(g), reinterpret_cast<skgslwtctx *>(&rec));
  }
};

int item_of(int32_t attr) { return attr == 1 ? 2 : attr == 2 ? 1 : attr == 3 ? 3 : 0; }
const char *nexh_name(int32_t item) { return item == 1 ? "SPFILE" : item == 2 ? "VXS_DISKSTRING" : nullptr; }

int32_t client_level(kgsmp *gp) {
  switch (kgsm_event_level(gp, KGZPLN_EVENT)) {
    case 1: return 1;
    case 2: return 2;
    case 3: case 4: return 4;
    case 5: case 6: return 5;
    case 7: return 6;
    default: return 0;
  }
}

// Pointers go as hexadecimal words, numbers as 64-bit numbers.
#define HEX(p) KGE_HEX(uintptr_t(p))

}  // namespace

extern "C" {

void kgzplnBlockerHngCbk(kgsmp *, void *) {}

int kgzplnNEXH(kgsmp *gp) {
  lpmpctx *lc = lpmprinit();
  int32_t type = 1;
  int32_t st = clsugetconf(lc, 0, &type);
  lpmprterm(lc);
  if (st != 0) {
    trc(gp, 2, "kgzplnNEXH: Cannot get current configuration: assume non-NEXH: ZPLN is available\n");
    return 0;
  }
  if (type == 3) {
    trc(gp, 3, "kgzplnNEXH: Current env is NEXH: ZPLN is not available\n");
    return 1;
  }
  trc(gp, 3, "kgzplnNEXH: Current env is non-NEXH: ZPLN is available\n");
  return 0;
}

kgzplnctx *kgzplnInit(kgsmp *gp, kghds *heap) {
  if (!gp || !heap) return nullptr;
  trc(gp, 4, "kgzplnInit(IN): gp=%p, heap=%p\n", (void *)gp, (void *)heap);
  auto *sub = static_cast<kghds *>(kghalf(gp, heap, KGH_DS_SIZE(1), 1, 0, "kgzpln subheap"));
  if (!sub) kgeasnmierr(gp, fac(gp), "kgzplnInit00", 3, HEX(gp), HEX(heap), KGE_NUM(KGH_DS_SIZE(1)));
  kghini(gp, sub, 4096, heap, 0x7fff, 0x7fff, 0x7fff, 1, nullptr, nullptr, 0, "kgzpln subheap");
  auto *c = static_cast<kgzplnctx *>(kghalf(gp, heap, sizeof(kgzplnctx), 1, 0, "kgzpln context"));
  if (!c) kgeasnmierr(gp, fac(gp), "kgzplnInit01", 3, HEX(gp), HEX(sub), KGE_NUM(sizeof(kgzplnctx)));
  c->gp = gp;
  c->heap = heap;
  c->subheap = sub;
  c->flags = KGZPLN_ON;
  const kgsf *sf = gp->kgsfpt_;
  auto *host = static_cast<skgpctx *>(sf && sf->process_context ? sf->process_context(gp) : nullptr);
  if (host) {
    if (!skgpquery(host, 0x100)) kgeasnmierr(gp, fac(gp), "kgzplnInit02", 2, HEX(c), HEX(host));
    c->pctx = host;
  } else {
    c->ownpctx = 1;
  }
  const skgcb *cb = oscb(gp);
  if (c->ownpctx) {
    slos se;
    slosClear(&se);
    if (skgpinit(&se, &c->pctxroom, const_cast<skgcb *>(cb), reinterpret_cast<skgcbctx *>(gp), 0)) {
      c->pctx = &c->pctxroom;
    } else {
      c->ownpctx = 0;
      c->pctx = nullptr;
      trc(gp, 1, "kgzplnInit1: Unable to iniliaze skgp context\n");
      trc(gp, 0, "kgzplnInit9 TER(%d) from skgpinit\n", int(se.category_slos));
      kgerecoserr(gp, fac(gp), &se);
      kgesec0(gp, fac(gp), se.category_slos);
    }
  }
  if (!c->pctx) {
    trc(gp, 7, "kgzplnInit3:Only kgzplnAttrGet allowed for %p\n", (void *)c);
  } else {
    int32_t rc = kgxgncin(&c->zkv, gp, cb, reinterpret_cast<skgcbctx *>(gp), c->pctx);
    if (rc != KGXGN_SUCCESS) {
      c->zkv = nullptr;
      trc(gp, 1, "kgzplnInit2: Unable to get ZKV context(%d)\n", int(rc));
      kgerec0(gp, fac(gp), KGZPLN_ERR_ZKV);
    }
  }
  int32_t level = client_level(gp);
  if (gp->kgsmsp_) c->flags |= KGZPLN_WAITS;
  kgzplnctx *result = c;
  if (kgzplnNEXH(gp) == 1) {
    c->nexh = 1;
    c->zpln = nullptr;
  } else {
    uint32_t opts[11] = {};
    int32_t st;
    {
      Bracket b(c, WE_INIT, 435, "kgzplnInit");
      st = clszpln_Init(&c->zpln, 0, 1, level, opts);
    }
    if (st != 0) {
      c->zpln = nullptr;
      const char *text = clszpln_getErrStr(st);
      trc(gp, 1, "kgzplninit4:Unable to connect to zpln (%d)\n", int(st));
      kgerec1(gp, fac(gp), KGZPLN_ERR_CONNECT, KGE_STR(text));
      kgzplnDestroy(&c);
      result = nullptr;
    }
  }
  trc(gp, 4, "kgzplnInit(OUT): gp=%p, heap=%p ret=%p\n", (void *)gp, (void *)sub, (void *)result);
  return result;
}

void kgzplnDestroy(kgzplnctx **pc) {
  if (!pc || !*pc) return;
  kgzplnctx *c = *pc;
  kgsmp *gp = c->gp;
  trc(gp, 4, "kgzplnDestroy(IN): gp=%p\n", (void *)gp);
  if (c->zpln) {
    Bracket b(c, WE_TERM, 495, "kgzplnDestroy");
    clszpln_Term(c->zpln);
  }
  c->zpln = nullptr;
  if (c->zkv) kgxgncdel(c->zkv);
  c->zkv = nullptr;
  if (c->ownpctx) {
    slos se;
    slosClear(&se);
    skgpreset(&se, &c->pctxroom, 0);
  }
  kghds *heap = c->heap, *sub = c->subheap;
  kghfrh(gp, sub);
  kghfrf(gp, heap, sub, "kgzpln subheap");
  kghfrf(gp, heap, c, "kgzpln context");
  *pc = nullptr;
  trc(gp, 4, "kgzplnDestroy(OUT): gp=%p\n", (void *)gp);
}

int kgzplnAttrGet(kgzplnctx *c, int32_t attr, char **value, uint32_t *len) {
  if (!c) return 0;
  kgsmp *gp = c->gp;
  trc(gp, 4, "kgzplnAttrGet(IN): zpln=%pattr=%d valuep=%p lenp=%p\n", (void *)c, int(attr), (void *)value,
      (void *)len);
  int item = item_of(attr);
  if (!item) {
    trc(gp, 1, "ZPLND : Attribute type not recognized [%d]\n", int(attr));
    kgerec1(gp, fac(gp), KGZPLN_ERR_ATTR, KGE_NUM(attr));
    if (!c->nexh) {
      const char *text = clszpln_getErrStr(0);
      kgerec1(gp, fac(gp), KGZPLN_ERR_GET, KGE_STR(text));
      trc(gp, 1, "Error : [%s]\n", text);
    }
    return 0;
  }
  char *val = nullptr;
  uint32_t vlen = 0;
  if (!c->nexh) {
    uint32_t size = 128;
    bool kept = false;
    for (int attempt = 0; attempt < 3 && !kept; ++attempt) {
      auto *buf = static_cast<char *>(kghalf(gp, c->subheap, size, 1, 0, kValue));
      if (!buf) kgeasnmierr(gp, fac(gp), "kgzplnInit01", 3, HEX(gp), HEX(c->subheap), KGE_NUM(size));
      uint32_t got = 0;
      int32_t st;
      {
        Bracket b(c, WE_GET, 638, "kgzplnAttrGet");
        st = clszpln_dbmsGetItem(c->zpln, item, size, buf, &got);
      }
      if (st == 0) {
        val = buf;
        vlen = got < size ? got : size - 1;
        kept = true;
      } else if (st == CLSZPLN_SMALL) {
        kghfrf(gp, c->subheap, buf, kValue);
        if (attempt == 2)
          kgeasnmierr(gp, fac(gp), "kgzplnAttrGet01", 5, HEX(gp), HEX(c->subheap), KGE_NUM(attr), KGE_NUM(item),
                      KGE_NUM(st));
        size = got + 1;
      } else if (st == CLSZPLN_NOT_SET) {
        trc(gp, 2, "kgzplnAttrGet:Unable to get attributegret=%d, item=%d, attribute=%d\n", int(st), item,
            int(attr));
        trc(gp, 2, "kgzplnAttrGet: Returning null string\n");
        buf[0] = '\0';
        val = buf;
        vlen = 0;
        kept = true;
      } else {
        const char *text = clszpln_getErrStr(st);
        kgerec1(gp, fac(gp), KGZPLN_ERR_GET, KGE_STR(text));
        trc(gp, 1, "Error : [%s]\n", text);
        return 0;
      }
    }
    val[vlen] = '\0';
  } else {
    char buf[KGZPLN_NEXH_BUF];
    uint32_t n = 0;
    int ok;
    {
      Bracket b(c, WE_GET, 594, "kgzplnAttrGet");
      ok = kgzplnNEXHGetItem(c, item, &n, buf);
    }
    if (!ok) return 0;
    val = static_cast<char *>(kghalf(gp, c->subheap, n + 1, 1, 0, kNexhValue));
    if (!val) kgeasnmierr(gp, fac(gp), "kgzplnNEXHAttrGet00", 3, HEX(gp), HEX(c->subheap), KGE_NUM(n + 1));
    memcpy(val, buf, n);
    val[n] = '\0';
    vlen = n;
    trc(gp, 0, "kgzplnNEXHGetItem %d = %s \n", item, val);
  }
  *value = val;
  *len = vlen;
  trc(gp, 4, "kgzplnAttrGet(OUT): zpln=%pattr=%d value=%.*s \n", (void *)c, int(attr), int(vlen), val);
  return 1;
}

int kgzplnAttrSet(kgzplnctx *c, int32_t attr, const char *value, uint32_t len) {
  if (!c) return 0;
  kgsmp *gp = c->gp;
  trc(gp, 4, "kgzplnAttrSet(IN): zpln=%p attr=%d value=%.*s \n", (void *)c, int(attr), int(len), value);
  int item = item_of(attr);
  bool ok = false;
  if (!item) {
    trc(gp, 1, "kgzplnAttrSet: Attribute type not recognized [%d]\n", int(attr));
    kgerec1(gp, fac(gp), KGZPLN_ERR_ATTR, KGE_NUM(attr));
  } else if (!c->zkv) {
    trc(gp, 1, "kgzplnAttrSet: Unable to set attribute [%d]\n", int(attr));
    kgerec1(gp, fac(gp), KGZPLN_ERR_NOZKV, KGE_NUM(attr));
  } else {
    clqnh *ch = nullptr;
    int32_t rc = kgxgnGetZKVX(c->zkv, &ch);
    if (rc != KGXGN_SUCCESS)
      kgeasnmierr(gp, fac(gp), "kgzplnAttrSet01", 5, HEX(gp), HEX(c->subheap), KGE_NUM(attr), KGE_NUM(item),
                  KGE_NUM(rc));
    if (c->nexh) {
      Bracket b(c, WE_SET, 815, "kgzplnAttrSet");
      ok = kgzplnNEXHSetItem(c, item, len, value) == 1;
    } else {
      int32_t done = 0, st;
      {
        Bracket b(c, WE_SET, 824, "kgzplnAttrSet");
        st = clszpln_dbmsSetItem(c->zpln, ch, item, len, value, &done);
      }
      if (st == CLSZPLN_DUPLICATE_VAL) {
        trc(gp, 7, "kgzplnAttrSet: CLSZPLN_DUPLICATE_VAL returned\n");
        if (!done)
          kgeasnmierr(gp, fac(gp), "kgzplnAttrSet02", 5, HEX(gp), HEX(c->subheap), KGE_NUM(attr), KGE_NUM(item),
                      KGE_NUM(st));
        ok = true;
      } else if (st != 0) {
        const char *text = clszpln_getErrStr(st);
        trc(gp, 1, "kgzplnAttrSet Error : [%.*s] value [%.*s]\n", int(strlen(text)), text, int(len), value);
        kgerec1(gp, fac(gp), KGZPLN_ERR_SET, KGE_STR(text));
      } else if (!done) {
        trc(gp, 1, "kgzplnAttrSet Error : [%.*s], but roll back succeeded.\n", int(len), value);
        char text[100];
        snprintf(text, sizeof text, "Error : [%.*s], but roll back succeeded.\n", int(len), value);
        kgerec1(gp, fac(gp), KGZPLN_ERR_SET, KGE_STR(text));
      } else {
        ok = true;
      }
    }
  }
  if (ok) trc(gp, 4, "kgzplnAttrSet(OUT): zpln=%pattr=%d value=%.*s \n", (void *)c, int(attr), int(len), value);
  else trc(gp, 4, "kgzplnAttrSet(OUT): FAILED zpln=%pattr=%d value=%.*s \n", (void *)c, int(attr), int(len), value);
  return ok ? 1 : 0;
}

void kgzplnAttrValueFree(kgzplnctx *c, char **value) {
  if (!c) return;
  trc(c->gp, 4, "kgzplnAttrValueFree(IN): zpln=%p, value=%p\n", (void *)c, value ? (void *)*value : nullptr);
  if (value && *value) {
    kghfrf(c->gp, c->subheap, *value, kValue);
    *value = nullptr;
  }
  trc(c->gp, 4, "kgzplnAttrValueFree: OUT\n");
}

int kgzplnNEXHGetItem(kgzplnctx *c, int32_t item, uint32_t *len, char *buf) {
  if (!c) return 0;
  kgsmp *gp = c->gp;
  const char *name = nexh_name(item);
  if (!name) {
    trc(gp, 1, "KGZPLN_NEXH: invalid spfile prfile item [%d]\n", int(item));
    return 0;
  }
  int32_t sts = 0, lsts = 0;
  bool ok = false;
  size_t cut = 0;
  void *kctx = kghalf(gp, c->subheap, clskrx_ctxsize(), 1, 0, "kgzpln NEXH clskrx context");
  clskrx_id *id = nullptr;
  clskrx_list *sp = nullptr, *rl = nullptr;
  if (kctx) {
    auto failed = [&](int line, int32_t st) { trc(gp, 0, "KGZPLN_NEXH clskrx call failed at %s, %d, %d\n", "kgzpln", line, int(st)); };
    clskrx_res *res = nullptr;
    char *val = nullptr;
    if ((sts = clskrx_init_api(kctx, 0, 0, 0, 0, 0)) != 0) failed(1176, sts);
    else if ((lsts = clskrx_entity_id_create(kctx, kRes, 1, &id)) != 0) failed(1181, lsts);
    else if ((lsts = clskrx_splist_create(kctx, &sp)) != 0) failed(1184, lsts);
    else if ((lsts = clskrx_splist_append(sp, id, 0)) != 0) failed(1187, lsts);
    else if ((lsts = clskrx_reslist_create(kctx, &rl)) != 0) failed(1190, lsts);
    else if ((sts = clskrx_stat2(sp, 1, 0, 0, 0, 0, rl)) != 0)
      trc(gp, 0, "KGZPLN_NEXH: resource '%s' is not available [%d]\n", kRes, int(sts));
    else if ((lsts = clskrx_reslist_first(rl, &res)) != 0) failed(1203, lsts);
    else if ((lsts = clskrx_res_get_attr(res, name, &val)) != 0)
      trc(gp, 0, "KGZPLN_NEXH: attribute '%s' cannot be retrieved [%d]\n", name, int(lsts));
    else {
      trc(gp, 0, "KGZPLN_NEXH: attribute value for '%s' is '%s'\n", name, val ? val : "");
      // A value longer than the caller's buffer is cut and the read fails.
      size_t n = val ? strlen(val) : 0;
      if (n > KGZPLN_NEXH_BUF - 1) {
        cut = n;
        n = KGZPLN_NEXH_BUF - 1;
      }
      if (n) memcpy(buf, val, n);
      buf[n] = '\0';
      *len = uint32_t(n);
      ok = cut == 0;
    }
  }
  if (cut) {
    char text[160];
    snprintf(text, sizeof text, "Attribute '%s' value of %zu characters longer than %d", name, cut,
             KGZPLN_NEXH_BUF - 1);
    kgerec1(gp, fac(gp), KGZPLN_ERR_NEXHGET, KGE_STR(text));
  } else if (!ok) {
    trc(gp, 0, "KGZPLN_NEXH: attribute '%s' get failed sts[%d] lsts[%d]\n", name, int(sts), int(lsts));
    char text[160];
    snprintf(text, sizeof text, "Attribute '%s' sts[%d] lsts[%d]", name, int(sts), int(lsts));
    kgerec1(gp, fac(gp), KGZPLN_ERR_NEXHGET, KGE_STR(text));
  }
  if (kctx) {
    clskrx_entity_id_destroy(kctx, &id);
    clskrx_splist_destroy(&sp);
    clskrx_reslist_destroy(&rl);
    clskrx_term(kctx);
    kghfrf(gp, c->subheap, kctx, "kgzpln NEXH clskrx context");
  }
  return ok ? 1 : 0;
}

int kgzplnNEXHSetItem(kgzplnctx *c, int32_t item, uint32_t, const char *value) {
  if (!c) return 0;
  kgsmp *gp = c->gp;
  const char *name = nexh_name(item);
  if (!name) {
    trc(gp, 0, "Invalid spfile profile item: %d", int(item));
    return 0;
  }
  void *kctx = kghalf(gp, c->subheap, clskrx_ctxsize(), 1, 0, "kgzpln NEXH clskrx context");
  if (!kctx) return 0;
  int32_t sts = 0, lsts = 0;
  auto failed = [&](int line, int32_t st) { trc(gp, 0, "KGZPLN_NEXH clskrx call failed at %s, %d, %d\n", "kgzpln", line, int(st)); };
  clskrx_res *res = nullptr;
  clskrx_list *in = nullptr, *out = nullptr;
  bool ok = false;
  if ((sts = clskrx_init_api(kctx, 0, 0, 0, 0, 0)) != 0) failed(1045, sts);
  else if ((lsts = clskrx_res_create(kctx, kRes, &res)) != 0) failed(1049, lsts);
  else if ((lsts = clskrx_reslist_create(kctx, &in)) != 0) failed(1053, lsts);
  else if ((lsts = clskrx_reslist_create(kctx, &out)) != 0) failed(1055, lsts);
  else if ((lsts = clskrx_reslist_append(in, res)) != 0) failed(1057, lsts);
  else if ((lsts = clskrx_res_set_attr(res, name, value)) != 0) failed(1059, lsts);
  else if ((sts = clskrx_register_resource2(in, 0x50, 0, 0, out)) != 0)
    trc(gp, 0, "KGZPLN_NEXH: attribute '%s' cannot be updated [%d]\n", name, int(sts));
  else ok = true;
  if (!ok) {
    trc(gp, 0, "KGZPLN_NEXH: attribute '%s' set failed sts[%d] lsts[%d]\n", name, int(sts), int(lsts));
    char text[160];
    snprintf(text, sizeof text, "Attribute '%s' sts[%d] lsts[%d]", name, int(sts), int(lsts));
    kgerec1(gp, fac(gp), KGZPLN_ERR_NEXHSET, KGE_STR(text));
  }
  clskrx_reslist_destroy(&in);
  clskrx_reslist_destroy(&out);
  clskrx_term(kctx);
  kghfrf(gp, c->subheap, kctx, "kgzpln NEXH clskrx context");
  return ok ? 1 : 0;
}

}  // extern "C"
