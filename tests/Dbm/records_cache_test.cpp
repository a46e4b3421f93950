// Fetches from an untyped file that was read before: any change to the file shows at the
// next fetch, whether it was rewritten in place (same size, same second), replaced by
// another file, or damaged, and a damaged file is reported at every read as before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Dbm/Dbm.h"
#include "dbm_test_util.h"

using namespace dbmtest;

namespace {

std::string fetch(const char *db, const char *key) {
  char buf[64] = {};
  int n = DbmGetRecord(db, key, buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "(none)";
}

Bytes recordsOf(std::initializer_list<std::pair<const char *, const char *>> kv) {
  Bytes file;
  for (const auto &[k, v] : kv) {
    Bytes r = UntypedRecord(k, v);
    file.insert(file.end(), r.begin(), r.end());
  }
  return file;
}

TEST(UntypedFetch, EveryChangeOfTheFileShows) {
  ToolDir tool;
  ASSERT_EQ(DbmPutRecord("c", "a", "one", 3), 1);
  ASSERT_EQ(DbmPutRecord("c", "b", "two", 3), 1);
  EXPECT_EQ(fetch("c", "a"), "one");
  EXPECT_EQ(fetch("c", "b"), "two");
  EXPECT_EQ(fetch("c", "x"), "(none)");

  // Rewritten in place: same inode, same size, most likely the same second.
  Bytes same = recordsOf({{"a", "ONE"}, {"b", "TWO"}});
  ASSERT_EQ(same.size(), tool.raw("c").size());
  int fd = open(tool.db("c").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, same.data(), same.size()), static_cast<ssize_t>(same.size()));
  close(fd);
  EXPECT_EQ(fetch("c", "a"), "ONE");

  // Replaced by another file through a rename.
  tool.writeRaw("c.tmp", recordsOf({{"b", "new"}, {"x", "ex"}}));
  ASSERT_EQ(rename(tool.db("c.tmp").c_str(), tool.db("c").c_str()), 0);
  EXPECT_EQ(fetch("c", "a"), "(none)");
  EXPECT_EQ(fetch("c", "x"), "ex");

  // Changed through this layer.
  ASSERT_EQ(DbmPutRecord("c", "x", "why", 3), 1);
  EXPECT_EQ(fetch("c", "x"), "why");
  ASSERT_EQ(DbmDeleteRecord("c", "b"), 1);
  EXPECT_EQ(fetch("c", "b"), "(none)");

  // Removed.
  ASSERT_EQ(unlink(tool.db("c").c_str()), 0);
  EXPECT_EQ(fetch("c", "x"), "(none)");
}

TEST(UntypedFetch, DamagedFileIsReportedAtEveryRead) {
  ToolDir tool;
  Bytes file = recordsOf({{"a", "one"}, {"b", "two"}});
  file.push_back(0x7f);  // a length field cut short
  tool.writeRaw("d", file);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fetch("d", "z"), "(none)");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("damaged"), std::string::npos) << err;
  }
  EXPECT_EQ(fetch("d", "b"), "two");
}

}  // namespace
