// Seeds of fuzz/skgxg.cpp: a data file as the service writes it and a
// trace file of stamped lines, each behind the harness's mode byte.
#include <cstdio>
#include <filesystem>
#include <string>

#include "client/skgxg.h"
#include "fuzz/driver/fuzztmp.h"
#include "fuzz/seeds/seeds.h"

namespace {

// Writes a data file and a trace file through the service's own calls, then reads both back as raw
// bytes and saves them behind mode bytes.
fzs::Reg reg("skgxg", [](fzs::Out &out) {
  std::string home = fz::private_dir("skgxgseed");
  slerc e{};
  // The inner NUL is data, so the length passed is sizeof less the closing NUL, not strlen.
  const char data[] = "node 1 incarnation 7\0\x01\x02 voting disk /dev/vd1\n";
  if (skgxgput(&e, home.c_str(), home.size(), "gm", 12, data, sizeof data - 1, SKGXG_CREATE | SKGXG_TRUNC) != 0)
    return false;
  char path[SKGXG_PATH_MAX];
  snprintf(path, sizeof path, "%s/%12s.dat", home.c_str(), "gm");
  // 0x47 sets bit 6, for the 12-column name, and leaves 7 in the low bits, for a line buffer of 2
  // + 7 = 9 bytes.
  out.put("data_file", std::string("\x47", 1) + fzs::read_file(path));
  char tpath[SKGXG_PATH_MAX];
  size_t tlen = sizeof tpath;
  if (skgxgtfnam(&e, home.c_str(), home.size(), "gmtrc", 0, tpath, &tlen) != 0) return false;
  skgxgfile f{};
  if (skgxgfopen(&e, tpath, tlen, &f, SKGXG_WRITE | SKGXG_CREATE | SKGXG_TRUNC | SKGXG_STAMP) != 0) return false;
  skgxgfprintf(&e, &f, "group %s joined by member %d", "crs", 3);
  skgxgfprintf(&e, &f, "%s", std::string(2100, 'x').c_str());
  skgxgfprintf(&e, &f, "reconfiguration %d done\n", 12);
  skgxgfclose(&e, &f);
  out.put("trace_lines", std::string("\x0e", 1) + fzs::read_file(tpath));
  // Mode 0 gives a 2-byte line buffer, which admits no character.
  out.put("trace_lines_narrow", std::string("\x00", 1) + fzs::read_file(tpath).substr(0, 300));
  std::filesystem::remove_all(home);
  return true;
});

}  // namespace
