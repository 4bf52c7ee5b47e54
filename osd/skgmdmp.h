// Realm dumps: the context, a handle's layout, segment ids and keys, the
// process map and the address-slot map written through the trace writer,
// and the segment list handed to the segment-dump writer.
#ifndef QUILL_OSD_SKGMDMP_H
#define QUILL_OSD_SKGMDMP_H

#include "osd/skgmrlm.h"
#include "osd/skgsd.h"

extern "C" {

int skgmdumprealm(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t level);
int sskgmdumprealm(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t level);
void skgmdmp(skgm_cx *ctx);
uint32_t skgmrtshi(slerc *e, skgm_cx *ctx, skgm_handle *h, skgsd_ent **out);
int skgmwtfpm(slerc *e, skgm_cx *ctx, skgm_handle *h, const char *dumpdir, skgsd_hdl **out);

}  // extern "C"

#endif
