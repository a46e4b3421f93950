// Helpers of the record database tests: a tool directory of its own and raw file access.
#ifndef OPZZ_TESTS_DBM_UTIL_H
#define OPZZ_TESTS_DBM_UTIL_H

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Dbm/Dbm.h"
#include "MemMgr/MemMgr.h"
#include "support/support.h"

namespace dbmtest {

using Bytes = std::vector<unsigned char>;

inline Bytes ToBytes(const std::string &s) { return Bytes(s.begin(), s.end()); }
inline std::string ToString(const Bytes &b) { return std::string(b.begin(), b.end()); }

// Each test works in a tool directory of its own, which is also the working directory
// (stores create ./db there).
class ToolDir {
 public:
  ToolDir() : dir_("dbm") {
    char cwd[4096];
    saved_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    if (chdir(dir_.path().c_str()) != 0) ADD_FAILURE() << "chdir " << dir_.path();
    pToolPath = SaveStr_(dir_.path().c_str());
  }
  ~ToolDir() {
    if (chdir(saved_.c_str()) != 0) ADD_FAILURE() << "chdir back";
  }
  const std::string &path() const { return dir_.path(); }
  std::string db(const std::string &name) const { return dir_.path() + "/db/" + name + ".odb"; }
  Bytes raw(const std::string &name) const { return ToBytes(opzz::test::ReadFile(db(name))); }
  void writeRaw(const std::string &name, const Bytes &bytes) const {
    opzz::test::WriteFile(db(name), ToString(bytes));
  }

 private:
  opzz::test::TempDir dir_;
  std::string saved_;
};

// Plain record of the untyped format: host-order lengths, body chained as a whole.
inline Bytes UntypedRecord(const std::string &key, const std::string &data) {
  Bytes body;
  unsigned K = unsigned(key.size() + 1);
  body.push_back(static_cast<unsigned char>(K & 0xff));
  body.push_back(static_cast<unsigned char>(K >> 8));
  body.insert(body.end(), key.begin(), key.end());
  body.push_back(0);
  body.insert(body.end(), data.begin(), data.end());
  for (size_t i = 0; i + 1 < body.size(); ++i) body[i] ^= body[i + 1];
  Bytes rec(body.size() + 2);
  rec[0] = static_cast<unsigned char>(body.size() & 0xff);
  rec[1] = static_cast<unsigned char>(body.size() >> 8);
  std::copy(body.begin(), body.end(), rec.begin() + 2);
  return rec;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace dbmtest

#endif  // OPZZ_TESTS_DBM_UTIL_H
