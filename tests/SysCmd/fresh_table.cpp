// Every test of this program starts from an empty command table, as a run does: tests that
// look commands up in this process would otherwise hand their finds to the next test (and to
// the children it forks).
#include <gtest/gtest.h>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"

namespace {

class FreshCommandTable : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override {
    for (ComEntry &row : ComList) {
      PutMem(row.dir);
      row.dir = nullptr;
    }
    PutMem(FullSearchPath);
    FullSearchPath = nullptr;
    flInitSysCmd = 1;
  }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshCommandTable);
  return true;
}();

}  // namespace
