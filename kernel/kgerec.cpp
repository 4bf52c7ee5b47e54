// The error stack: entries, typed arguments in the text pool, the recording
// and signalling families, queries and clears.
#include <cstdio>
#include <cstring>

#include "kernel/kgeint.h"

namespace {

// Maintains the error stack of a context: a fixed array of entries and a text pool that holds
// their arguments. The recording and signalling families gather their arguments in a kgeargs list
// and go through kge_record or kge_insert_below; the signalling ones then leave through
// kge_unwind. Entries point into the pool, so code that adds or removes text must keep the
// pointers, the pool cursor and the innermost barrier's saved state in step. Queries read entries
// by absolute index or counted back from the newest, and the clearing functions cut back to a
// barrier, empty the stack or remove one entry.
kgepg *area(kgsmp *ctx) { return &ctx->kgepga_; }

// Writes one argument at p; false when 5 bytes or less remain.
bool put_one(char *&p, const char *end, uint8_t type, const char *src, size_t len) {
  // An argument is a type byte, a 4-byte length and its bytes, so it costs 5 bytes extra. With 20
  // bytes of room a text of 30 is cut to 15 and fills the room exactly.
  size_t room = size_t(end - p);
  if (room <= 5) return false;
  if (len > room - 5) len = room - 5;
  p[0] = char(type);
  uint32_t l32 = uint32_t(len);
  // The length lies at an unaligned address, hence memcpy.
  memcpy(p + 1, &l32, 4);
  // A null source can come with length 0 and is then not touched.
  if (len) memcpy(p + 5, src, len);
  p += 5 + len;
  return true;
}

// Renders a typed argument as the text that goes into the pool.
size_t render(const kgearg &a, char *tmp, size_t tmpsize, const char **src, uint8_t *type) {
  switch (a.type) {
    case KGE_ARG_NUM: {
      // A 64-bit number has at most 20 digits, which fit the caller's 32 bytes. They get no
      // terminator, and src points into tmp, so the result must be used before tmp is reused.
      int32_t n = kgegln(a.num);
      kgeina(a.num, tmp, n);
      *src = tmp;
      *type = KGE_POOL_NUM;
      return size_t(n);
    }
    case KGE_ARG_HEX: {
      int n = snprintf(tmp, tmpsize, "0x%lX", static_cast<unsigned long>(a.num));
      *src = tmp;
      *type = KGE_POOL_HEX;
      return n < 0 ? 0 : size_t(n);
    }
    default:
      *src = a.txt;
      *type = KGE_POOL_TEXT;
      return size_t(a.len);
  }
}

// Stores a first argument (a name or a code) and the typed arguments at dst.
// Returns the bytes used and the count; nothing at all when an argument finds
// 5 bytes or less.
size_t put_args(char *dst, const char *end, const char *first, size_t firstlen, uint8_t firsttype,
                const kgeargs *args, int32_t *argc) {
  char *p = dst;
  int32_t n = 0;
  *argc = 0;
  if (first) {
    if (firstlen > 64) firstlen = 64;
    if (!put_one(p, end, firsttype, first, firstlen)) return 0;
    ++n;
  }
  for (int32_t i = 0; args && i < args->n; ++i) {
    char tmp[32];
    const char *src;
    uint8_t type;
    size_t len = render(args->a[i], tmp, sizeof tmp, &src, &type);
    // All or nothing: with 20 bytes of room a 30-byte text is cut to 15 and stored, but a second
    // argument then finds no room and the whole list is given up. Bytes already written lie above
    // the pool cursor, which has not moved, so they still count as free.
    if (!put_one(p, end, type, src, len)) return 0;
    ++n;
  }
  *argc = n;
  return size_t(p - dst);
}

// Stores an entry's own message text; sets the truncated flag when cut.
size_t put_text(char *dst, const char *end, const char *text, int32_t textlen, uint32_t *flags,
                int32_t *argc) {
  size_t room = size_t(end - dst);
  size_t len = textlen > 0 ? size_t(textlen) : 0;
  *argc = 0;
  // Tested here because put_one cuts without reporting it.
  if (room < len + 5) *flags |= KGEENT_TRUNCATED;
  char *p = dst;
  if (!put_one(p, end, KGE_POOL_TEXT, text, len)) return 0;
  *argc = 1;
  return size_t(p - dst);
}

// Stores what the spec gives into the entry, at the pool cursor or into buf.
size_t put_spec(char *dst, const char *end, const kgerecspec &spec, kgeent *e) {
  int32_t argc = 0;
  size_t used;
  // One source wins: a text shuts out the name, the code and the typed arguments, and a name shuts
  // out the code.
  if (spec.text) {
    used = put_text(dst, end, spec.text, spec.textlen, &e->u_kgeent.e.flags, &argc);
  } else if (spec.name) {
    used = put_args(dst, end, spec.name, strlen(spec.name), KGE_POOL_TEXT, spec.args, &argc);
  } else if (spec.has_code) {
    char digits[24];
    // The code is stored as an unsigned 32-bit value, so -1 goes in as the digits 4294967295.
    uint64_t code = uint32_t(spec.code);
    int32_t n = kgegln(code);
    kgeina(code, digits, n);
    used = put_args(dst, end, digits, size_t(n), KGE_POOL_NUM, spec.args, &argc);
  } else {
    used = put_args(dst, end, nullptr, 0, 0, spec.args, &argc);
  }
  e->u_kgeent.e.argc = argc;
  e->u_kgeent.e.argbytes = int32_t(used);
  return used;
}

bool has_arguments(const kgerecspec &spec) {
  return spec.text || spec.name || spec.has_code || (spec.args && spec.args->n > 0);
}

// Restores the count and cursor saved when the barrier was pushed. Older entries keep their text,
// and the barrier stays on the chain.
void clear_above_barrier(kgepg *pg) {
  if (pg->bar_kgepg) {
    pg->count_kgepg = pg->bar_kgepg->count_kgebar;
    pg->cur_kgepg = pg->bar_kgepg->cur_kgebar;
  } else {
    pg->count_kgepg = 0;
    pg->cur_kgepg = pg->pool_kgepg;
  }
}

// Removes entry i and cuts its argument text out of the pool.
void delete_entry(kgepg *pg, int32_t i) {
  kgeent *e = &pg->ent_kgepg[i];
  char *text = e->kind_kgeent == KGEENT_NUMBERED ? e->u_kgeent.e.argtext : nullptr;
  int32_t len = text ? e->u_kgeent.e.argbytes : 0;
  kgebar *bar = pg->bar_kgepg;
  // A barrier that counted the entry shrinks with it. Barriers further out are not touched: kgedec
  // refuses entries below the visible base, so i is never less than the next barrier's count.
  if (bar && i < bar->count_kgebar) {
    bar->count_kgebar -= 1;
    if (text && text < bar->cur_kgebar) bar->cur_kgebar -= len;
  }
  memmove(e, e + 1, size_t(pg->count_kgepg - i - 1) * sizeof *e);
  pg->count_kgepg -= 1;
  if (text && len > 0) {
    // Closes the gap. For a 20-byte text at offset 100 with the cursor at 180, 60 bytes move down
    // from 120 to 100, the cursor drops to 160 and a pointer to 120 becomes 100.
    memmove(text, text + len, size_t(pg->cur_kgepg - (text + len)));
    pg->cur_kgepg -= len;
    for (int32_t k = 0; k < pg->count_kgepg; ++k) {
      kgeent *o = &pg->ent_kgepg[k];
      // The kind is tested first because an OS entry keeps its record in the same union.
      if (o->kind_kgeent == KGEENT_NUMBERED && o->u_kgeent.e.argtext > text)
        o->u_kgeent.e.argtext -= len;
    }
  }
}

int32_t entry_number(const kgeent *e) {
  return e->kind_kgeent == KGEENT_OS ? e->u_kgeent.os.slercoer : e->u_kgeent.e.num;
}

// Index of the n-th newest visible error, or -1.
int32_t visible_index(kgepg *pg, int32_t n) {
  // n is 1 for the newest. With 7 entries and a visible base of 3, n = 4 gives index 3, while n =
  // 5 gives 2, which is hidden.
  int32_t i = pg->count_kgepg - n;
  if (n < 1 || i < kge_visible_base(pg)) return -1;
  return i;
}

// Returns an argument as type 0 with its number, or as type 1 with its length in value and a
// pointer into the pool. That text has no terminator.
int arg_of(const kgeent *e, int32_t j, int32_t *type, uint64_t *value, const char **text) {
  kgeargview v;
  if (e->kind_kgeent != KGEENT_NUMBERED || !kge_entry_arg(e, j, &v)) return 0;
  if (v.type == KGE_POOL_NUM && v.len > 0 && v.len <= 20) {
    uint64_t x = 0;
    bool ok = true;
    for (int32_t k = 0; k < v.len && ok; ++k) {
      unsigned d = unsigned(v.text[k] - '0');
      // Stops before a digit that would carry x past 64 bits; the argument is then returned as
      // text.
      if (d > 9 || x > (UINT64_MAX - d) / 10) ok = false;
      else x = x * 10 + d;
    }
    // 4294967295 and anything larger come back as text, so a code of -1 reads as 10 characters of
    // type 1 and not as a number.
    if (ok && x < 4294967295ull) {
      *type = 0;
      *value = x;
      if (text) *text = nullptr;
      return 1;
    }
  }
  *type = 1;
  *value = uint64_t(v.len);
  if (text) *text = v.text;
  return 1;
}

// The common bodies of the numbered families.
void record_numbered(kgsmp *ctx, kgefa *fac, int32_t err, const kgeargs *args) {
  kgerecspec spec{};
  spec.args = args;
  kge_record(ctx, "kgeade", fac, err, spec);
}

// Inlined, so that the signalling entry point is the only frame of this layer
// that the unwinder steps through (kge_unwind leaves its own before the throw).
[[noreturn]] __attribute__((always_inline)) inline void signal_numbered(kgsmp *ctx, kgefa *fac, int32_t err,
                                                                         const kgeargs *args) {
  // Recording has to come first, as control does not come back from the unwinder.
  record_numbered(ctx, fac, err, args);
  kge_unwind(ctx, fac, err);
  __builtin_unreachable();
}

void record_checked(kgsmp *ctx, kgefa *fac, int32_t err, const kgeargs *args) {
  // With zchk_kgepg set, error 0 becomes a signalled internal error, so a family that otherwise
  // returns then unwinds.
  if (err == 0 && area(ctx)->zchk_kgepg) kge_signal_named(ctx, fac, "kgerev0", nullptr);
  int32_t inum = kge_internal_number(ctx, fac), snum = kge_soft_number(ctx, fac);
  // Using a facility's internal or soft number through this family is reported by a soft internal
  // error that carries the number and both reserved ones. The requested entry is still recorded
  // after it.
  if (err == inum || err == snum) {
    kgeargs a{};
    a.n = 3;
    // The sign is extended before the conversion, so -1 goes in as 18446744073709551615.
    a.a[0] = {KGE_ARG_NUM, 0, uint64_t(int64_t(err)), nullptr};
    a.a[1] = {KGE_ARG_NUM, 0, uint64_t(int64_t(inum)), nullptr};
    a.a[2] = {KGE_ARG_NUM, 0, uint64_t(int64_t(snum)), nullptr};
    kge_soft_named(ctx, fac, "kgerev1", &a);
  }
  record_numbered(ctx, fac, err, args);
}

// Records a numbered internal error with its code and takes the dump.
int record_internal(kgsmp *ctx, kgefa *fac, int32_t code, const kgeargs *args) {
  // The entry's number is the facility's internal one and the code is its first argument: code 700
  // with one typed argument of 5 gives the two arguments 700 and 5.
  kgerecspec spec{};
  spec.has_code = true;
  spec.code = code;
  spec.args = args;
  kge_record(ctx, "kgeade", fac, kge_internal_number(ctx, fac), spec);
  return kge_internal_dump(ctx, "kgeriv");
}

// An event numbered 30000 plus the code mutes that code when its level is 999; code 155 is muted
// through event 30155.
bool muted(kgsmp *ctx, int32_t code) {
  return kgsm_events_set(ctx) && kgsm_event_level(ctx, 30000 + code) == 999;
}

// A muted code makes this return with nothing recorded, so callers of the kgesic family must be
// able to go on after the call.
void signal_internal(kgsmp *ctx, kgefa *fac, int32_t code, const kgeargs *args) {
  if (muted(ctx, code)) return;
  record_internal(ctx, fac, code, args);
  kge_unwind(ctx, fac, kge_internal_number(ctx, fac));
}

// The name becomes the first argument, cut at 64 bytes, ahead of the typed ones.
int record_named(kgsmp *ctx, kgefa *fac, const char *name, const kgeargs *args) {
  kgerecspec spec{};
  spec.name = name;
  spec.args = args;
  kge_record(ctx, "kgeadse", fac, kge_internal_number(ctx, fac), spec);
  return kge_internal_dump(ctx, "kgerinv_internal");
}

[[noreturn]] __attribute__((always_inline)) inline void signal_named(kgsmp *ctx, kgefa *fac, const char *name,
                                                                      const kgeargs *args) {
  record_named(ctx, fac, name, args);
  kge_unwind(ctx, fac, kge_internal_number(ctx, fac));
  // kge_unwind is declared as returning, so the compiler has to be told that this path ends.
  __builtin_unreachable();
}

void tracef(kgsmp *ctx, const char *fmt, int32_t a, int32_t b) {
  ctx->kgsfpt_->trace_printf(ctx, fmt, a, b);
}

void after_trace(kgsmp *ctx) {
  const kgsfws *ws = ctx->kgsfpt_->wait_services;
  if (ws && ws->after_trace_kgsfws) ws->after_trace_kgsfws(ctx);
}

}  // namespace

// ---------------------------------------------------------------------------

void kge_args_read(kgeargs *out, int32_t count, va_list ap) {
  va_list aq;
  // Reads from a copy, so the caller's list keeps its position.
  va_copy(aq, ap);
  out->n = 0;
  for (int32_t i = 0; i < count && out->n < kgeargs::MAX; ++i) {
    kgearg &a = out->a[out->n];
    // The element is filled before its type is checked. n grows at the end of the round, so a
    // rejected element does not count.
    a = kgearg{va_arg(aq, int), 0, 0, nullptr};
    if (a.type == KGE_ARG_NUM) {
      a.num = va_arg(aq, uint64_t);
    } else if (a.type == KGE_ARG_TEXT) {
      a.len = va_arg(aq, int);
      a.txt = va_arg(aq, const char *);
      // A null text or a negative length becomes an empty text.
      if (a.len < 0 || !a.txt) a.len = 0;
    } else if (a.type == KGE_ARG_HEX) {
      a.num = va_arg(aq, unsigned long);
    } else {
      break;
    }
    out->n += 1;
  }
  va_end(aq);
}

bool kge_entry_arg(const kgeent *e, int32_t j, kgeargview *out) {
  // argtext stays null when the pool had no room for the arguments, and the answer is then false
  // for each j.
  if (e->kind_kgeent != KGEENT_NUMBERED || j < 1 || j > e->u_kgeent.e.argc || !e->u_kgeent.e.argtext)
    return false;
  const char *p = e->u_kgeent.e.argtext;
  const char *end = p + e->u_kgeent.e.argbytes;
  // The arguments have no index, so the j-th is reached by stepping over those before it, 5 bytes
  // plus the stored length at a time.
  for (int32_t k = 1; p + 5 <= end; ++k) {
    uint32_t len;
    memcpy(&len, p + 1, 4);
    // A length that runs past the entry's own bytes ends the search.
    if (p + 5 + len > end) return false;
    if (k == j) {
      out->type = uint8_t(p[0]);
      out->len = int32_t(len);
      out->text = p + 5;
      return true;
    }
    p += 5 + len;
  }
  return false;
}

int32_t kge_internal_number(kgsmp *ctx, kgefa *fac) {
  return fac ? fac->internal_kgefa : ctx->kgsfpt_->internal_error;
}
int32_t kge_fatal_number(kgsmp *ctx, kgefa *fac) {
  return fac ? fac->fatal_kgefa : ctx->kgsfpt_->fatal_error;
}
int32_t kge_soft_number(kgsmp *ctx, kgefa *fac) {
  // Without a facility the soft number equals the internal one.
  return fac ? fac->soft_kgefa : ctx->kgsfpt_->internal_error;
}

void kge_hook(kgsmp *ctx, kgefa *fac, int32_t err) {
  const kgsf *sf = ctx->kgsfpt_;
  // A hook in the service table takes the place of the event lookup. The lookup's result is
  // dropped, so it is made for its effect alone.
  if (sf->error_hook) sf->error_hook(ctx, fac, err);
  else if (kgsm_events_set(ctx)) (void)sf->event_level(ctx, err);
}

// Claims a slot, stores the number and the arguments, then runs the hook. An OS record takes a
// short path that uses no pool space, as it fits into the entry itself.
void kge_record(kgsmp *ctx, const char *snapname, kgefa *fac, int32_t err, const kgerecspec &spec) {
  kgepg *pg = area(ctx);
  // A 33rd error is dropped without snapshot or hook; the signalling families still unwind after
  // it.
  if (pg->count_kgepg >= KGE_MAX_ENTRIES) return;
  kge_errorstack_snap_before(ctx, snapname);
  kgeent *e = &pg->ent_kgepg[pg->count_kgepg];
  // The slot is counted at once, so that a recording nested in kge_soft_named below takes the next
  // slot and not this one.
  pg->count_kgepg += 1;
  // Zeroing leaves argtext null and argc 0, which is what readers find when nothing fits into the
  // pool.
  memset(e, 0, sizeof *e);
  e->fac_kgeent = fac;
  if (spec.os) {
    e->kind_kgeent = KGEENT_OS;
    e->u_kgeent.os = *spec.os;
    kge_errorstack_snap_after(ctx, snapname);
    if (!(spec.options & 1)) kge_hook(ctx, fac, spec.os->slercoer);
    return;
  }
  e->kind_kgeent = KGEENT_NUMBERED;
  e->u_kgeent.e.num = err;
  // Reported and still recorded; a table without an internal-error number
  // could only report this by recursing.
  if (err == 0 && kge_soft_number(ctx, fac) != 0) kge_soft_named(ctx, fac, "kgeade_is_0", nullptr);
  if (spec.text) e->u_kgeent.e.flags |= KGEENT_TEXT;
  // At 5 bytes or less not even an empty argument fits; the entry then keeps its number and goes
  // without arguments.
  if (pg->end_kgepg - pg->cur_kgepg > 5) {
    if (has_arguments(spec)) {
      size_t used = put_spec(pg->cur_kgepg, pg->end_kgepg, spec, e);
      if (used) {
        // Pointer and cursor are set after the arguments are complete, so a failed put_spec uses
        // no pool space.
        e->u_kgeent.e.argtext = pg->cur_kgepg;
        pg->cur_kgepg += used;
      }
    }
  } else if (spec.text) {
    e->u_kgeent.e.flags |= KGEENT_TRUNCATED;
  }
  // The context can hold one error number marked in advance with the top bit, such as 0x8000001C
  // for 28. The first numbered entry that matches gets the mandatory flag, and the mark is used
  // up.
  if (ctx->kgeemsg_ == (uint32_t(err) | 0x80000000u)) {
    e->u_kgeent.e.flags |= KGEENT_MANDATORY;
    ctx->kgeemsg_ = 0;
  }
  kge_errorstack_snap_after(ctx, snapname);
  if (!(spec.options & 1)) kge_hook(ctx, fac, err);
}

// Adds an error as the oldest one above the innermost barrier. The barrier's count is not raised,
// so clearing back to the barrier removes this entry too. A pending mandatory mark in the context
// is neither tested nor used up.
void kge_insert_below(kgsmp *ctx, kgefa *fac, int32_t err, const char *text, int32_t textlen,
                      const kgeargs *args) {
  kgepg *pg = area(ctx);
  if (pg->count_kgepg >= KGE_MAX_ENTRIES) return;
  kge_errorstack_snap_before(ctx, "kgeabe");
  int32_t b = kge_barrier_count(pg);
  // Keeps the size of the move below from going negative.
  if (b > pg->count_kgepg) b = pg->count_kgepg;
  memmove(&pg->ent_kgepg[b + 1], &pg->ent_kgepg[b], size_t(pg->count_kgepg - b) * sizeof(kgeent));
  pg->count_kgepg += 1;
  kgeent *e = &pg->ent_kgepg[b];
  memset(e, 0, sizeof *e);
  e->fac_kgeent = fac;
  e->kind_kgeent = KGEENT_NUMBERED;
  e->u_kgeent.e.num = err;
  if (text) e->u_kgeent.e.flags |= KGEENT_TEXT;
  kgerecspec spec{};
  spec.text = text;
  spec.textlen = textlen;
  spec.args = args;
  ptrdiff_t room = pg->end_kgepg - pg->cur_kgepg;
  if (has_arguments(spec) && room > 5) {
    // Finds where the texts of the entries above begin, so that the new text can go in front of
    // them. If they own none, it goes in at the cursor.
    char *lowest = nullptr;
    for (int32_t k = b + 1; k < pg->count_kgepg; ++k) {
      const kgeent *o = &pg->ent_kgepg[k];
      if (o->kind_kgeent == KGEENT_NUMBERED && o->u_kgeent.e.argtext &&
          (!lowest || o->u_kgeent.e.argtext < lowest))
        lowest = o->u_kgeent.e.argtext;
    }
    if (!lowest) {
      size_t used = put_spec(pg->cur_kgepg, pg->end_kgepg, spec, e);
      if (used) {
        e->u_kgeent.e.argtext = pg->cur_kgepg;
        pg->cur_kgepg += used;
      }
    } else {
      // Writing at lowest directly would destroy the texts there, and the size to shift by is
      // known after rendering, so the arguments are built aside first. This limits them to 256
      // bytes, or to the free room when that is less, so the shifted pool still fits.
      char buf[256];
      size_t bufroom = room < ptrdiff_t(sizeof buf) ? size_t(room) : sizeof buf;
      size_t used = put_spec(buf, buf + bufroom, spec, e);
      if (used) {
        // With lowest at offset 300, the cursor at 360 and 20 new bytes, 60 bytes move up to 320,
        // the new text lands at 300 and the cursor ends at 380.
        memmove(lowest + used, lowest, size_t(pg->cur_kgepg - lowest));
        memcpy(lowest, buf, used);
        e->u_kgeent.e.argtext = lowest;
        // Starts at b + 1, so the new entry keeps lowest while the entries above follow their
        // moved text.
        for (int32_t k = b + 1; k < pg->count_kgepg; ++k) {
          kgeent *o = &pg->ent_kgepg[k];
          if (o->kind_kgeent == KGEENT_NUMBERED && o->u_kgeent.e.argtext) o->u_kgeent.e.argtext += used;
        }
        pg->cur_kgepg += used;
      }
    }
  } else if (text) {
    e->u_kgeent.e.flags |= KGEENT_TRUNCATED;
  }
  kge_errorstack_snap_after(ctx, "kgeabe");
  kge_hook(ctx, fac, err);
}

void kge_signal_named(kgsmp *ctx, kgefa *fac, const char *name, const kgeargs *args) {
  signal_named(ctx, fac, name, args);
}

bool kge_trace_event(kgsmp *ctx, int32_t *err, bool *keeping) {
  int32_t level = kgsm_event_level(ctx, 10423);
  // The outputs stay unset when the event is off, so callers must test the result before they use
  // them.
  if (level == 0) return false;
  // Adding 1000000000 to the number asks for keeping to be traced too: level 28 gives error 28
  // with keeping false, and 1000000028 gives the same error with keeping true.
  if (level > 999999999) {
    *err = level - 1000000000;
    *keeping = true;
  } else {
    *err = level;
    *keeping = false;
  }
  return true;
}

extern "C" {

// Wipes the frame and barrier chains along with the errors, so it belongs before the first frame
// is opened.
void kgefpi(kgsmp *ctx) {
  kgepg *pg = area(ctx);
  memset(pg, 0, sizeof *pg);
  pg->cur_kgepg = pg->pool_kgepg;
  pg->end_kgepg = pg->pool_kgepg + KGE_POOL_SIZE;
  // kge_guarding tests this pointer, so stack guarding stays off until it is set.
  pg->self_kgepg = ctx;
}

// An OS record outranks a text, and a text outranks the code; a code of 0 means none. The second
// parameter is ignored, as the error area is taken from ctx.
void kgeade(kgsmp *ctx, kgepg *, kgefa *fac, int32_t err, const slerc *os, int32_t code,
            const char *text, int32_t textlen, uint32_t options, int32_t count, va_list ap) {
  kgeargs a;
  kge_args_read(&a, count, ap);
  kgerecspec spec{};
  spec.os = os;
  spec.has_code = code != 0;
  spec.code = code;
  spec.text = text;
  spec.textlen = textlen;
  spec.options = options;
  spec.args = &a;
  kge_record(ctx, "kgeade", fac, err, spec);
}

void kgeadse(kgsmp *ctx, kgefa *fac, int32_t err, const char *name, uint32_t options, int32_t count,
             va_list ap) {
  kgeargs a;
  kge_args_read(&a, count, ap);
  kgerecspec spec{};
  spec.name = name;
  spec.options = options;
  spec.args = &a;
  kge_record(ctx, "kgeadse", fac, err, spec);
}

// The two unnamed words are accepted and ignored.
void kgeabe(kgsmp *ctx, kgefa *fac, int32_t err, uintptr_t, uintptr_t, const char *text,
            int32_t textlen, int32_t count, va_list ap) {
  kgeargs a;
  kge_args_read(&a, count, ap);
  kge_insert_below(ctx, fac, err, text, textlen, &a);
}

// Counts decimal digits: 0 gives 1 and 1000 gives 4. Callers pass the result to kgeina as n.
int32_t kgegln(uint64_t value) {
  int32_t n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

// Fills n bytes from the last digit back and adds no terminator. A larger n pads with zeros on the
// left and a smaller one loses the high digits: 1234 with n = 2 gives 34.
void kgeina(uint64_t value, char *buf, int32_t n) {
  for (int32_t i = n - 1; i >= 0; --i) {
    buf[i] = char('0' + value % 10);
    value /= 10;
  }
}

// --- signal and unwind -----------------------------------------------------

#define KGE_WITH_ARGS(n, last, body) \
  kgeargs a;                         \
  va_list ap;                        \
  va_start(ap, last);                \
  kge_args_read(&a, n, ap);          \
  va_end(ap);                        \
  body

void kge_signal0(kgsmp *ctx, kgefa *fac, int32_t err) {
  record_numbered(ctx, fac, err, nullptr);
  kge_unwind(ctx, fac, err);
}
// The alias gives the same body a second name without adding a stack frame.
void kgesec0(kgsmp *ctx, kgefa *fac, int32_t err) __attribute__((alias("kge_signal0")));
// The macro reads the list and calls va_end before the body runs, because the body leaves by an
// exception. The parsed arguments live in this frame, which is enough since recording copies them
// into the pool before the unwinding starts.
void kgesec1(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(1, err, signal_numbered(ctx, fac, err, &a);) }
void kgesec2(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(2, err, signal_numbered(ctx, fac, err, &a);) }
void kgesec3(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(3, err, signal_numbered(ctx, fac, err, &a);) }
void kgesec4(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(4, err, signal_numbered(ctx, fac, err, &a);) }
void kgesec5(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(5, err, signal_numbered(ctx, fac, err, &a);) }
void kgesec6(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(6, err, signal_numbered(ctx, fac, err, &a);) }
void kgesec7(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(7, err, signal_numbered(ctx, fac, err, &a);) }
void kgesec8(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(8, err, signal_numbered(ctx, fac, err, &a);) }
void kgesev(kgsmp *ctx, kgefa *fac, int32_t err, int32_t count, va_list ap) {
  kgeargs a;
  kge_args_read(&a, count, ap);
  signal_numbered(ctx, fac, err, &a);
}

// --- record and return -----------------------------------------------------

void kgerec0(kgsmp *ctx, kgefa *fac, int32_t err) { record_checked(ctx, fac, err, nullptr); }
// The kgesec family records a number as given; this one goes through record_checked, which can add
// a soft error or, for error 0, signal.
void kgerec1(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(1, err, record_checked(ctx, fac, err, &a);) }
void kgerec2(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(2, err, record_checked(ctx, fac, err, &a);) }
void kgerec3(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(3, err, record_checked(ctx, fac, err, &a);) }
void kgerec4(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(4, err, record_checked(ctx, fac, err, &a);) }
void kgerec5(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(5, err, record_checked(ctx, fac, err, &a);) }
void kgerec6(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(6, err, record_checked(ctx, fac, err, &a);) }
void kgerec7(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(7, err, record_checked(ctx, fac, err, &a);) }
void kgerec8(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(8, err, record_checked(ctx, fac, err, &a);) }
void kgerev(kgsmp *ctx, kgefa *fac, int32_t err, int32_t count, va_list ap) {
  kgeargs a;
  kge_args_read(&a, count, ap);
  record_checked(ctx, fac, err, &a);
}

// --- numbered internal errors ---------------------------------------------

void kgesic0(kgsmp *ctx, kgefa *fac, int32_t code) { signal_internal(ctx, fac, code, nullptr); }
void kgesic1(kgsmp *ctx, kgefa *fac, int32_t code, ...) { KGE_WITH_ARGS(1, code, signal_internal(ctx, fac, code, &a);) }
void kgesic2(kgsmp *ctx, kgefa *fac, int32_t code, ...) { KGE_WITH_ARGS(2, code, signal_internal(ctx, fac, code, &a);) }
void kgesic3(kgsmp *ctx, kgefa *fac, int32_t code, ...) { KGE_WITH_ARGS(3, code, signal_internal(ctx, fac, code, &a);) }
void kgesic4(kgsmp *ctx, kgefa *fac, int32_t code, ...) { KGE_WITH_ARGS(4, code, signal_internal(ctx, fac, code, &a);) }
void kgesic5(kgsmp *ctx, kgefa *fac, int32_t code, ...) { KGE_WITH_ARGS(5, code, signal_internal(ctx, fac, code, &a);) }
void kgesic6(kgsmp *ctx, kgefa *fac, int32_t code, ...) { KGE_WITH_ARGS(6, code, signal_internal(ctx, fac, code, &a);) }
void kgesic7(kgsmp *ctx, kgefa *fac, int32_t code, ...) { KGE_WITH_ARGS(7, code, signal_internal(ctx, fac, code, &a);) }
void kgesiv(kgsmp *ctx, kgefa *fac, int32_t code, int32_t count, va_list ap) {
  kgeargs a;
  kge_args_read(&a, count, ap);
  signal_internal(ctx, fac, code, &a);
}

// Records and dumps without asking whether the code is muted, then returns the dump's result.
int kgeric0(kgsmp *ctx, kgefa *fac, int32_t code) { return record_internal(ctx, fac, code, nullptr); }
int kgeric1(kgsmp *ctx, kgefa *fac, int32_t code, ...) { KGE_WITH_ARGS(1, code, return record_internal(ctx, fac, code, &a);) }
int kgeric2(kgsmp *ctx, kgefa *fac, int32_t code, ...) { KGE_WITH_ARGS(2, code, return record_internal(ctx, fac, code, &a);) }
int kgeric3(kgsmp *ctx, kgefa *fac, int32_t code, ...) { KGE_WITH_ARGS(3, code, return record_internal(ctx, fac, code, &a);) }
int kgeric4(kgsmp *ctx, kgefa *fac, int32_t code, ...) { KGE_WITH_ARGS(4, code, return record_internal(ctx, fac, code, &a);) }
int kgeric5(kgsmp *ctx, kgefa *fac, int32_t code, ...) { KGE_WITH_ARGS(5, code, return record_internal(ctx, fac, code, &a);) }
int kgeric6(kgsmp *ctx, kgefa *fac, int32_t code, ...) { KGE_WITH_ARGS(6, code, return record_internal(ctx, fac, code, &a);) }
int kgeric7(kgsmp *ctx, kgefa *fac, int32_t code, ...) { KGE_WITH_ARGS(7, code, return record_internal(ctx, fac, code, &a);) }
int kgeriv(kgsmp *ctx, kgefa *fac, int32_t code, int32_t count, va_list ap) {
  return kgeriv_int(ctx, fac, code, count, ap);
}
int kgeriv_int(kgsmp *ctx, kgefa *fac, int32_t code, int32_t count, va_list ap) {
  kgeargs a;
  kge_args_read(&a, count, ap);
  return record_internal(ctx, fac, code, &a);
}

// --- named internal errors -------------------------------------------------

void kgesin(kgsmp *ctx, kgefa *fac, const char *name, int32_t count, ...) {
  // count serves twice: as the number of arguments to read and as the last named parameter that
  // va_start needs.
  KGE_WITH_ARGS(count, count, signal_named(ctx, fac, name, &a);)
}
// Takes the facility from the context, where kgesin is given one.
void kgesinw(kgsmp *ctx, const char *name, int32_t count, ...) {
  KGE_WITH_ARGS(count, count, signal_named(ctx, ctx->kgefac_, name, &a);)
}
void kgesinv(kgsmp *ctx, kgefa *fac, const char *name, int32_t count, va_list ap) {
  kgeargs a;
  kge_args_read(&a, count, ap);
  signal_named(ctx, fac, name, &a);
}
void kgeasnmierr(kgsmp *ctx, kgefa *fac, const char *name, int32_t count, ...) {
  KGE_WITH_ARGS(count, count, signal_named(ctx, fac, name, &a);)
}
int kgerin(kgsmp *ctx, kgefa *fac, const char *name, int32_t count, ...) {
  KGE_WITH_ARGS(count, count, return record_named(ctx, fac, name, &a);)
}
int kgerinv(kgsmp *ctx, kgefa *fac, const char *name, int32_t count, va_list ap) {
  return kgerinv_internal(ctx, fac, name, count, ap);
}
int kgerinv_internal(kgsmp *ctx, kgefa *fac, const char *name, int32_t count, va_list ap) {
  kgeargs a;
  kge_args_read(&a, count, ap);
  return record_named(ctx, fac, name, &a);
}

// --- insert below the errors above the innermost barrier -------------------

void kgerbc0(kgsmp *ctx, kgefa *fac, int32_t err) { kge_insert_below(ctx, fac, err, nullptr, 0, nullptr); }
// When texts above have to be shifted, the arguments share the 256-byte work area of
// kge_insert_below; if one finds no room, the entry is inserted without arguments.
void kgerbc1(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(1, err, kge_insert_below(ctx, fac, err, nullptr, 0, &a);) }
void kgerbc2(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(2, err, kge_insert_below(ctx, fac, err, nullptr, 0, &a);) }
void kgerbc3(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(3, err, kge_insert_below(ctx, fac, err, nullptr, 0, &a);) }
void kgerbc4(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(4, err, kge_insert_below(ctx, fac, err, nullptr, 0, &a);) }
void kgerbc5(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(5, err, kge_insert_below(ctx, fac, err, nullptr, 0, &a);) }
void kgerbc6(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(6, err, kge_insert_below(ctx, fac, err, nullptr, 0, &a);) }
void kgerbc7(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(7, err, kge_insert_below(ctx, fac, err, nullptr, 0, &a);) }
void kgerbc8(kgsmp *ctx, kgefa *fac, int32_t err, ...) { KGE_WITH_ARGS(8, err, kge_insert_below(ctx, fac, err, nullptr, 0, &a);) }
void kgerbv(kgsmp *ctx, kgefa *fac, int32_t err, int32_t count, va_list ap) {
  kgeargs a;
  kge_args_read(&a, count, ap);
  kge_insert_below(ctx, fac, err, nullptr, 0, &a);
}

// --- errors that carry their own message text ------------------------------

void kgesem(kgsmp *ctx, kgefa *fac, int32_t err, const char *text, int32_t len) {
  // Copies the text into the pool first, so it may come from a buffer on a stack frame that the
  // unwinding removes.
  kgerem(ctx, fac, err, text, len);
  kge_unwind(ctx, fac, err);
  __builtin_unreachable();
}
void kgerem(kgsmp *ctx, kgefa *fac, int32_t err, const char *text, int32_t len) {
  kgerecspec spec{};
  // A null text becomes an empty one, not a missing one: the entry is still marked as carrying its
  // own text, so formatting makes no message-file lookup for it.
  spec.text = text ? text : "";
  spec.textlen = text ? len : 0;
  kge_record(ctx, "kgeade", fac, err, spec);
}
void kgerbm(kgsmp *ctx, kgefa *fac, int32_t err, const char *text, int32_t len) {
  kge_insert_below(ctx, fac, err, text ? text : "", text ? len : 0, nullptr);
}

// kind chooses the treatment of one code: 2 signals, 3 records and returns the dump's result, 4
// looks up an event and records nothing, and 1 or an unknown kind goes to kgefic.
int kgeasi(kgsmp *ctx, kgefa *fac, int32_t code, int32_t kind, int32_t count, ...) {
  kgeargs a;
  va_list ap;
  va_start(ap, count);
  kge_args_read(&a, count, ap);
  va_end(ap);
  switch (kind) {
    case 2:
      signal_internal(ctx, fac, code, &a);
      return 0;
    case 3:
      // Muting is tested here because record_internal does not do it.
      if (muted(ctx, code)) return 0;
      return record_internal(ctx, fac, code, &a);
    case 4:
      if (kgsm_events_set(ctx)) (void)kgsm_event_level(ctx, ctx->kgsfpt_->internal_error);
      return 0;
    case 1:
      kgefic(ctx, fac, code);
    default:
      kgefic(ctx, ctx->kgefac_, KGE_ERR_BAD_KIND);
  }
}

// --- queries ---------------------------------------------------------------

int32_t kgetop(kgsmp *ctx) { return area(ctx)->count_kgepg; }

// Takes an absolute index, 0 for the oldest, and ignores barriers. An index out of range gives 0.
int32_t kgeerr(kgsmp *ctx, int32_t i) {
  kgepg *pg = area(ctx);
  if (i < 0 || i >= pg->count_kgepg) return 0;
  return entry_number(&pg->ent_kgepg[i]);
}

int32_t kgepct(kgsmp *ctx, int32_t i) {
  kgepg *pg = area(ctx);
  if (i < 0 || i >= pg->count_kgepg) return 0;
  const kgeent *e = &pg->ent_kgepg[i];
  return e->kind_kgeent == KGEENT_NUMBERED ? e->u_kgeent.e.argc : 0;
}

// The result points into the pool and has no terminator, so the caller needs len and must use the
// text before the pool changes.
const char *kgeprm(kgsmp *ctx, int32_t i, int32_t j, int32_t *len) {
  kgepg *pg = area(ctx);
  if (i < 0 || i >= pg->count_kgepg) return nullptr;
  return kgegpa(ctx, &pg->ent_kgepg[i], j, len);
}

const char *kgegpa(kgsmp *, const kgeent *ent, int32_t j, int32_t *len) {
  kgeargview v;
  if (!kge_entry_arg(ent, j, &v)) return nullptr;
  if (len) *len = v.len;
  return v.text;
}

// Counts back from the newest, which is 1, and stops at the visible base; 0 means there is no such
// error.
int32_t kgegec(kgsmp *ctx, int32_t n) {
  kgepg *pg = area(ctx);
  int32_t i = visible_index(pg, n);
  return i < 0 ? 0 : entry_number(&pg->ent_kgepg[i]);
}

kgefa *kgegef(kgsmp *ctx, int32_t n) {
  kgepg *pg = area(ctx);
  int32_t i = visible_index(pg, n);
  return i < 0 ? nullptr : pg->ent_kgepg[i].fac_kgeent;
}

int32_t kgegen(kgsmp *ctx, int32_t n) {
  kgepg *pg = area(ctx);
  int32_t i = visible_index(pg, n);
  // An OS entry reports no arguments, since its union holds the record and argc has no meaning
  // there.
  if (i < 0 || pg->ent_kgepg[i].kind_kgeent != KGEENT_NUMBERED) return 0;
  return pg->ent_kgepg[i].u_kgeent.e.argc;
}

int kgegep(kgsmp *ctx, int32_t n, int32_t j, int32_t *type, uint64_t *value, const char **text) {
  kgepg *pg = area(ctx);
  int32_t i = visible_index(pg, n);
  return i < 0 ? 0 : arg_of(&pg->ent_kgepg[i], j, type, value, text);
}

int kge_is_oserr(kgsmp *ctx, int32_t n) {
  kgepg *pg = area(ctx);
  int32_t i = visible_index(pg, n);
  return i >= 0 && pg->ent_kgepg[i].kind_kgeent == KGEENT_OS ? 1 : 0;
}

// Counts like kgegec but sees past the barriers, down to the oldest entry.
int32_t kgegecib(kgsmp *ctx, int32_t n) {
  kgepg *pg = area(ctx);
  int32_t i = pg->count_kgepg - n;
  if (n < 1 || i < 0) return 0;
  return entry_number(&pg->ent_kgepg[i]);
}

// Reads the oldest error above the innermost barrier, the place where kge_insert_below puts its
// entry; 0 when nothing lies above the barrier.
int32_t kgegbc(kgsmp *ctx) {
  kgepg *pg = area(ctx);
  int32_t b = kge_barrier_count(pg);
  return b < pg->count_kgepg ? entry_number(&pg->ent_kgepg[b]) : 0;
}

kgefa *kgegbf(kgsmp *ctx) {
  kgepg *pg = area(ctx);
  int32_t b = kge_barrier_count(pg);
  return b < pg->count_kgepg ? pg->ent_kgepg[b].fac_kgeent : nullptr;
}

int32_t kgegbn(kgsmp *ctx) {
  kgepg *pg = area(ctx);
  int32_t b = kge_barrier_count(pg);
  if (b >= pg->count_kgepg || pg->ent_kgepg[b].kind_kgeent != KGEENT_NUMBERED) return 0;
  return pg->ent_kgepg[b].u_kgeent.e.argc;
}

int kgegbp(kgsmp *ctx, int32_t j, int32_t *type, uint64_t *value, const char **text) {
  kgepg *pg = area(ctx);
  int32_t b = kge_barrier_count(pg);
  return b < pg->count_kgepg ? arg_of(&pg->ent_kgepg[b], j, type, value, text) : 0;
}

// Searches the whole stack, including what barriers hide, but passes over OS records even when
// their number matches.
int kgeiserr(kgsmp *ctx, int32_t err) {
  kgepg *pg = area(ctx);
  for (int32_t i = 0; i < pg->count_kgepg; ++i) {
    const kgeent *e = &pg->ent_kgepg[i];
    if (e->kind_kgeent == KGEENT_NUMBERED && e->u_kgeent.e.num == err) return 1;
  }
  return 0;
}

int kgeisermsg(kgsmp *ctx, int32_t n) {
  kgepg *pg = area(ctx);
  int32_t base = kge_visible_base(pg);
  // A negative n means the whole visible part and 0 means none of it. With 7 entries and a base of
  // 2, n = 3 looks at indexes 4 to 6, and n = 9 is held at 2.
  int32_t from = n < 0 ? base : pg->count_kgepg - n;
  if (from < base) from = base;
  for (int32_t i = from; i < pg->count_kgepg; ++i) {
    const kgeent *e = &pg->ent_kgepg[i];
    if (e->kind_kgeent == KGEENT_NUMBERED && (e->u_kgeent.e.flags & KGEENT_MANDATORY)) return 1;
  }
  return 0;
}

int32_t kgebtm(kgsmp *ctx) { return kge_visible_base(area(ctx)); }

// Compares addresses and never follows bar, so it can be asked about a barrier whose function has
// already returned.
int kgebav(kgsmp *ctx, const kgebar *bar) {
  for (const kgebar *b = area(ctx)->bar_kgepg; b; b = b->prev_kgebar)
    if (b == bar) return 1;
  return 0;
}

// Gives 1 when a visible error carries the mandatory flag, is an internal or fatal error, or is
// claimed by the service table's callback. Each number is compared with those of its own entry's
// facility.
int kge_is_resig_mandatory(kgsmp *ctx) {
  if (kgeisermsg(ctx, -1)) return 1;
  kgepg *pg = area(ctx);
  const kgsf *sf = ctx->kgsfpt_;
  for (int32_t i = kge_visible_base(pg); i < pg->count_kgepg; ++i) {
    const kgeent *e = &pg->ent_kgepg[i];
    int32_t num = entry_number(e);
    if (num == kge_internal_number(ctx, e->fac_kgeent) || num == kge_fatal_number(ctx, e->fac_kgeent))
      return 1;
    if (sf->resignal_mandatory && sf->resignal_mandatory(ctx, e->fac_kgeent, num)) return 1;
  }
  return 0;
}

// --- keeping and clearing --------------------------------------------------

void kgekeep(kgsmp *ctx) {
  kge_errorstack_snap_before(ctx, "kgekeep");
  int32_t err;
  bool keeping;
  // Nothing is removed here; the trace is written when the event level asks for keeping as well.
  if (kge_trace_event(ctx, &err, &keeping) && keeping) kgetrcerr(ctx, err, 1, "KGEKEEPERROR", 0);
  kge_errorstack_snap_after(ctx, "kgekeep");
}

void kgermsg(kgsmp *ctx) {
  kgepg *pg = area(ctx);
  kge_errorstack_snap_before(ctx, "kgermsg");
  int32_t err;
  bool keeping;
  // Traced before the clear, while the entries are still in place. Unlike kgeres, this function
  // makes no check for mandatory errors.
  if (pg->count_kgepg > 0 && kge_trace_event(ctx, &err, &keeping)) kgetrcerr(ctx, err, 1, "KGECLEARMSG", 1);
  clear_above_barrier(pg);
  kge_errorstack_snap_after(ctx, "kgermsg");
}

void kgeres(kgsmp *ctx) { kgeres_where(ctx, "<recompile needed, unable to determine FILE:LINE>"); }

void kgeres_where(kgsmp *ctx, const char *place) {
  kgepg *pg = area(ctx);
  kge_errorstack_snap_before(ctx, "kgeres");
  if (pg->count_kgepg > 0 && (pg->flags_kgepg & KGEPG_MANDCHECK)) {
    // Two bits of this level widen the check. Bit value 1 includes error 28, which is otherwise
    // passed over; bit value 2 goes on through older entries down to the barrier, where normally
    // the newest alone is looked at.
    int32_t level = kgsm_event_level(ctx, 10424);
    int32_t b = kge_barrier_count(pg);
    // The count is tested again in each round because kge_soft_named runs inside the loop and may
    // change the stack; the entry is copied for the same reason.
    for (int32_t i = pg->count_kgepg - 1; i >= b && i < pg->count_kgepg; --i) {
      const kgeent e = pg->ent_kgepg[i];
      if (e.kind_kgeent == KGEENT_NUMBERED && (e.u_kgeent.e.flags & KGEENT_MANDATORY) &&
          (e.u_kgeent.e.num != 28 || (level & 1))) {
        kgeargs a{};
        a.n = 2;
        a.a[0] = {KGE_ARG_NUM, 0, uint64_t(int64_t(e.u_kgeent.e.num)), nullptr};
        a.a[1] = {KGE_ARG_TEXT, int32_t(strlen(place)), 0, place};
        kge_soft_named(ctx, ctx->kgefac_, "kge:mandatory_error_cleared", &a);
      }
      if (!(level & 2)) break;
    }
  }
  int32_t err;
  bool keeping;
  if (pg->count_kgepg > 0 && kge_trace_event(ctx, &err, &keeping)) kgetrcerr(ctx, err, 1, "KGECLEARERROR", 1);
  clear_above_barrier(pg);
  kge_errorstack_snap_after(ctx, "kgeres");
}

// Empties the stack whatever barriers exist and takes them off the chain, so kgebav finds none of
// them afterwards.
void kgeces(kgsmp *ctx) {
  kgepg *pg = area(ctx);
  kge_errorstack_snap_before(ctx, "kgeces");
  int32_t err;
  bool keeping;
  // Unlike kgeres, this clear is traced just when the context has a snapshot array.
  if (pg->count_kgepg > 0 && ctx->kge_error_snap_arr_ && kge_trace_event(ctx, &err, &keeping))
    kgetrcerr(ctx, err, 0, "While clearing all errors", 1);
  pg->count_kgepg = 0;
  pg->cur_kgepg = pg->pool_kgepg;
  pg->bar_kgepg = nullptr;
  kge_errorstack_snap_after(ctx, "kgeces");
}

void kgedec(kgsmp *ctx, int32_t n) {
  kgepg *pg = area(ctx);
  // Hidden entries are refused, which delete_entry relies on for its barrier handling. With 7
  // entries and a base of 3, n may be 1 to 4.
  if (n < 1 || n > pg->count_kgepg - kge_visible_base(pg)) return;
  int32_t i = pg->count_kgepg - n;
  kge_errorstack_snap_before(ctx, "kgedec");
  int32_t num = entry_number(&pg->ent_kgepg[i]);
  int32_t level = kgsm_event_level(ctx, 10423);
  // Both forms of the level select a number here, so the offset that asks for keeping is taken off
  // before the comparison.
  if (level > 999999999) level -= 1000000000;
  if (level != 0 && level == num) {
    tracef(ctx, "kgedec(%d): clearing TVK-%d\n", n, num);
    after_trace(ctx);
  }
  delete_entry(pg, i);
  kge_errorstack_snap_after(ctx, "kgedec");
}

void kgedbc(kgsmp *ctx) {
  kgepg *pg = area(ctx);
  int32_t b = kge_barrier_count(pg);
  if (b >= pg->count_kgepg) return;
  kge_errorstack_snap_before(ctx, "kgedec");
  // b equals the innermost barrier's count, so delete_entry leaves the barrier as it is and the
  // next newer error becomes the oldest above it.
  delete_entry(pg, b);
  kge_errorstack_snap_after(ctx, "kgedec");
}

}  // extern "C"
