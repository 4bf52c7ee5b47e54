// File-name format expansion: a user's format with %-codes becomes a file
// name, the codes filled from a request that describes the file written.
#ifndef QUILL_OSD_SLGPN_H
#define QUILL_OSD_SLGPN_H

#include <cstddef>
#include <cstdint>

#include "platform/nls/lx.h"
#include "platform/runtime/slrt.h"

extern "C" {

// Indicator words: 0 when the value is present, -1 when it is not.
enum { SLGPN_PRESENT = 0, SLGPN_ABSENT = -1 };
enum { SLGPN_MAXNAME = 512, SLGPN_BUFSIZE = 513 };

struct slgpnreq {
  const char *fmt;        // the format
  int32_t p;              // %p; for a data-file copy also: nonzero names it with %I
  uint32_t s;             // %s; also the first two %u characters
  uint32_t t;             // %t; also the last six %u characters
  uint32_t c;             // %c
  const char *devtype;    // device type, or null
  int32_t Y, M, D;        // %Y, %M, %D
  uint32_t I;             // %I
  const char *name;       // %d and %n, or null
  int32_t q;              // %q
  uint32_t f;             // %f
  int32_t find;
  const char *N;          // %N
  int32_t Nind;
  const char *e;          // %e
  int32_t eind;
  uint32_t h;             // %h
  int32_t hind;
  uint32_t copy;          // nonzero: the file is a copy, not a piece
  const char *b;          // %b path, or null
  uint32_t a;             // %a
  lxlhd *lang;            // language of format and texts
  lxglo *glo;
};

// Defaults for %U, and what %T and %F stand for.
extern const char slgpn_bpUtr[];    // a piece
extern const char slgpn_arUtr[];    // archived log copy
extern const char slgpn_cfUtr[];    // control file copy
extern const char slgpn_dfUtr[];    // data file copy named with %I
extern const char slgpn_newUtr[];   // data file copy
extern const char slgpn_Ttr[];
extern const char slgpn_Ftr[];
extern const char slgpn_32tt[];     // base-32 digits

// Returns 0 with the name in buf (SLGPN_BUFSIZE bytes) and its length in
// *outlen; 1 too long, 2 a code without a value here or not allowed with %F,
// 3 %b names nothing, -1 the request cannot be served.
int slgpn(slos *err, const slgpnreq *req, char *buf, size_t *outlen);

}  // extern "C"

#endif
