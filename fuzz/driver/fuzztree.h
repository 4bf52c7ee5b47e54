// What a directory tree holds, for harnesses that check what a run changed
// beside the place it may write.
#ifndef QUILL_FUZZ_DRIVER_FUZZTREE_H
#define QUILL_FUZZ_DRIVER_FUZZTREE_H

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace fz {

// Every path below root except skip (and what lies below it), with its
// kind, size and link target; below prune (itself listed) nothing.
inline std::map<std::string, std::string> tree(const std::string &root, const std::string &skip,
                                               const std::string &prune = "") {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> m;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string p = it->path().string();
    if (p == skip) {
      it.disable_recursion_pending();
      continue;
    }
    if (p == prune) it.disable_recursion_pending();
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    std::string d = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size);
    if (S_ISLNK(st.st_mode)) d += ":" + fs::read_symlink(p, ec).string();
    m[p] = d;
  }
  return m;
}

// What a run may change of base beside its own place, without the walk of
// base's own diag/, which a context fills with its files and incidents (a
// walk that would grow with every input): outside it, everything is seen.
inline std::map<std::string, std::string> tree_beside_own(const std::string &base, const std::string &skip) {
  return tree(base, skip, base + "/diag");
}

// Aborts unless the trees before and after a run differ only below base's
// own diag/ (where a context adds to its trace and alert files): nothing
// else was made, changed or removed.
inline void only_own_changes(const std::map<std::string, std::string> &before,
                             const std::map<std::string, std::string> &after, const std::string &base) {
  const std::string own = base + "/diag/";
  for (auto &[p, d] : after) {
    auto b = before.find(p);
    bool mine = p.rfind(own, 0) == 0;
    if (b == before.end() ? !mine : (b->second != d && !mine)) std::abort();
  }
  for (auto &[p, d] : before)
    if (!after.count(p)) std::abort();
}

}  // namespace fz

#endif
