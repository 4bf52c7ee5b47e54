// Answers of the cluster store's JSON gateway, as the cluster clients read
// them: any bytes a peer sends must parse or be refused, never crash, and
// the fields the clients read must be safe to ask for on any tree.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/clqn/clqne.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  clqne::Json j;
  if (!j.parse(std::string(reinterpret_cast<const char *>(data), size))) return 0;
  // The walks the clients make over a range, a watch and a lease answer.
  (void)j["header"]["revision"].num();
  const clqne::Json &kvs = j["kvs"];
  for (size_t i = 0; i < kvs.items.size(); ++i) (void)clqne::unb64(kvs[i]["value"].text);
  (void)j["result"]["events"][size_t(0)]["kv"]["value"].text.size();
  (void)j["ID"].num();
  (void)j["TTL"].num();
  return 0;
}
