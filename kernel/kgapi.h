// What the layers above use of the kernel layer: its module headers (the
// error model and its records, the generic contexts, the heap manager and
// the heap stack's fast paths, generic algorithms, timestamps, streams with
// the compact stream, the stream cache and the file stream, segmented
// arrays, the intrusive hash table, the generic list and the call-stack
// trace of a generic context). The rest of the kernel's headers are its
// own; kernel/kg_up.h declares the calls into the layers above.
#ifndef QUILL_KERNEL_KGAPI_H
#define QUILL_KERNEL_KGAPI_H

#include "kernel/kgdsg.h"
#include "kernel/kge.h"
#include "kernel/kgedef.h"
#include "kernel/kgg.h"
#include "kernel/kgghte.h"
#include "kernel/kggsl.h"
#include "kernel/kgh.h"
#include "kernel/kghsc.h"
#include "kernel/kghsfs.h"
#include "kernel/kghsrs.h"
#include "kernel/kghssc.h"
#include "kernel/kghssg.h"
#include "kernel/kghstk.h"
#include "kernel/kgsm.h"
#include "kernel/kgstm.h"

#endif
