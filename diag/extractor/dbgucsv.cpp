// One line of delimiter-separated values, split by a small state machine.
#include "diag/extractor/dbgucsv.h"

#include <cstdlib>
#include <cstring>

namespace {

enum State { kStart = 1, kQuoted = 2, kAfterQuote = 3, kPlain = 4, kAfterDelim = 5, kBlanks = 6 };

bool blank(char c) { return c == ' ' || c == '\t'; }

struct Field {
  char text[DBGUCSV_FIELD_MAX + 1];
  int32_t len = 0;
  bool put(char c) {
    if (len >= DBGUCSV_FIELD_MAX) return false;
    text[len++] = c;
    return true;
  }
};

}  // namespace

char *dbgucsv_removeEnclosingQuotes(char *field) {
  size_t n = strlen(field);
  if (n >= 2 && (field[0] == '"' || field[0] == '\'') && field[n - 1] == field[0]) {
    field[n - 1] = '\0';
    return field + 1;
  }
  return field;
}

int32_t dbgucsv_addToken(dbgucsv_ctx *cx, char *field) {
  if (cx->count >= cx->maximum) return DBGUCSV_E_MANY;
  char *f = dbgucsv_removeEnclosingQuotes(field);
  if (cx->mode == DBGUCSV_MODE_TEXT) {
    int64_t need = int64_t(strlen(f)) + 1;
    if (need > cx->room) return DBGUCSV_E_ROOM;
    memcpy(cx->cursor, f, size_t(need));
    cx->tokens[cx->count] = cx->cursor;
    cx->cursor += need;
    cx->room -= int32_t(need);
  } else {
    // A signed 32-bit conversion, widened with its sign.
    cx->numbers[cx->count] = int64_t(int32_t(atol(f)));
  }
  cx->count++;
  return 0;
}

int32_t dbgucsv_parseMain(dbgucsv_ctx *cx, const char *line, char delim) {
  Field fld;
  int state = kStart;
  auto end_field = [&]() -> int32_t {
    fld.text[fld.len] = '\0';
    int32_t rc = dbgucsv_addToken(cx, fld.text);
    fld.len = 0;
    return rc;
  };
  for (const char *p = line ? line : "";; ++p) {
    if (cx->count >= cx->maximum || (cx->mode == DBGUCSV_MODE_TEXT && cx->room <= 0)) break;
    char c = *p;
    if (c == '\0' || c == '\n') break;
    // Outside quotes a delimiter that is also a blank or a quote counts as
    // the delimiter.
    bool isdelim = c == delim;
    bool store = false;
    int before = state;
    switch (state) {
      case kStart:
        if (isdelim) {
          if (int32_t rc = end_field()) return rc;
          state = kAfterDelim;
        } else if (blank(c)) {
        } else {
          store = true;
          state = c == '"' ? kQuoted : kPlain;
        }
        break;
      case kQuoted:
        store = true;
        if (c == '"') state = kAfterQuote;
        break;
      case kAfterQuote:
        if (isdelim) {
          if (int32_t rc = end_field()) return rc;
          state = kAfterDelim;
        } else if (blank(c)) {
        } else if (c == '"') {
          state = kQuoted;
        } else {
          return DBGUCSV_E_AFTERQ;
        }
        break;
      case kPlain:
        if (isdelim) {
          if (int32_t rc = end_field()) return rc;
          state = kAfterDelim;
        } else {
          store = true;
        }
        break;
      case kAfterDelim:
      case kBlanks:
        if (isdelim) {
          // Only blanks since the last delimiter: no field of them.
          if (state == kAfterDelim)
            if (int32_t rc = end_field()) return rc;
          state = kAfterDelim;
        } else if (blank(c)) {
          state = kBlanks;
        } else {
          store = true;
          state = c == '"' ? kQuoted : kPlain;
        }
        break;
    }
    if (store && !fld.put(c)) return before == kQuoted ? DBGUCSV_E_OPENQ : DBGUCSV_E_LONG;
  }
  if (state == kQuoted) return DBGUCSV_E_OPENQ;
  if (int32_t rc = end_field()) return rc;
  return cx->count;
}

int32_t dbgucsv_parse(const char *line, char *buf, int32_t size, char **tokens, int32_t maximum, char delim) {
  if (!tokens || maximum < 0) maximum = 0;
  for (int32_t i = 0; i < maximum; ++i) tokens[i] = nullptr;
  dbgucsv_ctx cx{DBGUCSV_MODE_TEXT, buf, buf && size > 0 ? size : 0, buf, tokens, nullptr, maximum, 0};
  return dbgucsv_parseMain(&cx, line, delim);
}

int32_t dbgucsv_parseUB8(const char *line, int64_t *numbers, int32_t maximum, char delim) {
  if (!numbers || maximum < 0) maximum = 0;
  for (int32_t i = 0; i < maximum; ++i) numbers[i] = 0;
  dbgucsv_ctx cx{DBGUCSV_MODE_NUM, nullptr, 1, nullptr, nullptr, numbers, maximum, 0};
  return dbgucsv_parseMain(&cx, line, delim);
}
