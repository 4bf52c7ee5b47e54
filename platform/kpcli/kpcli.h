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

}  // extern "C"

#endif
