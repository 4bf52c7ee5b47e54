// Build-time generator of the lexer's keyword table.
//
// Reads qcplk.tab (lines "TEXT ID FLAGS", '#' comments), adds the two empty
// rows of ids 0 and 1, finds the displacement values of the perfect hash so
// that every keyword lands on a row of its own, and writes the arrays.
//
// usage: qcplkgen <qcplk.tab> <out.cpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSalt = 0x9e3779b9u;
constexpr size_t kRows = 1830;
constexpr size_t kIds = 1809;
constexpr size_t kBuckets = 1024;
constexpr uint32_t kMaxDisp = 2048;
constexpr uint32_t kAlternate = 0x20;

struct Row {
  std::string text;
  uint32_t id;
  uint32_t flags;
  uint32_t hash;
};

[[noreturn]] void die(const std::string &m) {
  std::fprintf(stderr, "qcplkgen: %s\n", m.c_str());
  std::exit(1);
}

uint32_t hashOf(const std::string &t) {
  uint32_t h = kSalt;
  for (unsigned char c : t) {
    h += c;
    h = h * 0x4000001u + (h >> 6);
  }
  return h;
}

std::string cEscape(const std::string &s) {
  std::string o;
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) die("usage: qcplkgen <table> <out.cpp>");
  std::ifstream in(argv[1]);
  if (!in) die(std::string("cannot read ") + argv[1]);

  std::vector<Row> rows;
  std::set<std::string> seen;
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    lineno++;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    Row r;
    std::string flags;
    if (!(ls >> r.text >> r.id >> flags)) die("bad line " + std::to_string(lineno));
    r.flags = uint32_t(std::stoul(flags, nullptr, 0));
    if (r.text.size() > 30) die("keyword longer than 30 bytes: " + r.text);
    if (r.id >= kIds) die("keyword id out of range: " + r.text);
    if (!seen.insert(r.text).second) die("duplicate keyword " + r.text);
    r.hash = hashOf(r.text);
    rows.push_back(r);
  }
  if (rows.size() != kRows - 2) die("the table must hold " + std::to_string(kRows - 2) + " rows");

  // Ids: every id below kIds either has exactly one row that is not an
  // alternate spelling, or none (then it points at an empty row).
  std::map<uint32_t, size_t> canon;
  for (size_t i = 0; i < rows.size(); i++) {
    if (rows[i].flags & kAlternate) continue;
    if (!canon.emplace(rows[i].id, i).second) die("two canonical rows for id " + std::to_string(rows[i].id));
  }
  for (const Row &r : rows)
    if ((r.flags & kAlternate) && !canon.count(r.id)) die("alternate without canonical row: " + r.text);

  // Hash and displace: buckets by the low 10 bits, largest first; each gets
  // the smallest displacement that puts all its keywords on free rows.
  std::vector<std::vector<size_t>> buckets(kBuckets);
  for (size_t i = 0; i < rows.size(); i++) buckets[rows[i].hash & (kBuckets - 1)].push_back(i);
  std::vector<size_t> order(kBuckets);
  for (size_t b = 0; b < kBuckets; b++) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });
  std::vector<long> slot(kRows, -1);  // row index -> keyword
  std::vector<uint16_t> bval(kBuckets, 0);
  for (size_t b : order) {
    if (buckets[b].empty()) continue;
    bool placed = false;
    for (uint32_t d = 0; d < kMaxDisp && !placed; d++) {
      std::vector<uint32_t> want;
      bool ok = true;
      for (size_t k : buckets[b]) {
        uint32_t r = ((rows[k].hash >> 22) ^ d) & 0xFFFFu;
        if (r >= kRows || slot[r] != -1 || std::find(want.begin(), want.end(), r) != want.end()) {
          ok = false;
          break;
        }
        want.push_back(r);
      }
      if (!ok) continue;
      for (size_t j = 0; j < want.size(); j++) slot[want[j]] = long(buckets[b][j]);
      bval[b] = uint16_t(d);
      placed = true;
    }
    if (!placed) die("no displacement places bucket " + std::to_string(b));
  }

  // The two empty rows take the slots left, for ids 0 and 1.
  std::vector<size_t> empty;
  for (size_t r = 0; r < kRows; r++)
    if (slot[r] == -1) empty.push_back(r);
  if (empty.size() != 2) die("expected two free rows");

  std::string str;
  std::vector<uint32_t> off(kRows, 0), len(kRows, 0), id(kRows, 0), flg(kRows, 0);
  for (size_t r = 0; r < kRows; r++) {
    if (slot[r] == -1) continue;
    const Row &k = rows[size_t(slot[r])];
    off[r] = uint32_t(str.size());
    len[r] = uint32_t(k.text.size());
    id[r] = k.id;
    flg[r] = k.flags;
    str += k.text;
  }
  for (size_t j = 0; j < 2; j++) {
    off[empty[j]] = uint32_t(str.size());
    id[empty[j]] = uint32_t(j);
  }

  std::vector<uint32_t> rowof(rows.size(), 0);
  for (size_t r = 0; r < kRows; r++)
    if (slot[r] != -1) rowof[size_t(slot[r])] = uint32_t(r);
  std::vector<uint32_t> idrow(kIds, uint32_t(empty[0]));
  for (auto &c : canon) idrow[c.first] = rowof[c.second];
  idrow[1] = uint32_t(empty[1]);

  std::ofstream out(argv[2]);
  out << "// Generated by qcplkgen from qcplk.tab; do not edit.\n"
      << "#include \"diag/core/qcplk.h\"\n\n"
      << "extern \"C\" const qcplkrow qcplk_tab[QCPLK_ROWS] = {\n";
  for (size_t r = 0; r < kRows; r++)
    out << "  {" << id[r] << ", 0x" << std::hex << flg[r] << std::dec << ", " << len[r] << ", "
        << off[r] << "},\n";
  out << "};\n"
      << "extern \"C\" const uint32_t qcplk_tab_count = QCPLK_ROWS;\n"
      << "extern \"C\" const char qcplk_str[] =";
  for (size_t i = 0; i < str.size(); i += 64) out << "\n  \"" << cEscape(str.substr(i, 64)) << "\"";
  out << ";\n"
      << "extern \"C\" const uint16_t qcplk_bval[QCPLK_BVAL] = {";
  for (size_t b = 0; b < kBuckets; b++) out << (b % 16 ? " " : "\n  ") << bval[b] << ",";
  out << "\n};\n"
      << "extern \"C\" const uint16_t qcplk_id[QCPLK_IDS] = {";
  for (size_t i = 0; i < kIds; i++) out << (i % 16 ? " " : "\n  ") << idrow[i] << ",";
  out << "\n};\n"
      << "extern \"C\" const uint32_t qcplk_salt = 0x9e3779b9u;\n";
  if (!out) die("cannot write the table");
  return 0;
}
