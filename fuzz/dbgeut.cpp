// The extractor self-test entries' argument words: the frame-context
// entry's keyword actions, the flood-control entry's help word and the
// incident-metadata entry's call-stack parsing, over arbitrary words and
// report sizes. The first byte chooses the entry, the second the report
// size; the rest is the words, separated by newlines (not terminated).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "fuzz/driver/fuzzctx.h"
#include "selftest/dbgeut.h"

namespace {
fz::Base &base() {
  static fz::Base b;
  return b;
}
dbgc *ctx() {
  static dbgc *c = fz::new_ctx(base(), false, DBGC_OPT_NO_CALLSTACK);
  return c;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 8000) return 0;
  const int entry = data[0] % 3;
  const int32_t bufsize = int32_t(data[1]) * 16;
  std::vector<std::string> words{"harness"};
  std::string cur;
  for (size_t i = 2; i < size; ++i) {
    if (data[i] == '\n') {
      words.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(char(data[i]));
    }
  }
  words.push_back(cur);
  if (words.size() > 4) words.resize(4);
  // Each word in a buffer of its own exact length, so that a read past a
  // word reaches the red zone.
  std::vector<std::vector<char>> store;
  std::vector<const char *> argv;
  std::vector<int32_t> argl;
  for (auto &w : words) {
    store.emplace_back(w.begin(), w.end());
    argv.push_back(store.back().empty() ? "" : store.back().data());
    argl.push_back(int32_t(w.size()));
  }
  const int32_t argc = int32_t(argv.size());
  std::vector<char> buf(static_cast<size_t>(bufsize));
  char *out = bufsize ? buf.data() : nullptr;
  int32_t n = 0;
  if (entry == 0) {
    // Only the keyword actions: a full run does not depend on the words.
    static const char *const kw[] = {"disable_mode", "set_ut_tag", "clear_ut_tag"};
    bool keyword = argc >= 3 && dbgeut::kwmatch(argv[1], argl[1], "set_diag_qa_mode");
    for (const char *k : kw) keyword = keyword || (argc >= 2 && dbgeut::kwmatch(argv[1], argl[1], k));
    if (!keyword) return 0;
    n = dbgecTest(ctx(), nullptr, out, bufsize, argc, argv.data(), argl.data());
  } else if (entry == 1) {
    // Only the help word: the tests themselves nap.
    if (argc < 2 || !dbgeut::kwmatch(argv[1], argl[1], "help")) return 0;
    n = dbgefTest(ctx()->gp, nullptr, out, bufsize, argc, argv.data(), argl.data());
  } else {
    if (argc < 3 || !dbgeut::kwmatch(argv[1], argl[1], "parse_cs")) return 0;
    n = dbgemdTest(ctx(), out, bufsize, argc, argv.data(), argl.data());
  }
  if (n < 0 || (bufsize && n >= bufsize) || (!bufsize && n)) __builtin_trap();
  if (n && std::memchr(buf.data(), '\0', size_t(n) + 1) != buf.data() + n) __builtin_trap();
  return 0;
}
