#include "osd/skgvm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "osd/sl.h"

namespace {

// Every case starts from a process that has not asked yet.
class Vm : public ::testing::Test {
 protected:
  void SetUp() override {
    SKGVM_info_sig_p = nullptr;
    memset(&SKGVM_info_sig_d, 0, sizeof SKGVM_info_sig_d);
    unsetenv("DISABLE_VM_CHECK");
  }
  void TearDown() override { unsetenv("DISABLE_VM_CHECK"); }
};

bool plausible(const std::string &s) {
  return s.empty() || s.rfind("VM name:\t", 0) == 0;
}

TEST_F(Vm, ProbesSurviveTheirFaults) {
  // On a bare machine (or another hypervisor) each faults and answers 0.
  for (int p : {0, 1, 2, 9}) skgvm_utest_fn(p);
  EXPECT_EQ(skgvm_utest_fn(9), 0u);
  slos err;
  SKGVM_info_sig mine;
  skgvm_init(&err, &mine, SKGVM_MODE_PROBE);
  EXPECT_EQ(err.category_slos, 0);
  EXPECT_EQ(mine.tag, SKGVM_TAG);
  char buf[80];
  size_t n = skgvm_vminfo(buf, sizeof buf);
  EXPECT_EQ(n, strlen(buf));
  EXPECT_EQ(int32_t(n), mine.len);
  EXPECT_TRUE(plausible(buf)) << buf;
  // The answer agrees with the probes run by hand.
  bool xen = skgvm_utest_fn(1) != 0, vmware = skgvm_utest_fn(0) != 0;
  EXPECT_EQ(n != 0, xen || vmware);
  // Floating point still works after the handlers ran.
  volatile double x = 1.0;
  EXPECT_EQ(x / 3.0 * 3.0, 1.0);
}

TEST_F(Vm, AskingBeforeInitMeansNoProbingLater) {
  char buf[80] = "junk";
  EXPECT_EQ(skgvm_vminfo(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  ASSERT_NE(SKGVM_info_sig_p, nullptr);
  EXPECT_EQ(SKGVM_info_sig_p->tag, SKGVM_TAG);
  // A record adopted later does not replace the empty answer either.
  SKGVM_info_sig other = {};
  strcpy(other.text, "VM name:\tElsewhere Version: 1\n");
  other.len = int32_t(strlen(other.text));
  other.tag = SKGVM_TAG;
  skgvm_init(nullptr, &other, SKGVM_MODE_ADOPT);
  skgvm_init(nullptr, nullptr, SKGVM_MODE_PROBE);
  EXPECT_EQ(skgvm_vminfo(buf, sizeof buf), 0u);
}

TEST_F(Vm, AdoptedAnswerAndRoom) {
  SKGVM_info_sig other = {};
  strcpy(other.text, "VM name:\tVMWare Version: 6\n");
  other.len = int32_t(strlen(other.text));
  other.tag = SKGVM_TAG;
  skgvm_init(nullptr, &other, SKGVM_MODE_ADOPT);
  char buf[100];
  EXPECT_EQ(skgvm_vminfo(buf, 80), strlen(other.text));
  EXPECT_STREQ(buf, other.text);
  strcpy(buf, "junk");
  EXPECT_EQ(skgvm_vminfo(buf, 79), 0u);
  EXPECT_STREQ(buf, "");
  buf[0] = 'q';
  EXPECT_EQ(skgvm_vminfo(buf, 0), 0u);
  EXPECT_EQ(buf[0], 'q');
  // The system description's line 6 is the same text.
  char line[300];
  size_t n = slgsds(6, line, sizeof line);
  EXPECT_EQ(std::string(line, n), other.text);
  // Mode 2 copies the answer in use.
  SKGVM_info_sig copy = {};
  skgvm_init(nullptr, &copy, SKGVM_MODE_NONE);
  EXPECT_STREQ(copy.text, other.text);
}

TEST_F(Vm, SwitchTurnsProbingOff) {
  setenv("DISABLE_VM_CHECK", "1", 1);
  skgvm_init(nullptr, nullptr, SKGVM_MODE_PROBE);
  char buf[80] = "junk";
  EXPECT_EQ(skgvm_vminfo(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(SKGVM_info_sig_d.len, 0);

  // Set to 0 it does not disable: the answer is what the probes find.
  SetUp();
  setenv("DISABLE_VM_CHECK", "0", 1);
  skgvm_init(nullptr, nullptr, SKGVM_MODE_PROBE);
  bool found = skgvm_utest_fn(1) != 0 || skgvm_utest_fn(0) != 0;
  EXPECT_EQ(skgvm_vminfo(buf, sizeof buf) != 0, found);
}

}  // namespace
