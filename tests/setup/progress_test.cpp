// The text of the installer's progress line: amounts, units, rounding and percent, in
// English and in French.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../../setup/progresstext.cpp"
#include "NlsUtils/NlsUtils.h"
#include "support/support.h"

namespace {

struct Case {
  long long done, total;
  const char *english, *french;
};

// Figures near the edges of rounding: a figure never shows as 1000 of a unit nor as 100.0.
const Case kCases[] = {
    {0, 0, "Step: 0 B", "Étape : 0 o"},
    {999, 0, "Step: 999 B", "Étape : 999 o"},
    {0, 2048, "Step: 0 B of 2.0 kB (0%)", "Étape : 0 o sur 2,0 ko (0 %)"},
    {512, 2048, "Step: 512 B of 2.0 kB (25%)", "Étape : 512 o sur 2,0 ko (25 %)"},
    {999, 1000, "Step: 999 B of 1.0 kB (99%)", "Étape : 999 o sur 1,0 ko (99 %)"},
    {99949, 200000, "Step: 99.9 kB of 200 kB (49%)", "Étape : 99,9 ko sur 200 ko (49 %)"},
    {99950, 200000, "Step: 100 kB of 200 kB (49%)", "Étape : 100 ko sur 200 ko (49 %)"},
    {999499, 999999, "Step: 999 kB of 1.0 MB (99%)", "Étape : 999 ko sur 1,0 Mo (99 %)"},
    {1234567, 3400000, "Step: 1.2 MB of 3.4 MB (36%)", "Étape : 1,2 Mo sur 3,4 Mo (36 %)"},
    {5000000000LL, 6000000000LL, "Step: 5.0 GB of 6.0 GB (83%)", "Étape : 5,0 Go sur 6,0 Go (83 %)"},
    // More than the whole (a size that could not be known exactly): the whole, 100%.
    {3000, 2000, "Step: 2.0 kB of 2.0 kB (100%)", "Étape : 2,0 ko sur 2,0 ko (100 %)"},
};

TEST(ProgressText, AmountsUnitsAndPercentInEachLanguage) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
    EXPECT_EQ(ProgressText("Step", c.done, c.total), c.english);
  }
  // French in a child: the messages keep their language for the process.
  opzz::test::ChildResult r = opzz::test::RunInChild("", [] {
    setenv("LANG", "fr_FR.UTF-8", 1);
    NlsMessageLanguage("fr_FR");
    NlsMessageCharsetOf("fr_FR.UTF-8");
    NlsUseMessages();
    for (const Case &c : kCases) std::printf("%s\n", ProgressText("Étape", c.done, c.total).c_str());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (const Case &c : kCases) expected += std::string(c.french) + "\n";
  EXPECT_EQ(r.out, expected);
}

}  // namespace
