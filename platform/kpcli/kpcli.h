// Stand-in for the entries that the client library supplies to the client
// layer. The library itself lies outside this program; here every entry
// answers 0 (no service table of its own, memory-service index 0, start-ups
// that succeed, no message catalogue, no pooled servers).
#ifndef QUILL_PLATFORM_KPCLI_KPCLI_H
#define QUILL_PLATFORM_KPCLI_KPCLI_H

#include <cstddef>
#include <cstdint>

extern "C" {

// The library's service-function table (a kgsf); null here.
extern const void *kpgsfp;
// Byte offset of its extent callbacks in the memory-service table.
extern const int16_t kpummalcrg;

int kputzpinit(void *record);                 // time-zone start-up
int kpushInit(void *record);                  // shared-memory start-up
// Message catalogue of a handle: the text of number into buf; its length.
size_t kpuhmcget(void *handle, int32_t number, char *buf, size_t size);
int kpplcServerPooled(void *server);          // 1 when the server is pooled
int kpplcSyncState(void *handle);             // synchronises a pooled handle
// Registers the library's diagnostic definitions in a client context.
int kpeilcsRegister(void *dbgc);

// The structure printer's type table. A code below 63000 is its own index,
// a code from 63000 to 63057 is index code - 62414; a null entry has no
// descriptor.
enum : uint32_t {
  TTC_STRUCT = 0x4,            // type: printed field by field
  TTC_RAW = 0x100000,          // type: printed as raw memory; field: array
  TTC_KIND = 0xFF,             // field: its kind
  TTC_PTR = 18,                // kind: pointer to one value of its type
  TTC_COUNT = 3,               // kind: length of the field before it (also 4)
  TTC_BLOCK = 0x4000,          // field: pointer to a block
  TTC_SECRET = 0x80000,        // field: name and value masked
};
enum { TTCPIE_SIZE = 644, TTC_FIRST_HIGH = 63000, TTC_HIGH_BIAS = 62414, KPUHH_TYPES = 29,
       KPUHH_TYPE_OFF = 1 };   // handle-type byte in a handle's header
struct ttcfld {
  uint16_t dty_ttcfld;
  uint16_t size_ttcfld;
  uint32_t flags_ttcfld;
  uint32_t off_ttcfld;
  const char *name_ttcfld;
};
struct ttctyp {
  uint32_t flags_ttctyp;
  uint16_t sdty_ttctyp;        // code the value is walked under (TTC_STRUCT)
  uint16_t size_ttctyp;
  const char *name_ttctyp;
  uint8_t nfld_ttctyp;
  const ttcfld *fld_ttctyp;
};
extern const ttctyp *const ttcpie[TTCPIE_SIZE];
// Handle types 1 to 29: entry t - 1.
struct kpuhh {
  const char *name_kpuhh;
  uint16_t dty_kpuhh;          // structure type code of the handle type
};
extern const kpuhh hac_kpuhh[KPUHH_TYPES];

// Type codes of the client layer's own structures, and of a test structure
// (kpclits) with a counted array, a secret field and a pointer to its own type.
enum : uint16_t { TTC_ENV = 63014, TTC_SERVER = 63016, TTC_USER = 63011, TTC_ANYHDL = 63001,
                  TTC_PROCESS = 63057, TTC_TEST = 63050, TTC_TESTBLK = 63051 };
struct kpclits {
  uint32_t id;
  int16_t level;
  uint8_t flag;
  char token[8];               // secret
  int32_t vals[4];             // counted by nvals
  uint16_t nvals;
  kpclits *self;
  uint64_t big;
  char *block;                 // counted by blen
  uint32_t blen;
  char title[12];
};
// Field offsets of the client layer's records that the table describes;
// the client layer's tests hold them against its own headers.
enum { KPCLI_GL_STF = 80, KPCLI_GL_MDF = 120, KPCLI_GL_GLSTR = 136, KPCLI_HDL_ENV = 8, KPCLI_HDL_FLAGS = 16 };

}  // extern "C"

#endif
