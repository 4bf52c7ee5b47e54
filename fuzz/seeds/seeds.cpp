// Seed inputs made by the system itself: `fuzz_seeds NAME DIR` runs the
// real writers behind harness NAME (fuzz/NAME.cpp) and writes what they
// made, in the harness's input layout, as files of DIR. Run by hand when a
// harness or the format it reads changes; the files are kept in
// fuzz/corpus/NAME/.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"

namespace fzs {

std::map<std::string, Gen> &gens() {
  static std::map<std::string, Gen> m;
  return m;
}

Reg::Reg(const char *name, Gen g) { gens()[name] = std::move(g); }

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Out::put(const std::string &name, const std::string &bytes) {
  std::ofstream(dir + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
  std::printf("%s/%s (%zu bytes)\n", dir.c_str(), name.c_str(), bytes.size());
}

}  // namespace fzs

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds NAME DIR\n");
    for (auto &[n, g] : fzs::gens()) std::fprintf(stderr, "  %s\n", n.c_str());
    return 2;
  }
  auto it = fzs::gens().find(argv[1]);
  if (it == fzs::gens().end()) {
    std::fprintf(stderr, "fuzz_seeds: no generator %s\n", argv[1]);
    return 2;
  }
  std::filesystem::create_directories(argv[2]);
  fzs::Out out{argv[2]};
  return it->second(out) ? 0 : 1;
}
