// Black-box runs of quillodagent against the stand-in daemon, each in its own
// temporary TALVEK_HOME with its own pipe name.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/testutil.h"

namespace {

const std::string kUsage =
    "Usage:\n    quillodagent -r | -s | -c\n\t-r          start quillod\n\t-s          stop quillod\n"
    "\t-c          check quillod\n\t-h          usage\n";
const std::string kDefaultPipe = "/var/tmp/.talvek/master_quillod";

std::string standin() { return std::string(QUILL_FIXTURE_DIR) + "/quillod_standin"; }

bool is_connect_failure(const std::string &line) {
  return line.rfind("agent_check: skgznp_connect failed: error category: 56815, detail: ", 0) == 0;
}

class Agent : public ::testing::Test {
 protected:
  qt::TempDir dir;
  std::string home = dir / "home";
  std::string exe = home + "/bin/quillod";
  std::string pipe = dir / "pipe";
  std::string record = dir / "record";
  std::string alerts = dir / "alerts.log";
  std::vector<pid_t> direct;  // stand-ins started by the test itself

  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(symlink(standin().c_str(), exe.c_str()), 0);
    ASSERT_LE(pipe.size(), 103u);
  }

  void TearDown() override {
    // No daemon may outlive the test.
    std::string text = qt::read_file(record);
    for (const qt::Record &r : qt::parse_records(text)) {
      pid_t pid = std::stoi(qt::first(r, "pid"));
      if (text.find("stopped=" + std::to_string(pid) + "\n") == std::string::npos) kill(pid, SIGKILL);
    }
    for (pid_t p : direct) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }

  std::vector<std::string> base_env(bool with_home = true) {
    std::vector<std::string> env = {"QUILL_CLSD_ALERT_LOG=" + alerts, "QUILL_STANDIN_RECORD=" + record,
                                    "QUILL_STANDIN_LIFETIME_MS=20000", "PATH=/usr/bin:/bin"};
    if (with_home) env.push_back("TALVEK_HOME=" + home);
    qt::add_sanitizer_env(env);
    return env;
  }
  std::vector<std::string> dev_env() {
    auto env = base_env();
    env.push_back("KVE_VIEW_ROOT=" + dir.path());
    env.push_back("KGZF_QLOD_PIPENAME=" + pipe);
    return env;
  }
  std::string header() { return "quillodagent: TALVEK_HOME = " + home + "\n"; }
  std::string dev_header(const std::string &twork_line = "quillodagent: T_WORK was not set\n") {
    return header() + "quillodagent: KVE_VIEW_ROOT = " + dir.path() + "\n" +
           "quillodagent: KGZF_QLOD_PIPENAME = " + pipe + "\n" + twork_line;
  }

  qt::RunResult agent(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<std::string> argv = {QUILL_AGENT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return qt::run(argv, env, dir.path());
  }

  // Starts a stand-in daemon directly and waits until it listens.
  void start_daemon() {
    auto env = base_env();
    std::vector<char *> ev;
    for (auto &e : env) ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    std::string p = standin();
    const char *argv[] = {p.c_str(), "-d", "-f", "-p", pipe.c_str(), "-e", nullptr};
    pid_t pid = fork();
    if (pid == 0) {
      execve(argv[0], const_cast<char *const *>(argv), ev.data());
      _exit(127);
    }
    direct.push_back(pid);
    ASSERT_TRUE(qt::wait_until([&] { return qt::exists(pipe); }, 10000));
  }

  std::vector<qt::Record> records() { return qt::parse_records(qt::read_file(record)); }

  // Splits the output after `prefix` into connect-failure lines and the rest.
  static std::vector<std::string> rest_after(const std::string &out, const std::string &prefix,
                                             int *failures) {
    EXPECT_EQ(out.substr(0, prefix.size()), prefix);
    std::vector<std::string> rest;
    *failures = 0;
    for (const std::string &l : qt::lines(out.substr(std::min(prefix.size(), out.size())))) {
      if (is_connect_failure(l)) ++*failures;
      else rest.push_back(l);
    }
    return rest;
  }
};

}  // namespace

TEST_F(Agent, UsageForHelpUnknownOrMissingOption) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-h"}, {"-q"}, {"x"}, {""}, {"--"}, {"-hr"}, {"-x", "-r"}};
  for (const auto &args : cases) {
    auto r = agent(args, base_env());
    std::string shown = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, header() + kUsage) << shown;
  }
  EXPECT_FALSE(qt::exists(record)) << "nothing may be spawned";
  EXPECT_FALSE(qt::exists(alerts)) << "usage raises no alert";
}

TEST_F(Agent, TalvekHomeUnsetRaisesAnAlertAndSpawnsNothing) {
  for (const char *opt : {"-r", "-c"}) {
    auto r = agent({opt}, base_env(false));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "quillodagent: TALVEK_HOME is not set\n");
  }
  EXPECT_EQ(qt::read_file(alerts), "QuillodAgent: alert 215: quillod\nQuillodAgent: alert 215: quillod\n");
  EXPECT_FALSE(qt::exists(record));
}

TEST_F(Agent, CheckWithNothingListening) {
  const std::string fail = "agent_check: skgznp_connect failed: error category: 56815, detail: 2\n";
  for (const auto &args : std::vector<std::vector<std::string>>{{"-c"}, {"xc"}, {"-c", "-r"}}) {
    auto r = agent(args, dev_env());
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, dev_header() + fail) << args[0];
  }
  EXPECT_FALSE(qt::exists(record));
  EXPECT_FALSE(qt::exists(alerts));
}

TEST_F(Agent, CheckWithDaemonListening) {
  start_daemon();
  auto r = agent({"-c"}, dev_env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, dev_header());

  // A failed library set-up or registration changes nothing else.
  auto env = dev_env();
  env.push_back("QUILL_CLSD_FAIL=init");
  r = agent({"-c"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "quillodagent: clsdinitx failed with ret 3 error code 29\n" + dev_header());
  env.back() = "QUILL_CLSD_FAIL=reg";
  r = agent({"-c"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "quillodagent: sldcompreg failed: error category: 0, detail: 0\n" + dev_header());
}

TEST_F(Agent, StartThenStopInDevelopmentMode) {
  auto r = agent({"-r"}, dev_env());
  ASSERT_EQ(r.status, 0) << r.out;
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  const qt::Record &d = recs[0];
  EXPECT_EQ(d.at("arg"), (std::vector<std::string>{exe, "-d", "-f", "-p", pipe, "-e"}));
  const std::string dpid = qt::first(d, "pid");
  EXPECT_NE(qt::first(d, "ppid"), std::to_string(r.pid)) << "the daemon is detached";
  EXPECT_EQ(qt::first(d, "sid"), dpid);
  EXPECT_EQ(qt::first(d, "cwd"), "/");
  int failures = 0;
  auto rest = rest_after(r.out, dev_header(), &failures);
  EXPECT_LT(failures, 5);
  EXPECT_EQ(rest, std::vector<std::string>{"agent_main: skgpspawn succeeded for \"" + exe + " -d -f -p " +
                                           pipe + " -e\", pid " + dpid});
  EXPECT_TRUE(qt::exists(pipe));

  r = agent({"-s"}, dev_env());
  EXPECT_EQ(r.status, 0) << r.out;
  recs = records();
  ASSERT_EQ(recs.size(), 2u);
  const qt::Record &s = recs[1];
  EXPECT_EQ(s.at("arg"), (std::vector<std::string>{exe, "-d", "-s", "-p", pipe}));
  EXPECT_EQ(qt::first(s, "ppid"), std::to_string(r.pid)) << "the stop command is the agent's child";
  rest = rest_after(r.out, dev_header(), &failures);
  EXPECT_GE(failures, 1);  // the poll ends on the first failed check
  EXPECT_LE(failures, 1);
  EXPECT_EQ(rest, std::vector<std::string>{"agent_main: skgpspawn succeeded for \"" + exe + " -d -s -p " +
                                           pipe + "\", pid " + qt::first(s, "pid")});
  EXPECT_NE(qt::read_file(record).find("stopped=" + dpid + "\n"), std::string::npos);
  EXPECT_FALSE(qt::exists(pipe));
  EXPECT_FALSE(qt::exists(alerts));
}

TEST_F(Agent, StartWithWorkDirectory) {
  auto env = dev_env();
  std::string work = dir / "work";
  env.push_back("T_WORK=" + work);
  auto r = agent({"-r"}, env);
  ASSERT_EQ(r.status, 0) << r.out;
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].at("arg"), (std::vector<std::string>{exe, "-d", "-f", "-p", pipe, "-w", work, "-e"}));
  int failures = 0;
  auto rest = rest_after(r.out, dev_header("quillodagent: T_WORK = " + work + "\n"), &failures);
  EXPECT_EQ(rest, std::vector<std::string>{"agent_main: skgpspawn succeeded for \"" + exe + " -d -f -p " +
                                           pipe + " -w " + work + " -e\", pid " +
                                           qt::first(recs[0], "pid")});
  auto stop = qt::run({standin(), "-d", "-s", "-p", pipe}, base_env(), dir.path());
  EXPECT_EQ(stop.status, 0);
}

TEST_F(Agent, StartWithoutDevelopmentModeIgnoresPipeAndWorkDirectory) {
  auto env = base_env();
  env.push_back("KGZF_QLOD_PIPENAME=" + pipe);
  env.push_back("T_WORK=" + dir / "work");
  auto r = agent({"-r"}, env);
  EXPECT_EQ(r.status, 0);
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].at("arg"), (std::vector<std::string>{exe, "-d", "-f"}));
  int failures = 0;
  auto rest = rest_after(r.out, header(), &failures);
  EXPECT_TRUE(rest.empty()) << "no success line for a start without a pipe name";
  // The poll looks at the default path; unless something real listens
  // there, it makes all five checks and still succeeds.
  if (!qt::exists(kDefaultPipe)) {
    EXPECT_EQ(failures, 5);
  }
}

TEST_F(Agent, StopWhenDaemonIsAlreadyDown) {
  auto r = agent({"-s"}, dev_env());
  EXPECT_EQ(r.status, 0);
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].at("arg"), (std::vector<std::string>{exe, "-d", "-s", "-p", pipe}));
  EXPECT_EQ(r.out, dev_header() +
                       "agent_check: skgznp_connect failed: error category: 56815, detail: 2\n"
                       "agent_main: skgpspawn succeeded for \"" + exe + " -d -s -p " + pipe +
                       "\", pid " + qt::first(recs[0], "pid") + "\n");
}

TEST_F(Agent, SlowDaemonIsPolledUntilItListens) {
  auto env = dev_env();
  env.push_back("QUILL_STANDIN_LISTEN_DELAY_MS=1500");
  auto r = agent({"-r"}, env);
  EXPECT_EQ(r.status, 0);
  int failures = 0;
  auto rest = rest_after(r.out, dev_header(), &failures);
  EXPECT_GE(failures, 1);
  EXPECT_LT(failures, 5);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].rfind("agent_main: skgpspawn succeeded for", 0), 0u);
  EXPECT_TRUE(qt::exists(pipe));
  qt::run({standin(), "-d", "-s", "-p", pipe}, base_env(), dir.path());
}

TEST_F(Agent, StopCommandThatCannotRunFailsInTheChildOnly) {
  ASSERT_EQ(unlink(exe.c_str()), 0);
  auto r = agent({"-s"}, dev_env());
  EXPECT_EQ(r.status, 0);  // the parent polls and joins; the child's status is not examined
  EXPECT_NE(r.out.find("agent_main: skgpspawn failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" error category: 27155, detail: 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("agent_main: skgpspawn succeeded for \"" + exe + " -d -s -p " + pipe + "\""),
            std::string::npos);
  EXPECT_EQ(qt::read_file(alerts), "QuillodAgent: alert 215: quillod\n");
}
