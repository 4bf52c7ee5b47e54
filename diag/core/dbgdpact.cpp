// Event, scope, filter and action arguments of a parsed setting (dbgdpact.h):
// checked against their definitions, converted into argument blocks, copied and
// freed.
#include "diag/core/dbgdpact.h"

#include <cstdlib>
#include <cstring>

#include "platform/runtime/slrt.h"

namespace {

const char *const kKindWord[] = {"", "event", "filter", "scope", "action"};

const char *kindWord(int kind) { return kind >= 1 && kind <= 4 ? kKindWord[kind] : ""; }
const char *str(const char *s) { return s ? s : ""; }

void *allocF(dbgc *ctx, kghds *heap, size_t size, const char *comment) {
  void *p = dbgdpsmAllocF(ctx, heap, size, comment);
  if (!p) dbgdpsmSig(dbgdpsmKgsmp(ctx), DBGDP_ERR_NOMEM, 0);
  return p;
}

char *copyP(dbgc *ctx, kghds *heap, const char *text, const char *comment) {
  size_t n = std::strlen(text);
  char *p = static_cast<char *>(dbgdpsmAlloc(ctx, heap, n + 1, comment));
  if (!p) dbgdpsmSig(dbgdpsmKgsmp(ctx), DBGDP_ERR_NOMEM, 0);
  std::memcpy(p, text, n + 1);
  return p;
}

uint32_t ptype(const dbgdParamDef *pd) { return pd->type & 0xffff; }

// Index of the enumeration value the text names (case ignored); the value
// count when none.
uint32_t enumIndex(const dbgdParamDef *pd, const char *text) {
  for (uint32_t k = 0; k < pd->nvalues; k++)
    if (pd->values && pd->values[k] && !lstclo(pd->values[k], text)) return k;
  return pd->nvalues;
}

}  // namespace

extern "C" {

int dbgdapValidateArg(dbgc *ctx, const dbgdParamDef *pd, const char *text) {
  kgsmp *kctx = dbgdpsmKgsmp(ctx);
  if (!pd) dbgdpsmSin(kctx, "dbgdapValidateArg:NULLprmDef", 0);
  if (!text) dbgdpsmSin(kctx, "dbgdapValidateArg:NULLargValue", 0);
  uint32_t v;
  switch (ptype(pd)) {
    case DBGD_PRM_STRING:
      if (pd->maxlen && std::strlen(text) > pd->maxlen) {
        dbgdpsmRec(kctx, DBGDP_ERR_TOOLONG, 1, KGE_STR(text));
        return 0;
      }
      return 1;
    case DBGD_PRM_UB8:
    case DBGD_PRM_DERIVED:
      return 1;
    case DBGD_PRM_UB4:
      if (dbgdutlStr2Ub4(text, &v)) return 1;
      dbgdpsmRec(kctx, DBGDP_ERR_BADNUM, 1, KGE_STR(text));
      return 0;
    case DBGD_PRM_POINTER:
      // A raw address never comes from text.
      dbgdpsmRec(kctx, DBGDP_ERR_BADNUM, 1, KGE_STR(text));
      return 0;
    case DBGD_PRM_ENUM:
      if (enumIndex(pd, text) < pd->nvalues) return 1;
      dbgdpsmRec(kctx, DBGDP_ERR_BADENUM, 1, KGE_STR(text));
      return 0;
    default:
      return 0;
  }
}

int dbgdapGetArgPos(const dbgdParamDef *const *params, uint32_t count, const char *name) {
  if (!params || !name) return -1;
  for (uint32_t i = 0; i < count && i < DBGD_MAXARGS; i++) {
    if (!params[i] || !params[i]->name) return -1;
    if (!lstclo(params[i]->name, name)) return int(i);
  }
  return -1;
}

int dbgdapValidateArgs(dbgc *ctx, const dbgdpArgTexts *args, const dbgdParamDef *const *params,
                       uint32_t count, uint32_t pos[DBGD_MAXARGS], const char **name) {
  std::memset(pos, 0, sizeof(uint32_t) * DBGD_MAXARGS);
  *name = nullptr;
  uint32_t n = args->count_dbgdpArgTexts;
  if (n > count || n > DBGD_MAXARGS) return DBGDP_ERR_TOOMANY;
  bool named = args->flags_dbgdpArgTexts & DBGDP_ARG_NAMEVAL;
  for (uint32_t i = 0; i < n; i++) {
    int p = int(i);
    if (named) {
      p = dbgdapGetArgPos(params, count, args->name_dbgdpArgTexts[i]);
      if (p < 0) {
        *name = str(args->name_dbgdpArgTexts[i]);
        return DBGDP_ERR_NOPARAM;
      }
    }
    const dbgdParamDef *pd = params ? params[p] : nullptr;
    if (!dbgdapValidateArg(ctx, pd, str(args->val_dbgdpArgTexts[i]))) {
      *name = str(pd->name);
      return DBGDP_ERR_BADARG;
    }
    pos[p] = i + 1;
  }
  for (uint32_t p = 0; p < count && p < DBGD_MAXARGS; p++) {
    if (params[p] && (params[p]->flags & DBGD_PRM_MANDATORY) && !pos[p]) {
      *name = str(params[p]->name);
      return DBGDP_ERR_MANDATORY;
    }
  }
  return 0;
}

dbgdArgBlock *dbgdapMakeArgNode(dbgc *ctx, kghds *heap, const dbgdpArgTexts *args,
                                const dbgdParamDef *const *params, uint32_t count, int kind,
                                const char *specname) {
  kgsmp *kctx = dbgdpsmKgsmp(ctx);
  uint32_t pos[DBGD_MAXARGS];
  const char *name = nullptr;
  if (count > DBGD_MAXARGS) count = DBGD_MAXARGS;
  int err = dbgdapValidateArgs(ctx, args, params, count, pos, &name);
  if (err == DBGDP_ERR_TOOMANY)
    dbgdpsmSig(kctx, err, 2, KGE_STR(kindWord(kind)), KGE_STR(str(specname)));
  if (err)
    dbgdpsmSig(kctx, err, 3, KGE_STR(str(name)), KGE_STR(kindWord(kind)), KGE_STR(str(specname)));
  auto *blk = static_cast<dbgdArgBlock *>(allocF(ctx, heap, sizeof(dbgdArgBlock), "dbgdaMakeArgNode: bufSize"));
  blk->name_dbgdArgBlock = args->spclname_dbgdpArgTexts;
  blk->count_dbgdArgBlock = count;
  for (uint32_t p = 0; p < count; p++)
    if (pos[p]) dbgdapSetArg(ctx, blk, params[p], p, args->val_dbgdpArgTexts[pos[p] - 1], heap);
  return blk;
}

void dbgdapSetArg(dbgc *ctx, dbgdArgBlock *blk, const dbgdParamDef *pd, uint32_t idx,
                  const char *text, kghds *heap) {
  kgsmp *kctx = dbgdpsmKgsmp(ctx);
  uint32_t t = ptype(pd);
  if (t < DBGD_PRM_STRING || t > DBGD_PRM_ENUM) dbgdpsmSig(kctx, DBGDP_ERR_BADACTION, 0);
  if (t == DBGD_PRM_POINTER) dbgdpsmSig(kctx, DBGDP_ERR_BADNUM, 1, KGE_STR(text));
  if (t == DBGD_PRM_STRING || t == DBGD_PRM_DERIVED) {
    size_t n = std::strlen(text);
    char *p = static_cast<char *>(allocF(ctx, heap, n + 1, "dbgdapSetArg:bufPtr"));
    std::memcpy(p, text, n + 1);
    blk->val_dbgdArgBlock[idx] = p;
    blk->len_dbgdArgBlock[idx] = uint32_t(n);
    return;
  }
  uint64_t buf;
  uint32_t n = dbgdapConvArg(ctx, pd, text, &buf);
  void *p = allocF(ctx, heap, n, "dbgdapSetArg:bufPtr");
  std::memcpy(p, &buf, n);
  blk->val_dbgdArgBlock[idx] = p;
  blk->len_dbgdArgBlock[idx] = n;
}

uint32_t dbgdapConvArg(dbgc *ctx, const dbgdParamDef *pd, const char *text, void *dst) {
  kgsmp *kctx = dbgdpsmKgsmp(ctx);
  switch (ptype(pd)) {
    case DBGD_PRM_UB4: {
      uint32_t v;
      if (!dbgdutlStr2Ub4(text, &v)) dbgdpsmSig(kctx, DBGDP_ERR_BADNUM, 1, KGE_STR(text));
      std::memcpy(dst, &v, 4);
      return 4;
    }
    case DBGD_PRM_UB8: {
      uint64_t v = std::strtoull(text, nullptr, 10);
      std::memcpy(dst, &v, 8);
      return 8;
    }
    case DBGD_PRM_POINTER:
      // Only in-process callers pass addresses, in the block itself.
      dbgdpsmSig(kctx, DBGDP_ERR_BADNUM, 1, KGE_STR(text));
    case DBGD_PRM_ENUM: {
      uint32_t v = enumIndex(pd, text);
      std::memcpy(dst, &v, 4);
      return 4;
    }
    case DBGD_PRM_STRING:
    case DBGD_PRM_DERIVED: {
      size_t n = std::strlen(text);
      std::memcpy(dst, text, n + 1);
      return uint32_t(n);
    }
    default:
      dbgdpsmSig(kctx, DBGDP_ERR_BADACTION, 0);
  }
}

uint32_t dbgdapCopyArgNode(dbgc *ctx, dbgdArgBlock *dst, const dbgdArgBlock *src, kghds *heap) {
  for (uint32_t i = 0; i < DBGD_MAXARGS; i++) {
    uint32_t n = src->len_dbgdArgBlock[i];
    dst->len_dbgdArgBlock[i] = n;
    dst->val_dbgdArgBlock[i] = nullptr;
    if (!n || !src->val_dbgdArgBlock[i]) continue;
    void *p = allocF(ctx, heap, n, "dbgdapCopyArgNode:destArgNode->");
    std::memcpy(p, src->val_dbgdArgBlock[i], n);
    dst->val_dbgdArgBlock[i] = p;
  }
  dst->count_dbgdArgBlock = src->count_dbgdArgBlock;
  return dst->count_dbgdArgBlock;
}

void dbgdapFreeArgNode(dbgc *ctx, dbgdArgBlock **blkp, kghds *heap) {
  dbgdArgBlock *blk = blkp ? *blkp : nullptr;
  if (!blk) return;
  // Only freeable chunks: the name and the verify block, where present,
  // are permanent and go with their heap.
  for (uint32_t i = 0; i < DBGD_MAXARGS; i++)
    if (blk->len_dbgdArgBlock[i] && blk->val_dbgdArgBlock[i])
      dbgdpsmFree(ctx, heap, blk->val_dbgdArgBlock[i], "dbgdapFreeArgNode: arg");
  dbgdpsmFree(ctx, heap, blk, "dbgdapFreeArgNode: blk");
  *blkp = nullptr;
}

void dbgdapFreeActNode(dbgc *ctx, dbgdActNode **nodep, kghds *heap) {
  dbgdActNode *node = nodep ? *nodep : nullptr;
  if (!node) return;
  dbgdapFreeArgNode(ctx, &node->args_dbgdActNode, heap);
  dbgdpsmFree(ctx, heap, node, "dbgdapFreeActNode: node");
  *nodep = nullptr;
}

void dbgdapDeleteActList(dbgc *ctx, dbgdActList **listp, kghds *heap) {
  dbgdActList *list = listp ? *listp : nullptr;
  if (!list) return;
  dbgdLink *h = &list->head_dbgdActList;
  while (h->next_dbgdLink != h) {
    dbgdLink *l = h->next_dbgdLink;
    l->prev_dbgdLink->next_dbgdLink = l->next_dbgdLink;
    l->next_dbgdLink->prev_dbgdLink = l->prev_dbgdLink;
    auto *node = reinterpret_cast<dbgdActNode *>(reinterpret_cast<char *>(l) -
                                                 offsetof(dbgdActNode, link_dbgdActNode));
    dbgdapFreeActNode(ctx, &node, heap);
  }
  dbgdpsmFree(ctx, heap, list, "dbgdapDeleteActList: list");
  *listp = nullptr;
}

int dbgdapProcessSpecAction(dbgc *ctx, dbgdpActSpec *spec, kghds *heap) {
  if (spec->lib_dbgdpActSpec || !spec->spcl_dbgdpActSpec || !spec->name_dbgdpActSpec) return 1;
  int kind = 0;
  int r = spec->spcl_dbgdpActSpec(ctx, spec->name_dbgdpActSpec, &kind);
  if (r) return r;
  // The host runs the action through its driver; the name as written
  // tells the driver which one.
  dbgdpArgTexts *args = spec->args_dbgdpActSpec;
  if (args)
    args->spclname_dbgdpArgTexts =
        copyP(ctx, heap, spec->name_dbgdpActSpec, "dbgdapStoreProdAction: ksdActName");
  spec->name_dbgdpActSpec = copyP(ctx, heap, kind == 1 ? "ksdtradvDriver" : "ksdtra2dvDriver",
                                  "dbgdapStoreProdAction: ksdaction1");
  spec->flags_dbgdpActSpec |= DBGDP_ACT_NAMED;
  return 0;
}

dbgdActNode *dbgdapMakeActNode(dbgc *ctx, dbgdpActSpec *spec, kghds *heap) {
  kgsmp *kctx = dbgdpsmKgsmp(ctx);
  dbgdpArgTexts *args = spec->args_dbgdpActSpec;
  const char *asWritten = args ? args->spclname_dbgdpArgTexts : nullptr;
  const char *look = asWritten && !(spec->flags_dbgdpActSpec & DBGDP_ACT_NAMED) ? asWritten
                                                                                : spec->name_dbgdpActSpec;
  const ActDef *def = nullptr;
  uint32_t gid = look ? dbgdapIsValidAction(ctx, spec->lib_dbgdpActSpec, look, &def) : 0;
  if (!gid || !def) dbgdpsmSig(kctx, DBGDP_ERR_NOACTION, 1, KGE_STR(str(spec->name_dbgdpActSpec)));
  uint32_t nparams = def->nparams & 0xffff;
  dbgdpArgTexts none{};
  if (!args) args = &none;
  if (!(args->flags_dbgdpArgTexts & DBGDP_ARG_NAMEVAL) && !def->verify &&
      args->count_dbgdpArgTexts != nparams)
    dbgdpsmSig(kctx, DBGDP_ERR_TOOMANY, 2, KGE_STR("action"), KGE_STR(str(def->name)));
  dbgdArgBlock *blk = dbgdapMakeArgNode(ctx, heap, args, def->params, nparams, DBGDAP_ACTION,
                                        spec->name_dbgdpActSpec);
  if (!blk->name_dbgdArgBlock)
    blk->name_dbgdArgBlock = copyP(ctx, heap, str(spec->name_dbgdpActSpec), "dbgdapMakeActNode: actName");
  if (def->verify) {
    if (def->vbsize) {
      blk->vblk_dbgdArgBlock = dbgdpsmAlloc(ctx, heap, def->vbsize, "dbgdapMakeActNode: marshallArg");
      if (!blk->vblk_dbgdArgBlock) dbgdpsmSig(kctx, DBGDP_ERR_NOMEM, 0);
      blk->vsize_dbgdArgBlock = def->vbsize;
    }
    def->verify(ctx, blk);
    blk->vcbk_dbgdArgBlock = def->verify;
  }
  auto *node = static_cast<dbgdActNode *>(allocF(ctx, heap, sizeof(dbgdActNode), "dbgdaMakeActNode: actNode"));
  node->gid_dbgdActNode = gid;
  node->args_dbgdActNode = blk;
  node->flags_dbgdActNode = def->flags;
  node->link_dbgdActNode.next_dbgdLink = node->link_dbgdActNode.prev_dbgdLink = &node->link_dbgdActNode;
  return node;
}

void dbgdapStoreAction(dbgc *ctx, dbgdpActSpec *spec, dbgdpArgTexts *args, kghds *heap,
                       dbgdActList **listp) {
  kgsmp *kctx = dbgdpsmKgsmp(ctx);
  spec->args_dbgdpActSpec = args;
  const char *name = str(spec->name_dbgdpActSpec);
  // Crashing the process or starting a debugger is the host's decision,
  // never the text's alone.
  if ((spec->flags_dbgdpActSpec & DBGDP_ACT_SPECIAL) && !dbgdpSpecialActionsAllowed())
    dbgdpsmSig(kctx, DBGDP_ERR_BADACTION, 1, KGE_STR(name));
  if (dbgdapProcessSpecAction(ctx, spec, heap) == 2) dbgdpsmSig(kctx, DBGDP_ERR_BADACTION, 1, KGE_STR(name));
  dbgdActNode *node = nullptr;
  if (dbgdpsmKeepFrame(kctx, [&] { node = dbgdapMakeActNode(ctx, spec, heap); }))
    dbgdpsmSig(kctx, DBGDP_ERR_BADACTION, 1, KGE_STR(str(spec->name_dbgdpActSpec)));
  dbgdActList *list = *listp;
  if (!list) {
    list = static_cast<dbgdActList *>(allocF(ctx, heap, sizeof(dbgdActList), "dbgdaStoreAction: actListPtr"));
    list->head_dbgdActList.next_dbgdLink = list->head_dbgdActList.prev_dbgdLink = &list->head_dbgdActList;
    *listp = list;
  }
  dbgdLink *h = &list->head_dbgdActList, *l = &node->link_dbgdActNode;
  l->next_dbgdLink = h->next_dbgdLink;
  l->prev_dbgdLink = h;
  h->next_dbgdLink->prev_dbgdLink = l;
  h->next_dbgdLink = l;
  list->count_dbgdActList++;
}

}  // extern "C"
