// Typed record tables: format, operations, reloads and faults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "Dbm/Dbm.h"
#include "Dbm/dbm_int.h"
#include "MemMgr/MemMgr.h"
#include "dbm_test_util.h"
#include "utils/utils.h"

using namespace dbmtest;

namespace {

// A handle on a file that does not exist has no image and no format yet; the first store settles
// both. The 25 bytes are the 16-byte header and a record of 2 + 2 + 2 + 3.
TEST(TypedTable, FirstStoreWritesTypedFileWithHeader) {
  ToolDir tool;
  DbTHandle *h = DbTOpen("fresh", 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->pImage, nullptr);
  EXPECT_EQ(h->type, DBT_NEW);
  ASSERT_EQ(DbmTPutRecord(h, "k", "abc", 3), 1);
  Bytes file = tool.raw("fresh");
  ASSERT_EQ(file.size(), 25u);
  // Only the first eight bytes are compared, since the filler after the NUL comes from rand().
  EXPECT_EQ(std::string(reinterpret_cast<char *>(file.data()), 8), std::string("TODBAA1\0", 8));
  // Big-endian L and K, then the key and the data chained each by itself.
  Bytes rec(file.begin() + 16, file.end());
  // L is 7: two bytes for K, two for the key with its NUL and three for the data. Chaining XORs
  // each byte with the one after it and keeps the last, so "abc" becomes 0x61^0x62 = 0x03,
  // 0x62^0x63 = 0x01 and 0x63.
  EXPECT_EQ(rec, (Bytes{0x00, 0x07, 0x00, 0x02, 0x6b, 0x00, 0x03, 0x01, 0x63}));
  char buf[8] = {};
  EXPECT_EQ(DbmTGetRecord(h, "k", buf), 3);
  EXPECT_STREQ(buf, "abc");
  DbTClose(h);
}

// High byte first. Just the low 16 bits are kept, so 65536 would come out as 0.
Bytes BE(unsigned v) { return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v & 0xff)}; }

// One record of the typed format: big-endian lengths, key and data chained separately.
Bytes TypedRecord(const std::string &key, const std::string &data) {
  // The NUL belongs to the key and must be there before chaining and before the lengths are taken.
  // L counts the two bytes of K but not its own two: for "b" and "2" it is 2 + 2 + 1 = 5.
  Bytes k = ToBytes(key), d = ToBytes(data);
  k.push_back(0);
  DbmChain(k.data(), int(k.size()));
  DbmChain(d.data(), int(d.size()));
  return Concat({BE(unsigned(k.size() + d.size() + 2)), BE(unsigned(k.size())), k, d});
}

// The count is given as text and may have at most nine digits, so that its NUL still falls within
// the 16 bytes. With "3" the digit is byte 6, the NUL byte 7, and bytes 8 to 15 keep the filler,
// which is not zero and so cannot pass for the end of the text.
Bytes TypedHeader(const std::string &count) {
  Bytes h = ToBytes("TODBAA" + count);
  h.resize(16, 0x5a);
  h[6 + count.size()] = 0;
  return h;
}

// The text is copied before the list goes back through PutMem. A table without keys gives no list
// at all, which shows as "(null)".
std::string keys(DbTHandle *h) {
  char *p = DbmTGetRecordList(h, ",", ",");
  std::string s = p ? p : "(null)";
  PutMem(p);
  return s;
}

// Asks for the size first and takes one byte more, so there is a buffer even for size 0. An absent
// key gives "", because both calls then return 0, and data with NULs comes back whole.
std::string fetch(DbTHandle *h, const char *key) {
  int n = DbmTGetRecordSize(h, key);
  std::string buf(size_t(n) + 1, '\0');
  EXPECT_EQ(DbmTGetRecord(h, key, buf.data()), n) << key;
  buf.resize(size_t(n));
  return buf;
}

// Header of a typed file as far as it is defined: magic, count digits, NUL.
std::string headerText(const Bytes &file) {
  // The string ends at the NUL after the digits, so the random filler stays out of comparisons. A
  // file shorter than a header gives "".
  return file.size() < 16 ? "" : std::string(reinterpret_cast<const char *>(file.data()));
}

// Closes the table at the end of its scope, and the conversion lets it be passed to the Dbm calls
// directly. It must not be copied, as both copies would close the same table.
struct Handle {
  DbTHandle *h;
  explicit Handle(const char *name, int flags = 0) : h(DbTOpen(name, flags)) {}
  ~Handle() { DbTClose(h); }
  DbTHandle *operator->() const { return h; }
  operator DbTHandle *() const { return h; }
};

TEST(TypedTable, EmptyFileOpensAsNewTableWithHeader) {
  ToolDir tool;
  tool.writeRaw("empty", {});
  Handle h("empty");
  // Unlike an absent file, an empty one gets an image at once, just a header with count 0, yet it
  // still counts as new because no record has settled the format.
  ASSERT_NE(h->pImage, nullptr);
  EXPECT_EQ(h->type, DBT_NEW);
  EXPECT_EQ(h->length, 16);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(h->pImage)), "TODBAA0");
  EXPECT_EQ(keys(h), "(null)");
  char buf[4];
  EXPECT_EQ(DbmTGetRecord(h, "k", buf), 0);
}

TEST(TypedTable, NullArgumentsAndAbsentFile) {
  ToolDir tool;
  EXPECT_EQ(DbTOpen(nullptr, 0), nullptr);
  Handle h("absent");
  char buf[4];
  char *pb = buf;
  EXPECT_EQ(DbmTGetRecord(h, "k", buf), 0);
  EXPECT_EQ(DbmTGetRecordV(h, "k", &pb, 4), 0);
  EXPECT_EQ(DbmTGetRecordSize(h, "k"), 0);
  EXPECT_EQ(DbmTDeleteRecord(h, "k"), 0);
  EXPECT_EQ(DbmTGetRecordList(h, ",", ","), nullptr);
  EXPECT_EQ(DbmTGetDbLinkList(h, ""), nullptr);
  EXPECT_EQ(DbmTCopyRecord(h, "k", "j"), 0);
  // The handle and the key are good here; data of length 0 is refused by itself.
  EXPECT_EQ(DbmTPutRecord(h, "k", "d", 0), 0);
  EXPECT_EQ(DbmTPutRecord(h, nullptr, "d", 1), 0);
  EXPECT_EQ(DbmTPutRecord(nullptr, "k", "d", 1), 0);
  EXPECT_EQ(DbmTGetRecord(nullptr, "k", buf), 0);
  EXPECT_EQ(DbmTArchiveDb(nullptr), 0);
  // None of the refused or fruitless calls may create the file as a side effect.
  EXPECT_FALSE(opzz::test::FileExists(tool.db("absent")));
  DbTClose(nullptr);
}

TEST(TypedTable, HeaderCountIsCutAfterNineDigits) {
  ToolDir tool;
  Handle h("count");
  // A store comes first because UpdateHeader writes into the image, which an absent file does not
  // have.
  ASSERT_EQ(DbmTPutRecord(h, "k", "v", 1), 1);
  // Six letters of magic, nine digits and the NUL fill the 16 bytes exactly, so a tenth digit is
  // dropped: 1234567890 is written as 123456789.
  struct Case {
    int count;
    const char *text;
  } cases[] = {{0, "TODBAA0"}, {7, "TODBAA7"}, {123456789, "TODBAA123456789"},
               {1234567890, "TODBAA123456789"}};
  for (auto &c : cases) {
    h->count = c.count;
    UpdateHeader(h);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(h->pImage)), c.text);
  }
}

TEST(TypedTable, HeaderFillerIsTheLowByteOfSuccessiveRandValues) {
  ToolDir tool;
  Handle h("filler", DBT_NO_ARCHIVE);
  ASSERT_EQ(DbmTPutRecord(h, "k", "v", 1), 1);
  struct Case {
    int count;
    std::string digits;
    unsigned seed;
  } cases[] = {{1, "1", 7}, {4711, "4711", 99}, {12345678, "12345678", 3},
               {123456789, "123456789", 5}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.count);
    Bytes want = ToBytes("TODBAA" + c.digits);
    want.push_back(0);
    // The seed is set twice: here to work out the expected filler, and again right before the
    // archive so that it draws the same values. A call of rand() between the second srand and the
    // filler would shift them all. Count 1 leaves eight filler bytes, while nine digits leave
    // none.
    srand(c.seed);
    while (want.size() < 16) want.push_back(static_cast<unsigned char>(rand() & 0xff));
    // The count is forced to choose the number of digits; the table still holds a single record,
    // as the bytes after the header show.
    h->count = c.count;
    srand(c.seed);
    ASSERT_EQ(DbmTArchiveDb(h), 1);
    Bytes file = tool.raw("filler");
    ASSERT_GE(file.size(), 16u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 16), want);
    EXPECT_EQ(Bytes(file.begin() + 16, file.end()), TypedRecord("k", "v"));
  }
}

TEST(TypedTable, StoreReplacesMovesToEndAndKeepsCount) {
  ToolDir tool;
  Handle h("t");
  for (const char *k : {"a", "b", "c"}) ASSERT_EQ(DbmTPutRecord(h, k, k, 1), 1);
  EXPECT_EQ(h->count, 3);
  // A replacement takes the old record out and puts the new one at the end, so a moves behind c
  // while the count stays at 3.
  ASSERT_EQ(DbmTPutRecord(h, "a", "again", 5), 1);
  EXPECT_EQ(h->count, 3);
  EXPECT_EQ(keys(h), ",b,c,a,");
  Bytes file = tool.raw("t");
  EXPECT_EQ(headerText(file), "TODBAA3");
  EXPECT_EQ(Bytes(file.begin() + 16, file.end()),
            Concat({TypedRecord("b", "b"), TypedRecord("c", "c"), TypedRecord("a", "again")}));
  // Another handle reads what was archived.
  Handle other("t");
  EXPECT_EQ(fetch(other, "a"), "again");
  EXPECT_EQ(other->count, 3);
}

TEST(TypedTable, DeletesKeepHeaderAndCloseGaps) {
  ToolDir tool;
  // x is both a whole key and a prefix of xz: the delete by key must leave xz alone, and the later
  // delete by prefix must take it.
  tool.writeRaw("t", Concat({TypedHeader("3"), TypedRecord("x", "1"), TypedRecord("y", "2"),
                             TypedRecord("xz", "3")}));
  Handle h("t");
  ASSERT_EQ(h->type, DBT_TYPED);
  EXPECT_EQ(h->count, 3);
  Bytes before = tool.raw("t");
  EXPECT_EQ(DbmTDeleteRecord(h, "nope"), 0);
  EXPECT_EQ(tool.raw("t"), before) << "nothing written";
  EXPECT_EQ(DbmTDeleteRecord(h, "x"), 1);
  Bytes file = tool.raw("t");
  EXPECT_EQ(headerText(file), "TODBAA2");
  EXPECT_EQ(Bytes(file.begin() + 16, file.end()), Concat({TypedRecord("y", "2"), TypedRecord("xz", "3")}));
  // A prefix that matches nothing still counts as done and gives 1. An empty prefix, which would
  // match every key, is refused with 0 and removes nothing.
  EXPECT_EQ(DbmTDeleteRecords(h, "q"), 1);
  EXPECT_EQ(DbmTDeleteRecords(h, ""), 0);
  EXPECT_EQ(DbmTDeleteRecords(h, "x"), 1);
  EXPECT_EQ(keys(h), ",y,");
  file = tool.raw("t");
  EXPECT_EQ(headerText(file), "TODBAA1");
  EXPECT_EQ(file.size(), 16 + TypedRecord("y", "2").size());
}

TEST(TypedTable, UntypedFileKeepsItsFormat) {
  ToolDir tool;
  ASSERT_EQ(DbmPutRecord("u", "a", "1", 1), 1);
  ASSERT_EQ(DbmPutRecord("u", "b", "2", 1), 1);
  {
    Handle h("u");
    ASSERT_EQ(h->type, DBT_UNTYPED);
    EXPECT_EQ(h->swap, 0);
    EXPECT_EQ(fetch(h, "b"), "2");
    ASSERT_EQ(DbmTPutRecord(h, "c", "three", 5), 1);
    ASSERT_EQ(DbmTDeleteRecord(h, "a"), 1);  // the first record, at offset 0
    // The untyped format has no header to hold a count, and h->count stays 0 although records are
    // present.
    EXPECT_EQ(h->count, 0);
  }
  EXPECT_EQ(tool.raw("u"), Concat({UntypedRecord("b", "2"), UntypedRecord("c", "three")}));
  // And the untyped layer reads it back.
  char buf[8] = {};
  EXPECT_EQ(DbmGetRecord("u", "c", buf), 5);
  EXPECT_STREQ(buf, "three");
  Handle h("u");
  ASSERT_EQ(DbmTDeleteRecords(h, "b"), 1);
  ASSERT_EQ(DbmTDeleteRecords(h, "c"), 1);
  // With its last record gone an untyped file is empty, having no header to keep. The open handle
  // still remembers the format, so the next store writes an untyped record; a handle opened on the
  // empty file would take it as new.
  EXPECT_TRUE(tool.raw("u").empty());
  ASSERT_EQ(DbmTPutRecord(h, "d", "4", 1), 1);
  EXPECT_EQ(tool.raw("u"), UntypedRecord("d", "4"));
}

TEST(TypedTable, NoArchiveFlagHoldsChangesUntilArchive) {
  ToolDir tool;
  tool.writeRaw("t", Concat({TypedHeader("1"), TypedRecord("a", "1")}));
  Bytes before = tool.raw("t");
  Handle h("t", DBT_NO_ARCHIVE);
  EXPECT_EQ(DbmTPutRecord(h, "b", "2", 1), 1);
  EXPECT_EQ(DbmTDeleteRecord(h, "a"), 1);
  // Both changes are in the image alone until the explicit archive below.
  EXPECT_EQ(tool.raw("t"), before);
  EXPECT_EQ(keys(h), ",b,") << "the held-back changes are not lost to a reload";
  EXPECT_EQ(DbmTArchiveDb(h), 1);
  Bytes file = tool.raw("t");
  EXPECT_EQ(headerText(file), "TODBAA1");
  EXPECT_EQ(Bytes(file.begin() + 16, file.end()), TypedRecord("b", "2"));
}

TEST(TypedTable, NoArchiveOnEmptyFileKeepsStoredRecords) {
  ToolDir tool;
  tool.writeRaw("e", {});
  Handle h("e", DBT_NO_ARCHIVE);
  ASSERT_EQ(DbmTPutRecord(h, "k", "v", 1), 1);
  ASSERT_EQ(DbmTPutRecord(h, "j", "w", 1), 1);
  // The second store must build on the image that holds k. Reading the file again, which is still
  // empty, would lose that record.
  EXPECT_EQ(keys(h), ",k,j,");
  EXPECT_TRUE(tool.raw("e").empty());
  ASSERT_EQ(DbmTArchiveDb(h), 1);
  EXPECT_EQ(headerText(tool.raw("e")), "TODBAA2");
}

TEST(TypedTable, GetRecordVReplacesTooSmallBuffer) {
  ToolDir tool;
  Handle h("t");
  ASSERT_EQ(DbmTPutRecord(h, "k", "12345", 5), 1);
  // Exactly as long as the data: no room for a closing NUL is asked for, so the caller's buffer is
  // used.
  char mine[5] = {};
  char *p = mine;
  EXPECT_EQ(DbmTGetRecordV(h, "k", &p, 5), 5);
  EXPECT_EQ(p, mine);
  EXPECT_EQ(std::string(mine, 5), "12345");
  char small[4] = {'x', 'x', 'x', 'x'};
  p = small;
  // Four bytes are too few for five, so p is pointed at a new buffer and the old one is left
  // untouched. The caller then has to give the new buffer back with PutMem.
  EXPECT_EQ(DbmTGetRecordV(h, "k", &p, 4), 5);
  ASSERT_NE(p, small);
  EXPECT_EQ(std::string(small, 4), "xxxx");
  EXPECT_STREQ(p, "12345") << "a fresh zero-filled pool buffer";
  PutMem(p);
}

TEST(TypedTable, KeyListsByWords) {
  ToolDir tool;
  Handle h("t");
  for (const char *k : {"abc", "b", "xy"}) ASSERT_EQ(DbmTPutRecord(h, k, "v", 1), 1);
  // A key is listed when it begins with one of the words: ",,b," finds b but not abc, which only
  // contains it. Empty words are skipped and so do not match every key.
  struct Case {
    const char *words, *want;
  } cases[] = {{"ab,x", ",abc,xy,"}, {",,b,", ",b,"}, {"q", "(null)"}, {"", "(null)"}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.words);
    char *p = DbmTGetRecordListS(h, c.words, ",", ",");
    EXPECT_EQ(std::string(p ? p : "(null)"), c.want);
    PutMem(p);
  }
  EXPECT_EQ(DbmTGetRecordList(h, ",", nullptr), nullptr);
  // The word scan puts the shared tokenizer's szTokenIn back as the caller had it.
  SetTokenBuf("outer scan");
  const char *pSaved = szTokenIn;
  PutMem(DbmTGetRecordListS(h, "ab,x", ",", ","));
  // The pointer itself is compared, not the text, so a scan that the caller has under way goes on
  // at the same place.
  EXPECT_EQ(szTokenIn, pSaved);
}

TEST(TypedTable, LinkListAndCopy) {
  ToolDir tool;
  for (const char *name : {"typed", "untyped"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "untyped") {
      // A record stored through the untyped layer first settles the format; without it the new
      // table would become a typed one.
      ASSERT_EQ(DbmPutRecord(name, "seed", "s", 1), 1);
    }
    Handle h(name);
    ASSERT_EQ(DbmTPutRecord(h, "m_1", "one", 3), 1);
    ASSERT_EQ(DbmTPutRecord(h, "other", "o", 1), 1);
    ASSERT_EQ(DbmTCopyRecord(h, "m_1", "m_2"), 1);
    EXPECT_EQ(DbmTCopyRecord(h, "none", "m_3"), 0);
    DbLink *l = DbmTGetDbLinkList(h, "m_");
    ASSERT_NE(l, nullptr);
    ASSERT_NE(l->next, nullptr);
    EXPECT_EQ(l->next->next, nullptr);
    EXPECT_STREQ(l->key, "m_1");
    EXPECT_STREQ(l->next->key, "m_2");
    // The data follows its key directly in one buffer: "m_2" and its NUL take four bytes. It has
    // no terminator to rely on, so len says where it ends.
    EXPECT_EQ(l->next->data, l->next->key + 4);
    EXPECT_EQ(std::string(l->next->data, size_t(l->next->len)), "one");
    DbmFreeDbLinkList(l);
  }
}

TEST(TypedTable, RefusesRecordsTheFormatCannotHold) {
  ToolDir tool;
  std::string longKey(size_t(DBT_MAX_KEY), 'k');          // with its NUL one too many
  // DBT_MAX_KEY counts the NUL, so the longest usable key has one character less.
  std::string okKey(size_t(DBT_MAX_KEY) - 1, 'k');
  std::string typedMax(65535 - 2 - 2, 'd');                // key "k": L = 65535
  std::string untypedMax(size_t(DBM_MAX_BODY) - 2 - 2, 'd');
  Handle t("t");
  EXPECT_EQ(DbmTPutRecord(t, longKey.c_str(), "v", 1), 0);
  EXPECT_EQ(DbmTPutRecord(t, "", "v", 1), 0);
  // One byte more would need L = 65536, which 16 bits cannot hold. Reading that byte stays within
  // the string, because std::string keeps a NUL behind its contents.
  EXPECT_EQ(DbmTPutRecord(t, "k", typedMax.data(), int(typedMax.size()) + 1), 0);
  EXPECT_FALSE(opzz::test::FileExists(tool.db("t")));
  ASSERT_EQ(DbmTPutRecord(t, okKey.c_str(), "v", 1), 1);
  ASSERT_EQ(DbmTPutRecord(t, "k", typedMax.data(), int(typedMax.size())), 1);
  EXPECT_EQ(fetch(t, okKey.c_str()), "v");
  EXPECT_EQ(fetch(t, "k"), typedMax);

  ASSERT_EQ(DbmPutRecord("u", "seed", "s", 1), 1);
  Handle u("u");
  // The same step over the limit for the untyped format, whose body holds two bytes of key length
  // and two of key before the data.
  EXPECT_EQ(DbmTPutRecord(u, "k", untypedMax.data(), int(untypedMax.size()) + 1), 0);
  ASSERT_EQ(DbmTPutRecord(u, "k", untypedMax.data(), int(untypedMax.size())), 1);
  EXPECT_EQ(DbmGetRecordSize("u", "k"), int(untypedMax.size()));
}

TEST(TypedTable, DamagedImagesEndAtTheDamage) {
  ToolDir tool;
  Bytes good = Concat({TypedHeader("2"), TypedRecord("a", "1"), TypedRecord("b", "2")});
  Bytes pastEnd = TypedRecord("c", "3");
  // The low byte of L goes from 5 to 10, while five bytes follow the length field.
  pastEnd[1] += 5;  // L reaches past the image
  // The body is four bytes, two of them K itself, so a key of nine bytes cannot fit in it.
  Bytes keyPastBody = Concat({BE(4), BE(9), {0, 0}});
  Bytes lone = {0x00};
  Bytes noNul = TypedRecord("d", "4");
  // Two bytes of L, two of K and the letter d come before it. Chaining leaves the last byte as it
  // is, so the key read back ends in X and not in NUL.
  noNul[4 + 1] = 'X';  // the key's stored last byte
  struct Case {
    const char *what;
    Bytes tail;
  } cases[] = {{"record past the end", pastEnd}, {"key past the body", keyPastBody},
               {"lone byte", lone}, {"key without NUL", noNul}, {"zero length", {0, 0, 0, 0}}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    tool.writeRaw("d", Concat({good, c.tail}));
    Handle h("d");
    EXPECT_EQ(keys(h), ",a,b,");
    EXPECT_EQ(fetch(h, "b"), "2");
    // The image is cut back to the last whole record, and damagedAt gives the same offset in the
    // file.
    EXPECT_EQ(h->length, int(good.size()));
    EXPECT_EQ(h->damaged, 1);
    EXPECT_EQ(h->damagedAt, long(good.size()));
    // A change would lose what cannot be read: the file stays as it is.
    Bytes before = tool.raw("d");
    EXPECT_EQ(DbmTPutRecord(h, "e", "5", 1), 0);
    EXPECT_EQ(DbmTDeleteRecord(h, "a"), 0);
    EXPECT_EQ(tool.raw("d"), before);
  }
  // A typed file cut inside its header: no record is readable, and it is not replaced.
  tool.writeRaw("short", ToBytes("TODBAA"));
  Handle h("short");
  // The magic alone makes it typed. If it were taken as new, the store below would overwrite it.
  EXPECT_EQ(h->type, DBT_TYPED);
  EXPECT_EQ(keys(h), "(null)");
  EXPECT_EQ(h->damaged, 1);
  EXPECT_EQ(DbmTPutRecord(h, "k", "v", 1), 0);
  EXPECT_EQ(tool.raw("short"), ToBytes("TODBAA"));
}

TEST(TypedTable, NamesAndPaths) {
  ToolDir tool;
  // A leading slash, ./ or ../ marks a path, which gets .odb only when it has no dot anywhere,
  // even in a directory name as in /a.d/b. Other names go below db in the tool directory and get
  // .odb added, also when they contain a slash.
  struct Case {
    const char *name;
    std::string file;
  } cases[] = {{"/a/b", "/a/b.odb"},         {"/a.d/b", "/a.d/b"},
               {"/a/b.odb", "/a/b.odb"},     {"./x", "./x"},
               {"../x", "../x"},             {"cat", tool.path() + "/db/cat.odb"},
               {"en/cat", tool.path() + "/db/en/cat.odb"}};
  for (auto &c : cases) EXPECT_EQ(DbTFilePath(c.name), c.file) << c.name;
}

TEST(TypedTable, PathNamedTableIsArchivedWhereItWasLoaded) {
  ToolDir tool;
  opzz::test::TempDir elsewhere("dbmpath");
  std::string dotted = elsewhere / "x.data";
  {
    Handle h(dotted.c_str());
    ASSERT_EQ(DbmTPutRecord(h, "k", "w", 1), 1);
  }
  EXPECT_TRUE(opzz::test::FileExists(dotted));
  // A path with ./ is opened as it stands, so it finds this file only while the current directory
  // is the tool directory.
  opzz::test::WriteFile(tool.path() + "/rel/t.odb", ToString(Concat({TypedHeader("1"), TypedRecord("r", "1")})));
  {
    Handle h("./rel/t.odb");
    EXPECT_EQ(fetch(h, "r"), "1");
    ASSERT_EQ(DbmTPutRecord(h, "s", "2", 1), 1);
  }
  Handle again("./rel/t.odb");
  EXPECT_EQ(keys(again), ",r,s,");
}

TEST(TypedTable, ReloadsWhenAnotherProcessChangesTheFile) {
  ToolDir tool;
  Handle h("shared");
  Handle frozen("shared", DBT_NO_RELOAD);
  ASSERT_EQ(DbmTPutRecord(h, "k", "old", 3), 1);
  // This table was opened before the file existed and does not reload by itself, so its first
  // image has to be asked for.
  DbTUpDate(frozen);
  EXPECT_EQ(fetch(frozen, "k"), "old");
  // "new" is as long as "old", so the file keeps its size and the change has to be noticed by
  // other means; "newer" changes the size too.
  for (const char *value : {"new", "newer"}) {
    SCOPED_TRACE(value);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DbTHandle *mine = DbTOpen("shared", 0);
      // The child reports the store through its exit status. _exit keeps it from returning into
      // the test, where it would run the destructors of the parent's tables and directory and go
      // on as a second test run.
      _exit(DbmTPutRecord(mine, "k", value, int(strlen(value))) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(status, 0);
    // Within the same second as the last load, too.
    EXPECT_EQ(fetch(h, "k"), value);
    EXPECT_EQ(fetch(frozen, "k"), "old") << "a table that never reloads keeps its image";
  }
  DbTUpDate(frozen);
  // An explicit update loads the file even with DBT_NO_RELOAD; the flag stops only the automatic
  // reloads.
  EXPECT_EQ(fetch(frozen, "k"), "newer");
}

}  // namespace
