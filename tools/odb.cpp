// odb: lists, reads, changes and dumps record databases (untyped files and typed tables).
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Dbm/Dbm.h"
#include "Dbm/dbm_int.h"
#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "utils/utils.h"

namespace {

// Runs one command against one record database and turns the outcome into an exit status. main
// parses the options, gathers what a put will store, resolves the database argument to a name or
// path, and has the file examined before either layer opens it. check and salvage end on that
// examination; the other commands go on only if the file's state permits, through the Database
// interface, which hides whether the untyped or the typed layer does the work. The order matters:
// relative paths must be made absolute and input files read before the working directory changes,
// and pToolPath is set before the first database call.
constexpr int EXIT_OK = 0, EXIT_NOT_FOUND = 1, EXIT_USAGE = 2, EXIT_FAILED = 3, EXIT_DAMAGED = 4,
              EXIT_FOREIGN = 5;

// The shapes described here are enforced in two places, the shapes table in main and readPairs,
// and the statuses are the constants above, so a change to one needs the others.
const char kUsage[] =
    "Usage: odb [OPTIONS] COMMAND DATABASE [ARGUMENTS]\n"
    "\n"
    "Lists, reads, changes and dumps record databases.\n"
    "\n"
    "DATABASE is a database name, the file <tool directory>/db/NAME.odb, or a path that\n"
    "begins with \"/\" or \".\" (\".odb\" is added to a \"/\" path that holds no \".\").\n"
    "\n"
    "Commands:\n"
    "  list DATABASE [PREFIX]         print the keys (those beginning with PREFIX), one a line\n"
    "  get DATABASE KEY               print the data of KEY as stored, without a line end\n"
    "  put DATABASE KEY DATA          store DATA under KEY, replacing an earlier record\n"
    "  put DATABASE KEY DATA KEY DATA...\n"
    "                                 store every pair, the database written once\n"
    "  put DATABASE -                 store the pairs of standard input, one a line: the\n"
    "                                 key, a blank or tab, the data (the rest of the line);\n"
    "                                 the database written once\n"
    "  put DATABASE KEY -f FILE       store the content of FILE (\"-\": standard input)\n"
    "  delete DATABASE KEY            delete the record of KEY\n"
    "  delete-prefix DATABASE PREFIX  delete every record whose key begins with PREFIX\n"
    "  dump DATABASE                  print every record as \"L K ==>{key.data}\", where L is\n"
    "                                 the record length, K the key length with its NUL and\n"
    "                                 every byte that is not printable shows as \".\"\n"
    "  check DATABASE                 tell whether every byte of the file belongs to a\n"
    "                                 record; a damaged file is told with the offset where\n"
    "                                 reading stops and the records readable before it\n"
    "  salvage DATABASE OUT           write the readable records of DATABASE to the new\n"
    "                                 file OUT (never replaced), in the database's format\n"
    "\n"
    "Options:\n"
    "  -C, --tool-dir DIR  tool directory of database names (default: $ODB_TOOL_DIR, else .)\n"
    "  -u, --untyped       work through the untyped file layer: a database created by put\n"
    "                      is an untyped file; a path must then have the form DIR/db/NAME.odb;\n"
    "                      a typed database is refused.\n"
    "                      Without -u, typed tables are used: they read and update both\n"
    "                      formats, keeping each file's own, and create typed files.\n"
    "  --json              (list, get) print one JSON document instead: {\"database\": PATH,\n"
    "                      \"keys\": [KEY, ...]} or {\"database\": PATH, \"key\": KEY,\n"
    "                      \"data\": DATA}, the data as stored (with its NUL, if any)\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Databases are opened without blocking and must be regular files. A damaged database\n"
    "(one that stops being readable before its end) is read up to the damage, with a\n"
    "message, and never changed: see check and salvage.\n"
    "\n"
    "Exit status: 0 done; 1 key, prefix or database not found; 2 usage error;\n"
    "3 the database could not be read or written (also: not a regular file, or another\n"
    "writer kept it locked); 4 the database is damaged (what was readable was given);\n"
    "5 the file is not a record database.\n";

// The message is formatted here and handed on as an argument of "%s", so a percent sign in the
// user's text is not read as a conversion a second time. Formats without a conversion simply
// ignore arg, and text beyond 511 bytes is cut.
int usageError(const char *fmt, const char *arg = "") {
  char text[512];
  snprintf(text, sizeof text, LocalMessage(fmt), arg);
  return UsageError("%s", text);
}

// Reports a failure ("\nodb: <text>") and gives status.
__attribute__((format(printf, 2, 3))) int failure(int status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  fputs("\nodb: ", stderr);
  // The arguments are matched to the localized format by position, so a translation has to keep
  // the same conversions in the same order.
  vfprintf(stderr, LocalMessage(format), args);
  fputc('\n', stderr);
  va_end(args);
  return status;
}

// Appends to out without clearing it, and keeps NUL bytes because each block is added by length.
// fread returns 0 both at the end and on an error, so ferror decides which it was.
bool readAll(FILE *pIn, std::string &out) {
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pIn)) > 0) out.append(buf, n);
  return !ferror(pIn);
}

// Purely textual: "." and ".." stay in the result, so "./x.odb" started from /home/a gives
// "/home/a/./x.odb". It has to be called before main changes directory. If the working directory
// cannot be told, the path comes back unchanged.
std::string absolute(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// The records of one database, whichever layer reads them.
struct Record {
  // data is built from a pointer and a length, so it may hold NUL bytes; key is built from a C
  // string and ends before its first NUL.
  std::string key, data;
};

// What main needs from either layer. path() must work before open(), since the file is examined
// first. records() takes a pattern that only narrows the read: callers compare the keys again
// themselves, so extra records in the result do no harm.
class Database {
 public:
  virtual ~Database() = default;
  virtual std::string path() = 0;
  virtual void open() {}
  virtual bool exists() = 0;
  virtual std::vector<Record> records(const char *pPattern) = 0;
  virtual bool put(const std::string &key, const std::string &data) = 0;
  virtual bool remove(const std::string &key) = 0;
  virtual bool removePrefix(const std::string &prefix) = 0;
  virtual int maxBody() = 0;
};

// Takes over the list: every record is copied out before the whole list is freed, so the result
// holds no pointer into it. A null list gives an empty vector.
std::vector<Record> fromLinks(DbLink *pFirst) {
  std::vector<Record> out;
  for (DbLink *p = pFirst; p; p = p->next) out.push_back({p->key, std::string(p->data, size_t(p->len))});
  DbmFreeDbLinkList(pFirst);
  return out;
}

// Holds nothing but the name: every operation names the database anew, so there is no handle to
// open or close and the inherited empty open() is enough.
class UntypedDatabase : public Database {
 public:
  explicit UntypedDatabase(std::string name) : name_(std::move(name)) {}
  std::string path() override { return DbmFilePath(name_.c_str(), "odb"); }
  bool exists() override { return DbmEntryExists(DbmFilePath(name_.c_str(), "odb")); }
  std::vector<Record> records(const char *pPattern) override {
    return fromLinks(DbmGetDbLinkList(name_.c_str(), pPattern));
  }
  // The narrowing to int relies on main having checked the record size against maxBody() first.
  // Only a return of exactly 1 counts as stored.
  bool put(const std::string &key, const std::string &data) override {
    return DbmPutRecord(name_.c_str(), key.c_str(), data.data(), int(data.size())) == 1;
  }
  bool remove(const std::string &key) override { return DbmDeleteRecord(name_.c_str(), key.c_str()) == 1; }
  bool removePrefix(const std::string &prefix) override {
    return DbmDeleteRecords(name_.c_str(), prefix.c_str()) == 1;
  }
  int maxBody() override { return DBM_MAX_BODY; }

 private:
  std::string name_;
};

// Keeps one handle from open() until destruction, and the record operations work through it. pH_
// is null until open() is called, which check and salvage do not reach; path() needs only the
// name.
class TypedDatabase : public Database {
 public:
  explicit TypedDatabase(const std::string &name) : name_(name), pH_(nullptr) {}
  std::string path() override { return DbTFilePath(name_.c_str()); }
  void open() override { pH_ = DbTOpen(name_.c_str(), 0); }
  ~TypedDatabase() override { DbTClose(pH_); }
  // A handle without an image stands for a database that is not there yet, so opening alone does
  // not prove existence. This is meaningful only after open().
  bool exists() override { return pH_ && pH_->pImage; }
  std::vector<Record> records(const char *pPattern) override {
    return fromLinks(DbmTGetDbLinkList(pH_, pPattern));
  }
  bool put(const std::string &key, const std::string &data) override {
    return DbmTPutRecord(pH_, key.c_str(), data.data(), int(data.size())) == 1;
  }
  bool remove(const std::string &key) override { return DbmTDeleteRecord(pH_, key.c_str()) == 1; }
  bool removePrefix(const std::string &prefix) override {
    return DbmTDeleteRecords(pH_, prefix.c_str()) == 1;
  }
  // The limit follows the format of the opened file, not the layer: an untyped file reached
  // through typed tables keeps the untyped limit. It therefore has to be asked after open().
  int maxBody() override { return pH_ && pH_->type == DBT_UNTYPED ? DBM_MAX_BODY : 65535; }

 private:
  std::string name_;
  DbTHandle *pH_;
};

// The key serves as the search pattern, and the exact comparison then picks the record, the first
// one if several match. pOut may be null when only existence matters, as for delete.
bool findRecord(Database &db, const std::string &key, Record *pOut) {
  for (auto &r : db.records(key.c_str()))
    if (r.key == key) {
      if (pOut) *pOut = r;
      return true;
    }
  return false;
}

// Each comparison adds 1 or 0. A key shorter than the prefix does not count: "ab" against "abc"
// compares only its two characters and differs.
size_t countPrefix(Database &db, const std::string &prefix) {
  size_t n = 0;
  for (auto &r : db.records(prefix.c_str())) n += r.key.compare(0, prefix.size(), prefix) == 0;
  return n;
}

// The pairs a put stores: KEY DATA, KEY -f FILE, pairs of arguments, or "-" for pairs read
// from standard input. A usage or read error's status, EXIT_OK with every pair read.
int readPairs(const std::vector<std::string> &args, std::vector<Record> *pairs) {
  // args still holds the command and the database in front, so KEY is args[2]. This form has five
  // arguments while plain pairs give an even count, so the two cannot be confused; "put DB K -f"
  // with no FILE has four and stores the text "-f".
  if (args.size() == 5 && args[3] == "-f") {
    std::string data;
    FILE *pIn = args[4] == "-" ? stdin : fopen(args[4].c_str(), "rb");
    if (!pIn) return failure(EXIT_FAILED, "cannot read %s: %s", args[4].c_str(), strerror(errno));
    bool ok = readAll(pIn, data);
    if (pIn != stdin) fclose(pIn);
    if (!ok) return failure(EXIT_FAILED, "cannot read %s", args[4].c_str());
    pairs->push_back({args[2], data});
  } else if (args.size() == 3) {
    // A lone KEY without DATA also arrives here, because the command table admits three arguments
    // for put.
    if (args[2] != "-") return usageError("put takes KEY DATA pairs, KEY -f FILE or - for pairs on standard input");
    std::string text;
    if (!readAll(stdin, text)) return failure(EXIT_FAILED, "cannot read standard input");
    size_t number = 0;
    // A last line without a line end is still taken: pos then jumps to the end of the text and the
    // loop stops.
    for (size_t pos = 0; pos < text.size();) {
      size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      pos = end == std::string::npos ? text.size() : end + 1;
      // Counted before empty lines are skipped, so the number in an error message is the real line
      // of the input.
      ++number;
      if (line.empty()) continue;
      size_t blank = line.find_first_of(" \t");
      // A blank in first place would mean an empty key, so it is refused like a line without any
      // blank.
      if (blank == std::string::npos || blank == 0)
        return usageError("standard input line %s is not a KEY DATA pair", std::to_string(number).c_str());
      // Only the first blank separates; further ones belong to the data. "k  v" with two spaces
      // stores " v", and "k " gives empty data, which the check at the end refuses.
      pairs->push_back({line.substr(0, blank), line.substr(blank + 1)});
    }
    if (pairs->empty()) return usageError("no KEY DATA pair on standard input");
  } else if (args.size() % 2 == 0) {
    for (size_t i = 2; i + 1 < args.size(); i += 2) pairs->push_back({args[i], args[i + 1]});
  } else {
    return usageError("put takes KEY DATA pairs, KEY -f FILE or - for pairs on standard input");
  }
  // Checked once for all the input forms, so an empty FILE is refused just like an empty argument.
  // Nothing has been written at this point.
  for (const Record &r : *pairs)
    if (r.data.empty()) return usageError("empty data cannot be stored");
  return EXIT_OK;
}

// Many pairs in one change: a table that keeps the changes in memory (either format; a new
// database of the untyped layer is made an untyped file), archived once.
int putBatch(const std::string &name, bool untyped, const std::vector<Record> &pairs, const std::string &shown) {
  DbTHandle *h = DbTOpen(name.c_str(), DBT_NO_ARCHIVE);
  if (!h) return failure(EXIT_FAILED, "cannot open %s", shown.c_str());
  // Only a database without an image gets its type chosen here, before the first record goes in;
  // an existing file keeps its own format.
  if (untyped && !h->pImage) DbTSetDbType(h, DBT_UNTYPED);
  for (const Record &r : pairs) {
    if (!DbmTPutRecord(h, r.key.c_str(), r.data.data(), int(r.data.size()))) {
      // Closing without the archive call drops the changes held in memory, which is what lets the
      // message say that nothing was stored.
      DbTClose(h);
      return failure(EXIT_FAILED, "cannot store %s in %s: nothing stored", r.key.c_str(), shown.c_str());
    }
  }
  // The result is kept in a variable because the handle must be closed whether or not the archive
  // worked.
  int archived = DbmTArchiveDb(h);
  DbTClose(h);
  return archived ? EXIT_OK : failure(EXIT_FAILED, "cannot store the pairs in %s", shown.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  my_name = const_cast<char *>("odb");
  NlsUseMessages();
  static const option longOptions[] = {{"tool-dir", required_argument, nullptr, 'C'},
                                       {"untyped", no_argument, nullptr, 'u'},
                                       {"json", no_argument, nullptr, 'j'},
                                       {"help", no_argument, nullptr, 'h'},
                                       {nullptr, 0, nullptr, 0}};
  const char *pEnvDir = getenv("ODB_TOOL_DIR");
  // An empty ODB_TOOL_DIR counts as unset. A later -C replaces this value, and with -u a path
  // replaces both.
  std::string toolDir = pEnvDir && *pEnvDir ? pEnvDir : ".";
  bool untyped = false, json = false;
  // Silences getopt's own messages; the default case below reports through usageError instead.
  opterr = 0;
  // The leading "+" stops option parsing at the first plain argument, so DATA such as "-5" or the
  // -f of put reaches the command untouched. Options must therefore come before the command. 'j'
  // is missing from the short list on purpose of form: only --json yields it.
  for (int c; (c = getopt_long(argc, argv, "+C:uh", longOptions, nullptr)) != -1;) {
    switch (c) {
      case 'C': toolDir = optarg; break;
      case 'u': untyped = true; break;
      case 'j': json = true; break;
      case 'h': fputs(LocalLines(kUsage), stdout); return EXIT_OK;
      default:
        // A missing argument is returned as '?' with optopt naming the option, which tells it
        // apart from an unknown option.
        if (optopt == 'C') return usageError("option -C needs a directory");
        return usageError("unknown option '%s'", argv[optind - 1]);
    }
  }
  std::vector<std::string> args(argv + optind, argv + argc);
  if (args.empty()) return usageError("no command given");
  const std::string command = args[0];
  // The counts include the command and the database, so "list DB" is 2 and "list DB PREFIX" is 3.
  // put has no upper bound here because readPairs checks its forms.
  struct Shape {
    const char *name;
    size_t minArgs, maxArgs;
  } shapes[] = {{"list", 2, 3}, {"get", 3, 3}, {"put", 3, SIZE_MAX}, {"delete", 3, 3},
                {"delete-prefix", 3, 3}, {"dump", 2, 2}, {"check", 2, 2}, {"salvage", 3, 3}};
  const Shape *pShape = nullptr;
  for (auto &s : shapes)
    if (command == s.name) pShape = &s;
  if (!pShape) return usageError("unknown command '%s'", command.c_str());
  if (args.size() < pShape->minArgs || args.size() > pShape->maxArgs)
    return usageError("wrong number of arguments for '%s'", command.c_str());
  if (json && command != "list" && command != "get") return usageError("--json belongs to list and get");
  std::vector<Record> pairs;
  // Read before the directory change below, so a relative -f FILE is found from the starting
  // directory, and before the database is touched, so bad input leaves it alone.
  if (command == "put") {
    int bad = readPairs(args, &pairs);
    if (bad != EXIT_OK) return bad;
  }

  // The salvage file is named from where we were started.
  std::string outPath = command == "salvage" ? absolute(args[2]) : "";

  // Database names live under the tool directory, which is also the working directory
  // the database layer expects; paths are taken relative to where we were started.
  std::string dbArg = args[1];
  // The first character alone decides: "./x.odb" is a path, while "sub/x" is taken as a database
  // name.
  bool isPath = !dbArg.empty() && (dbArg[0] == '/' || dbArg[0] == '.');
  if (dbArg.empty()) return usageError("empty database name");
  if (isPath) dbArg = absolute(dbArg);
  std::string dbName = dbArg;
  if (untyped && isPath) {
    const std::string ext = ".odb";
    // The untyped layer works by name, so the path is split into a tool directory and a name at
    // the last "/db/". The length test demands at least one character of name: "/t/db/.odb" has 10
    // characters, cut is 2, and 2 + 4 + 4 = 10 is refused.
    size_t cut = dbArg.rfind("/db/");
    if (cut == std::string::npos || dbArg.size() <= cut + 4 + ext.size() ||
        dbArg.compare(dbArg.size() - ext.size(), ext.size(), ext) != 0)
      return usageError("with -u a path must have the form DIR/db/NAME.odb: %s", args[1].c_str());
    // For "/t/db/x.odb" cut is 2, giving tool directory "/t" and name "x" (11 - 2 - 4 - 4 = 1
    // character). With cut 0 the substring would be empty, hence the explicit "/".
    toolDir = cut == 0 ? "/" : dbArg.substr(0, cut);
    dbName = dbArg.substr(cut + 4, dbArg.size() - cut - 4 - ext.size());
  }
  // A path used through typed tables is already absolute and needs no tool directory, so this case
  // stays in the starting directory.
  if (!isPath || untyped) {
    if (chdir(toolDir.c_str()) != 0)
      return failure(EXIT_FAILED, "cannot enter tool directory %s: %s", toolDir.c_str(), strerror(errno));
    char cwd[4096];
    // After the change a relative toolDir would be resolved a second time from inside itself, so
    // it is replaced by the absolute directory.
    if (getcwd(cwd, sizeof cwd)) toolDir = cwd;
  }
  pToolPath = SaveStr_(toolDir.c_str());

  std::unique_ptr<Database> db;
  if (untyped)
    db = std::make_unique<UntypedDatabase>(dbName);
  else
    db = std::make_unique<TypedDatabase>(dbName);
  // This state is taken once, before any layer opens the file, and every refusal below rests on
  // it.
  DbmFileState state;
  DbmExamineFile(db->path().c_str(), untyped ? 0 : 1, &state);
  if (state.status == DBM_FILE_UNREADABLE) {
    fprintf(stderr, LocalMessage("odb: cannot read database %s: %s\n"), db->path().c_str(), state.reason);
    return EXIT_FAILED;
  }
  // The untyped layer takes a typed file for no record file, and a put through it would
  // have replaced every record of the table.
  if (state.status == DBM_FILE_FOREIGN && untyped && state.type == DBT_TYPED) {
    fprintf(stderr, LocalMessage("odb: %s is a typed database: use it without -u\n"), args[1].c_str());
    return EXIT_USAGE;
  }
  if (command == "check") {
    const char *pFormat = LocalMessage(state.type == DBT_TYPED ? "typed table" : "untyped record file");
    switch (state.status) {
      case DBM_FILE_ABSENT:
        fprintf(stderr, LocalMessage("odb: no database %s (no file %s)\n"), args[1].c_str(), db->path().c_str());
        return EXIT_NOT_FOUND;
      case DBM_FILE_FOREIGN:
        printf(LocalMessage("%s: not a record database\n"), db->path().c_str());
        return EXIT_FOREIGN;
      case DBM_FILE_DAMAGED:
        printf(LocalMessage("%s: %s damaged at offset %ld of %ld bytes: %ld records readable before it\n"),
               db->path().c_str(), pFormat, state.offset, state.size, state.records);
        return EXIT_DAMAGED;
      // The header is compared only when headerCount is not negative. A header counting 10 over 8
      // readable records, for example, is reported and ends with the damaged status.
      default:
        // A typed file cut after a whole record reads whole, but its header tells.
        if (state.headerCount >= 0 && state.headerCount != state.records) {
          printf(LocalMessage("%s: %s of %ld records, but its header counts %ld\n"), db->path().c_str(),
                 pFormat, state.records, state.headerCount);
          return EXIT_DAMAGED;
        }
        printf(LocalMessage("%s: %s of %ld records, whole\n"), db->path().c_str(), pFormat, state.records);
        return EXIT_OK;
    }
  }
  // Placed ahead of the refusal of damaged files, since those are what it is for. It reads by path
  // and does not open the database.
  if (command == "salvage") {
    if (state.status == DBM_FILE_ABSENT) {
      fprintf(stderr, LocalMessage("odb: no database %s (no file %s)\n"), args[1].c_str(), db->path().c_str());
      return EXIT_NOT_FOUND;
    }
    if (state.status == DBM_FILE_FOREIGN) {
      fprintf(stderr, LocalMessage("odb: %s is not a record database\n"), db->path().c_str());
      return EXIT_FOREIGN;
    }
    long n = DbmSalvageFile(db->path().c_str(), untyped ? 0 : 1, outPath.c_str());
    // Only a negative result is a failure; 0 records written still ends with success.
    if (n < 0) return failure(EXIT_FAILED, "nothing salvaged from %s", db->path().c_str());
    printf(LocalMessage("%ld records of %s written to %s\n"), n, db->path().c_str(), outPath.c_str());
    return EXIT_OK;
  }
  if (state.status == DBM_FILE_FOREIGN) {
    fprintf(stderr, LocalMessage("odb: %s is not a record database: not read, not changed\n"), db->path().c_str());
    return EXIT_FOREIGN;
  }
  // Damage stops only the commands that change the file, and does so before open(). Reads carry on
  // and report it through their exit status.
  const bool damaged = state.status == DBM_FILE_DAMAGED;
  const bool changes = command == "put" || command == "delete" || command == "delete-prefix";
  if (damaged && changes) {
    fprintf(stderr,
            LocalMessage("odb: %s is damaged at offset %ld: not changed (see 'odb check' and 'odb salvage')\n"),
            db->path().c_str(), state.offset);
    return EXIT_DAMAGED;
  }
  // What a read of a damaged file gave is all there is before the damage: it says so.
  const int readStatus = damaged ? EXIT_DAMAGED : EXIT_OK;
  db->open();
  // put is exempt because it may create the database. For typed tables the answer depends on the
  // open() just above.
  if (command != "put" && !db->exists()) {
    fprintf(stderr, LocalMessage("odb: no database %s (no file %s)\n"), args[1].c_str(), db->path().c_str());
    return EXIT_NOT_FOUND;
  }

  if (command == "list") {
    std::string prefix = args.size() == 3 ? args[2] : "";
    std::string doc = "{\"database\": " + std::string(JsonString(db->path().c_str())) + ", \"keys\": [";
    bool first = true;
    for (auto &r : db->records(prefix.c_str())) {
      // The pattern given to records() is not relied on for the exact prefix, so each key is
      // compared again. An empty prefix lets every key through.
      if (r.key.compare(0, prefix.size(), prefix) != 0) continue;
      if (!json) printf("%s\n", r.key.c_str());
      doc += std::string(first ? "" : ", ") + JsonText(r.key.data(), r.key.size());
      first = false;
    }
    if (json) printf("%s]}\n", doc.c_str());
    // Output is buffered, so a write failure such as a full disk may show only at this flush;
    // without it the command would report success.
    return fflush(stdout) == 0 ? readStatus : EXIT_FAILED;
  }
  if (command == "get") {
    Record r;
    if (!findRecord(*db, args[2], &r)) {
      fprintf(stderr, LocalMessage("odb: no key %s in %s\n"), args[2].c_str(), args[1].c_str());
      // In a damaged file the key may lie beyond the readable part, so its absence cannot be
      // claimed and the damaged status is given instead.
      return damaged ? EXIT_DAMAGED : EXIT_NOT_FOUND;
    }
    if (json)
      printf("{\"database\": %s, \"key\": %s, \"data\": %s}\n", JsonString(db->path().c_str()),
             JsonText(r.key.data(), r.key.size()), JsonText(r.data.data(), r.data.size()));
    else
      fwrite(r.data.data(), 1, r.data.size(), stdout);
    return fflush(stdout) == 0 ? readStatus : EXIT_FAILED;
  }
  if (command == "put") {
    // All pairs are checked before the first is stored, so one unfit record among many leaves the
    // database as it was. The key limit counts the closing NUL.
    for (const Record &r : pairs) {
      if (!untyped && (r.key.empty() || r.key.size() + 1 > size_t(DBT_MAX_KEY)))
        return usageError("a key must have 1 to %s characters", std::to_string(DBT_MAX_KEY - 1).c_str());
      // The size counted is key, NUL, data and 2 more bytes, so key and data together may take
      // maxBody() - 3. With a limit of 65535 and a key of 10 characters, data may have 65522
      // bytes: 10 + 1 + 65522 + 2 = 65535.
      if (r.key.size() + 1 + r.data.size() + 2 > size_t(db->maxBody()))
        return usageError("record too large: key and data must stay within %s bytes",
                          std::to_string(db->maxBody() - 3).c_str());
    }
    // A key the tables cannot take (the untyped layer can) is stored on its own.
    bool longKey = false;
    for (const Record &r : pairs) longKey = longKey || r.key.size() + 1 > size_t(DBT_MAX_KEY);
    // Unlike putBatch, this loop stores pair by pair and stops at the first failure.
    if (pairs.size() == 1 || longKey) {
      for (const Record &r : pairs)
        if (!db->put(r.key, r.data)) return failure(EXIT_FAILED, "cannot store %s in %s", r.key.c_str(), args[1].c_str());
      return EXIT_OK;
    }
    if (pairs.size() == 1) {
      if (!db->put(pairs[0].key, pairs[0].data))
        return failure(EXIT_FAILED, "cannot store %s in %s", pairs[0].key.c_str(), args[1].c_str());
      return EXIT_OK;
    }
    return putBatch(dbName, untyped, pairs, args[1]);
  }
  if (command == "delete") {
    // Looked up first so that a missing key ends with the not-found status rather than as a failed
    // delete.
    if (!findRecord(*db, args[2], nullptr)) {
      fprintf(stderr, LocalMessage("odb: no key %s in %s\n"), args[2].c_str(), args[1].c_str());
      return EXIT_NOT_FOUND;
    }
    if (!db->remove(args[2]))
      return failure(EXIT_FAILED, "cannot delete %s from %s", args[2].c_str(), args[1].c_str());
    return EXIT_OK;
  }
  if (command == "delete-prefix") {
    const std::string &prefix = args[2];
    // Every key begins with the empty prefix, so accepting it would delete all records.
    if (prefix.empty()) return usageError("empty prefix");
    if (countPrefix(*db, prefix) == 0) {
      fprintf(stderr, LocalMessage("odb: no key begins with %s in %s\n"), prefix.c_str(), args[1].c_str());
      return EXIT_NOT_FOUND;
    }
    // The records are counted again after the delete, so success is reported only when no key with
    // the prefix is left.
    if (!db->removePrefix(prefix) || countPrefix(*db, prefix) != 0)
      return failure(EXIT_FAILED, "cannot delete the keys %s... from %s", prefix.c_str(), args[1].c_str());
    return EXIT_OK;
  }
  // dump
  for (auto &r : db->records("")) {
    // Rebuilds key, NUL and data as one run of bytes for printing. For key "ab" and data "xyz"
    // that is 6 bytes, shown with record length 8 and key length 3.
    std::string bytes = r.key + '\0' + r.data;
    DbmDumpRecord(stdout, unsigned(bytes.size() + 2), unsigned(r.key.size() + 1),
                  reinterpret_cast<const unsigned char *>(bytes.data()));
  }
  return fflush(stdout) == 0 ? readStatus : EXIT_FAILED;
}
