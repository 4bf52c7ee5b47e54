// The XML database's trace buckets and the tracing self-test.
#include "diag/trace/qmd.h"

#include <cstring>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgt.h"
#include "kernel/kgapi.h"

namespace {

// Keeps a small set of trace buckets per gp in a heap of their own, writes trace records to them
// and dumps them. Trace calls pass through point(), which gets the bucket, context and control
// word from qmd_set_tracing_params; that call builds heap, list and buckets on first use. Heap and
// list pointers in gp are the shared state: null means not built, and teardown nulls them again so
// a later trace point can rebuild. The self-test at the end sends sections and records through the
// same gate.
constexpr const char *kHeapDesc = "qmd_init_pga:bucket heap decriptor";
constexpr const char *kList = "qmd_init_pga:bucket list";
// The position is the column number: entry i describes the bucket in list slot i, and callers pass
// the same number to point().
constexpr const char *kColumnComment[QMD_COLUMNS] = {
    "Repository/Protocols Bucket", "Query/Schema/XOB Bucket", "Binary XML Bucket", "Default Bucket"};

#define QMD_TEXT(fmt) DBGT_TEXT(fmt)
#define QMD_GTEXT(name, fmt) DBGT_GTEXT(name, fmt)

// Null before qmd_init_pga has stored the list and again after qmd_destroy_all_buckets, so callers
// test the result before indexing.
dbgtbBucket **list_of(kgsmp *gp) { return static_cast<dbgtbBucket **>(gp->qmdpga_.bktlist_qmdpg); }

// Default control word of a level (low half; the high half is 0).
bool level_ctl(uint16_t level, uint32_t *lo) {
  // Levels outside 1 to 5 return false and leave *lo untouched, which lets the caller keep its own
  // control words. Level 5 gives 0x1e, which is the 0x1a of levels 3 and 4 plus the bit 0x04.
  switch (level) {
    case 1:
    case 2:
      *lo = 0;
      return true;
    case 3:
    case 4:
      *lo = 0x1a;
      return true;
    case 5:
      *lo = 0x1e;
      return true;
    default:
      return false;
  }
}

// Steps 1 to 3 of the XML-database trace point: the bucket, the context and
// the control word to write with, or false when nothing is written.
bool point(kgsmp *gp, uint32_t column, uint32_t comp, uint16_t level, dbgtbBucket **bucket,
           dbgc **ctx, uint64_t *ctl) {
  // Preset to zero because qmd_set_tracing_params writes the words just for levels 1 to 5; at
  // level 6, say, they stay 0 and the disk bit tested below is clear.
  uint32_t words[2] = {0, 0};
  qmd_set_tracing_params(gp, column, level, bucket, ctx, words);
  // The bucket is null when its creation failed, and both are null when gp is null.
  if (!*bucket || !*ctx) return false;
  // With in-memory tracing off, the default word must carry the disk bit to go on. This cheap test
  // comes before dbgtPointCtl works out the real control word.
  if (!(*ctx)->inmem_trace && !(words[0] & DBGT_CTL_DISK)) return false;
  *ctl = dbgtPointCtl(*ctx, comp, level, words[0], words[1]);
  if (!*ctl) return false;
  // The filter flag sits in the high half of the 64-bit word, hence the shift. Filters are
  // evaluated last, and just for points that have them; a refusal drops the record.
  if (((*ctl >> 32) & DBGT_CTLH_FILTERS) &&
      !dbgtCtrl_intEvalTraceFilters(*ctx, comp, 0, level, uint32_t(*ctl), uint32_t(*ctl >> 32),
                                    *bucket, "qmd", __FILE_NAME__, __LINE__))
    return false;
  return true;
}

// The trace point with a "%d" argument (the dump records).
void trc_num(kgsmp *gp, const char *text, uint32_t value) {
  dbgtbBucket *b;
  dbgc *ctx;
  uint64_t ctl;
  // Dump headings go to column 3, the default bucket, at level 5. The count 1 stands for one pair
  // of type code and value, not for two arguments.
  if (point(gp, 3, QMD_COMP_DEFAULT, 5, &b, &ctx, &ctl))
    dbgtTrc_int(ctx, QMD_COMP_DEFAULT, 0, uint32_t(ctl), uint32_t(ctl >> 32), "qmdDumpAllBuckets", b,
                text, 1, DBGA_UB4, value);
}

// Passed by name because the trace calls sit in lambdas, where __func__ would yield the lambda's
// operator rather than the test's function.
constexpr const char *kFunc = "qmd_test_tracing";

// One section with one record inside. nargs must equal the number of %d in each of the three
// texts, because with_args passes the same values to begin, record and end.
struct SelfTest {
  uint32_t comp;
  // Bucket index, in step with kColumnComment: component 0x4050008 uses 1, the query, schema and
  // XOB bucket, and 0x405000c uses 2, the binary XML one.
  uint32_t column;
  uint32_t nargs;
  const char *begin;
  const char *record;
  const char *end;
};

// Tests 1 to 40: five per component, with 0 to 4 arguments.
const SelfTest kTests[] = {
#define E(t) QMD_TEXT(t)
    {0x4050006, 0, 0, QMD_GTEXT("test 1", "repository section begin with 0 args\n"), QMD_TEXT("repository trace with 0 args\n"), E("repository section end with 0 args\n")},
    {0x4050006, 0, 1, QMD_GTEXT("test 2", "repository section begin with 1 args:%d\n"), QMD_TEXT("repository trace with 1 args: %d\n"), E("repository section end with 1 args:%d\n")},
    {0x4050006, 0, 2, QMD_GTEXT("test 3", "repository section begin with 2 args:%d,%d\n"), QMD_TEXT("repository trace with 2 args: %d, %d\n"), E("repository section end with 2 args:%d, %d\n")},
    {0x4050006, 0, 3, QMD_GTEXT("test 4", "repository section begin with 3 args:%d,%d,%d\n"), QMD_TEXT("repository trace with 3 args: %d, %d, %d\n"), E("repository section end with 3 args:%d, %d, %d\n")},
    {0x4050006, 0, 4, QMD_GTEXT("test 5", "repository section begin with 4 args:%d,%d,%d,%d\n"), QMD_TEXT("repository trace with 4 args: %d, %d, %d, %d\n"), E("repository section end with 4 args:%d, %d, %d, %d\n")},
    {0x4050007, 0, 0, QMD_GTEXT("test 6", "protocol section begin with 0 args\n"), QMD_TEXT("protocol trace with 0 args\n"), E("protocol section end with 0 args\n")},
    {0x4050007, 0, 1, QMD_GTEXT("test 7", "protocol section begin with 1 args:%d\n"), QMD_TEXT("protocol trace with 1 args: %d\n"), E("protocol section end with 1 args:%d\n")},
    {0x4050007, 0, 2, QMD_GTEXT("test 8", "protocol section begin with 2 args:%d,%d\n"), QMD_TEXT("protocol trace with 2 args: %d, %d\n"), E("protocol section end with 2 args:%d, %d\n")},
    {0x4050007, 0, 3, QMD_GTEXT("test 9", "protocol section begin with 3 args:%d,%d,%d\n"), QMD_TEXT("protocol trace with 3 args: %d, %d, %d\n"), E("protocol section end with 3 args:%d, %d, %d\n")},
    {0x4050007, 0, 4, QMD_GTEXT("test 10", "protocol section begin with 4 args:%d,%d,%d,%d\n"), QMD_TEXT("protocol trace with 4 args: %d, %d, %d, %d\n"), E("protocol section end with 4 args:%d, %d, %d, %d\n")},
    {0x4050008, 1, 0, QMD_GTEXT("test 11", "query section begin with 0 args\n"), QMD_TEXT("query trace with 0 args\n"), E("query section end with 0 args\n")},
    {0x4050008, 1, 1, QMD_GTEXT("test 12", "query section begin with 1 args:%d\n"), QMD_TEXT("query trace with 1 args: %d\n"), E("query section end with 1 args:%d\n")},
    {0x4050008, 1, 2, QMD_GTEXT("test 13", "query section begin with 2 args:%d,%d\n"), QMD_TEXT("query trace with 2 args: %d, %d\n"), E("query section end with 2 args:%d, %d\n")},
    {0x4050008, 1, 3, QMD_GTEXT("test 14", "query section begin with 3 args:%d,%d,%d\n"), QMD_TEXT("query trace with 3 args: %d, %d, %d\n"), E("query section end with 3 args:%d, %d, %d\n")},
    {0x4050008, 1, 4, QMD_GTEXT("test 15", "query section begin with 4 args:%d,%d,%d,%d\n"), QMD_TEXT("query trace with 4 args: %d, %d, %d, %d\n"), E("query section end with 4 args:%d, %d, %d, %d\n")},
    {0x405000a, 1, 0, QMD_GTEXT("test 16", "schema section begin with 0 args\n"), QMD_TEXT("schema trace with 0 args\n"), E("schema section end with 0 args\n")},
    {0x405000a, 1, 1, QMD_GTEXT("test 17", "schema section begin with 1 args:%d\n"), QMD_TEXT("schema trace with 1 args: %d\n"), E("schema section end with 1 args:%d\n")},
    {0x405000a, 1, 2, QMD_GTEXT("test 18", "schema section begin with 2 args:%d,%d\n"), QMD_TEXT("schema trace with 2 args: %d, %d\n"), E("schema section end with 2 args:%d, %d\n")},
    {0x405000a, 1, 3, QMD_GTEXT("test 19", "schema section begin with 3 args:%d,%d,%d\n"), QMD_TEXT("schema trace with 3 args: %d, %d, %d\n"), E("schema section end with 3 args:%d, %d, %d\n")},
    {0x405000a, 1, 4, QMD_GTEXT("test 20", "schema section begin with 4 args:%d,%d,%d,%d\n"), QMD_TEXT("schema trace with 4 args: %d, %d, %d, %d\n"), E("schema section end with 4 args:%d, %d, %d, %d\n")},
    {0x405000b, 1, 0, QMD_GTEXT("test 21", "xob section begin with 0 args\n"), QMD_TEXT("xob trace with 0 args\n"), E("xob section end with 0 args\n")},
    {0x405000b, 1, 1, QMD_GTEXT("test 22", "xob section begin with 1 args:%d\n"), QMD_TEXT("xob trace with 1 args: %d\n"), E("xob section end with 1 args:%d\n")},
    {0x405000b, 1, 2, QMD_GTEXT("test 23", "xob section begin with 2 args:%d,%d\n"), QMD_TEXT("xob trace with 2 args: %d, %d\n"), E("xob section end with 2 args:%d, %d\n")},
    {0x405000b, 1, 3, QMD_GTEXT("test 24", "xob section begin with 3 args:%d,%d,%d\n"), QMD_TEXT("xob trace with 3 args: %d, %d, %d\n"), E("xob section end with 3 args:%d, %d, %d\n")},
    {0x405000b, 1, 4, QMD_GTEXT("test 25", "xob section begin with 4 args:%d,%d,%d,%d\n"), QMD_TEXT("xob trace with 4 args: %d, %d, %d, %d\n"), E("xob section end with 4 args:%d, %d, %d, %d\n")},
    {0x4050009, 1, 0, QMD_GTEXT("test 26", "xmlindex section begin with 0 args\n"), QMD_TEXT("xmlindex trace with 0 args\n"), E("xmlindex section end with 0 args\n")},
    {0x4050009, 1, 1, QMD_GTEXT("test 27", "xmlindex section begin with 1 args:%d\n"), QMD_TEXT("xmlindex trace with 1 args: %d\n"), E("xmlindex section end with 1 args:%d\n")},
    {0x4050009, 1, 2, QMD_GTEXT("test 28", "xmlindex section begin with 2 args:%d,%d\n"), QMD_TEXT("xmlindex trace with 2 args: %d, %d\n"), E("xmlindex section end with 2 args:%d, %d\n")},
    {0x4050009, 1, 3, QMD_GTEXT("test 29", "xmlindex section begin with 3 args:%d,%d,%d\n"), QMD_TEXT("xmlindex trace with 3 args: %d, %d, %d\n"), E("xmlindex section end with 3 args:%d, %d, %d\n")},
    {0x4050009, 1, 4, QMD_GTEXT("test 30", "xmlindex section begin with 4 args:%d,%d,%d,%d\n"), QMD_TEXT("xmlindex trace with 4 args: %d, %d, %d, %d\n"), E("xmlindex section end with 4 args:%d, %d, %d, %d\n")},
    {0x405000c, 2, 0, QMD_GTEXT("test 31", "csx section begin with 0 args\n"), QMD_TEXT("csx trace with 0 args\n"), E("csx section end with 0 args\n")},
    {0x405000c, 2, 1, QMD_GTEXT("test 32", "csx section begin with 1 args:%d\n"), QMD_TEXT("csx trace with 1 args: %d\n"), E("csx section end with 1 args:%d\n")},
    {0x405000c, 2, 2, QMD_GTEXT("test 33", "csx section begin with 2 args:%d,%d\n"), QMD_TEXT("csx trace with 2 args: %d, %d\n"), E("csx section end with 2 args:%d, %d\n")},
    {0x405000c, 2, 3, QMD_GTEXT("test 34", "csx section begin with 3 args:%d,%d,%d\n"), QMD_TEXT("csx trace with 3 args: %d, %d, %d\n"), E("csx section end with 3 args:%d, %d, %d\n")},
    {0x405000c, 2, 4, QMD_GTEXT("test 35", "csx section begin with 4 args:%d,%d,%d,%d\n"), QMD_TEXT("csx trace with 4 args: %d, %d, %d, %d\n"), E("csx section end with 4 args:%d, %d, %d, %d\n")},
    {0x405000d, 3, 0, QMD_GTEXT("test 36", "default section begin with 0 args\n"), QMD_TEXT("default trace with 0 args\n"), E("default section end with 0 args\n")},
    {0x405000d, 3, 1, QMD_GTEXT("test 37", "default section begin with 1 args:%d\n"), QMD_TEXT("default trace with 1 args: %d\n"), E("default section end with 1 args:%d\n")},
    {0x405000d, 3, 2, QMD_GTEXT("test 38", "default section begin with 2 args:%d,%d\n"), QMD_TEXT("default trace with 2 args: %d, %d\n"), E("default section end with 2 args:%d, %d\n")},
    {0x405000d, 3, 3, QMD_GTEXT("test 39", "default section begin with 3 args:%d,%d,%d\n"), QMD_TEXT("default trace with 3 args: %d, %d, %d\n"), E("default section end with 3 args:%d, %d, %d\n")},
    {0x405000d, 3, 4, QMD_GTEXT("test 40", "default section begin with 4 args:%d,%d,%d,%d\n"), QMD_TEXT("default trace with 4 args: %d, %d, %d, %d\n"), E("default section end with 4 args:%d, %d, %d, %d\n")},
#undef E
};
// Eight components with five argument counts each; a row added or dropped stops the build here.
static_assert(sizeof kTests / sizeof kTests[0] == 40, "forty self-test sections");

// Calls f with the values 1 to n as typed "%d" arguments.
template <class F>
int with_args(uint32_t n, F &&f) {
  // A variadic call has its argument list fixed at compile time, so each count needs its own call.
  // n counts pairs: for n = 2, f gets 2 followed by four arguments, a type code before each value.
  // A count above 4 would be passed as 4.
  switch (n) {
    case 0:
      return f(0);
    case 1:
      return f(1, DBGA_UB4, 1u);
    case 2:
      return f(2, DBGA_UB4, 1u, DBGA_UB4, 2u);
    case 3:
      return f(3, DBGA_UB4, 1u, DBGA_UB4, 2u, DBGA_UB4, 3u);
    default:
      return f(4, DBGA_UB4, 1u, DBGA_UB4, 2u, DBGA_UB4, 3u, DBGA_UB4, 4u);
  }
}

// Opens a section, writes one record and closes the section. Begin and record each pass the gate
// separately, so the control word is worked out afresh and one may be written while the other is
// not.
void run_test(kgsmp *gp, const SelfTest &t) {

  dbgtbBucket *b;
  dbgc *ctx;
  uint64_t ctl;
  dbgtGrp h;
  // The handle must start zeroed: its id is what tells below whether the begin call opened a
  // section.
  memset(&h, 0, sizeof h);
  bool opened = false;
  if (point(gp, t.column, t.comp, 5, &b, &ctx, &ctl)) {
    with_args(t.nargs, [&](uint32_t n, auto... a) {
      return dbgtGrpB_int(&h, DBGT_GRP_SECT, ctx, t.comp, 0, uint32_t(ctl), uint32_t(ctl >> 32),
                          kFunc, b, t.begin, n, a...);
    });
    // Passing the gate does not by itself mean that a section was opened; a zero id means there is
    // nothing to close.
    opened = h.id_dbgtGrp != 0;
  }
  if (point(gp, t.column, t.comp, 5, &b, &ctx, &ctl))
    with_args(t.nargs, [&](uint32_t n, auto... a) {
      return dbgtTrc_int(ctx, t.comp, 0, uint32_t(ctl), uint32_t(ctl >> 32), kFunc, b, t.record, n,
                         a...);
    });
  // The end call takes no context or control word, just the handle, so point() is not asked again.
  // Instead the whole bucket list must be present, not merely the bucket of this section.
  if (qmdIsBucketListInit(gp) && opened)
    with_args(t.nargs, [&](uint32_t n, auto... a) { return dbgtGrpE_int(&h, kFunc, t.end, n, a...); });
}

// Skips a null bucket, so callers can hand over list slots without testing them.
void dump(dbgc *ctx, dbgtbBucket *b) {
  if (b) dbgtbBucketDump(ctx, b, 0);
}

}  // namespace

extern "C" {

// Allocates the heap descriptor from gp's own heap, then takes the list and the buckets from the
// new heap. qmd_destroy_all_buckets undoes this in reverse and must be given the same descriptions
// and parent heaps.
void qmd_init_pga(kgsmp *gp, uint32_t maxsize) {
  // The heap pointer doubles as the mark that set-up has run. A second call returns here, so the
  // maxsize of the first call holds until the buckets are destroyed.
  if (!gp || gp->qmdpga_.bktheap_qmdpg) return;
  auto *heap = static_cast<kghds *>(kghalf(gp, gp->kgsmpg_, KGH_DS_SIZE(1), 1, 0, kHeapDesc));
  gp->qmdpga_.bktheap_qmdpg = heap;
  kghini(gp, heap, 4096, gp->kgsmpg_, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0,
         "qmd_init_pga:bucket heap");
  auto **list = static_cast<dbgtbBucket **>(
      kghalf(gp, heap, QMD_COLUMNS * sizeof(dbgtbBucket *), 1, 0, kList));
  // A null slot means no bucket; qmdIsBucketListInit and the dump loops depend on that.
  for (int i = 0; i < QMD_COLUMNS; ++i) list[i] = nullptr;
  // Must be stored before the buckets are made: qmd_create_all_buckets fetches the list from gp
  // and returns at once when it is null. The heap pointer is likewise needed by qmd_create_bucket.
  gp->qmdpga_.bktlist_qmdpg = list;
  qmd_create_all_buckets(gp, maxsize);
}

// Returns null with *created 0 when gp, its context or the bucket heap is absent, or when creation
// yields no bucket. *created becomes 1 together with a non-null result.
dbgtbBucket *qmd_create_bucket(kgsmp *gp, const char *comment, uint32_t maxsize,
                               uint16_t *created) {
  *created = 0;
  dbgc *ctx = gp ? gp->dbgc_ : nullptr;
  if (!ctx || !gp->qmdpga_.bktheap_qmdpg) return nullptr;
  dbgtbAttr attr;
  // Zeroed first so that attributes not set below reach the creation call as zero.
  memset(&attr, 0, sizeof attr);
  attr.version_dbgtbAttr = 1;
  attr.owner_dbgtbAttr = QMD_COMP_GENERIC;
  attr.name_dbgtbAttr = "kwb_bucket";
  attr.flags_dbgtbAttr = DBGTB_ATTR_TIME | DBGTB_ATTR_SEQ | DBGTB_ATTR_COMP;
  // Starts as null, so a creation call that leaves it alone is seen as a failure.
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateHeapBacked(ctx, &attr, &b, gp->qmdpga_.bktheap_qmdpg, gp, QMD_BKT_INIT,
                              QMD_BKT_GROW, maxsize, comment, 0);
  if (b) *created = 1;
  return b;
}

// Overwrites the slots without destroying what they held, so they must be empty on entry, as they
// are when qmd_init_pga calls it.
void qmd_create_all_buckets(kgsmp *gp, uint32_t maxsize) {
  dbgtbBucket **list = gp ? list_of(gp) : nullptr;
  if (!list || !gp->dbgc_) return;
  for (int i = 0; i < QMD_COLUMNS; ++i) {
    uint16_t created = 0;
    // A failure does not stop the loop. The slot stays null, and point() then refuses traces for
    // that column while the others work; created is not needed, as the slot tells the same.
    list[i] = qmd_create_bucket(gp, kColumnComment[i], maxsize, &created);
  }
}

// Works on its own copy of the pointer, so the caller has to clear the slot it came from.
void qmd_destroy_bucket(kgsmp *gp, dbgtbBucket *bucket) {
  if (gp && gp->dbgc_ && bucket) dbgtbBucketDestroy(gp->dbgc_, &bucket);
}

// Order matters: buckets first, then the list that lives in the bucket heap, then the heap, and
// last its descriptor, which belongs to the parent heap. A call with nothing built does nothing.
void qmd_destroy_all_buckets(kgsmp *gp) {
  if (!gp) return;
  if (dbgtbBucket **list = list_of(gp)) {
    for (int i = 0; i < QMD_COLUMNS; ++i) {
      if (list[i]) qmd_destroy_bucket(gp, list[i]);
      list[i] = nullptr;
    }
    kghfrf(gp, gp->qmdpga_.bktheap_qmdpg, list, kList);
    gp->qmdpga_.bktlist_qmdpg = nullptr;
  }
  // Tested apart from the list, so a heap without a list is released too. With the pointer null
  // again, the next trace point builds a new set.
  if (kghds *heap = gp->qmdpga_.bktheap_qmdpg) {
    kghfrh(gp, heap);
    kghfrf(gp, gp->kgsmpg_, heap, kHeapDesc);
    gp->qmdpga_.bktheap_qmdpg = nullptr;
  }
}

// Answers 1 when no slot is null. It never builds anything, unlike qmd_set_tracing_params, so dump
// and section-end code can ask without side effects.
int qmdIsBucketListInit(kgsmp *gp) {
  dbgtbBucket **list = gp ? list_of(gp) : nullptr;
  if (!list) return 0;
  for (int i = 0; i < QMD_COLUMNS; ++i)
    if (!list[i]) return 0;
  return 1;
}

void qmd_set_tracing_params(kgsmp *gp, uint32_t column, uint16_t level, dbgtbBucket **bucket,
                            dbgc **ctx, uint32_t ctl[2]) {
  // ctl is left as it came in; callers recognise this case by the null context.
  if (!gp) {
    *bucket = nullptr;
    *ctx = nullptr;
    return;
  }
  // Checked before the list is indexed; valid columns run from 0 to QMD_COLUMNS - 1.
  if (column >= QMD_COLUMNS)
    kgesin(gp, gp->kgefac_, "qmdBucketIndexExceeded", 0);
  // Buckets are built at the first trace point, with QMD_BKT_MAX as size limit. Code that wants
  // another limit has to call qmd_init_pga earlier.
  if (!gp->qmdpga_.bktheap_qmdpg) qmd_init_pga(gp, QMD_BKT_MAX);
  // Read after the set-up above, since that may just have stored the list.
  dbgtbBucket **list = list_of(gp);
  *bucket = list ? list[column] : nullptr;
  *ctx = gp->dbgc_;
  uint32_t lo;
  // For another level the caller's ctl stays in force, so it must hold sensible words beforehand.
  if (level_ctl(level, &lo)) {
    ctl[0] = lo;
    ctl[1] = 0;
  }
}

// Uses the same gate as the writing calls, filters included, so the answer matches what a trace at
// this point would meet. Asking can therefore build the buckets.
int qmdIsTraceEnabled(kgsmp *gp, uint32_t column, uint32_t comp, uint16_t level) {
  dbgtbBucket *b;
  dbgc *ctx;
  uint64_t ctl;
  if (!point(gp, column, comp, level, &b, &ctx, &ctl)) return 0;
  // The control word can be nonzero through other bits, so memory or disk output is tested
  // separately.
  return (ctl & (DBGT_CTL_MEM | DBGT_CTL_DISK)) ? 1 : 0;
}

// Plain dump through gp's own context: no heading records, and nothing is built when the list is
// absent.
void qmd_dump_all_buckets(kgsmp *gp) {
  dbgtbBucket **list = gp ? list_of(gp) : nullptr;
  if (!list) return;
  for (int i = 0; i < QMD_COLUMNS; ++i) dump(gp->dbgc_, list[i]);
}

void qmdDumpAllBuckets(kgsmp *gp, dbgc *ctx) {
  for (uint32_t i = 0; i < QMD_COLUMNS; ++i) {
    // The heading is itself a trace in column 3. When it goes to memory, it lands in the default
    // bucket, which is dumped last and so holds the headings of all the passes.
    trc_num(gp, QMD_TEXT("dumping bucket num: %d\n"), i);
    // Fetched anew in each pass, after the heading, because that trace point may have built the
    // list.
    dbgtbBucket **list = list_of(gp);
    dump(ctx, list ? list[i] : nullptr);
  }
}

// Returns 1 after a complete dump, and 0 without a context or gp, with a bucket missing, or after
// an error.
uint32_t qmdDumpBuckets(dbgc *ctx, dbgdArgBlock *) {
  if (!ctx || !ctx->gp) return 0;
  kgsmp *gp = ctx->gp;
  uint32_t done = 0;
  // Errors raised while dumping end up in err instead of reaching the caller.
  int err = dbgc_protect(ctx, [&] {
    // Comes before the first trace point, which would otherwise build empty buckets just to dump
    // them.
    if (!qmdIsBucketListInit(gp)) return;
    dbgtbBucket *b;
    dbgc *c;
    uint64_t ctl;
    if (point(gp, 3, QMD_COMP_DEFAULT, 5, &b, &c, &ctl))
      dbgtTrc_int(c, QMD_COMP_DEFAULT, 0, uint32_t(ctl), uint32_t(ctl >> 32), "qmdDumpBuckets", b,
                  QMD_TEXT("Dumping all buckets\n"), 0);
    qmdDumpAllBuckets(gp, ctx);
    // Set last, so a dump broken off by an error is not counted as done.
    done = 1;
  });
  if (err) {
    // Clears the caught error under this function's name before 0 is returned.
    kgeres_where(gp, "qmdDumpBuckets");
    return 0;
  }
  return done;
}

int qmd_bucket_dump(dbgc *ctx, void *, uint32_t, const void *value) {
  if (!value) return 0;
  dbgtbBucket *b;
  // value is the address of a bucket pointer, not the bucket; memcpy reads it without assuming
  // alignment. A stored null pointer dumps nothing but still returns 1.
  memcpy(&b, value, sizeof b);
  dump(ctx, b);
  return 1;
}

// Runs the rows in table order, giving at most 120 trace calls: begin, record and end for each of
// 40 rows. Nothing is returned; the outcome is seen in the traces.
void qmd_test_tracing(kgsmp *gp) {
  for (const SelfTest &t : kTests) run_test(gp, t);
}

}  // extern "C"
