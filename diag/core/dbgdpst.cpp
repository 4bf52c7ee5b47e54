// Store routines of the event-setting parser: the grammar's actions
// hand them the pieces of each event setting, and they build the
// settings (dbgdEventNode) that the parse leaves in its add and delete
// lists for the event layer to apply.
#include <atomic>
#include <cstring>

#include "diag/core/dbgd.h"
#include "diag/core/dbgdp.h"
#include "diag/core/dbgdpact.h"
#include "diag/core/dbgfcs.h"
#include "platform/runtime/slrt.h"

namespace {

// Collects the parts of one event setting in templates inside the parse context, then turns them
// into finished settings. The event's name fills the event template, its qualifiers become
// argument blocks and then targets or filters, and payload and actions are attached to the same
// template. dbgdpStoreEvent comes last and copies the template once per combination of scope and
// target into the add or delete list. The pieces live in the per-parse heap, so they go with it
// and are not freed one by one. The int-returning routines answer 0 on failure, usually with an
// error left recorded.
static_assert(sizeof(dbgdEventNode) <= sizeof(dbgdpNodeRoom) &&
                  alignof(dbgdEventNode) <= alignof(dbgdpNodeRoom),
              "a setting fits the template room");
// A nonzero gid in the scope template is how dbgdpStoreEvent knows that a scope was written.
static_assert(offsetof(dbgdEventNode, gid_dbgdEventNode) == 0, "the template's first word is its gid");

constexpr uint32_t kKgEvent = 0x4160001;   // error-number events keep their own target
constexpr uint32_t kScopeBlk = 48;         // a scope setting's mask block

// Shared by the whole process, not kept per parse context.
std::atomic<int> g_special{0};

// The parse context holds its templates as raw room; the size and alignment asserts above are what
// this cast rests on.
inline dbgdEventNode *node(dbgdpNodeRoom *room) { return reinterpret_cast<dbgdEventNode *>(room); }
inline const EventDef *edef(const void *def) { return static_cast<const EventDef *>(def); }
inline dbgc *ctxOf(const dbgdPrsCtx *pc) { return pc->ctx_dbgdPrsCtx; }
inline kgsmp *kctxOf(const dbgdPrsCtx *pc) { return dbgdpsmKgsmp(pc->ctx_dbgdPrsCtx); }
inline kghds *heapOf(const dbgdPrsCtx *pc) { return static_cast<kghds *>(pc->pheap_dbgdPrsCtx); }
const char *str(const char *s) { return s ? s : ""; }

// Zero-filled permanent memory of the per-parse heap.
void *allocP(dbgdPrsCtx *pc, size_t size, const char *comment) {
  void *p = dbgdpsmAlloc(ctxOf(pc), pc->pheap_dbgdPrsCtx, size, comment);
  if (!p) dbgdpsmSig(kctxOf(pc), DBGDP_ERR_NOMEM, 0);
  return p;
}

// Copies len bytes and adds a terminator, so the source need not be terminated. With len 0 the
// source is not read and the result is an empty text.
char *textP(dbgdPrsCtx *pc, const char *text, size_t len, const char *comment) {
  char *p = static_cast<char *>(allocP(pc, len + 1, comment));
  if (len) std::memcpy(p, text, len);
  p[len] = '\0';
  return p;
}

void linkSelf(dbgdLink *l) { l->next_dbgdLink = l->prev_dbgdLink = l; }
// The newest entry comes first, so walking the prev links from the head visits entries in the
// order they were added.
void addHead(dbgdLink *head, dbgdLink *l) {
  l->next_dbgdLink = head->next_dbgdLink;
  l->prev_dbgdLink = head;
  head->next_dbgdLink->prev_dbgdLink = l;
  head->next_dbgdLink = l;
}
bool lstEmpty(const dbgdLink *h) { return h->next_dbgdLink == h; }

// Steps back from the embedded link to the record that holds it. It must not be given a list head,
// which has no record around it.
dbgdTargetNode *tgtOf(dbgdLink *link) {
  return reinterpret_cast<dbgdTargetNode *>(reinterpret_cast<char *>(link) -
                                            offsetof(dbgdTargetNode, link_dbgdTargetNode));
}

// Argument lists belong to the scope or the filter once its name was read.
int argKind(const dbgdPrsCtx *pc) {
  // The scope stage is tested first, so it wins if both stage bits are set.
  if (pc->staging_dbgdPrsCtx & DBGDP_STG_SCOPE) return DBGDAP_SCOPE;
  if (pc->staging_dbgdPrsCtx & DBGDP_STG_FILTER) return DBGDAP_FILTER;
  return DBGDAP_EVENT;
}

// Neither a scope nor a filter: the setting's body follows its name.
bool bodyFollows(const EventDef *d) { return !(d->kflags & (DBGD_EVT_SCOPE | DBGD_EVT_FILTER)); }

// A shallow copy: payload, actions and texts stay shared with the source. The links are reset
// because the copied ones would still point at the source's neighbours.
dbgdEventNode *copyNode(dbgdPrsCtx *pc, const dbgdEventNode *src, const char *comment) {
  auto *n = static_cast<dbgdEventNode *>(allocP(pc, sizeof(dbgdEventNode), comment));
  std::memcpy(n, src, sizeof *n);
  linkSelf(&n->list_dbgdEventNode);
  return n;
}

void withText(dbgdPrsCtx *pc, dbgdEventNode *n) {
  dbgdpBuildEventSpecStr(pc, n);
  dbgdpStoreFilters(pc, n);
}

uint32_t defKindFlags(const void *def) { return edef(def)->kflags; }
const char *defName(const void *def) { return edef(def)->name; }

}  // namespace

extern "C" {

// Filled by position, so its order has to follow the members of dbgdpStoreTab.
const dbgdpStoreTab dbgdpStoreRoutines = {
    dbgdpStoreEvent,    dbgdpStoreEventIdByNum, dbgdpStoreEventIdByName, dbgdpStoreTargetIds,
    dbgdpStoreQualArgs, dbgdpBuildFilters,      dbgdpStorePayload,       dbgdpStoreAction,
    defKindFlags,       defName,
};

// Answers the previous setting, so a caller can put it back afterwards.
int dbgdpAllowSpecialActions(int allow) { return g_special.exchange(allow ? 1 : 0); }
int dbgdpSpecialActionsAllowed(void) { return g_special.load(); }

void dbgdpStoreEventId(dbgdPrsCtx *pc, uint32_t gid, uint64_t target, const void *def,
                       const char *lib, const char *name, dbgdpNodeRoom *tmpl) {
  dbgdEventNode *n = node(tmpl);
  const EventDef *d = edef(def);
  n->gid_dbgdEventNode = gid;
  n->target_dbgdEventNode = target;
  // Assigns the flags instead of adding to them, which wipes node flags set earlier. Filters must
  // therefore be built after the event's id is stored.
  n->flags_dbgdEventNode = d->kflags & 0xffff;
  size_t nl = std::strlen(str(name)), ll = lib ? std::strlen(lib) : 0;
  // The two extra bytes are the dot and the terminator: "ab" and "cde" need 7 bytes for "ab.cde".
  char *en = static_cast<char *>(allocP(pc, nl + ll + 2, "dbgdpStoreEventId: eventName"));
  if (lib)
    lstprintf(en, "%s.%s", lib, str(name));
  else
    lstprintf(en, "%s", str(name));
  n->evname_dbgdEventNode = en;
  // The body of an event starts after its name. For a scope or a filter the start stays where it
  // was.
  if (bodyFollows(d)) pc->bodystart_dbgdPrsCtx = pc->tokpos_dbgdPrsCtx;
}

int dbgdpStoreEventIdByNum(dbgdPrsCtx *pc, const char *num) {
  dbgc *ctx = ctxOf(pc);
  kgsmp *kctx = kctxOf(pc);
  uint32_t n;
  if (!dbgdutlStr2Ub4(num, &n)) {
    dbgdpsmRec(kctx, DBGDP_ERR_NOTNUM, 0);
    return 0;
  }
  uint32_t gid = 0;
  uint64_t target = 0;
  const void *def = nullptr;
  if (pc->evnum_dbgdPrsCtx && pc->evnum_dbgdPrsCtx(ctx, nullptr, n, &gid, &target))
    def = dbgfcsIlcsGetDef(ctx, gid);
  // def stays null when there is no number callback or it declines, so both cases end in the same
  // error as a gid that is not an event's.
  if (!def || dbgfGidKind(gid) != DBGF_KIND_EVENT) {
    dbgdpsmRec(kctx, DBGDP_ERR_EVNUM, 0);
    return 0;
  }
  pc->evdef_dbgdPrsCtx = def;
  // The number as written serves as the event's name, without a library.
  dbgdpStoreEventId(pc, gid, target, def, nullptr, num, &pc->evtmpl_dbgdPrsCtx);
  return 1;
}

int dbgdpStoreEventIdByName(dbgdPrsCtx *pc, const char *lib, const char *name, const void **defp,
                            dbgdpNodeRoom *tmpl) {
  dbgc *ctx = ctxOf(pc);
  kgsmp *kctx = kctxOf(pc);
  const void *def = nullptr;
  uint32_t gid = 0;
  uint64_t target = 0;
  // With a library written, only that library is searched and the number callback is not asked, so
  // the target stays 0.
  if (lib) {
    uint32_t l = dbgfcsSearchLibByName(ctx, lib, std::strlen(lib));
    if (!l) {
      dbgdpsmRec(kctx, DBGDP_ERR_NOLIB, 1, KGE_STR(lib));
      return 0;
    }
    gid = dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_EVENT, l, name, std::strlen(str(name)), &def);
  } else {
    // Without a library the callback gets the first say, with the name and number 0. Its answer is
    // dropped if the gid is not an event's, and the ordinary search over all libraries follows.
    if (pc->evnum_dbgdPrsCtx && pc->evnum_dbgdPrsCtx(ctx, name, 0, &gid, &target)) {
      def = dbgfcsIlcsGetDef(ctx, gid);
      if (dbgfGidKind(gid) != DBGF_KIND_EVENT) def = nullptr;
    }
    if (!def) {
      // A target left by a rejected callback answer must not stick to the event found by name.
      target = 0;
      gid = dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_EVENT, DBGF_ALL_LIBS, name, std::strlen(str(name)),
                                   &def);
    }
  }
  if (!def || !gid) {
    dbgdpsmRec(kctx, DBGDP_ERR_NOEVENT, 1, KGE_STR(str(name)));
    return 0;
  }
  *defp = def;
  dbgdpStoreEventId(pc, gid, target, def, lib, name, tmpl);
  return 1;
}

int dbgdpStoreQualArgs(dbgdPrsCtx *pc, const void *def) {
  kgsmp *kctx = kctxOf(pc);
  const EventDef *d = edef(def);
  if (!d) {
    dbgdpsmRec(kctx, DBGDP_ERR_EVNUM, 0);
    return 0;
  }
  // Checked before the arguments are built, as the slots are a fixed array in the parse context.
  if (pc->nqual_dbgdPrsCtx >= DBGDP_MAXQUAL) {
    dbgdpsmRec(kctx, DBGDP_ERR_QUALS, 1, KGE_STR(str(d->name)));
    return 0;
  }
  int kept = dbgdpsmKeepFrame(kctx, [&] {
    dbgdArgBlock *blk = dbgdapMakeArgNode(ctxOf(pc), heapOf(pc), &pc->args_dbgdPrsCtx, d->tparams,
                                          d->ntparams & 0xffff, argKind(pc), d->name);
    uint16_t i = pc->nqual_dbgdPrsCtx;
    pc->qual_dbgdPrsCtx[i] = blk;
    // The qualifier's text ends one byte before the token that ended it.
    uint32_t b = pc->bodystart_dbgdPrsCtx, e = pc->tokpos_dbgdPrsCtx;
    // With the body starting at 10 and the current token at 16, e becomes 15 and bytes 10 to 14
    // are copied. The test for 0 keeps the unsigned value from wrapping, and an end at or before
    // the start gives an empty text.
    e = e > 0 ? e - 1 : 0;
    if (e > pc->textlen_dbgdPrsCtx) e = pc->textlen_dbgdPrsCtx;
    pc->qualsrc_dbgdPrsCtx[i] =
        textP(pc, pc->text_dbgdPrsCtx + b, e > b ? e - b : 0, "dbgdpStoreQualArgs: qualSrc");
    // Counted last, so a qualifier whose arguments raise an error does not take up a slot.
    pc->nqual_dbgdPrsCtx = uint16_t(i + 1);
  });
  // Moved only after the qualifier's text was cut out, because that text begins at the old start.
  if (bodyFollows(d)) pc->bodystart_dbgdPrsCtx = pc->tokpos_dbgdPrsCtx;
  return kept ? 0 : 1;
}

// Turns the collected qualifiers into target records at the head of the given list. An error
// raised on the way stays recorded and the answer is 0; targets added before it remain in the
// list.
int dbgdpStoreTargetIds(dbgdPrsCtx *pc, const void *def, dbgdpLstHd *targets) {
  dbgc *ctx = ctxOf(pc);
  kgsmp *kctx = kctxOf(pc);
  const EventDef *d = edef(def);
  int err = dbgdpsmFrame(
      kctx,
      [&] {
        if (!d) dbgdpsmSig(kctx, DBGDP_ERR_EVNUM, 0);
        if (!(d->kflags & DBGD_EVT_SCOPE)) pc->bodystart_dbgdPrsCtx = pc->tokpos_dbgdPrsCtx;
        auto add = [&](uint64_t t, char *name) {
          auto *tn = static_cast<dbgdTargetNode *>(
              allocP(pc, sizeof(dbgdTargetNode), "dbgdpStoreNewEvent: targetNode"));
          tn->target_dbgdTargetNode = t;
          tn->name_dbgdTargetNode = name;
          addHead(targets, &tn->link_dbgdTargetNode);
        };
        for (uint16_t i = 0; i < pc->nqual_dbgdPrsCtx; i++) {
          dbgdArgBlock *q = pc->qual_dbgdPrsCtx[i];
          // An event without a list callback has at most one target per qualifier, named by the
          // qualifier's source text. A target of 0 is skipped.
          if (!d->targets) {
            uint64_t t = 0;
            if (d->target && d->target(ctx, q, &t) && t) add(t, pc->qualsrc_dbgdPrsCtx[i]);
            continue;
          }
          // The callback keeps its place in this variable, so each qualifier starts with a fresh
          // one.
          void *state = nullptr;
          for (;;) {
            const char *name = nullptr;
            uint64_t t = 0;
            if (!d->targets(ctx, heapOf(pc), q, &state, &name, &t) || !t) break;
            // The name is copied because the callback may reuse its buffer on the next call, as
            // the "trace" event's does.
            add(t, textP(pc, str(name), std::strlen(str(name)), "dbgdpStoreNewEvent: targetName"));
          }
        }
      },
      [] {});
  return err ? 0 : 1;
}

int dbgdpBuildFilters(dbgdPrsCtx *pc, const void *def) {
  kgsmp *kctx = kctxOf(pc);
  const EventDef *d = edef(def);
  int err = dbgdpsmFrame(
      kctx,
      [&] {
        // A filter has to have at least one set of arguments; both limits are checked before
        // anything is allocated.
        if (!pc->nqual_dbgdPrsCtx) dbgdpsmSig(kctx, DBGDP_ERR_NOFILTARGS, 0);
        if (pc->nfilt_dbgdPrsCtx >= DBGDP_MAXFILT) dbgdpsmSig(kctx, DBGDP_ERR_FILTERS, 0);
        auto *f = static_cast<dbgdFilterNode *>(
            allocP(pc, sizeof(dbgdFilterNode), "dbgdpStoreFilterArgs: orFilters"));
        uint32_t n = pc->nqual_dbgdPrsCtx;
        f->kflags_dbgdFilterNode = d->kflags;
        f->gid_dbgdFilterNode = node(&pc->filttmpl_dbgdPrsCtx)->gid_dbgdEventNode;
        f->count_dbgdFilterNode = n;
        f->blks_dbgdFilterNode = static_cast<dbgdArgBlock **>(
            allocP(pc, n * sizeof(dbgdArgBlock *), "dbgdpStoreFilterArgs: filterNode"));
        // Only the pointers are copied; the argument blocks themselves are shared with the
        // qualifier slots.
        for (uint32_t i = 0; i < n; i++) f->blks_dbgdFilterNode[i] = pc->qual_dbgdPrsCtx[i];
        pc->filt_dbgdPrsCtx[pc->nfilt_dbgdPrsCtx++] = f;
        // Marks the event, not the filter, so that dbgdpStoreEvent refuses to replace a filtered
        // event by a morph text.
        node(&pc->evtmpl_dbgdPrsCtx)->flags_dbgdEventNode |= DBGD_NODE_FILTERS;
      },
      [] {});
  return err ? 0 : 1;
}

void dbgdpStoreFilters(dbgdPrsCtx *pc, void *nodep) {
  auto *n = static_cast<dbgdEventNode *>(nodep);
  uint32_t k = pc->nfilt_dbgdPrsCtx;
  if (!k) return;
  // Gives the setting its own array, while the filter records in it are shared by the settings of
  // the statement.
  n->filt_dbgdEventNode = static_cast<dbgdFilterNode **>(
      allocP(pc, k * sizeof(dbgdFilterNode *), "dbgdpStoreFilters: orFilters"));
  for (uint32_t i = 0; i < k; i++) n->filt_dbgdEventNode[i] = pc->filt_dbgdPrsCtx[i];
  n->nfilt_dbgdEventNode = k;
}

// Answers the value of the first parameter named "level". It is 1 when there is no such parameter,
// or when its argument is missing or not 4 bytes long. A written 0 is returned as 0, which the
// caller turns into 1.
uint32_t dbgdpGetLevelPrm(const dbgdArgBlock *blk, const dbgdParamDef *const *params,
                          uint32_t nparams) {
  for (uint32_t i = 0; params && i < nparams && i < DBGD_MAXARGS; i++) {
    if (!params[i] || !params[i]->name || lstclo(params[i]->name, "level")) continue;
    if (blk && blk->count_dbgdArgBlock > i && blk->val_dbgdArgBlock[i] && blk->len_dbgdArgBlock[i] == 4) {
      uint32_t v;
      std::memcpy(&v, blk->val_dbgdArgBlock[i], 4);
      return v;
    }
    // Only the first match counts; later parameters are not looked at.
    break;
  }
  return 1;
}

int dbgdpStorePayload(dbgdPrsCtx *pc) {
  dbgc *ctx = ctxOf(pc);
  kgsmp *kctx = kctxOf(pc);
  const EventDef *d = edef(pc->evdef_dbgdPrsCtx);
  if (!d) {
    // No event definition means either an immediate action, which takes no payload, or an event
    // that was not found; the statement flags decide which error is recorded.
    dbgdpsmRec(kctx, (pc->stmtflags_dbgdPrsCtx & DBGDP_STMT_IMMEDIATE) ? DBGDP_ERR_IMMEDIATE : DBGDP_ERR_EVNUM,
               0);
    return 0;
  }
  int ok = 0;
  int kept = dbgdpsmKeepFrame(kctx, [&] {
    uint32_t np = d->nparams & 0xffff;
    dbgdArgBlock *blk =
        dbgdapMakeArgNode(ctx, heapOf(pc), &pc->args_dbgdPrsCtx, d->params, np, argKind(pc), d->name);
    if (d->verify) {
      if (d->vbsize) {
        // The block has to exist before verify runs, because verify builds its record in it.
        blk->vblk_dbgdArgBlock = allocP(pc, d->vbsize, "dbgdapStorePayload: marshallArg");
        blk->vsize_dbgdArgBlock = d->vbsize;
      }
      int r = d->verify(ctx, blk);
      blk->vcbk_dbgdArgBlock = d->verify;
      // A refusal leaves ok at 0, so the routine fails without recording an error of its own, and
      // the template keeps its old payload.
      if (!r) return;
    }
    dbgdEventNode *n = node(&pc->evtmpl_dbgdPrsCtx);
    n->payload_dbgdEventNode = blk;
    uint32_t level = dbgdpGetLevelPrm(blk, d->params, np);
    n->level_dbgdEventNode = level ? level : 1;
    ok = 1;
  });
  return kept ? 0 : ok;
}

int dbgdpStoreAction(dbgdPrsCtx *pc) {
  kgsmp *kctx = kctxOf(pc);
  int kept = dbgdpsmKeepFrame(kctx, [&] {
    if (pc->staging_dbgdPrsCtx & DBGDP_STG_SPECIAL) pc->act_dbgdPrsCtx.flags_dbgdpActSpec |= DBGDP_ACT_NAMED;
    // Actions gather in the template's list, so the settings later copied from it refer to the
    // same actions.
    dbgdapStoreAction(ctxOf(pc), &pc->act_dbgdPrsCtx, &pc->args_dbgdPrsCtx, heapOf(pc),
                      &node(&pc->evtmpl_dbgdPrsCtx)->acts_dbgdEventNode);
  });
  return kept ? 0 : 1;
}

// Asks the morph callback for a replacement text, parses it in a nested context and moves the
// resulting settings to this parse. Answers 0 when there is no callback or no text, and the event
// is then stored as written.
int dbgdpMorphEvent(dbgc *ctx, dbgdPrsCtx *pc, int on, char **textp, uint32_t *lenp) {
  if (!pc->morph_dbgdPrsCtx) return 0;
  dbgdEventNode *n = node(&pc->evtmpl_dbgdPrsCtx);
  char *text = nullptr;
  uint64_t t = n->target_dbgdEventNode;
  // The 64-bit target is passed in two halves, low word first: 0x500000007 goes as 7 and 5.
  uint32_t len = pc->morph_dbgdPrsCtx(ctx, n->gid_dbgdEventNode, uint32_t(t), uint32_t(t >> 32), on,
                                      n->level_dbgdEventNode, n->payload_dbgdEventNode,
                                      pc->pheap_dbgdPrsCtx, &text);
  // Handed out before the early return below, since the caller puts the text into its error
  // message.
  if (textp) *textp = text;
  if (lenp) *lenp = len;
  if (!len || !text) return 0;
  dbgdPrsCtx *npc = nullptr;
  // The nested context uses the same heap, so its settings remain valid in this parse's lists. It
  // gets the morph callback too, so a replacement may itself be replaced.
  dbgdpInitPrsCtx(ctx, &npc, pc->pheap_dbgdPrsCtx, pc->act_dbgdPrsCtx.spcl_dbgdpActSpec,
                  pc->evnum_dbgdPrsCtx, pc->morph_dbgdPrsCtx, pc->hostval_dbgdPrsCtx);
  npc->dup_dbgdPrsCtx = pc->dup_dbgdPrsCtx;
  // The text comes from the callback and not from the user, so a failed parse is raised as an
  // internal error.
  if (!dbgdpParseEvent(ctx, npc, text, len))
    dbgdpsmSin(kctxOf(pc), "dbgdpMorphEvent:Incorrect_Syntax", 2, KGE_NUM(len), KGE_TXT(text, len));
  dbgdpLstHd *from = on ? &npc->addlst_dbgdPrsCtx : &npc->dellst_dbgdPrsCtx;
  dbgdpLstHd *to = on ? &pc->addlst_dbgdPrsCtx : &pc->dellst_dbgdPrsCtx;
  // Each setting is unlinked from the nested list and put at the head of the target list, which
  // reverses their order: A, B arrives as B, A.
  while (!lstEmpty(from)) {
    dbgdLink *l = from->next_dbgdLink;
    l->prev_dbgdLink->next_dbgdLink = l->next_dbgdLink;
    l->next_dbgdLink->prev_dbgdLink = l->prev_dbgdLink;
    addHead(to, l);
  }
  return 1;
}

int dbgdpStoreEvent(dbgdPrsCtx *pc, int on) {
  dbgc *ctx = ctxOf(pc);
  kgsmp *kctx = kctxOf(pc);
  int err = dbgdpsmFrame(
      kctx,
      [&] {
        dbgdpLstHd *result = on ? &pc->addlst_dbgdPrsCtx : &pc->dellst_dbgdPrsCtx;
        dbgdEventNode *tmpl = node(&pc->evtmpl_dbgdPrsCtx);
        dbgdEventNode *stmpl = node(&pc->scopetmpl_dbgdPrsCtx);
        bool scoped = stmpl->gid_dbgdEventNode != 0;
        bool filtered = tmpl->flags_dbgdEventNode & DBGD_NODE_FILTERS;
        if (tmpl->flags_dbgdEventNode & DBGD_KIND_MORPH) {
          char *text = nullptr;
          uint32_t len = 0;
          if (!scoped && !filtered) {
            // The replacement's settings are already in the result, so the event as written is not
            // stored and the call succeeds.
            if (dbgdpMorphEvent(ctx, pc, on, &text, &len)) return;
          } else if (dbgdpMorphEvent(ctx, pc, on, &text, &len)) {
            // A replacement text cannot carry over the scope or filters that were written, so the
            // combination is an error. If the callback gives no text, the event goes on as an
            // ordinary one.
            dbgdpsmSig(kctx, DBGDP_ERR_MORPH, 1, KGE_TXT(text, len));
          }
        }
        // Done on the template, so the copies below inherit it. Level is still 0 when no payload
        // was stored.
        if (scoped && !tmpl->level_dbgdEventNode) tmpl->level_dbgdEventNode = 1;
        if (scoped && lstEmpty(&pc->scopetgt_dbgdPrsCtx)) {
          const EventDef *sd = edef(pc->scopedef_dbgdPrsCtx);
          dbgdpsmSig(kctx, DBGDP_ERR_NOSCOPETGT, 1, KGE_STR(str(sd ? sd->name : stmpl->evname_dbgdEventNode)));
        }
        const EventDef *d = edef(pc->evdef_dbgdPrsCtx);
        // Error-number events already carry the target found with their number, so the list of
        // written targets is not used for them.
        bool targeted = (tmpl->flags_dbgdEventNode & DBGD_KIND_TARGETED) && tmpl->gid_dbgdEventNode != kKgEvent;
        if (targeted && on && lstEmpty(&pc->evtgt_dbgdPrsCtx))
          dbgdpsmSig(kctx, DBGDP_ERR_NOTARGET, 1, KGE_STR(str(d ? d->name : tmpl->evname_dbgdEventNode)));

        // Targets are taken in the order they were written (their lists
        // hold the newest first), so that later targets' settings end up
        // first in the result.
        dbgdpLstHd *sl = &pc->scopetgt_dbgdPrsCtx;
        // prev of the head is the oldest target, and the walk goes on through prev until it is
        // back at the head.
        dbgdLink *sp = scoped ? sl->prev_dbgdLink : nullptr;
        // Runs once without a scope, else once per scope target. Two scope targets and three event
        // targets give six settings and two scope nodes.
        do {
          dbgdEventNode *s = copyNode(pc, tmpl, "dbgdpStoreNewEvent: setEventNode");
          if (scoped) {
            dbgdTargetNode *st = tgtOf(sp);
            dbgdEventNode *sc = copyNode(pc, stmpl, "dbgdpStoreNewEvent: setScopeNode");
            auto *pl = static_cast<dbgdArgBlock *>(
                allocP(pc, sizeof(dbgdArgBlock), "dbgdpStoreNewEvent: setScopeNode->payload_dbgdEventNode"));
            // Each scope node gets a zeroed mask block of its own, because the copied template
            // shares its payload pointer.
            pl->vblk_dbgdArgBlock = allocP(
                pc, kScopeBlk, "dbgdpStoreNewEvent: setScopeNode->payload_dbgdEventNode->marshallArg");
            pl->vsize_dbgdArgBlock = kScopeBlk;
            sc->payload_dbgdEventNode = pl;
            sc->target_dbgdEventNode = st->target_dbgdTargetNode;
            sc->tgtname_dbgdEventNode = st->name_dbgdTargetNode;
            sc->level_dbgdEventNode = 1;
            sc->seq_dbgdEventNode = 1;
            // Linked ahead of the settings that refer to it; as they are then added at the head,
            // the scope ends up behind them. When deleting, it is reachable only through the
            // setting's scope pointer.
            if (on) addHead(&pc->addlst_dbgdPrsCtx, &sc->list_dbgdEventNode);
            s->flags_dbgdEventNode |= DBGD_NODE_SCOPED;
            s->scope_dbgdEventNode = sc;
          }
          // Scoped settings get sequence 0, since their scope node above carries the 1.
          s->seq_dbgdEventNode = (s->flags_dbgdEventNode & DBGD_NODE_SCOPED) ? 0 : 1;
          if (targeted && !lstEmpty(&pc->evtgt_dbgdPrsCtx)) {
            dbgdpLstHd *el = &pc->evtgt_dbgdPrsCtx;
            for (dbgdLink *ep = el->prev_dbgdLink; ep != el; ep = tgtOf(ep)->link_dbgdTargetNode.prev_dbgdLink) {
              dbgdTargetNode *et = tgtOf(ep);
              // s serves only as a pattern here and is not linked itself; one copy per target goes
              // into the result.
              dbgdEventNode *c = copyNode(pc, s, "dbgdpStoreNewEvent: setEventNode");
              c->target_dbgdEventNode = et->target_dbgdTargetNode;
              c->tgtname_dbgdEventNode = et->name_dbgdTargetNode;
              // The canonical text contains the target's name, so it can be built only after the
              // name is set. Delete patterns get neither the text nor the filter array.
              if (on) withText(pc, c);
              addHead(result, &c->list_dbgdEventNode);
            }
          } else {
            // An untargeted delete pattern of a targeted event matches
            // every target.
            if (on) withText(pc, s);
            addHead(result, &s->list_dbgdEventNode);
          }
          if (scoped) sp = tgtOf(sp)->link_dbgdTargetNode.prev_dbgdLink;
        } while (scoped && sp != sl);
      },
      [] {});
  return err ? 0 : 1;
}

void dbgdpBuildEventSpecStr(dbgdPrsCtx *pc, void *nodep) {
  auto *n = static_cast<dbgdEventNode *>(nodep);
  const EventDef *d = edef(pc->evdef_dbgdPrsCtx);
  // The definition's own name is preferred to the one written, so that different spellings of an
  // event give the same text.
  n->spec_dbgdEventNode =
      dbgdpEventSpecText(pc, (n->flags_dbgdEventNode & DBGD_KIND_TARGETED) != 0, n->gid_dbgdEventNode,
                         d ? d->name : n->evname_dbgdEventNode, n->tgtname_dbgdEventNode, nullptr);
}

}  // extern "C"
