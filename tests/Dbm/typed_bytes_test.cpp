// File bytes of typed tables through long operation sequences: the bytes every archive
// writes are checked against a plain encoder of the records and against digests recorded
// from an earlier build of the table code, and a table read back gives the same bytes again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "Dbm/Dbm.h"
#include "Dbm/dbm_int.h"
#include "MemMgr/MemMgr.h"
#include "dbm_test_util.h"

using namespace dbmtest;

namespace {

using Model = std::vector<std::pair<std::string, std::string>>;  // in file order

using opzz::test::Lcg;

void chain(std::string &s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) s[i] = char(s[i] ^ s[i + 1]);
}

std::string be16(std::size_t v) { return {char((v >> 8) & 0xff), char(v & 0xff)}; }
std::string host16(std::size_t v) {
  std::uint16_t x = std::uint16_t(v);
  return std::string(reinterpret_cast<const char *>(&x), 2);
}

// The file a model stands for, header filler left out (it is random).
std::string encode(const Model &model, bool typed) {
  std::string out;
  if (typed) out = "TODBAA" + std::to_string(model.size()) + std::string(1, '\0');
  for (const auto &[k, v] : model) {
    if (typed) {
      std::string key = k + std::string(1, '\0'), data = v;
      chain(key);
      chain(data);
      out += be16(key.size() + data.size() + 2) + be16(key.size()) + key + data;
    } else {
      std::string body = host16(k.size() + 1) + k + std::string(1, '\0') + v;
      chain(body);
      out += host16(body.size()) + body;
    }
  }
  return out;
}

// A file's bytes with the header filler dropped.
std::string withoutFiller(const Bytes &file) {
  std::string s = ToString(file);
  if (s.size() >= 16 && s.compare(0, 5, "TODBA") == 0) {
    const std::size_t end = std::strlen(s.c_str()) + 1;
    s.erase(end, 16 - end);
  }
  return s;
}

std::uint64_t fnv(std::uint64_t h, const std::string &s) {
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

void forget(Model &model, const std::string &key) {
  for (auto it = model.begin(); it != model.end();)
    it = it->first == key ? model.erase(it) : it + 1;
}

std::vector<std::string> walkedKeys(DbTHandle *h) {
  std::vector<std::string> out;
  DbmTForEachRecord(h, [](void *ctx, const char *key, const void *, int) {
    static_cast<std::vector<std::string> *>(ctx)->push_back(key);
    return 0;
  }, &out);
  return out;
}

struct Sequence {
  const char *name;
  int flags;       // of the handle that makes the changes
  bool untyped;    // starts from a file of the untyped format
  int keys;        // distinct keys
  int steps;
  int archiveEvery;  // with DBT_NO_ARCHIVE: archive after so many steps
  std::uint64_t digest;  // of every archived file in turn, recorded from an earlier build
};

// Runs one sequence; gives the digest of the files written, checking each against the model.
std::uint64_t run(const Sequence &q) {
  ToolDir tool;
  Model model;
  if (q.untyped) {
    Bytes file;
    for (int i = 0; i < 20; ++i) {
      const std::string k = "k" + std::to_string(i * 7 % q.keys), v = "old" + std::to_string(i);
      forget(model, k);
      model.emplace_back(k, v);
    }
    for (const auto &[k, v] : model) {
      Bytes r = UntypedRecord(k, v);
      file.insert(file.end(), r.begin(), r.end());
    }
    opzz::test::MakeDirs(tool.path() + "/db");
    tool.writeRaw("t", file);
  }
  DbTHandle *h = DbTOpen("t", q.flags);
  std::uint64_t digest = 1469598103934665603ull;
  Lcg rng{std::uint64_t(q.steps) * 31 + std::uint64_t(q.keys)};
  auto check = [&](int step) {
    const std::string file = withoutFiller(tool.raw("t"));
    EXPECT_EQ(file, encode(model, !q.untyped)) << "after step " << step;
    digest = fnv(digest, file);
  };
  for (int step = 0; step < q.steps; ++step) {
    const std::string key = "k" + std::to_string(rng.next(unsigned(q.keys)));
    const unsigned op = rng.next(20);
    bool changed = true;
    if (op < 8) {
      const std::string data = "d" + std::to_string(step) + std::string(rng.next(40), char('a' + step % 26));
      EXPECT_EQ(DbmTPutRecord(h, key.c_str(), data.data(), int(data.size())), 1);
      forget(model, key);
      model.emplace_back(key, data);
    } else if (op < 17) {
      bool present = false;
      for (const auto &kv : model) present = present || kv.first == key;
      EXPECT_EQ(DbmTDeleteRecord(h, key.c_str()), present ? 1 : 0) << key;
      changed = present;
      forget(model, key);
    } else if (op < 18) {
      const std::string prefix = "k" + std::to_string(1 + rng.next(9));
      EXPECT_EQ(DbmTDeleteRecords(h, prefix.c_str()), 1);
      for (auto it = model.begin(); it != model.end();)
        it = it->first.compare(0, prefix.size(), prefix) == 0 ? model.erase(it) : it + 1;
    } else {
      // A walk in the middle of the changes sees the records in file order.
      std::vector<std::string> want;
      for (const auto &kv : model) want.push_back(kv.first);
      EXPECT_EQ(walkedKeys(h), want) << "after step " << step;
      changed = false;
    }
    if (q.flags & DBT_NO_ARCHIVE) {
      if ((step + 1) % q.archiveEvery == 0) {
        EXPECT_EQ(DbmTArchiveDb(h), 1);
        check(step);
      }
    } else if (changed) {
      check(step);
    }
    if (::testing::Test::HasFailure()) break;
  }
  if (q.flags & DBT_NO_ARCHIVE) {
    EXPECT_EQ(DbmTArchiveDb(h), 1);
    check(q.steps);
  }
  DbTClose(h);

  // Read back, the table holds the same records and writes the same bytes again.
  const std::string before = withoutFiller(tool.raw("t"));
  DbTHandle *again = DbTOpen("t", DBT_NO_ARCHIVE);
  std::vector<std::string> want;
  for (const auto &kv : model) want.push_back(kv.first);
  EXPECT_EQ(walkedKeys(again), want);
  for (const auto &[k, v] : model) {
    std::string buf(v.size() + 1, '\0');
    EXPECT_EQ(DbmTGetRecord(again, k.c_str(), buf.data()), int(v.size())) << k;
    EXPECT_EQ(buf.substr(0, v.size()), v) << k;
  }
  EXPECT_EQ(DbmTArchiveDb(again), 1);
  EXPECT_EQ(withoutFiller(tool.raw("t")), before);
  DbTClose(again);
  return digest;
}

const Sequence kSequences[] = {
    {"ArchivingFewKeys", 0, false, 12, 300, 0, 0xa25fc33dfa599ebull},
    {"ArchivingUntypedFile", 0, true, 30, 300, 0, 0x3d3800336279e42aull},
    {"InMemoryManyDeletes", DBT_NO_ARCHIVE, false, 3000, 6000, 500, 0x8387bd7ec7f4437eull},
    {"InMemoryUntypedFile", DBT_NO_ARCHIVE, true, 400, 3000, 250, 0x7b5cc3b4b3a23b53ull},
    {"InMemoryArchiveEveryStep", DBT_NO_ARCHIVE, false, 50, 400, 1, 0x65defe4b691eb78full},
};

void PrintTo(const Sequence &q, std::ostream *os) { *os << q.name; }

class TypedBytes : public ::testing::TestWithParam<Sequence> {};

TEST_P(TypedBytes, EveryArchiveWritesTheRecordsInOrder) {
  const std::uint64_t digest = run(GetParam());
  if (std::getenv("DBM_PRINT_DIGESTS")) std::printf("%s 0x%llxull\n", GetParam().name, (unsigned long long)digest);
  EXPECT_EQ(digest, GetParam().digest) << std::hex << digest;
}

INSTANTIATE_TEST_SUITE_P(Sequences, TypedBytes, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence> &info) { return info.param.name; });

// Deletes of most records of a large table held in memory, then a store of each key again
// and more deletes: nothing deleted shows in lookups, walks, the archived file or a reload.
TEST(TypedBytesDeletes, ThousandsOfDeletesThenReload) {
  ToolDir tool;
  DbTHandle *h = DbTOpen("big", DBT_NO_ARCHIVE);
  std::map<std::string, std::pair<long, std::string>> live;  // key -> (store number, data)
  long stores = 0;
  auto inOrder = [&] {
    std::map<long, std::pair<std::string, std::string>> byStore;
    for (const auto &[k, sv] : live) byStore[sv.first] = {k, sv.second};
    Model model;
    for (const auto &[n, kv] : byStore) model.push_back(kv);
    return model;
  };
  for (int i = 0; i < 5000; ++i) {
    const std::string k = "key" + std::to_string(i), v = std::string(1 + i % 50, char('A' + i % 26));
    ASSERT_EQ(DbmTPutRecord(h, k.c_str(), v.data(), int(v.size())), 1);
    live[k] = {stores++, v};
  }
  Lcg rng{11};
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4000; ++i) {
      const std::string k = "key" + std::to_string(rng.next(5000));
      ASSERT_EQ(DbmTDeleteRecord(h, k.c_str()), live.erase(k) ? 1 : 0) << k;
      char buf[64];
      ASSERT_EQ(DbmTGetRecord(h, k.c_str(), buf), 0) << k;
      if (i % 3 == 0) {
        const std::string v = "again" + std::to_string(i);
        ASSERT_EQ(DbmTPutRecord(h, k.c_str(), v.data(), int(v.size())), 1);
        live[k] = {stores++, v};
      }
    }
    EXPECT_EQ(h->count, int(live.size()));
    EXPECT_EQ(DbmTArchiveDb(h), 1);
    EXPECT_EQ(withoutFiller(tool.raw("big")), encode(inOrder(), true)) << "round " << round;
  }
  DbTClose(h);
  DbTHandle *again = DbTOpen("big", 0);
  std::vector<std::string> want;
  for (const auto &kv : inOrder()) want.push_back(kv.first);
  EXPECT_EQ(walkedKeys(again), want);
  DbTClose(again);
}


// A change under the writer lock is made on the file as it is then, also when the file was
// rewritten in place with its size, inode and modification time as this table last wrote them.
TEST(TypedBytesReload, AFileThatLooksTheSameIsReadAgainBeforeAChange) {
  ToolDir tool;
  DbTHandle *h = DbTOpen("same", 0);
  ASSERT_EQ(DbmTPutRecord(h, "a", "1", 1), 1);
  ASSERT_EQ(DbmTPutRecord(h, "b", "2", 1), 1);
  const std::string path = tool.db("same");
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  Bytes other = ToBytes(encode({{"a", "7"}, {"b", "8"}}, true));
  other.insert(other.begin() + 8, 16 - 8, 0);  // the header's filler
  ASSERT_EQ(other.size(), std::size_t(before.st_size));
  {
    FILE *f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(other.data(), 1, other.size(), f), other.size());
    std::fclose(f);
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat now;
  ASSERT_EQ(stat(path.c_str(), &now), 0);
  ASSERT_EQ(now.st_ino, before.st_ino);
  ASSERT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // A lookup trusts the identity; the store under the lock reads the bytes.
  char buf[4] = {};
  EXPECT_EQ(DbmTGetRecord(h, "a", buf), 1);
  EXPECT_STREQ(buf, "1");
  ASSERT_EQ(DbmTPutRecord(h, "c", "3", 1), 1);
  EXPECT_EQ(withoutFiller(tool.raw("same")), encode({{"a", "7"}, {"b", "8"}, {"c", "3"}}, true));
  EXPECT_EQ(DbmTGetRecord(h, "b", buf), 1);
  EXPECT_STREQ(buf, "8");
  DbTClose(h);
}

}  // namespace
