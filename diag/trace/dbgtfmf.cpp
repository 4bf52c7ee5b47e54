// The metadata channel of trace file objects: the writer state lives in
// the object, the bytes go through its access callback (write, channel 2),
// and the header names the file's process-id part and the home in use.
#include <cstring>

#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtf.h"
#include "diag/trace/dbgtfm.h"

namespace {

static_assert(sizeof(dbgtfmWState) <= DBGTF_MDSTATE_SIZE, "the metadata writer state fits its room in the file");

int chanWrite(dbgc *ctx, void *arg, const char *buf, size_t len) {
  dbgtfFile *f = static_cast<dbgtfFile *>(arg);
  // While the data channel has failed (other than by its size limit) or
  // the metadata channel is off, writes are skipped and count as done.
  if ((f->err_dbgtfFile && f->err_dbgtfFile != DBGTF_ERR_LIMIT) || (f->flags_dbgtfFile & DBGTF_F_METAOFF)) return 1;
  if (!f->cbk_dbgtfFile) return 0;
  uint32_t l = uint32_t(len);
  if (f->cbk_dbgtfFile == dbgtfdFileAccessCbk)
    return dbgtfdFileWrite(ctx, f, DBGTF_CH_META, buf, &l, static_cast<uint64_t *>(nullptr)) ? 1 : 0;
  return f->cbk_dbgtfFile(ctx, f, DBGTF_CH_META, DBGTF_OP_WRITE, buf, &l, static_cast<uint64_t *>(nullptr)) ? 1 : 0;
}

// The names of the process and the home only go into a header: an entry
// after the header does without them.
struct Chan {
  dbgtfmChan ch{};
  Chan(dbgc *ctx, dbgtfFile *f, bool header) {
    ch.ws_dbgtfmChan = reinterpret_cast<dbgtfmWState *>(f->md_dbgtfFile);
    ch.write_dbgtfmChan = chanWrite;
    ch.arg_dbgtfmChan = f;
    if (!header && ch.ws_dbgtfmChan->hdrdone_dbgtfmWState) return;
    if ((f->type_dbgtfFile == DBGTF_TYPE_HVD || f->type_dbgtfFile == DBGTF_TYPE_NOHVD) &&
        f->attr_dbgtfFile.pidtext[0])
      ch.pidpart_dbgtfmChan = f->attr_dbgtfFile.pidtext;
    auto *hvd = ctx ? static_cast<dbgrhvdctx *>(ctx->hvdctx) : nullptr;
    if (hvd && (hvd->flags & DBGR_F_READY)) {
      hvdhome *h = DBGR_GET_HVDHOME(ctx, hvd->cursel);
      if (h) ch.sysid_dbgtfmChan = h->instid;
    }
  }
};

int mdEntry(dbgc *ctx, dbgtfFile *f, const dbgtfMdEntry *e) {
  Chan c(ctx, f, false);
  return dbgtfmWriteMetadata(ctx, &c.ch, e);
}

int mdTs(dbgc *ctx, dbgtfFile *f, uint64_t pos, uint32_t len, uint64_t ts, int exact) {
  Chan c(ctx, f, false);
  return dbgtfmWriteTsMetadata(ctx, &c.ch, pos, len, ts, exact);
}

int mdHeader(dbgc *ctx, dbgtfFile *f) {
  Chan c(ctx, f, true);
  return dbgtfmWriteFileMetadata(ctx, &c.ch);
}

}  // namespace

extern "C" {
dbgtfMdSeam dbgtfm_seam = {mdEntry, mdTs, mdHeader};
}
