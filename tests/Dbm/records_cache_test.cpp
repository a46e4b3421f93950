// Fetches from an untyped file that was read before: any change to the file shows at the
// next fetch, whether it was rewritten in place (same size, same second), replaced by
// another file, or damaged, and a damaged file is reported at every read as before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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

// Stores and deletes made from the kept image of the file write exactly what a rewrite read
// from the file writes: after every change of a long random run the file is what a model of
// the format says, also across changes made by another writer in between (which the next
// change must see), a prefix delete and a file another writer left with a key twice.
TEST(UntypedStore, ChangesFromTheKeptImageWriteWhatRereadingWrites) {
  ToolDir tool;
  struct Entry {
    std::string key, data;
  };
  std::vector<Entry> model;  // the records in file order
  auto file = [&] {
    Bytes out;
    for (const Entry &e : model) {
      Bytes r = UntypedRecord(e.key, e.data);
      out.insert(out.end(), r.begin(), r.end());
    }
    return out;
  };
  auto drop = [&](const std::string &key, bool prefix) {
    model.erase(std::remove_if(model.begin(), model.end(),
                               [&](const Entry &e) { return prefix ? e.key.rfind(key, 0) == 0 : e.key == key; }),
                model.end());
  };
  opzz::test::Lcg r{7};
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    std::string key = "k" + std::to_string(r.next(40));
    const unsigned what = r.next(20);
    if (what < 12) {
      std::string data(1 + r.next(60), static_cast<char>('a' + r.next(26)));
      ASSERT_EQ(DbmPutRecord("s", key.c_str(), data.data(), int(data.size())), 1);
      drop(key, false);
      model.push_back({key, data});
    } else if (what < 17) {
      DbmDeleteRecord("s", key.c_str());
      drop(key, false);
    } else if (what == 17) {
      ASSERT_EQ(DbmDeleteRecords("s", "k1"), 1);
      drop("k1", true);
    } else if (what == 18) {
      // Another writer replaces the file; once with a key twice, which a store removes both of.
      model.push_back({"other" + std::to_string(step), "x"});
      if (step % 3 == 0) model.push_back({"twice", "1"}), model.push_back({"twice", "2"});
      tool.writeRaw("s.tmp", file());
      ASSERT_EQ(rename(tool.db("s.tmp").c_str(), tool.db("s").c_str()), 0);
      drop("twice", false);
      ASSERT_EQ(DbmPutRecord("s", "twice", "3", 1), 1);
      model.push_back({"twice", "3"});
    } else {
      char buf[128] = {};
      auto it = std::find_if(model.begin(), model.end(), [&](const Entry &e) { return e.key == key; });
      int n = DbmGetRecord("s", key.c_str(), buf);
      EXPECT_EQ(n > 0 ? std::string(buf, size_t(n)) : "", it == model.end() ? "" : it->data);
    }
    ASSERT_EQ(tool.raw("s"), file());
  }
}

}  // namespace
