// Realm tables, keys and handles; attach, detach, destroy and the queries on
// a handle.
#include <cerrno>
#include <cstring>

#include "osd/skgmrlm.h"
#include "osd/sskgm.h"

namespace {

// The tables sit at the top end of the primary segment: sub-area entries, then area entries, then
// the header, whose last byte is the segment's last. A mapping's base and size are therefore
// enough to find them all.
const uint64_t HDR = sizeof(skgm_realm_hdr);
const uint64_t AENT = sizeof(skgm_area_ent);
const uint64_t SENT = sizeof(skgm_subarea_ent);

bool priv_realm(uint32_t rflags) { return (rflags & SKGM_RF_PRIVATE) != 0; }

skgm_area_desc flags_only(uint32_t flags) {
  skgm_area_desc d;
  memset(&d, 0, sizeof d);
  d.flags = flags;
  return d;
}

// The limit of 256 is tested before memcmp, so an oversized length counts as a different name and
// never steers the compare.
bool same_name(const skgm_realm_desc &a, const skgm_realm_desc &b) {
  return a.namelen == b.namelen && a.namelen <= 256 && memcmp(a.name, b.name, a.namelen) == 0;
}

// The sub-area that opens a segment: the first, or one whose segment differs
// from the one before it.
bool opens_segment(const skgm_handle *h, uint32_t i) { return i == 0 || h->subs[i].segid != h->subs[i - 1].segid; }

// Works on a copy, so adding the read-only flag for this handle does not write to the shared area
// table. The tables must be mapped when this runs.
skgm_area_desc seg_desc(const skgm_handle *h, uint32_t i) {
  skgm_area_desc d = h->areas[h->subs[i].area].desc;
  if (h->hdr.desc.flags & SKGM_RF_RDONLY) d.flags |= SKGM_AF_RDONLY;
  return d;
}

}  // namespace

extern "C" {

// The subtraction is unchecked: size must be at least HDR, which skgm_tables_ok tests before
// calling.
skgm_realm_hdr *skgmrfind(void *seg, uint64_t size) {
  return reinterpret_cast<skgm_realm_hdr *>(static_cast<char *>(seg) + size - HDR);
}

// Uses the count stored in the header. With three areas the entries start 3 * AENT bytes below it;
// the count must already have been checked against the segment size.
skgm_area_ent *skgmafind(skgm_realm_hdr *hdr) {
  return reinterpret_cast<skgm_area_ent *>(reinterpret_cast<char *>(hdr) - uint64_t(hdr->nareas) * AENT);
}

skgm_subarea_ent *skgmsafind(skgm_realm_hdr *hdr) {
  return reinterpret_cast<skgm_subarea_ent *>(reinterpret_cast<char *>(skgmafind(hdr)) -
                                              uint64_t(hdr->nsubs) * SENT);
}

// Another process wrote these tables: every count and index is checked
// before anything is read through it.
skgm_realm_hdr *skgm_tables_ok(void *seg, uint64_t size) {
  // A null result means the segment is not usable as a realm. Sizes come first, then the counts,
  // then the entries, since each step reads memory that the previous one has shown to lie inside
  // the segment.
  if (!seg || size < HDR) return nullptr;
  skgm_realm_hdr *hdr = skgmrfind(seg, size);
  uint64_t na = hdr->nareas, ns = hdr->nsubs;
  // At least one area is required because callers index the last one as nareas - 1, and the
  // queries treat that entry as not belonging to the caller.
  if (na < 1 || na * AENT + ns * SENT + HDR > size) return nullptr;
  // A table with no sub-areas fails here too, because primsub >= 0 then holds.
  if (hdr->desc.namelen > 256 || hdr->primsub >= ns) return nullptr;
  skgm_area_ent *areas = skgmafind(hdr);
  skgm_subarea_ent *subs = skgmsafind(hdr);
  for (uint64_t i = 0; i < ns; ++i)
    if (subs[i].area >= na || subs[i].segsize == 0) return nullptr;
  // Both fields are added in 64 bits, so a large firstsub plus nsubs cannot wrap round to a small
  // sum.
  for (uint64_t a = 0; a < na; ++a)
    if (uint64_t(areas[a].firstsub) + areas[a].nsubs > ns) return nullptr;
  // The primary sub-area opens the primary segment, and the sub-areas of
  // each segment fit in it.
  uint32_t p = hdr->primsub;
  if (subs[p].segid != hdr->segid || (p > 0 && subs[p - 1].segid == hdr->segid)) return nullptr;
  // run is the space used so far in the current segment and cap its limit. With a segsize of 100,
  // sub-areas of 60 and 50 give run 60, then 110, and the table is refused.
  uint64_t run = 0, cap = 0;
  for (uint64_t i = 0; i < ns; ++i) {
    if (i == 0 || subs[i].segid != subs[i - 1].segid) {
      run = 0;
      cap = subs[i].segsize;
      // The primary's real size is known from the mapping, so the smaller of the real and recorded
      // sizes is the limit.
      if (i == p && size < cap) cap = size;
    }
    run += subs[i].size;
    // The first comparison catches a sum that wrapped past 64 bits, which the second could miss.
    if (run < subs[i].size || run > cap) return nullptr;
  }
  return hdr;
}

// Feeds the name in from last byte to first, lowest bit first, doubling the remainder each time.
// For the single byte 0x41 the values run 1, 2, 4, 8, 16, 32, 65, 130, so the key is 520 if the
// modulus exceeds 130. Multiplying by 4 leaves the low two bits clear for the four keys skgmlocate
// tries, and the result is never 0.
uint32_t skgmhash(const char *name, uint32_t len) {
  uint64_t h = 0;
  for (uint32_t i = len; i-- > 0;) {
    uint8_t byte = uint8_t(name[i]);
    for (int b = 0; b < 8; ++b) h = (2 * h + ((byte >> b) & 1)) % SKGM_HASH_MOD;
  }
  uint32_t key = uint32_t(4 * h);
  return key ? key : 4;
}

void skgminterrorwrapper4(slerc *e, skgm_cx *ctx, const char *label, uint64_t a1, uint64_t a2, uint64_t a3,
                          uint64_t a4) {
  // The hook reads as many (kind, value) pairs as the count says, so the
  // four numbers go as four arguments.
  sskgm_invalid(e, ctx, label, a1, a2, a3, a4);
}

// Maps the segment at any address, checks its tables, compares them with the wanted realm and
// unmaps it again. A negative id means look it up by key. Returning 1 with *belongs 0 means the
// segment was examined and is something else; returning 0 means a system step failed.
int skgmidrealm(slerc *e, skgm_cx *ctx, const skgm_realm_desc *rd, uint32_t basekey, uint32_t key, int32_t id,
                int *belongs, uint32_t *stableout, uint32_t *ovflagsout, uint64_t *sizeout) {
  *belongs = 0;
  int priv = priv_realm(rd->flags);
  int32_t err = 0;
  if (id < 0) {
    id = sskgmget(e, ctx, key, 0, 0, nullptr, &err, priv);
    if (id < 0) return 0;
  }
  uint64_t size = 0;
  if (!sskgmstat(e, ctx, id, &size, 1, priv)) return 0;
  // A segment below this size is reported as not belonging, without being attached.
  if (size < ctx->protectsize) return 1;
  skgm_area_desc ad = flags_only((rd->flags & SKGM_RF_RDONLY) ? uint32_t(SKGM_AF_RDONLY) : 0u);
  void *base = nullptr;
  if (!sskgmat(e, ctx, id, size, nullptr, &ad, &base, priv)) return 0;
  skgm_realm_hdr *hdr = skgm_tables_ok(base, size);
  if (hdr && hdr->magic == SKGM_RLM_MAGIC && hdr->version == SKGM_RLM_VERSION && hdr->basekey == basekey &&
      hdr->key == key && same_name(hdr->desc, *rd)) {
    *belongs = 1;
    // The results are copied out here because the tables are gone after the detach below. The
    // address is the one recorded for the primary sub-area, which a later attach asks for.
    if (stableout) *stableout = skgmsafind(hdr)[hdr->primsub].addr;
    // Flags of the last area entry, which callers use when they attach the primary segment.
    if (ovflagsout) *ovflagsout = skgmafind(hdr)[hdr->nareas - 1].desc.flags;
    if (sizeout) *sizeout = size;
  }
  // The result is that of the detach, so a caller has to test it as well as *belongs.
  return sskgmdt(e, ctx, id, size, &ad, reinterpret_cast<uintptr_t>(base), priv);
}

// Tries the keys basekey to basekey + 3, for instance 520 to 523, since unrelated segments may
// hold some of them. When creating, the first key that can be had gets the new segment, but the
// remaining keys are still searched for the same realm, so that one name does not end up with two.
int skgmlocate(slerc *e, skgm_cx *ctx, const skgm_realm_desc *rd, uint32_t basekey, uint32_t areaflags,
               uint64_t size, int create, uint32_t *keyout, int32_t *idout, int32_t *errout, uint32_t *stableout,
               uint32_t *ovflagsout, uint64_t *sizeout) {
  int priv = priv_realm(rd->flags);
  skgm_area_desc ad = flags_only(areaflags);
  bool created = false, found = false;
  int32_t createdid = -1;
  for (uint32_t k = basekey; k <= basekey + 3; ++k) {
    int32_t err = 0;
    if (create && !created) {
      int32_t id = sskgmget(e, ctx, k, 1, size, &ad, &err, priv);
      if (id >= 0) {
        *keyout = k;
        *idout = createdid = id;
        created = true;
        continue;
      }
      // The key is taken by a segment this process may not open, so the next key is tried.
      if (err == EACCES) {
        slercClear(e);
        continue;
      }
      // These failures concern the requested size or system limits, so another key would not help.
      // The return is 1 with *idout at -1 and the errno in *errout: a creating caller must look at
      // *idout before using the id.
      if (err == ENOMEM || err == EINVAL || err == ENOSPC) {
        slercClear(e);
        e->slercerrno = err;
        *idout = -1;
        *errout = err;
        return 1;
      }
      if (err == EEXIST) {
        slercClear(e);
        int belongs = 0;
        // A key held by the same realm ends the creation with SKGM_EEXIST. If the holder is
        // another realm, or cannot be examined, it is treated as a key collision and the search
        // moves on.
        if (skgmidrealm(e, ctx, rd, basekey, k, -1, &belongs, nullptr, nullptr, nullptr) && belongs) {
          slercClear(e);
          e->slercoer = SKGM_EEXIST;
          return 0;
        }
        slercClear(e);
        continue;
      }
      // An error code already set by the lower call is kept unless it is SKGM_ECREATE; then the
      // keys are recorded with it.
      if (e->slercoer == 0 || e->slercoer == SKGM_ECREATE) sskgm_oserr(e, ctx, SKGM_ECREATE, err, 2, long(k), long(basekey));
      return 0;
    }
    int32_t id = sskgmget(e, ctx, k, 0, 0, &ad, &err, priv);
    if (id < 0) {
      // An unused key does not end the search. The realm may have been created on a later key
      // while this one was occupied by a segment that has since been removed.
      if (err == ENOENT || err == EACCES) {
        slercClear(e);
        continue;
      }
      if (e->slercoer == 0 || e->slercoer == SKGM_ECREATE) sskgm_oserr(e, ctx, SKGM_ECREATE, err, 3, long(k), long(basekey));
      goto fail;
    }
    {
      int belongs = 0;
      uint32_t stable = 0, ovflags = 0;
      uint64_t sz = 0;
      if (!skgmidrealm(e, ctx, rd, basekey, k, id, &belongs, &stable, &ovflags, &sz)) {
        // A segment that vanished or cannot be read is not this realm.
        slercClear(e);
        continue;
      }
      if (!belongs) continue;
      // A second match, or a match after this call created its own segment, means that the name is
      // not unique in the four keys.
      if (created || found) {
        e->slercoer = SKGM_EEXIST;
        goto fail;
      }
      found = true;
      *keyout = k;
      *idout = id;
      if (stableout) *stableout = stable;
      if (ovflagsout) *ovflagsout = ovflags;
      if (sizeout) *sizeout = sz;
    }
  }
  if (created || found) return 1;
  // Creation ends here when none of the four keys could be used.
  if (create) {
    sskgm_invalid(e, ctx, "SKGMHASH", 1, basekey);
    return 0;
  }
  e->slercoer = SKGM_ENOTFOUND;
  return 0;
fail:
  // A segment made here for a realm that turned out to exist elsewhere goes.
  if (created) {
    // The removal reports into its own error block, so the reason for failing stays in e.
    slerc r;
    slercClear(&r);
    sskgmrm(&r, ctx, createdid, &ad, priv);
  }
  return 0;
}

// One allocation holds the handle and, directly behind it, one address per sub-area, so skgmhfree
// releases both together. The handle joins the context's list at once, before anything is
// attached; a caller that fails later must take it off with skgmhfree.
int skgmhmalloc(slerc *e, skgm_cx *ctx, uint32_t nsubs, skgm_handle **out) {
  // The handle and its address array are process memory of the OS layer.
  auto *h = static_cast<skgm_handle *>(ssMemCalloc(1, sizeof(skgm_handle) + uint64_t(nsubs) * sizeof(uintptr_t)));
  if (!h) {
    e->slercoer = SKGM_ENOROOM;
    return 0;
  }
  h->addrs = reinterpret_cast<uintptr_t *>(h + 1);
  h->next = ctx->realms;
  ctx->realms = h;
  *out = h;
  return 1;
}

int skgmhfree(slerc *e, skgm_cx *ctx, skgm_handle *h) {
  // Walks the links rather than the nodes, so removing the head needs no special case. h is
  // compared as a pointer and read only after it is found in the list.
  for (skgm_handle **pp = &ctx->realms; *pp; pp = &(*pp)->next)
    if (*pp == h) {
      *pp = h->next;
      ssMemFree(h);
      return 1;
    }
  sskgm_invalid(e, ctx, "SKGMBADHANDLE", 1, reinterpret_cast<uintptr_t>(h));
  return 0;
}

// Gate for the handle operations. The number in location tells which one is calling, for example 1
// for destroy, 2 for detach and conceal, 9 for reveal. With rdonly_ok at 0 a read-only handle is
// refused.
int skgmhcheck(slerc *e, skgm_cx *ctx, int rdonly_ok, skgm_handle *h, uint32_t location) {
  e->slercoer = 0;
  if (!skgmcheck(ctx) || !h) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 12, ctx ? ctx->magic : 0, location);
    return 0;
  }
  // Membership is established before any field of h is read, so a pointer to an already freed
  // handle is refused without being followed.
  skgm_handle *p = ctx->realms;
  while (p && p != h) p = p->next;
  if (!p) {
    sskgm_invalid(e, ctx, "SKGMBADHANDLE", 2, location);
    return 0;
  }
  if (!rdonly_ok && (h->hdr.desc.flags & SKGM_RF_RDONLY)) {
    sskgm_invalid(e, ctx, "SKGMBADROHANDLE", 1, location);
    return 0;
  }
  // A concealed handle's tables are not mapped: only detach and reveal.
  if (h->concealed && location != 2 && location != 9) {
    sskgm_invalid(e, ctx, "SKGMBADHANDLE", 3, location);
    return 0;
  }
  return 1;
}

// ---- Attach and detach ----

int skgmdtmany(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t nsubs) {
  int ok = 1;
  int priv = priv_realm(h->hdr.desc.flags);
  for (uint32_t i = 0; i < nsubs && i < h->hdr.nsubs; ++i) {
    if (!opens_segment(h, i) || i == h->hdr.primsub || h->addrs[i] == 0) continue;
    skgm_area_desc d = seg_desc(h, i);
    // Each detach gets its own error block. The loop carries on after a failure, and e ends up
    // with the first error.
    slerc r;
    slercClear(&r);
    if (!sskgmdt(&r, ctx, int32_t(h->subs[i].segid), h->subs[i].segsize, &d, h->addrs[i], priv)) {
      if (ok) *e = r;
      ok = 0;
    }
  }
  return ok;
}

// Must come after skgmdtmany: once it has run, h->areas and h->subs point at unmapped memory.
// Everything needed is read into locals first.
int skgmdtprimary(slerc *e, skgm_cx *ctx, skgm_handle *h) {
  uint32_t p = h->hdr.primsub;
  skgm_area_desc d = seg_desc(h, p);
  uint64_t size = h->subs[p].segsize;
  // The primary's size is where the tables end.
  uintptr_t base = h->addrs[p];
  // The header follows the area entries and ends the segment. If the entries start 60000 bytes
  // above base and take 200, and the header takes 800, the size is 61000.
  uint64_t real = reinterpret_cast<uintptr_t>(h->areas) + uint64_t(h->hdr.nareas) * AENT + HDR - base;
  if (real) size = real;
  return sskgmdt(e, ctx, int32_t(h->hdr.segid), size, &d, base, priv_realm(h->hdr.desc.flags));
}

// Attaches every non-primary segment at its recorded or any address.
static int attach_rest(slerc *e, skgm_cx *ctx, skgm_handle *h, bool reveal, uint32_t *done) {
  int priv = priv_realm(h->hdr.desc.flags);
  bool anyaddr = (h->hdr.desc.flags & SKGM_RF_ANYADDR) != 0;
  for (uint32_t i = 0; i < h->hdr.nsubs; ++i) {
    *done = i;
    const skgm_subarea_ent &s = h->subs[i];
    // A sub-area inside a segment follows its predecessor directly: after one at 0x10000000 of
    // size 0x2000 comes 0x10002000. This needs the primary's address filled in beforehand. On
    // reveal the handle still holds the earlier addresses.
    if (!opens_segment(h, i)) {
      if (!reveal) h->addrs[i] = h->addrs[i - 1] + h->subs[i - 1].size;
      continue;
    }
    if (i == h->hdr.primsub) continue;
    skgm_area_desc d = seg_desc(h, i);
    // The tables come from another process: the segment must really be as
    // large as they say before addresses inside it are handed out.
    uint64_t real = 0;
    if (!sskgmstat(e, ctx, int32_t(s.segid), &real, 1, priv)) return 0;
    if (real < s.segsize) {
      e->slercoer = SKGM_ENOTFOUND;
      return 0;
    }
    void *want = reveal ? reinterpret_cast<void *>(uintptr_t(s.addr))
                        : (anyaddr || s.addr == 0 ? nullptr : reinterpret_cast<void *>(uintptr_t(s.addr)));
    void *got = nullptr;
    // On failure *done stays at i, so the caller detaches what precedes this segment and not the
    // segment itself.
    if (!sskgmat(e, ctx, int32_t(s.segid), s.segsize, want, &d, &got, priv)) return 0;
    h->addrs[i] = reinterpret_cast<uintptr_t>(got);
  }
  *done = h->hdr.nsubs;
  return 1;
}

// Finds the primary segment by name, maps it, checks its tables, builds a handle and then maps the
// remaining segments the tables list. On success the handle is on the context's list and must be
// given to skgmdetach.
int skgmattach(slerc *e, skgm_cx *ctx, const skgm_realm_desc *rd, skgm_handle **out) {
  slercClear(e);
  if (!skgmcheck(ctx) || !rd || rd->namelen == 0 || rd->namelen > 256 || rd->flags >= 16 || !out) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 5, ctx ? ctx->magic : 0, rd ? rd->namelen : 0, rd ? rd->flags : 0);
    return 0;
  }
  // A context holds at most one handle per realm name; a concealed one still counts.
  for (skgm_handle *p = ctx->realms; p; p = p->next)
    if (same_name(p->hdr.desc, *rd)) {
      sskgm_invalid(e, ctx, "SKGMBUSY", 1);
      return 0;
    }
  sskgmcrealm(e, ctx, 1, 1, rd, 0, nullptr, nullptr);
  int priv = priv_realm(rd->flags);
  uint32_t basekey = skgmhash(rd->name, rd->namelen), key = 0, stable = 0, ovflags = 0;
  int32_t id = -1, err = 0;
  uint64_t size = 0;
  if (!skgmlocate(e, ctx, rd, basekey, 0, 0, 0, &key, &id, &err, &stable, &ovflags, &size)) return 0;
  skgm_area_desc pd = flags_only(ovflags | ((rd->flags & SKGM_RF_RDONLY) ? uint32_t(SKGM_AF_RDONLY) : 0u));
  void *want = (rd->flags & SKGM_RF_ANYADDR) ? nullptr : reinterpret_cast<void *>(uintptr_t(stable));
  void *base = nullptr;
  if (!sskgmat(e, ctx, id, size, want, &pd, &base, priv)) return 0;
  skgm_handle *h = nullptr;
  skgm_realm_hdr *hdr = skgm_tables_ok(base, size);
  // The segment may have changed since it was identified.
  if (!hdr || hdr->magic != SKGM_RLM_MAGIC || hdr->version != SKGM_RLM_VERSION || !same_name(hdr->desc, *rd)) {
    slerc r;
    slercClear(&r);
    sskgmdt(&r, ctx, id, size, &pd, reinterpret_cast<uintptr_t>(base), priv);
    e->slercoer = SKGM_ENOTFOUND;
    sskgmcrealm(e, ctx, 2, 0, rd, 0, nullptr, nullptr);
    return 0;
  }
  if (!skgmhmalloc(e, ctx, hdr->nsubs, &h)) {
    slerc r;
    slercClear(&r);
    sskgmdt(&r, ctx, id, size, &pd, reinterpret_cast<uintptr_t>(base), priv);
    sskgmcrealm(e, ctx, 2, 0, rd, 0, nullptr, nullptr);
    return 0;
  }
  // The header is copied so that the checked counts stay fixed for this handle and remain readable
  // while it is concealed. The flags are replaced by the caller's, so read-only and any-address
  // describe this attach and not the creator's.
  h->hdr = *hdr;
  h->hdr.desc.flags = rd->flags;
  // These two point into the mapped segment itself and are valid only while the primary is
  // attached.
  h->areas = skgmafind(hdr);
  h->subs = skgmsafind(hdr);
  h->addrs[hdr->primsub] = reinterpret_cast<uintptr_t>(base);
  uint32_t done = 0;
  if (!attach_rest(e, ctx, h, false, &done)) {
    slerc r;
    slercClear(&r);
    // The other segments go first because skgmdtmany reads the tables in the primary, which is
    // detached next; the handle is freed last.
    skgmdtmany(&r, ctx, h, done);
    sskgmdt(&r, ctx, id, size, &pd, reinterpret_cast<uintptr_t>(base), priv);
    skgmhfree(&r, ctx, h);
    sskgmcrealm(e, ctx, 2, 0, rd, 0, nullptr, nullptr);
    return 0;
  }
  *out = h;
  if (!sskgmcrealm(e, ctx, 2, 1, rd, 0, nullptr, h)) {
    slerc r;
    slercClear(&r);
    skgmdetach(&r, ctx, h);
    *out = nullptr;
    return 0;
  }
  return 1;
}

// Common body of detach and conceal. Conceal keeps the handle on the list with its header copy and
// addresses, which skgmreveal needs; concealing an already concealed handle unmaps nothing and
// succeeds.
int skgmdetach0(slerc *e, skgm_cx *ctx, skgm_handle *h, int freehandle) {
  if (!skgmhcheck(e, ctx, 1, h, 2)) return 0;
  int ok = 1;
  slerc r;
  // A concealed handle has nothing mapped, its tables included.
  if (!h->concealed) {
    sskgmcrealm(e, ctx, 3, 1, &h->hdr.desc, 0, nullptr, h);
    ok = skgmdtmany(e, ctx, h, h->hdr.nsubs);
    slercClear(&r);
    if (!skgmdtprimary(&r, ctx, h)) {
      if (ok) *e = r;
      ok = 0;
    }
    if (!freehandle) h->concealed = 1;
  }
  // Copied because the handle may be freed before the closing call below.
  skgm_realm_desc rd = h->hdr.desc;
  if (freehandle) {
    slercClear(&r);
    if (!skgmhfree(&r, ctx, h)) {
      if (ok) *e = r;
      ok = 0;
    }
  }
  sskgmcrealm(e, ctx, 4, ok, &rd, 0, nullptr, nullptr);
  return ok;
}

int skgmdetach(slerc *e, skgm_cx *ctx, skgm_handle *h) { return skgmdetach0(e, ctx, h, 1); }

int skgmconceal(slerc *e, skgm_cx *ctx, skgm_handle *h) { return skgmdetach0(e, ctx, h, 0); }

int skgmreveal(slerc *e, skgm_cx *ctx, skgm_handle *h) {
  if (!skgmhcheck(e, ctx, 1, h, 9)) return 0;
  if (!h->concealed) {
    sskgm_invalid(e, ctx, "SKGMBUSY", 2);
    return 0;
  }
  int priv = priv_realm(h->hdr.desc.flags);
  uint32_t p = h->hdr.primsub;
  skgm_realm_desc rd = h->hdr.desc;
  int belongs = 0;
  uint32_t stable = 0, ovflags = 0;
  uint64_t size = 0;
  // The segment is identified afresh by its recorded id, since it may have been removed, and its
  // id reused, while the handle was concealed.
  if (!skgmidrealm(e, ctx, &rd, h->hdr.basekey, h->hdr.key, int32_t(h->hdr.segid), &belongs, &stable, &ovflags,
                   &size))
    return 0;
  // The handle's tables are not mapped yet: compare with its addresses.
  if (!belongs || stable == 0 || stable != h->addrs[p]) {
    e->slercoer = SKGM_ENOTFOUND;
    return 0;
  }
  sskgmcrealm(e, ctx, 1, 1, &rd, 0, nullptr, h);
  skgm_area_desc pd = flags_only(ovflags | ((rd.flags & SKGM_RF_RDONLY) ? uint32_t(SKGM_AF_RDONLY) : 0u));
  void *base = nullptr;
  // The old address is requested because h->areas, h->subs and the addresses given out earlier all
  // refer to it. After this the tables can be read again, as attach_rest requires.
  if (!sskgmat(e, ctx, int32_t(h->hdr.segid), size, reinterpret_cast<void *>(uintptr_t(stable)), &pd, &base, priv)) {
    sskgmcrealm(e, ctx, 2, 0, &rd, 0, nullptr, h);
    return 0;
  }
  uint32_t done = 0;
  if (!attach_rest(e, ctx, h, true, &done)) {
    slerc r;
    slercClear(&r);
    // The address array still holds values from before the conceal, so done is what tells which
    // segments are really mapped.
    skgmdtmany(&r, ctx, h, done);
    sskgmdt(&r, ctx, int32_t(h->hdr.segid), size, &pd, reinterpret_cast<uintptr_t>(base), priv);
    sskgmcrealm(e, ctx, 2, 0, &rd, 0, nullptr, h);
    return 0;
  }
  // Cleared only when all segments are back, so a failed reveal leaves the handle concealed and
  // the call can be repeated.
  h->concealed = 0;
  sskgmcrealm(e, ctx, 2, 1, &rd, 0, nullptr, h);
  return 1;
}

// Removes each segment of the realm once but does not detach or free the handle; the caller still
// has to do that.
int skgmdestroy(slerc *e, skgm_cx *ctx, skgm_handle *h) {
  if (!skgmhcheck(e, ctx, 0, h, 1)) return 0;
  sskgmcrealm(e, ctx, 7, 1, &h->hdr.desc, 0, nullptr, h);
  int ok = 1;
  int priv = priv_realm(h->hdr.desc.flags);
  // The loop goes on reading h->subs after the primary's turn, so it depends on the mapping
  // outlasting the removal. A failure does not stop the loop, and the first error is the one
  // reported.
  for (uint32_t i = 0; i < h->hdr.nsubs; ++i) {
    if (!opens_segment(h, i)) continue;
    skgm_area_desc d = h->areas[h->subs[i].area].desc;
    slerc r;
    slercClear(&r);
    if (!sskgmrm(&r, ctx, int32_t(h->subs[i].segid), &d, priv)) {
      if (ok) *e = r;
      ok = 0;
    }
  }
  sskgmcrealm(e, ctx, 8, ok, &h->hdr.desc, 0, nullptr, h);
  return ok;
}

// ---- Queries ----

int skgminspect(slerc *e, skgm_cx *ctx, skgm_handle *h, skgm_realm_desc *rd, uint32_t *nareas, uint32_t max,
                skgm_area_desc *areas, uint32_t *nsubs) {
  if (!skgmhcheck(e, ctx, 1, h, 3)) return 0;
  if (!nareas || (max != 0 && (!areas || !nsubs))) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 6, nareas == nullptr, max, areas == nullptr);
    return 0;
  }
  if (rd) *rd = h->hdr.desc;
  // The last area is not reported. The full count is returned even if fewer entries fit: with 5
  // areas and max 3, *nareas is 5 and three entries are filled. A max of 0 asks for the count
  // alone.
  uint32_t n = h->hdr.nareas - 1;
  *nareas = n;
  for (uint32_t i = 0; i < n && i < max; ++i) {
    areas[i] = h->areas[i].desc;
    nsubs[i] = h->areas[i].nsubs;
  }
  return 1;
}

int skgmaddress(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, uint32_t sub, void **addr,
                uint64_t *size) {
  if (!skgmhcheck(e, ctx, 1, h, 4)) return 0;
  // The area number is tested before it indexes the table.
  if (area >= h->hdr.nareas - 1 || sub >= h->areas[area].nsubs || !addr || !size) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 7, area, sub);
    return 0;
  }
  // sub counts from the start of its area: with firstsub 4, sub 2 is entry 6 of the whole table.
  uint32_t i = h->areas[area].firstsub + sub;
  *addr = reinterpret_cast<void *>(h->addrs[i]);
  *size = h->subs[i].size;
  return 1;
}

int skgmapply(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t first, uint32_t count, skgmapply_fn fn,
              void *arg) {
  if (!skgmhcheck(e, ctx, 1, h, 6)) return 0;
  uint32_t n = h->hdr.nareas - 1;
  // count is known to be nonzero before 1 is subtracted, and the sum is 64 bits wide so it cannot
  // wrap. With n = 4 and first = 2, a count of 2 passes and 3 is refused.
  if (first >= n || count == 0 || uint64_t(first) + count - 1 >= n || !fn) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 14, first, count, n);
    return 0;
  }
  for (uint32_t a = first; a < first + count; ++a) {
    skgm_area_ent *ent = &h->areas[a];
    for (uint32_t s = 0; s < ent->nsubs; ++s) {
      uint32_t i = ent->firstsub + s;
      uint64_t sz = h->subs[i].size;
      // The size is passed as low and high halves: 0x180000000 becomes 0x80000000 and 1. The
      // callback also gets the handle's own address slot. A zero return stops the walk and makes
      // the whole call return 0; earlier callbacks are not undone.
      if (!fn(e, ctx, h, ent, reinterpret_cast<void *>(h->addrs[i]), uint32_t(sz), uint32_t(sz >> 32),
              &h->addrs[i], arg))
        return 0;
    }
  }
  return 1;
}

// Returns the index of the area containing the whole range, or -1. The last area is not searched,
// and a read-only handle is refused.
int32_t skgmfindarea(slerc *e, skgm_cx *ctx, skgm_handle *h, void *addr, uint64_t len) {
  if (!skgmhcheck(e, ctx, 0, h, 5)) return -1;
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  if (a == 0) {
    skgminterrorwrapper4(e, ctx, "SKGMINVALID", 27, 0, 0, 0);
    return -1;
  }
  for (uint32_t ar = 0; ar + 1 < h->hdr.nareas; ++ar) {
    const skgm_area_ent &ent = h->areas[ar];
    for (uint32_t s = 0; s < ent.nsubs; ++s) {
      uint32_t i = ent.firstsub + s;
      uintptr_t lo = h->addrs[i];
      uint64_t sz = h->subs[i].size;
      if (a >= lo && a - lo < sz) {
        // The range must end within the sub-area where it starts, even if the next one adjoins it.
        // In a sub-area of 0x1000 bytes, offset 0xF00 with len 0x100 fits and 0x101 does not. The
        // second test catches a len that wraps the sum.
        if (a - lo + len <= sz && a - lo + len >= a - lo) return int32_t(ar);
        skgminterrorwrapper4(e, ctx, "SKGMINVALID", 26, i, 0, 0);
        return -1;
      }
    }
  }
  skgminterrorwrapper4(e, ctx, "SKGMINVALID", 8, a & 0xffffffffu, a >> 32, 0);
  return -1;
}

int skgmsetcookie(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t index, uint32_t value) {
  if (!skgmhcheck(e, ctx, 0, h, 7)) return 0;
  if (index >= 4) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 15, index);
    return 0;
  }
  // The header in the segment is located through the area table, because h->hdr is a private copy
  // that other processes would not see.
  skgm_realm_hdr *shared = reinterpret_cast<skgm_realm_hdr *>(reinterpret_cast<char *>(h->areas) +
                                                              uint64_t(h->hdr.nareas) * AENT);
  shared->cookie[index] = value;
  // The value is written before the flag. This release store pairs with the acquire load in
  // skgmgetcookie, so a reader that sees the flag also sees a value.
  __atomic_store_n(&shared->cookieset[index], 1u, __ATOMIC_RELEASE);
  return 1;
}

int skgmgetcookie(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t index, uint32_t *value) {
  if (!skgmhcheck(e, ctx, 1, h, 8)) return 0;
  if (index >= 4 || !value) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 16, index);
    return 0;
  }
  const skgm_realm_hdr *shared = reinterpret_cast<const skgm_realm_hdr *>(reinterpret_cast<char *>(h->areas) +
                                                                          uint64_t(h->hdr.nareas) * AENT);
  // A cookie that was never set gives SKGM_ENOTFOUND, and *value is left alone.
  if (!__atomic_load_n(&shared->cookieset[index], __ATOMIC_ACQUIRE)) {
    e->slercoer = SKGM_ENOTFOUND;
    return 0;
  }
  *value = shared->cookie[index];
  return 1;
}

int skgmattach_count(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t *result) {
  if (!skgmhcheck(e, ctx, 1, h, 10)) return 0;
  uint64_t v = 0;
  if (!sskgmstat(e, ctx, int32_t(h->hdr.segid), &v, 2, priv_realm(h->hdr.desc.flags))) return 0;
  // A private realm yields the number itself; others yield 0 or 1, so 7 becomes 1.
  if (result) *result = priv_realm(h->hdr.desc.flags) ? uint32_t(v) : (v ? 1 : 0);
  return 1;
}

// Tests whole segments, so the tables and space outside the sub-areas count as inside, while
// segments whose opening area has SKGM_AF_VLM are passed over. It does not go through skgmhcheck:
// the handle's tables must be mapped.
int skgminrealm(skgm_handle *h, void *addr) {
  if (!h) return 0;
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  for (uint32_t i = 0; i < h->hdr.nsubs; ++i) {
    if (!opens_segment(h, i)) continue;
    if (h->areas[h->subs[i].area].desc.flags & SKGM_AF_VLM) continue;
    uintptr_t lo = h->addrs[i];
    if (lo && a >= lo && a - lo < h->subs[i].segsize) return 1;
  }
  return 0;
}

// Returns 0, leaving *flags untouched, for an address within a sub-area of an attached realm when
// the context has sharedmmu set. Otherwise it returns 1 with *flags at 0.
int sskgmflags(skgm_cx *ctx, void *addr, uintptr_t, uint32_t *flags) {
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  if (ctx && ctx->sharedmmu)
    for (skgm_handle *h = ctx->realms; h; h = h->next)
      for (uint32_t i = 0; i < h->hdr.nsubs; ++i)
        if (h->addrs[i] && a >= h->addrs[i] && a - h->addrs[i] < h->subs[i].size) return 0;
  if (flags) *flags = 0;
  return 1;
}

// Returns the masked bits, not 0 or 1. The area number is not checked and must be below nareas.
uint32_t skgm_area_flag_test(skgm_handle *h, uint32_t area, uint32_t mask) {
  return h->areas[area].desc.flags & mask;
}

}  // extern "C"
