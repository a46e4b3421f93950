// Typed record tables: format, operations, reloads and faults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Dbm/Dbm.h"
#include "Dbm/dbm_int.h"
#include "MemMgr/MemMgr.h"
#include "dbm_test_util.h"

using namespace dbmtest;

namespace {

TEST(TypedTable, FirstStoreWritesTypedFileWithHeader) {
  ToolDir tool;
  DbTHandle *h = DbTOpen("fresh", 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->pImage, nullptr);
  EXPECT_EQ(h->type, DBT_NEW);
  ASSERT_EQ(DbmTPutRecord(h, "k", "abc", 3), 1);
  Bytes file = tool.raw("fresh");
  ASSERT_EQ(file.size(), 25u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(file.data()), 8), std::string("TODBAA1\0", 8));
  // Big-endian L and K, then the key and the data chained each by itself.
  Bytes rec(file.begin() + 16, file.end());
  EXPECT_EQ(rec, (Bytes{0x00, 0x07, 0x00, 0x02, 0x6b, 0x00, 0x03, 0x01, 0x63}));
  char buf[8] = {};
  EXPECT_EQ(DbmTGetRecord(h, "k", buf), 3);
  EXPECT_STREQ(buf, "abc");
  DbTClose(h);
}

}  // namespace
