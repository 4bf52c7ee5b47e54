// A harness's SOAP contexts, one per version ("1.1", "1.2"), over an XML
// context whose memory is plain malloc (red zones for every block).
#ifndef QUILL_FUZZ_DRIVER_FUZZSOAP_H
#define QUILL_FUZZ_DRIVER_FUZZSOAP_H

#include <cstdlib>

#include "client/xmlsoap.h"
#include "platform/xml/xml.h"

namespace fz {

inline void *soap_alloc(void *, size_t n) { return std::malloc(n ? n : 1); }
inline void soap_free(void *, void *p) { std::free(p); }

struct SoapCtx {
  TvkMem *mem = TvkMemInit(nullptr, soap_alloc, soap_free);
  XmlCtx *x = nullptr;
  xmlsoapctx *c[2] = {};
  SoapCtx() {
    int err = -1;
    x = XmlCreate(&err, "fuzz", "memory_context", mem, nullptr);
    if (!x) std::abort();
    const char *versions[2] = {"1.1", "1.2"};
    for (int i = 0; i < 2; ++i) {
      c[i] = XmlSoapCreateCtx(x, &err, this, "version", versions[i], nullptr);
      if (!c[i] || err) std::abort();
    }
  }
};

}  // namespace fz

#endif
