// Record conversion: relation rows and incidents into the formatter's
// columns, and the texts of their values.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrimapi.h"
#include "diag/interpreter/dbgvcir.h"
#include "diag/interpreter/dbgvcirv.h"
#include "diag/interpreter/dbgvm.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"

namespace {

using dbgcfr::gp;
using dbgcfr::internal;

template <class T>
T load(const void *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// A length slot: real lengths up to the copy limit, else no value.
uint32_t slot_len(uint16_t n, size_t max) {
  if (n == 0 || n > DBGRIP_LEN_NOCOPY) return 0;
  return n > max ? uint32_t(max) : n;
}

void point(dbgvcir_col &c, const void *v, uint32_t len) {
  c.flags = 0;
  c.consumed = c.line_used = 0;
  c.value = v;
  c.value_len = len;
}

void point_text(dbgvcir_col &c, const unsigned char *row, uint32_t off, uint32_t lenoff, size_t max) {
  point(c, row + off, slot_len(load<uint16_t>(row + lenoff), max));
}

void point_cstr(dbgvcir_col &c, const unsigned char *row, uint32_t off, size_t max) {
  point(c, row + off, uint32_t(strnlen(reinterpret_cast<const char *>(row + off), max)));
}

// A whole number as "%llu" or "%lld" writes it, cut to the buffer: every
// row shown formats its numbers, so without a format.
size_t decimal(char *buf, size_t size, uint64_t mag, bool neg) {
  char t[24];
  size_t n;
  char *p = const_cast<char *>(dbgcfmt::digits(mag, 10, false, t + sizeof t, &n));
  if (neg) *--p = '-', ++n;
  if (n >= size) n = size - 1;
  memcpy(buf, p, n);
  buf[n] = '\0';
  return n;
}
size_t udecimal(char *buf, size_t size, uint64_t v) { return decimal(buf, size, v, false); }
size_t sdecimal(char *buf, size_t size, int64_t v) {
  return decimal(buf, size, v < 0 ? 0 - uint64_t(v) : uint64_t(v), v < 0);
}

void set_col(dbgvcir_col &c, const char *name, uint32_t type, int32_t width) {
  snprintf(c.name, sizeof c.name, "%s", name);
  c.type = type;
  c.width = width;
}

// The columns of a diagv_incident row, in the order brief and detail share.
void brief_cols(dbgvcir_col *c, const unsigned char *row) {
  point(c[0], row, 8);
  point_text(c[1], row, DBGRIM_VINC_STSTR, DBGRIM_VINC_STSTR_LEN, 31);
  point(c[2], row + 16, slot_len(load<uint16_t>(row + 36), 20));
  point(c[3], row + 8, 8);
  point(c[4], row + 40, slot_len(load<uint16_t>(row + 60), 20));
  point_text(c[5], row, DBGRIM_VINC_FCSTR, DBGRIM_VINC_FCSTR_LEN, 9);
  point_cstr(c[6], row, 76, 10);
  point(c[7], row + 92, 4);
  for (uint32_t i = 0; i < 12; ++i) point_cstr(c[8 + i], row, 98 + 68 * i, 64);
  const uint32_t comps[5][2] = {{980, 1046}, {1048, 1114}, {1116, 1182}, {1184, 1250}, {1252, 1318}};
  for (uint32_t i = 0; i < 5; ++i) point_text(c[20 + i], row, comps[i][0], comps[i][1], 64);
  point(c[25], row + 1320, 4);
}

}  // namespace

extern "C" {

size_t dbgvcir_value_text(dbgc *ctx, const dbgvcir_col *c, char *buf, size_t size) {
  buf[0] = '\0';
  if (!c->value) return 0;
  switch (c->type) {
    case DBGVCIR_T_UB8:
      if (c->flags & DBGVCIR_COL_TIME) return dbgvcir_epoch_text(ctx, load<int64_t>(c->value), buf, size);
      return udecimal(buf, size, load<uint64_t>(c->value));
    case DBGVCIR_T_SEQ: return udecimal(buf, size, load<uint64_t>(c->value));
    case DBGVCIR_T_SB8: return sdecimal(buf, size, load<int64_t>(c->value));
    case DBGVCIR_T_UB4: return udecimal(buf, size, load<uint32_t>(c->value));
    case DBGVCIR_T_SB4: return sdecimal(buf, size, load<int32_t>(c->value));
    case DBGVCIR_T_JDAT:
    case DBGVCIR_T_JTIM:
      if (c->value_len == 0) return 0;
      return dbgvcir_ldi_text(ctx, c->value, buf, size);
    case DBGVCIR_T_JNUM: {
      // The decimal text; one that does not decode says so instead of
      // printing bytes that look like a number.
      char t[4000];
      size_t n = 0;
      if (lnxn2c(static_cast<const uint8_t *>(c->value), c->value_len, t, sizeof t, &n) != 0)
        n = size_t(snprintf(t, sizeof t, "*Invalid number"));
      if (n >= size) n = size - 1;
      memcpy(buf, t, n);
      buf[n] = '\0';
      return n;
    }
    case DBGVCIR_T_BFILE: return dbgvcir_bfile_text(ctx, c->value, buf, size);
    default: return 0;
  }
}

void dbgvcir_convert_hms_record(dbgc *ctx, dbgvcir_ctx *rc, const dbgvmhdl *row) {
  uint32_t i = 0;
  for (const dbgvmcol *f = row->first; f && i < rc->col_count; f = f->next, ++i) {
    dbgvcir_col &c = rc->cols[i];
    if (f->type < DBGVCIR_T_UB8 || f->type > DBGVCIR_T_BFILE) internal(ctx, "dbgvcir_convert_hms_record_1");
    bool last = c.flags & DBGVCIR_COL_LAST;
    c.consumed = c.line_used = 0;
    c.flags = 0;
    uint32_t len = f->vlen > DBGRIP_LEN_NOCOPY ? 0 : f->vlen;
    if (len > 0 && f->value) {
      c.value = f->value;
      c.value_len = len;
    } else if ((f->flags & DBGVM_COL_SURR) && f->surr && f->surrlen > 0) {
      c.value = f->surr;
      c.value_len = f->surrlen;
    } else {
      c.flags = DBGVCIR_COL_DONE;
      c.value = nullptr;
      c.value_len = 0;
    }
    if (last) c.flags |= DBGVCIR_COL_LAST;
  }
}

void dbgvcir_convert_incident_record(dbgc *, dbgvcir_ctx *rc, const dbgrimsicx *inc, uint32_t basic) {
  dbgvcir_col *c = rc->cols;
  if (basic) {
    const dbgricr &icr = inc->ichd.hdr.icr;
    point(c[0], &icr.iid, 8);
    point(c[1], inc->ichd.prob.pkey, slot_len(inc->ichd.prob.pkey_len, DBGRIM_PKEY_MAX));
    point(c[2], &icr.creatm, slot_len(icr.creatm_len, sizeof icr.creatm));
    c[2].flags = DBGVCIR_COL_LAST;
    return;
  }
  brief_cols(c, inc->incrow);
}

void dbgvcir_init_and_convert_record(dbgc *ctx, dbgvcir_ctx *rc, const dbgrimsicx *inc) {
  if (rc->kind != DBGVCIR_KIND_INC_DETAIL) internal(ctx, "dbgvcir_init_and_convert_record_1");
  snprintf(rc->rec_name, sizeof rc->rec_name, "INC_DETAIL");
  const dbgriichd &h = inc->ichd;
  uint32_t nkeys = h.ika.count > uint32_t(DBGRIKA_MAX) ? uint32_t(DBGRIKA_MAX) : h.ika.count;
  uint32_t nfiles = h.nfiles > uint32_t(DBGRIM_MAX_FILES) ? uint32_t(DBGRIM_MAX_FILES) : h.nfiles;
  uint32_t n = DBGVCIR_NDETAIL + 2 * nkeys + 2 * nfiles;
  if (rc->col_capacity < n) {
    if (rc->cols) kghfrf(gp(ctx), ctx->heap, rc->cols, "dbgvcir_deallocate_columns");
    rc->cols = nullptr;
    rc->cols = static_cast<dbgvcir_col *>(
        kghalf(gp(ctx), ctx->heap, n * sizeof(dbgvcir_col), 1, 0, "dbgvcir_allocate_columns"));
    rc->col_capacity = n;
  }
  memset(rc->cols, 0, n * sizeof(dbgvcir_col));
  rc->col_count = n;
  dbgvcir_col *c = rc->cols;
  set_col(c[0], "INCIDENT_ID", DBGVCIR_T_UB8, 0);
  set_col(c[1], "STATUS", DBGVCIR_T_TEXT, 32);
  set_col(c[2], "CREATE_TIME", DBGVCIR_T_JTIM, 0);
  set_col(c[3], "PROBLEM_ID", DBGVCIR_T_UB8, 0);
  set_col(c[4], "CLOSE_TIME", DBGVCIR_T_JTIM, 0);
  set_col(c[5], "FLOOD_CONTROLLED", DBGVCIR_T_TEXT, 10);
  set_col(c[6], "ERROR_FACILITY", DBGVCIR_T_TEXT, -1);
  set_col(c[7], "ERROR_NUMBER", DBGVCIR_T_UB4, 0);
  for (uint32_t i = 0; i < 12; ++i) {
    char name[16];
    snprintf(name, sizeof name, "ERROR_ARG%u", i + 1);
    set_col(c[8 + i], name, DBGVCIR_T_TEXT, -1);
  }
  const char *comps[] = {"SIGNALLING_COMPONENT", "SIGNALLING_SUBCOMPONENT", "SUSPECT_COMPONENT",
                         "SUSPECT_SUBCOMPONENT", "ECID"};
  for (uint32_t i = 0; i < 5; ++i) set_col(c[20 + i], comps[i], DBGVCIR_T_TEXT, -1);
  set_col(c[25], "IMPACTS", DBGVCIR_T_UB4, 0);
  brief_cols(c, inc->incrow);
  const dbgripr &p = h.prob;
  set_col(c[26], "PROBLEM_KEY", DBGVCIR_T_TEXT, -1);
  point(c[26], p.pkey, slot_len(p.pkey_len, DBGRIM_PKEY_MAX));
  set_col(c[27], "FIRST_INCIDENT", DBGVCIR_T_UB8, 0);
  point(c[27], &p.firstinc, 8);
  set_col(c[28], "FIRSTINC_TIME", DBGVCIR_T_JTIM, 0);
  point(c[28], &p.firstinc_time, slot_len(p.firstinc_time_len, 20));
  set_col(c[29], "LAST_INCIDENT", DBGVCIR_T_UB8, 0);
  point(c[29], &p.lastinc, 8);
  set_col(c[30], "LASTINC_TIME", DBGVCIR_T_JTIM, 0);
  point(c[30], &p.lastinc_time, slot_len(p.lastinc_time_len, 20));
  for (uint32_t i = 0; i < 4; ++i) {
    char name[16];
    snprintf(name, sizeof name, "IMPACT%u", i + 1);
    set_col(c[31 + i], name, DBGVCIR_T_UB4, 0);
    point(c[31 + i], &p.impact[i], 4);
  }
  uint32_t k = DBGVCIR_NDETAIL;
  for (uint32_t i = 0; i < nkeys; ++i) {
    const dbgrikr &r = h.ika.keys[i];
    set_col(c[k], "KEY_NAME", DBGVCIR_T_TEXT, -1);
    point(c[k++], r.kname, slot_len(r.kname_len, sizeof r.kname - 1));
    set_col(c[k], "KEY_VALUE", DBGVCIR_T_TEXT, -1);
    point(c[k++], r.value, slot_len(r.value_len, sizeof r.value - 1));
  }
  for (uint32_t i = 0; i < nfiles; ++i) {
    const dbgrifr &f = h.files[i];
    set_col(c[k], "OWNER_ID", DBGVCIR_T_UB4, 0);
    point(c[k++], &f.ownid, 4);
    set_col(c[k], "INCIDENT_FILE", DBGVCIR_T_BFILE, 0);
    point(c[k++], &f.bfile, sizeof f.bfile);
  }
}

}  // extern "C"
