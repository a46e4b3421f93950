// Untyped record database files: format, operations and damaged files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Dbm/Dbm.h"
#include "Dbm/dbm_int.h"
#include "MemMgr/MemMgr.h"
#include "dbm_test_util.h"

using namespace dbmtest;
using opzz::test::FileExists;
using opzz::test::WriteFile;

namespace {

// Gives the key list as a string and hands the list itself back through PutMem. A null list
// becomes the text (null), because a std::string must not be built from a null pointer.
std::string keyList(const char *db) {
  char *p = DbmGetRecordList(db, ",", ",");
  std::string s = p ? p : "(null)";
  PutMem(p);
  return s;
}

// Asks for the size first and allocates one byte more, so there is a buffer to pass even when the
// size is 0. The check ties the two calls together: both must give the same length. An absent
// record and one with empty data both come back as an empty string.
std::string fetch(const char *db, const char *key) {
  int n = DbmGetRecordSize(db, key);
  std::string buf(size_t(n) + 1, '\0');
  int got = DbmGetRecord(db, key, buf.data());
  EXPECT_EQ(got, n) << key;
  buf.resize(size_t(got));
  return buf;
}

// Runs fn with standard output going to a file and gives what it printed.
template <class Fn>
std::string captureStdout(Fn fn) {
  opzz::test::TempDir out("dbmout");
  std::string path = out / "stdout";
  // Text that stdio still buffers has to reach the real standard output before descriptor 1 is
  // redirected, or it would land in the captured file.
  fflush(stdout);
  int saved = dup(1);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  close(fd);
  fn();
  // What fn printed may still sit in the stdio buffer, so it is flushed while descriptor 1 is
  // still the file and before the saved descriptor is put back.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return opzz::test::ReadFile(path);
}

// Chaining XORs a byte with the plain byte after it and leaves the last one alone: 61 62 63
// becomes 61^62 = 03, 62^63 = 01, 63. Undoing it has to start from the end, where the plain byte
// is known. A body of one byte stays as it is, and an empty body is accepted with length 0.
TEST(RecordChaining, BodiesChainAndUnchain) {
  struct Case {
    Bytes plain, chained;
  } cases[] = {
      {{0x61, 0x62, 0x63}, {0x03, 0x01, 0x63}},
      {{0x7f}, {0x7f}},
      {{}, {}},
      {{0x00, 0xff, 0x00, 0xff}, {0xff, 0xff, 0xff, 0xff}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.plain));
    Bytes b = c.plain;
    DbmChain(b.data(), int(b.size()));
    EXPECT_EQ(b, c.chained);
    DbmUnchain(b.data(), int(b.size()));
    EXPECT_EQ(b, c.plain);
  }
}

TEST(RecordFile, FirstStoreCreatesByteExactFile) {
  ToolDir tool;
  // The length field is stored low byte first and is not chained. In the body 02^00 = 02, 00^6b =
  // 6b, 6b^00 = 6b, 00^61 = 61, 61^62 = 03, 62^63 = 01, and the final 63 stays. The leading 2 is
  // the key length counted with its NUL.
  ASSERT_EQ(DbmPutRecord("first", "k", "abc", 3), 1);
  // L = 7, then the chained body 02 00 'k' 00 'a' 'b' 'c'.
  EXPECT_EQ(tool.raw("first"), (Bytes{0x07, 0x00, 0x02, 0x6b, 0x6b, 0x61, 0x03, 0x01, 0x63}));
  // Checks the helper UntypedRecord against the same bytes, since the tests below take its result
  // as the expected file content.
  EXPECT_EQ(tool.raw("first"), UntypedRecord("k", "abc"));
}

namespace {

// A failed stat gives 07777, which none of the expected modes equals, so a missing file fails the
// comparison instead of passing by accident.
mode_t modeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Status of a shell line run as the user nobody (from root).
int asNobody(const std::string &line) {
  // The supplementary groups are dropped along with the user and group ids, or a group of root's
  // could still grant access and the permission checks would prove nothing.
  return opzz::test::RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", line}).status;
}

}  // namespace

// A new database and its db directory get what the file-creation mask leaves of 0666 and
// 0777; a database that a store or an archive replaces keeps its mode and, for root, its
// owner and group.
TEST(RecordFile, ModesFollowTheMaskAndSurviveReplacement) {
  // The lambdas capture nothing, so they convert to the plain function pointer. They return void
  // because a failing ASSERT returns from the function it stands in, which here is the lambda and
  // not the test.
  struct Store {
    const char *what;
    void (*put)(const char *db, const char *key);
  } stores[] = {
      {"untyped", [](const char *db, const char *key) { ASSERT_EQ(DbmPutRecord(db, key, "v", 1), 1); }},
      {"typed", [](const char *db, const char *key) {
         DbTHandle *h = DbTOpen(db, 0);
         ASSERT_EQ(DbmTPutRecord(h, key, "v", 1), 1);
         DbTClose(h);
       }},
  };
  // The masks give a directory and file mode of 0755 and 0644, 0777 and 0666, and 0700 and 0600.
  const mode_t masks[] = {022, 0, 077};
  // umask tells the old mask only while setting a new one. The mask belongs to the whole process,
  // so it is kept for restoring after the loops.
  const mode_t saved = umask(0);
  for (const Store &s : stores) {
    for (mode_t mask : masks) {
      SCOPED_TRACE(std::string(s.what) + " umask " + std::to_string(mask));
      ToolDir tool;
      // Set after the ToolDir is constructed, so the mask under test acts on what the store
      // creates and not on the test's own directory.
      umask(mask);
      s.put("fresh", "k");
      EXPECT_EQ(modeOf(tool.path() + "/db"), 0777 & ~mask);
      EXPECT_EQ(modeOf(tool.db("fresh")), 0666 & ~mask);
      // Replaced under a mask that would give it another mode.
      ASSERT_EQ(chmod(tool.db("fresh").c_str(), 0640), 0);
      umask(0);
      s.put("fresh", "k2");
      // Under mask 0 a file created afresh would show 0666, so 0640 must have been taken from the
      // file that was replaced.
      EXPECT_EQ(modeOf(tool.db("fresh")), 0640u);
      EXPECT_FALSE(FileExists(tool.db("fresh") + "_new"));
    }
  }
  // Restored before the skip below, because GTEST_SKIP returns from the test at once.
  umask(saved);
  if (geteuid() != 0) GTEST_SKIP() << "owners and the other user need root";
  for (const Store &s : stores) {
    SCOPED_TRACE(s.what);
    ToolDir tool;
    // The other user has to be able to pass through the tool directory; otherwise the reading
    // check would fail for a reason that has nothing to do with the database.
    ASSERT_EQ(chmod(tool.path().c_str(), 0755), 0);
    umask(022);
    s.put("shared", "k");
    // Root's database: another local user reads it and cannot change or replace it.
    const std::string db = tool.db("shared");
    EXPECT_EQ(asNobody("cat " + db + " >/dev/null"), 0);
    EXPECT_NE(asNobody("echo x >>" + db), 0);
    // Replacing a file by rename needs write permission on its directory, not on the file. The db
    // directory has mode 0755 here, so already creating the .mine file fails and mv is not
    // reached.
    EXPECT_NE(asNobody("echo x >" + db + ".mine && mv -f " + db + ".mine " + db), 0);
    // A database that belongs to that user stays the user's when root stores into it.
    ASSERT_EQ(chown(db.c_str(), 65534, 65534), 0);
    // Mask 022 would give a new file 0644 and root's ids, so the 0600 and the 65534 found below
    // show that mode, owner and group were carried over.
    ASSERT_EQ(chmod(db.c_str(), 0600), 0);
    s.put("shared", "k2");
    struct stat st;
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Comes last because the append leaves two stray bytes behind the records.
    EXPECT_EQ(asNobody("echo x >>" + db), 0);
    umask(saved);
  }
}

// A slash in the name leads into a subdirectory below db. The test does not create en_US, so the
// store has to.
TEST(RecordFile, NameMayNameSubdirectory) {
  ToolDir tool;
  ASSERT_EQ(DbmPutRecord("en_US/Core", "1_1", "Yes", 3), 1);
  EXPECT_EQ(tool.raw("en_US/Core"), UntypedRecord("1_1", "Yes"));
  EXPECT_EQ(fetch("en_US/Core", "1_1"), "Yes");
}

// A store drops the old record of the key and appends the new one: a, b, c followed by a new a
// gives b, c, a. The raw comparison also shows that no trace of the old record stays in the file.
TEST(RecordFile, StoreReplacesAndMovesRecordToEnd) {
  ToolDir tool;
  for (const char *k : {"a", "b", "c"}) ASSERT_EQ(DbmPutRecord("r", k, k, 1), 1);
  ASSERT_EQ(DbmPutRecord("r", "a", "new", 3), 1);
  EXPECT_EQ(keyList("r"), ",b,c,a,");
  EXPECT_EQ(fetch("r", "a"), "new");
  EXPECT_EQ(tool.raw("r"), Concat({UntypedRecord("b", "b"), UntypedRecord("c", "c"),
                                   UntypedRecord("a", "new")}));
}

// A refused store returns 0 and does not even create the file. Length 0 is refused as well; a
// fetch could not tell such a record from an absent one, since both give 0.
TEST(RecordFile, RefusedStoresTouchNothing) {
  ToolDir tool;
  std::string big(size_t(DBM_MAX_BODY) - 2 - 2 + 1, 'x');  // key "k" (K = 2): body one too long
  struct Case {
    const char *what, *db, *key, *data;
    int len;
  } cases[] = {
      {"null name", nullptr, "k", "d", 1},   {"null key", "r", nullptr, "d", 1},
      {"null data", "r", "k", nullptr, 1},   {"empty data", "r", "k", "d", 0},
      {"negative length", "r", "k", "d", -4}, {"too large", "r", "k", big.c_str(), int(big.size())},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DbmPutRecord(c.db, c.key, c.data, c.len), 0);
    EXPECT_FALSE(FileExists(tool.db("r")));
  }
}

// The body is the 2-byte key length, the key with its NUL and the data, so key k leaves
// DBM_MAX_BODY - 4 bytes for data. The second store has to carry the largest record over into the
// new file, and its fetch has to get past it.
TEST(RecordFile, LargestRecordIsStoredAndRead) {
  ToolDir tool;
  std::string data(size_t(DBM_MAX_BODY) - 2 - 2, 'y');  // body of exactly DBM_MAX_BODY
  ASSERT_EQ(DbmPutRecord("big", "k", data.data(), int(data.size())), 1);
  ASSERT_EQ(DbmPutRecord("big", "z", "tail", 4), 1);
  EXPECT_EQ(fetch("big", "k"), data);
  EXPECT_EQ(fetch("big", "z"), "tail");
}

TEST(RecordFile, FetchesOfAbsentThings) {
  ToolDir tool;
  char buf[16];
  EXPECT_EQ(DbmGetRecord("none", "k", buf), 0);
  EXPECT_EQ(DbmGetRecordSize("none", "k"), 0);
  EXPECT_EQ(DbmGetRecordList("none", ",", ","), nullptr);
  EXPECT_EQ(DbmGetDbLinkList("none", ""), nullptr);
  // Deleting from a database that does not exist gives 0, while deleting a missing key from an
  // existing one gives 1, as a later test shows.
  EXPECT_EQ(DbmDeleteRecord("none", "k"), 0);
  EXPECT_EQ(DbmDeleteRecords("none", "k"), 0);
  EXPECT_EQ(DbmCopyRecord("none", "k", "j"), 0);
  ASSERT_EQ(DbmPutRecord("r", "key", "v", 1), 1);
  EXPECT_EQ(DbmGetRecord("r", "ke", buf), 0) << "a key is matched whole";
  EXPECT_EQ(DbmGetRecord("r", "keys", buf), 0);
  EXPECT_EQ(DbmGetRecord("r", nullptr, buf), 0);
  EXPECT_EQ(DbmGetRecord("r", "key", nullptr), 0);
  // None of the calls on the absent database, the delete and copy included, may create it.
  EXPECT_FALSE(FileExists(tool.db("none")));
}

// The file is written raw because DbmPutRecord refuses empty data. Fetch and size give 0 as for an
// absent key, and a copy is refused; the key list is what shows that the record exists.
TEST(RecordFile, RecordWithoutDataReadsAsEmpty) {
  ToolDir tool;
  tool.writeRaw("r", Concat({UntypedRecord("empty", ""), UntypedRecord("full", "x")}));
  char buf[4];
  EXPECT_EQ(DbmGetRecord("r", "empty", buf), 0);
  EXPECT_EQ(DbmGetRecordSize("r", "empty"), 0);
  EXPECT_EQ(DbmCopyRecord("r", "empty", "copy"), 0);
  EXPECT_EQ(keyList("r"), ",empty,full,");
}

TEST(RecordFile, DeleteOfMissingKeyRewritesSameRecords) {
  ToolDir tool;
  Bytes before = Concat({UntypedRecord("a", "1"), UntypedRecord("b", "2")});
  tool.writeRaw("r", before);
  struct stat st1, st2;
  ASSERT_EQ(stat(tool.db("r").c_str(), &st1), 0);
  EXPECT_EQ(DbmDeleteRecord("r", "zz"), 1);
  ASSERT_EQ(stat(tool.db("r").c_str(), &st2), 0);
  // The new file is written while the old one still exists, so the two cannot share an inode
  // number.
  EXPECT_NE(st1.st_ino, st2.st_ino) << "the file is rewritten";
  EXPECT_EQ(tool.raw("r"), before);
  EXPECT_EQ(DbmDeleteRecord("r", "a"), 1);
  EXPECT_EQ(tool.raw("r"), UntypedRecord("b", "2"));
  EXPECT_EQ(DbmDeleteRecord("r", "b"), 1);
  EXPECT_TRUE(FileExists(tool.db("r")));
  EXPECT_TRUE(tool.raw("r").empty()) << "the last delete leaves an empty file";
  EXPECT_EQ(DbmGetRecordList("r", ",", ","), nullptr) << "no suffix alone";
}

// The prefix is compared at the start of the key: ab, abc and abx go, while xab stays. An empty
// prefix would match all keys and is refused with 0; a prefix that matches nothing still counts as
// done and gives 1.
TEST(RecordFile, DeleteRecordsByPrefix) {
  ToolDir tool;
  for (const char *k : {"a", "ab", "abc", "b", "abx", "xab"}) ASSERT_EQ(DbmPutRecord("r", k, "v", 1), 1);
  EXPECT_EQ(DbmDeleteRecords("r", ""), 0);
  EXPECT_EQ(DbmDeleteRecords("r", nullptr), 0);
  EXPECT_EQ(DbmDeleteRecords("r", "ab"), 1);
  EXPECT_EQ(keyList("r"), ",a,b,xab,");
  EXPECT_EQ(DbmDeleteRecords("r", "nothing"), 1);
  EXPECT_EQ(keyList("r"), ",a,b,xab,");
}

// The copy adds a record under the new key with the same data; a missing or null source gives 0.
TEST(RecordFile, CopyRecordKeepsSource) {
  ToolDir tool;
  ASSERT_EQ(DbmPutRecord("r", "src", "data", 4), 1);
  EXPECT_EQ(DbmCopyRecord("r", "src", "dst"), 1);
  EXPECT_EQ(fetch("r", "dst"), "data");
  EXPECT_EQ(fetch("r", "src"), "data");
  EXPECT_EQ(DbmCopyRecord("r", "missing", "dst2"), 0);
  EXPECT_EQ(DbmCopyRecord("r", nullptr, "dst2"), 0);
}

// The prefix goes before each key and the suffix once at the end, so a space and no suffix give "
// alpha beta". Null stands for nothing to insert.
TEST(RecordFile, KeyListPrefixAndSuffix) {
  ToolDir tool;
  for (const char *k : {"alpha", "beta"}) ASSERT_EQ(DbmPutRecord("r", k, "v", 1), 1);
  struct Case {
    const char *prefix, *suffix, *want;
  } cases[] = {{",", ",", ",alpha,beta,"}, {" ", nullptr, " alpha beta"}, {nullptr, "!", "alphabeta!"}};
  for (auto &c : cases) {
    char *p = DbmGetRecordList("r", c.prefix, c.suffix);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, c.want);
    PutMem(p);
  }
}

// Unlike the prefix delete, the selection finds the text anywhere in the key, so menu_1 and xmenu
// are taken, in file order, and help is not.
TEST(RecordFile, LinkListSelectsBySubstring) {
  ToolDir tool;
  ASSERT_EQ(DbmPutRecord("r", "menu_1", "one", 3), 1);
  ASSERT_EQ(DbmPutRecord("r", "help", "h", 1), 1);
  ASSERT_EQ(DbmPutRecord("r", "xmenu", "\0\1\2", 3), 1);
  DbLink *first = DbmGetDbLinkList("r", "menu");
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->key, "menu_1");
  // Key and data lie in one piece: menu_1 has 6 characters and a NUL, so the data starts at offset
  // 7.
  EXPECT_EQ(first->data, first->key + 7);
  EXPECT_EQ(std::string(first->data, size_t(first->len)), "one");
  ASSERT_NE(first->next, nullptr);
  EXPECT_STREQ(first->next->key, "xmenu");
  // The data may hold NUL bytes, here as its very first, so len gives its extent and strlen would
  // not.
  EXPECT_EQ(std::string(first->next->data, size_t(first->next->len)), std::string("\0\1\2", 3));
  EXPECT_EQ(first->next->next, nullptr);
  DbmFreeDbLinkList(first);
  EXPECT_EQ(DbmGetDbLinkList("r", "nothing"), nullptr);
  DbmFreeDbLinkList(nullptr);
}

TEST(RecordFile, NextRecordCounterIsSharedAndNeverReset) {
  // The counter belongs to the process: run the sequence in a child of its own.
  ToolDir tool;
  // The statement runs in a child process, which must exit with 0 and print the sequence on
  // standard error. Counting in the child leaves the counter of the test process alone.
  EXPECT_EXIT(
      {
        for (const char *k : {"a", "b"}) DbmPutRecord("short", k, k, 1);
        for (const char *k : {"p", "q", "r", "s"}) DbmPutRecord("long", k, k, 1);
        std::string got;
        char buf[4];
        for (int i = 0; i < 3; ++i) {
          // One counter serves all databases and moves on only when a record is found. short gives
          // a and b and then 0, with the counter left at 2; long then gives its record 2, which is
          // r. none gives 0 and changes nothing, so long goes on with s and then runs out.
          int n = DbmGetNextRecord("short", buf);
          got += n ? std::string(buf, size_t(n)) : "0";
        }
        got += DbmGetNextRecord("long", buf) ? std::string(buf, 1) : "0";
        got += DbmGetNextRecord("none", buf) ? std::string(buf, 1) : "0";
        got += DbmGetNextRecord("long", buf) ? std::string(buf, 1) : "0";
        got += DbmGetNextRecord("long", buf) ? std::string(buf, 1) : "0";
        fprintf(stderr, "sequence %s\n", got.c_str());
        // A re-executed child made a tool directory of its own, which exit() would leave.
        opzz::test::RemoveTree(tool.path());
        exit(got == "ab0r0s0" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "sequence ab0r0s0");
}

TEST(RecordFile, DatabaseListOfWorkingDirectory) {
  ToolDir tool;
  // Only que and lang are to be listed: a name with a further dot, a staging file ending in _new,
  // a bare .odb and another suffix are left out.
  for (const char *f : {"que.odb", "notes.txt", "lang.odb", "a.b.odb", "x.odb_new", ".odb"})
    WriteFile(tool.path() + "/db/" + f, "");
  // Sorted because a directory yields its entries in no fixed order.
  auto words = [](const char *p, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(p);
    for (std::string w; std::getline(ss, w, sep);)
      if (!w.empty()) out.push_back(w);
    std::sort(out.begin(), out.end());
    return out;
  };
  char *spaced = DbmGetDbList(1);
  ASSERT_NE(spaced, nullptr);
  EXPECT_EQ(spaced[0], ' ');
  EXPECT_EQ(words(spaced, ' '), (std::vector<std::string>{"lang", "que"}));
  // words() drops empty pieces, so the length is what catches a doubled or trailing separator: a
  // space before each name here, a comma between names below.
  EXPECT_EQ(std::strlen(spaced), std::strlen(" que lang"));
  char *commas = DbmGetDbList(0);
  ASSERT_NE(commas, nullptr);
  EXPECT_EQ(words(commas, ','), (std::vector<std::string>{"lang", "que"}));
  EXPECT_EQ(std::strlen(commas), std::strlen("que,lang"));
  PutMem(spaced);
  PutMem(commas);
  opzz::test::RemoveTree(tool.path() + "/db");
  EXPECT_EQ(DbmGetDbList(1), nullptr);
}

// The file is dump.db in the tool directory itself, not an .odb file below db. A line shows the
// body length, the key length with its NUL, then key and data with unprintable bytes as dots: for
// k and ab plus newline that is 2 + 2 + 3 = 7, and the first dot is the key's NUL.
TEST(RecordFile, DumpPrintsLengthsAndPrintableBytes) {
  ToolDir tool;
  WriteFile(tool.path() + "/dump.db",
            ToString(Concat({UntypedRecord("k", "ab\n"), UntypedRecord("key2", "")})));
  std::string out = captureStdout([] { DumpDbm("dump"); });
  EXPECT_EQ(out, "7 2 ==>{k.ab.}\n7 5 ==>{key2.}\n");
  EXPECT_EQ(captureStdout([] { DumpDbm("missing"); }), "");
}

TEST(RecordFile, DamagedFilesAreReadUpToTheDamage) {
  ToolDir tool;
  Bytes good = Concat({UntypedRecord("a", "1"), UntypedRecord("b", "2")});
  Bytes zeroLen = {0x00, 0x00, 0x41, 0x42};
  Bytes truncated = UntypedRecord("c", "3333");
  truncated.resize(truncated.size() - 2);
  Bytes oddByte = {0x07};
  // K larger than the body: L = 4, K = 9.
  Bytes keyTooLong = {0x04, 0x00, 0x09 ^ 0x00, 0x00 ^ 0x41, 0x41 ^ 0x00, 0x00};
  // Key without its NUL.
  Bytes noNul = UntypedRecord("d", "");
  noNul.back() = 'X';
  // Body length above the largest body: the reader takes no more than that.
  Bytes huge = {0xff, 0xff};
  // More bytes follow than the 65535 the field claims, so a short read cannot be what ends the
  // reading here.
  huge.resize(2 + 70000, 0);
  struct Case {
    const char *what;
    Bytes tail;
  } cases[] = {{"zero length", zeroLen}, {"short read", truncated}, {"one byte", oddByte},
               {"key beyond body", keyTooLong}, {"key without NUL", noNul}, {"huge length", huge}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    tool.writeRaw("d", Concat({good, c.tail}));
    EXPECT_EQ(keyList("d"), ",a,b,");
    EXPECT_EQ(fetch("d", "b"), "2");
    // An empty search text is part of any key, so the list holds all readable records.
    DbLink *l = DbmGetDbLinkList("d", "");
    int n = 0;
    for (DbLink *p = l; p; p = p->next) ++n;
    EXPECT_EQ(n, 2);
    DbmFreeDbLinkList(l);
    // A change would lose what cannot be read: the file stays as it is.
    Bytes before = tool.raw("d");
    EXPECT_EQ(DbmPutRecord("d", "e", "5", 1), 0);
    EXPECT_EQ(DbmDeleteRecord("d", "a"), 0);
    EXPECT_EQ(tool.raw("d"), before);
    // A refused change must not leave its staging file behind either.
    EXPECT_FALSE(opzz::test::FileExists(tool.db("d") + "_new"));
  }
}

// A store writes its new file under the database's name plus _new. If it opened that name through
// the link, victim would be overwritten; the store has to succeed with victim untouched and both
// records in the database.
TEST(RecordFile, PlantedLinkAtStagingNameIsNotFollowed) {
  ToolDir tool;
  ASSERT_EQ(DbmPutRecord("r", "a", "1", 1), 1);
  std::string victim = tool.path() + "/victim";
  WriteFile(victim, "precious");
  ASSERT_EQ(symlink(victim.c_str(), (tool.db("r") + "_new").c_str()), 0);
  ASSERT_EQ(DbmPutRecord("r", "b", "2", 1), 1);
  EXPECT_EQ(opzz::test::ReadFile(victim), "precious");
  EXPECT_EQ(keyList("r"), ",a,b,");
}

}  // namespace
