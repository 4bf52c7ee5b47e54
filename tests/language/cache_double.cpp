#include "cache_double.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

struct dbgc;

namespace lt {

CacheCalls &cacheCalls() {
  static CacheCalls c;
  return c;
}

namespace {
std::map<std::string, void *> &entries() {
  static std::map<std::string, void *> m;
  return m;
}
std::string keyOf(uint32_t kind, const void *key, uint32_t len) {
  return std::to_string(kind) + ":" + std::string(static_cast<const char *>(key), len);
}
bool gUsed = false;
}  // namespace

bool cacheIsDouble() { return gUsed; }

}  // namespace lt

extern "C" __attribute__((weak)) int dbgrfe_find_entry1(dbgc *, uint32_t kind, const void *key,
                                                        uint32_t keylen, void **value, int,
                                                        const char *, int *found) {
  lt::gUsed = true;
  lt::cacheCalls().finds++;
  auto it = lt::entries().find(lt::keyOf(kind, key, keylen));
  *value = it == lt::entries().end() ? nullptr : it->second;
  *found = it != lt::entries().end();
  if (*found) lt::cacheCalls().hits++;
  return 1;
}

extern "C" __attribute__((weak)) int dbgrce_create_entry1(dbgc *, uint32_t kind, const void *key,
                                                          uint32_t keylen, void *value, const char *,
                                                          int, void **displaced) {
  lt::gUsed = true;
  lt::cacheCalls().creates++;
  void *&slot = lt::entries()[lt::keyOf(kind, key, keylen)];
  if (displaced) *displaced = slot;
  slot = value;
  return 1;
}
