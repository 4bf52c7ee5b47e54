// TEMPORARY: stand-ins for services other modules are building (path
// normalisation, signal-handler registry, clock); replaced when they land.
#ifndef QUILL_OSD_SSKGFR_TMPDEPS_H
#define QUILL_OSD_SSKGFR_TMPDEPS_H
#include <csignal>
#include <cstring>
#include <unistd.h>
#include "platform/runtime/slrt.h"

inline uint64_t sskgfr_clock() { return sltrgftime64(); }

inline int32_t sskgfr_slnrm(const char *name, size_t len, char *out, size_t room, size_t *outlen) {
  std::string s(name, len);
  if (!s.empty() && s.back() == '\0') s.pop_back();
  if (s.empty()) return 7202;
  if (s[0] != '/') {
    char cwd[513];
    if (!getcwd(cwd, sizeof cwd)) return 7204;
    s = std::string(cwd) + "/" + s;
  }
  for (size_t p; (p = s.find("//")) != std::string::npos;) s.erase(p, 1);
  for (size_t p; (p = s.find("/./")) != std::string::npos;) s.erase(p, 2);
  // Room leaves out the terminator, so out must hold room + 1 bytes. Parts such as ".." stay as
  // written.
  if (s.size() > room) return 7346;
  memcpy(out, s.c_str(), s.size() + 1);
  *outlen = s.size();
  return 0;
}

#endif
