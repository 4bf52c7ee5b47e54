// Stand-in daemon of the cluster synchronization service: a plain program
// that keeps groups, members, their data, a node set, attributes and
// cluster locks in memory and answers the client library over an AF_UNIX
// socket. It is no cluster: it exists so that the clients can be run end
// to end on one machine.
//
//   clqnd -s SOCKET [-n NODES | -N n,n,...] [-l LOCALNODE] [-a NUM=VALUE]...
//         [-c CONFTYPE] [-i ITEM=VALUE]... [-r ATTR=VALUE]...
//
// It also holds the plug-and-play profile items (-i), the attributes of the
// one resource "tvk.vxs" (-r) and the configuration type (-c, default 1).
//
// A control request ("control") names an operation and a status: the next
// call of that operation, from any client, is answered with that status
// (and, for clqngsgrpstat, the given event) instead of being carried out.
#include "platform/clqn/clqnp.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>

using clqnp::Msg;

namespace {

// A member seen from its id: which connection registered it, and where it sits in its group.
// drop() finds the members of a closed connection by conn, so no client has to deregister before
// it goes.
struct Member {
  int conn;
  std::string group;
  int64_t memno;
};

// REG creates the entry and nothing erases it, so a group outlives its last member with its group
// data and size. The lookups by name therefore treat a group with no members like an unknown name
// and answer 20.
struct Group {
  std::map<int64_t, int64_t> members;       // member number -> member id
  std::map<int64_t, std::string> pub, pri;  // member data by member number
  std::string grppub, grppri;
  int64_t size = 0;
};

// Holders are connections, so two requests on one connection count as the same holder. excl is -1
// when there is no exclusive holder; try_take() never lets an exclusive holder and shared holders
// stand together.
struct Lock {
  std::set<int> shared;
  int excl = -1;
};

// A lock request whose client has had no answer yet. grant() sends that answer, or drop() discards
// the request when the connection ends.
struct Pending {
  int conn;
  int32_t op;
  int64_t id;
};

std::vector<int64_t> nodes;
int64_t local_node = 0;
// Attribute number to value. REG reads its limits here: 4 bounds the length of a group name and 9
// the member number. With 9 at 255 a group size of up to 256 is accepted. The -a option replaces
// or adds entries.
std::map<int64_t, int64_t> attrs = {{1, 1}, {2, 16}, {4, 30}, {7, 1}, {9, 255}, {10, 0}, {11, 1}};
std::map<std::string, Group> groups;
std::map<int64_t, Member> members;
std::map<int64_t, int> shareds;  // shared and cross-group member handles -> connection
std::map<int64_t, Lock> locks;
std::deque<Pending> waiting;
// Each entry is used up by the first matching call. A second control request for the same
// operation before that call replaces the first.
std::map<int32_t, std::pair<int32_t, int64_t>> faults;  // op -> status, value
// Members and shared handles draw from this one counter, so an id never stands for both and is not
// handed out again.
int64_t next_id = 1;
std::map<int64_t, std::string> items;
std::map<std::string, std::string> resource;  // attributes of "tvk.vxs"
int64_t conftype = 1;

Msg reply(int32_t status, std::vector<int64_t> n = {}, std::vector<std::string> s = {}) {
  Msg m;
  m.code = status;
  m.n = std::move(n);
  m.s = std::move(s);
  return m;
}

std::string node_name(int64_t n) { return "node" + std::to_string(n); }

// Answers a size-limited read: 13 with the needed length when it does not fit.
Msg data_reply(const std::string &d, int64_t size) {
  // An exact fit passes, as no terminator is counted: the 12 bytes of "quillcluster" are returned
  // for size 12, while size 11 gets status 13 with the length 12.
  if (int64_t(d.size()) > size) return reply(13, {int64_t(d.size())});
  return reply(0, {int64_t(d.size())}, {d});
}

// Takes the lock if that needs no waiting and tells whether the connection now has it. Repeated
// requests by a holder are not counted, so one release gives the lock up. With connections 5 and 6
// both holding it shared, a mutex request from 7 is refused until both have released.
bool try_take(int conn, int32_t op, int64_t id) {
  Lock &l = locks[id];
  bool excl = op == clqnp::MUTEXLOCK;
  if (l.excl == conn || l.shared.count(conn)) return true;
  if (l.excl >= 0) return false;
  if (excl) {
    if (!l.shared.empty()) return false;
    l.excl = conn;
  } else {
    l.shared.insert(conn);
  }
  return true;
}

// Does nothing for a lock the connection does not hold; drop() relies on this and calls it for
// every lock there is.
void release(int conn, int64_t id) {
  auto it = locks.find(id);
  if (it == locks.end()) return;
  if (it->second.excl == conn) it->second.excl = -1;
  it->second.shared.erase(conn);
}

// Finds the group through the member's id, null for an unknown id. The pointers lead into the
// maps: the member pointer is good until that member is erased, while groups are never erased.
Group *member_group(int64_t mid, Member **mp) {
  auto it = members.find(mid);
  if (it == members.end()) return nullptr;
  if (mp) *mp = &it->second;
  return &groups[it->second.group];
}

// Carries out one request; returns false when the answer is deferred.
bool handle(int conn, const Msg &q, Msg &r) {
  // Looked up before the switch, so a failed operation changes no state; a failed lock call is
  // answered at once and never queued. The four numbers have the shape of a clqngsgrpstat answer,
  // with the event first.
  auto f = faults.find(q.code);
  if (f != faults.end()) {
    r = reply(f->second.first, {f->second.second, 0, 0, 0});
    faults.erase(f);
    return true;
  }
  switch (q.code) {
    case clqnp::CTL_FAIL: {
      // The index in kNames is also the operation's code, which is why it can serve as the key
      // that the lookup above uses.
      for (int32_t i = 0; i < clqnp::OP_COUNT; ++i)
        if (q.str(0) == clqnp::kNames[i]) {
          faults[i] = {int32_t(q.num(0)), q.num(1)};
          r = reply(0);
          return true;
        }
      r = reply(16);
      return true;
    }
    case clqnp::INIT: r = reply(0, {q.num(0), q.num(1)}); return true;
    case clqnp::TERM: case clqnp::DEBUG: case clqnp::TRACE: r = reply(0); return true;
    case clqnp::ATTRIB: {
      auto a = attrs.find(q.num(0));
      r = a == attrs.end() ? reply(16) : reply(0, {a->second});
      return true;
    }
    case clqnp::RECOVERYTIME: r = reply(0, {30}); return true;
    case clqnp::GETICIN: r = reply(0, {1}); return true;
    case clqnp::LOCALNODEID: r = reply(0, {local_node}); return true;
    case clqnp::GUID: {
      std::string g = "0123456789abcdef0123456789abcdef";
      r = int64_t(g.size()) > q.num(0) ? reply(13, {int64_t(g.size())}) : reply(0, {int64_t(g.size())}, {g});
      return true;
    }
    case clqnp::QLNUM: r = reply(0, {local_node}); return true;
    case clqnp::QVNODES: {
      int64_t max = q.num(0);
      // One bit per node, rounded up to whole bytes: a max of 12 gives 2 bytes, and node 10 sets
      // bit 2 of byte 1. A node at or beyond max fails the whole query, so the caller never gets a
      // shortened set.
      std::string v(size_t((max + 7) / 8), '\0');
      for (int64_t n : nodes) {
        if (n >= max) {
          r = reply(13);
          return true;
        }
        v[size_t(n / 8)] = char(uint8_t(v[size_t(n / 8)]) | (1u << (n % 8)));
      }
      r = reply(0, {}, {v});
      return true;
    }
    case clqnp::QANUM:
      for (int64_t n : nodes)
        if (q.str(0) == node_name(n)) {
          r = reply(0, {n});
          return true;
        }
      r = reply(12);
      return true;
    case clqnp::QNAME: {
      if (std::find(nodes.begin(), nodes.end(), q.num(0)) == nodes.end()) {
        r = reply(12);
        return true;
      }
      r = data_reply(node_name(q.num(0)), q.num(1));
      return true;
    }
    case clqnp::QCLNAME: r = data_reply("quillcluster", q.num(0)); return true;
    case clqnp::REG: {
      const std::string &name = q.str(0);
      int64_t memno = q.num(0), size = q.num(1);
      if (int64_t(name.size()) > attrs[4]) { r = reply(5); return true; }
      if (memno > attrs[9]) { r = reply(6); return true; }
      if (size > attrs[9] + 1) { r = reply(7); return true; }
      Group &g = groups[name];
      // A negative number asks for the lowest free one: with 0, 1 and 3 taken the member gets 2. A
      // number asked for by value is refused with 14 when it is taken.
      if (memno < 0) {
        memno = 0;
        while (g.members.count(memno)) ++memno;
      } else if (g.members.count(memno)) {
        r = reply(14);
        return true;
      }
      int64_t id = next_id++;
      g.members[memno] = id;
      // The size only grows: after a registration with 4, one with 2 leaves it at 4, and the
      // answer reports 4.
      if (size > g.size) g.size = size;
      members[id] = Member{conn, name, memno};
      r = reply(0, {id, memno, g.size});
      return true;
    }
    case clqnp::DEREG: {
      Member *m;
      Group *g = member_group(q.num(0), &m);
      if (!g) { r = reply(12); return true; }
      // m points into members, so its number has to be used for the group's maps before the member
      // itself is erased below.
      g->members.erase(m->memno);
      g->pub.erase(m->memno);
      g->pri.erase(m->memno);
      members.erase(q.num(0));
      r = reply(0);
      return true;
    }
    case clqnp::SHREG: case clqnp::XGREG: case clqnp::XMREG: {
      auto g = groups.find(q.str(0));
      if (g == groups.end() || g->second.members.empty()) { r = reply(20); return true; }
      int64_t memno = q.num(0);
      // A negative number skips the member check, so the handle then needs only a group that has
      // members.
      if (memno >= 0 && !g->second.members.count(memno)) { r = reply(12); return true; }
      int64_t id = next_id++;
      shareds[id] = conn;
      r = reply(0, {id});
      return true;
    }
    case clqnp::SHDEREG: case clqnp::XMDEREG: case clqnp::XGDEREG:
      shareds.erase(q.num(0));
      r = reply(0);
      return true;
    case clqnp::UPDPUB: case clqnp::UPDPRI: case clqnp::UPDGRPPUB: case clqnp::UPDGRPPRI: {
      Member *m;
      Group *g = member_group(q.num(0), &m);
      if (!g) { r = reply(20); return true; }
      if (q.code == clqnp::UPDPUB) g->pub[m->memno] = q.str(0);
      if (q.code == clqnp::UPDPRI) g->pri[m->memno] = q.str(0);
      if (q.code == clqnp::UPDGRPPUB) g->grppub = q.str(0);
      if (q.code == clqnp::UPDGRPPRI) g->grppri = q.str(0);
      r = reply(0);
      return true;
    }
    case clqnp::PUBDATA: {
      auto g = groups.find(q.str(0));
      if (g == groups.end() || g->second.members.empty()) { r = reply(20); return true; }
      if (!g->second.members.count(q.num(0))) { r = reply(12); return true; }
      // A member that has published nothing reads as empty data with status 0. The check above
      // keeps the subscript from adding data for a number that is not a member.
      r = data_reply(g->second.pub[q.num(0)], q.num(1));
      return true;
    }
    case clqnp::PRIDATA: {
      // The group comes from the caller's own member id and not from a name, so private data is
      // read through a member of the same group; the second number picks whose data.
      Group *g = member_group(q.num(0), nullptr);
      if (!g || !g->members.count(q.num(1))) { r = reply(12); return true; }
      r = data_reply(g->pri[q.num(1)], q.num(2));
      return true;
    }
    case clqnp::GRPPUBDATA: {
      auto g = groups.find(q.str(0));
      if (g == groups.end() || g->second.members.empty()) { r = reply(20); return true; }
      r = data_reply(g->second.grppub, q.num(0));
      return true;
    }
    case clqnp::GRPPRIDATA: {
      Group *g = member_group(q.num(0), nullptr);
      if (!g) { r = reply(20); return true; }
      r = data_reply(g->grppri, q.num(1));
      return true;
    }
    case clqnp::QGRP: {
      auto g = groups.find(q.str(0));
      if (g == groups.end() || g->second.members.empty()) { r = reply(20); return true; }
      // The map is ordered by member number, so its first entry is the lowest. The check for an
      // empty group above is what makes begin() usable here.
      r = reply(0, {int64_t(g->second.members.size()), g->second.size, g->second.members.begin()->first});
      return true;
    }
    case clqnp::GRPSTAT:
      // A plain call reports event 0; any other event has to be set up beforehand with a control
      // request.
      r = members.count(q.num(0)) ? reply(0, {0, 0, 0, 0}) : reply(12);
      return true;
    case clqnp::MBRSTATE: case clqnp::MBRKILL: case clqnp::GGUNQ: case clqnp::UMEMID:
    case clqnp::SETFENCING:
      r = members.count(q.num(0)) ? reply(0) : reply(12);
      return true;
    case clqnp::SHRLOCK: case clqnp::MUTEXLOCK:
      if (try_take(conn, q.code, q.num(0))) {
        r = reply(0);
        return true;
      }
      // The client gets no answer now and stays waiting until grant() can take the lock for it.
      waiting.push_back(Pending{conn, q.code, q.num(0)});
      return false;
    case clqnp::TRYLOCK:
      // Mode 2 asks for the exclusive lock, any other mode for a shared one. A busy lock gives 5
      // at once and nothing is queued.
      r = reply(try_take(conn, q.num(1) == 2 ? clqnp::MUTEXLOCK : clqnp::SHRLOCK, q.num(0)) ? 0 : 5);
      return true;
    case clqnp::UNLOCK: {
      auto it = locks.find(q.num(0));
      if (it == locks.end() || (it->second.excl != conn && !it->second.shared.count(conn))) {
        r = reply(1);
        return true;
      }
      release(conn, q.num(0));
      r = reply(0);
      return true;
    }
    case clqnp::ZINIT: case clqnp::GETCONF: r = reply(0, {conftype}); return true;
    case clqnp::ZGET: {
      auto it = items.find(q.num(0));
      if (it == items.end()) { r = reply(5); return true; }
      // The buffer needs room for the terminator too.
      if (int64_t(it->second.size()) >= q.num(1)) { r = reply(6, {int64_t(it->second.size())}); return true; }
      r = reply(0, {int64_t(it->second.size())}, {it->second});
      return true;
    }
    case clqnp::ZSET: {
      // Requests can set items 1 to 3 only, while -i on the command line takes any number. Setting
      // an item to the value it already has is answered with 32 and not 0.
      if (q.num(0) < 1 || q.num(0) > 3) { r = reply(16, {0}); return true; }
      auto it = items.find(q.num(0));
      if (it != items.end() && it->second == q.str(0)) { r = reply(32, {1}); return true; }
      items[q.num(0)] = q.str(0);
      r = reply(0, {1});
      return true;
    }
    case clqnp::KRXSTAT: {
      if (q.str(0) != "tvk.vxs") { r = reply(1); return true; }
      std::vector<std::string> kv;
      for (auto &a : resource) {
        kv.push_back(a.first);
        kv.push_back(a.second);
      }
      r = reply(0, {}, kv);
      return true;
    }
    case clqnp::KRXREG: {
      // The strings are the resource name followed by name and value pairs, so their count must be
      // odd: two attributes make five strings. Attributes that are not named keep their values.
      if (q.str(0) != "tvk.vxs" || q.s.size() % 2 != 1) { r = reply(1); return true; }
      for (size_t i = 1; i + 1 < q.s.size(); i += 2) resource[q.s[i]] = q.s[i + 1];
      r = reply(0);
      return true;
    }
    default: r = reply(16); return true;
  }
}

// Removes everything a closed connection owned. The waiting requests must go as well: the system
// may give the same descriptor number to the next client, which would then receive an answer it
// never asked for.
void drop(int conn) {
  for (auto it = members.begin(); it != members.end();) {
    if (it->second.conn == conn) {
      Group &g = groups[it->second.group];
      g.members.erase(it->second.memno);
      g.pub.erase(it->second.memno);
      g.pri.erase(it->second.memno);
      it = members.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = shareds.begin(); it != shareds.end();) it = it->second == conn ? shareds.erase(it) : std::next(it);
  for (auto &l : locks) release(conn, l.first);
  waiting.erase(std::remove_if(waiting.begin(), waiting.end(), [&](const Pending &p) { return p.conn == conn; }),
                waiting.end());
}

// Grants the waiting lock requests that can now be had, oldest first.
void grant() {
  // Erasing from the deque invalidates the iterator, so the scan starts over after each grant and
  // ends when a full pass grants nothing. A request that still cannot be had does not hold up
  // those behind it.
  for (bool again = true; again;) {
    again = false;
    for (auto it = waiting.begin(); it != waiting.end(); ++it)
      if (try_take(it->conn, it->op, it->id)) {
        clqnp::write_all(it->conn, clqnp::encode(reply(0)));
        waiting.erase(it);
        again = true;
        break;
      }
  }
}

int usage() {
  fprintf(stderr, "usage: clqnd -s SOCKET [-n NODES | -N n,...] [-l LOCALNODE] [-a NUM=VALUE]... "
                  "[-c CONFTYPE] [-i ITEM=VALUE]... [-r ATTR=VALUE]...\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  // Writing to a client that has gone must fail with an error instead of ending the daemon.
  signal(SIGPIPE, SIG_IGN);
  const char *path = nullptr;
  nodes = {0};
  bool local_set = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const char *v = argv[++i];
    if (a == "-s") {
      path = v;
    } else if (a == "-n") {
      nodes.clear();
      for (long k = 0, n = atol(v); k < n; ++k) nodes.push_back(k);
    } else if (a == "-N") {
      nodes.clear();
      for (const char *p = v; *p;) {
        char *end;
        nodes.push_back(strtol(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
        // Without a comma p stays at end, so leftover text such as the x in "1,2x" is rejected,
        // while the end of the string just ends the loop.
        if (end == p && *p) return usage();
      }
      // Puts the lowest number first, which becomes the local node when -l is not given.
      std::sort(nodes.begin(), nodes.end());
    } else if (a == "-l") {
      local_node = atol(v);
      local_set = true;
    } else if (a == "-c") {
      conftype = atoll(v);
    } else if (a == "-i" || a == "-r") {
      const char *eq = strchr(v, '=');
      if (!eq) return usage();
      if (a == "-i") items[atol(v)] = eq + 1;
      else resource[std::string(v, size_t(eq - v))] = eq + 1;
    } else if (a == "-a") {
      const char *eq = strchr(v, '=');
      if (!eq) return usage();
      attrs[atol(v)] = atoll(eq + 1);
    } else {
      return usage();
    }
  }
  // A path as long as the field is refused too, which leaves room for the terminator that strcpy
  // writes below.
  if (!path || strlen(path) >= sizeof(sockaddr_un{}.sun_path)) return usage();
  if (!local_set && !nodes.empty()) local_node = nodes.front();
  int ls = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, path);
  // A socket file left by an earlier run would make bind fail.
  unlink(path);
  if (ls < 0 || bind(ls, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(ls, 64) != 0) {
    perror("clqnd");
    return 1;
  }
  // Slot 0 is the listening socket; the clients follow from slot 1.
  std::vector<pollfd> fds = {{ls, POLLIN, 0}};
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds[0].revents & POLLIN) {
      int c = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
      // The new entry starts with no events, so the loop below passes over it until the next poll.
      if (c >= 0) fds.push_back({c, POLLIN, 0});
    }
    for (size_t i = 1; i < fds.size();) {
      if (!fds[i].revents) {
        ++i;
        continue;
      }
      int c = fds[i].fd;
      Msg q, r;
      // A failed read ends the connection. Its locks are dropped before grant() runs, so that
      // waiting clients can have them. The erase moves the next connection into slot i, so i is
      // not advanced.
      if (!clqnp::read_msg(c, q)) {
        drop(c);
        close(c);
        fds.erase(fds.begin() + long(i));
        grant();
        continue;
      }
      if (handle(c, q, r)) clqnp::write_all(c, clqnp::encode(r));
      // Any request may have freed a lock, so the waiting ones are tried after each.
      grant();
      fds[i].revents = 0;
      ++i;
    }
  }
}
