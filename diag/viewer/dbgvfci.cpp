// The viewer's table of command interpreter services: empty until the
// interpreter fills it (diag/interpreter/dbgvcis_viewer.cpp).
#include "diag/viewer/dbgvf_up.h"

dbgvfci dbgvf_ci = {};
