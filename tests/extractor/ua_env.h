// A repository home whose base sits inside a temporary directory, so that
// the product's script directory (<base>/../kalvo/bin) is the test's own,
// and short ways to read the user-action relations back.
#ifndef QUILL_TESTS_EXTRACTOR_UA_ENV_H
#define QUILL_TESTS_EXTRACTOR_UA_ENV_H

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "diag/extractor/dbgeum.h"
#include "incident/incenv.h"
#include "repository/repo_env.h"

namespace ua {

inline std::string s(const char *p, uint16_t n) { return std::string(p, n); }

template <class T>
std::vector<T> rows(dbgc *ctx, uint32_t rid) {
  std::vector<T> v;
  for (auto &r : inc::raw_rows(ctx, rid)) {
    T x;
    memcpy(&x, r.data(), sizeof x);
    v.push_back(x);
  }
  return v;
}

template <class T>
void set(char *dst, T *len, const std::string &v) {
  memcpy(dst, v.data(), v.size());
  *len = T(v.size());
}

// The newest error number and the whole stack as text; the stack is cleared.
inline inc::Err take(dbgc *ctx) { return inc::take(ctx); }

class UaHome : public ::testing::Test {
 protected:
  void SetUp() override {
    base = top.path() + "/base";
    bin = top.path() + "/kalvo/bin";
    std::filesystem::create_directories(base);
    std::filesystem::create_directories(bin);
    rt::RepoOpts o;
    o.base = base.c_str();
    repo = std::make_unique<rt::Repo>(o);
    ASSERT_EQ(repo->rc(), 0) << repo->take_errors();
  }
  dbgc *ctx() { return repo->ctx(); }

  // An action definition and its parameter definitions (position, flags,
  // default), written through the public call.
  void define(const std::string &name, uint32_t type, const std::string &driver, const std::string &command,
              std::vector<std::tuple<uint32_t, uint32_t, std::string>> prms) {
    dbgeumactdef d{};
    set(d.action_name, &d.action_name_len, name);
    set(d.component_name, &d.component_name_len, std::string("kalvo"));
    set(d.driver, &d.driver_len, driver);
    set(d.command, &d.command_len, command);
    set(d.description, &d.description_len, "about " + name);
    d.action_type = type;
    d.num_parameters = uint32_t(prms.size());
    std::vector<dbgeumprmdef> p;
    for (auto &[pos, flags, dflt] : prms) {
      dbgeumprmdef x{};
      set(x.action_name, &x.action_name_len, name);
      set(x.parameter_name, &x.parameter_name_len, "p" + std::to_string(pos));
      x.position = pos;
      x.flags = flags;
      set(x.dflt, &x.dflt_len, dflt);
      p.push_back(x);
    }
    // The call wants at least one parameter definition; a spare one of
    // another action serves actions without parameters.
    if (p.empty()) {
      dbgeumprmdef x{};
      set(x.action_name, &x.action_name_len, std::string("SPARE"));
      x.position = 1;
      p.push_back(x);
    }
    ASSERT_EQ(dbgeuAddActionDef(ctx(), &d, 1, p.data(), uint16_t(p.size())), 1) << take(ctx()).text;
  }

  // Attaches an action (invocation inv) with the given values by position.
  void attach(uint64_t iid, const std::string &name, uint32_t inv, std::vector<std::string> values = {}) {
    dbgeumact a{};
    a.incident_id = iid;
    set(a.action_name, &a.action_name_len, name);
    a.invocation_id = inv;
    std::vector<dbgeumprm> p;
    for (size_t i = 0; i < values.size(); ++i) p.push_back(value(iid, name, inv, uint32_t(i + 1), values[i]));
    ASSERT_EQ(dbgeuAddActions(ctx(), &a, 1, p.data(), uint16_t(p.size())), 1) << take(ctx()).text;
  }
  static dbgeumprm value(uint64_t iid, const std::string &name, uint32_t inv, uint32_t pos, const std::string &v) {
    dbgeumprm r{};
    r.incident_id = iid;
    set(r.action_name, &r.action_name_len, name);
    r.invocation_id = inv;
    r.position = pos;
    set(r.parameter_value, &r.parameter_value_len, v);
    return r;
  }
  dbgeumact action(uint64_t iid, const std::string &name, uint32_t inv) {
    dbgeumact a{};
    EXPECT_EQ(dbgeumReadAction(ctx(), iid, name.data(), uint16_t(name.size()), inv, &a), 1) << name;
    return a;
  }

  qt::TempDir top;
  std::string base, bin;
  std::unique_ptr<rt::Repo> repo;
};

}  // namespace ua

#endif
