// INCIDENT and INC_METER_INFO rows in their stored record layout, shared by
// the view model tests and the view bench so both seed the same bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/nls/ldi.h"

namespace incrow {

constexpr uint16_t kIncSize = 1324, kMeterSize = 64;

template <class T>
void put(uint8_t *b, uint16_t off, const T &v) {
  memcpy(b + off, &v, sizeof v);
}

inline void put_text(uint8_t *b, uint16_t off, uint16_t slot, const std::string &s) {
  memcpy(b + off, s.data(), s.size());
  put<uint16_t>(b, slot, uint16_t(s.size()));
}

struct Incident {
  uint64_t id, pid;
  uint32_t status, flags, flood, impact, number;
  std::string fac, arg1, comp, ecid;
  ldidate created;
};

// The columns the views read; everything else stays zero.
inline void pack_incident(uint8_t (&b)[kIncSize], const Incident &c) {
  memset(b, 0, sizeof b);
  put(b, 0, c.id);
  put(b, 8, c.pid);
  put(b, 16, c.created);
  put<uint16_t>(b, 36, 20);
  put(b, 64, c.status);
  put(b, 68, c.flags);
  put(b, 72, c.flood);
  put_text(b, 76, 88, c.fac);
  put(b, 92, c.number);
  put_text(b, 98, 96, c.arg1);
  put_text(b, 980, 1046, c.comp);
  put_text(b, 1252, 1318, c.ecid);
  put(b, 1320, c.impact);
}

inline void pack_meter(uint8_t (&b)[kMeterSize], uint64_t inc, uint64_t pid, uint32_t flags) {
  memset(b, 0, sizeof b);
  put(b, 0, inc);
  put(b, 8, pid);
  put(b, 20, flags);
}

}  // namespace incrow
