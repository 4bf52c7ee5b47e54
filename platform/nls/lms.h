// Message files: one catalogue per facility, read at run time.
//
// A catalogue is a text file named after its facility in lower case with the
// extension "msg", looked for in this order:
//   1. $TALVEK_HOME/mesg/<facility>.msg   (the installed copy)
//   2. <build tree>/mesg/<facility>.msg   (copied from platform/messages)
// Its lines:
//   # comment                 (also blank lines)
//   facility DUD              (must name the facility asked for)
//   product KALVO             (must name the product asked for)
//   07217 text of message 7217, to the end of the line
// A text takes its arguments with %s (in order) or %N!s (argument N, the
// first is 0). The layer gives texts as written; the message formatter
// substitutes the arguments and reads \n, \t and the other escapes.
#ifndef QUILL_PLATFORM_NLS_LMS_H
#define QUILL_PLATFORM_NLS_LMS_H

#include <cstddef>
#include <cstdint>

#include "platform/nls/lx.h"

extern "C" {

// Handle status after each call.
enum {
  LMS_OK = 0,
  LMS_NOFILE = 1,    // lmsaicmt: no catalogue for the product and facility
  LMS_NOTFOUND = 2,  // lmsagbf: the number has no message
};

struct lmscat;   // a catalogue, shared by the process; its texts read at the first lookup
struct lmscache;

// The message-file handle, kept in a caller's area of sizeof(lmshd) bytes.
struct lmshd {
  uint32_t mgc_lmshd;            // set while open
  int32_t sts_lmshd;             // LMS_OK, LMS_NOFILE or LMS_NOTFOUND
  const lmscat *cat_lmshd;       // null when no catalogue was found
  lmscache *cache_lmshd;         // bound message cache, or null
  char fac_lmshd[16];            // facility, upper case
  char prod_lmshd[16];           // product, upper case
  char nf_lmshd[40];             // not-found text when no buffer is given
};

// Opens the catalogue of (product, facility) into the handle area. The
// handle is usable even without a catalogue (every number is then not
// found). Stores the status in *err when given; returns the handle, or null
// when no catalogue was found or an argument is missing.
lmshd *lmsaicmt(lmshd *hnd, int32_t zero, const char *product, const char *facility,
                int32_t mode, lxlhd *lang, lxglo *glo, int32_t *err, ...);

// Puts the text of a message number into buf (cut to size - 1 bytes and
// terminated; nothing written when size is 0) and returns buf. With buf
// null, returns the whole text, valid while the process lives (or, for a
// number without message, until the next call on the handle). A number
// without message sets the status LMS_NOTFOUND and gives the text
// "message N not found".
const char *lmsagbf(lmshd *hnd, uint32_t number, char *buf, size_t size);

// Closes the handle. Returns 0.
int32_t lmsatrm(lmshd *hnd);

// A message cache remembers where recent numbers sit in the catalogue, so
// that repeated lookups skip the search. Sets one up in a caller's area of
// size bytes (mode 1); returns 0, or 1 when the area is below LMS_CACHE_MIN.
enum { LMS_CACHE_MIN = 64 };
int32_t lmsacin(void *cache, size_t size, int32_t mode);
// Binds a cache made by lmsacin to an open handle. Returns 0, or 1.
int32_t lmsacbn(lmshd *hnd, void *cache, int32_t flags);

}  // extern "C"

#endif
