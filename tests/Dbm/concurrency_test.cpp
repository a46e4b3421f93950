// Record databases under concurrent writers: no reported store is lost, and a reader running
// alongside only ever sees whole files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Dbm/Dbm.h"
#include "MemMgr/MemMgr.h"
#include "dbm_test_util.h"

using namespace dbmtest;

namespace {

enum class Layer { Untyped, Typed };

constexpr int kWriters = 8;
constexpr int kPuts = 500;

// The key and value of put i of writer w: even puts on keys of the writer's own, odd puts on
// keys every writer shares.
std::string keyOf(int w, int i) {
  return i % 2 == 0 ? "own" + std::to_string(w) + "_" + std::to_string(i / 2 % 12)
                    : "shared" + std::to_string(i / 2 % 8);
}
std::string valueOf(int w, int i) { return "w" + std::to_string(w) + "-" + std::to_string(i); }

// Parses a whole file strictly into key -> value: every byte must belong to a whole record
// (and a typed header must count them). False with the reason otherwise.
bool parseWhole(Layer layer, const Bytes &file, std::map<std::string, std::string> *pOut,
                std::string *pWhy) {
  size_t pos = 0;
  long count = -1;
  if (layer == Layer::Typed && !file.empty()) {
    if (file.size() < 16 || std::memcmp(file.data(), "TODBAA", 6) != 0) return *pWhy = "header", false;
    count = std::atol(reinterpret_cast<const char *>(file.data()) + 6);
    pos = 16;
  }
  long n = 0;
  while (pos < file.size()) {
    if (pos + 2 > file.size()) return *pWhy = "cut length field", false;
    unsigned L = layer == Layer::Typed ? unsigned(file[pos] << 8 | file[pos + 1])
                                       : unsigned(file[pos] | file[pos + 1] << 8);
    if (L < 2 || pos + 2 + L > file.size()) return *pWhy = "cut record", false;
    Bytes body(file.begin() + long(pos) + 2, file.begin() + long(pos + 2 + L));
    std::string key, data;
    if (layer == Layer::Untyped) {
      for (int i = int(body.size()) - 2; i >= 0; --i) body[size_t(i)] ^= body[size_t(i) + 1];
      unsigned K = unsigned(body[0] | body[1] << 8);
      if (K == 0 || K + 2 > L) return *pWhy = "bad key length", false;
      key.assign(reinterpret_cast<char *>(body.data()) + 2, K - 1);
      data.assign(reinterpret_cast<char *>(body.data()) + 2 + K, L - K - 2);
    } else {
      unsigned K = unsigned(body[0] << 8 | body[1]);
      if (K == 0 || K + 2 > L) return *pWhy = "bad key length", false;
      Bytes k(body.begin() + 2, body.begin() + 2 + K), d(body.begin() + 2 + K, body.end());
      for (int i = int(k.size()) - 2; i >= 0; --i) k[size_t(i)] ^= k[size_t(i) + 1];
      for (int i = int(d.size()) - 2; i >= 0; --i) d[size_t(i)] ^= d[size_t(i) + 1];
      key.assign(k.begin(), k.end() - 1);
      data = ToString(d);
    }
    if (pOut && !pOut->emplace(key, data).second) return *pWhy = "key twice: " + key, false;
    ++n;
    pos += 2 + L;
  }
  if (count >= 0 && count != n) return *pWhy = "header count differs", false;
  return true;
}

// Writer w: waits for the start signal, does its puts and writes the index of every put
// that reported success to its result pipe.
[[noreturn]] void runWriter(Layer layer, int w, int startFd, int resultFd) {
  char go;
  if (read(startFd, &go, 1) != 0) _exit(2);  // the start pipe closes for all at once
  DbTHandle *h = layer == Layer::Typed ? DbTOpen("busy", 0) : nullptr;
  std::string done;
  for (int i = 0; i < kPuts; ++i) {
    std::string key = keyOf(w, i), value = valueOf(w, i);
    unsigned char ok = layer == Layer::Typed
                           ? DbmTPutRecord(h, key.c_str(), value.data(), int(value.size()))
                           : DbmPutRecord("busy", key.c_str(), value.data(), int(value.size()));
    if (ok) done += std::to_string(i) + "\n";
  }
  DbTClose(h);
  size_t off = 0;
  while (off < done.size()) {
    ssize_t n = write(resultFd, done.data() + off, done.size() - off);
    if (n <= 0) _exit(3);
    off += size_t(n);
  }
  _exit(0);
}

// The reader: reads the raw file again and again until the writers are done (its stop pipe
// closes), at most a bounded number of times; exits 0 when every file it saw was whole.
[[noreturn]] void runReader(Layer layer, const std::string &path, int stopFd) {
  for (int round = 0; round < 20000; ++round) {
    pollfd p{stopFd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) _exit(0);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) continue;  // not there yet
    Bytes file;
    unsigned char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) file.insert(file.end(), buf, buf + n);
    close(fd);
    std::string why;
    if (!parseWhole(layer, file, nullptr, &why)) {
      fprintf(stderr, "reader saw a file that is not whole: %s\n", why.c_str());
      _exit(1);
    }
  }
  _exit(0);
}

class DbmConcurrency : public ::testing::TestWithParam<Layer> {};

TEST_P(DbmConcurrency, EveryReportedStoreIsKeptAndReadersSeeWholeFiles) {
  Layer layer = GetParam();
  ToolDir tool;
  int start[2], stop[2];
  ASSERT_EQ(pipe(start), 0);
  ASSERT_EQ(pipe(stop), 0);
  std::vector<pid_t> writers;
  std::vector<int> results;
  for (int w = 0; w < kWriters; ++w) {
    int res[2];
    ASSERT_EQ(pipe(res), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(start[1]);
      close(res[0]);
      runWriter(layer, w, start[0], res[1]);
    }
    close(res[1]);
    writers.push_back(pid);
    results.push_back(res[0]);
  }
  pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    close(start[1]);
    close(stop[1]);
    runReader(layer, tool.db("busy"), stop[0]);
  }
  close(start[0]);
  close(stop[0]);
  close(start[1]);  // all writers start now

  // Which puts of each writer reported success.
  std::vector<std::set<int>> succeeded(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(results[size_t(w)], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(results[size_t(w)]);
    for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
      succeeded[size_t(w)].insert(std::stoi(text.substr(pos, nl - pos)));
    int status = 0;
    ASSERT_EQ(waitpid(writers[size_t(w)], &status, 0), writers[size_t(w)]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << w << ": " << status;
  }
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader: " << status;

  std::map<std::string, std::string> stored;
  std::string why;
  ASSERT_TRUE(parseWhole(layer, tool.raw("busy"), &stored, &why)) << why;
  // A writer's own key holds its last successful put there; a shared key the last successful
  // put of one of the writers; no key that had a successful put is missing.
  std::map<std::string, std::set<std::string>> expected;
  int failures = 0;
  for (int w = 0; w < kWriters; ++w) {
    std::map<std::string, std::string> lastOfWriter;
    for (int i : succeeded[size_t(w)]) lastOfWriter[keyOf(w, i)] = valueOf(w, i);
    for (auto &[key, value] : lastOfWriter) expected[key].insert(value);
    failures += kPuts - int(succeeded[size_t(w)].size());
    EXPECT_FALSE(succeeded[size_t(w)].empty()) << "writer " << w << " stored nothing";
  }
  for (auto &[key, values] : expected) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(stored.count(key)) << "a stored key is missing";
    EXPECT_TRUE(values.count(stored[key])) << "holds " << stored[key];
    if (key.rfind("own", 0) == 0) {
      EXPECT_EQ(values.size(), 1u);
    }
  }
  EXPECT_EQ(stored.size(), expected.size());
  // Failures are allowed (a lock not had within its tries is reported), losses are not.
  if (failures) printf("%d puts reported failure\n", failures);
}

INSTANTIATE_TEST_SUITE_P(Layers, DbmConcurrency, ::testing::Values(Layer::Untyped, Layer::Typed),
                         [](const ::testing::TestParamInfo<Layer> &info) {
                           return info.param == Layer::Untyped ? "Untyped" : "Typed";
                         });

}  // namespace
