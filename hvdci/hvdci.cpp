// hvdci: the repository's command interpreter as a program of its own.
#include "diag/interpreter/dbgvci.h"

int main(int argc, char **argv) {
  dbgvci_set_program();
  return dbgvci_main_int(nullptr, nullptr, 0, argc, argv, nullptr, 0);
}
