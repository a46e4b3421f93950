// Tests of the catalogue compiler nlscomp, run as a real program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Dbm/Dbm.h"
#include "Dbm/dbm_int.h"
#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "helpers.h"
#include "support/support.h"

namespace {

using opzz::test::ProcResult;
using opzz::test::RunProgram;
using opzz::test::TempDir;
using opzz::test::WriteFile;
using nlstest::Nlscomp;
using nlstest::NlscompTestClock;

// Runs the program once for --help, then once for each wrong command line. The usage text belongs
// on standard output with status 0, while a mistake goes to standard error with status 2 and
// leaves standard output empty.
TEST(Nlscomp, HelpAndUsage) {
  ProcResult help = RunProgram({Nlscomp(), "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: nlscomp compile"), std::string::npos) << help.out;
  // A wrong command line gets one line naming the mistake and the pointer to --help.
  struct Case {
    std::vector<std::string> args;
    // Only the part that differs between cases: the loop adds the "nlscomp: " prefix and the
    // --help pointer around it.
    std::string message;
  } cases[] = {
      {{}, "no command given"},
      {{"compile", "a"}, "compile needs TOOLDIR LANGUAGE NAME SOURCE"},
      {{"compile", "/t", "en_US", "Name", "src", "more"}, "extra operand 'more'"},
      {{"compile", "--bogus", "/t", "en_US", "Name", "src"}, "unknown option '--bogus'"},
      {{"compile", "--reference"}, "--reference needs a file"},
      {{"frobnicate", "a", "b", "c"}, "unknown command 'frobnicate'"},
      {{"-x"}, "unknown option '-x'"},
      {{"compile", "/tmp", "../x", "Name", "src"}, "LANGUAGE must be a plain name (no '/', not '.' or '..'), not '../x'"},
      {{"dump", "/tmp", "en_US", "a/b"}, "NAME must be a plain name (no '/', not '.' or '..'), not 'a/b'"},
      {{"dump", "/tmp", "en_US"}, "dump takes FILE.odb or TOOLDIR LANGUAGE NAME"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The argument vector starts with the program's own path, so the first case, with no
    // arguments, still runs as a one-element vector.
    std::vector<std::string> argv{Nlscomp()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcResult r = RunProgram(argv);
    EXPECT_EQ(r.status, 2);
    // Compared whole rather than searched, so a second diagnostic or a changed closing line fails
    // the case too.
    EXPECT_EQ(r.err, "nlscomp: " + c.message + "\nTry 'nlscomp --help' for more information.\n");
    EXPECT_EQ(r.out, "");
  }
}

// Pins down how a source line splits. Just one blank or tab after the key is consumed, so "25_4
// two" keeps one leading blank. Comment and empty lines give no record, the carriage return of the
// last line is dropped, and \x20 is how a text keeps a blank at its end.
TEST(Nlscomp, CompiledTextsAreFetchedAsWritten) {
  TempDir tool("nls");
  nlstest::CompileCatalogue(tool.path(), "de_DE", "Core",
                            "# comment line\n"
                            "\n"
                            "25_1 plain text\n"
                            "25_2\ttab separated\n"
                            "25_3 \\nnew\\tline\\\\ \\x41\\x20\n"
                            "25_4  two leading blanks stay one\n"
                            "25_5\n"
                            "key.with.dots  x\r\n");
  DbTHandle *db = DbTOpen((tool.path() + "/db/de_DE/Core.odb").c_str(), 0);
  ASSERT_NE(db, nullptr);
  struct Case {
    const char *key;
    const char *text;
  } cases[] = {
      {"25_1", "plain text"},
      {"25_2", "tab separated"},
      {"25_3", "\nnew\tline\\ A "},
      {"25_4", " two leading blanks stay one"},
      {"25_5", ""},
      {"key.with.dots", " x"},
  };
  // Key 25_5 has nothing after it and still becomes a record: its text is "" and its size 0 + 1 =
  // 1, the NUL alone.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    char *text = NlsFetchString(db, nullptr, NLS_FETCH_KEY, c.key);
    EXPECT_STREQ(text, c.text);
    // Each text is stored with its NUL.
    EXPECT_EQ(DbmTGetRecordSize(db, c.key), static_cast<int>(std::strlen(c.text)) + 1);
    // The pointers are compared, not the texts: a fetch may hand back the caller's key itself,
    // here a string literal, which must not go to PutMem. Any other result is released here.
    if (text != c.key)
      PutMem(text);
  }
  DbTClose(db);
  struct stat st;
  ASSERT_EQ(stat((tool.path() + "/db/de_DE/Core.odb").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // No staging file is left beside the catalogue.
  EXPECT_FALSE(opzz::test::FileExists(tool.path() + "/db/de_DE/Core.odb_new"));
}

TEST(Nlscomp, DumpRoundTrips) {
  TempDir tool("nls");
  // Written in the very form dump produces, or the comparison below would fail: blanks at the ends
  // as \x20, control bytes as named escapes or uppercase hexadecimal, UTF-8 bytes as they are, and
  // an empty text with the blank after its key. Another spelling, such as \x41 for A, would
  // compile but could not be expected back unchanged.
  const std::string source =
      "25_1 plain\n"
      "25_2 \\x20blank at both ends\\x20\n"
      "25_3 \\n\\t\\r\\\\ and \\x01\\x7F bytes\n"
      "25_4 \n"
      "30_5 Caract\xc3\xa8re %c\n";
  nlstest::CompileCatalogue(tool.path(), "fr_FR", "T", source);
  ProcResult dump = RunProgram({Nlscomp(), "dump", tool.path(), "fr_FR", "T"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out, source);

  // The dump compiles back to the same records; a dump by file path agrees.
  nlstest::CompileCatalogue(tool.path(), "fr_FR", "U", dump.out);
  // With a single operand dump takes a file path, with three it takes TOOLDIR LANGUAGE NAME. Both
  // forms must print the same text for the same records.
  ProcResult again = RunProgram({Nlscomp(), "dump", tool.path() + "/db/fr_FR/U.odb"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, source);

  // Compiling again replaces the catalogue rather than adding to it.
  nlstest::CompileCatalogue(tool.path(), "fr_FR", "T", "25_9 only\n");
  ProcResult replaced = RunProgram({Nlscomp(), "dump", tool.path(), "fr_FR", "T"});
  EXPECT_EQ(replaced.out, "25_9 only\n");

  // Standard input as the source.
  opzz::test::ProcOptions opts;
  // The source operand "-" in the command below stands for this input.
  opts.input = "1_1 from stdin\n";
  ProcResult fromStdin = RunProgram({Nlscomp(), "compile", tool.path(), "fr_FR", "S", "-"}, opts);
  ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_EQ(RunProgram({Nlscomp(), "dump", tool.path(), "fr_FR", "S"}).out, "1_1 from stdin\n");
}

TEST(Nlscomp, CompileWritesAWholeNewCatalogueOrNone) {
  TempDir tool("nls");
  const std::string file = tool / "db/en_US/C.odb";
  // An empty source gives a typed catalogue without records: its header alone.
  nlstest::CompileCatalogue(tool.path(), "en_US", "C", "# nothing yet\n");
  std::string header = opzz::test::ReadFile(file);
  ASSERT_EQ(header.size(), 16u);
  // c_str() ends the comparison at the first NUL, so this checks the seven-character mark at the
  // start of the header and not the bytes after it.
  EXPECT_EQ(std::string(header.c_str()), "TODBAA0");
  DbTHandle *h = DbTOpen(file.c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->type, DBT_TYPED);
  DbTClose(h);

  nlstest::CompileCatalogue(tool.path(), "en_US", "C", "25_1 old\n");
  const std::string before = opzz::test::ReadFile(file);
  // While the new catalogue cannot be written, the earlier one stays as it was.
  ASSERT_EQ(mkdir((file + "_new").c_str(), 0755), 0);
  WriteFile(file + "_new/keep", "x");
  WriteFile(tool / "src.txt", "25_1 new\n");
  // Ten tries, each reported, then the compile gives up.
  ProcResult r = RunProgram({NlscompTestClock(), "compile", tool.path(), "en_US", "C", tool / "src.txt"});
  EXPECT_EQ(r.status, 1);
  std::string tries;
  // The ten reports name the staging file, the final line the catalogue itself. Comparing the
  // whole text fixes the number of tries as well as the wording.
  for (int i = 0; i < 10; ++i) tries += "ERROR: can't open file, " + file + "_new\n";
  EXPECT_EQ(r.err, tries + "nlscomp: cannot write " + file + "\n");
  EXPECT_EQ(opzz::test::ReadFile(file), before);
}

// The tries of the compiler as built come a second apart: the test build alone shortens them.
TEST(Nlscomp, DatabaseTriesAreASecondApartOutsideTheTestBuild) { EXPECT_EQ(DbmRetrySeconds, 1.0); }

// A catalogue its compiler cannot read (kept private by another user) is still replaced
// whole: the compile needs none of its records.
TEST(Nlscomp, CompileReplacesACatalogueItCannotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the catalogue to another user";
  TempDir tool("nls");
  const std::string file = tool / "db/en_US/C.odb";
  nlstest::CompileCatalogue(tool.path(), "en_US", "C", "25_1 old\n");
  // The other user needs search permission along the whole path and write permission in db/en_US.
  // Putting a new file in place of an old one depends on the directory's permissions, not on those
  // of the old file.
  for (const std::string &dir : {tool.path(), tool / "db", tool / "db/en_US"})
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  // With mode 0600 and root as owner, user 65534 can neither read nor write the old catalogue.
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  WriteFile(tool / "src.txt", "25_1 new\n", 0644);
  // Its ten tries to read the catalogue first come a millisecond apart.
  const std::string program = NlscompTestClock();
  opzz::test::ChildOptions options;
  options.timeoutSeconds = 0;
  opzz::test::ChildResult r = opzz::test::RunInChild("", [&] {
    // The group must change first: once setuid has given up root, setgid would no longer be
    // permitted.
    if (setgid(65534) != 0 || setuid(65534) != 0)
      return 2;
    execl(program.c_str(), program.c_str(), "compile", tool.path().c_str(), "en_US", "C",
          (tool / "src.txt").c_str(), static_cast<char *>(nullptr));
    // execl returns only on failure. This value, like the 2 above, makes the status check below
    // fail instead of letting a child that never ran the compiler pass.
    return 3;
  }, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(RunProgram({Nlscomp(), "dump", file}).out, "25_1 new\n");
}

TEST(Nlscomp, BadSourcesAreRefusedWithTheirLines) {
  struct Case {
    std::string source;
    const char *message;
  } cases[] = {
      {"25_1 ok\n bad\n", ":2: line begins with a blank"},
      {"25_1 ok\n25_1 again\n", ":2: key 25_1 given twice"},
      {"25_1 end\\\n", ":1: backslash at the end"},
      {"25_1 \\q\n", ":1: unknown escape \\q"},
      {"25_1 \\x4\n", ":1: \\x needs two hexadecimal digits"},
      {"25_1 " + std::string(70000, 'y') + "\n", ":1: text too long"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh directory for each case, so that a catalogue found afterwards could only come from
    // this compile.
    TempDir tool("nls");
    WriteFile(tool / "src.txt", c.source);
    ProcResult r = RunProgram({Nlscomp(), "compile", tool.path(), "en_US", "X", tool / "src.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(opzz::test::FileExists(tool / "db/en_US/X.odb"));
  }
  TempDir tool("nls");
  // A source or catalogue that does not exist ends with status 1, the status of failed work, not
  // the 2 of a wrong command line.
  ProcResult missing = RunProgram({Nlscomp(), "compile", tool.path(), "en_US", "X", tool / "absent"});
  EXPECT_EQ(missing.status, 1);
  ProcResult noFile = RunProgram({Nlscomp(), "dump", tool / "absent.odb"});
  EXPECT_EQ(noFile.status, 1);
}

} // namespace

namespace {

// Compiles a French source against an English catalogue of the same name; the result.
ProcResult compileAgainstEnglish(TempDir &tool, const std::string &english, const std::string &french,
                                 const std::vector<std::string> &options = {}) {
  // The English catalogue must be there before the French compile starts. It has the same NAME,
  // "C", under en_US, which is how the compiler finds it as the reference without being given
  // --reference.
  nlstest::CompileCatalogue(tool.path(), "en_US", "C", english);
  WriteFile(tool / "fr.txt", french);
  std::vector<std::string> argv{Nlscomp(), "compile"};
  argv.insert(argv.end(), options.begin(), options.end());
  // Options go between the command word and the four operands.
  argv.insert(argv.end(), {tool.path(), "fr_FR", "C", tool / "fr.txt"});
  return RunProgram(argv);
}

TEST(Nlscomp, TranslationsMustReadTheArgumentsOfTheEnglishText) {
  // Texts are compared by the argument types they read, in argument order. So "%2$s et %1$s"
  // matches "%s and %s", %% reads nothing, %hd and %c count as int because variadic arguments are
  // promoted, and the * of "%*d" reads an int of its own. Among the numbers, 4294967297 is 2^32 +
  // 1, which would wrap to 1 in 32 bits, and 2147483648 is one past the largest int, while
  // 2147483647 still fits and passes.
  struct Case {
    std::string english, french;
    std::string reads;  // "" when the translation passes, else "<french's> where <english's>"
  } cases[] = {
      {"%i of %i done", "%i sur %i faits", ""},
      {"%5.2f inches", "%.1f pouces", ""},
      {"%d%% done", "%d %% fait", ""},
      {"%s and %s", "%2$s et %1$s", ""},
      {"%hd or %c", "%d ou %i", ""},
      {"%i items", "%s articles", "char * where \"%i items\" reads int"},
      {"%s: %i", "%i : %s", "int, char * where \"%s: %i\" reads char *, int"},
      {"%ld bytes", "%d octets", "int where \"%ld bytes\" reads long"},
      {"%*d", "%d", "int where \"%*d\" reads int, int"},
      {"Name %s", "Nom", "nothing where \"Name %s\" reads char *"},
      {"plain", "%s", "char * where \"plain\" reads nothing"},
      {"%s", "%1$s %3$s", "invalid directive where \"%s\" reads char *"},
      // Numbers printf refuses: positions past NL_ARGMAX or past an int, widths past an int.
      {"%s", "%4294967297$s", "invalid directive where \"%s\" reads char *"},
      {"%s", "%4097$s", "invalid directive where \"%s\" reads char *"},
      {"%s", "%99999999999999999999$s", "invalid directive where \"%s\" reads char *"},
      {"%d", "%1$*4294967297$d", "invalid directive where \"%d\" reads int"},
      {"%d", "%99999999999d", "invalid directive where \"%d\" reads int"},
      {"%s", "%1$.2147483648s", "invalid directive where \"%s\" reads char *"},
      {"%d", "%2147483647d", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.french);
    TempDir tool("nls");
    // Key 25_1 is in both sources and reads no arguments, so it adds no message. The pair under
    // test comes second, hence the ":2:" expected below.
    ProcResult r = compileAgainstEnglish(tool, "25_1 x\n25_2 " + c.english + "\n", "25_1 y\n25_2 " + c.french + "\n");
    if (c.reads.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    // The / operator binds tighter than +, so the path is joined before the message is put
    // together around it.
    EXPECT_EQ(r.err, "nlscomp: " + tool / "fr.txt" + ":2: 25_2: conversions differ from the reference: \"" +
                         c.french + "\" reads " + c.reads + "\n");
    EXPECT_FALSE(opzz::test::FileExists(tool / "db/fr_FR/C.odb"));
  }
}

TEST(Nlscomp, KeysMissingFromATranslationAreWarningsOrWithStrictErrors) {
  const std::string english = "25_1 One\n25_2 Two\n25_3 Three %s\n30_1 Other\n";
  const std::string french = "# only some\n25_2 Deux\n\n25_3 Trois %i\n";
  {
    TempDir tool("nls");
    ProcResult r = compileAgainstEnglish(tool, english, french);
    EXPECT_EQ(r.status, 1);
    const std::string src = tool / "fr.txt";
    EXPECT_EQ(r.err, "nlscomp: " + src + ":4: 25_3: conversions differ from the reference: \"Trois %i\" "
                     "reads int where \"Three %s\" reads char *\n"
                     "nlscomp: " + src + ": warning: 25_1 of the reference is missing\n"
                     "nlscomp: " + src + ": warning: 30_1 of the reference is missing\n");
  }
  // The same sources both ways: --strict drops the "warning: " prefix, turns status 0 into 1 and
  // keeps the catalogue from being written.
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "--strict" : "warnings");
    TempDir tool("nls");
    ProcResult r = compileAgainstEnglish(tool, english, "25_2 Deux\n25_3 Trois %s\n",
                                         strict ? std::vector<std::string>{"--strict"} : std::vector<std::string>{});
    const std::string src = tool / "fr.txt";
    const std::string kind = strict ? "" : "warning: ";
    EXPECT_EQ(r.err, "nlscomp: " + src + ": " + kind + "25_1 of the reference is missing\n"
                     "nlscomp: " + src + ": " + kind + "30_1 of the reference is missing\n");
    EXPECT_EQ(r.status, strict ? 1 : 0);
    EXPECT_EQ(opzz::test::FileExists(tool / "db/fr_FR/C.odb"), !strict);
  }
}

TEST(Nlscomp, OnlyTheCoreCatalogueLeavesTheLanguageTableToEnglish) {
  // Both runs lack 999_1 in the French source and both use --strict, so the catalogue's name alone
  // decides whether the missing key is an error.
  const std::string english = "1_1 Yes\n999_1 en_US = en_US C \\nDefault en_US \\n\n";
  struct Case {
    std::string name;
    bool reported;
  } cases[] = {{"CoreString", false}, {"QueueMenu", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tool("nls");
    nlstest::CompileCatalogue(tool.path(), "en_US", c.name, english);
    WriteFile(tool / "fr.txt", "1_1 Oui\n");
    ProcResult r = RunProgram({Nlscomp(), "compile", "--strict", tool.path(), "fr_FR", c.name, tool / "fr.txt"});
    EXPECT_EQ(r.status, c.reported ? 1 : 0);
    EXPECT_EQ(r.err, c.reported ? "nlscomp: " + tool / "fr.txt" + ": 999_1 of the reference is missing\n" : "");
  }
}

// The reference is given first as a text source, then as a compiled .odb file, and finally as a
// file that does not exist.
TEST(Nlscomp, AGivenReferenceIsASourceOrACatalogue) {
  TempDir tool("nls");
  WriteFile(tool / "ref.txt", "1_1 %s copied\n1_2 done\n");
  WriteFile(tool / "de.txt", "1_1 %i kopiert\n");
  ProcResult bySource = RunProgram({Nlscomp(), "compile", "--reference", tool / "ref.txt", tool.path(),
                                    "de_DE", "M", tool / "de.txt"});
  EXPECT_EQ(bySource.status, 1);
  EXPECT_EQ(bySource.err, "nlscomp: " + tool / "de.txt" + ":1: 1_1: conversions differ from the reference: "
                          "\"%i kopiert\" reads int where \"%s copied\" reads char *\n"
                          "nlscomp: " + tool / "de.txt" + ": warning: 1_2 of the reference is missing\n");
  // This reference has no 1_2, unlike ref.txt, so the one-line German source is complete and
  // passes even with --strict.
  nlstest::CompileCatalogue(tool.path(), "en_GB", "Ref", "1_1 %s copied\n");
  WriteFile(tool / "de.txt", "1_1 %s kopiert\n");
  ProcResult byCatalogue = RunProgram({Nlscomp(), "compile", "--strict", "--reference",
                                       tool / "db/en_GB/Ref.odb", tool.path(), "de_DE", "M", tool / "de.txt"});
  EXPECT_EQ(byCatalogue.status, 0) << byCatalogue.err;
  EXPECT_EQ(byCatalogue.err, "");
  // A reference named on the command line has to be readable. The source itself is good, as the
  // compile just before shows, so the failure comes from the reference alone.
  ProcResult noReference = RunProgram({Nlscomp(), "compile", "--reference", tool / "none.txt", tool.path(),
                                       "de_DE", "M", tool / "de.txt"});
  EXPECT_EQ(noReference.status, 1);
  EXPECT_EQ(noReference.err, "nlscomp: cannot read " + tool / "none.txt" + ": No such file or directory\n");
}

TEST(Nlscomp, DumpFailsOnAnythingButAWholeCatalogue) {
  TempDir tool("nls");
  nlstest::CompileCatalogue(tool.path(), "en_US", "C", "1_1 one\n1_2 two\n1_3 three\n");
  const std::string whole = tool / "db/en_US/C.odb";
  // The second record's length (after the 16-byte header and the 12-byte first record)
  // made larger than the rest of the file.
  std::string bytes = opzz::test::ReadFile(whole);
  // Guards the layout that the next step relies on. The explicit length 2 is needed because the
  // literal begins with a NUL, which would otherwise end the string at once.
  ASSERT_EQ(bytes.substr(16, 2), std::string("\0\x0a", 2));  // 10 bytes follow it
  // Offset 28 is 16 + 12, the high byte of the second record's length: 0x000a becomes 0x7f0a, or
  // 32522 bytes, far more than the file holds.
  bytes[28] = '\x7f';
  WriteFile(tool / "damaged.odb", bytes);
  WriteFile(tool / "text.odb", "a text file, no catalogue\n");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so dump
  // has to refuse it by its kind.
  ASSERT_EQ(mkfifo((tool / "fifo.odb").c_str(), 0644), 0);
  struct Case {
    std::string path, out, err;
  } cases[] = {
      {tool / "text.odb", "", "nlscomp: cannot read " + tool / "text.odb" + ": not a record database\n"},
      {tool / "fifo.odb", "", "nlscomp: cannot read " + tool / "fifo.odb" + ": not a regular file\n"},
      {tool / "damaged.odb", "1_1 one\n",
       "ERROR: " + tool / "damaged.odb" + " is damaged at offset 28: only the 1 records before it were read\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    opzz::test::ProcOptions options;
    // Turns a dump that hangs into a failed case instead of a stalled test run.
    options.timeoutSeconds = 20;
    ProcResult r = RunProgram({Nlscomp(), "dump", c.path}, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    // For the damaged file the record before the damage is still printed, yet the status stays 1,
    // so a caller must look at the status and not just at the output.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // The undamaged file dumps in full, which ties the failure above to the one changed byte.
  ProcResult ok = RunProgram({Nlscomp(), "dump", whole});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "1_1 one\n1_2 two\n1_3 three\n");
}

TEST(Nlscomp, SourcesThatAreNoRegularFilesAreRefusedWithoutWaiting) {
  TempDir tool("nls");
  ASSERT_EQ(mkfifo((tool / "fifo").c_str(), 0644), 0);
  opzz::test::MakeDirs(tool / "dir");
  // The length 11 is given because the text holds a NUL after its second byte; without it the file
  // would end there.
  WriteFile(tool / "junk", std::string("\x01\x02\0 binary\n", 11));
  struct Case {
    std::string path, err;
  } cases[] = {
      {tool / "fifo", "nlscomp: cannot read " + tool / "fifo" + ": not a regular file\n"},
      {tool / "dir", "nlscomp: cannot read " + tool / "dir" + ": not a regular file\n"},
      {"/dev/zero", "nlscomp: cannot read /dev/zero: not a regular file\n"},
      // Neither a catalogue nor a source.
      {tool / "junk", "nlscomp: " + tool / "junk" + ":1: key holds a control character\n"},
  };
  for (const Case &c : cases) {
    for (bool asReference : {false, true}) {
      SCOPED_TRACE(c.path + (asReference ? " as the reference" : " as the source"));
      WriteFile(tool / "ok.txt", "1_1 fine\n");
      std::vector<std::string> argv{Nlscomp(), "compile"};
      if (asReference) argv.insert(argv.end(), {"--reference", c.path});
      // When the path under test is the reference, the source is a valid one, so the refusal can
      // only be about the reference.
      argv.insert(argv.end(), {tool.path(), "xx_XX", "N", asReference ? tool / "ok.txt" : c.path});
      opzz::test::ProcOptions options;
      options.timeoutSeconds = 20;
      ProcResult r = RunProgram(argv, options);
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.status, 1);
      // Compares the first line alone. If there is no newline, npos + 1 wraps to 0 and the empty
      // string fails the comparison.
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
      EXPECT_FALSE(opzz::test::FileExists(tool / "db/xx_XX/N.odb"));
    }
  }
}

}  // namespace
