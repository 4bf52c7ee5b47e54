// The kernel layer's generic contexts (kgsmp, kgsms, kgsmu) and the host's
// service-function table kgsf (kgsm.h).
#include "kernel/kgsm.h"

extern "C" {

// Expands the field lists of kgsm.h into one offset constant per field and three tables of type,
// name, size and offset, so a field added to a list appears in both without a change here.
#define KGSM_DEFINE_OFFSET(rec, name) const uint32_t name = uint32_t(offsetof(rec, name));
#define KGSMP_OFFSET(ctype, text, name) KGSM_DEFINE_OFFSET(kgsmp, name)
#define KGSMS_OFFSET(ctype, text, name) KGSM_DEFINE_OFFSET(kgsms, name)
#define KGSMU_OFFSET(ctype, text, name) KGSM_DEFINE_OFFSET(kgsmu, name)
// Constants are local to a file by default in C++; the extern declarations in the header make
// these visible elsewhere.
KGSMP_FIELDS(KGSMP_OFFSET)
KGSMS_FIELDS(KGSMS_OFFSET)
KGSMU_FIELDS(KGSMU_OFFSET)

#define KGSM_ROW(rec, text, name) \
  {text, #name, uint32_t(sizeof(static_cast<rec *>(nullptr)->name)), uint32_t(offsetof(rec, name))},
#define KGSMP_ROW(ctype, text, name) KGSM_ROW(kgsmp, text, name)
#define KGSMS_ROW(ctype, text, name) KGSM_ROW(kgsms, text, name)
#define KGSMU_ROW(ctype, text, name) KGSM_ROW(kgsmu, text, name)

const kgsmfv kgsmpfv[] = {KGSMP_FIELDS(KGSMP_ROW){nullptr, nullptr, 0, 0}};
const kgsmfv kgsmsfv[] = {KGSMS_FIELDS(KGSMS_ROW){nullptr, nullptr, 0, 0}};
const kgsmfv kgsmufv[] = {KGSMU_FIELDS(KGSMU_ROW){nullptr, nullptr, 0, 0}};

}  // extern "C"
