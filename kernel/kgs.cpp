#include "kernel/kgs.h"

// A descriptor on a heap's allocation list may be an element or a large
// piece; both keep comment, state word and list link at the same places.
static_assert(offsetof(kgs_element_t, comment) == offsetof(kgs_large_t, comment), "descriptor comment");
static_assert(offsetof(kgs_element_t, slab) == offsetof(kgs_large_t, slab_control), "descriptor slab");
static_assert(offsetof(kgs_element_t, state) == offsetof(kgs_large_t, state), "descriptor state");
static_assert(offsetof(kgs_element_t, link) == offsetof(kgs_large_t, alloc_link), "descriptor link");
