// A parser of one line of delimiter-separated values: texts copied into a
// caller's buffer, or 64-bit numbers. It allocates nothing, raises nothing
// and answers a count of fields or a negative DBGUCSV_E_* result.
#ifndef QUILL_DIAG_EXTRACTOR_DBGUCSV_H
#define QUILL_DIAG_EXTRACTOR_DBGUCSV_H

#include <cstdint>

extern "C" {

enum : int32_t {
  DBGUCSV_E_LONG = -1,        // a field longer than DBGUCSV_FIELD_MAX
  DBGUCSV_E_MANY = -2,        // more fields than the maximum
  DBGUCSV_E_AFTERQ = -3,      // a stray character after a closing quote
  DBGUCSV_E_OPENQ = -4,       // the line ended inside quotes
  DBGUCSV_E_ROOM = -5,        // no room for a field and its terminator
};
enum : int32_t { DBGUCSV_FIELD_MAX = 16382 };
enum : uint32_t { DBGUCSV_MODE_TEXT = 0, DBGUCSV_MODE_NUM = 1 };

struct dbgucsv_ctx {
  uint32_t mode;
  char *buffer;
  int32_t room;
  char *cursor;
  char **tokens;
  int64_t *numbers;
  int32_t maximum;
  int32_t count;
};

int32_t dbgucsv_parse(const char *line, char *buf, int32_t size, char **tokens, int32_t maximum, char delim);
int32_t dbgucsv_parseUB8(const char *line, int64_t *numbers, int32_t maximum, char delim);
int32_t dbgucsv_parseMain(dbgucsv_ctx *cx, const char *line, char delim);
int32_t dbgucsv_addToken(dbgucsv_ctx *cx, char *field);
char *dbgucsv_removeEnclosingQuotes(char *field);

}  // extern "C"

#endif
