// Plain replay driver: feeds every file of the directories named on the
// command line to the harness's LLVMFuzzerTestOneInput, in name order.
// The first directory (the seed corpus) must exist and hold at least one
// file; a directory after --optional may be missing.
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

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
    LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(), bytes.size());
  }
  std::printf("replay: %zu inputs ran\n", files.size());
  return 0;
}
