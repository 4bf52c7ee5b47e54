// Seeds of fuzz/dbgvcinit.cpp: start-up files naming the base and home
// that the repository itself laid out (relative to the sandbox, as the
// harness admits them), in the parameter syntax start-up reads.
#include <filesystem>
#include <string>

#include "fuzz/driver/fuzzctx.h"
#include "fuzz/seeds/seeds.h"

namespace {

fzs::Reg reg("dbgvcinit", [](fzs::Out &out) {
  fz::Base base;
  dbgc *ctx = fz::new_ctx(base, true);
  std::string home;
  for (const auto &e : std::filesystem::recursive_directory_iterator(base.dir()))
    if (e.is_directory() && e.path().filename() == "db1") home = e.path().string();
  dbgc_destroy_diagctx(5, &ctx);
  if (home.empty()) return false;
  // The layout below the base, under a base named "b" in the sandbox.
  std::string rel = "b" + home.substr(base.dir().size());
  out.put("dest_and_home", "DIAG_DEST=b\nHVD_HOME=" + rel + "\nBROWSER=lynx\nEDITOR=vi\n");
  out.put("home_only", "HVD_HOME=" + rel + "\n");
  out.put("magic_base", "EDITOR=\"ed -p x\"\n\x1e" "b\n");
  out.put("dest_quoted_and_magic", "DIAG_DEST = \"b\"  # the base\n\x1e" "b  \n\n");
  return true;
});

}  // namespace
