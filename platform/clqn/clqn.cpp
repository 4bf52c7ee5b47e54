// Cluster synchronization client (clqn.h): group membership, member and group
// data, node queries and cluster locks kept in etcd through clqne's store.
#include "platform/clqn/clqn.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <new>
#include <thread>

#include "platform/clqn/clqne.h"

using clqne::Client;
using clqne::Cmp;
using clqne::Kv;
using clqne::Op;

namespace {

constexpr int32_t kNotActive = 11;
constexpr int32_t kAbort = 8;  // the service removed the member (killed, lease lost)

// Attributes a cluster's set-up does not name.
const std::map<int32_t, int32_t> kAttrDefaults = {{1, 1}, {2, 16}, {4, 30}, {7, 1}, {9, 255}, {10, 0}, {11, 1}};

// A group event as grpstat hands it out.
struct GroupEvent {
  int32_t event;  // 1 a member joined, 2 a member left
  int32_t memno, node;
  int64_t rev;
};

}  // namespace

// A key the handle created for itself alone (a lock's hold, a shared or
// cross-group registration): its name carries the lease it lives on and a
// number of its own, so no other request of the handle ever names it. When
// a copy of the request that created it went unanswered (late), that copy
// may still be carried out, so once the key goes its fence key must stand:
// the creating request is guarded by the fence's absence.
struct Hold {
  std::string key, fence;
  int64_t lease = 0, rev = 0;  // rev: the key's create revision, 0 unknown
  bool late = false;
};

struct clqnh {
  void *actx;
  clqnalloc_f alloc;
  clqnfree_f free;
  Client client;
  std::atomic<int64_t> lease{0};  // the handle's own: locks and shared registrations
  std::mutex lease_mu;            // one renewal at a time
  int32_t node;
  std::unique_ptr<clqne::Keeper> keeper;
  std::atomic<uint32_t> seq{0};  // the handle's numbers for its own keys
  std::mutex holds_mu;
  std::map<uint32_t, Hold> locks;  // lock id -> the hold
  // Keys whose creation or removal has no answer yet: each must end up
  // gone and fenced, by the handle's next lock or registration call or its
  // keep-alive thread, whichever comes first.
  std::vector<Hold> pending;
  clqnh(const clqninitblk *b, clqne::Config c) : actx(b->actx), alloc(b->alloc), free(b->free), client(std::move(c)) {}
};

struct clqnmh {
  enum Kind { MEMBER, SHARED, XMEMBER } kind;
  clqnh *h;
  std::string group;  // the group's key prefix
  int32_t memno = -1;
  int32_t grpsize = 0;
  int64_t lease = 0;  // a member's own lease
  int64_t rev = 0;    // the create revision of the member's key
  Hold hold;          // a shared or cross-group member's registration
  std::map<std::string, Hold> xgrps;  // a member's cross-group registrations by group key and number
  std::mutex mu;
  std::deque<GroupEvent> events;
  bool gone = false;  // the member's key was removed
  std::unique_ptr<clqne::Watch> watch;
  clqnmh(Kind k, clqnh *hh) : kind(k), h(hh) {}
};

namespace {

void fill(slos *rec, const char *op, int32_t status) {
  if (!rec || status == 0) return;
  slosFillErr(rec, status, 0, op, op);
}

// DOWN: no member of the store answers or none has quorum.
int32_t st(clqne::Result r) { return r == clqne::OK ? 0 : r == clqne::DOWN ? kNotActive : 1; }

const std::string &P(clqnh *h) { return h->client.prefix(); }

std::string memkey(const std::string &grp, int32_t memno) {
  char b[16];
  snprintf(b, sizeof b, "%05d", memno);
  return grp + "m/" + b;
}
std::string datakey(const std::string &grp, const char *kind, int32_t memno) {
  return grp + kind + "/" + std::to_string(memno);
}

// The part of key below dir; false when key is not below dir (an answer
// of the store is taken for nothing more than it proves).
bool below(const std::string &key, const std::string &dir, std::string *rest = nullptr) {
  if (key.size() < dir.size() || key.compare(0, dir.size(), dir) != 0) return false;
  if (rest) *rest = key.substr(dir.size());
  return true;
}

// The member number at the end of a member key, -1 when it is none.
int32_t memno_of(const std::string &grp, const std::string &key) {
  if (key.compare(0, grp.size() + 2, grp + "m/") != 0) return -1;
  return int32_t(atol(key.c_str() + grp.size() + 2));
}

// A group as the store holds it now.
struct Group {
  std::map<int32_t, int32_t> members;  // member number -> node
  std::map<std::string, std::string> data;  // key below the group -> value
  int32_t size = 0;
  const std::string *get(const std::string &k) const {
    auto it = data.find(k);
    return it == data.end() ? nullptr : &it->second;
  }
};

int32_t load_group(clqnh *h, const std::string &grp, Group *g) {
  std::vector<Kv> kvs;
  int32_t s = st(h->client.range(grp, true, &kvs));
  if (s) return s;
  for (const Kv &kv : kvs) {
    int32_t n = memno_of(grp, kv.key);
    std::string rest;
    if (n >= 0) g->members[n] = int32_t(atol(kv.value.c_str()));
    else if (below(kv.key, grp, &rest)) g->data[rest] = kv.value;
  }
  if (const std::string *sz = g->get("size")) g->size = int32_t(atol(sz->c_str()));
  return 0;
}

int32_t attrs(clqnh *h, std::map<int32_t, int32_t> *out) {
  *out = kAttrDefaults;
  std::vector<Kv> kvs;
  std::string dir = clqne::keys::attrs(P(h));
  int32_t s = st(h->client.range(dir, true, &kvs));
  std::string rest;
  for (const Kv &kv : kvs)
    if (below(kv.key, dir, &rest)) (*out)[int32_t(atol(rest.c_str()))] = int32_t(atol(kv.value.c_str()));
  return s;
}

int32_t nodes(clqnh *h, std::map<int32_t, std::string> *out) {
  std::vector<Kv> kvs;
  std::string dir = clqne::keys::nodes(P(h));
  int32_t s = st(h->client.range(dir, true, &kvs));
  std::string rest;
  for (const Kv &kv : kvs)
    if (below(kv.key, dir, &rest)) (*out)[int32_t(atol(rest.c_str()))] = kv.value;
  return s;
}

// Copies data into the caller's buffer and reports its length; 13 when it
// does not fit.
int32_t data_out(const std::string &d, void *buf, uint32_t size, uint32_t *len) {
  if (len) *len = uint32_t(d.size());
  if (d.size() > size || (!buf && !d.empty())) return 13;
  if (!d.empty()) memcpy(buf, d.data(), d.size());
  return 0;
}

// A member's public or private data: 12 when memno is no member.
int32_t member_data(const Group &g, const char *kind, int32_t memno, void *buf, uint32_t size, uint32_t *len) {
  if (!g.members.count(memno)) return 12;
  const std::string *d = g.get(kind + std::to_string(memno));
  return data_out(d ? *d : std::string(), buf, size, len);
}

template <class T, class... A>
T *make(clqnh *h, A &&...a) {
  void *p = h->alloc(h->actx, sizeof(T));
  return p ? new (p) T(std::forward<A>(a)...) : nullptr;
}

template <class T>
void unmake(clqnh *h, T *p) {
  if (!p) return;
  p->~T();
  h->free(h->actx, p);
}

void free_handle(clqnmh *m) {
  if (m) unmake(m->h, m);
}

bool is_member(clqnmh *m) { return m && m->kind == clqnmh::MEMBER; }

// Whether the member's key still stands: 0, kAbort when the service removed
// it, 11 when the store cannot tell.
int32_t standing(clqnmh *m) {
  std::string v;
  bool found;
  int32_t s = st(m->h->client.get(memkey(m->group, m->memno), &v, &found));
  return s ? s : found ? 0 : kAbort;
}

// Watches the member's group from the revision after its own join.
void start_watch(clqnmh *m, int64_t from) {
  std::string dir = m->group + "m/";
  m->watch.reset(new clqne::Watch(m->h->client.config(), dir, clqne::prefix_end(dir), from,
                                  [m](const clqne::Event &e) {
                                    int32_t n = memno_of(m->group, e.kv.key);
                                    if (n < 0 || (e.put && e.kv.create_rev != e.kv.mod_rev)) return;
                                    std::lock_guard<std::mutex> l(m->mu);
                                    m->events.push_back({e.put ? 1 : 2, n,
                                                         e.put ? int32_t(atol(e.kv.value.c_str())) : -1,
                                                         e.kv.mod_rev});
                                    if (!e.put && n == m->memno) m->gone = true;
                                  }));
}

int32_t update(clqnmh *m, const char *kind, const void *data, uint32_t len, uint32_t flags, bool own) {
  if (!is_member(m) || (!data && len) || (flags & ~4u)) return 16;
  clqne::Call call(m->h->client);  // one bound for the read and the write
  std::string key = own ? datakey(m->group, kind, m->memno) : m->group + kind;
  bool held = false;
  // Only while this registration's own key stands.
  clqne::Result r = m->h->client.put_guarded(
      {{key, std::string(static_cast<const char *>(data), data ? len : 0)}}, own ? m->lease : 0,
      {{Cmp::CREATE, memkey(m->group, m->memno), "", m->rev}}, &held);
  if (r == clqne::FAIL) return kAbort;  // the member's lease is gone
  if (r != clqne::OK) return st(r);
  return held ? 0 : kAbort;
}

// A shared or cross-group registration's checks: the group has members,
// and memno (when not -1) is one of them.
int32_t check_group(clqnh *h, const std::string &grp, int32_t memno) {
  Group g;
  if (int32_t s = load_group(h, grp, &g)) return s;
  if (g.members.empty()) return 20;
  if (memno >= 0 && !g.members.count(memno)) return 12;
  return 0;
}

std::string hex16(int64_t v) {
  char b[20];
  snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
  return b;
}

// A lease that lapsed took the handle's locks on it: none is held any more,
// whatever the handle had been told.
void drop_locks(clqnh *h, int64_t lease) {
  std::lock_guard<std::mutex> l(h->holds_mu);
  for (auto it = h->locks.begin(); it != h->locks.end();)
    it = it->second.lease == lease ? h->locks.erase(it) : std::next(it);
}

// The handle's lease lapses when the store has no quorum for longer than its
// time to live (or the process stood still as long); the locks and shared
// registrations on it are gone with it. A fresh lease keeps the handle
// usable once the store answers again: 0 when the handle has a live lease
// other than old.
int32_t renew_lease(clqnh *h, int64_t old) {
  std::lock_guard<std::mutex> l(h->lease_mu);
  if (h->lease.load() != old) return 0;  // another call renewed it
  bool alive = false;
  int32_t s = st(h->client.keepalive(old, &alive));
  if (s || alive) return s ? s : 1;  // the failure was not the lease's
  drop_locks(h, old);
  int64_t lease = 0;
  if ((s = st(h->client.grant(h->client.config().ttl, &lease)))) return s;
  h->keeper->remove(old);
  h->keeper->add(lease);
  h->lease.store(lease);
  return 0;
}

// Runs op(lease) on the handle's lease, once more on a fresh one when the
// store refused it (status 1) because the lease had lapsed.
template <class F>
int32_t on_lease(clqnh *h, F op) {
  int64_t lease = h->lease.load();
  int32_t s = op(lease);
  if (s == 1 && renew_lease(h, lease) == 0) s = op(h->lease.load());
  return s;
}

// Creates the hold's key on its lease, at most once however often the
// request goes out: guarded by the key's absence and its fence's. 0 with
// the key's create revision; 1 refused (the lease is gone); 11 when no
// answer tells, and then hd->late says whether a copy may still come.
int32_t create_once(Client &c, Hold *hd, const std::string &value) {
  bool ok = false, maybe = false;
  int64_t rev = 0;
  std::vector<std::vector<Kv>> read;
  clqne::Result r = c.txn({{Cmp::ABSENT, hd->key, ""}, {Cmp::ABSENT, hd->fence, ""}},
                          {{Op::PUT, hd->key, value, hd->lease}}, &ok, &rev, {{Op::RANGE, hd->key, "", 0}},
                          &read, &maybe);
  hd->late = hd->late || maybe;
  if (r != clqne::OK) return st(r);
  if (ok) {
    hd->rev = rev;
    return 0;
  }
  // No one else names the key: an earlier copy of this request made it.
  if (!read.empty() && !read[0].empty() && read[0][0].lease == hd->lease) {
    hd->rev = read[0][0].create_rev;
    return 0;
  }
  return 1;
}

// The key where a removal that must answer leaves the name of the hold it
// removed: one per lease, gone with it.
std::string receipt_key(const Client &c, int64_t lease) { return c.prefix() + "rcpt/" + hex16(lease); }

// Removes the hold's key if it is still the one this hold made, fencing it
// when a late copy of its creation may come. *was is true only when this
// removal took the key: its guard held, or (with a receipt) an unanswered
// copy of it did, which left the hold's name in the receipt. 0, or 11 when
// no answer tells.
int32_t erase_once(Client &c, const Hold &hd, bool *was, bool receipt = false) {
  std::vector<Op> ops = {{Op::DEL, hd.key, "", 0}}, fail_ops;
  std::vector<Cmp> cmps;
  if (hd.rev) cmps.push_back({Cmp::CREATE, hd.key, "", hd.rev});
  if (hd.late || !hd.rev) {
    ops.push_back({Op::PUT, hd.fence, "", hd.lease});
    fail_ops.push_back(ops.back());
  }
  std::string name = hd.key.substr(hd.key.rfind('/') + 1);
  if (receipt) {
    ops.push_back({Op::PUT, receipt_key(c, hd.lease), name, hd.lease});
    fail_ops.push_back({Op::RANGE, receipt_key(c, hd.lease), "", 0});
  }
  bool ok = false;
  std::vector<std::vector<Kv>> read;
  clqne::Result r = c.txn(cmps, ops, &ok, nullptr, fail_ops, &read);
  *was = false;
  // Refused: the lease is gone, with the key, and no copy can create on it.
  if (r == clqne::FAIL) return 0;
  if (r != clqne::OK) return st(r);
  *was = ok || (receipt && !read.empty() && !read[0].empty() && read[0][0].value == name);
  return 0;
}

// Keys of the handle whose end had no answer: removed and fenced now, when
// the store answers. Whatever stays pending lives no longer than its lease.
void settle(clqnh *h) {
  std::vector<Hold> left;
  {
    std::lock_guard<std::mutex> l(h->holds_mu);
    left.swap(h->pending);
  }
  for (size_t i = 0; i < left.size(); ++i) {
    Hold hd = left[i];
    hd.rev = 0;  // removed whatever made it: the name is this hold's alone
    bool was = false;
    if (erase_once(h->client, hd, &was) != 0) {
      std::lock_guard<std::mutex> l(h->holds_mu);
      h->pending.insert(h->pending.end(), left.begin() + long(i), left.end());
      return;
    }
  }
}

void add_pending(clqnh *h, const Hold &hd) {
  std::lock_guard<std::mutex> l(h->holds_mu);
  h->pending.push_back(hd);
}

// Ends a hold that the caller will not get: its key must not stay behind.
void give_up(clqnh *h, const Hold &hd) {
  bool was = false;
  if (erase_once(h->client, hd, &was) != 0) add_pending(h, hd);
}

// A fresh hold on the handle's lease: a key of its own under dir.
Hold new_hold(clqnh *h, const std::string &dir, int64_t lease) {
  std::string n = hex16(lease) + "-" + std::to_string(h->seq.fetch_add(1));
  Hold hd;
  hd.key = dir + n;
  hd.fence = P(h) + "fence/" + n;
  hd.lease = lease;
  return hd;
}

// Takes lock id in mode 1 (shared) or 2 (exclusive): a key of the hold's
// own under the lock's directory, on the handle's lease; it holds when no
// key created before it conflicts. Waits or, for a try, withdraws with 5
// once its key is gone.
int32_t take(clqnh *h, uint32_t id, int32_t mode, bool wait) {
  clqne::Call call(h->client);
  settle(h);
  std::string dir = clqne::keys::lock(P(h), id);
  // A hold the handle was told of holds only while its key stands: the
  // lease may have lapsed (the process stood still, the store had no
  // quorum) and another taken the lock meanwhile.
  Hold had;
  bool told = false;
  {
    std::lock_guard<std::mutex> l(h->holds_mu);
    auto it = h->locks.find(id);
    if (it != h->locks.end()) {
      had = it->second;
      told = true;
    }
  }
  if (told) {
    std::vector<Kv> kvs;
    if (int32_t s = st(h->client.range(had.key, false, &kvs))) return s;
    if (!kvs.empty() && kvs[0].create_rev == had.rev && kvs[0].lease == had.lease) return 0;
    std::lock_guard<std::mutex> l(h->holds_mu);
    auto it = h->locks.find(id);
    if (it != h->locks.end() && it->second.key == had.key) h->locks.erase(it);
  }
  Hold hd;
  int32_t s = on_lease(h, [&](int64_t lease) {
    hd = new_hold(h, dir, lease);
    int32_t r = create_once(h->client, &hd, std::to_string(mode));
    if (r == kNotActive && hd.late) add_pending(h, hd);
    return r;
  });
  if (s) return s;
  for (;;) {
    std::vector<Kv> kvs;
    if ((s = st(h->client.range(dir, true, &kvs)))) {
      give_up(h, hd);
      return s;
    }
    bool mine = false, granted = true;
    for (const Kv &kv : kvs) {
      if (kv.key == hd.key) mine = kv.create_rev == hd.rev;
      else if (kv.create_rev < hd.rev && (mode == 2 || kv.value == "2")) granted = false;
    }
    if (!mine) {
      give_up(h, hd);
      return 1;  // the handle's lease is gone
    }
    if (granted) {
      std::lock_guard<std::mutex> l(h->holds_mu);
      h->locks[id] = hd;
      return 0;
    }
    if (!wait) {
      bool was = false;
      if ((s = erase_once(h->client, hd, &was))) {
        // Not busy until the queued key is surely gone.
        add_pending(h, hd);
        return s;
      }
      return 5;
    }
    // Each look at the queue while waiting has a bound of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    clqne::Call(h->client).again();
  }
}

}  // namespace

extern "C" {

int32_t clqnsinit(slos *rec, clqnh **h, uint16_t version[2], const clqninitblk *blk, uint32_t) {
  if (!h || !version || !blk || !blk->alloc || !blk->free) return 16;
  *h = nullptr;
  clqne::Config cfg;
  if (!clqne::config_from_env(&cfg)) {
    fill(rec, "clqnsinit", kNotActive);
    return kNotActive;
  }
  Client probe(cfg);
  clqne::Call call(probe);
  // A prefix no set-up has written is no cluster.
  std::map<int32_t, std::string> ns;
  std::string name;
  bool found = false;
  int32_t s = st(probe.get(clqne::keys::name(cfg.prefix), &name, &found));
  if (!s && !found) s = kNotActive;
  if (!s) {
    std::vector<Kv> kvs;
    s = st(probe.range(clqne::keys::nodes(cfg.prefix), true, &kvs));
    std::string rest;
    for (const Kv &kv : kvs)
      if (below(kv.key, clqne::keys::nodes(cfg.prefix), &rest)) ns[int32_t(atol(rest.c_str()))] = kv.value;
  }
  // This node must be one of the cluster's.
  if (!s && (ns.empty() || (cfg.node >= 0 && !ns.count(cfg.node)))) s = kNotActive;
  if (s) {
    fill(rec, "clqnsinit", s);
    return s;
  }
  if (cfg.node < 0) cfg.node = ns.begin()->first;
  int64_t lease = 0;
  if ((s = st(probe.grant(cfg.ttl, &lease)))) {
    fill(rec, "clqnsinit", s);
    return s;
  }
  int32_t node = cfg.node;
  clqnh *c = static_cast<clqnh *>(blk->alloc(blk->actx, sizeof(clqnh)));  // client handle
  if (!c) {
    probe.revoke(lease);
    fill(rec, "clqnsinit", 4);
    return 4;
  }
  new (c) clqnh(blk, std::move(cfg));
  c->lease = lease;
  c->node = node;
  // A thread the system will not start (std::system_error), or no memory
  // for it, is a failure like any other.
  try {
    // Removals that had no answer are finished as soon as the store answers.
    c->keeper.reset(new clqne::Keeper(&c->client, c->client.config().ttl, [c] { settle(c); },
                                      [c](int64_t gone) { drop_locks(c, gone); }));
  } catch (const std::exception &) {
    c->client.revoke(lease);
    c->~clqnh();
    blk->free(blk->actx, c);
    fill(rec, "clqnsinit", 4);
    return 4;
  }
  c->keeper->add(lease);
  *h = c;
  return 0;
}

int32_t clqnsterm(slos *rec, clqnh *h) {
  if (!h) return 16;
  h->keeper.reset();
  int32_t s = st(h->client.revoke(h->lease.load()));
  fill(rec, "clqnsterm", s);
  clqnfree_f f = h->free;
  void *actx = h->actx;
  h->~clqnh();
  f(actx, h);
  return s;
}

int32_t clqnsdebug(clqnh *h, int32_t level) { return h && level >= 0 && level <= 7 ? 0 : 1; }

int32_t clqnstrace(slos *rec, clqnh *h, uint16_t level, uint32_t) {
  int32_t s = h && level <= 7 ? 0 : 16;
  fill(rec, "clqnstrace", s);
  return s;
}

int32_t clqnsattrib(slos *rec, clqnh *h, int32_t attr, int32_t *value) {
  if (!h) return 16;
  std::map<int32_t, int32_t> a;
  int32_t s = attrs(h, &a);
  if (!s && !a.count(attr)) s = 16;
  if (!s && value) *value = a[attr];
  fill(rec, "clqnsattrib", s);
  return s;
}

int32_t clqnsrecoverytime(clqnh *h, uint32_t *out, uint32_t reserved) {
  if (!h || !out || reserved) return 16;
  *out = uint32_t(h->client.config().ttl);  // a lost node's members go within their lease time
  return 0;
}

int32_t clqnsgeticin(clqnh *h, uint32_t *out, uint32_t reserved) {
  if (!h || !out || reserved) return 16;
  *out = 1;
  return 0;
}

int32_t clqnnsLocalNodeID(clqnh *h, uint32_t *out, uint32_t reserved) {
  if (!h || !out || reserved) return 16;
  *out = uint32_t(h->node);
  return 0;
}

int32_t clqnsGetClusterGUID(clqnh *h, char *buf, uint32_t *len, uint32_t) {
  if (!h || !buf || !len) return 16;
  std::string g;
  bool found;
  clqne::Result r = h->client.get(clqne::keys::guid(P(h)), &g, &found);
  if (r == clqne::DOWN) return 3;
  if (r != clqne::OK || !found) return 1;
  return data_out(g, buf, *len, len);
}

int32_t clqnnsqlnum(slos *rec, clqnh *h, int32_t *num) {
  if (!h) return 16;
  // The node must still be one of the cluster's.
  std::map<int32_t, std::string> ns;
  int32_t s = nodes(h, &ns);
  if (!s && !ns.count(h->node)) s = 12;
  if (!s && num) *num = h->node;
  fill(rec, "clqnnsqlnum", s);
  return s;
}

int32_t clqnnsqvnodes(slos *rec, clqnh *h, uint8_t *vec, uint32_t max, uint32_t *out) {
  if (!h || !vec) return 16;
  std::map<int32_t, std::string> ns;
  int32_t s = nodes(h, &ns);
  if (!s) {
    memset(vec, 0, (max + 7) / 8);
    for (auto &n : ns) {
      if (n.first < 0 || uint32_t(n.first) >= max) {
        s = 13;
        break;
      }
      vec[n.first / 8] = uint8_t(vec[n.first / 8] | (1u << (n.first % 8)));
    }
  }
  if (!s && out) *out = 0;
  fill(rec, "clqnnsqvnodes", s);
  return s;
}

int32_t clqnnsqanum(slos *rec, clqnh *h, const char *name, int32_t *num) {
  if (!h || !name) return 16;
  std::map<int32_t, std::string> ns;
  int32_t s = nodes(h, &ns);
  if (!s) {
    s = 12;
    for (auto &n : ns)
      if (n.second == name) {
        if (num) *num = n.first;
        s = 0;
      }
  }
  fill(rec, "clqnnsqanum", s);
  return s;
}

int32_t clqnnsqname(slos *rec, clqnh *h, int32_t node, char *buf, uint32_t size, uint32_t *len) {
  if (!h) return 16;
  std::map<int32_t, std::string> ns;
  int32_t s = nodes(h, &ns);
  if (!s && !ns.count(node)) s = 12;
  // One byte of the buffer is kept for the terminator.
  if (!s) s = data_out(ns[node], buf, size ? size - 1 : 0, len);
  if (!s && size == 0) s = 13;
  if (!s && buf) buf[ns[node].size()] = '\0';
  fill(rec, "clqnnsqname", s);
  return s;
}

int32_t clqnnsqclname(slos *rec, clqnh *h, char *buf, uint32_t *len) {
  if (rec) slosClear(rec);
  if (!h || !buf || !len) return 16;
  uint32_t size = *len;
  std::string name;
  bool found;
  int32_t s = st(h->client.get(clqne::keys::name(P(h)), &name, &found));
  if (!s && !found) s = 1;
  if (!s) s = data_out(name, buf, size ? size - 1 : 0, len);
  if (!s && size == 0) s = 13;
  if (!s) buf[name.size()] = '\0';
  fill(rec, "clqnnsqclname", s);
  return s;
}

int32_t clqngsreg(slos *rec, clqnh *h, clqnmh **m, const char *name, int32_t *memno, uintptr_t, uintptr_t,
                  uintptr_t, uintptr_t, int32_t *grpsize, uint32_t) {
  if (!h || !m || !name || !memno) return 16;
  clqne::Call call(h->client);
  auto fail = [&](int32_t s) {
    fill(rec, "clqngsreg", s);
    return s;
  };
  std::map<int32_t, int32_t> a;
  if (int32_t s = attrs(h, &a)) return fail(s);
  int32_t want = *memno, size = grpsize ? *grpsize : 0;
  if (int32_t(strlen(name)) > a[4]) return fail(5);
  if (want > a[9]) return fail(6);
  if (size > a[9] + 1) return fail(7);
  std::string grp = clqne::keys::group(P(h), name);
  // Numbers are taken by creating their key on the member's own lease; -1
  // takes the lowest free one, again when another node took it first. A
  // try whose answer was lost may still be carried out: either it made the
  // key (which then carries this lease), or its lease is revoked before the
  // next try, so that it never can.
  int64_t lease = 0, rev = 0;
  bool late = false;
  int32_t got = -1, s = 0;
  auto drop = [&] {
    h->client.revoke(lease);
    lease = 0;
    late = false;
  };
  for (int tries = 0; tries < 32 && got < 0 && !s; ++tries) {
    if (!lease && (s = st(h->client.grant(h->client.config().ttl, &lease)))) break;
    int32_t n = want;
    if (n < 0) {
      Group g;
      if ((s = load_group(h, grp, &g))) break;
      for (n = 0; g.members.count(n); ++n) {
      }
      if (n > a[9]) {
        s = 6;
        break;
      }
    }
    bool ok = false, maybe = false;
    std::vector<std::vector<Kv>> read;
    s = st(h->client.txn({{Cmp::ABSENT, memkey(grp, n), ""}}, {{Op::PUT, memkey(grp, n), std::to_string(h->node), lease}},
                         &ok, &rev, {{Op::RANGE, memkey(grp, n), "", 0}}, &read, &maybe));
    late = late || maybe;
    if (s) break;
    if (!ok && !read.empty() && !read[0].empty() && read[0][0].lease == lease) {
      ok = true;  // an earlier try that went unanswered made it
      rev = read[0][0].create_rev;
    }
    if (ok) got = n;
    else if (want >= 0) s = 14;
    else if (late) drop();  // the lost try must not take a number later
  }
  if (!s && got < 0) s = 14;
  Group g;
  if (!s) s = load_group(h, grp, &g);
  // The group's size only grows: written only over the size it was read as.
  for (int tries = 0; !s && size > g.size && tries < 32; ++tries) {
    bool ok = false;
    std::vector<std::vector<Kv>> read;
    int64_t mod = 0;
    s = st(h->client.txn({}, {{Op::RANGE, grp + "size", "", 0}}, &ok, nullptr, {}, &read));
    if (!s && !read.empty() && !read[0].empty()) {
      mod = read[0][0].mod_rev;
      g.size = int32_t(atol(read[0][0].value.c_str()));
    }
    if (s || size <= g.size) break;
    s = st(h->client.txn({{Cmp::MOD, grp + "size", "", mod}}, {{Op::PUT, grp + "size", std::to_string(size), 0}}, &ok));
    if (!s && ok) g.size = size;
  }
  clqnmh *mh = s ? nullptr : make<clqnmh>(h, clqnmh::MEMBER, h);
  if (!s && !mh) s = 1;
  if (s) {
    // A lease that cannot be revoked now is not kept alive: it lapses.
    if (lease) h->client.revoke(lease);
    return fail(s);
  }
  mh->group = grp;
  mh->memno = got;
  mh->rev = rev;
  mh->grpsize = g.size;
  mh->lease = lease;
  try {
    start_watch(mh, rev + 1);
  } catch (const std::exception &) {  // no thread or no memory for the watch
    h->client.revoke(lease);
    free_handle(mh);
    return fail(1);
  }
  h->keeper->add(lease);
  *m = mh;
  *memno = got;
  if (grpsize) *grpsize = g.size;
  return 0;
}

int32_t clqngsdereg(slos *rec, clqnmh *m) {
  if (!is_member(m)) return 16;
  m->watch.reset();
  m->h->keeper->remove(m->lease);
  // The member's key and data go with its lease.
  int32_t s = st(m->h->client.revoke(m->lease));
  fill(rec, "clqngsdereg", s);
  free_handle(m);
  return s;
}

// Creates a registration key of its own under dir, on lease (0: the
// handle's, renewed when it lapsed); 0 with the hold.
static int32_t register_once(clqnh *h, const std::string &dir, const std::string &value, int64_t lease, Hold *hd) {
  settle(h);
  auto once = [&](int64_t l) {
    *hd = new_hold(h, dir, l);
    int32_t r = create_once(h->client, hd, value);
    if (r == kNotActive && hd->late) add_pending(h, *hd);
    return r;
  };
  return lease ? once(lease) : on_lease(h, once);
}

// Ends a registration key; one whose removal has no answer is removed
// later. 0, or 11.
static int32_t unregister_once(clqnh *h, Hold hd) {
  settle(h);
  bool was = false;
  int32_t s = erase_once(h->client, hd, &was);
  if (s) {
    hd.late = true;
    add_pending(h, hd);
  }
  return s;
}

static int32_t shared_reg(slos *rec, clqnh *h, clqnmh **out, clqnmh::Kind kind, const char *op,
                          const char *name, int32_t memno) {
  clqne::Call call(h->client);
  std::string grp = clqne::keys::group(P(h), name);
  int32_t s = check_group(h, grp, memno);
  Hold hd;
  if (!s) s = register_once(h, grp + "sh/", std::to_string(memno), 0, &hd);
  clqnmh *sh = s ? nullptr : make<clqnmh>(h, kind, h);
  if (!s && !sh) {
    unregister_once(h, hd);
    s = 1;
  }
  if (s) {
    fill(rec, op, s);
    return s;
  }
  sh->group = grp;
  sh->memno = memno;
  sh->hold = hd;
  *out = sh;
  return 0;
}

static int32_t shared_dereg(slos *rec, clqnmh *sh, clqnmh::Kind kind, const char *op) {
  if (!sh || sh->kind != kind) return 16;
  clqne::Call call(sh->h->client);
  int32_t s = unregister_once(sh->h, sh->hold);
  fill(rec, op, s);
  free_handle(sh);
  return s;
}

int32_t clqngsshreg(slos *rec, clqnh *h, clqnmh **sh, const char *name, int32_t memno, uint32_t) {
  if (!h || !sh || !name) return 16;
  return shared_reg(rec, h, sh, clqnmh::SHARED, "clqngsshreg", name, memno);
}

int32_t clqngsshdereg(slos *rec, clqnmh *sh) { return shared_dereg(rec, sh, clqnmh::SHARED, "clqngsshdereg"); }

// A member's registrations with other groups, one per group and number,
// on the member's lease.
static std::string xgrp_id(clqnmh *m, const char *name, int32_t memno) {
  return clqne::keys::group(P(m->h), name) + " " + std::to_string(memno);
}

int32_t clqngsXgrpSharedGrpReg(clqnmh *m, const char *name, int32_t memno, uint32_t) {
  if (!is_member(m) || !name) return 16;
  clqne::Call call(m->h->client);
  std::string grp = clqne::keys::group(P(m->h), name), id = xgrp_id(m, name, memno);
  if (m->xgrps.count(id)) return 0;
  int32_t s = check_group(m->h, grp, memno);
  Hold hd;
  if (!s) s = register_once(m->h, grp + "xg/", std::to_string(m->memno), m->lease, &hd);
  if (!s) m->xgrps[id] = hd;
  return s;
}

int32_t clqngsXgrpSharedGrpDeReg(clqnmh *m, const char *name, int32_t memno, uint32_t) {
  if (!is_member(m) || !name) return 16;
  clqne::Call call(m->h->client);
  auto it = m->xgrps.find(xgrp_id(m, name, memno));
  if (it == m->xgrps.end()) return 0;
  Hold hd = it->second;
  m->xgrps.erase(it);
  return unregister_once(m->h, hd);
}

int32_t clqngsXgrpSharedMbrReg(clqnmh *m, clqnmh **out, const char *name, int32_t memno, uint32_t) {
  if (!m || !out || !name) return 16;
  return shared_reg(nullptr, m->h, out, clqnmh::XMEMBER, "clqngsXgrpSharedMbrReg", name, memno);
}

int32_t clqngsXgrpSharedMbrDeReg(clqnmh *xm, uint32_t) {
  return shared_dereg(nullptr, xm, clqnmh::XMEMBER, "clqngsXgrpSharedMbrDeReg");
}

int32_t clqngsupdatepublic(clqnmh *m, const void *data, uint32_t len, uint32_t flags) {
  return update(m, "pub", data, len, flags, true);
}
int32_t clqngsupdategrppublic(clqnmh *m, const void *data, uint32_t len, uint32_t flags) {
  return update(m, "gpub", data, len, flags, false);
}
int32_t clqngsupdateprivate(clqnmh *m, const void *data, uint32_t len, uint32_t flags) {
  return update(m, "pri", data, len, flags, true);
}
int32_t clqngsupdategrpprivate(clqnmh *m, const void *data, uint32_t len, uint32_t flags) {
  return update(m, "gpri", data, len, flags, false);
}

int32_t clqngspubdata(slos *rec, clqnh *h, const char *name, int32_t memno, void *buf, uint32_t size,
                      uint32_t *len, uint32_t) {
  if (!h || !name) return 16;
  Group g;
  std::string grp = clqne::keys::group(P(h), name);
  int32_t s = load_group(h, grp, &g);
  if (!s && g.members.empty()) s = 20;
  if (!s) s = member_data(g, "pub/", memno, buf, size, len);
  fill(rec, "clqngspubdata", s);
  return s;
}

int32_t clqngspridata(slos *rec, clqnmh *m, int32_t memno, void *buf, uint32_t size, uint32_t *len) {
  if (!is_member(m)) return 16;
  Group g;
  int32_t s = load_group(m->h, m->group, &g);
  if (!s && !g.members.count(m->memno)) s = kAbort;
  if (!s) s = member_data(g, "pri/", memno, buf, size, len);
  fill(rec, "clqngspridata", s);
  return s;
}

int32_t clqngsgrppubdata(clqnh *h, const char *name, void *buf, uint32_t size, uint32_t *len, uint32_t flags) {
  if (!h || !name || (flags & ~4u)) return 16;
  Group g;
  int32_t s = load_group(h, clqne::keys::group(P(h), name), &g);
  if (!s && g.members.empty()) s = 20;
  if (s) return s;
  const std::string *d = g.get("gpub");
  return data_out(d ? *d : std::string(), buf, size, len);
}

int32_t clqngsgrppridata(clqnmh *m, void *buf, uint32_t size, uint32_t *len, uint32_t) {
  if (!is_member(m)) return 16;
  Group g;
  int32_t s = load_group(m->h, m->group, &g);
  if (!s && !g.members.count(m->memno)) s = kAbort;
  if (s) return s;
  const std::string *d = g.get("gpri");
  return data_out(d ? *d : std::string(), buf, size, len);
}

int32_t clqngsqgrp(slos *rec, clqnh *h, const char *name, uintptr_t, int32_t out[3], uint32_t) {
  if (!h || !name) return 16;
  Group g;
  int32_t s = load_group(h, clqne::keys::group(P(h), name), &g);
  if (!s && g.members.empty()) s = 20;
  if (!s && out) {
    out[0] = int32_t(g.members.size());
    out[1] = g.size;
    out[2] = g.members.begin()->first;
  }
  fill(rec, "clqngsqgrp", s);
  return s;
}

// The next event of the member's group in the store's order: 1 a member
// joined, 2 one left (out: its number, its node or -1, the revision's low
// bits); 0 none pending. Once the member's own key is gone the service has
// removed it: 8.
int32_t clqngsgrpstat(slos *rec, int32_t *event, clqnmh *m, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                      int32_t out[3]) {
  if (!is_member(m)) return 16;
  GroupEvent e{0, 0, 0, 0};
  int32_t s = 0;
  {
    std::lock_guard<std::mutex> l(m->mu);
    if (!m->events.empty()) {
      e = m->events.front();
      m->events.pop_front();
    } else if (m->gone) {
      s = kAbort;
    } else if (m->watch->down()) {
      s = kNotActive;
    }
  }
  if (s) {
    fill(rec, "clqngsgrpstat", s);
    return s;
  }
  if (event) *event = e.event;
  if (out) {
    out[0] = e.memno;
    out[1] = e.node;
    out[2] = int32_t(e.rev & 0x7FFFFFFF);
  }
  return 0;
}

int32_t clqngsmbrstate(clqnmh *m, int32_t kind, uintptr_t, uintptr_t) {
  if (!is_member(m)) return 16;
  (void)kind;
  return standing(m);
}

// Kills the members whose bits are set: each one's lease is revoked, so its
// key, its data and its registrations go at once.
int32_t clqngsmbrkill(clqnmh *m, void *bitmapref, uintptr_t, uint32_t) {
  if (!is_member(m) || !bitmapref) return 16;
  clqne::Call call(m->h->client);
  const uint8_t *bm = *static_cast<uint8_t **>(bitmapref);
  if (!bm) return 16;
  if (int32_t s = standing(m)) return s;
  // The caller's bitmap is as long as the group size it was given, however
  // the group has grown since.
  int32_t bits = std::max(m->grpsize, 1);
  std::vector<Kv> kvs;
  if (int32_t s = st(m->h->client.range(m->group + "m/", true, &kvs))) return s;
  for (const Kv &kv : kvs) {
    int32_t n = memno_of(m->group, kv.key);
    if (n < 0 || n >= bits || !(bm[n / 8] & (1u << (n % 8)))) continue;
    if (int32_t s = st(m->h->client.revoke(kv.lease))) return s;
  }
  return 0;
}

int32_t clqngsgetgrpgblunique(clqnmh *m, uintptr_t, uintptr_t, uintptr_t) {
  return is_member(m) ? standing(m) : 16;
}

int32_t clqngsumemid(slos *rec, clqnmh *m, uintptr_t, uintptr_t) {
  int32_t s = is_member(m) ? standing(m) : 16;
  fill(rec, "clqngsumemid", s);
  return s;
}

int32_t clqngsSetFencing(clqnmh *m, int32_t kind, uintptr_t, uintptr_t) {
  if (!is_member(m) || (kind != 1 && kind != 2)) return 16;
  return standing(m);
}

int32_t clqnlsshrlock(slos *rec, clqnh *h, uint32_t id) {
  int32_t s = h ? take(h, id, 1, true) : 16;
  fill(rec, "clqnlsshrlock", s);
  return s;
}

int32_t clqnlsmutexlock(slos *rec, clqnh *h, uint32_t id) {
  int32_t s = h ? take(h, id, 2, true) : 16;
  fill(rec, "clqnlsmutexlock", s);
  return s;
}

int32_t clqnlstrylock(slos *rec, clqnh *h, uint32_t id, int32_t mode) {
  int32_t s = !h ? 16 : (mode != 1 && mode != 2) ? 1 : take(h, id, mode, false);
  fill(rec, "clqnlstrylock", s);
  return s;
}

int32_t clqnlsunlock(slos *rec, clqnh *h, uint32_t id) {
  if (!h) return 16;
  clqne::Call call(h->client);
  settle(h);
  Hold hd;
  bool held = false;
  {
    std::lock_guard<std::mutex> l(h->holds_mu);
    auto it = h->locks.find(id);
    if (it != h->locks.end()) {
      hd = it->second;
      h->locks.erase(it);
      held = true;
    }
  }
  int32_t s = held ? 0 : 1;  // not held
  bool was = false;
  // Released only when this call removed the hold's own key; a key gone
  // with a lapsed lease, or another's, is no hold.
  if (held && (s = erase_once(h->client, hd, &was, true))) {
    hd.late = true;
    add_pending(h, hd);
  }
  if (held && !s && !was) s = 1;  // the lock went with a lapsed lease
  fill(rec, "clqnlsunlock", s);
  return s;
}

void xipcDumpF(const char *func, const char *src, int32_t line, uint64_t objid, uint32_t flags) {
  const char *path = getenv("QUILL_XIPC_DUMP_LOG");
  if (!path || !*path) return;
  int fd = ssOswOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  char buf[256];
  int n = snprintf(buf, sizeof buf, "xipc dump %s %s %d 0x%llx 0x%x\n", func ? func : "", src ? src : "",
                   line, static_cast<unsigned long long>(objid), flags);
  if (n > 0) {
    ssize_t w = write(fd, buf, std::min<size_t>(size_t(n), sizeof buf - 1));
    (void)w;
  }
  ssOswClose(fd);
}

}  // extern "C"
