// Plain replay driver: `fuzz_replay NAME DIR... [--optional DIR...]` feeds
// every file of the directories to the harness NAME (fuzz/NAME.cpp), in name
// order. The first directory (the seed corpus) must exist and hold at least
// one file; a directory after --optional may be missing.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/driver/replay.h"

static bool list_files(const std::string &dir, std::vector<std::string> *out) {
  DIR *d = opendir(dir.c_str());
  if (!d) return false;
  std::vector<std::string> names;
  while (dirent *e = readdir(d)) {
    std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(path);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  out->insert(out->end(), names.begin(), names.end());
  return true;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_replay NAME DIR... [--optional DIR...]\n");
    return 2;
  }
  int (*run)(const uint8_t *, size_t) = nullptr;
  for (const fzReplayEntry *e = fz_replay_entries; e->name; e++)
    if (std::strcmp(e->name, argv[1]) == 0) run = e->run;
  if (!run) {
    std::fprintf(stderr, "replay: no harness %s\n", argv[1]);
    return 2;
  }
  argc--;
  argv++;
  std::vector<std::string> files;
  bool optional = false;
  bool first = true;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--optional") == 0) {
      optional = true;
      continue;
    }
    size_t before = files.size();
    if (!list_files(argv[i], &files) && !optional) {
      std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
      return 1;
    }
    if (first && files.size() == before) {
      std::fprintf(stderr, "replay: seed corpus %s is empty\n", argv[i]);
      return 1;
    }
    first = false;
  }
  for (const std::string &f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", f.c_str(), bytes.size());
    // A harness is also called with null data for an empty input.
    run(bytes.empty() ? nullptr : bytes.data(), bytes.size());
  }
  std::printf("replay: %zu inputs ran\n", files.size());
  return 0;
}
