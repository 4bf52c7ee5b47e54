// Frames of the cluster synchronization client's socket protocol, as the
// stand-in daemon and the client decode them. Input: one frame body (code,
// counts, numbers, texts). A frame that decodes must encode back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/clqn/clqnp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > clqnp::kMaxFrame) return 0;
  clqnp::Msg m;
  if (!clqnp::decode(reinterpret_cast<const char *>(data), size, m)) return 0;
  std::string again = clqnp::encode(m);
  if (again.size() != size + 4 || memcmp(again.data() + 4, data, size) != 0) abort();
  return 0;
}
