// Runtime library: calls of the diagnostic context (sldbgc.h): thread-safety
// service, thread-local keys, bounded case-insensitive string routines.
#include "platform/runtime/sldbgc.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {
struct sltssvc {
  uint32_t magic;
  std::atomic<uint32_t> users;
};
constexpr uint32_t SLTS_MAGIC = 0x534c5453;
sltssvc slts_service{SLTS_MAGIC, {0}};

inline int lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
}  // namespace

extern "C" {

sltsctx sltsini(void) {
  slts_service.users.fetch_add(1, std::memory_order_relaxed);
  return &slts_service;
}

int sltster(sltsctx ctx) {
  if (ctx != &slts_service) return -1;
  slts_service.users.fetch_sub(1, std::memory_order_relaxed);
  return 0;
}

uint32_t sltsusers(void) { return slts_service.users.load(std::memory_order_relaxed); }

int sltskyc(sltsctx, sltskey *key, sltskydtor dtor) {
  if (!key) return EINVAL;
  return pthread_key_create(key, dtor);
}

int sltskyg(sltsctx, sltskey *key, void **value) {
  if (!key || !value) return EINVAL;
  *value = pthread_getspecific(*key);
  return 0;
}

int sltskys(sltsctx, sltskey *key, void *value) {
  if (!key) return EINVAL;
  return pthread_setspecific(*key, value);
}

int sltskydestroy(sltsctx, sltskey *key) {
  if (!key) return EINVAL;
  return pthread_key_delete(*key);
}

int lstmclo(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int ca = lower(static_cast<unsigned char>(a[i]));
    int cb = lower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

char *lstmlo(char *dst, const char *src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = char(lower(static_cast<unsigned char>(src[i])));
  return dst;
}

size_t lstss(const char *buf, size_t buflen, const char *pat, size_t patlen) {
  if (patlen == 0) return 0;
  if (patlen > buflen) return buflen;
  for (size_t i = 0; i + patlen <= buflen; ++i)
    if (memcmp(buf + i, pat, patlen) == 0) return i;
  return buflen;
}

}  // extern "C"
