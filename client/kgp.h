// Type-driven structure printer: dumps client structures field by field
// from the client library's type table, probing every address before it is
// read and printing each (address, type) at most once per visited list.
#ifndef QUILL_CLIENT_KGP_H
#define QUILL_CLIENT_KGP_H

#include <cstddef>
#include <cstdint>

#include "client/kopd.h"
#include "kernel/kgapi.h"
#include "platform/kpcli/kpcli.h"

extern "C" {

// A visited-list entry: the address and the type code with the
// indentation it was met at.
struct kgpvis {
  const void *addr_kgpvis;
  uint32_t word_kgpvis;        // type code << 16 | indentation
};

enum : uint16_t { KGP_DECIMAL = 0, KGP_HEX = 1, KGP_BOTH = 2, KGP_RAW = 4 };
enum { KGP_OK = 0, KGP_MAXLEVEL = 6, KGP_BLANKS = 263 };

extern const char blank_char[KGP_BLANKS + 1];

kopdar *kgpinit(void);
void kgpterm(kopdar *list);
void *kgpAlloc(void *ctx, size_t size);
void kgpFree(void *ctx, void *mem);
int kgpprint(kopdar *list, const void *addr, uint16_t dty, uint8_t indent, uint16_t mode);
void kgpprthdr(void);
int kgpChkValidDTYandMode(uint16_t dty, uint16_t mode);
int kgpIsPtrInList(kopdar *list, const void *addr, uint16_t dty);
int kgpdumpstruct(kgsmp *out, const void *addr, uint16_t dty, uint8_t indent, uint16_t mode, kopdar *list);
int kgpprintfld(kgsmp *out, const void *addr, int64_t size, uint16_t dty, uint8_t indent, uint16_t mode,
                kopdar *list, uint32_t namelen);
void kgpprintdty(kgsmp *out, int64_t size, uint16_t dty, const void *addr, uint16_t mode, uint8_t indent);
void kgpmemdmp(kgsmp *out, const void *addr, uint32_t size, uint8_t indent, uint16_t mode);
int64_t kgpgsize(const ttctyp *type, const ttcfld *field, const void *addr);
int64_t kgpGetLength(uint16_t size, uint16_t dty, const void *addr);
// The descriptor of a type code, null when it has none or is out of range.
const ttctyp *kgpdesc(uint16_t dty);

}  // extern "C"

#endif
