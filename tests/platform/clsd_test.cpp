/*
 * Runs the cluster diagnostics calls in the order an agent makes them: set-up, component
 * registration, then alerts, which are appended as text lines to a log file. Environment variables
 * choose that file and make set-up or registration fail. They hold for the whole process, so
 * AlertLog clears them when a test ends.
 */
#include "platform/clsd/clsd.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/testutil.h"

namespace {

struct AlertLog {
  // dir must stay declared before path, which is built from it.
  qt::TempDir dir;
  std::string path = dir / "alerts.log";
  AlertLog() { setenv("QUILL_CLSD_ALERT_LOG", path.c_str(), 1); }
  ~AlertLog() {
    unsetenv("QUILL_CLSD_ALERT_LOG");
    unsetenv("QUILL_CLSD_FAIL");
  }
};

}  // namespace

TEST(ClusterDiagnostics, SetUpRegisterAndAppendAlerts) {
  AlertLog log;
  krxwctx cfg{};
  cfg.procname_krxwctx = "QuillodAgent";
  int32_t ecode = -5;
  EXPECT_EQ(clsdinitx(krxwconfig, &cfg, 0, 8, 0, &ecode, "QuillodAgent"), 0);
  EXPECT_EQ(ecode, 0);
  EXPECT_NE(clsdcompreg("Agent for Quillod res", "QuillodAgent", 3200, 1, 1, 0, 0), nullptr);
  EXPECT_EQ(clsd_alertprintft(215, "quillod"), 0);
  EXPECT_EQ(clsd_alertprintft(215, "other"), 0);
  EXPECT_EQ(clsd_alertprintft(9), 0);
  EXPECT_EQ(qt::read_file(log.path),
            "QuillodAgent: alert 215: quillod\nQuillodAgent: alert 215: other\nQuillodAgent: alert 9\n");
}

TEST(ClusterDiagnostics, FailureSeam) {
  AlertLog log;
  krxwctx cfg{};
  int32_t ecode = 0;
  setenv("QUILL_CLSD_FAIL", "init", 1);
  int32_t r = clsdinitx(krxwconfig, &cfg, 0, 8, 0, &ecode, "QuillodAgent");
  EXPECT_NE(r, 0);
  EXPECT_NE(r, 1);
  EXPECT_EQ(ecode, 29);
  // The null configuration gets its own code, 3, even while the init failure is still switched on.
  EXPECT_EQ(clsdinitx(nullptr, &cfg, 0, 8, 0, &ecode, "x"), 3);
  // This replaces "init", so set-up succeeds again and only registration fails.
  setenv("QUILL_CLSD_FAIL", "reg", 1);
  EXPECT_EQ(clsdinitx(krxwconfig, &cfg, 0, 8, 0, &ecode, "QuillodAgent"), 0);
  EXPECT_EQ(clsdcompreg("Agent for Quillod res", "QuillodAgent", 3200, 1, 1, 0, 0), nullptr);
}
