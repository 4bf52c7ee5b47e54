// Writes a cluster's set-up under its prefix in etcd: the node set and
// names, the cluster's name and GUID, the service attributes, the
// configuration type, the profile items and the attributes of the resource
// "tvk.vxs". What was set up before under the prefix is replaced; groups,
// members and locks are left alone.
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
  // The store takes no put beside a delete of the same key in one
  // transaction: the old set-up goes first.
  std::vector<Op> ops = {{Op::DEL_PREFIX, p + "cfg/", "", 0},
                         {Op::DEL_PREFIX, clqne::keys::items(p), "", 0},
                         {Op::DEL_PREFIX, p + "res/", "", 0}};
  bool ok = false;
  clqne::Result r = c.txn({}, ops, &ok);
  ops = {{Op::PUT, clqne::keys::name(p), name, 0},
                         {Op::PUT, clqne::keys::guid(p), guid, 0},
                         {Op::PUT, clqne::keys::conftype(p), std::to_string(conftype), 0}};
  for (auto &n : nodes) ops.push_back({Op::PUT, clqne::keys::nodes(p) + std::to_string(n.first), n.second, 0});
  for (auto &a : attrs)
    ops.push_back({Op::PUT, clqne::keys::attrs(p) + std::to_string(a.first), std::to_string(a.second), 0});
  for (auto &it : items) ops.push_back({Op::PUT, clqne::keys::items(p) + std::to_string(it.first), it.second, 0});
  std::string rdir = clqne::keys::res(p, "tvk.vxs");
  ops.push_back({Op::PUT, rdir, "", 0});
  for (auto &r : res) ops.push_back({Op::PUT, rdir + r.first, r.second, 0});
  if (r == clqne::OK) r = c.txn({}, ops, &ok);
  if (r != clqne::OK) {
    fprintf(stderr, "clqnsetup: %s\n", r == clqne::DOWN ? "no etcd member answers" : "etcd refused the set-up");
    return 1;
  }
  return 0;
}
