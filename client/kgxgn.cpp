// Group-membership client (kgxgn.h) over the cluster synchronization client of
// platform/clqn; each call is bracketed by wait-event records for the host's
// wait hooks.
#include "client/kgxgn.h"

#include <cstdio>
#include <cstring>

#include "client/skgxg.h"
#include "platform/clsd/clsd.h"

// Keeps group registrations, data exchange, queries and locks of one cluster client behind a
// context, and turns the client's numeric statuses into KGXGN results. kgxgncin builds the context
// and connects it; the register calls then hang handles on the context's circular list, and each
// deregister call takes its handle off and frees it. Calls into the client mostly sit in a small
// scope with a Bracket, so the end hook runs before the status is mapped and printed. kgxgncdel
// must come last, because it deregisters the handles still listed, ends the client session and
// frees the context they point to.
extern "C" const kgxgnwcbk kgxgnwaitcbks[1] = {{kgxgn_blocker_hngcbk}};

namespace {

// The arguments are evaluated only when the context has a print callback, so they must not have
// side effects the caller depends on. The do/while wrapper makes the macro one statement, which
// lets it stand before or after an else without braces.
#define KGXGN_PRINT(ctx, ...) \
  do {                                                      \
    if ((ctx)->print) (ctx)->print((ctx)->hctx, __VA_ARGS__); \
  } while (0)
// Prints from trace level 2 up. The level is 0 after kgxgncin zeroes the context and changes only
// through kgxgntrace, so these messages are silent by default, while those of KGXGN_PRINT need
// just a callback.
#define KGXGN_PRINT2(ctx, ...) \
  do {                                                      \
    if ((ctx)->trclevel >= 2) KGXGN_PRINT(ctx, __VA_ARGS__); \
  } while (0)

// Accepts a context only after kgxgncin has finished: the tag is set early, but KGXGN_INIT is
// added once the client session is up. The tag and flags are read from the memory itself, so the
// pointer must be null or still allocated.
bool valid(const kgxgnctx *c) { return c && c->tag == KGXGN_CTX_TAG && (c->flags & KGXGN_INIT); }
// Holds only for handles from kgxgnreg. The other register calls make kinds 2 to 4 and leave the
// tag 0, so operations that need a real membership turn their handles away.
bool member(const kgxgnmbr *m) { return m && m->kind == 1 && m->tag == KGXGN_MBR_TAG; }
// Fixed in kgxgncin from the _cluster_library parameter. Data updates, group data reads and locks
// refuse to run in this mode, and the flag words of several other calls change with it. The
// context must not be null here.
bool nodemon(const kgxgnctx *c) { return (c->flags & KGXGN_NODEMON) != 0; }

// The event field of the shared context that names an operation's class.
enum Ev { WF_INIT, WF_REG, WF_GQRY, WF_DATAQRY, WF_DATAUPD, WF_XGRP, WF_QRY, WF_ACT, WF_DBG, WF_XIPCDMP };

// Looks the event number up at call time from the shared context, since the numbers are kept there
// and are not constants. Without a shared context the event is 0; Bracket calls no hook in that
// case anyway.
int32_t event_of(const kgsms *s, Ev e) {
  if (!s) return 0;
  switch (e) {
    case WF_INIT: return s->kgxgnWFinit_;
    case WF_REG: return s->kgxgnWFreg_;
    case WF_GQRY: return s->kgxgnWFgqry_;
    case WF_DATAQRY: return s->kgxgnWFdataqry_;
    case WF_DATAUPD: return s->kgxgnWFdataupd_;
    case WF_XGRP: return s->kgxgnWFxgrp_;
    case WF_QRY: return s->kgxgnWFqry_;
    case WF_ACT: return s->kgxgnWFact_;
    case WF_DBG: return s->kgxgnWFdbg_;
    case WF_XIPCDMP: return s->kgxgnWFxipcdmp_;
  }
  return 0;
}

// The wait bracket around one client call. The host's hooks come from the
// callback table the context was made with.
struct Bracket {
  // The same record goes to the begin and end hooks by address, so it has to stay in place for the
  // whole call.
  kgxgnwrec rec;
  // rec.where points into this buffer, so a copied Bracket would carry a pointer into the object
  // it was copied from. Use it as a plain local.
  char where[96];
  // Doubles as the switch for the destructor: it stays null when the generic or shared context is
  // missing, and then no end hook is called.
  kgsmp *g = nullptr;
  const skgcb *cb = nullptr;
  // Points at the flags of the service context and is read again at the end, so that context must
  // outlive the bracket. Null for the dump requests, which have none.
  const uint32_t *flags = nullptr;

  // Passes a null generic context when KGXGN_WAITS is clear, which turns both hooks off but still
  // fills the record. p1 carries a code for the operation or, in the calls that look up a group,
  // part of its name.
  Bracket(kgxgnctx *c, Ev ev, int64_t p1, int line, const char *func, int64_t p2 = 0, int64_t p3 = 0)
      : Bracket(c && (c->flags & KGXGN_WAITS) ? c->gctx : nullptr, c ? c->sctx : nullptr, c ? c->cb : nullptr,
                c ? &c->flags : nullptr, ev, p1, line, func, p2, p3) {}

  // Fills the record first and returns before storing g when either context is missing, so the
  // destructor sees an inactive bracket. The begin hook is the last step because it reads the
  // finished record.
  Bracket(kgsmp *gctx, kgsms *sctx, const skgcb *table, const uint32_t *f, Ev ev, int64_t p1, int line,
          const char *func, int64_t p2 = 0, int64_t p3 = 0) {
    memset(&rec, 0, sizeof rec);
    rec.tag = 31321;
    rec.one88 = 1;
    snprintf(where, sizeof where, "FILE:kgxgn LINE:%d FUNCTION:%s()", line, func);
    rec.where = where;
    rec.event = event_of(sctx, ev);
    rec.timeout = 0x7FFFFFFF;
    rec.p1 = p1;
    rec.p2 = p2;
    rec.p3 = p3;
    if (!gctx || !sctx) return;
    g = gctx;
    cb = table;
    flags = f;
    if (cb && cb->wtbctx_skgcb)
      cb->wtbctx_skgcb(reinterpret_cast<skgcbctx *>(g), reinterpret_cast<skgslwtctx *>(&rec));
  }
  // Checks KGXGN_WAITS once more, so if the bit was cleared while the client call ran, the end
  // hook is skipped. The narrow scopes around the callers' brackets make this run before the
  // handle or context is freed.
  ~Bracket() {
    if (!g || !cb || !cb->wtectx_skgcb) return;
    if (flags && !(*flags & KGXGN_WAITS)) return;
    cb->wtectx_skgcb(reinterpret_cast<skgcbctx *>(g), reinterpret_cast<skgslwtctx *>(&rec));
  }
};

// Bytes off..off+3 of a name read big-endian as a signed word; bytes past
// the name's end count as 0.
int64_t name_word(const char *name, size_t off) {
  // Lets a group name travel in the integer fields of a wait record. For "ABCDEF", offset 0 gives
  // 0x41424344 and offset 4 gives 0x45460000, as only E and F are left. An offset past the end
  // gives 0, and a first byte of 0x80 or more makes the result negative.
  size_t n = strlen(name);
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | (off + i < n ? uint8_t(name[off + i]) : 0u);
  return int64_t(int32_t(v));
}

// Handed to the client in the init block together with free_cb, so its memory comes from the same
// allocator as the handles here. The context argument is ignored.
void *alloc_cb(void *, size_t size) { return ssMemMalloc(size); }
void free_cb(void *, void *block) { ssMemFree(block); }

// The list is circular with c->list as its head; an empty list points at itself, so no null checks
// are needed. Adding at the tail keeps handles in order of registration, which kgxgncdel relies on
// when it works backwards.
void link_tail(kgxgnctx *c, kgxgnmbr *m) {
  m->link.next = &c->list;
  m->link.prev = c->list.prev;
  c->list.prev->next = &m->link;
  c->list.prev = &m->link;
  ++c->count;
}

// Call it only for a handle that link_tail has added: it follows both links and lowers the count.
// A registration that fails frees its handle directly instead, because its links are still null.
// The handle is gone afterwards, so callers copy m->ctx first.
void unlink_free(kgxgnmbr *m) {
  kgxgnctx *c = m->ctx;
  m->link.prev->next = m->link.next;
  m->link.next->prev = m->link.prev;
  --c->count;
  // Only kind 1 owns a name copy and carries the tag. The client handle is left alone, as the
  // deregister call before this has dealt with it.
  if (m->kind == 1) {
    m->tag = 0;
    ssMemFree(m->name);
  }
  ssMemFree(m);
}

// The handle comes back zeroed and not yet on the list. With its tag at 0, a kind 1 handle fails
// member() until kgxgnreg has registered it. Null means no memory, and the caller prints the
// message and returns KGXGN_NOMEM.
kgxgnmbr *new_handle(int32_t kind, kgxgnctx *c) {
  auto *m = static_cast<kgxgnmbr *>(ssMemMalloc(sizeof(kgxgnmbr)));  // registration handle
  if (!m) return nullptr;
  memset(m, 0, sizeof *m);
  m->kind = kind;
  m->ctx = c;
  return m;
}

// Deregistrations and kgxgncdel stop bracketing once the generic context has
// lost its shared context.
void check_shared(kgxgnctx *c) {
  // Looks at the generic context's current pointer and not at c->sctx, which is a copy taken in
  // kgxgncin and would not show the loss. The bit stays off from then on, since only kgxgncin sets
  // it. Must run before the Bracket is made, as its constructor tests the bit.
  if (!c->gctx || !c->gctx->kgsmsp_) c->flags &= ~uint32_t(KGXGN_WAITS);
}

const char *loc(const slos &r) { return r.location_slos; }

// Used to show limits in error messages. The status is dropped, so a query that fails without
// writing the value shows as 0.
int32_t attrib(kgxgnctx *c, int32_t n) {
  slos r{};
  int32_t v = 0;
  clqnsattrib(&r, c->client, n, &v);
  return v;
}

// Common body of the four data updates; fn is the client function that does the work. With
// need_tag false, a handle of any kind passes as long as its context is valid. Bad arguments are
// reported ahead of KGXGN_NOTAVAIL for the mode without daemon.
int32_t update(kgxgnmbr *m, bool need_tag, const char *op, int64_t code, int line,
               int32_t (*fn)(clqnmh *, const void *, uint32_t, uint32_t), const void *data, uint32_t len,
               uint32_t flags, const char *notfound) {
  kgxgnctx *c = m ? m->ctx : nullptr;
  int32_t res;
  if (!valid(c) || (need_tag && !member(m))) {
    res = KGXGN_BADARG;
  } else if (nodemon(c)) {
    res = KGXGN_NOTAVAIL;
  } else {
    int32_t st;
    {
      Bracket b(c, WF_DATAUPD, code, line, op);
      st = fn(m->client, data, len, flags);
    }
    switch (st) {
      case 0: res = KGXGN_SUCCESS; break;
      case 8: res = KGXGN_ABORT; KGXGN_PRINT2(c, "%s: CLQN service abort requested \n", op); break;
      case 11: res = KGXGN_NOTAVAIL; KGXGN_PRINT2(c, "%s: Service not available \n", op); break;
      case 16: res = KGXGN_BADARG; KGXGN_PRINT2(c, "%s: One or more arguments are bad\n", op); break;
      case 20: res = KGXGN_NOTFOUND; KGXGN_PRINT2(c, "%s", notfound); break;
      default: res = KGXGN_OTHER; KGXGN_PRINT2(c, "%s: Unknown error; status %d\n", op, st); break;
    }
  }
  // The result is traced from level 1, the reason for a failure only from level 2. The tag is
  // tested again because this is also reached after valid() has refused the context, including
  // when there is none.
  if (c && c->tag == KGXGN_CTX_TAG && c->trclevel >= 1) KGXGN_PRINT(c, "%s: Return value %d \n", op, res);
  return res;
}

// Shared by the two group data reads. Status 13 prints the size the caller offered and then the
// length the client left in *len; that length also stays with the caller, who gets KGXGN_SMALL.
int32_t grpread_map(kgxgnctx *c, const char *op, int32_t st, uint32_t size, uint32_t len) {
  switch (st) {
    case 0: return KGXGN_SUCCESS;
    case 8: KGXGN_PRINT2(c, "%s: CLQN service abort requested \n", op); return KGXGN_ABORT;
    case 11: KGXGN_PRINT2(c, "%s: Service not available \n", op); return KGXGN_NOTAVAIL;
    case 13: KGXGN_PRINT2(c, "%s: Buffer too small %d (%d)\n", op, int(size), int(len)); return KGXGN_SMALL;
    case 16: KGXGN_PRINT2(c, "%s: One or more arguments are bad\n", op); return KGXGN_BADARG;
    case 20: KGXGN_PRINT2(c, "kgxgngrpret: Process group does not exist\n"); return KGXGN_NOTFOUND;
    default: KGXGN_PRINT2(c, "%s: Unknown error; status %d\n", op, st); return KGXGN_OTHER;
  }
}

// msg is used as a format with st as its one argument, so it must hold exactly one %d. Statuses 0,
// 1 and 22 return without a message, and so does 5 when busy_ok is set. For an unlock, 5 is
// unexpected, so it is printed and becomes KGXGN_OTHER.
int32_t lock_map(kgxgnctx *c, int32_t st, bool busy_ok, const char *msg) {
  if (st == 0) return KGXGN_SUCCESS;
  if (st == 1) return KGXGN_FAILED;
  if (st == 5 && busy_ok) return KGXGN_BUSY;
  if (st == 22) return KGXGN_SHUTDOWN;
  KGXGN_PRINT(c, msg, st);
  return KGXGN_OTHER;
}

// For kgxgnmstat and kgxgnmkill, which report through the result alone: no message is printed,
// even for a status that ends as KGXGN_OTHER.
int32_t state_map(int32_t st) {
  switch (st) {
    case 0: return KGXGN_SUCCESS;
    case 8: return KGXGN_ABORT;
    case 11: return KGXGN_NOTAVAIL;
    case 22: return KGXGN_SHUTDOWN;
    default: return KGXGN_OTHER;
  }
}

}  // namespace

extern "C" {

// Does nothing; it exists so that the entry of kgxgnwaitcbks holds a callable address.
void kgxgn_blocker_hngcbk(kgsmp *, void *) {}

// Builds the context in steps: base fields, the library parameter, then the client session. *out
// is written only on success; on any failure the context is freed here and the client's status is
// mapped to a result. A missing callback table is allowed and leaves printing and hooks off.
int32_t kgxgncin(kgxgnctx **out, kgsmp *gctx, const skgcb *cb, skgcbctx *hctx, skgpctx *pctx) {
  kgxgnprint_f print = cb ? cb->trace_skgcb : nullptr;
  auto *c = static_cast<kgxgnctx *>(ssMemMalloc(sizeof(kgxgnctx)));  // service context
  if (!c) {
    if (print) print(hctx, "kgxgncin: error: can not allocate kgxgn service context\n");
    return KGXGN_NOMEM;
  }
  memset(c, 0, sizeof *c);
  c->tag = KGXGN_CTX_TAG;
  c->print = print;
  // The head points at itself for an empty list. Zeroed links would crash link_tail and the loop
  // in kgxgncdel.
  c->list.next = c->list.prev = &c->list;
  c->gctx = gctx;
  c->sctx = gctx ? gctx->kgsmsp_ : nullptr;
  c->cb = cb;
  c->hctx = hctx;
  c->version[0] = 2;
  c->version[1] = 1;
  // Both pointers are needed: the hooks receive the generic context, and the event numbers come
  // from the shared one.
  if (c->gctx && c->sctx) c->flags |= KGXGN_WAITS;
  if (cb && cb->getparam_skgcb) {
    int64_t len = 0;
    char *val = nullptr;
    char dflt[] = "clqn";
    if (cb->getparam_skgcb(hctx, "_cluster_library", nullptr, &len, &val, dflt, 4) == 1 && val) {
      // The value comes with a length, so the length is tested before memcmp and the message
      // prints with a precision. Only the prefix counts: "dwylt" and "dwyltx" both select the mode
      // without daemon. A value that starts with neither name is reported, and startup goes on as
      // for "clqn".
      if (len >= 5 && memcmp(val, "dwylt", 5) == 0) c->flags |= KGXGN_NODEMON;
      else if (len < 4 || memcmp(val, "clqn", 4) != 0)
        KGXGN_PRINT(c, "kgxgncin: invalid param value %.*s from _cluster_library\n", int(len < 0 ? 0 : len), val);
    }
  }
  // Without a print callback the client's logging is turned off before the session starts. Each
  // way out must undo this: the failure path below does it at once, kgxgncdel at the end of a
  // successful context.
  if (!print) clsdset_log(clsdallcomp(), 0);
  clqninitblk blk{c, alloc_cb, free_cb, 0, pctx, 92, cb, hctx};
  slos rec{};
  int32_t st;
  {
    Bracket b(c, WF_INIT, 0, 511, "kgxgncin");
    // The two mode words differ only in one bit, 0x20 without daemon against 0x10 with it, so the
    // parameter has to be read before this call.
    st = clqnsinit(&rec, &c->client, c->version, &blk, nodemon(c) ? 0x125 : 0x115);
  }
  // KGXGN_INIT is set only here, so valid() refuses the context until a session exists.
  if (st == 0) {
    c->flags |= KGXGN_INIT;
    *out = c;
    return KGXGN_SUCCESS;
  }
  int32_t res;
  KGXGN_PRINT(c, "kgxgncin: CLQN init failed with status %d\n", st);
  switch (st) {
    case 18:
      KGXGN_PRINT(c, "kgxgncin: incompatible CLQN versions: client(%d %d)\n", c->version[0], c->version[1]);
      res = KGXGN_FAILED;
      break;
    case 4:
      KGXGN_PRINT(c, "kgxgncin: out of memory error from CLQN (%d %s)\n", rec.category_slos, loc(rec));
      res = KGXGN_NOMEM;
      break;
    case 11: KGXGN_PRINT(c, "kgxgncin: CLQN is not active\n"); res = KGXGN_NOTAVAIL; break;
    case 15:
      KGXGN_PRINT(c, "kgxgncin: no permission to CLQN service (%d %s)\n", rec.category_slos, loc(rec));
      res = KGXGN_NOPERM;
      break;
    default:
      KGXGN_PRINT(c, "kgxgncin: return status %d (%d %s) from CLQN\n", st, rec.category_slos, loc(rec));
      res = KGXGN_FAILED;
      break;
  }
  // Logging switched off above stays off only while a context lives.
  if (!print) clsdset_log(clsdallcomp(), 1);
  c->tag = 0;
  ssMemFree(c);
  return res;
}

// Returns KGXGN_SUCCESS once the context is accepted, even if the client reports an error on
// termination; that is only a printed warning. The context and all handles made from it are freed
// either way, so none may be used afterwards.
int32_t kgxgncdel(kgxgnctx *c) {
  if (!c || c->tag != KGXGN_CTX_TAG || !c->client || !(c->flags & KGXGN_INIT)) return KGXGN_BADARG;
  check_shared(c);
  // Takes the newest handle first. A kind 4 handle borrows the client handle of its owner, so it
  // has to go before an owner registered earlier in the same context. KGXGN_INIT must still be set
  // here, because the deregister calls check their context with valid().
  while (c->list.prev != &c->list) {
    // The list links point at the link member inside the handle, so its offset is subtracted to
    // get back to the start of the handle.
    auto *m = reinterpret_cast<kgxgnmbr *>(reinterpret_cast<char *>(c->list.prev) - offsetof(kgxgnmbr, link));
    switch (m->kind) {
      case 1: kgxgndrg(m); break;
      case 2: kgxgnsdr(m); break;
      case 3: kgxgnxmd(m); break;
      case 4: kgxgnxgd(m); break;
      default:
        KGXGN_PRINT(c, "kgxgncdel: error: unknown member type %d 0x%p\n", m->kind, static_cast<void *>(m));
        skgxgabort();
    }
    // A deregistration that refused the handle would loop forever.
    if (c->list.prev == &m->link) unlink_free(m);
  }
  slos rec{};
  int32_t st;
  {
    Bracket b(c, WF_ACT, 67, 641, "kgxgncdel");
    st = clqnsterm(&rec, c->client);
  }
  // Copied out because the warning below is printed after the context has been freed.
  kgxgnprint_f print = c->print;
  skgcbctx *hctx = c->hctx;
  if (!print) clsdset_log(clsdallcomp(), 1);
  ssMemFree(c->nodevec);
  c->tag = 0;
  c->flags = 0;
  c->client = nullptr;
  c->nodevec = nullptr;
  ssMemFree(c);
  if (st != 0 && print)
    print(hctx, "kgxgncdel: warning: return status %d (%d %s)\n", st, rec.category_slos, loc(rec));
  return KGXGN_SUCCESS;
}

// The local level and flags are stored before the client is asked, so they stay changed even if it
// refuses. The client gets only 16 bits of the level: 65538 is kept here in full but reaches the
// client as 2.
int32_t kgxgntrace(kgxgnctx *c, uint32_t level, uint32_t flags) {
  if (!valid(c)) return KGXGN_BADARG;
  c->trclevel = level;
  c->trcflags = flags;
  slos rec{};
  int32_t st;
  {
    Bracket b(c, WF_ACT, 68, 712, "kgxgntrace");
    st = clqnstrace(&rec, c->client, uint16_t(level), flags);
  }
  if (st == 0) return KGXGN_SUCCESS;
  if (st == 16) return KGXGN_BADARG;
  KGXGN_PRINT(c, "kgxgntrace: error: return status %d (%d %s)\n", st, rec.category_slos, loc(rec));
  return KGXGN_FAILED;
}

// The client sees only the low three bits, so level 12 is requested as 4, while the wait record
// keeps the full value in p2.
int32_t kgxgndebug(kgxgnctx *c, int32_t level) {
  if (!valid(c)) return KGXGN_BADARG;
  int32_t st;
  {
    Bracket b(c, WF_DBG, 90, 4013, "kgxgndebug", level);
    st = clqnsdebug(c->client, level & 7);
  }
  if (st == 0) return KGXGN_SUCCESS;
  if (st == 1) return KGXGN_FAILED;
  KGXGN_PRINT(c, "kgxgndebug: CLQN debug request error %d\n", st);
  return KGXGN_OTHER;
}

// Lends out the context's own client handle. The context goes on owning it, and it ends with
// kgxgncdel. An unusable context gives KGXGN_NOTAVAIL here, where most other calls give
// KGXGN_BADARG.
int32_t kgxgnGetZKVX(kgxgnctx *c, clqnh **out) {
  if (!c || c->tag != KGXGN_CTX_TAG || !c->client || !(c->flags & KGXGN_INIT)) return KGXGN_NOTAVAIL;
  *out = c->client;
  return KGXGN_SUCCESS;
}

// The dump requests have no service context: nothing names a callback table
// for their bracket, so only the record is made.
void kgxgnXipcDump(kgsmp *g, uint32_t idlo, uint32_t idhi, uint32_t flags) {
  // The id arrives in two halves: idhi 1 and idlo 2 make 0x100000002. The wait record keeps the
  // flags as given, while bit 0x4000 is removed before they go to the dump.
  uint64_t id = (uint64_t(idhi) << 32) | idlo;
  Bracket b(g, g ? g->kgsmsp_ : nullptr, nullptr, nullptr, WF_XIPCDMP, 101, 4128, "kgxgnXipcDump", int64_t(id),
            int64_t(flags));
  xipcDumpF("kgxgnXipcDump", "kgxgn", 4135, id, flags & ~0x4000u);
}

// Opens a temporary context just to send one debug request and closes it again. It has no callback
// table, so nothing is printed, and client logging is off from kgxgncin until kgxgncdel turns it
// back on. If the session cannot be opened, the request is silently dropped.
void kgxgnXipcZkvDump(kgsmp *g) {
  Bracket b(g, g ? g->kgsmsp_ : nullptr, nullptr, nullptr, WF_XIPCDMP, 102, 4078, "kgxgnXipcZkvDump");
  kgxgnctx *c = nullptr;
  if (kgxgncin(&c, g, nullptr, reinterpret_cast<skgcbctx *>(g), nullptr) == KGXGN_SUCCESS) {
    kgxgndebug(c, 4);
    kgxgncdel(c);
  }
}

// The two bits are independent, so flags 3 runs both dumps, the one by id first, with id 0.
void kgxgnXipcDiagnosticDump(kgsmp *g, uint32_t flags) {
  if (flags & 0x1) kgxgnXipcDump(g, 0, 0, 0x6000000);
  if (flags & 0x2) kgxgnXipcZkvDump(g);
}

// Registers a member of a group. *memno is both the number asked for and, on success, the number
// granted; on failure it gets its old value back. The handle is linked only after the client has
// accepted it, so kgxgncdel never meets a half-made one.
int32_t kgxgnreg(kgxgnctx *c, const char *name, int32_t *memno, uintptr_t w1, uintptr_t w2, uintptr_t w3,
                 uintptr_t w4, kgxgnmbr **out, int32_t grpsize, uint32_t flags) {
  if (!valid(c) || !name || !memno || !out) return KGXGN_BADARG;
  // 0x3FC covers exactly the eight flags translated by the table below, none of which is passed on
  // without daemon. They are refused here so that they are not silently ignored.
  if (nodemon(c) && (flags & 0x3FC)) {
    KGXGN_PRINT2(c, "kgxgnreg: error: invalid flags (0x%x)\n", flags);
    return KGXGN_BADARG;
  }
  kgxgnmbr *m = new_handle(1, c);
  if (!m) {
    KGXGN_PRINT(c, "kgxgnreg: error: cannot allocate group handle\n");
    return KGXGN_NOMEM;
  }
  size_t nl = strlen(name);
  // The client is given the caller's name, not this copy, which only serves the message in
  // kgxgnmkill. That is why a failed copy is reported but does not stop the registration.
  m->name = static_cast<char *>(ssMemMalloc(nl + 1));  // copy of the group name
  if (m->name) memcpy(m->name, name, nl + 1);
  else KGXGN_PRINT(c, "kgxgnreg: error: cannot allocate group name\n");
  // Pairs of caller flag and client flag. With a daemon, flags 0x15 become 0x1 for the mode, 0x100
  // for bit 0x1, 0x80000000 for 0x4 and 0x800 for 0x10, together 0x80000901.
  static const uint32_t map[][2] = {{0x4, 0x80000000u}, {0x8, 0x40000000}, {0x10, 0x800}, {0x20, 0x200},
                                    {0x40, 0x400}, {0x80, 0x1000}, {0x100, 0x2000000}, {0x200, 0x8000000}};
  uint32_t cf = nodemon(c) ? 0 : 0x1;
  if (flags & 0x1) cf |= 0x100;
  if (!nodemon(c))
    for (const auto &e : map)
      if (flags & e[0]) cf |= e[1];
  // grpsize counts only when flag 0x2 is set, otherwise 0 is sent. The client may change the size
  // through the pointer, and the value after the call is the one kept in the handle.
  int32_t size = (flags & 0x2) ? grpsize : 0;
  // Saved because the client gets memno by pointer; the restore and the error messages below need
  // the number that was requested.
  int32_t asked = *memno;
  slos rec{};
  clqnmh *mh = nullptr;
  int32_t st;
  {
    Bracket b(c, WF_REG, name_word(name, 0), 1876, "kgxgnreg", name_word(name, 4), asked);
    st = clqngsreg(&rec, c->client, &mh, name, memno, w1, w2, w3, w4, &size, cf);
  }
  if (st == 0) {
    m->tag = KGXGN_MBR_TAG;
    m->client = mh;
    m->memno = *memno;
    m->grpsize = size;
    link_tail(c, m);
    *out = m;
    return KGXGN_SUCCESS;
  }
  ssMemFree(m->name);
  ssMemFree(m);
  *memno = asked;
  if (st == 1) KGXGN_PRINT(c, "kgxgnreg: error: status %d (%d %s)\n", st, rec.category_slos, loc(rec));
  else KGXGN_PRINT(c, "kgxgnreg: error: status %d\n", st);
  switch (st) {
    case 5:
      KGXGN_PRINT(c, "kgxgnreg: error: group name is too big %s (max %d)\n", name, attrib(c, 4));
      return KGXGN_TOOLONG;
    case 6:
      KGXGN_PRINT(c, "kgxgnreg: error: member number is too big %d (max %d)\n", asked, attrib(c, 9));
      return KGXGN_MEMNO;
    case 7:
      KGXGN_PRINT(c, "kgxgnreg: error: group size is too big (memno 0x%d) (grpsz %d %d)\n", asked, grpsize,
                  attrib(c, 9));
      return KGXGN_GRPSZ;
    case 14: KGXGN_PRINT(c, "kgxgnreg: error: member number %d is already in use\n", asked); return KGXGN_INUSE;
    case 22: KGXGN_PRINT(c, "kgxgnreg: ZKV is shutting down\n"); return KGXGN_SHUTDOWN;
    default: return KGXGN_OTHER;
  }
}

// The handle is freed whatever the client answers, and a bad status only leads to a warning, so
// after KGXGN_SUCCESS the pointer is dead. KGXGN_BADARG means nothing was touched.
int32_t kgxgndrg(kgxgnmbr *m) {
  if (!member(m) || !m->client || !valid(m->ctx)) return KGXGN_BADARG;
  kgxgnctx *c = m->ctx;
  check_shared(c);
  slos rec{};
  int32_t st;
  {
    Bracket b(c, WF_ACT, 61, 2019, "kgxgndrg");
    st = clqngsdereg(&rec, m->client);
  }
  unlink_free(m);
  if (st != 0) KGXGN_PRINT(c, "kgxgndrg: warning: return status %d (%d %s)\n", st, rec.category_slos, loc(rec));
  return KGXGN_SUCCESS;
}

// Like kgxgndrg, but for kind 2 handles. They have no tag, so the kind and the context are all
// that can be checked.
int32_t kgxgnsdr(kgxgnmbr *m) {
  if (!m || m->kind != 2 || !valid(m->ctx)) return KGXGN_BADARG;
  kgxgnctx *c = m->ctx;
  check_shared(c);
  slos rec{};
  int32_t st;
  {
    Bracket b(c, WF_ACT, 66, 2890, "kgxgnsdr");
    st = clqngsshdereg(&rec, m->client);
  }
  unlink_free(m);
  if (st != 0) KGXGN_PRINT(c, "kgxgnsdr: warning: return status %d (%d %s)\n", st, rec.category_slos, loc(rec));
  return KGXGN_SUCCESS;
}

// Unlike kgxgndrg, this passes a client failure on as KGXGN_OTHER, yet the handle is freed in that
// case too, so the call must not be repeated. Only KGXGN_BADARG leaves the handle alive.
int32_t kgxgnxmd(kgxgnmbr *m) {
  if (!m || m->kind != 3 || !valid(m->ctx)) return KGXGN_BADARG;
  kgxgnctx *c = m->ctx;
  check_shared(c);
  int32_t st;
  {
    Bracket b(c, WF_XGRP, 24, 2749, "kgxgnxmd");
    st = clqngsXgrpSharedMbrDeReg(m->client, 0);
  }
  unlink_free(m);
  if (st == 0) return KGXGN_SUCCESS;
  KGXGN_PRINT(c, "kgxgnxmd: error: status %d\n", st);
  return KGXGN_OTHER;
}

// The client handle belongs to the owner given to kgxgnxgr, so the group is named by xname and
// memno, and the owner must still be registered. The handle is freed after the call because both
// values are read from it.
int32_t kgxgnxgd(kgxgnmbr *m) {
  if (!m || m->kind != 4 || !valid(m->ctx)) return KGXGN_BADARG;
  kgxgnctx *c = m->ctx;
  check_shared(c);
  int32_t st;
  {
    Bracket b(c, WF_XGRP, 22, 2819, "kgxgnxgd");
    st = clqngsXgrpSharedGrpDeReg(m->client, m->xname, m->memno, 0);
  }
  unlink_free(m);
  if (st == 0) return KGXGN_SUCCESS;
  KGXGN_PRINT(c, "kgxgnxgd: error: status %d\n", st);
  return KGXGN_OTHER;
}

namespace {

// Status 12 and status 20 both end as KGXGN_NOTFOUND; only the printed text tells a missing member
// from a missing group.
int32_t shared_fail(kgxgnctx *c, const char *op, int32_t st, int32_t memno, const char *name) {
  KGXGN_PRINT(c, "%s: error: status %d\n", op, st);
  if (st == 12) {
    KGXGN_PRINT(c, "%s: error: member %d does not exist\n", op, memno);
    return KGXGN_NOTFOUND;
  }
  if (st == 20) {
    KGXGN_PRINT(c, "%s: error: group not found %s\n", op, name);
    return KGXGN_NOTFOUND;
  }
  return KGXGN_OTHER;
}

}  // namespace

// Makes a kind 2 handle, which shares in an existing member's registration and has its own client
// handle. Caller flag 0x200 becomes 0x8000000, as in kgxgnreg, but here it is also accepted
// without daemon.
int32_t kgxgnsrg(kgxgnctx *c, const char *name, int32_t memno, kgxgnmbr **out, uint32_t flags) {
  if (!valid(c) || !name || !out) return KGXGN_BADARG;
  kgxgnmbr *m = new_handle(2, c);
  if (!m) {
    KGXGN_PRINT(c, "kgxgnsrg: error: cannot allocate shared handle\n");
    return KGXGN_NOMEM;
  }
  uint32_t cf = (flags & 0x200) ? 0x8000000 : 0;
  if (!nodemon(c)) cf |= 0x1;
  slos rec{};
  int32_t st;
  {
    Bracket b(c, WF_ACT, 65, 2428, "kgxgnsrg");
    st = clqngsshreg(&rec, c->client, &m->client, name, memno, cf);
  }
  if (st == 0) {
    m->memno = memno;
    link_tail(c, m);
    *out = m;
    return KGXGN_SUCCESS;
  }
  ssMemFree(m);
  // Handled before shared_fail because only this status prints the client's error record, which
  // shared_fail does not receive.
  if (st == 1) {
    KGXGN_PRINT(c, "kgxgnsrg: error: status %d (%d %s)\n", st, rec.category_slos, loc(rec));
    return KGXGN_OTHER;
  }
  return shared_fail(c, "kgxgnsrg", st, memno, name);
}

// Registers through the owner's client handle and gets none of its own. The new handle stores a
// copy of that pointer, so it has to be deregistered before its owner.
int32_t kgxgnxgr(kgxgnctx *c, kgxgnmbr *owner, const char *name, int32_t memno, kgxgnmbr **out, uint32_t flags) {
  if (!valid(c) || !owner || !name || !out) return KGXGN_BADARG;
  kgxgnmbr *m = new_handle(4, c);
  if (!m) {
    KGXGN_PRINT(c, "kgxgnxgr: error: cannot allocate shared handle\n");
    return KGXGN_NOMEM;
  }
  uint32_t cf = (flags & 0x200) ? 0x8000000 : 0;
  int32_t st;
  {
    Bracket b(c, WF_XGRP, 21, 2647, "kgxgnxgr");
    st = clqngsXgrpSharedGrpReg(owner->client, name, memno, cf);
  }
  if (st == 0) {
    snprintf(m->xname, sizeof m->xname, "%.30s", name);
    m->memno = memno;
    m->client = owner->client;
    link_tail(c, m);
    *out = m;
    return KGXGN_SUCCESS;
  }
  ssMemFree(m);
  return shared_fail(c, "kgxgnxgr", st, memno, name);
}

// Differs from kgxgnxgr in that the client returns a separate handle for the member, which
// kgxgnxmd later passes back by itself.
int32_t kgxgnxmr(kgxgnctx *c, kgxgnmbr *owner, const char *name, int32_t memno, kgxgnmbr **out, uint32_t flags) {
  if (!valid(c) || !owner || !name || !out) return KGXGN_BADARG;
  kgxgnmbr *m = new_handle(3, c);
  if (!m) {
    KGXGN_PRINT(c, "kgxgnxmr: error: cannot allocate shared handle\n");
    return KGXGN_NOMEM;
  }
  uint32_t cf = (flags & 0x200) ? 0x8000000 : 0;
  int32_t st;
  {
    Bracket b(c, WF_XGRP, 23, 2540, "kgxgnxmr");
    st = clqngsXgrpSharedMbrReg(owner->client, &m->client, name, memno, cf);
  }
  if (st == 0) {
    m->memno = memno;
    link_tail(c, m);
    *out = m;
    return KGXGN_SUCCESS;
  }
  ssMemFree(m);
  return shared_fail(c, "kgxgnxmr", st, memno, name);
}

// Fetches the next group event without a wait bracket. *event and out are written only on
// KGXGN_SUCCESS, and out may be null when the three words are not wanted.
int32_t kgxgnpstat(kgxgnmbr *m, int32_t *event, uintptr_t w1, uintptr_t w2, int32_t out[3]) {
  if (!member(m)) return KGXGN_BADARG;
  kgxgnctx *c = m->ctx;
  slos rec{};
  int32_t ev = 0, words[3] = {0, 0, 0};
  int32_t st = clqngsgrpstat(&rec, &ev, m->client, w1, w2, 0, 0, 0, words);
  switch (st) {
    case 0: {
      // Translates client event numbers to the caller's: 0 to 3 stay the same, 4 becomes 5, 6
      // becomes 8 and 8 becomes 7. The value 4 is missing from the table because it is kept for
      // events outside 0 to 13.
      static const int32_t map[14] = {0, 1, 2, 3, 5, 6, 8, 9, 7, 10, 11, 12, 13, 14};
      if (ev >= 0 && ev < 14) {
        *event = map[ev];
      } else {
        KGXGN_PRINT(c, "kgxgnpstat: received unknown event %d\n", ev);
        *event = 4;
      }
      if (out) memcpy(out, words, sizeof words);
      return KGXGN_SUCCESS;
    }
    case 2: KGXGN_PRINT(c, "kgxgnpstat: error: from DWYLT %d %s\n", rec.category_slos, loc(rec)); return KGXGN_OTHER;
    case 8: KGXGN_PRINT(c, "kgxgnpstat: received ABORT event from CLQN\n"); return KGXGN_ABORT;
    case 11: KGXGN_PRINT(c, "kgxgnpstat: error: CLQN service is not available\n"); return KGXGN_NOTAVAIL;
    case 22: KGXGN_PRINT(c, "kgxgnpstat: error: CLQN service is shutting down\n"); return KGXGN_SHUTDOWN;
    default:
      KGXGN_PRINT(c, "kgxgnpstat: error: status %d (%d %s)\n", st, rec.category_slos, loc(rec));
      return KGXGN_OTHER;
  }
}

int32_t kgxgnmstat(kgxgnmbr *m, int32_t kind, uintptr_t w1, uintptr_t w2) {
  if (!member(m)) return KGXGN_BADARG;
  // A kind outside 1 to 3 is not refused but sent as 0.
  int32_t k = (kind >= 1 && kind <= 3) ? kind : 0;
  int32_t st;
  {
    Bracket b(m->ctx, WF_QRY, 38, 2270, "kgxgnmstat");
    st = clqngsmbrstate(m->client, k, w1, w2);
  }
  return state_map(st);
}

// Prints the members selected in the bitmap and then asks the client to kill them. The list
// appears only when the handle has a name and a callback exists; the request is sent in either
// case.
int32_t kgxgnmkill(kgxgnmbr *m, uint8_t **bitmapref, uintptr_t word, uint32_t mode) {
  if (!member(m) || !bitmapref) return KGXGN_BADARG;
  kgxgnctx *c = m->ctx;
  if (m->name) {
    KGXGN_PRINT(c, "kgxgnmkill: Memberkill called - group: %s, bitmap: ", m->name);
    const uint8_t *bm = *bitmapref;
    // Member i is bit i % 8 of byte i / 8, so member 10 is bit 2 of byte 1. Bit 0 is looked at
    // even if the group size is 0, and a null bitmap lists nobody.
    for (int32_t i = 0; bm && (i == 0 || i < m->grpsize); ++i)
      if (bm[i / 8] & (1u << (i % 8))) KGXGN_PRINT(c, "%d ", i);
    KGXGN_PRINT(c, "\n");
  }
  // Mode bits 0x1 and 0x2 map to 0x1000 and 0x2000, so mode 3 gives 0x3000; other bits are
  // dropped.
  uint32_t kf = ((mode & 0x1) ? 0x1000 : 0) | ((mode & 0x2) ? 0x2000 : 0);
  int32_t st;
  {
    Bracket b(c, WF_ACT, 62, 2203, "kgxgnmkill");
    st = clqngsmbrkill(m->client, bitmapref, word, kf);
  }
  return state_map(st);
}

// Accepts only kinds 1 and 2. Bad arguments and client errors both return KGXGN_FAILED, so the
// caller cannot tell them apart.
int32_t kgxgnsft(kgxgnmbr *m, int32_t kind, uintptr_t w1, uintptr_t w2) {
  if (!member(m) || !valid(m->ctx) || (kind != 1 && kind != 2)) return KGXGN_FAILED;
  int32_t st;
  {
    Bracket b(m->ctx, WF_ACT, 69, 1303, "kgxgnsft");
    st = clqngsSetFencing(m->client, kind, w1, w2);
  }
  return st == 0 ? KGXGN_SUCCESS : KGXGN_FAILED;
}

int32_t kgxgnggunq(kgxgnmbr *m, uintptr_t w1, uintptr_t w2) {
  if (!member(m) || !valid(m->ctx)) return KGXGN_BADARG;
  int32_t st;
  {
    Bracket b(m->ctx, WF_QRY, 43, 1365, "kgxgnggunq");
    st = clqngsgetgrpgblunique(m->client, w1, w2, 0);
  }
  return st == 0 ? KGXGN_SUCCESS : KGXGN_FAILED;
}

int32_t kgxgnqcmid(kgxgnmbr *m, uintptr_t w1, uintptr_t w2) {
  if (!member(m) || !valid(m->ctx)) return KGXGN_BADARG;
  slos rec{};
  int32_t st;
  {
    Bracket b(m->ctx, WF_QRY, 37, 1228, "kgxgnqcmid");
    st = clqngsumemid(&rec, m->client, w1, w2);
  }
  if (st == 0) return KGXGN_SUCCESS;
  KGXGN_PRINT2(m->ctx, "kgxgnqcmid: warning: return status %d (%d %s)\n", st, rec.category_slos, loc(rec));
  return KGXGN_FAILED;
}

// Data updates and reads.

int32_t kgxgnupdpubdata(kgxgnmbr *m, const void *data, uint32_t len, uint32_t flags) {
  return update(m, true, "kgxgnupdpubdata", 14, 3703, clqngsupdatepublic, data, len, (flags & 0x2) ? 4 : 0,
                "kgxgnupdgrpret: Process group does not exist\n");
}

int32_t kgxgnupdpridata(kgxgnmbr *m, const void *data, uint32_t len) {
  return update(m, true, "kgxgnupdpridata", 13, 3589, clqngsupdateprivate, data, len, 0,
                "kgxgnupdgrpret: Process group does not exist\n");
}

// The one update that passes need_tag as false, so handles from the shared registrations may use
// it as well as full members.
int32_t kgxgnupdgrppubdata(kgxgnmbr *m, const void *data, uint32_t len, uint32_t flags) {
  return update(m, false, "kgxgnupdgrppubdata", 12, 3476, clqngsupdategrppublic, data, len,
                (flags & 0x2) ? 4 : 0, "kgxgnupdgrpret: Process group does not exist\n");
}

int32_t kgxgnupdgrppridata(kgxgnmbr *m, const void *data, uint32_t len) {
  return update(m, true, "kgxgnupdgrppridata", 11, 3232, clqngsupdategrpprivate, data, len, 0,
                "kgxgnupdgrppridata: Process group does not exist\n");
}

// Reads by group name through the context, so no membership is needed, in contrast to
// kgxgngrppridata. Flag 0x2 is sent to the client as 4, the same translation the public updates
// use.
int32_t kgxgngrppubdata(kgxgnctx *c, const char *name, void *buf, uint32_t size, uint32_t *len, uint32_t flags) {
  int32_t res;
  if (!valid(c) || !buf || !len) {
    res = KGXGN_BADARG;
  } else if (nodemon(c)) {
    res = KGXGN_NOTAVAIL;
  } else {
    int32_t st;
    {
      Bracket b(c, WF_DATAQRY, 2, 3349, "kgxgngrppubdata");
      st = clqngsgrppubdata(c->client, name, buf, size, len, (flags & 0x2) ? 4 : 0);
    }
    res = grpread_map(c, "kgxgngrppubdata", st, size, *len);
  }
  if (c && c->tag == KGXGN_CTX_TAG && c->trclevel >= 1) KGXGN_PRINT(c, "kgxgngrppubdata: Return value %d \n", res);
  return res;
}

int32_t kgxgngrppridata(kgxgnmbr *m, void *buf, uint32_t size, uint32_t *len) {
  kgxgnctx *c = m ? m->ctx : nullptr;
  int32_t res;
  if (!member(m) || !valid(c) || !buf || !len) {
    res = KGXGN_BADARG;
  } else if (nodemon(c)) {
    res = KGXGN_NOTAVAIL;
  } else {
    int32_t st;
    {
      Bracket b(c, WF_DATAQRY, 1, 3110, "kgxgngrppridata");
      st = clqngsgrppridata(m->client, buf, size, len, 0);
    }
    res = grpread_map(c, "kgxgngrppridata", st, size, *len);
  }
  if (c && c->tag == KGXGN_CTX_TAG && c->trclevel >= 1) KGXGN_PRINT(c, "kgxgngrppridata: Return value %d \n", res);
  return res;
}

// Status 12, no such member, returns without a message; the other failures print one, with a
// buffer that is too small shown only from trace level 2.
int32_t kgxgnprdata(kgxgnmbr *m, int32_t memno, void *buf, uint32_t size, uint32_t *len) {
  if (!member(m) || !buf || !len) return KGXGN_BADARG;
  kgxgnctx *c = m->ctx;
  slos rec{};
  int32_t st;
  {
    Bracket b(c, WF_DATAQRY, 3, 2329, "kgxgnprdata");
    st = clqngspridata(&rec, m->client, memno, buf, size, len);
  }
  switch (st) {
    case 0: return KGXGN_SUCCESS;
    case 8: KGXGN_PRINT(c, "kgxgnprdata: received ABORT status\n"); return KGXGN_ABORT;
    case 11: KGXGN_PRINT(c, "kgxgnprdata: CLQN service is not available\n"); return KGXGN_NOTAVAIL;
    case 12: return KGXGN_NOTFOUND;
    case 13: KGXGN_PRINT2(c, "kgxgnprdata: buffer too small %d (%d)\n", int(size), int(*len)); return KGXGN_SMALL;
    default:
      KGXGN_PRINT(c, "kgxgnprdata: error: status %d (%d %s)\n", st, rec.category_slos, loc(rec));
      return KGXGN_OTHER;
  }
}

// A missing group gives KGXGN_FAILED and a missing member KGXGN_NOTFOUND, so callers can tell the
// two apart. A null name goes on to the client and is replaced only for the messages.
int32_t kgxgnpbdata(kgxgnctx *c, const char *name, int32_t memno, void *buf, uint32_t size, uint32_t *len,
                    uint32_t flags) {
  if (!valid(c) || !buf || !len) return KGXGN_BADARG;
  uint32_t cf = (nodemon(c) ? 0 : 0x1) | ((flags & 0x2) ? 0x4 : 0);
  slos rec{};
  int32_t st;
  {
    Bracket b(c, WF_DATAQRY, 4, 1729, "kgxgnpbdata");
    st = clqngspubdata(&rec, c->client, name, memno, buf, size, len, cf);
  }
  switch (st) {
    case 0: return KGXGN_SUCCESS;
    case 20: KGXGN_PRINT2(c, "kgxgnpbdata: group not found %s\n", name ? name : ""); return KGXGN_FAILED;
    case 12:
      KGXGN_PRINT2(c, "kgxgnpbdata: no such member %d in group %s\n", memno, name ? name : "");
      return KGXGN_NOTFOUND;
    default:
      KGXGN_PRINT(c, "kgxgnqgrp: error: return status %d (%d %s)\n", st, rec.category_slos, loc(rec));
      return KGXGN_OTHER;
  }
}

int32_t kgxgnqgrp(kgxgnctx *c, const char *name, uintptr_t word, int32_t out[3], uint32_t flags) {
  if (!valid(c) || !name) return KGXGN_BADARG;
  // Bit 0x1 is always sent with a daemon, and without one only if the caller sets flag 0x1. Flag
  // 0x2 becomes 0x4 in both modes.
  uint32_t cf = ((!nodemon(c) || (flags & 0x1)) ? 0x1 : 0) | ((flags & 0x2) ? 0x4 : 0);
  slos rec{};
  int32_t words[3] = {0, 0, 0};
  int32_t st;
  {
    // Up to twelve bytes of the group name go into the wait record, four in each parameter, so a
    // waiting query shows which group it is about.
    Bracket b(c, WF_GQRY, name_word(name, 0), 1648, "kgxgnqgrp", name_word(name, 4), name_word(name, 8));
    st = clqngsqgrp(&rec, c->client, name, word, words, cf);
  }
  if (st == 0) {
    if (out) memcpy(out, words, sizeof words);
    return KGXGN_SUCCESS;
  }
  if (st == 20) {
    KGXGN_PRINT2(c, "kgxgnqgrp: group not found %s (%d %s)\n", name, rec.category_slos, loc(rec));
    return KGXGN_FAILED;
  }
  KGXGN_PRINT(c, "kgxgnqgrp: error: return status %d (%d %s)\n", st, rec.category_slos, loc(rec));
  return KGXGN_OTHER;
}

// Lists the node numbers in rising order. The client fills a bit vector, which is counted first
// and then unpacked, so nodes and *count stay untouched if the array is too small.
int32_t kgxgnqvnds(kgxgnctx *c, int32_t *nodes, uint32_t capacity, uint32_t *count) {
  if (!valid(c) || !nodes || !count) return KGXGN_BADARG;
  slos rec{};
  // The vector is allocated on the first call and kept in the context until kgxgncdel. Its size
  // comes from the maximum node count read here, which is not read again. The contents are
  // overwritten by each call.
  if (!c->nodevec) {
    int32_t max = 0;
    int32_t st = clqnsattrib(&rec, c->client, 2, &max);
    if (st != 0 || max < 0) {
      KGXGN_PRINT(c, "kgxgnqvnds: error: query of max nodes failed %d (%d %s)\n", st, rec.category_slos, loc(rec));
      return KGXGN_FAILED;
    }
    // Rounds up to whole bytes and adds one: a maximum of 64 gives 71 / 8 + 1 = 9 bytes, and 0
    // still gives 1, so the request is never for zero bytes.
    c->nodevec = static_cast<uint8_t *>(ssMemMalloc(size_t(max + 7) / 8 + 1));  // node bit vector
    if (!c->nodevec) {
      KGXGN_PRINT(c, "kgxgnqvnds: error: out of memory for node vector\n");
      return KGXGN_NOMEM;
    }
    // Set only after the allocation worked, so a vector that exists always has its matching bit
    // count.
    c->maxnodes = max;
  }
  uint32_t unread = 0;
  int32_t st;
  {
    Bracket b(c, WF_QRY, 41, 1561, "kgxgnqvnds");
    st = clqnnsqvnodes(&rec, c->client, c->nodevec, uint32_t(c->maxnodes), &unread);
  }
  if (st == 13) return KGXGN_SMALL;
  if (st != 0) {
    KGXGN_PRINT(c, "kgxgnqvnds: error: return status %d (%d %s)\n", st, rec.category_slos, loc(rec));
    return KGXGN_OTHER;
  }
  uint32_t n = 0;
  for (int32_t i = 0; i < c->maxnodes; ++i)
    if (c->nodevec[i / 8] & (1u << (i % 8))) ++n;
  if (capacity < n) return KGXGN_SMALL;
  *count = n;
  // With 0x05 in the first byte and the rest clear, the count above is 2 and this writes 0 and 2.
  // k cannot pass capacity because n was checked against it.
  for (int32_t i = 0, k = 0; i < c->maxnodes; ++i)
    if (c->nodevec[i / 8] & (1u << (i % 8))) nodes[k++] = i;
  return KGXGN_SUCCESS;
}

// The client writes to a local value, so *num keeps its old content on any failure. An unknown
// name is KGXGN_NOTFOUND and prints nothing.
int32_t kgxgnqanum(kgxgnctx *c, const char *name, int32_t *num) {
  if (!valid(c) || !name || !num) return KGXGN_BADARG;
  slos rec{};
  int32_t v = 0, st;
  {
    Bracket b(c, WF_QRY, 40, 1474, "kgxgnqanum");
    st = clqnnsqanum(&rec, c->client, name, &v);
  }
  if (st == 0) {
    *num = v;
    return KGXGN_SUCCESS;
  }
  if (st == 12) return KGXGN_NOTFOUND;
  KGXGN_PRINT2(c, "kgxgnqanum: warning: return status %d (%d %s)\n", st, rec.category_slos, loc(rec));
  return KGXGN_FAILED;
}

int32_t kgxgnqname(kgxgnctx *c, int32_t node, char *buf, uint32_t size, uint32_t *len) {
  if (!valid(c) || !buf || !len) return KGXGN_BADARG;
  slos rec{};
  int32_t st;
  {
    Bracket b(c, WF_QRY, 39, 1416, "kgxgnqname");
    st = clqnnsqname(&rec, c->client, node, buf, size, len);
  }
  if (st == 0) return KGXGN_SUCCESS;
  if (st == 13) return KGXGN_SMALL;
  if (st == 12) return KGXGN_NOTFOUND;
  KGXGN_PRINT2(c, "kgxgnqname: warning: return status %d (%d %s)\n", st, rec.category_slos, loc(rec));
  return KGXGN_FAILED;
}

// reserved must be 0; another value is refused before the client sees it. The same rule holds in
// kgxgnqrt and kgxgnqicin.
int32_t kgxgnqlnid(kgxgnctx *c, uint32_t *out, uint32_t reserved) {
  if (!valid(c) || !out || reserved) return KGXGN_BADARG;
  int32_t st;
  {
    Bracket b(c, WF_QRY, 36, 1167, "kgxgnqlnid");
    st = clqnnsLocalNodeID(c->client, out, reserved);
  }
  if (st == 0) return KGXGN_SUCCESS;
  KGXGN_PRINT2(c, "kgxgngetlnid: warning: return status %d from clqnnsLocalNodeId\n", st);
  return KGXGN_FAILED;
}

int32_t kgxgnqcnum(kgxgnctx *c, int32_t *num) {
  if (!valid(c) || !num) return KGXGN_BADARG;
  slos rec{};
  int32_t v = 0, st;
  {
    Bracket b(c, WF_QRY, 33, 1108, "kgxgnqcnum");
    st = clqnnsqlnum(&rec, c->client, &v);
  }
  if (st == 0) {
    *num = v;
    return KGXGN_SUCCESS;
  }
  KGXGN_PRINT2(c, "kgxgnqcnum: warning: return status %d (%d %s)\n", st, rec.category_slos, loc(rec));
  return KGXGN_FAILED;
}

int32_t kgxgnqrt(kgxgnctx *c, uint32_t *out, uint32_t reserved) {
  if (!valid(c) || !out || reserved) return KGXGN_BADARG;
  int32_t st;
  {
    Bracket b(c, WF_QRY, 45, 1054, "kgxgnqrt");
    st = clqnsrecoverytime(c->client, out, reserved);
  }
  if (st == 0) return KGXGN_SUCCESS;
  KGXGN_PRINT2(c, "kgxgnqrt: warning: return status %d from clqnsrecoverytime\n", st);
  return KGXGN_FAILED;
}

int32_t kgxgnqcguid(kgxgnctx *c, char *buf, uint32_t *len) {
  if (!valid(c) || !buf || !len) return KGXGN_BADARG;
  // *len is the buffer size on entry and is changed by the client, so the size given is saved for
  // the message that shows both.
  uint32_t given = *len;
  int32_t st;
  {
    Bracket b(c, WF_QRY, 44, 966, "kgxgnqcguid");
    st = clqnsGetClusterGUID(c->client, buf, len, 0);
  }
  switch (st) {
    case 0: return KGXGN_SUCCESS;
    case 1: KGXGN_PRINT2(c, "kgxgnqguid: failure executing the command\n"); return KGXGN_FAILED;
    case 3: KGXGN_PRINT2(c, "kgxgnqguid: unable to communicate with ZKVD\n"); return KGXGN_OTHER;
    case 13: KGXGN_PRINT2(c, "kgxgnqcguid: buffer too small: in %d, out %d\n", int(given), int(*len)); return KGXGN_SMALL;
    case 16: KGXGN_PRINT2(c, "kgxgnqcguid: one or more arguments are bad\n"); return KGXGN_BADARG;
    case 19:
      KGXGN_PRINT2(c, "kgxgnqcguid: cluster GUID is not supported in current ZKV version\n");
      return KGXGN_NOTSUP;
    default: KGXGN_PRINT2(c, "kgxgnqguid: unknown error %d\n", st); return KGXGN_OTHER;
  }
}

int32_t kgxgnqicin(kgxgnctx *c, uint32_t *out, uint32_t reserved) {
  if (!valid(c) || !out || reserved) return KGXGN_BADARG;
  int32_t st;
  {
    Bracket b(c, WF_QRY, 31, 907, "kgxgnqicin");
    st = clqnsgeticin(c->client, out, reserved);
  }
  if (st == 0) return KGXGN_SUCCESS;
  KGXGN_PRINT2(c, "kgxgngeticin: warning: return status %d from clqnsgeticin\n", st);
  return KGXGN_FAILED;
}

int32_t kgxgnqcname(kgxgnctx *c, char *buf, uint32_t *len) {
  if (!valid(c) || !buf || !len) return KGXGN_BADARG;
  slos rec{};
  int32_t st;
  {
    Bracket b(c, WF_QRY, 32, 850, "kgxgnqcname");
    st = clqnnsqclname(&rec, c->client, buf, len);
  }
  if (st == 0) return KGXGN_SUCCESS;
  KGXGN_PRINT2(c, "kgxgnqcname: warning: return status %d (%d %s)\n", st, rec.category_slos, loc(rec));
  return KGXGN_FAILED;
}

int32_t kgxgnqat(kgxgnctx *c, int32_t type, int32_t *value) {
  if (!valid(c) || !value) return KGXGN_BADARG;
  // Indexed by the caller's type, 1 to 6; slot 0 only fills the place, as type 0 is refused below.
  // Type 3 asks for attribute 2, the node maximum kgxgnqvnds uses, and type 2 for attribute 9, the
  // limit kgxgnreg prints.
  static const int32_t map[7] = {0, 1, 9, 2, 7, 10, 11};
  if (type < 1 || type > 6) {
    KGXGN_PRINT2(c, "kgxgnqat: unknown attribute type %d\n", type);
    return KGXGN_BADARG;
  }
  slos rec{};
  int32_t st;
  {
    Bracket b(c, WF_QRY, 42, 794, "kgxgnqat");
    st = clqnsattrib(&rec, c->client, map[type], value);
  }
  if (st == 0) return KGXGN_SUCCESS;
  KGXGN_PRINT2(c, "kgxgnqat: warning: return status %d (%d %s)\n", st, rec.category_slos, loc(rec));
  return KGXGN_FAILED;
}

namespace {

// Builds a request in the caller's buffer without sending it: one byte of kind, four of the local
// node number, four of value if given, then the name with its ending zero. Numbers are in the byte
// order of this host. *len is set only on success.
int32_t request_record(kgxgnctx *c, uint8_t kind, const uint32_t *value, const char *name, void *buf,
                       uint32_t size, uint32_t *len, int64_t code, int line, const char *func) {
  size_t n = name ? strlen(name) : 0;
  if (!valid(c) || !name || !buf || !len) return KGXGN_BADARG;
  slos rec{};
  int32_t node = 0, st;
  {
    Bracket b(c, WF_QRY, code, line, func);
    st = clqnnsqlnum(&rec, c->client, &node);
  }
  if (st != 0) {
    KGXGN_PRINT(c, "kgxgnfdbgrp: error: cannot query my node number %d\n", st);
    return KGXGN_OTHER;
  }
  // One byte of kind, four of node and the ending zero make 6, and a value adds 4. The name "DB1"
  // thus needs 9 bytes without a value and 13 with one.
  size_t need = n + (value ? 10 : 6);
  if (size < need) return KGXGN_SMALL;
  auto *p = static_cast<uint8_t *>(buf);
  p[0] = kind;
  // Copied bytewise because the number starts at offset 1, where a direct 32-bit store would be
  // misaligned.
  memcpy(p + 1, &node, 4);
  size_t off = 5;
  if (value) {
    memcpy(p + 5, value, 4);
    off = 9;
  }
  memcpy(p + off, name, n);
  p[off + n] = 0;
  *len = uint32_t(need);
  return KGXGN_SUCCESS;
}

}  // namespace

int32_t kgxgnfdbgrp(kgxgnctx *c, const char *name, void *buf, uint32_t size, uint32_t *len) {
  return request_record(c, 3, nullptr, name, buf, size, len, 34, 2954, "kgxgnfdbgrp");
}

int32_t kgxgnfalldb(kgxgnctx *c, uint32_t value, const char *name, void *buf, uint32_t size, uint32_t *len) {
  return request_record(c, 4, &value, name, buf, size, len, 35, 3026, "kgxgnfalldb");
}

// Mode 1 takes the lock shared, mode 2 exclusive, each through its own client call. Id 0 and
// contexts without daemon are refused as KGXGN_BADARG. Status 5 comes back as KGXGN_BUSY.
int32_t kgxgnlock(kgxgnctx *c, uint32_t id, int32_t mode) {
  if (!valid(c) || id == 0 || nodemon(c) || (mode != 1 && mode != 2)) return KGXGN_BADARG;
  slos rec{};
  int32_t st;
  {
    Bracket b(c, WF_ACT, 70, 3882, "kgxgnlock");
    st = mode == 1 ? clqnlsshrlock(&rec, c->client, id) : clqnlsmutexlock(&rec, c->client, id);
  }
  return lock_map(c, st, true, "kgxgnlock: CLQN lock request error %d\n");
}

int32_t kgxgntrylock(kgxgnctx *c, uint32_t id, int32_t mode) {
  if (!valid(c) || id == 0 || nodemon(c) || (mode != 1 && mode != 2)) return KGXGN_BADARG;
  slos rec{};
  int32_t st;
  {
    Bracket b(c, WF_ACT, 63, 3813, "kgxgntrylock");
    // Here the mode goes to the client as it is, so the check above is what keeps it to 1 or 2.
    st = clqnlstrylock(&rec, c->client, id, mode);
  }
  return lock_map(c, st, true, "kgxgntrylock: CLQN trylock request error %d\n");
}

int32_t kgxgnunlock(kgxgnctx *c, uint32_t id) {
  if (!valid(c) || id == 0 || nodemon(c)) return KGXGN_BADARG;
  slos rec{};
  int32_t st;
  {
    Bracket b(c, WF_ACT, 64, 3951, "kgxgnunlock");
    st = clqnlsunlock(&rec, c->client, id);
  }
  // Passes busy_ok as false, so a release never returns KGXGN_BUSY.
  return lock_map(c, st, false, "kgxgnunlock: CLQN unlock request error %d\n");
}

}  // extern "C"
