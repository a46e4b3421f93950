// Damaged, foreign and special files in both database layers: reads give what is readable
// and say where they stopped, writes refuse and leave the file as it is.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Dbm/Dbm.h"
#include "MemMgr/MemMgr.h"
#include "dbm_test_util.h"

using namespace dbmtest;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

// Runs its tests once for the untyped and once for the typed layer. Ops hides which set of calls
// is used, and twentyRecords builds a file whose record offsets can be worked out, so a test can
// spoil a chosen byte and predict the keys, the count and the offset reported. Each test makes its
// ToolDir first, since the paths and the calls on database "d" depend on the directory it sets.
enum class Layer { Untyped, Typed };

Bytes BE(unsigned v) { return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v & 0xff)}; }

// Packs total length, key length, key with NUL, then data; the total leaves out its own two bytes.
// Key and data are chained separately, each byte XORed with the still plain one after it, so the
// last of each stays as it is and decoding runs from the end. "k00" with "value-00" gives 4 + 8 +
// 2 = 14, a record of 16 bytes.
Bytes TypedRecord(const std::string &key, const std::string &data) {
  Bytes k = ToBytes(key), d = ToBytes(data);
  k.push_back(0);
  for (size_t i = 0; i + 1 < k.size(); ++i) k[i] ^= k[i + 1];
  for (size_t i = 0; i + 1 < d.size(); ++i) d[i] ^= d[i + 1];
  return Concat({BE(unsigned(k.size() + d.size() + 2)), BE(unsigned(k.size())), k, d});
}

// The zero pads keys to three characters for 0 to 99, which keeps the records equally long.
std::string keyOf(int i) { return (i < 10 ? "k0" : "k") + std::to_string(i); }
std::string valueOf(int i) { return (i < 10 ? "value-0" : "value-") + std::to_string(i); }

// Twenty records of 16 bytes each (key "kNN", data "value-NN"): record p starts at 16 p in an
// untyped file, at 16 + 16 p in a typed one behind its header.
Bytes twentyRecords(Layer layer) {
  Bytes file;
  if (layer == Layer::Typed) {
    file = ToBytes("TODBAA20");
    file.resize(16, 0x33);
    // Ends the count text: 0x33 is the digit 3, so without this NUL the number would read on past
    // 20.
    file[8] = 0;
  }
  for (int i = 0; i < 20; ++i) {
    Bytes rec = layer == Layer::Typed ? TypedRecord(keyOf(i), valueOf(i))
                                      : UntypedRecord(keyOf(i), valueOf(i));
    file.insert(file.end(), rec.begin(), rec.end());
  }
  return file;
}

// The layer's operations on database "d", each through a handle of its own for tables.
struct Ops {
  Layer layer;
  std::string list() {
    char *p = nullptr;
    if (layer == Layer::Untyped) {
      p = DbmGetRecordList("d", ",", ",");
    } else {
      DbTHandle *h = DbTOpen("d", 0);
      p = DbmTGetRecordList(h, ",", ",");
      DbTClose(h);
    }
    std::string s = p ? p : "(null)";
    PutMem(p);
    return s;
  }
  std::string get(const std::string &key) {
    char buf[64] = {};
    int n;
    if (layer == Layer::Untyped) {
      n = DbmGetRecord("d", key.c_str(), buf);
    } else {
      DbTHandle *h = DbTOpen("d", 0);
      n = DbmTGetRecord(h, key.c_str(), buf);
      DbTClose(h);
    }
    // A zero or negative length comes back as "", so an empty record and a failed read look alike.
    return std::string(buf, size_t(n > 0 ? n : 0));
  }
  int put(const std::string &key, const std::string &value) {
    if (layer == Layer::Untyped) return DbmPutRecord("d", key.c_str(), value.data(), int(value.size()));
    DbTHandle *h = DbTOpen("d", 0);
    int ok = DbmTPutRecord(h, key.c_str(), value.data(), int(value.size()));
    DbTClose(h);
    return ok;
  }
  int remove(const std::string &key) {
    if (layer == Layer::Untyped) return DbmDeleteRecord("d", key.c_str());
    DbTHandle *h = DbTOpen("d", 0);
    int ok = DbmTDeleteRecord(h, key.c_str());
    DbTClose(h);
    return ok;
  }
};

class DbmDamage : public ::testing::TestWithParam<Layer> {};

// Spoils one length field per round in a fresh copy of the file. For p = 7 in a typed file that is
// offset 16 + 112 = 128: the list must run from ",k00" to ",k06" with a closing comma, and the
// message must name offset 128 and 7 records.
TEST_P(DbmDamage, DamageAtEachRecordIsReadUpToItAndNeverReplaced) {
  Layer layer = GetParam();
  ToolDir tool;
  Ops ops{layer};
  const std::string db = tool.db("d");
  const long header = layer == Layer::Typed ? 16 : 0;
  for (int p = 0; p < 20; ++p) {
    SCOPED_TRACE("length field of record " + std::to_string(p) + " damaged");
    Bytes file = twentyRecords(layer);
    long at = header + 16 * p;
    file[size_t(at)] = 0xff;  // a body length beyond the file in both byte orders
    file[size_t(at) + 1] = 0xff;
    tool.writeRaw("d", file);

    std::string readable;
    for (int i = 0; i < p; ++i) readable += "," + keyOf(i);
    readable = p == 0 ? "(null)" : readable + ",";
    // Nothing readable from the first byte on is no record file at all; behind a typed
    // header it is a damaged table.
    const bool foreign = layer == Layer::Untyped && p == 0;
    const std::string readMsg =
        foreign ? "ERROR: " + db + ": not a record database\n"
                : "ERROR: " + db + " is damaged at offset " + std::to_string(at) + ": only the " +
                      std::to_string(p) + " records before it were read\n";
    const std::string refusal =
        "ERROR: Can't write to " + db + ": " +
        (foreign ? std::string("not a record database") : "damaged at offset " + std::to_string(at)) +
        ", left as it is\n";

    CaptureStderr();
    EXPECT_EQ(ops.list(), readable);
    EXPECT_EQ(GetCapturedStderr(), readMsg);
    if (p > 0) {
      EXPECT_EQ(ops.get(keyOf(p - 1)), valueOf(p - 1));
    }
    CaptureStderr();
    EXPECT_EQ(ops.get(keyOf(p)), "");
    EXPECT_EQ(GetCapturedStderr(), readMsg);

    CaptureStderr();
    EXPECT_EQ(ops.put("new", "v"), 0);
    EXPECT_EQ(GetCapturedStderr(), readMsg + refusal);
    CaptureStderr();
    // Record 0 is still readable for p > 0, and record 19 lies at or behind the damage; changes to
    // both must be refused.
    EXPECT_EQ(ops.put(keyOf(0), "replaced"), 0);
    EXPECT_EQ(ops.remove(keyOf(0)), 0);
    EXPECT_EQ(ops.remove(keyOf(19)), 0);
    // Ends the capture, as GoogleTest allows one at a time for stderr; the text is not compared.
    GetCapturedStderr();
    EXPECT_EQ(tool.raw("d"), file);
    EXPECT_FALSE(opzz::test::FileExists(db + "_new"));
  }
}

TEST_P(DbmDamage, ForeignAndSpecialFilesAreRefusedWithAMessage) {
  Layer layer = GetParam();
  ToolDir tool;
  Ops ops{layer};
  const std::string db = tool.db("d");
  opzz::test::MakeDirs(tool.path() + "/db");
  // Opening a FIFO for reading can wait for a writer without end, and /dev/zero never runs out, so
  // code that went on to read either would hang instead of failing.
  struct Case {
    const char *what;
    void (*make)(const std::string &path);
    std::string message;  // after "ERROR: <path>"
  } cases[] = {
      {"text file", [](const std::string &p) { opzz::test::WriteFile(p, "hello, world\n"); },
       ": not a record database\n"},
      {"FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       " is not a regular file\n"},
      {"directory", [](const std::string &p) { opzz::test::MakeDirs(p); }, " is not a regular file\n"},
      {"device", [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       " is not a regular file\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.make(db);
    struct stat before;
    // lstat looks at the link itself in the device case. It also stops the test when nothing was
    // made, because an ASSERT inside the lambda leaves only the lambda.
    ASSERT_EQ(lstat(db.c_str(), &before), 0);
    CaptureStderr();
    EXPECT_EQ(ops.list(), "(null)");
    EXPECT_EQ(ops.get("k"), "");
    std::string readErr = GetCapturedStderr();
    // Two calls may have reported, so just the first line is compared; with no newline at all,
    // npos + 1 is 0 and the empty text fails the comparison.
    EXPECT_EQ(readErr.substr(0, readErr.find('\n') + 1), "ERROR: " + db + c.message);
    CaptureStderr();
    EXPECT_EQ(ops.put("k", "v"), 0);
    std::string writeErr = GetCapturedStderr();
    EXPECT_NE(writeErr.find("ERROR: Can't write to " + db + ": "), std::string::npos) << writeErr;
    struct stat after;
    ASSERT_EQ(lstat(db.c_str(), &after), 0);
    // A file written anew and renamed into place would show another inode.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_FALSE(opzz::test::FileExists(db + "_new"));
    ASSERT_EQ(opzz::test::RunShell("rm -rf '" + db + "'").status, 0);
  }
  // A typed table is no file of the untyped layer.
  if (layer == Layer::Untyped) {
    DbTHandle *h = DbTOpen("d", 0);
    ASSERT_EQ(DbmTPutRecord(h, "k", "v", 1), 1);
    DbTClose(h);
    Bytes typed = tool.raw("d");
    CaptureStderr();
    EXPECT_EQ(ops.list(), "(null)");
    EXPECT_EQ(ops.put("k2", "v"), 0);
    // One line comes from list, then two from put: its own reading and the refusal.
    EXPECT_EQ(GetCapturedStderr(),
              "ERROR: " + db + ": a typed table, not an untyped record file\n"
              "ERROR: " + db + ": a typed table, not an untyped record file\n"
              "ERROR: Can't write to " + db + ": a typed table, not an untyped record file, left as it is\n");
    EXPECT_EQ(tool.raw("d"), typed);
  }
}

TEST_P(DbmDamage, ExamineAndSalvageTellAndKeepTheReadableRecords) {
  Layer layer = GetParam();
  ToolDir tool;
  const int typedLayer = layer == Layer::Typed ? 1 : 0;
  Bytes file = twentyRecords(layer);
  const long header = layer == Layer::Typed ? 16 : 0;
  tool.writeRaw("d", file);
  DbmFileState st;
  EXPECT_EQ(DbmExamineFile(tool.db("d").c_str(), typedLayer, &st), DBM_FILE_WHOLE);
  EXPECT_EQ(st.records, 20);
  EXPECT_EQ(st.offset, long(file.size()));
  EXPECT_EQ(st.headerCount, layer == Layer::Typed ? 20 : -1);

  // Record 7 with a key that has lost its NUL.
  file[size_t(header + 16 * 7 + 4 + 3)] = 'X';
  // The changed byte is at 7 in the record, after two 2-byte lengths and three key characters: 119
  // in the untyped file, 135 in the typed one. The record's length field stays intact, so only a
  // check of the contents can find this. In the untyped file the chain also carries the change
  // back into the decoded key length.
  tool.writeRaw("d", file);
  EXPECT_EQ(DbmExamineFile(tool.db("d").c_str(), typedLayer, &st), DBM_FILE_DAMAGED);
  EXPECT_EQ(st.offset, header + 16 * 7);
  EXPECT_EQ(st.records, 7);
  const std::string out = tool.path() + "/salvaged.odb";
  EXPECT_EQ(DbmSalvageFile(tool.db("d").c_str(), typedLayer, out.c_str()), 7);
  EXPECT_EQ(DbmExamineFile(out.c_str(), typedLayer, &st), DBM_FILE_WHOLE);
  EXPECT_EQ(st.records, 7);
  EXPECT_EQ(st.headerCount, layer == Layer::Typed ? 7 : -1);
  Bytes salvaged = ToBytes(opzz::test::ReadFile(out));
  // Compared from behind the header, whose count is 7 here against 20 in the source.
  EXPECT_EQ(Bytes(salvaged.begin() + header, salvaged.end()),
            Bytes(file.begin() + header, file.begin() + header + 16 * 7));
  // The new file is never one that is there already.
  CaptureStderr();
  EXPECT_EQ(DbmSalvageFile(tool.db("d").c_str(), typedLayer, out.c_str()), -1);
  EXPECT_EQ(GetCapturedStderr(), "ERROR: can't open file, " + out + ": File exists\n");
  EXPECT_EQ(ToBytes(opzz::test::ReadFile(out)), salvaged);
}

INSTANTIATE_TEST_SUITE_P(Layers, DbmDamage, ::testing::Values(Layer::Untyped, Layer::Typed),
                         [](const ::testing::TestParamInfo<Layer> &info) {
                           // Names the runs /Untyped and /Typed in place of /0 and /1.
                           return info.param == Layer::Untyped ? "Untyped" : "Typed";
                         });

}  // namespace
