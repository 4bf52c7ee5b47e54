// The seed generators of fuzz_seeds: each fuzz/seeds/<name>.cpp registers
// one generator under its harness's name.
#ifndef QUILL_FUZZ_SEEDS_SEEDS_H
#define QUILL_FUZZ_SEEDS_SEEDS_H

#include <functional>
#include <string>

namespace fzs {

// The output directory; put writes one seed file.
struct Out {
  std::string dir;
  void put(const std::string &name, const std::string &bytes);
};

// A generator: true when every seed was written.
using Gen = std::function<bool(Out &)>;

struct Reg {
  Reg(const char *name, Gen g);
};

std::string read_file(const std::string &path);

}  // namespace fzs

#endif
