// GoogleTest helpers: process usage compared honestly, and a fixture that
// gives each case the floating-point state the thread had.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/common/fpu.h"
#include "tests/common/process_usage.h"

namespace common {

// Succeeds when every measure asked for reads non-zero: a measure that
// reads 0 is one the system does not report, and comparing it would prove
// nothing.
inline ::testing::AssertionResult Measurable(const ProcessUsage& usage, unsigned measures) {
  std::string zero;
  auto check = [&](unsigned measure, const char* name, unsigned long long value) {
    if ((measures & measure) && value == 0) zero += std::string(zero.empty() ? "" : ", ") + name;
  };
  check(kHandles, "open handles", usage.handles);
  check(kCommit, "commit charge", usage.commit);
  check(kGdiObjects, "GDI objects", usage.gdi);
  check(kUserObjects, "USER objects", usage.user);
  if (zero.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected non-zero readings; read 0: " << zero
                                       << ": the comparison could not show a leak";
}

// Succeeds when nothing grew from `before` to `after`: handles, GDI and USER
// objects not at all, the commit charge by at most `commit_slack` bytes. A
// shrink is never a leak.
inline ::testing::AssertionResult NotGrown(const ProcessUsage& before, const ProcessUsage& after,
                                           unsigned measures, SIZE_T commit_slack = kCommitSlack) {
  std::string grown;
  auto check = [&](unsigned measure, const char* name, unsigned long long b, unsigned long long a,
                   unsigned long long slack) {
    if (!(measures & measure) || a <= b + slack) return;
    if (!grown.empty()) grown += "; ";
    grown += std::string(name) + " grew by " + std::to_string(a - b) + " (allowed " +
             std::to_string(slack) + ")";
  };
  check(kHandles, "open handles", before.handles, after.handles, 0);
  check(kCommit, "commit charge", before.commit, after.commit, commit_slack);
  check(kGdiObjects, "GDI objects", before.gdi, after.gdi, 0);
  check(kUserObjects, "USER objects", before.user, after.user, 0);
  if (grown.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << grown << "; " << UsageChange(before, after, measures);
}

// Each case starts and ends with the x87 control word and MXCSR the thread
// had. A caught fault leaves the x87 unit with invalid-operation,
// zero-divide and overflow unmasked; GoogleTest's own arithmetic must not
// run like that.
class FpuRestoringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    control_word_ = X87ControlWordAsStored();
    mxcsr_ = Mxcsr();
  }
  void TearDown() override {
    SetX87ControlWord(control_word_);
    SetMxcsr(mxcsr_);
  }
  unsigned short saved_control_word() const { return control_word_; }
  unsigned saved_mxcsr() const { return mxcsr_; }

 private:
  unsigned short control_word_ = 0;
  unsigned mxcsr_ = 0;
};

}  // namespace common
