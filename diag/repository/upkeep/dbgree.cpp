// Relation export file format: the writer and the hostile-input reader.
#include "diag/repository/upkeep/dbgree.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"

namespace {

// Width of an integer type in the file, 0 for the others.
uint32_t int_width(uint32_t type) {
  // A result of 0 also serves as the "not an integer" test: encode, put_row and get_row branch on
  // it before they look at the other types.
  switch (type) {
    case DBGRM_T_UB8: case DBGRM_T_SB8: case DBGRM_T_SEQ: return 8;
    case DBGRM_T_UB4: case DBGRM_T_SB4: return 4;
    default: return 0;
  }
}

// Most significant byte first, so the result doesn't depend on the host's byte order: v = 0x0204
// with w = 2 gives 02 04. Bits of v above w bytes are dropped.
void put_be(uint8_t *out, uint64_t v, uint32_t w) {
  for (uint32_t i = 0; i < w; ++i) out[i] = uint8_t(v >> (8 * (w - 1 - i)));
}
uint64_t get_be(const uint8_t *in, uint32_t w) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < w; ++i) v = (v << 8) | in[i];
  return v;
}

// Raises and does not come back. Callers rely on that: the code after a limit check uses the value
// as already within range, with no else branch.
[[noreturn]] void limit(dbgc *ctx, const char *item, uint64_t value, uint64_t max) {
  kgesec3(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_LIMIT, KGE_STR(item), KGE_NUM(value), KGE_NUM(max));
}

// Where the writer's bytes go: an export's file through its state, or a
// bare stream file.
struct Out {
  dbgc *ctx;
  filedesc *fd;
  dbgreexst *st;
  void write(const void *buf, uint32_t len) const {
    if (st)
      dbgreewb_write_bytes(ctx, st, buf, len);
    else
      dbgree_write(ctx, fd, buf, len);
  }
};

// Reads up to len bytes, fewer only at the end of the file.
uint32_t read_upto(dbgc *ctx, filedesc *fd, void *buf, uint32_t len) {
  uint8_t *p = static_cast<uint8_t *>(buf);
  uint32_t got = 0;
  while (got < len) {
    // n goes in as the count wanted and comes back as the count read, so a short read just goes
    // round again. Only a read of zero bytes counts as the end of the file.
    uint32_t n = len - got;
    if (!dbgrfrsf_read_stream_file(ctx, fd, p + got, &n)) kgerse(ctx->gp);
    if (n == 0) break;
    got += n;
  }
  return got;
}

// Where the reader's bytes come from: an import's file through its state,
// or a bare stream file. read takes exactly len bytes: an end of file
// before the first one is the file layer's end-of-file error, one part way
// 48501.
struct In {
  dbgc *ctx;
  filedesc *fd;
  dbgreimst *st;
  void read(void *buf, uint32_t len) const {
    uint32_t got = len;
    if (st)
      dbgreirf_imp_read_file(ctx, st, buf, &got);
    else
      got = read_upto(ctx, fd, buf, len);
    // Ending exactly between two items and ending inside one raise different errors. With len = 8,
    // zero bytes read gives the end-of-file error, while 3 bytes read gives 48501 with (3, 8).
    if (got < len) {
      if (got == 0) kgesec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_EOF);
      kgesec2(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_SHORTREAD, KGE_NUM(got), KGE_NUM(len));
    }
  }
};

// Items of one block built in a DBGREE_BLOCK buffer and written at once; a
// block that outgrows the buffer goes out in pieces, byte for byte the same.
class Block {
 public:
  // Keeps its own copy of the destination. There is no destructor that writes, so a caller must
  // finish with flush() or the bytes still in the buffer are lost.
  explicit Block(const Out &out) : out_(out) {}
  void bytes(const void *p, size_t n) { put(p, n, false); }
  // A name: text without its terminator.
  void text(const char *p, size_t n) { put(p, n, true); }
  void u8(uint8_t v) { bytes(&v, 1); }
  void u16(uint16_t v) { be(v, 2); }
  void u32(uint32_t v) { be(v, 4); }
  void u64(uint64_t v) { be(v, 8); }
  void flush() {
    if (used_) out_.write(buf_, uint32_t(used_));
    used_ = 0;
  }

 private:
  void put(const void *p, size_t n, bool text) {
    const uint8_t *s = static_cast<const uint8_t *>(p);
    while (n) {
      // A full buffer is emptied before more is copied, so k below is at least 1 and the loop
      // advances. With 4090 bytes used, a 10-byte name puts 6 in, flushes the 4096, then puts in
      // the last 4.
      if (used_ == sizeof buf_) flush();
      size_t k = n < sizeof buf_ - used_ ? n : sizeof buf_ - used_;
      if (text)
        dbgrewts_write_text_string(buf_ + used_, reinterpret_cast<const char *>(s), uint32_t(k));
      else
        memcpy(buf_ + used_, s, k);
      used_ += k;
      s += k;
      n -= k;
    }
  }
  void be(uint64_t v, uint32_t w) {
    uint8_t b[8];
    put_be(b, v, w);
    bytes(b, w);
  }
  Out out_;
  uint8_t buf_[DBGREE_BLOCK];
  size_t used_ = 0;
};

uint16_t name_len(dbgc *ctx, const char *what, const char *name) {
  // A null name counts as empty; put() never touches its pointer when the length is 0. The limit
  // of 30 also lets put_header store a relation name's length in a single byte.
  size_t n = name ? strlen(name) : 0;
  if (n > DBGREE_NAME_MAX) limit(ctx, what, n, DBGREE_NAME_MAX);
  return uint16_t(n);
}

uint16_t rd_u16(const In &in) {
  uint8_t b[2];
  in.read(b, 2);
  return uint16_t(get_be(b, 2));
}

// Reads and drops n bytes.
void skip(const In &in, uint32_t n) {
  // Goes through read rather than a seek, so a file that ends inside the dropped bytes still
  // raises.
  uint8_t b[512];
  while (n) {
    uint32_t k = n < sizeof b ? n : uint32_t(sizeof b);
    in.read(b, k);
    n -= k;
  }
}

// A name of at most DBGREE_NAME_MAX bytes into out (size DBGREE_NAME_MAX+1).
void rd_name(const In &in, const char *what, uint32_t n, char *out) {
  // The length comes from the file, so it is checked before it sizes the read into tmp.
  if (n > DBGREE_NAME_MAX) limit(in.ctx, what, n, DBGREE_NAME_MAX);
  // Zeroed and one byte longer than the longest name, so the copy is terminated at any accepted
  // length. With a null out the name is still checked and consumed, which keeps the stream at the
  // next item.
  char tmp[DBGREE_NAME_MAX + 1] = {};
  if (n) in.read(tmp, n);
  if (out) memcpy(out, tmp, sizeof tmp);
}

}  // namespace

extern "C" {

void dbgree_write(dbgc *ctx, filedesc *fd, const void *buf, uint32_t len) {
  uint32_t n = len;
  // A failed append is reported as 0 bytes written; one that succeeds but writes less is reported
  // below with its real count.
  if (!dbgrfasf_append_stream_file(ctx, fd, buf, &n))
    kgesec2(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_SHORTWRITE, KGE_NUM(len), KGE_NUM(0));
  if (n != len) kgesec2(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_SHORTWRITE, KGE_NUM(len), KGE_NUM(n));
}

void dbgree_read(dbgc *ctx, filedesc *fd, void *buf, uint32_t len) { In{ctx, fd, nullptr}.read(buf, len); }

void dbgreewb_write_bytes(dbgc *ctx, dbgreexst *st, const void *buf, uint32_t len) {
  dbgree_write(ctx, &st->fd, buf, len);
}

void dbgrewts_write_text_string(void *dst, const char *text, uint32_t len) {
  if (len) memcpy(dst, text, len);
}

void dbgreirf_imp_read_file(dbgc *ctx, dbgreimst *st, void *buf, uint32_t *len) {
  uint8_t *p = static_cast<uint8_t *>(buf);
  uint32_t want = *len, got = 0;
  while (got < want) {
    // Bytes rdpos up to rdlen are still unread, and equal values mean there are none, so both must
    // start out equal. With 6 bytes left and 10 wanted, the loop copies 6, refills, then copies 4.
    if (st->rdpos == st->rdlen) {
      st->rdpos = 0;
      st->rdlen = read_upto(ctx, &st->fd, st->rd, uint32_t(sizeof st->rd));
      // An empty refill is the end of the file. The loop stops with got below want, and the caller
      // decides whether that is an error.
      if (st->rdlen == 0) break;
    }
    uint32_t k = st->rdlen - st->rdpos;
    if (k > want - got) k = want - got;
    memcpy(p + got, st->rd + st->rdpos, k);
    st->rdpos += k;
    got += k;
  }
  *len = got;
}

void dbgreitf_imp_tell_file(dbgc *ctx, dbgreimst *st, seekloc *at) {
  // A position from the start: the bytes read ahead lie just before it.
  if (!dbgrftf_tell_file(ctx, &st->fd, at)) kgerse(ctx->gp);
  // If 65536 bytes were read ahead and 100 consumed, the file stands at 65536 and 65436 are
  // unread, so the import's position is 100.
  at->offset -= st->rdlen - st->rdpos;
}

void dbgreisf_imp_seek_file(dbgc *ctx, dbgreimst *st, const seekloc *at) {
  // The bytes read ahead belong to the old position; if they were kept, the next read would return
  // them instead of those at the new one.
  st->rdpos = st->rdlen = 0;
  if (!dbgrfssf_seek_stream_file(ctx, &st->fd, at)) kgerse(ctx->gp);
}

void dbgrects_convert_text_string(dbgc *, char *, uint16_t *) {}

uint16_t dbgree_encode(dbgc *ctx, uint32_t type, const void *v, uint16_t len, uint8_t *out,
                       const char *tag) {
  // Integers take their width from the type alone and len is not consulted, so v must point at 4
  // or 8 readable bytes. memcpy lets v have any alignment.
  if (uint32_t w = int_width(type)) {
    uint64_t x = 0;
    if (w == 8) {
      memcpy(&x, v, 8);
    } else {
      uint32_t y;
      memcpy(&y, v, 4);
      // Widening through an unsigned value leaves the low 32 bits alone: a signed -1 is written as
      // FF FF FF FF and get_row restores the same bits.
      x = y;
    }
    put_be(out, x, w);
    return uint16_t(w);
  }
  if (type == DBGRM_T_JTIM) {
    ldidate d;
    memcpy(&d, v, sizeof d);
    size_t alen = 0;
    if (int32_t rc = LdiDateToArray(&d, out, DBGREE_TIM_ARRAY, 0, 9, &alen, 0))
      kgesin(ctx->gp, dbgc_fac(ctx), tag, 1, KGE_NUM(uint64_t(int64_t(rc))));
    return uint16_t(alen);
  }
  if (type == DBGRM_T_BFILE) {
    // A record whose BFILE field holds only the location and position
    // (808 bytes) has its next field where a handle keeps its magic word:
    // such a value is a valid handle, not a damaged one.
    filehdl fh;
    // Cleared first because a value shorter than the handle fills only its front; the rest must be
    // zero, not stack content.
    memset(&fh, 0, sizeof fh);
    memcpy(&fh, v, len < sizeof fh ? len : sizeof fh);
    if (fh.magic != DBGRF_FH_VALID && fh.magic != DBGRF_FH_NULL) fh.magic = DBGRF_FH_VALID;
    char text[DBGRF_BFILE_BUF + 1] = {};
    uint32_t bl = 0;
    if (!dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_TO_TEXT, &fh, text) ||
        !dbgrfbfs_bfile_size(ctx, text, 0, &bl))
      kgerse(ctx->gp);
    // Checked before the copy into out. get_row refuses a locator whose last byte isn't zero, so
    // this length has to include the terminator.
    if (bl > DBGREE_BFILE_MAX) limit(ctx, "BFILE value", bl, DBGREE_BFILE_MAX);
    memcpy(out, text, bl);
    return uint16_t(bl);
  }
  if (len > DBGREE_VALUE_MAX) limit(ctx, "value length", len, DBGREE_VALUE_MAX);
  if (type == DBGRM_T_TEXT)
    dbgrewts_write_text_string(out, static_cast<const char *>(v), len);
  else
    memcpy(out, v, len);
  return len;
}

}  // extern "C"

namespace {

void put_header(const Out &out, int repair, const char *name, uint32_t nfields, uint32_t relver,
                const dbgree_fdef *fields, uint16_t keycount, const dbgree_kdef *keys) {
  dbgc *ctx = out.ctx;
  uint16_t n = name_len(ctx, "relation name length", name);
  // The reader refuses the same counts, and 70 fits the single byte written below. A repair header
  // carries no field count, so it skips the check.
  if (!repair && (nfields == 0 || nfields > DBGREE_MAX_FIELDS))
    limit(ctx, "field count", nfields, DBGREE_MAX_FIELDS);
  {
    Block b(out);
    b.u16(repair ? DBGREE_VER_REPAIR : DBGREE_VER_FULL);
    b.u8(uint8_t(n));
    b.text(name, n);
    if (!repair) {
      b.u8(uint8_t(nfields));
      b.u32(relver);
    }
    // The first part is written before the fields and keys are examined. An error raised further
    // down therefore leaves a partial header in the file.
    b.flush();
  }
  if (repair) return;
  {
    Block b(out);
    uint8_t val[DBGREE_VALUE_MAX];
    for (uint32_t i = 0; i < nfields; ++i) {
      const dbgree_fdef &f = fields[i];
      uint16_t m = name_len(ctx, "field name length", f.name);
      uint16_t d = 0;
      // Without both a pointer and a length, d stays 0: the field gets a zero length and no value
      // bytes, and val is never read.
      if (f.surr && f.surrlen) {
        if (f.type < 1 || f.type > DBGRM_T_BFILE)
          kgesin(ctx->gp, dbgc_fac(ctx), "dbgree_export_relation_3", 2, KGE_NUM(i), KGE_NUM(f.type));
        d = dbgree_encode(ctx, f.type, f.surr, f.surrlen, val, "dbgree_export_relation_1");
      }
      // This order is what get_header reads back, so the two must change together. A field named
      // ID without a value takes 1 + 2 + 2 + 2 + 1 + 2 = 10 bytes.
      b.u8(f.type);
      b.u16(f.size);
      b.u16(m);
      b.text(f.name, m);
      b.u8(f.nullable ? 1 : 0);
      b.u16(d);
      b.bytes(val, d);
    }
    b.flush();
  }
  Block b(out);
  b.u16(keycount);
  // All four slots are written whatever keycount says, so keys must have four entries. With every
  // slot empty this part is 10 bytes: the count and four markers.
  for (uint32_t s = 0; s < DBGREE_KEY_SLOTS; ++s) {
    const dbgree_kdef &k = keys[s];
    if (k.slot == DBGREE_KEY_EMPTY) {
      b.u16(DBGREE_KEY_EMPTY);
      continue;
    }
    if (k.nfld > DBGREE_MAX_KEY_FIELDS) limit(ctx, "key field count", k.nfld, DBGREE_MAX_KEY_FIELDS);
    uint16_t kn = name_len(ctx, "key name length", k.name);
    b.u16(k.slot);
    b.u16(k.nfld);
    for (uint32_t j = 0; j < k.nfld; ++j) b.u16(k.pos[j]);
    b.u16(kn);
    b.text(k.name, kn);
  }
  b.flush();
}

void put_seq(const Out &out, uint64_t seq) {
  uint8_t b[8];
  put_be(b, seq, 8);
  out.write(b, 8);
}

void put_row(const Out &out, uint32_t n, const uint32_t *types, const void *const *vals, const uint16_t *lens,
             uint8_t *buf) {
  dbgc *ctx = out.ctx;
  if (n > DBGREE_MAX_FIELDS) limit(ctx, "field count", n, DBGREE_MAX_FIELDS);
  size_t used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // The most this value's file form can take; a record's values always
    // fit, so only a damaged record is refused here.
    uint32_t most = !lens[i] ? 0
                    : int_width(types[i]) ? int_width(types[i])
                    : types[i] == DBGRM_T_JTIM ? uint32_t(DBGREE_TIM_ARRAY)
                    : types[i] == DBGRM_T_BFILE ? uint32_t(DBGREE_BFILE_MAX)
                    : lens[i];
    // The 2 is the length prefix. Testing the largest possible size before encoding keeps
    // dbgree_encode inside buf: at used = 8000, a 200-byte text needs 8202 and is refused.
    if (used + 2 + most > DBGREE_ROWBUF) limit(ctx, "row size", used + 2 + most, DBGREE_ROWBUF);
    uint16_t L = 0;
    // The value is encoded behind a two-byte gap, and the gap is filled afterwards because the
    // encoded length is only known then. A 4-byte integer 5 followed by a NULL gives 00 04 00 00
    // 00 05 00 00.
    if (lens[i]) L = dbgree_encode(ctx, types[i], vals[i], lens[i], buf + used + 2, "dbgree_harden_1");
    put_be(buf + used, L, 2);
    used += 2 + L;
  }
  out.write(buf, uint32_t(used));
}

void put_end(const Out &out) {
  uint8_t b[2];
  // The marker can't be mistaken for a row: it is 32767, while a value's length is at most 4096.
  put_be(b, DBGREE_END, 2);
  out.write(b, 2);
}

void get_header(const In &in, dbgree_hdr *hdr) {
  dbgc *ctx = in.ctx;
  memset(hdr, 0, sizeof *hdr);
  hdr->version = rd_u16(in);
  // The low byte is the format, the high byte the variant: 0x0204 is format 4, repair. Both
  // formats are accepted, but dbgree_has_seq is true only for 4.
  uint32_t fmt = hdr->version & 0xFF;
  if (fmt != 4 && fmt != 3)
    kgesec2(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_VERSION, KGE_NUM(hdr->version), KGE_NUM(4));
  uint8_t n;
  in.read(&n, 1);
  rd_name(in, "relation name length", n, hdr->name);
  // For a repair export nfields and types keep the zeros set above, so the caller must get the
  // field types elsewhere.
  if (dbgree_is_repair(hdr)) return;
  uint8_t f;
  in.read(&f, 1);
  // This bound also protects hdr->types, which has 70 entries indexed by the loop below.
  if (f == 0 || f > DBGREE_MAX_FIELDS) limit(ctx, "field count", f, DBGREE_MAX_FIELDS);
  hdr->nfields = f;
  skip(in, 4);  // relation version
  for (uint32_t i = 0; i < f; ++i) {
    uint8_t t;
    in.read(&t, 1);
    hdr->types[i] = t;
    skip(in, 2);  // size
    rd_name(in, "field name length", rd_u16(in), nullptr);
    skip(in, 1);  // nullable
    uint16_t d = rd_u16(in);
    if (d > DBGREE_VALUE_MAX) limit(ctx, "value length", d, DBGREE_VALUE_MAX);
    skip(in, d);
  }
}

void get_keys(const In &in) {
  // The count isn't needed to find the end, since the number of slots is fixed.
  skip(in, 2);  // key count
  for (uint32_t s = 0; s < DBGREE_KEY_SLOTS; ++s) {
    if (rd_u16(in) == DBGREE_KEY_EMPTY) continue;
    // Positions are two bytes each, so a key of 3 fields skips 6 bytes. An empty slot has nothing
    // after its marker, hence the continue above.
    skip(in, 2u * rd_u16(in));
    rd_name(in, "key name length", rd_u16(in), nullptr);
  }
}

uint64_t get_seq(const In &in) {
  uint8_t b[8];
  in.read(b, 8);
  return get_be(b, 8);
}

int get_row(const In &src, uint32_t n, const uint8_t *types, const uint16_t *sizes, uint8_t *buf, void **vals,
            uint16_t *lens) {
  dbgc *ctx = src.ctx;
  if (n > DBGREE_MAX_FIELDS) limit(ctx, "field count", n, DBGREE_MAX_FIELDS);
  uint8_t in[DBGREE_VALUE_MAX];
  size_t used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t L = rd_u16(src);
    // Tested before the length limit, which would otherwise refuse the marker. It is recognised
    // only in place of a row's first length; later in a row the same number is an error.
    if (i == 0 && L == DBGREE_END) return 0;
    // Set before the zero test so that a NULL leaves a null pointer and length 0 rather than the
    // previous row's entry.
    vals[i] = nullptr;
    lens[i] = 0;
    if (L == 0) continue;
    if (L > DBGREE_VALUE_MAX) limit(ctx, "value length", L, DBGREE_VALUE_MAX);
    uint32_t type = types[i], size = sizes[i];
    // What the value takes in the row buffer, and its length after import.
    uint32_t room, outlen;
    if (uint32_t w = int_width(type)) {
      if (L != w) limit(ctx, "integer length", L, w);
      room = outlen = w;
    } else if (type == DBGRM_T_JTIM) {
      if (L > DBGREE_TIM_ARRAY) limit(ctx, "timestamp length", L, DBGREE_TIM_ARRAY);
      room = outlen = sizeof(ldidate);
    } else if (type == DBGRM_T_BFILE) {
      if (L > DBGREE_BFILE_MAX) limit(ctx, "BFILE value", L, DBGREE_BFILE_MAX);
      // The two differ here: the whole handle is stored in the buffer, but the length reported for
      // the record is the fixed 808. That is also why the size check below leaves this type out.
      room = sizeof(filehdl);
      outlen = DBGREE_BFILE_RECLEN;
    } else if (type == DBGRM_T_TEXT) {
      // Cut to what the field holds: its size less the terminator.
      uint32_t most = size ? size - 1 : 0;
      // A field of size 31 keeps at most 30 bytes, so a 40-byte text is cut to 30 and passes the
      // size check below. No terminator is added; the length in lens marks the end.
      room = outlen = L < most ? L : most;
    } else {
      // Types without a case of their own are copied as raw bytes and must fit the field's size.
      room = outlen = L;
    }
    if (outlen > size && type != DBGRM_T_BFILE) limit(ctx, "value length", L, size);
    // Rounds up to the next multiple of 4, so 5 becomes 8. The padding counts towards the row
    // limit tested next.
    used = (used + 3) & ~size_t(3);
    if (used + room > DBGREE_ROWBUF) limit(ctx, "row size", used + room, DBGREE_ROWBUF);
    // Reads all L bytes even when a text will be cut, because the next length starts right after
    // them.
    src.read(in, L);
    // L is at least 1 here, as zero lengths were handled above. The converter takes a plain string
    // without a length, so the terminator must lie within the bytes just read.
    if (type == DBGRM_T_BFILE && in[L - 1] != 0) limit(ctx, "BFILE value without its end", L, L);
    uint8_t *out = buf + used;
    if (uint32_t w = int_width(type)) {
      uint64_t x = get_be(in, w);
      if (w == 8) {
        // Slots are only 4-byte aligned, so an 8-byte integer is copied in rather than stored
        // through a pointer.
        memcpy(out, &x, 8);
      } else {
        uint32_t y = uint32_t(x);
        memcpy(out, &y, 4);
      }
    } else if (type == DBGRM_T_JTIM) {
      // A shorter array is padded: the date module never reads past it.
      uint8_t arr[DBGREE_TIM_ARRAY] = {};
      memcpy(arr, in, L);
      ldidate d;
      if (int32_t rc = LdiDateFromArray(arr, LDI_TSTZ, 9, 0, &d, 0))
        kgesin(ctx->gp, dbgc_fac(ctx), "dbgreir_import_relation_1", 1, KGE_NUM(uint64_t(int64_t(rc))));
      memcpy(out, &d, sizeof d);
    } else if (type == DBGRM_T_BFILE) {
      filehdl fh;
      if (!dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_FROM_TEXT, &fh, reinterpret_cast<char *>(in)))
        kgerse(ctx->gp);
      memcpy(out, &fh, sizeof fh);
    } else {
      memcpy(out, in, room);
      if (type == DBGRM_T_TEXT) {
        uint16_t tl = uint16_t(outlen);
        dbgrects_convert_text_string(ctx, reinterpret_cast<char *>(out), &tl);
        // A conversion may change the length but must stay within the room reserved, since the
        // next value starts right behind it.
        if (tl > room) limit(ctx, "value length", tl, room);
        outlen = tl;
      }
    }
    // Points into buf, so the row is valid only until the next call with the same buffer.
    vals[i] = out;
    lens[i] = uint16_t(outlen);
    // Advances by the space taken, not by outlen, which can be different for a file handle or a
    // converted text.
    used += room;
  }
  return 1;
}

}  // namespace

extern "C" {

void dbgree_put_header(dbgc *ctx, filedesc *fd, int repair, const char *name, uint32_t nfields,
                       uint32_t relver, const dbgree_fdef *fields, uint16_t keycount,
                       const dbgree_kdef *keys) {
  put_header(Out{ctx, fd, nullptr}, repair, name, nfields, relver, fields, keycount, keys);
}
void dbgree_put_seq(dbgc *ctx, filedesc *fd, uint64_t seq) { put_seq(Out{ctx, fd, nullptr}, seq); }
void dbgree_put_row(dbgc *ctx, filedesc *fd, uint32_t n, const uint32_t *types,
                    const void *const *vals, const uint16_t *lens, uint8_t *buf) {
  put_row(Out{ctx, fd, nullptr}, n, types, vals, lens, buf);
}
void dbgree_put_end(dbgc *ctx, filedesc *fd) { put_end(Out{ctx, fd, nullptr}); }
void dbgree_get_header(dbgc *ctx, filedesc *fd, dbgree_hdr *hdr) { get_header(In{ctx, fd, nullptr}, hdr); }
void dbgree_get_keys(dbgc *ctx, filedesc *fd) { get_keys(In{ctx, fd, nullptr}); }
uint64_t dbgree_get_seq(dbgc *ctx, filedesc *fd) { return get_seq(In{ctx, fd, nullptr}); }
int dbgree_get_row(dbgc *ctx, filedesc *fd, uint32_t n, const uint8_t *types, const uint16_t *sizes,
                   uint8_t *buf, void **vals, uint16_t *lens) {
  return get_row(In{ctx, fd, nullptr}, n, types, sizes, buf, vals, lens);
}

}  // extern "C"

// The export's and the import's own steps: every byte through the state.
void dbgree_put_header(dbgc *ctx, dbgreexst *st, int repair, const char *name, uint32_t nfields, uint32_t relver,
                       const dbgree_fdef *fields, uint16_t keycount, const dbgree_kdef *keys) {
  put_header(Out{ctx, &st->fd, st}, repair, name, nfields, relver, fields, keycount, keys);
}
// These overloads stand outside extern "C" because only one function of a given name can have C
// linkage.
void dbgree_put_seq(dbgc *ctx, dbgreexst *st, uint64_t seq) { put_seq(Out{ctx, &st->fd, st}, seq); }
void dbgree_put_row(dbgc *ctx, dbgreexst *st, const void *const *vals, const uint16_t *lens) {
  // The field count comes from the state's iterator and the types from its saved codes, so both
  // must be set before the first row is written.
  put_row(Out{ctx, &st->fd, st}, st->itcx.fcnt, st->types, vals, lens, st->row);
}
void dbgree_put_end(dbgc *ctx, dbgreexst *st) { put_end(Out{ctx, &st->fd, st}); }
void dbgree_get_header(dbgc *ctx, dbgreimst *st, dbgree_hdr *hdr) { get_header(In{ctx, &st->fd, st}, hdr); }
void dbgree_get_keys(dbgc *ctx, dbgreimst *st) { get_keys(In{ctx, &st->fd, st}); }
uint64_t dbgree_get_seq(dbgc *ctx, dbgreimst *st) { return get_seq(In{ctx, &st->fd, st}); }
int dbgree_get_row(dbgc *ctx, dbgreimst *st, uint32_t n, const uint8_t *types, const uint16_t *sizes, void **vals,
                   uint16_t *lens) {
  // Rows are decoded into the state's own buffer, so each call overwrites the values that the
  // previous row's vals point to.
  return get_row(In{ctx, &st->fd, st}, n, types, sizes, st->row, vals, lens);
}

