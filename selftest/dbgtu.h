// The tracing self-tests: the driver that the DEBUG command runs, the
// tests it runs, and the bucket-dump printers and trace-file readers that
// the tests share. Every test prints through an output callback of one
// NUL-terminated text.
#ifndef QUILL_SELFTEST_DBGTU_H
#define QUILL_SELFTEST_DBGTU_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct dbgc;
struct dbgtfFile;
struct dbgtbBucket;

typedef void (*dbgtuOutCb)(const char *text);

// Trace-context flag bits read only by the self-tests.
enum : uint32_t {
  DBGTU_TC_CTLCACHE = 0x8,   // control-cache switch (tests 13, 14)
  DBGTU_TC_CTLFIXED = 0x10,  // fixed-control switch (test 15)
};

// Test components and operations of library 1.
enum : uint32_t {
  DBGTU_COMP_ZRV = 0x1050001,
  DBGTU_COMP_TESTP = 0x105000a,
  DBGTU_COMP_TESTC1 = 0x105000b,
  DBGTU_COMP_TESTC2 = 0x105000c,
  DBGTU_OPER_TEST1 = 0x1100001,
  DBGTU_OPER_TEST2 = 0x1100002,
  DBGTU_OPER_TEST3 = 0x1100003,
  DBGTU_OPER_TEST4 = 0x1100004,
  DBGTU_OPER_TEST5 = 0x1100005,
};

// dbgtuFileRead flags.
enum : uint32_t {
  DBGTU_FR_DATA = 0x1,
  DBGTU_FR_META = 0x2,
  DBGTU_FR_REMOVE = 0x4,
  DBGTU_FR_SEEKERR = 0x8,
  DBGTU_FR_SKIP1 = 0x10,
};

// The driver: runs test number test with the user's words s1..s3 (each
// may be null).
void dbgtuBasic(dbgc *ctx, dbgtuOutCb out, int32_t test, const char *s1, const char *s2, const char *s3);

// Shared utilities.
void dbgtuDumpBucket(dbgc *ctx, dbgtbBucket *bucket, uint32_t dflags, int hdrftr, dbgtuOutCb out);
void dbgtu2DumpBucket(dbgc *ctx, dbgtbBucket *bucket, uint32_t dflags, dbgtuOutCb out);
void dbgtuFileRead(dbgc *ctx, dbgtfFile *f, uint32_t flags, dbgtuOutCb out);
void dbgtuFileReadCur(dbgc *ctx, dbgtuOutCb out);
// The record-format callback of diag_zrv (declared for the registry in
// diag/core/dbgc_up.h).
int dbgtuRecFmtCb(dbgc *ctx, void *fmtctx, uint32_t compgid, uint16_t opcode, const uint64_t *data, uint32_t len,
                  uint32_t reserved);

struct dbgtuFmtCbOpcode {
  uint32_t opcode;
  const char *fmt;
};
extern const dbgtuFmtCbOpcode dbgtuFmtCbOpcodeMap[6];

// Non-portable bucket tests: 0 or the last private context's release.
uint32_t dbgtuBasicNP(dbgc *ctx, dbgtuOutCb out);
void dbgtuBasicBucketNP(dbgc *ctx, dbgtuOutCb out, dbgtbBucket *bucket);
void dbgtuBasicFillBucket(dbgc *ctx, dbgtbBucket *bucket);
// Repository-off write callback of private contexts: writes the text
// through the main context (arg) and reports it written.
int dbgtuHvdDisabledCB(void *arg, const char *text, size_t len, int zero);

// Portable bucket tests.
void dbgtuBasicP(dbgc *ctx, dbgtuOutCb out);
void dbgtuBasicBucketP(dbgc *ctx, dbgtuOutCb out, dbgtbBucket *bucket);

// Section and dump tests.
void dbgtuSection(dbgc *ctx, dbgtuOutCb out);
void dbgtuDump(dbgc *ctx, dbgtuOutCb out);

// Trace-file, large-file and metadata tests.
void dbgtuTestPutStr(dbgc *ctx, dbgtuOutCb out);
void dbgtuFileTest(dbgc *ctx, dbgtuOutCb out);
void dbgtuLargeFile(dbgc *ctx, dbgtuOutCb out);
uint32_t dbgtuMetaValidate(dbgc *ctx, const char *dir, const char *name, int display);

// String-copy and memory-dump tests.
void dbgtuStrCopyTestMain(dbgc *ctx, dbgtuOutCb out);
void dbgtuDumpMemUT(dbgc *ctx, dbgtuOutCb out);
// Signals when a record of the bucket lacks a must-have flag bit or
// carries a must-not-have one.
void dbgtuBucketChkOutRecs(dbgc *ctx, dbgtbBucket *b, uint8_t must, uint8_t mustnot);

// The sample trace file and the reader tests over it.
void dbgtuParserWrite(dbgc *ctx, dbgtuOutCb out, const char *name);
void dbgtuBucketWrite(dbgc *ctx, dbgtuOutCb out);
int dbgtuParserFileRemove(dbgc *ctx, dbgtuOutCb out, const char *name);
void dbgtuParserTst(dbgc *ctx, dbgtuOutCb out);
void dbgtuNavigatorTest(dbgc *ctx, dbgtuOutCb out);

// Trace-control tests.
struct dbgtuDumpCtrl {
  dbgc *ctx;
  uint32_t comp;
  uint32_t oper;
  uint32_t level;
  uint64_t ctl;
  void *bucket;
  struct kgsmp *gp;
};
int dbgtuCtrTst(dbgc *ctx, dbgtuOutCb out);
void dbgtuDumpCtrlTest(const dbgtuDumpCtrl *dc);
int dbgtuCtrLvl0Tst(dbgc *ctx, dbgtuOutCb out);
int dbgtuCtrNoMemDiskTst(dbgc *ctx, dbgtuOutCb out);
int dbgtuCtrTst2(dbgc *ctx, dbgtuOutCb out);

}  // extern "C"

#endif
