// Fuzz target: the record readers of untyped files and of typed table images.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Dbm/Dbm.h"
#include "Dbm/dbm_int.h"
#include "MemMgr/MemMgr.h"

namespace {

void readUntyped(const uint8_t *data, size_t size) {
  if (size == 0) return;
  static unsigned char rec[DBM_RECBUF];
  FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!in) return;
  std::string keys;
  while (GetData(in, rec)) {
    keys.append(reinterpret_cast<char *>(RecKey(rec)));
    if (RecDataLen(rec) < 0) __builtin_trap();
  }
  // The copy without matches and the dump read the same way and write what they read.
  rewind(in);
  char *copied = nullptr;
  size_t copiedLen = 0;
  FILE *out = open_memstream(&copied, &copiedLen);
  PurgeRecord("fuzz", in, out, keys.empty() ? "k" : keys.substr(0, 3).c_str(), keys.empty() ? 0 : 1);
  rewind(in);
  DbmDumpStream(in, out);
  fclose(out);
  free(copied);
  fclose(in);
}

void readTyped(const uint8_t *prefix, size_t prefixLen, const uint8_t *data, size_t size) {
  size_t total = prefixLen + size;
  if (total == 0) return;
  auto *h = static_cast<DbTHandle *>(GetMem(sizeof(DbTHandle)));
  h->pName = SaveStr_("fuzz");
  h->flags = DBT_NO_RELOAD | DBT_NO_ARCHIVE;  // the image only: no file is read or written
  auto *image = static_cast<unsigned char *>(GetMem(total));
  if (prefixLen) std::memcpy(image, prefix, prefixLen);
  std::memcpy(image + prefixLen, data, size);
  DbTInstallImage(h, image, long(total));

  std::string key(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size < 8 ? size : 8));
  PutMem(DbmTGetRecordList(h, ",", ","));
  PutMem(DbmTGetRecordListS(h, "a,b,,c", "[", "]"));
  DbmFreeDbLinkList(DbmTGetDbLinkList(h, ""));
  if (!key.empty()) {
    char small[4];
    char *buf = small;
    DbmTGetRecordSize(h, key.c_str());
    if (DbmTGetRecordV(h, key.c_str(), &buf, sizeof small) > int(sizeof small)) PutMem(buf);
    DbmTCopyRecord(h, key.c_str(), "copy");
    DbmTDeleteRecords(h, key.substr(0, 1).c_str());
    DbmTDeleteRecord(h, "copy");
  }
  DbmTPutRecord(h, "new", "data", 4);
  PutMem(DbmTGetRecordList(h, ",", ","));
  DbTClose(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const uint8_t header[16] = {'T', 'O', 'D', 'B', 'A', 'A', '1', 0, 1, 2, 3, 4, 5, 6, 7, 8};
  readUntyped(data, size);
  readTyped(nullptr, 0, data, size);         // as the file is: untyped, or typed by its magic
  readTyped(header, sizeof header, data, size);  // as the records of a typed file
  return 0;
}
