// The request/reply framing between the cluster synchronization client and
// its stand-in daemon. Both sides include this header; it needs only the C++
// library. A frame is: 32-bit length of the rest, 32-bit code (operation or
// status), 32-bit count of numbers, 32-bit count of texts, the numbers as
// signed 64-bit words, then each text as a 32-bit length and its bytes.
#ifndef QUILL_PLATFORM_CLQN_CLQNP_H
#define QUILL_PLATFORM_CLQN_CLQNP_H

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace clqnp {

// Client side: a connected socket to the daemon, or -1 (platform/clqn/clqn.cpp).
int connect_service();

// Operation codes; kNames gives the name a control request uses.
enum Op : int32_t {
  INIT, TERM, DEBUG, TRACE, ATTRIB, RECOVERYTIME, GETICIN, LOCALNODEID, GUID, QLNUM, QVNODES,
  QANUM, QNAME, QCLNAME, REG, DEREG, SHREG, SHDEREG, XGREG, XGDEREG, XMREG, XMDEREG, UPDPUB,
  UPDGRPPUB, UPDPRI, UPDGRPPRI, PUBDATA, PRIDATA, GRPPUBDATA, GRPPRIDATA, QGRP, GRPSTAT,
  MBRSTATE, MBRKILL, GGUNQ, UMEMID, SETFENCING, SHRLOCK, MUTEXLOCK, TRYLOCK, UNLOCK,
  CTL_FAIL, ZINIT, ZGET, ZSET, KRXSTAT, KRXREG, GETCONF, OP_COUNT
};

inline const char *const kNames[OP_COUNT] = {
  "clqnsinit", "clqnsterm", "clqnsdebug", "clqnstrace", "clqnsattrib", "clqnsrecoverytime",
  "clqnsgeticin", "clqnnsLocalNodeID", "clqnsGetClusterGUID", "clqnnsqlnum", "clqnnsqvnodes",
  "clqnnsqanum", "clqnnsqname", "clqnnsqclname", "clqngsreg", "clqngsdereg", "clqngsshreg",
  "clqngsshdereg", "clqngsXgrpSharedGrpReg", "clqngsXgrpSharedGrpDeReg", "clqngsXgrpSharedMbrReg",
  "clqngsXgrpSharedMbrDeReg", "clqngsupdatepublic", "clqngsupdategrppublic", "clqngsupdateprivate",
  "clqngsupdategrpprivate", "clqngspubdata", "clqngspridata", "clqngsgrppubdata",
  "clqngsgrppridata", "clqngsqgrp", "clqngsgrpstat", "clqngsmbrstate", "clqngsmbrkill",
  "clqngsgetgrpgblunique", "clqngsumemid", "clqngsSetFencing", "clqnlsshrlock",
  "clqnlsmutexlock", "clqnlstrylock", "clqnlsunlock", "control", "clszpln_Init",
  "clszpln_dbmsGetItem", "clszpln_dbmsSetItem", "clskrx_stat2", "clskrx_register_resource2",
  "clsugetconf"};

// Frames above this size are refused by both sides.
constexpr uint32_t kMaxFrame = 1u << 20;

struct Msg {
  int32_t code = 0;
  std::vector<int64_t> n;
  std::vector<std::string> s;

  int64_t num(size_t i) const { return i < n.size() ? n[i] : 0; }
  const std::string &str(size_t i) const {
    static const std::string empty;
    return i < s.size() ? s[i] : empty;
  }
};

inline void put32(std::string &b, uint32_t v) { b.append(reinterpret_cast<const char *>(&v), 4); }

inline std::string encode(const Msg &m) {
  std::string body;
  put32(body, uint32_t(m.code));
  put32(body, uint32_t(m.n.size()));
  put32(body, uint32_t(m.s.size()));
  for (int64_t v : m.n) body.append(reinterpret_cast<const char *>(&v), 8);
  for (const std::string &t : m.s) {
    put32(body, uint32_t(t.size()));
    body += t;
  }
  std::string out;
  put32(out, uint32_t(body.size()));
  return out + body;
}

// Decodes one frame body; false when it is malformed.
inline bool decode(const char *p, size_t len, Msg &m) {
  auto get32 = [&](uint32_t &v) {
    if (len < 4) return false;
    memcpy(&v, p, 4);
    p += 4;
    len -= 4;
    return true;
  };
  uint32_t code, nn, ns;
  if (!get32(code) || !get32(nn) || !get32(ns)) return false;
  if (nn > len / 8) return false;
  m.code = int32_t(code);
  m.n.resize(nn);
  for (uint32_t i = 0; i < nn; ++i) {
    memcpy(&m.n[i], p, 8);
    p += 8;
    len -= 8;
  }
  m.s.clear();
  for (uint32_t i = 0; i < ns; ++i) {
    uint32_t l;
    if (!get32(l) || l > len) return false;
    m.s.emplace_back(p, l);
    p += l;
    len -= l;
  }
  return len == 0;
}

inline bool write_all(int fd, const std::string &b) {
  size_t off = 0;
  while (off < b.size()) {
    ssize_t w = write(fd, b.data() + off, b.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    off += size_t(w);
  }
  return true;
}

inline bool read_all(int fd, char *p, size_t len) {
  while (len) {
    ssize_t r = read(fd, p, len);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    len -= size_t(r);
  }
  return true;
}

// Blocking read of one frame.
inline bool read_msg(int fd, Msg &m) {
  uint32_t len;
  if (!read_all(fd, reinterpret_cast<char *>(&len), 4) || len > kMaxFrame) return false;
  std::string body(len, '\0');
  return read_all(fd, body.data(), len) && decode(body.data(), len, m);
}

}  // namespace clqnp

#endif
