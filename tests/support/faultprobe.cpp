#include "support/faultprobe.h"

#include "osd/slrac.h"

// The OS layer's safe-access probe answers; it catches the fault with its
// own long jump, over no frame of ours.
namespace qt {

int read_faults(const volatile char *p) { return slrac(const_cast<const char *>(p), 1) ? 1 : 0; }

int write_faults(volatile char *p) {
  if (slwac(const_cast<char *>(p), 1)) return 1;
  *p = 1;
  return 0;
}

}  // namespace qt
