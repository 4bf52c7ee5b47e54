// Seeds of fuzz/dbgpaext.cpp: archives made by the package archiver, with
// the member each asks for.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/package/dbgpa.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/seeds/seeds.h"
#include "kernel/kge.h"

namespace {

// Lays out a metadata file and two package files under a temporary base, archives chosen subsets
// of them, and emits each archive behind a mode byte. The archives are made from files on disk, so
// the tree has to be written first.
fzs::Reg reg("dbgpaext", [](fzs::Out &out) {
  fz::Base base;
  dbgc *ctx = fz::new_ctx(base, true);
  const std::string b = base.dir(), home = "diag/kalvo/db/db1";
  std::filesystem::create_directories(b + "/" + home + "/incpkg/pkg_1/seq_1");
  // Each temporary stream closes at the end of its statement, so the contents are on disk before
  // archiving.
  std::ofstream(b + "/metadata.xml") << "<?xml version=\"1.0\"?>\n<PACKAGE><PACKAGE_ID>1</PACKAGE_ID></PACKAGE>\n";
  std::ofstream(b + "/" + home + "/incpkg/pkg_1/seq_1/config.xml") << "<CAPTURE><PROBLEM_KEY>DUD 48001</PROBLEM_KEY></CAPTURE>\n";
  std::ofstream(b + "/" + home + "/incpkg/pkg_1/seq_1/manifest_1_1.xml") << "<MANIFEST/>\n";
  bool ok = true;
  // Returns the archive's bytes, or an empty string with ok cleared when the archiver raises an
  // error. The path list it passes ends with a null pointer.
  auto make = [&](const char *name, std::initializer_list<std::string> paths, uint32_t junk) {
    std::string archive = b + "/" + name + ".zip";
    std::vector<const char *> v;
    for (const std::string &p : paths) v.push_back(p.c_str());
    v.push_back(nullptr);
    if (kge_protect(ctx->gp, [&] { dbgpaArchive(ctx, v.data(), archive.c_str(), junk, 0); }, [](int) {}) != 0) {
      ok = false;
      return std::string();
    }
    return fzs::read_file(archive);
  };
  std::string cfg = home + "/incpkg/pkg_1/seq_1/config.xml", man = home + "/incpkg/pkg_1/seq_1/manifest_1_1.xml";
  std::string full = make("full", {"metadata.xml", cfg, man}, 0);
  std::string flat = make("flat", {"metadata.xml", cfg}, 1);
  if (!ok) return false;
  // The explicit length keeps the zero byte, which would otherwise end the literal at once.
  out.put("metadata", std::string("\x00", 1) + full);
  out.put("config_flat", std::string("\x01", 1) + flat);
  // Mode 2 carries the member's path, a zero byte to end it, then the archive.
  out.put("named_member", std::string("\x02", 1) + man + std::string("\0", 1) + full);
  // Same mode as config_flat, but this archive holds only metadata.xml. It is made after the check
  // above, so its failure shows only in the final return.
  out.put("missing_member", std::string("\x01", 1) + make("only_meta", {"metadata.xml"}, 0));
  dbgc_destroy_diagctx(5, &ctx);
  return ok;
});

}  // namespace
