// Build-time packing of LALR(1) action and goto rows into the one comb
// vector the parser runtime reads: the grammar table generators unpack
// bison's tables into rows and hand them here.
#ifndef QUILL_PLATFORM_PARSER_PZPACK_H
#define QUILL_PLATFORM_PARSER_PZPACK_H

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

// One row: the explicit entries of a state (action row, keyed by terminal
// index) or of a nonterminal (goto row, keyed by state).
struct pzgenRow {
  bool goto_row;
  int owner;                               // state or nonterminal
  std::vector<std::pair<int, int>> cells;  // key, value
};

// The packed tables: value and check vectors, and each state's and
// nonterminal's base (-32768: no explicit entries).
struct pzgenPacked {
  std::vector<int> atabl, chek, act, gto;
};

// Fullest rows first, each at the lowest free base where its cells fit.
inline pzgenPacked pzgenPack(std::vector<pzgenRow> rows, int nstates, int nnonterms) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const pzgenRow &a, const pzgenRow &b) { return a.cells.size() > b.cells.size(); });
  pzgenPacked p;
  p.act.assign(size_t(nstates), -32768);
  p.gto.assign(size_t(nnonterms), -32768);
  std::set<int> base_used;
  for (const pzgenRow &r : rows) {
    int minkey = r.cells.front().first;
    for (auto &c : r.cells) minkey = std::min(minkey, c.first);
    for (int b = -minkey;; b++) {
      if (base_used.count(b)) continue;
      bool ok = true;
      for (auto &c : r.cells) {
        size_t i = size_t(b + c.first);
        if (i < p.chek.size() && p.chek[i] != -1) {
          ok = false;
          break;
        }
      }
      if (!ok) continue;
      for (auto &c : r.cells) {
        size_t i = size_t(b + c.first);
        if (i >= p.chek.size()) {
          p.chek.resize(i + 1, -1);
          p.atabl.resize(i + 1, 0);
        }
        p.chek[i] = c.first;
        p.atabl[i] = c.second;
      }
      base_used.insert(b);
      (r.goto_row ? p.gto[size_t(r.owner)] : p.act[size_t(r.owner)]) = b;
      break;
    }
  }
  return p;
}

#endif
