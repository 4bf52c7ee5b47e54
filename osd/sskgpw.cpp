// Post/wait, Linux half (sskgpw.h): SysV semaphore sets keyed from the instance
// name, limit probes, post and wait under skgpw.cpp.
#include "osd/sskgpw.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include "osd/sskgp.h"

namespace {

// On Linux the program has to define this union itself; semctl takes it as its fourth argument for
// SETVAL and IPC_STAT.
union semun {
  int val;
  semid_ds *buf;
  unsigned short *array;
};

std::atomic<sskgpw_fault_hook> fault_hook{nullptr};

// Puts the hook's answer in errno, so callers handle an injected failure through the same errno
// tests as a real one. With no hook set, the system call goes ahead.
bool injected(const char *op, int arg) {
  sskgpw_fault_hook h = fault_hook.load(std::memory_order_relaxed);
  if (!h) return false;
  int err = h(op, arg);
  if (err == 0) return false;
  errno = err;
  return true;
}

int do_semget(key_t key, int nsems, int flags) {
  return injected("semget", nsems) ? -1 : semget(key, nsems, flags);
}
int do_setval(int id, int num, int val) {
  if (injected("semctl", SETVAL)) return -1;
  semun a;
  a.val = val;
  return semctl(id, num, SETVAL, a);
}
// The clean-up in the limit probes and in sskgpcreatesem calls semctl directly, so an injected
// removal failure reaches only sskgpremovesem and sskgpwrm.
int do_rmid(int id) { return injected("semctl", IPC_RMID) ? -1 : semctl(id, 0, IPC_RMID); }
int do_semop(int id, sembuf *ops, size_t n) {
  return injected("semop", int(n)) ? -1 : semop(id, ops, n);
}

// Sets are only ever touched through the keys of the caller's own instance,
// but a key may be taken by someone else's set: those are never read as ours
// nor removed.
bool owned_by_caller(int id, int *nsems) {
  semid_ds ds;
  semun a;
  a.buf = &ds;
  // A set that vanished or may not be read counts as not the caller's, and nsems is then left as
  // it was.
  if (semctl(id, 0, IPC_STAT, a) != 0) return false;
  *nsems = int(ds.sem_nsems);
  return ds.sem_perm.uid == geteuid();
}

// Keys step by one and skip 0, which would make a private set.
int32_t next_key(int32_t k) {
  int32_t n = int32_t(uint32_t(k) + 1u);
  return n == 0 ? 1 : n;
}
int32_t advance_key(int32_t k, uint32_t dist) {
  // Steps one key at a time because 0 is skipped: from -1 a distance of 2 leads to 1 and then 2,
  // where plain addition would give 1. sskgpcreatesem counts its distances with the same next_key,
  // so the two must change together.
  for (uint32_t i = 0; i < dist; ++i) k = next_key(k);
  return k;
}

// Semaphores at the start of each set that are not for users: one for the distance to the next
// set, plus enough chunks for a 32-bit value key. With 14 bits this is 2 + 1 + 1 = 4, so semaphore
// 0 holds the distance, 1 to 3 the value key, and users start at 4.
uint32_t keyovh_for(uint32_t bits) { return 32 / bits + (32 % bits ? 1 : 0) + 1; }

// One chainlink of a chain: the set at key, when it is the caller's and carries
// our value key, with the distance to the next chainlink.
struct chainlink {
  int id;
  uint32_t dist;
  bool ours;
};

// Gives three outcomes: id below 0 when the lookup failed, with errno still from semget for
// sskgpremovesem to test; a valid id with ours false for a set to leave alone; and ours true once
// owner, size, value key and distance have all been read and match.
chainlink read_link(int32_t key, uint32_t valkey, uint32_t bits) {
  chainlink l{-1, 0, false};
  l.id = semget(key_t(key), 0, 0);
  if (l.id < 0) return l;
  int nsems = 0;
  if (!owned_by_caller(l.id, &nsems) || uint32_t(nsems) < keyovh_for(bits)) return l;
  uint32_t vk = 0;
  if (!sskgpgetval(l.id, 1, 32, bits, &vk) || vk != valkey) return l;
  if (!sskgpgetval(l.id, 0, bits, bits, &l.dist)) return l;
  l.ours = true;
  return l;
}

bool usable(const skgpctx *ctx, const skgpwid *wid) {
  // 0 is a valid semaphore id but also what a zeroed wid holds, so it is accepted only when the
  // context records that one of the instance's sets really has id 0.
  if (wid->semid_skgpwid == 0 && !(ctx->spec_skgpctx.flags_skgpctx_p & SKGPCTX_SEMID0))
    return false;
  // Numbers below the key overhead hold the distance and value key; a post there would damage the
  // chain.
  return uint32_t(wid->semnum_skgpwid) >= ctx->keyovh_skgpctx && wid->semnum_skgpwid >= 0;
}

}  // namespace

extern "C" {

void sskgpw_otherinfo(slos *se, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(se->otherinfo_slos, sizeof se->otherinfo_slos, fmt, ap);
  va_end(ap);
}

// Hands back the previous hook so that the caller can restore it.
sskgpw_fault_hook sskgpw_set_fault_hook(sskgpw_fault_hook hook) { return fault_hook.exchange(hook); }

// ---- keys ----

uint32_t sskgphpjw(const char *name, uint32_t len) {
  // Takes the name as one long bit string, last byte first and low bit first, modulo a number
  // below 2^30, so the multiplication by 4 still fits 32 bits. For "A" (0x41) the bits read
  // 10000010, h is 130 and the key 520.
  uint64_t h = 0;
  for (uint32_t i = len; i-- > 0;) {
    uint8_t c = uint8_t(name[i]);
    for (int b = 0; b < 8; ++b) h = ((h << 1) | ((c >> b) & 1u)) % 1061461267u;
  }
  uint32_t key = uint32_t(h) * 4u;
  // Key 0 is IPC_PRIVATE, which no other process could look up, so it is replaced by 4.
  return key ? key : 4u;
}

void sskgpmorphkey(char *name, uint32_t len) {
  // Changes the caller's buffer in place; a byte of 255 wraps to 0.
  for (uint32_t i = 0; i < len; ++i) name[i] = char(uint8_t(name[i]) + 1u);
}

uint32_t sskgph2(const char *name, uint32_t len) {
  uint8_t c[4] = {0, 0, 0, 0};
  // Spreads the name over four byte lanes, doubling a lane before each further byte is mixed in.
  // In "ABCDE" the fifth byte returns to lane 0: 0x41 doubled is 0x82, and with 0x45 that gives
  // 0xC7.
  for (uint32_t i = 0; i < len; ++i) c[i % 4] = uint8_t(uint8_t(c[i % 4] * 2u) ^ uint8_t(name[i]));
  uint32_t v = (uint32_t(c[0]) << 24) | (uint32_t(c[1]) << 16) | (uint32_t(c[2]) << 8) | c[3];
  // New semaphores read 0 on Linux, so a value key of 0 would match a set that nobody has labelled
  // yet.
  return v ? v : 1u;
}

// Derives everything from the name alone, so any process that knows the name finds the same sets.
// The four candidates hash the name, then the name with every byte raised by 1, 2 and 3, on a
// local copy cut to 256 bytes; the value key comes from the unchanged name.
void sskgpwidtokeys(const skgpwnm *nm, int32_t keys[4], uint32_t *valkey) {
  char name[256];
  uint32_t len = nm->len_skgpwnm < sizeof name ? nm->len_skgpwnm : uint32_t(sizeof name);
  memcpy(name, nm->name_skgpwnm, len);
  for (int i = 0; i < 4; ++i) {
    keys[i] = int32_t(sskgphpjw(name, len));
    sskgpmorphkey(name, len);
  }
  *valkey = sskgph2(nm->name_skgpwnm, len);
}

// ---- kernel limits ----

int sskgpbitspersem(slos *se, uint32_t *bits) {
  // Finds the largest value a semaphore takes by trying ever smaller ones on a throwaway private
  // set.
  int id = do_semget(IPC_PRIVATE, 1, IPC_CREAT | IPC_EXCL | 0600);
  if (id < 0) {
    slosFillErr(se, SKGP_ERR_SEMCREATE, uint32_t(errno), "semget", "sskgpbitspersem1");
    return 0;
  }
  // count stays one below the number of bits in v. With the usual Linux maximum of 32767, v is
  // shifted 17 times from 32 one bits down to 0x7FFF, and count goes from 31 to 14. sskgpsetval
  // and the longest chain distance both use that spare bit.
  uint32_t v = 0xFFFFFFFFu;
  uint32_t count = 31;
  int ok = 1;
  while (count > 0) {
    if (do_setval(id, 0, int(v)) == 0) break;
    if (errno != ERANGE) {
      slosFillErr(se, SKGP_ERR_SEMCREATE, uint32_t(errno), "semctl", "sskgpbitspersem2");
      ok = 0;
      break;
    }
    v >>= 1;
    --count;
  }
  // Private sets outlive the process, so the probe is removed on the failure path too; errno was
  // recorded before this call.
  semctl(id, 0, IPC_RMID);
  *bits = count;
  if (ok && count == 0) {
    // A semaphore that cannot even hold 1 leaves nothing to chunk into.
    slosFillErr(se, SKGP_ERR_SEMCREATE, ERANGE, "semctl", "sskgpbitspersem2");
    ok = 0;
  }
  return ok;
}

int sskgpsemspersemid(slos *se, uint32_t want, uint32_t *sps) {
  // Halves the size while the kernel answers EINVAL for too many semaphores. The result is a size
  // that works, not the exact limit: wanting 1000 under a limit of 300 tries 1000 and 500 and
  // settles on 250. Other errors end the search.
  uint32_t n = want;
  while (n > 0) {
    int id = do_semget(IPC_PRIVATE, int(n), IPC_CREAT | IPC_EXCL | 0600);
    if (id >= 0) {
      semctl(id, 0, IPC_RMID);
      *sps = n;
      return 1;
    }
    if (errno != EINVAL) break;
    n /= 2;
  }
  slosFillErr(se, SKGP_ERR_SEMCREATE, uint32_t(errno), "semget", "sskgpsemspersemid1");
  return 0;
}

int sskgpwfindops(slos *se, uint32_t size, uint32_t *ops) {
  int id = do_semget(IPC_PRIVATE, int(size), IPC_CREAT | 0600);
  if (id < 0) {
    slosFillErr(se, SKGP_ERR_LIMITS, uint32_t(errno), "semget", "findops1");
    return 0;
  }
  sembuf sb[1024];
  uint32_t n = size < 1024 ? size : 1024;
  // Each operation adds 1 to a different semaphore, so the trial cannot block.
  for (uint32_t i = 0; i < n; ++i) sb[i] = sembuf{(unsigned short)i, 1, 0};
  int ok = 0;
  while (n > 0) {
    if (do_semop(id, sb, n) == 0) {
      ok = 1;
      break;
    }
    if (errno != E2BIG) break;
    // With a limit of 100 operations, a start of 1000 goes through 500, 250 and 125 and ends at
    // 62.
    n /= 2;
  }
  // Recorded before the set is removed, since that call may change errno.
  if (!ok) slosFillErr(se, SKGP_ERR_LIMITS, uint32_t(errno), "semop", "findops2");
  semctl(id, 0, IPC_RMID);
  *ops = n;
  return ok;
}

// ---- chunked values ----

int sskgpsetval(slos *se, int32_t semid, uint32_t first, uint32_t value, uint32_t nbits,
                uint32_t bits) {
  uint32_t chunks = (nbits + bits - 1) / bits;
  // Each chunk holds one bit more than the step between chunks, so its top bit repeats the lowest
  // bit of the next. With 14 bits, 0x12345678 is stored as 0x5678, 0x48D1 and 1. A distance,
  // written as a single chunk, can thereby reach 32767 instead of 16383.
  uint64_t mask = (uint64_t(1) << (bits + 1)) - 1;
  for (uint32_t i = 0; i < chunks; ++i) {
    uint64_t shift = uint64_t(i) * bits;
    int v = shift >= 32 ? 0 : int((uint64_t(value) >> shift) & mask);
    if (do_setval(semid, int(first + i), v) != 0) {
      slosFillErr(se, SKGP_ERR_SEMCREATE, uint32_t(errno), "semctl", "sskgpsetval1");
      return 0;
    }
  }
  return 1;
}

int sskgpgetval(int32_t semid, uint32_t first, uint32_t nbits, uint32_t bits, uint32_t *value) {
  uint32_t chunks = (nbits + bits - 1) / bits;
  uint64_t r = 0;
  // Rebuilds from the highest chunk down. The repeated bit is equal in both neighbours, so OR
  // merges it without harm; addition would count it twice. On a failed read the caller's value is
  // left untouched.
  for (uint32_t i = chunks; i-- > 0;) {
    int v = semctl(semid, int(first + i), GETVAL);
    if (v < 0) return 0;
    r = (r << bits) | uint64_t(v);
  }
  *value = uint32_t(r);
  return 1;
}

// ---- sets and chains ----

int sskgpremovesem(slos *se, const int32_t keys[4], uint32_t valkey, uint32_t bits,
                   int32_t *chosen) {
  (void)se;
  // Visits all four candidates even after one has been chosen, so chains left under a later
  // candidate are removed as well. The choice is the first key that has no set or that held a
  // chain of the caller's.
  bool have = false;
  for (int i = 0; i < 4; ++i) {
    chainlink l = read_link(keys[i], valkey, bits);
    if (l.id < 0) {
      // Only ENOENT shows that the key is free; a set that exists but cannot be opened also fails
      // the lookup.
      if (errno == ENOENT && !have) {
        *chosen = keys[i];
        have = true;
      }
      continue;
    }
    if (!l.ours) continue;  // someone else's set: try the next candidate
    int32_t key = keys[i];
    // read_link fetched the distance before the removal, so the next key is still known once this
    // set is gone. The walk ends at distance 0, at a missing set or at one that is not the
    // caller's.
    while (l.id >= 0 && l.ours) {
      if (do_rmid(l.id) != 0) break;
      if (l.dist == 0) break;
      key = advance_key(key, l.dist);
      l = read_link(key, valkey, bits);
    }
    if (!have) {
      *chosen = keys[i];
      have = true;
    }
  }
  return have ? 1 : 0;
}

int sskgpcreatesem(slos *se, skgpctx *ctx, skgpwsctx *sctx, int32_t firstkey, uint32_t nsets,
                   uint32_t sps, uint32_t valkey, uint32_t bits) {
  // Every process of the instance runs as the creator's effective user (an
  // attach checks it), so nobody else needs access.
  const int mode = IPC_CREAT | IPC_EXCL | 0600;
  int32_t *ids = sctx->semids_skgpsctx;
  uint32_t made = 0;
  // Ids go straight into the context's table, so a failure removes every set made so far and
  // leaves the count at 0.
  auto undo = [&]() {
    for (uint32_t i = made; i-- > 0;) semctl(ids[i], 0, IPC_RMID);
    sctx->ssetcnt_skgpsctx = 0;
  };
  // The first set must sit exactly on the chosen key, because other processes derive that key from
  // the name; only later sets may move on to a free key.
  int id = do_semget(key_t(firstkey), int(sps), mode);
  if (id < 0) {
    slosFillErr(se, SKGP_ERR_SEMFIRST, uint32_t(errno), "semget", "sskgpcreatesem1");
    return 0;
  }
  ids[made++] = id;
  if (!sskgpsetval(se, id, 1, valkey, 32, bits)) {
    undo();
    return 0;
  }
  // With 14 bits this is 32767, the largest value the distance semaphore can hold.
  const uint32_t maxdist = (uint32_t(1) << (bits + 1)) - 1;
  int32_t prevkey = firstkey;
  for (uint32_t s = 1; s < nsets; ++s) {
    int32_t key = prevkey;
    uint32_t dist = 0;
    for (;;) {
      key = next_key(key);
      // Taken keys count too: if the previous set is at 520 and 521 is in use, the new set lands
      // on 522 with distance 2.
      ++dist;
      if (dist >= maxdist) {
        // No free key close enough to be linked: the chain would be broken.
        slosFillErr(se, SKGP_ERR_SEMCREATE, 0, "semget", "sskgpcreatesem3");
        undo();
        return 0;
      }
      id = do_semget(key_t(key), int(sps), mode);
      if (id >= 0) break;
      if (errno == EEXIST) continue;
      slosFillErr(se, SKGP_ERR_SEMCREATE, uint32_t(errno), "semget", "sskgpcreatesem2");
      undo();
      return 0;
    }
    ids[made++] = id;
    // The previous set is linked only once the new one exists, so the chain does not point at a
    // key that failed.
    if (!sskgpsetval(se, ids[s - 1], 0, dist, bits, bits) ||
        !sskgpsetval(se, id, 1, valkey, 32, bits)) {
      undo();
      return 0;
    }
    prevkey = key;
  }
  // Distance 0 marks the end of the chain for each walk over it.
  if (!sskgpsetval(se, ids[made - 1], 0, 0, bits, bits)) {
    undo();
    return 0;
  }
  // Records that id 0 is genuine here; without the flag, usable would turn down each wid in that
  // set.
  for (uint32_t i = 0; i < made; ++i) {
    if (ids[i] == 0) {
      sctx->flags_skgpsctx_p |= SKGPSCTX_SEMID0;
      ctx->spec_skgpctx.flags_skgpctx_p |= SKGPCTX_SEMID0;
    }
  }
  sctx->ssetcnt_skgpsctx = made;
  return 1;
}

int sskgpwcr(slos *se, skgpctx *ctx, skgpwsctx *sctx, const skgpwnm *nm, uint32_t nproc) {
  int32_t keys[4];
  uint32_t valkey = 0, bits = 0, sps = 0, ops = 0;
  sskgpwidtokeys(nm, keys, &valkey);
  if (!sskgpbitspersem(se, &bits)) return 0;
  uint32_t keyovh = keyovh_for(bits);
  // Asks for one set large enough for all processes and accepts less. For 1000 processes with 4
  // overhead semaphores and a limit of 250, 1004 halves down to 125, which leaves 121 for users
  // and needs 9 sets.
  if (!sskgpsemspersemid(se, nproc + keyovh, &sps)) return 0;
  if (!sskgpwfindops(se, sps, &ops)) return 0;
  // Signed, so a set too small for its own overhead shows as 0 or less and is refused before the
  // division below.
  int32_t usps = int32_t(sps) - int32_t(keyovh);
  if (usps < 1) {
    slosFillErr(se, SKGP_ERR_LIMITS, 0, "usersemas_per_semid", "sskgpwcr1");
    sskgpw_otherinfo(se, "user_semas = %d, maxprocs = %d", usps, int(nproc));
    return 0;
  }
  uint32_t nsets = (nproc + uint32_t(usps) - 1) / uint32_t(usps);
  if (nsets == 0) nsets = 1;
  if (nsets > 100) {
    slosFillErr(se, SKGP_ERR_LIMITS, 0, "semids_per_proc", "sskgpwcr2");
    sskgpw_otherinfo(se, "semids = %d, maxprocs = %d", int(nsets), int(nproc));
    return 0;
  }
  int32_t first = 0;
  if (!sskgpremovesem(se, keys, valkey, bits, &first)) {
    slosFillErr(se, SKGP_ERR_LIMITS, 0, "sskgpremovesem", "sskgpwcr3");
    return 0;
  }
  // sskgpcreatesem only sets these flags, so a value from an earlier creation has to be cleared
  // first.
  sctx->flags_skgpsctx_p &= ~uint32_t(SKGPSCTX_SEMID0);
  ctx->spec_skgpctx.flags_skgpctx_p &= ~SKGPCTX_SEMID0;
  if (!sskgpcreatesem(se, ctx, sctx, first, nsets, sps, valkey, bits)) return 0;
  sctx->sps_skgpsctx = sps;
  sctx->usps_skgpsctx = uint32_t(usps);
  sctx->ops_skgpsctx = ops;
  sctx->keyovh_skgpsctx = keyovh;
  sctx->bits_skgpsctx = bits;
  sctx->semvalkey_skgpsctx = valkey;
  ctx->keyovh_skgpctx = keyovh;
  return 1;
}

int sskgpwattach(slos *se, skgpctx *ctx, const skgpwsctx *sctx, uint32_t slot, skgpwid *wid) {
  uint32_t usps = sctx->usps_skgpsctx;
  // A slot past the sets would index beyond the id table.
  if (usps == 0 || slot / usps >= sctx->ssetcnt_skgpsctx) {
    slosFillInt(se, "sskgpwatt1");
    sskgpw_otherinfo(se, "slot %u out of range", slot);
    return 0;
  }
  // Maps the slot to a set and a semaphore in it. With 121 user semaphores and 4 overhead ones,
  // slot 250 is in set 2 (250 / 121) at semaphore 12 (250 % 121 + 4).
  skgpwid w{};
  w.flags_skgpwid_p = 0;
  w.semid_skgpwid = sctx->semids_skgpsctx[slot / usps];
  w.semnum_skgpwid = int32_t(slot % usps + sctx->keyovh_skgpsctx);
  if (wid) *wid = w;
  ctx->wid_skgpctx = w;
  // An attaching process need not have created the sets, so the id 0 flag and the overhead that
  // usable relies on are copied into its own context.
  if (sctx->flags_skgpsctx_p & SKGPSCTX_SEMID0)
    ctx->spec_skgpctx.flags_skgpctx_p |= SKGPCTX_SEMID0;
  else
    ctx->spec_skgpctx.flags_skgpctx_p &= ~SKGPCTX_SEMID0;
  ctx->keyovh_skgpctx = sctx->keyovh_skgpsctx;
  return 1;
}

int sskgpwrm(slos *se, skgpctx *ctx, skgpwsctx *sctx, const skgpwnm *nm, int32_t mode) {
  (void)ctx;
  bool failed = false;
  // Mode 1 removes the sets by their recorded ids and carries on past a failure so the rest still
  // go. Other modes find the chains again from the name.
  if (mode == 1) {
    for (uint32_t i = sctx->ssetcnt_skgpsctx; i-- > 0;) {
      if (do_rmid(sctx->semids_skgpsctx[i]) != 0) {
        slosFillErr(se, SKGP_ERR_SEMRM, uint32_t(errno), "semctl", "sskgpwrm1");
        failed = true;
      }
    }
    return failed ? 0 : 1;
  }
  if (!nm) {
    slosFillInt(se, "sskgpwrm2");
    return 0;
  }
  int32_t keys[4];
  uint32_t valkey = 0, bits = 0;
  sskgpwidtokeys(nm, keys, &valkey);
  if (!sskgpbitspersem(se, &bits)) return 0;
  int32_t chosen = 0;
  sskgpremovesem(se, keys, valkey, bits, &chosen);
  // The result is read from the error record, so the caller must pass one that is clear on entry.
  return se->category_slos == 0 ? 1 : 0;
}

int sskgpshowsems(const int32_t keys[4], uint32_t bits, uint32_t valkey, skgpout_fn out,
                  skgcbctx *outctx) {
  int result = 1;
  bool wrote = false;
  for (int i = 0; i < 4; ++i) {
    int32_t key = keys[i];
    if (semget(key_t(key), 0, 0) < 0) continue;
    for (;;) {
      chainlink l = read_link(key, valkey, bits);
      if (l.id < 0) break;
      // A set that fails the ownership or value key check stops this chain and turns the result to
      // 0, while the remaining candidates are still listed.
      if (!l.ours) {
        result = 0;
        break;
      }
      out(outctx, "%-8d\t0x%08x\n", l.id, uint32_t(key));
      wrote = true;
      if (l.dist == 0) break;
      key = advance_key(key, l.dist);
    }
  }
  if (!wrote) out(outctx, "No semaphore resources used\n");
  return result;
}

int sskgpdmpinfo(slos *se, skgpctx *ctx, const skgpwsctx *sctx, const skgpwnm *nm, int32_t mode) {
  (void)se;
  skgcb *cb = ctx->spec_skgpctx.callbacks_skgpctx_p;
  if (!cb || !cb->trace_skgcb) return 0;
  skgpout_fn out = cb->trace_skgcb;
  skgcbctx *oc = ctx->spec_skgpctx.cbctx_skgpctx_p;
  bool corrupt = false;
  if (mode == 1) {
    if (!sctx) {
      out(oc, "No resources allocated\n");
      return 1;
    }
    out(oc, "Maximum processes:               = %d\n", int(sctx->maxproc_skgpsctx_p));
    out(oc, "Number of semaphores per set:    = %d\n", int(sctx->sps_skgpsctx));
    out(oc, "Semaphores key overhead per set: = %d\n", int(sctx->keyovh_skgpsctx));
    out(oc, "User Semaphores per set:         = %d\n", int(sctx->usps_skgpsctx));
    out(oc, "Number of semaphore sets:        = %d\n", int(sctx->ssetcnt_skgpsctx));
    out(oc, "Semaphore identifiers:           = %d\n", int(sctx->ssetcnt_skgpsctx));
    out(oc, "Semaphore List=\n");
    uint32_t n = sctx->ssetcnt_skgpsctx <= 100 ? sctx->ssetcnt_skgpsctx : 100;
    for (uint32_t i = 0; i < n; ++i) {
      out(oc, "%d\n", int(sctx->semids_skgpsctx[i]));
      uint32_t vk = 0;
      // A width of 0 must be caught first, as sskgpgetval divides by it.
      if (sctx->bits_skgpsctx == 0 ||
          !sskgpgetval(sctx->semids_skgpsctx[i], 1, 32, sctx->bits_skgpsctx, &vk) ||
          vk != sctx->semvalkey_skgpsctx)
        corrupt = true;
    }
    // A fixed command line: nothing from outside reaches it.
    FILE *p = ssOswPopen("/usr/bin/ipcs -sa 2>/dev/null", "r");
    if (p) {
      char line[512];
      bool first = true;
      while (fgets(line, sizeof line, p)) {
        if (first) out(oc, "-------------- system semaphore information -------------\n");
        first = false;
        out(oc, "%s", line);
      }
      ssOswPclose(p);
    }
  } else {
    out(oc, "Semaphores:\nID\t\tKEY\n");
    if (!nm) return 0;
    int32_t keys[4];
    uint32_t valkey = 0, bits = 0;
    sskgpwidtokeys(nm, keys, &valkey);
    // Probe errors go to a local record, so a dump leaves the caller's error record as it was.
    slos own;
    slosClear(&own);
    if (!sskgpbitspersem(&own, &bits)) return 0;
    if (!sskgpshowsems(keys, bits, valkey, out, oc)) corrupt = true;
  }
  if (corrupt) out(oc, "Semaphore chains possibly corrupted. \n");
  return 1;
}

// ---- post and wait ----

int sskgpwidcmp(const void *a, const void *b) {
  const skgpwid *x = *static_cast<skgpwid *const *>(a);
  const skgpwid *y = *static_cast<skgpwid *const *>(b);
  // Compares instead of subtracting, because the difference of two ids could overflow.
  if (x->semid_skgpwid < y->semid_skgpwid) return -1;
  return x->semid_skgpwid > y->semid_skgpwid ? 1 : 0;
}

int sskgpwpost(slos *se, skgpctx *ctx, const skgpwid *wid) {
  if (!usable(ctx, wid)) return 1;
  // Sets the semaphore to 1 rather than adding 1, so several posts before a wait count as one.
  // sskgpwvectorpost adds instead, and its posts accumulate. A wid that is not usable is skipped
  // and reported as success.
  if (do_setval(wid->semid_skgpwid, wid->semnum_skgpwid, 1) != 0) {
    slosFillErr(se, SKGP_ERR_POST, uint32_t(errno), "semctl", "sskgpwpost1");
    sskgpw_otherinfo(se, "semid = %d", int(wid->semid_skgpwid));
    return 0;
  }
  return 1;
}

int sskgpwvectorpost(slos *se, skgpctx *ctx, skgpwid **wids, uint32_t count) {
  if (count == 0) return 1;
  // One semop call works on a single set, so sorting by set id gathers each set's posts into few
  // calls. The caller's array is left reordered.
  qsort(wids, count, sizeof *wids, sskgpwidcmp);
  uint32_t n = count < 1024 ? count : 1024;
  const skgpwsctx *s = ctx->spec_skgpctx.sctx_skgpctx_p;
  uint32_t maxops = s && s->ops_skgpsctx ? s->ops_skgpsctx : 32;
  if (maxops > 1024) maxops = 1024;
  sembuf ops[1024];
  uint32_t nops = 0;
  int32_t cur = 0;
  int result = 1;
  // The batch is emptied even when its call fails, so posts to the other sets still go out; the
  // failure shows only in the result.
  auto flush = [&](const char *tag) {
    if (nops == 0) return;
    if (do_semop(cur, ops, nops) != 0) {
      slosFillErr(se, SKGP_ERR_SYSCALL, uint32_t(errno), "semop", tag);
      sskgpw_otherinfo(se, "old_semid post_count 0x%x %d\n", uint32_t(cur), int(nops));
      result = 0;
    }
    nops = 0;
  };
  for (uint32_t i = 0; i < n; ++i) {
    const skgpwid *w = wids[i];
    if (!w || !usable(ctx, w)) continue;
    // With a limit of 2 operations, wids in sets 5, 5, 5 and 7 go out as three calls: two posts on
    // 5, one on 5, one on 7.
    if (nops > 0 && (w->semid_skgpwid != cur || nops >= maxops)) flush("sskgpwvp1");
    cur = w->semid_skgpwid;
    ops[nops++] = sembuf{(unsigned short)w->semnum_skgpwid, 1, 0};
  }
  flush("sskgpwvp2");
  return result;
}

int sskgpwwait(slos *se, skgpctx *ctx, const skgpwid *wid, uint32_t usecs, uint32_t flags) {
  // Locals read after a jump back from the alarm handler are volatile.
  volatile int result = 0;
  volatile int done = 0;
  volatile int armed = 0;
  // Returns 1 when a post was taken or a signal interrupted the wait, so the caller must check
  // again for what it waits on. It returns 0 on error and on timeout, and a timeout through
  // semtimedop adds nothing to the error record.
  const bool limited = !(flags & SKGPWW_NOTIMEOUT);
  uint32_t &cflags = ctx->spec_skgpctx.flags_skgpctx_p;
again:
  ctx->gotalarm_skgpctx = false;
  armed = 0;
  if (limited && !(cflags & SKGPCTX_SEMTIMEDOP)) {
    // The nonzero second argument saves the signal mask, so a jump out of the handler does not
    // leave the alarm signal blocked.
    if (sigsetjmp(ctx->jbuf_skgpctx, 1) != 0) {
      ctx->ssflags_skgpctx &= ~SKGPSS_JBUF_ARMED;
      // The alarm may land just after the semaphore was taken: keep that.
      return done ? result : 0;
    }
    // Set before the alarm starts, since it could fire at once, and cleared on each way out of an
    // armed wait.
    ctx->ssflags_skgpctx |= SKGPSS_JBUF_ARMED;
    if (!sskgpsetalarm(se, ctx, usecs, 0)) {
      ctx->ssflags_skgpctx &= ~SKGPSS_JBUF_ARMED;
      return 0;
    }
    armed = 1;
  }
  sembuf op{(unsigned short)wid->semnum_skgpwid, -1, 0};
  const bool timed = limited && (cflags & SKGPCTX_SEMTIMEDOP);
  int rc;
  if (timed) {
    timespec ts{time_t(usecs / 1000000u), long(usecs % 1000000u) * 1000L};
    rc = injected("semtimedop", 1) ? -1 : semtimedop(wid->semid_skgpwid, &op, 1, &ts);
  } else {
    rc = do_semop(wid->semid_skgpwid, &op, 1);
  }
  // Saved at once, before later calls can overwrite errno.
  int err = errno;
  if (rc == 0) {
    // The result is stored before done, so a jump that finds done set also finds a valid result.
    result = 1;
    done = 1;
  } else if (timed && (err == EINVAL || err == ENOSYS)) {
    // Clears the flag in the context, so this wait starts over with the alarm and later ones go
    // there directly. EINVAL may also mean a bad set id; the plain semop then fails as well and
    // the error is reported from there.
    cflags &= ~SKGPCTX_SEMTIMEDOP;
    goto again;
  } else if (err == EIDRM) {
    slosFillErr(se, SKGP_ERR_SEMGONE, uint32_t(err), "semop", "sskgpwwait1");
    result = 0;
  } else if (timed && err == EAGAIN) {
    result = 0;
  } else if (err == EINTR) {
    result = 1;
  } else {
    const char *tag = timed || (cflags & SKGPCTX_SEMTIMEDOP) ? "sskgpwwait2" : "sskgpwwait3";
    slosFillErr(se, SKGP_ERR_WAIT, uint32_t(err), timed ? "semtimedop" : "semop", tag);
    int oldval = semctl(wid->semid_skgpwid, wid->semnum_skgpwid, GETVAL);
    sskgpw_otherinfo(se, "ctx(%p); wid(%p); flags(%x)\nsemid(0x%x); sem_num(%d); oldval(%d)\n",
              static_cast<void *>(ctx), static_cast<const void *>(wid), flags,
              uint32_t(wid->semid_skgpwid), int(wid->semnum_skgpwid), oldval);
    result = 0;
  }
  done = 1;
  if (armed) {
    // A separate record keeps an error of the wait itself in se; a failure here still turns the
    // result to 0.
    slos own;
    slosClear(&own);
    if (!sskgpsetalarm(&own, ctx, 0, 1)) result = 0;
  }
  ctx->ssflags_skgpctx &= ~SKGPSS_JBUF_ARMED;
  return result;
}

}  // extern "C"
