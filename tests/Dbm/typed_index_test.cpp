// Lookups of a typed table against a plain model of its records, through long sequences of
// stores, replacements, deletes, prefix deletes and reloads: the image keeps the records in
// the order they were last stored, and every key is found with its latest data.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Dbm/Dbm.h"
#include "Dbm/dbm_int.h"
#include "MemMgr/MemMgr.h"
#include "dbm_test_util.h"

using namespace dbmtest;

namespace {

using Model = std::vector<std::pair<std::string, std::string>>;  // in image order

using opzz::test::Lcg;

// Keys in image order, walking the image itself.
std::vector<std::string> walkedKeys(DbTHandle *h) {
  std::vector<std::string> keys;
  char *list = DbmTGetRecordList(h, "\n", "");
  if (!list) return keys;
  std::string all(list);
  PutMem(list);
  for (std::size_t at = 1; at <= all.size();) {
    std::size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    keys.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return keys;
}

void expectSame(DbTHandle *h, const Model &model, Lcg &rng, int step) {
  std::vector<std::string> want;
  for (const auto &[k, v] : model) want.push_back(k);
  ASSERT_EQ(walkedKeys(h), want) << "after step " << step;
  ASSERT_EQ(h->type == DBT_TYPED ? h->count : static_cast<int>(model.size()), static_cast<int>(model.size()));
  // Every present key, and some absent ones, in random order.
  for (std::size_t n = 0; n < model.size(); ++n) {
    const auto &[k, v] = model[rng.next(static_cast<unsigned>(model.size()))];
    char buf[256] = {};
    ASSERT_EQ(DbmTGetRecord(h, k.c_str(), buf), static_cast<int>(v.size())) << k << " after step " << step;
    ASSERT_EQ(std::string(buf, v.size()), v) << k;
  }
  char buf[256];
  EXPECT_EQ(DbmTGetRecord(h, "absent", buf), 0);
}

void forget(Model &model, const std::string &key) {
  for (auto it = model.begin(); it != model.end();)
    it = it->first == key ? model.erase(it) : it + 1;
}

struct Mix {
  const char *name;
  int flags;
  const char *start;  // "typed", "untyped" (a file of the untyped format) or "none"
};

class TypedIndex : public ::testing::TestWithParam<Mix> {};

TEST_P(TypedIndex, LookupsFollowEveryChange) {
  ToolDir tool;
  Model model;
  if (std::string(GetParam().start) == "untyped") {
    Bytes file;
    for (const char *k : {"u1", "u2", "u3"}) {
      Bytes r = UntypedRecord(k, std::string("old ") + k);
      file.insert(file.end(), r.begin(), r.end());
      model.emplace_back(k, std::string("old ") + k);
    }
    opzz::test::MakeDirs(tool.path() + "/db");
    tool.writeRaw("t", file);
  }
  DbTHandle *h = DbTOpen("t", GetParam().flags);
  ASSERT_NE(h, nullptr);
  Lcg rng{7};
  for (int step = 0; step < 400; ++step) {
    const std::string key = "k" + std::to_string(rng.next(40));
    const unsigned op = rng.next(10);
    if (op < 5) {
      const std::string data = "d" + std::to_string(step) + std::string(rng.next(60), 'x');
      ASSERT_EQ(DbmTPutRecord(h, key.c_str(), data.data(), static_cast<int>(data.size())), 1);
      forget(model, key);
      model.emplace_back(key, data);
    } else if (op < 8) {
      bool present = false;
      for (const auto &kv : model) present = present || kv.first == key;
      ASSERT_EQ(DbmTDeleteRecord(h, key.c_str()), present ? 1 : 0) << key;
      forget(model, key);
    } else if (op < 9) {
      const std::string prefix = "k" + std::to_string(1 + rng.next(3));
      ASSERT_EQ(DbmTDeleteRecords(h, prefix.c_str()), 1);
      for (auto it = model.begin(); it != model.end();)
        it = it->first.compare(0, prefix.size(), prefix) == 0 ? model.erase(it) : it + 1;
    } else if (!(GetParam().flags & DBT_NO_ARCHIVE)) {
      // Another handle changes the file; this one reads it again at its next operation.
      DbTHandle *other = DbTOpen("t", 0);
      ASSERT_EQ(DbmTPutRecord(other, "z", "other", 5), 1);
      DbTClose(other);
      forget(model, "z");
      model.emplace_back("z", "other");
    }
    expectSame(h, model, rng, step);
    if (HasFatalFailure()) break;
  }
  DbTClose(h);
}

INSTANTIATE_TEST_SUITE_P(Tables, TypedIndex,
                         ::testing::Values(Mix{"Archiving", 0, "none"}, Mix{"InMemory", DBT_NO_ARCHIVE, "none"},
                                           Mix{"UntypedFile", 0, "untyped"}),
                         [](const ::testing::TestParamInfo<Mix> &info) { return info.param.name; });

// Records of one key stored twice side by side (as appending may leave them) are all found
// first-first and all removed by one delete.
TEST(TypedIndexDuplicates, FirstIsFoundAndDeleteRemovesAll) {
  ToolDir tool;
  DbTHandle *h = DbTOpen("dup", DBT_NO_ARCHIVE);
  ASSERT_EQ(DbmTAppendRecord(h, "a", "one", 3), 1);
  ASSERT_EQ(DbmTAppendRecord(h, "b", "bee", 3), 1);
  ASSERT_EQ(DbmTAppendRecord(h, "a", "two", 3), 1);
  char buf[8] = {};
  EXPECT_EQ(DbmTGetRecord(h, "a", buf), 3);
  EXPECT_STREQ(buf, "one");
  EXPECT_EQ(DbmTDeleteRecord(h, "a"), 1);
  EXPECT_EQ(DbmTGetRecord(h, "a", buf), 0);
  EXPECT_EQ(walkedKeys(h), std::vector<std::string>{"b"});
  DbTClose(h);
}

}  // namespace

namespace {

// Thousands of replacements of a few keys: the records they leave behind never show, and
// the table stays in the order of the last stores.
TEST(TypedIndexReplacements, ManyReplacementsOfFewKeys) {
  ToolDir tool;
  DbTHandle *h = DbTOpen("few", DBT_NO_ARCHIVE);
  Model model;
  Lcg rng{3};
  for (int step = 0; step < 3000; ++step) {
    const std::string key = "k" + std::to_string(rng.next(5));
    const std::string data = std::to_string(step);
    ASSERT_EQ(DbmTPutRecord(h, key.c_str(), data.data(), static_cast<int>(data.size())), 1);
    forget(model, key);
    model.emplace_back(key, data);
    if (step % 250 == 0 || step == 2999) expectSame(h, model, rng, step);
    if (HasFatalFailure()) break;
  }
  DbTClose(h);
}

}  // namespace
