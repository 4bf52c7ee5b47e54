// The SQLite peer's steps of storing an incident, shared by the incident
// benchmarks: the problem row upserted by its key and its id read back,
// then the incident's correlation keys. Problem keys cycle over kKeys, so
// most incidents update a problem row.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace incpeer {

constexpr int kKeys = 50;

// The problem key of incident id.
inline std::string problem_key(uint64_t id) { return "DUD 600 [bench-" + std::to_string(id % kKeys) + "]"; }

// up upserts the problem (?1 key, ?2 incident id); pid selects its id by
// key (?1). The problem's id, 0 when the row is missing.
inline int64_t problem(sqlite3_stmt *up, sqlite3_stmt *pid, const std::string &pk, int64_t id) {
  sqlite3_bind_text(up, 1, pk.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_int64(up, 2, id);
  sqlite3_step(up);
  sqlite3_reset(up);
  sqlite3_bind_text(pid, 1, pk.c_str(), -1, SQLITE_STATIC);
  int64_t p = sqlite3_step(pid) == SQLITE_ROW ? sqlite3_column_int64(pid, 0) : 0;
  sqlite3_reset(pid);
  return p;
}

// key inserts one key of an incident (?1 incident id, ?2 name, ?3 value).
inline void keys(sqlite3_stmt *key, int64_t id, const char *const *names, const char *const *values, int n) {
  for (int k = 0; k < n; ++k) {
    sqlite3_bind_int64(key, 1, id);
    sqlite3_bind_text(key, 2, names[k], -1, SQLITE_STATIC);
    sqlite3_bind_text(key, 3, values[k], -1, SQLITE_STATIC);
    sqlite3_step(key);
    sqlite3_reset(key);
  }
}

}  // namespace incpeer
