// Runtime library: integer- and text-keyed hash tables in the caller's memory
// (lht.h); outcomes reported through the thread's error context.
#include "platform/runtime/lht.h"

#include <cstring>

#include "platform/runtime/slrt.h"

struct lhtnode {
  lhtnode *next;
  uint64_t key;
  void *value;
};
struct lhtint {
  lhtalloc af;
  lhtfree ff;
  void *mctx;
  lhtnode **slots;
  size_t nslots;
  size_t count;
};
struct lhtiter {
  size_t slot;
  lhtnode *node;
};

namespace {

thread_local lhtec thread_ec = {LHT_EXC_NONE};

void *mem_alloc(lhtint *t, size_t n) {
  void *p = t->af ? t->af(t->mctx, n) : ssMemMalloc(n);
  if (p) memset(p, 0, n);
  return p;
}
void mem_free(lhtint *t, void *p) {
  if (!p) return;
  if (t->ff) t->ff(t->mctx, p);
  else ssMemFree(p);
}
size_t slot_of(const lhtint *t, uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  return size_t(key & (t->nslots - 1));
}
void raise(int32_t exc) { thread_ec.last_lhtec = exc; }

bool grow(lhtint *t) {
  size_t n = t->nslots * 2;
  auto **s = static_cast<lhtnode **>(mem_alloc(t, n * sizeof(lhtnode *)));
  if (!s) return false;
  lhtnode **old = t->slots;
  size_t oldn = t->nslots;
  t->slots = s;
  t->nslots = n;
  for (size_t i = 0; i < oldn; ++i) {
    for (lhtnode *e = old[i], *nx; e; e = nx) {
      nx = e->next;
      size_t k = slot_of(t, e->key);
      e->next = s[k];
      s[k] = e;
    }
  }
  mem_free(t, old);
  return true;
}

}  // namespace

extern "C" {

lhtint *LhtIntCreate(void *, void *, int, void *, void *, lhtalloc af, lhtfree ff, void *mctx) {
  // Callbacks come in pairs; one alone could not give its memory back.
  if (!af != !ff) return raise(LHT_EXC_INTERNAL), nullptr;
  void *m = af ? af(mctx, sizeof(lhtint)) : ssMemMalloc(sizeof(lhtint));
  if (!m) return raise(LHT_EXC_INTERNAL), nullptr;
  auto *t = static_cast<lhtint *>(m);
  *t = lhtint{af, ff, mctx, nullptr, 16, 0};
  t->slots = static_cast<lhtnode **>(mem_alloc(t, t->nslots * sizeof(lhtnode *)));
  if (!t->slots) {
    mem_free(t, t);
    return raise(LHT_EXC_INTERNAL), nullptr;
  }
  raise(LHT_EXC_NONE);
  return t;
}

void LhtIntDestroy(lhtint *t) {
  if (!t) return;
  for (size_t i = 0; i < t->nslots; ++i)
    for (lhtnode *e = t->slots[i], *nx; e; e = nx) {
      nx = e->next;
      mem_free(t, e);
    }
  mem_free(t, t->slots);
  mem_free(t, t);
}

int LhtIntInsert(lhtint *t, uint64_t key, void *value) {
  void *v;
  if (!t || LhtIntFind(t, key, &v)) return raise(LHT_EXC_INTERNAL), -1;
  if (t->count >= t->nslots * 2 && !grow(t)) return raise(LHT_EXC_INTERNAL), -1;
  auto *e = static_cast<lhtnode *>(mem_alloc(t, sizeof(lhtnode)));
  if (!e) return raise(LHT_EXC_INTERNAL), -1;
  size_t k = slot_of(t, key);
  *e = lhtnode{t->slots[k], key, value};
  t->slots[k] = e;
  t->count++;
  raise(LHT_EXC_NONE);
  return 0;
}

int LhtIntFind(lhtint *t, uint64_t key, void **value) {
  if (!t) return 0;
  for (lhtnode *e = t->slots[slot_of(t, key)]; e; e = e->next)
    if (e->key == key) {
      if (value) *value = e->value;
      return 1;
    }
  return 0;
}

int LhtIntRemove(lhtint *t, uint64_t key) {
  if (!t) return 0;
  for (lhtnode **pp = &t->slots[slot_of(t, key)]; *pp; pp = &(*pp)->next)
    if ((*pp)->key == key) {
      lhtnode *e = *pp;
      *pp = e->next;
      mem_free(t, e);
      t->count--;
      return 1;
    }
  return 0;
}

size_t LhtIntCount(lhtint *t) { return t ? t->count : 0; }

lhtiter *LhtIntBeginIter(lhtint *t) {
  if (!t) return raise(LHT_EXC_INTERNAL), nullptr;
  auto *it = static_cast<lhtiter *>(mem_alloc(t, sizeof(lhtiter)));
  if (!it) return raise(LHT_EXC_INTERNAL), nullptr;
  *it = lhtiter{0, t->slots[0]};
  raise(LHT_EXC_NONE);
  return it;
}

int LhtIntYield(lhtint *t, uint64_t *key, void **value, lhtiter *it) {
  if (!t || !it) return raise(LHT_EXC_INTERNAL), -1;
  while (!it->node) {
    if (++it->slot >= t->nslots) return raise(LHT_EXC_END), -1;
    it->node = t->slots[it->slot];
  }
  if (key) *key = it->node->key;
  if (value) *value = it->node->value;
  it->node = it->node->next;
  return 0;
}

int LhtIntEndIter(lhtint *t, lhtiter *it) {
  if (!t || !it) return raise(LHT_EXC_INTERNAL), -1;
  mem_free(t, it);
  return 0;
}

// A text table is an integer table keyed by the text's hash whose values
// are chains of {text, value} nodes.
struct lhtsnode {
  lhtsnode *next;
  void *value;
  char key[1];
};
struct lhtstr {
  lhtint *ints;
};

namespace {

uint64_t text_hash(const char *s) {
  uint64_t h = 1469598103934665603ULL;
  for (; *s; ++s) h = (h ^ (unsigned char)*s) * 1099511628211ULL;
  return h;
}

}  // namespace

lhtstr *LhtStrCreate(void *, void *, int kind, void *, void *, lhtalloc af, lhtfree ff, void *mctx) {
  lhtint *ints = LhtIntCreate(nullptr, nullptr, kind, nullptr, nullptr, af, ff, mctx);
  if (!ints) return nullptr;
  auto *t = static_cast<lhtstr *>(mem_alloc(ints, sizeof(lhtstr)));
  if (!t) {
    LhtIntDestroy(ints);
    return raise(LHT_EXC_INTERNAL), nullptr;
  }
  t->ints = ints;
  return t;
}

void LhtStrDestroy(lhtstr *t) {
  if (!t) return;
  lhtint *ints = t->ints;
  for (size_t i = 0; i < ints->nslots; ++i)
    for (lhtnode *e = ints->slots[i]; e; e = e->next)
      for (auto *n = static_cast<lhtsnode *>(e->value), *nx = n; n; n = nx) {
        nx = n->next;
        mem_free(ints, n);
      }
  mem_free(ints, t);
  LhtIntDestroy(ints);
}

int LhtStrFind(lhtstr *t, const char *key, void **value) {
  void *v = nullptr;
  if (!t || !key || !LhtIntFind(t->ints, text_hash(key), &v)) return 0;
  for (auto *n = static_cast<lhtsnode *>(v); n; n = n->next)
    if (strcmp(n->key, key) == 0) {
      if (value) *value = n->value;
      return 1;
    }
  return 0;
}

int LhtStrInsert(lhtstr *t, const char *key, void *value) {
  if (!t || !key || LhtStrFind(t, key, nullptr)) return raise(LHT_EXC_INTERNAL), -1;
  size_t len = strlen(key);
  auto *n = static_cast<lhtsnode *>(mem_alloc(t->ints, sizeof(lhtsnode) + len));
  if (!n) return raise(LHT_EXC_INTERNAL), -1;
  memcpy(n->key, key, len + 1);
  n->value = value;
  uint64_t h = text_hash(key);
  void *head = nullptr;
  if (LhtIntFind(t->ints, h, &head)) {
    n->next = static_cast<lhtsnode *>(head);
    for (lhtnode *e = t->ints->slots[slot_of(t->ints, h)]; e; e = e->next)
      if (e->key == h) e->value = n;
    raise(LHT_EXC_NONE);
    return 0;
  }
  n->next = nullptr;
  if (LhtIntInsert(t->ints, h, n) != 0) {
    mem_free(t->ints, n);
    return -1;
  }
  return 0;
}

// The iterator walks the integer table; a chain of texts sharing one hash
// is walked through the node kept in the iterator's slot word.
struct lhtsiter {
  lhtiter it;
  lhtsnode *chain;
};

lhtiter *LhtStrBeginIter(lhtstr *t) {
  if (!t) return raise(LHT_EXC_INTERNAL), nullptr;
  auto *si = static_cast<lhtsiter *>(mem_alloc(t->ints, sizeof(lhtsiter)));
  if (!si) return raise(LHT_EXC_INTERNAL), nullptr;
  si->it = lhtiter{0, t->ints->slots[0]};
  si->chain = nullptr;
  raise(LHT_EXC_NONE);
  return &si->it;
}

int LhtStrYield(lhtstr *t, const char **key, void **value, lhtiter *it) {
  if (!t || !it) return raise(LHT_EXC_INTERNAL), -1;
  auto *si = reinterpret_cast<lhtsiter *>(it);
  if (!si->chain) {
    void *v = nullptr;
    if (LhtIntYield(t->ints, nullptr, &v, it) < 0) return -1;
    si->chain = static_cast<lhtsnode *>(v);
  }
  if (key) *key = si->chain->key;
  if (value) *value = si->chain->value;
  si->chain = si->chain->next;
  return 0;
}

int LhtStrEndIter(lhtstr *t, lhtiter *it) {
  if (!t || !it) return raise(LHT_EXC_INTERNAL), -1;
  mem_free(t->ints, it);
  return 0;
}

lhtec *lhtgetec(void) { return &thread_ec; }
int32_t lemgec(lhtec *ec, int) { return ec ? ec->last_lhtec : LHT_EXC_NONE; }

}  // extern "C"
