// Every error number the sources raise on the diagnostic facility has a
// text in its catalogue: the raise calls are walked in the source tree and
// their numbers (literal or named constant) looked up in dud.msg, and so is
// every number of the facility's own range, most of which reach the raise
// through a helper (a parser action, a key check).
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace {

const std::string kRoot = std::string(QUILL_TESTS_DIR) + "/..";
const char *const kDirs[] = {"agent", "client", "diag", "kernel", "osd", "platform", "selftest", "hvdci"};

bool ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

void walk(const std::string &dir, std::vector<std::string> &out) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name[0] == '.') continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) walk(path, out);
    else if (name.size() > 4 && (name.ends_with(".cpp") || name.ends_with(".h"))) out.push_back(path);
  }
  closedir(d);
}

// A constant's name: upper case (enumerators, macros) or kName.
bool constant_name(const std::string &t) {
  if (t.size() < 2) return false;
  if (t[0] == 'k' && std::isupper(static_cast<unsigned char>(t[1]))) return true;
  for (char c : t)
    if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
      return false;
  return true;
}

struct Source {
  std::string path, text;
  std::map<std::string, long> consts;  // NAME = N and #define NAME N of this file
};

void collect_consts(Source &s) {
  const std::string &t = s.text;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!ident(t[i]) || (i && ident(t[i - 1]))) continue;
    size_t e = i;
    while (e < t.size() && ident(t[e])) ++e;
    std::string name = t.substr(i, e - i);
    size_t j = e;
    while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
    bool define = i >= 8 && t.compare(i - 8, 8, "#define ") == 0;
    if (!define) {
      if (j >= t.size() || t[j] != '=' || (j + 1 < t.size() && t[j + 1] == '=')) {
        i = e - 1;
        continue;
      }
      ++j;
      while (j < t.size() && t[j] == ' ') ++j;
    }
    size_t k = j;
    while (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k]))) ++k;
    if (k > j && (k == t.size() || !ident(t[k])) && constant_name(name)) s.consts[name] = std::stol(t.substr(j, k - j));
    i = e - 1;
  }
}

std::set<long> catalogue(const std::string &path) {
  std::set<long> nums;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) nums.insert(std::stol(line));
  return nums;
}

// The third argument of each kgesecN/kgerecN call (context, facility,
// number, ...), with its file and line.
struct Raise {
  std::string where, token;
  int argc;          // the N of kgesecN: arguments after the number
  std::string last;  // the last argument, blanks removed
};

std::vector<Raise> raises(const Source &s) {
  std::vector<Raise> out;
  const std::string &t = s.text;
  for (size_t at = 0; (at = t.find("kge", at)) != std::string::npos; at += 3) {
    if (at && ident(t[at - 1])) continue;
    if (t.compare(at, 6, "kgesec") != 0 && t.compare(at, 6, "kgerec") != 0) continue;
    size_t p = at + 6;
    if (p >= t.size() || !std::isdigit(static_cast<unsigned char>(t[p]))) continue;
    int argc = t[p] - '0';
    ++p;
    while (p < t.size() && t[p] == ' ') ++p;
    if (p >= t.size() || t[p] != '(') continue;
    std::vector<std::string> args(1);
    int depth = 0;
    for (++p; p < t.size(); ++p) {
      char c = t[p];
      if (c == '(' || c == '[' || c == '{') ++depth;
      if (c == ')' || c == ']' || c == '}') {
        if (depth-- == 0) break;
      }
      if (c == ',' && depth == 0) args.emplace_back();
      else args.back() += c;
    }
    if (args.size() < 3) continue;
    std::string tok = args[2];
    tok.erase(0, tok.find_first_not_of(" \t\n"));
    tok.erase(tok.find_last_not_of(" \t\n") + 1);
    if (size_t q = tok.rfind("::"); q != std::string::npos) tok = tok.substr(q + 2);
    int line = 1;
    for (size_t i = 0; i < at; ++i) line += t[i] == '\n';
    std::string last;
    for (char c : args.back())
      if (!std::isspace(static_cast<unsigned char>(c))) last += c;
    out.push_back({s.path.substr(kRoot.size() + 1) + ":" + std::to_string(line), tok, argc, last});
  }
  return out;
}

TEST(MessageCoverage, EveryRaisedNumberOfTheDiagnosticFacilityHasItsText) {
  std::set<long> have = catalogue(kRoot + "/platform/messages/dud.msg");
  ASSERT_GT(have.size(), 100u);
  std::vector<std::string> paths;
  for (const char *d : kDirs) walk(kRoot + "/" + d, paths);
  ASSERT_GT(paths.size(), 200u);
  std::vector<Source> srcs;
  std::map<std::string, std::set<long>> global;  // constants by name over the tree
  for (const std::string &p : paths) {
    Source s{p, qt::read_file(p), {}};
    collect_consts(s);
    for (auto &[n, v] : s.consts) global[n].insert(v);
    srcs.push_back(std::move(s));
  }

  std::map<long, std::string> missing;
  size_t resolved = 0;
  for (const Source &s : srcs) {
    for (const Raise &r : raises(s)) {
      std::set<long> nums;
      if (!r.token.empty() && r.token.find_first_not_of("0123456789") == std::string::npos) {
        nums.insert(std::stol(r.token));
      } else if (auto own = s.consts.find(r.token); own != s.consts.end()) {
        nums.insert(own->second);
      } else if (auto g = global.find(r.token); g != global.end() && constant_name(r.token)) {
        nums = g->second;
      }
      resolved += !nums.empty();
      for (long n : nums)
        if (!have.count(n)) missing.emplace(n, r.where);
    }
    // The facility's own range: numbers handed to helpers that raise them.
    const std::string &t = s.text;
    for (size_t i = 0; i + 5 <= t.size(); ++i) {
      if (t[i] != '4' || t[i + 1] != '8' || (i && ident(t[i - 1]))) continue;
      size_t e = i;
      while (e < t.size() && std::isdigit(static_cast<unsigned char>(t[e]))) ++e;
      if (e - i != 5 || (e < t.size() && ident(t[e]))) continue;
      long n = std::stol(t.substr(i, 5));
      if (!have.count(n)) missing.emplace(n, s.path.substr(kRoot.size() + 1));
    }
  }
  // The walk must have seen the raise calls, not an empty tree.
  EXPECT_GT(resolved, 500u);
  for (auto &[n, where] : missing) ADD_FAILURE() << "DUD-" << n << " has no text (raised at " << where << ")";
}

// The texts of a catalogue by number.
std::map<long, std::string> texts(const std::string &path) {
  std::map<long, std::string> m;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    size_t sp = line.find(' ');
    m[std::stol(line)] = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  return m;
}

// What a text reads of its arguments: how many "%s" in turn, and the
// highest argument a "%d!s" names (counting from 0; -1 when none).
struct Refs {
  int seq = 0, top = -1;
};
Refs refs(const std::string &t) {
  Refs r;
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
      continue;
    }
    if (t[i] != '%') continue;
    char c = t[i + 1];
    if (c == '%') {
      ++i;
    } else if (c == 's' || c == 'S') {
      ++r.seq;
    } else if (std::isdigit(static_cast<unsigned char>(c)) && i + 3 < t.size() + 0 && t[i + 2] == '!' &&
               (t[i + 3] == 's' || t[i + 3] == 'S')) {
      r.top = std::max(r.top, c - '0');
    }
  }
  return r;
}

// Every text reads only arguments its raisers pass: the formatter counts
// "%d!s" from 0, so a text that numbers from 1 names one past the last
// and leaves the first unshown.
TEST(MessageCoverage, EveryTextReadsOnlyTheArgumentsItsRaisersPass) {
  std::map<long, std::string> cat = texts(kRoot + "/platform/messages/dud.msg");
  ASSERT_GT(cat.size(), 100u);
  EXPECT_EQ(refs("a %s b %S c").seq, 2);
  EXPECT_EQ(refs("%1!s then %0!s, 100%% \\%s").top, 1);
  EXPECT_EQ(refs("100%% \\%s").seq, 0);
  std::vector<std::string> paths;
  for (const char *d : kDirs) walk(kRoot + "/" + d, paths);
  std::vector<Source> srcs;
  std::map<std::string, std::set<long>> global;
  for (const std::string &p : paths) {
    Source s{p, qt::read_file(p), {}};
    collect_consts(s);
    for (auto &[n, v] : s.consts) global[n].insert(v);
    srcs.push_back(std::move(s));
  }
  // Per number: the fewest and the most arguments a raiser passes, and where.
  struct Seen {
    int least = 99, most = -1;
    std::string fewest, widest;
    bool zero_last = true;  // every raiser passes a last argument of 0
  };
  std::map<long, Seen> seen;
  size_t checked = 0;
  for (const Source &s : srcs) {
    for (const Raise &r : raises(s)) {
      long num = -1;
      if (!r.token.empty() && r.token.find_first_not_of("0123456789") == std::string::npos) num = std::stol(r.token);
      else if (auto own = s.consts.find(r.token); own != s.consts.end()) num = own->second;
      else if (auto g = global.find(r.token); g != global.end() && constant_name(r.token) && g->second.size() == 1)
        num = *g->second.begin();
      if (!cat.count(num)) continue;
      ++checked;
      Seen &k = seen[num];
      if (r.argc < k.least) k.least = r.argc, k.fewest = r.where;
      if (r.argc > k.most) k.most = r.argc, k.widest = r.where;
      k.zero_last = k.zero_last && r.argc > 0 && r.last == "KGE_NUM(0)";
    }
  }
  for (auto &[num, k] : seen) {
    const std::string &text = cat[num];
    Refs f = refs(text);
    // A numbered argument must be there for every raiser.
    EXPECT_LT(f.top, k.least) << "DUD-" << num << " \"" << text << "\" names argument " << f.top << " of the "
                              << k.least << " passed at " << k.fewest;
    // Arguments in turn: some raiser passes them all (a shorter call
    // leaves the rest empty).
    EXPECT_LE(f.seq, k.most) << "DUD-" << num << " \"" << text << "\" reads " << f.seq << " arguments, at most "
                             << k.most << " are passed (" << k.widest << ")";
    // A last argument that is always 0 holds a place; shown, it is a
    // stray " 0" after the text.
    if (k.zero_last && k.least == k.most) {
      EXPECT_TRUE(f.seq < k.most && f.top < k.most - 1)
          << "DUD-" << num << " \"" << text << "\" shows the last argument, always 0 (" << k.widest << ")";
    }
  }
  EXPECT_GT(checked, 500u);
}

}  // namespace
