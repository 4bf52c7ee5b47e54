// The plug-and-play profile client, the cluster resource interface and the
// configuration query, on the etcd cluster of the cluster synchronization
// client (same configuration, platform/clqn/clqne.h). Status 3: no store
// member answers.
#ifndef QUILL_PLATFORM_CLQN_CLSZPLN_H
#define QUILL_PLATFORM_CLQN_CLSZPLN_H

#include <cstddef>
#include <cstdint>

#include "platform/clqn/clqn.h"

extern "C" {

typedef struct clszplnh clszplnh;

enum : int32_t { CLSZPLN_NOT_SET = 5, CLSZPLN_SMALL = 6, CLSZPLN_DUPLICATE_VAL = 32 };

int32_t clszpln_Init(clszplnh **h, int32_t a, int32_t b, int32_t level, const uint32_t opts[11]);
void clszpln_Term(clszplnh *h);
// The value of item 1-3 into buf; 5 not set; 6 with len set when the value
// and its terminator do not fit in size bytes.
int32_t clszpln_dbmsGetItem(clszplnh *h, int32_t item, uint32_t size, char *buf, uint32_t *len);
int32_t clszpln_dbmsSetItem(clszplnh *h, clqnh *ch, int32_t item, uint32_t len, const char *value, int32_t *done);
const char *clszpln_getErrStr(int32_t status);

typedef struct clskrx_id clskrx_id;
typedef struct clskrx_list clskrx_list;
typedef struct clskrx_res clskrx_res;

size_t clskrx_ctxsize(void);
int32_t clskrx_init_api(void *ctx, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e);
int32_t clskrx_entity_id_create(void *ctx, const char *name, int32_t kind, clskrx_id **id);
int32_t clskrx_splist_create(void *ctx, clskrx_list **list);
int32_t clskrx_splist_append(clskrx_list *list, clskrx_id *id, uintptr_t zero);
int32_t clskrx_reslist_create(void *ctx, clskrx_list **list);
int32_t clskrx_stat2(clskrx_list *list, int32_t one, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d,
                     clskrx_list *result);
int32_t clskrx_reslist_first(clskrx_list *list, clskrx_res **res);
int32_t clskrx_res_get_attr(clskrx_res *res, const char *name, char **value);
int32_t clskrx_res_create(void *ctx, const char *name, clskrx_res **res);
int32_t clskrx_reslist_append(clskrx_list *list, clskrx_res *res);
int32_t clskrx_res_set_attr(clskrx_res *res, const char *name, const char *value);
int32_t clskrx_register_resource2(clskrx_list *in, uint32_t flags, uintptr_t a, uintptr_t b, clskrx_list *out);
int32_t clskrx_entity_id_destroy(void *ctx, clskrx_id **id);
int32_t clskrx_splist_destroy(clskrx_list **list);
int32_t clskrx_reslist_destroy(clskrx_list **list);
int32_t clskrx_term(void *ctx);

// The node's configuration type (3: NEXH, no profile service) into *type.
int32_t clsugetconf(void *lpmctx, int32_t zero, int32_t *type);

}  // extern "C"

#endif
