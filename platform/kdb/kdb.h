// Data-block routines: the bodies (4076 bytes after the 20-byte page
// header) of data, key and free pages of relation files.
//
// Body layout (offsets from the body start; page offset = body offset + 20):
//    0  4  transaction-header word          4  4  object id (ktbbhoid)
//    8  4  stamp, low                       12 2  stamp, high
//   16  1  n, transaction slots             18 1  flags (0x20: an extension
//          follows the slots; the u16 at 24 + 24n + 4 is its length - 8)
//   20  4  tag                              24 24n transaction slots
//   D = 24 + 24n (+ extension): the data header (14 bytes, or the
//   extended form), the table directory ({i16 first entry, i16 count} per
//   table), the row directory (i16 row offsets from D; an entry below the
//   end of free space is no row), free space, then the rows up to the end.
//
// Rows: a head of kdrhln[flag] bytes (flag, lock, column count, then zero
// bytes; heads with bit 0x80 other than 0xAF keep a u16 member count at
// offset 3), then per column a length prefix and its bytes: 0..250 one
// byte, longer 0xFE and a u16; 0xFF is a NULL column.
//
// Bodies are outside bytes (a page's checksum is no proof): every routine
// stays inside the body and answers a damaged one with its failure value.
// kdbdhoff is the gate of the routines that get a data header alone: it
// answers the offset only when the tables, the row directory and every
// row a live entry names lie inside the body, else 0 (no data header sits
// there). Those routines read no further than KDB_BODY - 24 bytes from the
// header, and kdrrea2/kdr9ir2gtl decode only rows a live entry names.
#ifndef QUILL_PLATFORM_KDB_KDB_H
#define QUILL_PLATFORM_KDB_KDB_H

#include <cstddef>
#include <cstdint>

extern "C" {

// KDB_DUMP_MAX: the text a dump of one body writes at most (then a line
// "dump cut at 65536 bytes").
enum { KDB_BODY = 4076, KDR_MAXCOLS = 255, KDR_LONGCOL = 250, KDB_DUMP_MAX = 65536 };
enum : uint8_t { KDR_NULLCOL = 0xFF, KDR_LONGMARK = 0xFE };

// Memory callbacks (scratch copies) and the print callback of check and
// dump (one line, no newline).
struct kdbmcb {
  void *ctx;
  void *(*alloc)(void *ctx, size_t size);
  void (*free)(void *ctx, void *mem);
};
typedef void (*kdbprt)(void *ctx, const char *line);

// A decoded row head.
// A moved row (flag bit 0x08 without 0x20) keeps its head's address; a
// row that continues elsewhere (flag bit 0x04 clear) keeps the next
// address. Both sit at the end of the head, the head address first.
struct kdrhd {
  uint8_t flag;
  uint8_t lock;
  uint8_t cc;        // column count
  uint8_t hlen;      // kdrhln[flag]
  uint16_t mcnt;     // member count (heads that keep one)
  uint32_t hpage = 0;
  int16_t hslot = 0;
  uint32_t npage = 0;
  int16_t nslot = 0;
};

extern const uint8_t kdrhln[256];

// Formats an empty body: n transaction slots and an empty data header.
void ktb4frm(uint8_t *body, uint32_t nitl, uint32_t size);
// Offset of the data header in the body (0 for a damaged body, see
// above), and its length.
uint32_t kdbdhoff(const uint8_t *body);
uint32_t kdbdhlen(const uint8_t *dh);

// Decodes a row: its head, and up to maxcols (0: KDR_MAXCOLS) columns into
// cols/lens with bit i of nulls set for a NULL column (each may be null).
// *rowlen gets the row length when given. Returns the column count, or -1
// (head zeroed, length 0, the columns before the damage decoded) for a
// damaged row or, with a data header, a row no live entry names. Without a
// data header the row is a caller's buffer of at most KDB_BODY bytes.
int32_t kdrrea2(const uint8_t *dh, const uint8_t *row, kdrhd *head, uint32_t maxcols, const uint8_t **cols,
                uint16_t *lens, uint8_t *nulls, uint32_t *rowlen, int32_t unused1, int32_t unused2);
void kdrrrh2(const uint8_t *row, kdrhd *head, int32_t unused1, int32_t unused2);
// Writes a row (head->flag, lock, cc columns; nulls[i] nonzero or a null
// column pointer makes column i NULL) and returns its length.
uint32_t kdrwri(uint8_t *pos, const kdrhd *head, int32_t unused, const uint8_t *const *cols, const uint16_t *lens,
                const uint8_t *nulls);
// Rewrites a row as a head alone (no columns): the row is then
// kdrhln[head->flag] bytes long.
void kdrwrih(uint8_t *row, const kdrhd *head, int32_t unused);
// Length of a row (0 when damaged); the second form for rows under an
// extended header, 0 also for a row no live entry names.
uint32_t kdr9igtl(const uint8_t *row, int32_t unused);
uint32_t kdr9ir2gtl(const uint8_t *dh, const uint8_t *row, int32_t unused);
// Adds delta to the u16 member count at offset off of a row; the new
// count, or -1 when the row head holds no count there.
int32_t kdrsrc(uint8_t *row, uint32_t off, int32_t delta);
// Length of a row written with these columns (a NULL length is ignored).
uint32_t kdrrsz(uint8_t flag, uint32_t cc, const uint16_t *lens, const uint8_t *nulls);

// Directory routines; on a damaged directory kdbfrt answers 0, kdbfri -1.
int32_t kdbfrt(const uint8_t *dh, int32_t table);
int32_t kdbfri(const uint8_t *dh, int32_t table, int32_t unused);
// Makes the directory entry of slot (creating the tables up to table);
// 0, or nonzero when the entry does not fit or the slot is not the next one
// (1 for a damaged body).
int32_t kdb4mpe0(uint8_t *body, int32_t table, int32_t slot, int32_t u1, int32_t u2, uint32_t size,
                 const kdbmcb *mcb, int32_t u3, uint8_t *scratch);
// Removes the rows of the slots; 0, or 1 with *bad the slot that has no row
// (or is named twice), or 2 with *bad -1 for a damaged directory.
int32_t kdb4mrd(uint8_t *dh, int32_t table, const int16_t *slots, int32_t count, int32_t *bad);
// Packs the rows against the body end. With slot >= 0 the row of that slot
// of the table is left out (it is about to be rewritten). The scratch page
// (KDB_BODY bytes) or, when null, memory from mcb holds the copy. 0 or a
// code (1 for a damaged body, which is left as it was).
int32_t kdb4cpss(uint8_t *body, int32_t table, int32_t slot, uint32_t size, const kdbmcb *mcb, int32_t u1,
                 uint8_t *scratch);
// Checks a body; 0 when sound, else a code, with a line printed.
int32_t kdb4chk1(const uint8_t *body, int32_t u1, int32_t u2, uint32_t size, void *cbctx, const kdbmcb *mcb,
                 kdbprt print);
// Dumps a body as text lines: each row once, at most KDB_DUMP_MAX bytes.
void kdb4dmp(const uint8_t *body, int32_t u1, uint32_t size, void *cbctx, kdbprt print);

// Compares two key images field by field (shorter values first, NULL
// after every value); images longer than len bytes are cut there.
int32_t kdk4cml(const uint8_t *a, const uint8_t *b, uint32_t len);

}  // extern "C"

// For a body the caller proved sound with kdbdhoff or kdb4chk1 and has
// changed since only through these routines: its rows are not walked
// again. The tables and the directory are still bounded, so a body that
// is not sound is refused (0 / 1 / a code) rather than read past its end.
namespace kdb {
// The data header's counts, taken before a change.
struct Counts {
  int nrow, fsbo, fseo, avsp, tosp;
};
uint32_t dhoff_sound(const uint8_t *body);
// Decodes a live row of such a body in one walk: its head (as kdrrrh2 gives
// it) and exactly want columns (at most KDR_MAXCOLS) into cols, lens and
// the bits of nulls, (want + 7) / 8 bytes of which are written; a column
// from the row's count on is NULL, with no bytes. room: the bytes from the
// row to the body's end, which bound the walk all the same. The column
// count, or -1 for a row that does not decode there (then every column is
// NULL, as after kdrrea2's -1).
int32_t read_sound(const uint8_t *row, uint32_t room, kdrhd *head, uint32_t want, const uint8_t **cols,
                   uint16_t *lens, uint8_t *nulls);
// kdb4mpe0 on a whole body without the walk of its rows.
int32_t make_entry_sound(uint8_t *body, int32_t table, int32_t slot);
Counts counts(const uint8_t *body);
// What an insert of one row of len bytes into slot could have broken in a
// body that was sound with the counts before: the directory and free-space
// bounds, the new row and its entry, and the counts. kdb4chk1's code, 0
// when sound.
int32_t check_insert(const uint8_t *body, int32_t table, int32_t slot, uint32_t len, const Counts &before);
}  // namespace kdb

#endif
