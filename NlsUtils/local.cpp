// Catalogue texts in the terminal's character set, their control characters shown.
#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "utils/utils.h"

namespace {

// The catalogues are written in UTF-8.
constexpr const char *kCatalogueSet = "UTF-8";

// A converter from the catalogues' set to the locale's, kept while the locale's set stays
// the same; (iconv_t)-1 when no conversion is wanted or none can be had.
iconv_t converter() {
  static std::string forSet;
  static iconv_t cd = reinterpret_cast<iconv_t>(-1);
  const char *set = nl_langinfo(CODESET);
  const std::string now = set ? set : "";
  if (now == forSet) return cd;
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  forSet = now;
  cd = reinterpret_cast<iconv_t>(-1);
  // The C locale's ASCII passes the bytes on as ever; so does UTF-8 itself.
  if (now.empty() || now == kCatalogueSet || now == "ANSI_X3.4-1968") return cd;
  cd = iconv_open((now + "//TRANSLIT").c_str(), kCatalogueSet);
  return cd;
}

}  // namespace

std::string NlsLocalString(const char *text) {
  if (!text) return "";
  iconv_t cd = converter();
  if (cd == reinterpret_cast<iconv_t>(-1)) return ShowControls(text);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  char buf[256];
  char *in = const_cast<char *>(text);
  size_t left = std::strlen(text);
  while (left > 0) {
    char *o = buf;
    size_t room = sizeof buf;
    const size_t rc = iconv(cd, &in, &left, &o, &room);
    out.append(buf, static_cast<size_t>(o - buf));
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // A character the set cannot show, or bytes that are no UTF-8: one "?" for it.
    out += '?';
    ++in;
    --left;
    while (left > 0 && (static_cast<unsigned char>(*in) & 0xc0) == 0x80) {
      ++in;
      --left;
    }
  }
  char *o = buf;
  size_t room = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &room);
  out.append(buf, static_cast<size_t>(o - buf));
  return ShowControls(out);
}

char *NlsLocalText(const char *text) { return SaveStr_(NlsLocalString(text).c_str()); }
