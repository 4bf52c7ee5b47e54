// The viewer's table of command interpreter services: empty until the
// interpreter fills it (diag/interpreter/dbgvcix.cpp).
#include "diag/viewer/dbgvfx.h"

dbgvfci dbgvf_ci = {};
