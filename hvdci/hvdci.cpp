// hvdci: the repository's command interpreter as a program of its own.
#include <malloc.h>

#include "diag/interpreter/dbgvciapi.h"

int main(int argc, char **argv) {
  // Heap extents come and go with every statement: a short-lived program
  // keeps what it freed instead of giving the top back and asking again.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_TOP_PAD, 1 << 20);
  dbgvci_set_program();
  return dbgvci_main_int(nullptr, nullptr, 0, argc, argv, nullptr, 0);
}
