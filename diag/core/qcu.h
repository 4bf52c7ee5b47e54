// Compiler utilities shared with the host's SQL compiler components: error
// positioning and quoted-name errors, chains of items, counted identifiers,
// typed compiler structures and their type descriptors, heap state marks,
// and 48-bit scn numbers from text.
#ifndef QUILL_DIAG_CORE_QCU_H
#define QUILL_DIAG_CORE_QCU_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct kgsmp;

// Error-position record: word 3 holds the position of the current error.
enum { QCU_ERRPOS_WORD = 3, QCU_MAXPOS = 32766 };
void qcuErrsep(kgsmp *kctx, uint32_t *rec, uint32_t pos);
[[noreturn]] void qcuErroer(kgsmp *kctx, uint32_t *rec, int err);
[[noreturn]] void qcuErroep(kgsmp *kctx, uint32_t *rec, uint32_t pos, int err);
void qcuErrsid(kgsmp *kctx, uint32_t *rec, const uint32_t *pos);
[[noreturn]] void qcuErridn(kgsmp *kctx, uint32_t *rec, const uint32_t *pos, int err);

// Counted identifier: value word, length, then the name bytes (no NUL).
struct idndef {
  uint32_t val_idndef;
  uint16_t len_idndef;
  char name_idndef[2];   // length bytes in fact
};

// Chain node: next node and item. A chain is its first node (null: empty).
struct chedef {
  chedef *next_chedef;
  void *item_chedef;
};
typedef int (*qcumatchfn)(void *item1, void *item2, void *extra);

// Signals err under the facility with the quoted, dotted name as argument.
// name3 is an identifier, or with flag bit 0 a chain node whose item is the
// third name and whose following nodes' items are appended.
[[noreturn]] void qcuErrGen(kgsmp *kctx, void *facility, uint32_t *rec, uint32_t pos,
                            const idndef *name1, const idndef *name2, const void *name3,
                            uint32_t flags, int err);
[[noreturn]] void qcuErr904(kgsmp *kctx, void *facility, uint32_t *rec, uint32_t pos,
                            const idndef *name1, const idndef *name2, const void *name3,
                            uint32_t flags);
// obj's first word is its facility; an empty one means the default facility.
[[noreturn]] void qcuSigErr(void *obj, kgsmp *kctx, int err);

chedef *qcuatc(kgsmp *kctx, void *heap, chedef **chain, void *item);
void qcuach(kgsmp *kctx, chedef **chain, chedef *chain2);
void qcuacp(kgsmp *kctx, chedef **chain, chedef *chain2);
chedef *qcuCopyChain(kgsmp *kctx, void *heap, const chedef *chain);
void qcuReverseChain(kgsmp *kctx, chedef **chain);
uint32_t qcuLengthChain(const chedef *chain);
int qcuInChain(const chedef *chain, const void *item);
int qcuCompareChain(const chedef *c1, const chedef *c2, int mode, void *extra, qcumatchfn match);
int qcuDuplInChain(const chedef *chain, qcumatchfn match);
chedef *qcurem(kgsmp *kctx, chedef **chain, void *item, qcumatchfn match);
int qcurch(kgsmp *kctx, chedef **chain, const void *obj, int mode);
void qcuMinusChain(chedef **c1, const chedef *c2, qcumatchfn match);
void qcuRemCommonItems(chedef **c1, chedef **c2, qcumatchfn match);

idndef *qcuAllocIdn(kgsmp *kctx, void *heap, uint16_t len);
idndef *qcucidn(kgsmp *kctx, void *heap, const char *text, uint16_t len, uint32_t val);
int qcuIdnEqual(const idndef *a, const idndef *b, int nocase);
int qcuIdnCompare(const idndef *a, const idndef *b);

// Type descriptors and typed structures (first word: the type id).
struct qctypdesc {
  uint32_t w1_qctypdesc, w2_qctypdesc, w3_qctypdesc;
  const char *name_qctypdesc;
  const char *name2_qctypdesc;
  uint32_t size_qctypdesc;
};
extern const qctypdesc qctyp_qcUnknown, qctyp_qcTypedef, qctyp_qcObj, qctyp_ctxdef,
    qctyp_qbcdef, qctyp_frodef, qctyp_opndef;
enum { QCTYP_NDESC = 8 };
extern const qctypdesc *const qcgTypeDescriptors[QCTYP_NDESC];
// Ids of the typed structures: their descriptors' positions in the table.
enum { QCTYP_CTXDEF = 3, QCTYP_QBCDEF = 4, QCTYP_FRODEF = 5 };

uint32_t qctypInit(void *obj, uint32_t id);
uint32_t qcTypeof(const void *obj);
void *qcCast(void *obj, uint32_t id);
uint32_t qcSizeof(const void *obj);
const char *qcTypeId2String(uint32_t id);
const char *qcTypeName(const void *obj);
void *qcuStmtAlo(kgsmp *kctx, void *heap, const char *comment);
void *qcuQbcAlo(kgsmp *kctx, void *heap, const char *comment);
void *qcuFroAlo(kgsmp *kctx, void *heap, const char *comment);

// The parts of the host compiler's records these utilities touch.
struct qcfrohd;
struct qcqbchd {                 // head of a query block (qbcdef)
  uint32_t type_qcqbchd;
  uint32_t flags_qcqbchd;        // 0x20000 | 0x40000: materialised
  qcfrohd *owner_qcqbchd;        // from-list entry that owns the block
  qcqbchd *link_qcqbchd[3];      // further parents, in the order searched
};
struct qcfrohd {                 // head of a from-list entry (frodef)
  uint32_t type_qcfrohd;
  qcqbchd *parent_qcfrohd;       // the query block that holds the entry
};
struct qcctxhd {                 // compiler context
  void *heap_qcctxhd;            // heap of its nodes
  void **stmt_qcctxhd;           // word 42 (from 0) heads the node chain
};
enum { QCU_FRON_SIZE = 72, QCU_FRON_CHAIN_WORD = 42 };
void *qcuFronAlo(qcctxhd *cctx, kgsmp *kctx, const char *comment, int add);
qcqbchd *qcuQbcParent(const qcqbchd *qbc);
int qcuQbcIsMat(const qcqbchd *qbc);

// State marks of a heap and the compiler heap.
struct qcumark {
  void *heap_mark;
  void *comp_mark;
};
qcumark *qcucsmk(kgsmp *kctx, void *heap);
void qcucsrs(kgsmp *kctx, void *heap, qcumark *mark, int keep);

// 48-bit scn.
struct qcuscn {
  uint32_t low_qcuscn;
  uint16_t high_qcuscn;
};
void qcuscnmul(qcuscn *num, uint16_t mult);
void qcutx2scn(kgsmp *kctx, const char *text, size_t len, qcuscn *num);

}  // extern "C"

#endif
