// Whether touching a byte faults (SIGSEGV or SIGBUS), for tests of page
// protection and guard bands.
#ifndef QUILL_TESTS_SUPPORT_FAULTPROBE_H
#define QUILL_TESTS_SUPPORT_FAULTPROBE_H

namespace qt {

// 1 when reading the byte at p faults, else 0.
int read_faults(const volatile char *p);
// 1 when writing 1 to the byte at p faults, else 0 (the byte is then 1).
int write_faults(volatile char *p);

}  // namespace qt

#endif
