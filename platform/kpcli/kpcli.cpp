#include "platform/kpcli/kpcli.h"

extern "C" {

const void *kpgsfp = nullptr;
const int16_t kpummalcrg = 0;

int kputzpinit(void *) { return 0; }
int kpushInit(void *) { return 0; }
size_t kpuhmcget(void *, int32_t, char *buf, size_t size) {
  if (buf && size) buf[0] = '\0';
  return 0;
}
int kpplcServerPooled(void *) { return 0; }
int kpplcSyncState(void *) { return 0; }
int kpeilcsRegister(void *) { return 0; }

}  // extern "C"
