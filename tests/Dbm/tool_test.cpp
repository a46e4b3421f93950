// The odb tool on databases written by the library, and the library on what odb writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Dbm/Dbm.h"
#include "MemMgr/MemMgr.h"
#include "dbm_test_util.h"

using namespace dbmtest;
using opzz::test::ProcResult;

namespace {

// Runs odb; asNobody runs it as the user nobody (from root, through setpriv).
ProcResult odb(const std::vector<std::string> &args, const std::string &input = "",
               bool asNobody = false) {
  // The program is found among the built ones. For the other user setpriv goes in front, so odb
  // itself starts with the changed ids and no supplementary groups.
  std::vector<std::string> argv;
  if (asNobody) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.push_back(opzz::test::BuiltProgram("odb"));
  argv.insert(argv.end(), args.begin(), args.end());
  opzz::test::ProcOptions options;
  options.input = input;
  options.env = {"ODB_TOOL_DIR"};
  return opzz::test::RunProgram(argv, options);
}

// list and get with --json: one document each, every byte of keys and data as stored.
TEST(OdbTool, JsonDocumentsOfListAndGet) {
  opzz::test::TempDir tmp;
  // The length 19 covers a quote, a backslash, control characters, the lone byte ff and the
  // two-byte sequence c3 a9. In the JSON the lone ff becomes U+00FF, while c3 a9 stays one
  // character, U+00E9.
  const std::string data = std::string("say \"hi\"\\\n\t\x01\xff caf\xc3\xa9", 19);
  ASSERT_EQ(odb({"-C", tmp.path(), "put", "t", "k\"1", data}).status, 0);
  ASSERT_EQ(odb({"-C", tmp.path(), "put", "t", "k2", "two"}).status, 0);
  ProcResult list = odb({"-C", tmp.path(), "--json", "list", "t"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(opzz::test::JsonQuery(list.out, ".keys"), "[\"k\\\"1\",\"k2\"]");
  EXPECT_EQ(opzz::test::JsonQuery(list.out, ".database"), "\"" + tmp.path() + "/db/t.odb\"");
  // A further argument to list is a key prefix, and the JSON form honours it as the plain one
  // does.
  EXPECT_EQ(opzz::test::JsonQuery(odb({"-C", tmp.path(), "--json", "list", "t", "k2"}).out, ".keys"), "[\"k2\"]");
  ProcResult get = odb({"-C", tmp.path(), "--json", "get", "t", "k\"1"});
  ASSERT_EQ(get.status, 0) << get.err;
  // A byte that is no UTF-8 is the character of its number; the rest is the text itself.
  EXPECT_EQ(opzz::test::JsonQuery(get.out, ".data"), "\"say \\\"hi\\\"\\\\\\n\\t\\u0001\u00ff caf\u00e9\"");
  EXPECT_EQ(opzz::test::JsonQuery(get.out, ".key"), "\"k\\\"1\"");
  // Without the option the output is as before; other commands refuse it.
  EXPECT_EQ(odb({"-C", tmp.path(), "get", "t", "k2"}).out, "two");
  // The option is refused as a usage error with status 2, before anything is stored under k3.
  ProcResult put = odb({"-C", tmp.path(), "--json", "put", "t", "k3", "x"});
  EXPECT_EQ(put.status, 2);
  EXPECT_EQ(put.err, "odb: --json belongs to list and get\nTry 'odb --help' for more information.\n");
}

TEST(OdbTool, ReadsWhatTheLibraryWrote) {
  ToolDir tool;
  ASSERT_EQ(DbmPutRecord("plain", "k1", "one", 3), 1);
  // The NUL inside the data shows whether odb writes by length; an output cut at the NUL would
  // give just t.
  ASSERT_EQ(DbmPutRecord("plain", "k2", "t\0o", 3), 1);
  DbTHandle *h = DbTOpen("table", 0);
  ASSERT_EQ(DbmTPutRecord(h, "1_1", "Yes", 3), 1);
  ASSERT_EQ(DbmTPutRecord(h, "1_2", "No", 2), 1);
  ASSERT_EQ(DbmTPutRecord(h, "2_1", "Back", 4), 1);
  DbTClose(h);
  const std::string &dir = tool.path();
  // Status 0 means found, 1 that a key, prefix or database is missing. In the dumps the body
  // length is 2 + key with NUL + data: k1 with one gives 2 + 3 + 3 = 8, and 2_1 with Back gives 2
  // + 4 + 4 = 10. Without -C the database is given by its path.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"-C", dir, "list", "plain"}, 0, "k1\nk2\n"},
      {{"-C", dir, "-u", "list", "plain"}, 0, "k1\nk2\n"},
      {{"-C", dir, "get", "plain", "k2"}, 0, std::string("t\0o", 3)},
      {{"-C", dir, "list", "table"}, 0, "1_1\n1_2\n2_1\n"},
      {{"-C", dir, "list", "table", "1_"}, 0, "1_1\n1_2\n"},
      {{"-C", dir, "get", "table", "2_1"}, 0, "Back"},
      {{"get", tool.db("table"), "1_2"}, 0, "No"},
      {{"-u", "get", tool.db("plain"), "k1"}, 0, "one"},
      {{"-C", dir, "dump", "plain"}, 0, "8 3 ==>{k1.one}\n8 3 ==>{k2.t.o}\n"},
      {{"-C", dir, "dump", "table"}, 0, "9 4 ==>{1_1.Yes}\n8 4 ==>{1_2.No}\n10 4 ==>{2_1.Back}\n"},
      {{"-C", dir, "get", "table", "9_9"}, 1, ""},
      {{"-C", dir, "list", "missing"}, 1, ""},
      {{"-C", dir, "delete", "table", "9_9"}, 1, ""},
      {{"-C", dir, "delete-prefix", "table", "9"}, 1, ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcResult r = odb(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// Runs odb as separate processes and then reads the result through the library, so the two share
// nothing but the files.
TEST(OdbTool, ChangesAreSeenByTheLibrary) {
  ToolDir tool;
  const std::string &dir = tool.path();
  // Seven bytes with a NUL in the middle: data from a file has to be stored by its length.
  opzz::test::WriteFile(dir + "/payload", std::string("bin\0ary", 7));
  // The steps build on each other. c is stored from standard input and then deleted, and the
  // prefix ax removes ax but neither a nor ay, so a, b and ay remain in t.
  struct Step {
    std::vector<std::string> args;
    std::string input;
  } steps[] = {
      {{"-C", dir, "put", "t", "a", "alpha"}, ""},
      {{"-C", dir, "put", "t", "b", "-f", dir + "/payload"}, ""},
      {{"-C", dir, "put", "t", "c", "-f", "-"}, "from stdin"},
      {{"-C", dir, "put", "t", "ax", "x"}, ""},
      {{"-C", dir, "put", "t", "ay", "y"}, ""},
      {{"-C", dir, "delete", "t", "c"}, ""},
      {{"-C", dir, "delete-prefix", "t", "ax"}, ""},
      {{"-C", dir, "-u", "put", "u", "k", "v"}, ""},
  };
  for (auto &s : steps) {
    ProcResult r = odb(s.args, s.input);
    // Stops at the first failing step, because the checks after the loop would otherwise report
    // its consequences.
    ASSERT_EQ(r.status, 0) << ::testing::PrintToString(s.args) << r.err;
  }
  DbTHandle *h = DbTOpen("t", 0);
  // Without -u a put creates a typed table; the last step uses -u and leaves a plain record file,
  // compared byte by byte at the end.
  EXPECT_EQ(h->type, DBT_TYPED);
  char *keys = DbmTGetRecordList(h, ",", ",");
  ASSERT_NE(keys, nullptr);
  EXPECT_STREQ(keys, ",a,b,ay,");
  char buf[16] = {};
  EXPECT_EQ(DbmTGetRecord(h, "b", buf), 7);
  EXPECT_EQ(std::string(buf, 7), std::string("bin\0ary", 7));
  DbTClose(h);
  PutMem(keys);
  EXPECT_EQ(tool.raw("u"), UntypedRecord("k", "v"));
}

// Many pairs in one put, as arguments or one a line on standard input: stored as the same
// puts one at a time store them (a repeated key moves to the end with its last data), in
// either layer; a line that is no pair stores nothing.
TEST(OdbTool, ManyPairsInOnePut) {
  ToolDir tool;
  const std::string &dir = tool.path();
  // The key a occurs twice, first with 1 and then with 4, so the order of the puts shows in the
  // result: the later a stands behind c.
  const std::vector<std::pair<std::string, std::string>> pairs = {{"a", "1"}, {"b", "two words"}, {"c", "3"}, {"a", "4"}};
  // The empty string selects the typed layer and -u the untyped one. The layer is also part of the
  // database names, so the two rounds use separate files.
  for (const char *layer : {"", "-u"}) {
    SCOPED_TRACE(std::string("layer ") + layer);
    const std::string one = std::string("one") + layer, many = std::string("many") + layer,
                      piped = std::string("piped") + layer;
    // Puts the directory and the layer option before the command word. In the typed round the
    // layer must be left out altogether, since an empty argument would be taken for something else
    // than no argument.
    auto args = [&](std::vector<std::string> rest) {
      std::vector<std::string> a = {"-C", dir};
      if (*layer) a.push_back(layer);
      a.insert(a.end(), rest.begin(), rest.end());
      return a;
    };
    // All three databases start with a record, so the puts go into existing files and the old
    // record has to stay in front.
    ASSERT_EQ(odb(args({"put", one, "old", "x"})).status, 0);
    ASSERT_EQ(odb(args({"put", many, "old", "x"})).status, 0);
    ASSERT_EQ(odb(args({"put", piped, "old", "x"})).status, 0);
    std::vector<std::string> all = {"put", many};
    std::string lines;
    for (const auto &[k, v] : pairs) {
      ASSERT_EQ(odb(args({"put", one, k, v})).status, 0);
      all.push_back(k);
      all.push_back(v);
      // The key c is parted from its data by a tab and the others by a space. A blank line follows
      // each pair and must be skipped, and the space inside "two words" must stay in the data.
      lines += k + (k == "c" ? "\t" : " ") + v + "\n\n";
    }
    ProcResult r = odb(args(all));
    EXPECT_EQ(r.status, 0) << r.err;
    r = odb(args({"put", piped, "-"}), lines);
    EXPECT_EQ(r.status, 0) << r.err;
    // The database filled one pair at a time is the reference. Its body lengths are 2 + 4 + 1 = 7
    // for old and 2 + 2 + 9 = 13 for b; a appears once, at the end, with 4.
    const std::string expected = odb(args({"dump", one})).out;
    EXPECT_EQ(expected, "7 4 ==>{old.x}\n13 2 ==>{b.two words}\n5 2 ==>{c.3}\n5 2 ==>{a.4}\n");
    EXPECT_EQ(odb(args({"dump", many})).out, expected);
    EXPECT_EQ(odb(args({"dump", piped})).out, expected);
    // The untyped files must agree byte for byte; for typed tables the comparison stays with the
    // dumped records.
    if (*layer) {
      EXPECT_EQ(tool.raw(many), tool.raw(one));
      EXPECT_EQ(tool.raw(piped), tool.raw(one));
    }
    // The first line is a good pair and the second has no blank. The dump afterwards must not
    // contain k1, so the whole input has to be checked before the first pair is stored.
    ProcResult bad = odb(args({"put", piped, "-"}), "k1 v1\nnoblank\n");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("odb: standard input line 2 is not a KEY DATA pair"), std::string::npos) << bad.err;
    EXPECT_EQ(odb(args({"dump", piped})).out, expected);
  }
}

TEST(OdbTool, UsageErrorsAndHelp) {
  ToolDir tool;
  ProcResult help = odb({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: odb"), std::string::npos);
  const std::string &dir = tool.path();
  // 70000 bytes are more than a two-byte length field can express, whose limit is 65535.
  std::string tooBig(70000, 'x');
  // One line naming the mistake, then the pointer to --help.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } bad[] = {
      {{}, "no command given"},
      {{"frobnicate", "t"}, "unknown command 'frobnicate'"},
      {{"-x", "list", "t"}, "unknown option '-x'"},
      {{"-C"}, "option -C needs a directory"},
      {{"get", "t"}, "wrong number of arguments for 'get'"},
      {{"-C", dir, "put", "t", "k", ""}, "empty data cannot be stored"},
      {{"-C", dir, "put", "t", "", "v"}, "a key must have 1 to"},
      {{"-C", dir, "put", "t", "k", tooBig}, "record too large"},
      {{"-C", dir, "put", "t", "k", "-g", "file"}, "put takes KEY DATA pairs, KEY -f FILE or - for pairs on standard input"},
      {{"-u", "list", dir + "/elsewhere/t.odb"}, "with -u a path must have the form DIR/db/NAME.odb"},
  };
  // Wrong usage exits with 2. The messages are compared from the start of standard error, so a
  // case may give just the beginning of a longer line.
  for (auto &c : bad) {
    SCOPED_TRACE(::testing::PrintToString(c.args).substr(0, 200));
    ProcResult r = odb(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("odb: " + c.message, 0), 0u) << r.err;
    const std::string tail = "\nTry 'odb --help' for more information.\n";
    EXPECT_TRUE(r.err.ends_with(tail)) << r.err;
    // The tail begins with a newline. If the first newline of the whole output is at size minus
    // tail length, it is that one, and exactly one line stands before the pointer.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - tail.size()) << "more than one line before the pointer: " << r.err;
  }
  // Several of the refused commands were puts into t, and none of them may have created the file.
  EXPECT_FALSE(opzz::test::FileExists(tool.db("t")));
  // A payload file or a tool directory that is not there gives 3, which sets trouble with files
  // apart from wrong usage.
  ProcResult unreadable = odb({"-C", dir, "put", "t", "k", "-f", dir + "/none"});
  EXPECT_EQ(unreadable.status, 3);
  ProcResult noDir = odb({"-C", dir + "/none", "list", "t"});
  EXPECT_EQ(noDir.status, 3);
}

// Goes through writing and reading commands alike, since with -u even list and dump must refuse a
// typed table instead of showing its bytes as untyped records.
TEST(OdbTool, UntypedAccessToATypedTableIsRefusedAndLeavesIt) {
  ToolDir tool;
  const std::string &dir = tool.path();
  DbTHandle *h = DbTOpen("table", 0);
  ASSERT_EQ(DbmTPutRecord(h, "1_1", "Yes", 3), 1);
  ASSERT_EQ(DbmTPutRecord(h, "1_2", "No", 2), 1);
  DbTClose(h);
  const Bytes before = tool.raw("table");
  // The first element names its type so that the braced list has one; the rest follow from it.
  for (std::vector<std::string> args : {std::vector<std::string>{"put", "table", "k", "v"}, {"list", "table"},
                                        {"delete", "table", "1_1"}, {"dump", "table"}}) {
    args.insert(args.begin(), {"-C", dir, "-u"});
    SCOPED_TRACE(::testing::PrintToString(args));
    ProcResult r = odb(args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("odb: table is a typed database: use it without -u"), std::string::npos) << r.err;
    // Compared after each command, so a change is blamed on the command that made it.
    EXPECT_EQ(tool.raw("table"), before);
  }
  EXPECT_EQ(odb({"-C", dir, "list", "table"}).out, "1_1\n1_2\n");
}

// The message has to name both what was typed and the file that was tried, because the two differ:
// with -C the name db/x.odb is placed below db and gets the suffix again. Without -C a path is
// used as it stands.
TEST(OdbTool, AMissingDatabaseNamesTheFileLookedFor) {
  ToolDir tool;
  const std::string &dir = tool.path();
  // A name is looked up below the tool directory, also when it looks like a path.
  struct Case {
    std::vector<std::string> args;
    std::string file;
  } cases[] = {
      {{"-C", dir, "list", "db/x.odb"}, "/db/db/x.odb.odb"},
      {{"-C", dir, "-u", "list", "x"}, "/db/x.odb"},
      {{"list", dir + "/y.odb"}, dir + "/y.odb"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcResult r = odb(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("odb: no database " + c.args.back() + " (no file "), std::string::npos) << r.err;
    // The closing parenthesis is part of the search text, so the path must end there and not
    // merely contain the expected part.
    EXPECT_NE(r.err.find(c.file + ")"), std::string::npos) << r.err;
  }
}

TEST(OdbTool, ADatabaseThatCannotBeReadIsNotTakenForAnEmptyOne) {
  ToolDir tool;
  const std::string &dir = tool.path();
  // A directory under the database's name exists but cannot be read as a file, not even by root.
  opzz::test::MakeDirs(tool.db("isdir"));
  // Unreadable by mode: root reads it anyway, so as root that case runs as the user nobody.
  opzz::test::WriteFile(tool.db("locked"), "", 0);
  ASSERT_EQ(DbmPutRecord("locked", "k", "v", 1), 1);
  ASSERT_EQ(chmod(tool.db("locked").c_str(), 0), 0);
  const bool root = geteuid() == 0;
  if (root) {
    // Both directories are opened to the other user so that the failure comes from the mode of the
    // file and not from a directory on the way to it.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir + "/db").c_str(), 0755), 0);
  }
  for (const std::string name : {"isdir", "locked"}) {
    // The directory case fails for root too, so only locked needs the other user.
    const bool asNobody = root && name == "locked";
    for (std::vector<std::string> args : {std::vector<std::string>{"list", name}, {"dump", name},
                                          {"get", name, "k"}, {"-u", "list", name}}) {
      args.insert(args.begin(), {"-C", dir});
      SCOPED_TRACE(::testing::PrintToString(args));
      ProcResult r = odb(args, "", asNobody);
      EXPECT_EQ(r.status, 3) << r.out << r.err;
      // With nothing on standard output and status 3, a script cannot mistake the failure for an
      // empty list or an empty record.
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("odb: cannot read database "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("/db/" + name + ".odb: "), std::string::npos)
          << r.err;
    }
  }
}

}  // namespace

namespace {

// A typed table and an untyped file of five records each, record 3 of both with a damaged
// length field; records are 11 bytes, so the damage is at 16 + 33 and at 33.
TEST(OdbTool, DamagedDatabasesAreReadUpToTheDamageCheckedAndSalvaged) {
  ToolDir tool;
  const std::string &dir = tool.path();
  DbTHandle *h = DbTOpen("t", 0);
  for (int i = 0; i < 5; ++i) {
    // A record takes 2 bytes of length, 2 of key length, 3 for a key such as k0 with its NUL and 4
    // of data, 11 in all. The damage offsets depend on this, so keys and values must keep their
    // lengths.
    std::string key = "k" + std::to_string(i), value = "val" + std::to_string(i);
    ASSERT_EQ(DbmTPutRecord(h, key.c_str(), value.data(), 4), 1);
    ASSERT_EQ(DbmPutRecord("u", key.c_str(), value.data(), 4), 1);
  }
  DbTClose(h);
  Bytes t = tool.raw("t"), u = tool.raw("u");
  // Three records of 11 bytes come before the damage, 33 bytes, with 16 more in front in the typed
  // table. Both bytes of the length field are overwritten, which makes it claim 65535 bytes in
  // files of 71 and 55.
  t[16 + 33] = t[16 + 34] = 0xff;
  u[33] = u[34] = 0xff;
  tool.writeRaw("t", t);
  tool.writeRaw("u", u);
  const std::string tPath = tool.db("t"), uPath = tool.db("u");
  // Status 4 marks damage even when the answer was found: k2 lies before the damage and is
  // printed, k4 lies behind it and counts as missing. Changes are refused, because a rewrite would
  // lose the records that cannot be reached.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // err: a line that standard error holds
  } cases[] = {
      {{"list", "t"}, 4, "k0\nk1\nk2\n",
       "ERROR: " + tPath + " is damaged at offset 49: only the 3 records before it were read\n"},
      {{"-u", "list", "u"}, 4, "k0\nk1\nk2\n",
       "ERROR: " + uPath + " is damaged at offset 33: only the 3 records before it were read\n"},
      {{"get", "t", "k2"}, 4, "val2", ""},
      {{"get", "t", "k4"}, 4, "", "odb: no key k4 in t\n"},
      {{"put", "t", "k9", "v"}, 4, "",
       "odb: " + tPath + " is damaged at offset 49: not changed (see 'odb check' and 'odb salvage')\n"},
      {{"-u", "delete", "u", "k0"}, 4, "",
       "odb: " + uPath + " is damaged at offset 33: not changed (see 'odb check' and 'odb salvage')\n"},
      {{"check", "t"}, 4,
       tPath + ": typed table damaged at offset 49 of 71 bytes: 3 records readable before it\n", ""},
      {{"-u", "check", "u"}, 4,
       uPath + ": untyped record file damaged at offset 33 of 55 bytes: 3 records readable before it\n", ""},
      {{"salvage", "t", dir + "/t2.odb"}, 0, "3 records of " + tPath + " written to " + dir + "/t2.odb\n", ""},
      {{"check", dir + "/t2.odb"}, 0, dir + "/t2.odb: typed table of 3 records, whole\n", ""},
      {{"salvage", "t", dir + "/t2.odb"}, 3, "", "ERROR: can't open file, " + dir + "/t2.odb: File exists\n"},
      {{"get", dir + "/t2.odb", "k1"}, 0, "val1", ""},
  };
  // The order matters towards the end: salvage creates t2.odb, check finds it whole, a second
  // salvage must refuse the existing file, and the last get reads the records it left.
  for (auto &c : cases) {
    c.args.insert(c.args.begin(), {"-C", dir});
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcResult r = odb(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    // An empty err is found in any output, so those cases demand nothing of standard error.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Neither the refused changes nor the salvage may touch the damaged files, which remain the sole
  // source of the data.
  EXPECT_EQ(tool.raw("t"), t);
  EXPECT_EQ(tool.raw("u"), u);
}

TEST(OdbTool, SpecialAndForeignFilesAreRefusedWithoutWaiting) {
  ToolDir tool;
  const std::string &dir = tool.path();
  opzz::test::MakeDirs(dir + "/db");
  // Opening a fifo for reading normally blocks until somebody opens it for writing, and nobody
  // does here.
  ASSERT_EQ(mkfifo(tool.db("fifo").c_str(), 0644), 0);
  opzz::test::MakeDirs(tool.db("dir"));
  // The link leads to a device that delivers bytes without end, so reading until the end of the
  // file would not finish. The type check has to look at the target, not at the link.
  ASSERT_EQ(symlink("/dev/zero", tool.db("dev").c_str()), 0);
  // Taken as an untyped file, the first two bytes h and e would be a length of 0x6568 = 25960 in a
  // file of 13 bytes.
  opzz::test::WriteFile(tool.db("text"), "hello, world\n");
  struct Case {
    std::string name;
    int status;
    std::string err;
  } cases[] = {
      {"fifo", 3, "odb: cannot read database " + tool.db("fifo") + ": not a regular file\n"},
      {"dir", 3, "odb: cannot read database " + tool.db("dir") + ": not a regular file\n"},
      {"dev", 3, "odb: cannot read database " + tool.db("dev") + ": not a regular file\n"},
      {"text", 5, "odb: " + tool.db("text") + " is not a record database: not read, not changed\n"},
  };
  for (const Case &c : cases) {
    // Puts in both layers are among the commands, as a store must refuse such a file rather than
    // replace it with a new database.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"list", c.name}, {"get", c.name, "k"}, {"put", c.name, "k", "v"},
          {"-u", "put", c.name, "k", "v"}, {"dump", c.name}}) {
      args.insert(args.begin(), {"-C", dir});
      SCOPED_TRACE(::testing::PrintToString(args));
      opzz::test::ProcOptions options;
      options.env = {"ODB_TOOL_DIR"};
      // A run that waits on the fifo or reads the device endlessly is ended after 20 seconds and
      // shows up as timedOut instead of hanging the test. The odb() helper sets no limit, hence
      // the direct call.
      options.timeoutSeconds = 20;
      std::vector<std::string> argv{opzz::test::BuiltProgram("odb")};
      argv.insert(argv.end(), args.begin(), args.end());
      ProcResult r = opzz::test::RunProgram(argv, options);
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
    }
  }
  // For check the finding is its result, so it goes to standard output; the status is still 5, as
  // for the commands that refused the file.
  ProcResult check = odb({"-C", dir, "check", "text"});
  EXPECT_EQ(check.status, 5);
  EXPECT_EQ(check.out, tool.db("text") + ": not a record database\n");
  // The two puts tried above must have left the foreign file as it was.
  EXPECT_EQ(opzz::test::ReadFile(tool.db("text")), "hello, world\n");
}

}  // namespace
