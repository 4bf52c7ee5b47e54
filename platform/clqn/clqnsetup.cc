// Writes a cluster's set-up under its prefix in etcd: the node set and
// names, the cluster's name and GUID, the service attributes, the
// configuration type, the profile items and the attributes of the resource
// "tvk.vxs". What was set up before under the prefix is replaced, never
// leaving the prefix without a cluster; groups, members and locks are left
// alone.
//
//   clqnsetup [-e URL,...] [-p PREFIX] [-n NODES | -N n[=name],...] [-a NUM=VALUE]...
//             [-c CONFTYPE] [-i ITEM=VALUE]... [-r ATTR=VALUE]... [-C NAME] [-g GUID]
//
// -e and -p default to QUILL_CLQN_ENDPOINTS and QUILL_CLQN_PREFIX. Nodes
// default to node 0 and are named "node<n>"; the GUID is drawn at random.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

#include "platform/clqn/clqne.h"

namespace {

int usage() {
  fprintf(stderr, "usage: clqnsetup [-e URL,...] [-p PREFIX] [-n NODES | -N n[=name],...] [-a NUM=VALUE]... "
                  "[-c CONFTYPE] [-i ITEM=VALUE]... [-r ATTR=VALUE]... [-C NAME] [-g GUID]\n");
  return 2;
}

bool number(const std::string &s, long *v) {
  if (s.empty()) return false;
  char *end;
  *v = strtol(s.c_str(), &end, 10);
  return *end == '\0';
}

// The most operations and bytes of one transaction the store takes by
// default (etcd's --max-txn-ops and, with room for the encoding, its
// request size limit).
constexpr size_t kMaxOps = 128;
constexpr size_t kMaxBytes = 512 * 1024;

clqne::Result run(clqne::Client &c, const std::vector<clqne::Op> &ops) {
  bool ok = false;
  return ops.empty() ? clqne::OK : c.txn({}, ops, &ok);
}

int fail(clqne::Result r) {
  fprintf(stderr, "clqnsetup: %s\n", r == clqne::DOWN ? "no etcd member answers" : "etcd refused the set-up");
  return 1;
}

std::string random_guid() {
  unsigned char b[16] = {};
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = read(fd, b, sizeof b);
    (void)n;
    close(fd);
  }
  std::string g;
  char h[3];
  for (unsigned char c : b) {
    snprintf(h, sizeof h, "%02x", c);
    g += h;
  }
  return g;
}

}  // namespace

int main(int argc, char **argv) {
  std::map<long, std::string> nodes = {{0, "node0"}};
  std::map<long, long> attrs;
  std::map<long, std::string> items;
  std::map<std::string, std::string> res;
  std::string endpoints, prefix, name = "quillcluster", guid = random_guid();
  long conftype = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    size_t eq = v.find('=');
    long n, m;
    if (a == "-e") {
      endpoints = v;
    } else if (a == "-p") {
      prefix = v;
    } else if (a == "-n") {
      if (!number(v, &n) || n < 1 || n > 4096) return usage();
      nodes.clear();
      for (long k = 0; k < n; ++k) nodes[k] = "node" + std::to_string(k);
    } else if (a == "-N") {
      nodes.clear();
      for (size_t p = 0; p <= v.size();) {
        size_t comma = v.find(',', p);
        std::string one = v.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
        size_t e = one.find('=');
        if (!number(one.substr(0, e), &n) || n < 0) return usage();
        nodes[n] = e == std::string::npos ? "node" + std::to_string(n) : one.substr(e + 1);
        if (comma == std::string::npos) break;
        p = comma + 1;
      }
    } else if (a == "-a") {
      if (eq == std::string::npos || !number(v.substr(0, eq), &n) || !number(v.substr(eq + 1), &m)) return usage();
      attrs[n] = m;
    } else if (a == "-c") {
      if (!number(v, &conftype)) return usage();
    } else if (a == "-i") {
      if (eq == std::string::npos || !number(v.substr(0, eq), &n)) return usage();
      items[n] = v.substr(eq + 1);
    } else if (a == "-r") {
      if (eq == std::string::npos || eq == 0) return usage();
      res[v.substr(0, eq)] = v.substr(eq + 1);
    } else if (a == "-C") {
      name = v;
    } else if (a == "-g") {
      guid = v;
    } else {
      return usage();
    }
  }
  if (!endpoints.empty()) setenv("QUILL_CLQN_ENDPOINTS", endpoints.c_str(), 1);
  if (!prefix.empty()) setenv("QUILL_CLQN_PREFIX", prefix.c_str(), 1);
  clqne::Config cfg;
  if (!clqne::config_from_env(&cfg)) {
    fprintf(stderr, "clqnsetup: no etcd endpoints (-e or QUILL_CLQN_ENDPOINTS)\n");
    return 2;
  }
  clqne::Client c(cfg);
  const std::string &p = c.prefix();
  using clqne::Op;
  std::map<std::string, std::string> want = {{clqne::keys::guid(p), guid},
                                             {clqne::keys::conftype(p), std::to_string(conftype)}};
  for (auto &n : nodes) want[clqne::keys::nodes(p) + std::to_string(n.first)] = n.second;
  for (auto &a : attrs) want[clqne::keys::attrs(p) + std::to_string(a.first)] = std::to_string(a.second);
  for (auto &it : items) want[clqne::keys::items(p) + std::to_string(it.first)] = it.second;
  std::string rdir = clqne::keys::res(p, "tvk.vxs");
  want[rdir] = "";
  for (auto &r : res) want[rdir + r.first] = r.second;
  // What an earlier set-up wrote and this one does not.
  std::vector<std::string> stale;
  for (const std::string &dir : {p + "cfg/", clqne::keys::items(p), p + "res/"}) {
    std::vector<clqne::Kv> kvs;
    clqne::Result r = c.range(dir, true, &kvs);
    if (r != clqne::OK) return fail(r);
    for (const clqne::Kv &kv : kvs)
      if (!want.count(kv.key) && kv.key != clqne::keys::name(p)) stale.push_back(kv.key);
  }
  // The new keys are written over the old ones before the stale ones go, so
  // the prefix always holds a cluster; the name, which makes the prefix a
  // cluster, comes last. In one transaction when the store takes that many
  // operations at once (all clients then see the old set-up or the new),
  // else in steps of at most that many.
  std::vector<Op> ops;
  for (auto &kv : want) ops.push_back({Op::PUT, kv.first, kv.second, 0});
  ops.push_back({Op::PUT, clqne::keys::name(p), name, 0});
  for (const std::string &k : stale) ops.push_back({Op::DEL, k, "", 0});
  size_t bytes = 0;
  std::vector<Op> step;
  for (size_t i = 0; i < ops.size(); ++i) {
    size_t sz = ops[i].key.size() + ops[i].value.size();
    if (!step.empty() && (step.size() == kMaxOps || bytes + sz > kMaxBytes)) {
      if (clqne::Result r = run(c, step); r != clqne::OK) return fail(r);
      step.clear();
      bytes = 0;
    }
    step.push_back(ops[i]);
    bytes += sz;
  }
  if (clqne::Result r = run(c, step); r != clqne::OK) return fail(r);
  return 0;
}
