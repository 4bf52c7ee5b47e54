// Records with checkable contents for the bucket and record tests: each
// carries its id, its payload length and a payload derived from the id,
// written across as many segments as it takes.
#ifndef QUILL_TESTS_TRACE_RECIO_H
#define QUILL_TESTS_TRACE_RECIO_H

#include <cstring>
#include <vector>

#include "trace_env.h"

namespace tt {

inline uint8_t patByte(uint32_t id, uint32_t i) { return uint8_t(id * 31u + i * 7u + 1u); }

// Writes one record; stops after reserving when close is false (a writer
// that died in mid-record). Returns 0 dropped, 1 complete, 2 cut short.
inline int writeRec(dbgc *ctx, dbgtbBucket *b, uint32_t id, uint32_t len, bool close = true,
                    dbgtrResCtx *out = nullptr) {
  dbgtrResCtx rc;
  if (!dbgtrReserveSpace(ctx, &rc, b, 8, 8, 1, DBGTR_TYPE_DATA)) return 0;
  std::memcpy(rc.wpos_dbgtrResCtx, &id, 4);
  std::memcpy(rc.wpos_dbgtrResCtx + 4, &len, 4);
  std::vector<uint8_t> data(len);
  for (uint32_t i = 0; i < len; i++) data[i] = patByte(id, i);
  int ok = dbgtrRecPackDataSegmented(ctx, &rc, data.data(), len);
  if (out) *out = rc;
  if (!close) return ok ? 1 : 2;
  dbgtrRecEndSegment(ctx, &rc, 1);
  return ok ? 1 : 2;
}

struct ReadRec {
  uint32_t id = 0, len = 0, got = 0;
  bool intact = false;   // every byte of the payload there and right
};
inline ReadRec readRec(dbgc *ctx, const dbgtrRecPos &p) {
  ReadRec r;
  dbgtrUnpCtx uc;
  dbgtrRecUnpackCtxInit(ctx, &uc, &p);
  std::memcpy(&r.id, uc.rpos_dbgtrUnpCtx, 4);
  std::memcpy(&r.len, uc.rpos_dbgtrUnpCtx + 4, 4);
  dbgtrRecUnpackCtxConsume(ctx, &uc, 8);
  std::vector<uint8_t> buf(r.len + 16);
  int trunc = 0;
  r.got = dbgtrRecUnpackDataSegmented(ctx, &uc, buf.data(), uint32_t(buf.size()), nullptr, &trunc, 0);
  r.intact = r.got == r.len && !trunc;
  for (uint32_t i = 0; r.intact && i < r.len; i++) r.intact = buf[i] == patByte(r.id, i);
  return r;
}

inline std::vector<uint32_t> ids(dbgc *ctx, dbgtbBucket *b, uint32_t dir, bool *allIntact = nullptr) {
  std::vector<uint32_t> v;
  if (allIntact) *allIntact = true;
  for (const dbgtrRecPos &p : walk(ctx, b, dir)) {
    if (dbgtrRecType(p.rec_dbgtrRecPos) != DBGTR_TYPE_DATA) continue;
    ReadRec r = readRec(ctx, p);
    if (allIntact && !r.intact) *allIntact = false;
    v.push_back(r.id);
  }
  return v;
}

}  // namespace tt

#endif
