// The alert log reader: walks the partitions log_<N>.xml of a home from
// the oldest, then log.xml (or one named file), finds each msg element and
// unpacks it into an ALERT_EXT row. It can position itself by Record_Id or
// by time before reading, and in tail mode waits at the end of log.xml for
// new messages. Messages are found in two 4096-byte buffers of the file,
// which are filled from one read-ahead buffer read in large blocks.
#ifndef QUILL_DIAG_REPOSITORY_ALERT_DBGRLR_H
#define QUILL_DIAG_REPOSITORY_ALERT_DBGRLR_H

#include <cstdint>

#include "diag/home/dbgrapi.h"

extern "C" {

struct dbgc;

enum {
  DBGRLR_BUF = 4096,               // file bytes of one buffer
  DBGRLR_READ = 262144,            // bytes of one read from the file
  DBGRLR_ROW = 4352,               // one ALERT_EXT record
  DBGRLR_FNAME = 514,
  DBGRLR_NUM_CUT = 64,             // longest number text
  DBGRLR_TIME_CUT = 128,           // longest time text
  DBGRLR_DATE_ROOM = 32,           // room for one parsed time value
};

// Read-context flags.
enum : uint32_t {
  DBGRLR_F_INIT = 0x1,
  DBGRLR_F_OPEN = 0x2,
  DBGRLR_F_EOD = 0x4,
  DBGRLR_F_TAIL = 0x8,
  DBGRLR_F_PARTS = 0x10,
  DBGRLR_F_NOLOG = 0x20,           // log.xml was missing when last opened
  DBGRLR_F_NEXTSTART = 0x40,       // take the next message start after a seek
};

enum {
  DBGRLR_ERR_EOD = 48154,
  DBGRLR_ERR_STATE = 48155,
  DBGRLR_ERR_PARTOPEN = 48156,
};

// ALERT_EXT keys.
enum { DBGRLR_KEY_RECORD = 0, DBGRLR_KEY_TIME = 1 };

// The alert read context ("alert_ctx"), owned by the caller.
struct alert_ctx {
  char buf[2][DBGRLR_BUF + 1];
  uint8_t row[DBGRLR_ROW];
  uint32_t flags;                  // DBGRLR_F_*
  filedesc fd;
  uint32_t first, last, count;     // partitions: 0xFFFFFFFF, 0, 0 when none
  uint32_t index;                  // position of the current partition in pnums
  uint64_t *psizes;                // "partition sizes", one per listed partition
  uint32_t *pnums;                 // "partition numbers" listed, ascending
  uint32_t pcap;                   // room in pnums while listing
  uint64_t total;
  uint32_t bufidx, buflen, pos;
  uint64_t foff;                   // file offset at pos
  uint32_t recno;                  // messages read (the current Record_Id)
  uint32_t lastlen;
  uint32_t curpart;                // log.xml is last + 1, or 1 without partitions
  uint64_t logsize;
  void *rh;                        // relation handle of the query served
  char fname[DBGRLR_FNAME];
  uint16_t fnamelen;
  uint32_t named;                  // a file was named: no partitions
  char *ahead;                     // "alert read-ahead", DBGRLR_READ bytes, or null
  uint32_t aheadlen, aheadpos;     // bytes read into it, bytes taken from it
  uint64_t aheadat;                // file offset of its first byte
  // The last time text parsed and its value: messages written together
  // share their time, and its parse is the dearest step of an unpack.
  char lasttime[DBGRLR_TIME_CUT + 1];
  uint32_t lasttimelen;            // 0: none held
  alignas(8) unsigned char lastdate[DBGRLR_DATE_ROOM];
  // The fields after the times of the message last read, not yet in row:
  // they go straight to the caller's values when the row is packed, and
  // into row before the buffer that holds them is filled again.
  uint32_t pending;                // 1 while [pend_s, pend_e) waits
  const char *pend_s, *pend_e;
  uint32_t pend_part, pend_rec;
};

int dbgrlrInitReadCtx_Full(dbgc *ctx, alert_ctx *rc, const char *fname, uint32_t len);
int dbgrlrReadAlertMsg(dbgc *ctx, alert_ctx *rc);
// vals and lens are indexed by ALERT_EXT field id; a null entry is passed
// over.
void dbgrlrPackMsg(dbgc *ctx, alert_ctx *rc, void **vals, uint16_t **lens);
int dbgrlrUseKey(dbgc *ctx, alert_ctx *rc, int32_t keyid, void *rh, void **keyv);
int dbgrlrCloseReadCtx(dbgc *ctx, alert_ctx *rc);

// Internal steps; each raises its errors.
void dbgrlrReadNextBuf(dbgc *ctx, alert_ctx *rc, int keep);
void dbgrlrNextPartition(dbgc *ctx, alert_ctx *rc);
void dbgrlrOpenFile(dbgc *ctx, alert_ctx *rc, uint32_t part);
void dbgrlrSeekPosition(dbgc *ctx, alert_ctx *rc, uint64_t offset);
int dbgrlrPartitionScan(const char *dir, void *rc, dbgrf_dir_entry *ent);
// Cuts one value of a row of the field table out of [*cur, end): decodes
// the five entities, then cuts to max bytes (NUL-terminated into out, which
// holds max + 1); answers the length and moves *cur past the value.
uint32_t dbgrlrReadStr(dbgc *ctx, const char **cur, const char *end, const char *open,
                       const char *close, int attr, char *out, uint32_t max);

// Test seam: the one-second wait of tail mode. Reachable from test code
// only; null restores the real sleep. Returns the previous one.
typedef void (*dbgrlr_sleep_fn)(dbgc *ctx);
dbgrlr_sleep_fn dbgrlr_set_sleep(dbgrlr_sleep_fn fn);

}  // extern "C"

#endif
