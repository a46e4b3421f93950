// The text of the progress line: a step's bytes done of its whole, in the messages' language.
#include <stdio.h>

#include <string>

#include "setup/setup.h"
#include "utils/utils.h"

namespace {

// "512 B", "12.3 kB", "456 kB", "1.2 GB": units of 1000 bytes as apt shows them, with one
// decimal below a hundred; the unit and the decimal mark as the messages' language writes
// them. A figure that would round to 1000 (or to 100.0) is shown in the next unit (or
// without its decimal).
std::string amount(long long bytes) {
  static const char *const units[] = {"B", "kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes < 0 ? 0 : bytes);
  int unit = 0;
  while (value >= 999.5 && unit < 4) {
    value /= 1000;
    ++unit;
  }
  char text[64];
  snprintf(text, sizeof text, unit == 0 || value >= 99.95 ? "%.0f" : "%.1f", value);
  std::string figure = text;
  if (std::size_t dot = figure.find('.'); dot != std::string::npos) figure.replace(dot, 1, LocalMessage("."));
  return figure + " " + LocalMessage(units[unit]);
}

}  // namespace

std::string ProgressText(const char *what, long long done, long long total) {
  char text[256];
  if (total > 0) {
    if (done > total) done = total;
    snprintf(text, sizeof text, LocalMessage("%s: %s of %s (%d%%)"), what, amount(done).c_str(),
             amount(total).c_str(), static_cast<int>(done * 100 / total));
  } else {
    snprintf(text, sizeof text, LocalMessage("%s: %s"), what, amount(done).c_str());
  }
  return text;
}

