// Circular doubly linked lists: check with repair, logged insertion, dumps.
#include "kernel/kgg.h"

#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "osd/skgapi.h"

#include <cstdio>
#include <cstring>

namespace {

// Bytes dumped around a link: 64 before it, the link, 64 after it.
constexpr size_t kAround = 64;

void dumpList(kgsmp *ctx, kgglk *head, kgglk *link) {
  ctx->kgsfpt_->trace_printf(ctx, "Badly formed linked list (header=%08lx, link=%08lx):\n", (unsigned long)head,
           (unsigned long)link);
  bool metLink = false;
  kgglk *e = head, *repeat = nullptr;
  uint32_t step = 0;
  for (;;) {
    if (e == nullptr) {
      ctx->kgsfpt_->trace_printf(ctx, "End of list.\n");
      break;
    }
    if (e == link) metLink = true;
    if (kggdmlf(ctx, e)) {
      ctx->kgsfpt_->trace_printf(ctx, "Dump aborted by bad link.\n");
      break;
    }
    // A damaged ring may loop without coming back to head, so the 1024th element dumped becomes a
    // marker that ends the walk when it is met again.
    if (++step == KGG_DUMP_REPEAT) repeat = e;
    e = e->next;
    if (e == head) {
      ctx->kgsfpt_->trace_printf(ctx, "End of list.\n");
      break;
    }
    if (e == repeat) {
      ctx->kgsfpt_->trace_printf(ctx, "Dump aborted due to repeating links.\n");
      break;
    }
  }
  // A link the walk did not reach is dumped on its own.
  if (!metLink) kggdmlf(ctx, link);
}

[[noreturn]] void badList(kgsmp *ctx, int code, kgglk *head, kgglk *q, kgglk *link) {
  kge_custom_dump(
      ctx->dbgc_,
      [&] { kgeric2(ctx, ctx->kgefac_, code, KGE_HEX(uint32_t(uintptr_t(head))), KGE_HEX(uint32_t(uintptr_t(q)))); },
      [&] { dumpList(ctx, head, link); });
  kgerse(ctx);
}

}  // namespace

extern "C" {

// Checks that the successor of each element points back at it, and returns 1 if link was met, else
// 0. The one mismatch it mends is an insertion of link between P and N that lacks its last store:
// N->prev is still P, which is also link->prev, so N->prev is set to link. Other mismatches raise
// an error.
int kggchk(kgsmp *ctx, kgglk *head, kgglk *link) {
  int seen = 0;
  kgglk *q = head;
  for (;;) {
    kgglk *n = q->next;
    if (n == link) seen = 1;
    if (n->prev != q) {
      if (q != link) badList(ctx, KGG_BADLINK, head, q, link);
      if (n->prev != link->prev) badList(ctx, KGG_BADPARTIAL, head, q, link);
      // link went in but its successor was never pointed back at it.
      n->prev = link;
      if (kgsm_event_level(ctx, ctx->kgsfpt_->list_check_event) != 0)
        ctx->kgsfpt_->trace_printf(ctx, "KGG: partial link %ld restored to list %ld\n", (long)link, (long)head);
    }
    if (n == head) return seen;
    q = n;
  }
}

// Joins the ring of elem in front of ring, so a single elem must be linked to itself. step names
// the store under way and saved keeps the old ring->prev, which the second store overwrites;
// kggsrc needs both to finish the job. A null step skips the logging.
void kggibr(kgglk *elem, kgglk *ring, kgglk **saved, uint32_t *step) {
  kgglk *p = ring->prev;
  if (step != nullptr) {
    *saved = p;
    *step = 1;
    p->next = elem;
    *step = 2;
    ring->prev = elem->prev;
    *step = 3;
    ring->prev->next = ring;
    *step = 4;
    elem->prev = p;
    *step = 0;
  } else {
    p->next = elem;
    ring->prev = elem->prev;
    ring->prev->next = ring;
    elem->prev = p;
  }
}

// Finishes kggibr(head, elem, ...), so head plays elem and elem plays ring. Each logged case
// repeats the store that may have been cut short, which changes nothing if it was done, then does
// the rest.
void kggsrc(kgsmp *ctx, kgglk *head, kgglk *elem, kgglk *saved, uint32_t step) {
  switch (step) {
    case 0:
      // Step 0 means not begun or already complete; finding elem in the list tells which.
      for (kgglk *e = head->next; e != head; e = e->next)
        if (e == elem) return;
      kggibr(head, elem, nullptr, nullptr);
      return;
    case 1:
      saved->next = head;
      [[fallthrough]];
    case 2:
      elem->prev = head->prev;
      elem->prev->next = elem;
      head->prev = saved;
      return;
    case 3:
      elem->prev->next = elem;
      head->prev = saved;
      return;
    case 4:
      head->prev = saved;
      return;
    default:
      kgesin(ctx, ctx->kgefac_, "kggsrc1", 1, KGE_NUM(step));
  }
}

void kggdml(kgsmp *ctx, const kgglk *link, int wide) {
  ctx->kgsfpt_->trace_printf(ctx, wide ? "[%08lx,%08lx]" : "[%lx,%lx]", (unsigned long)link->next,
           (unsigned long)link->prev);
}

int kggdmlf(kgsmp *ctx, const kgglk *link) {
  ctx->kgsfpt_->trace_printf(ctx, "Dump of memory around link %08lx ", (unsigned long)link);
  // Tested before the link is read; the nonzero return also stops dumpList from following a bad
  // pointer.
  if (slrac(link, sizeof(kgglk)) != 0) {
    ctx->kgsfpt_->trace_printf(ctx, ": <unaccessible memory!>\n");
    return 1;
  }
  kggdml(ctx, link, 1);
  ctx->kgsfpt_->trace_printf(ctx, " :\n");
  kghmemdmp(ctx, ctx->kgsfpt_->trace_printf, reinterpret_cast<const uint8_t *>(link) - kAround,
            2 * kAround + sizeof(kgglk));
  return 0;
}

}  // extern "C"
