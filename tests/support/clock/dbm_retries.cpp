// The test build of nlscomp (nlscomp_testclock, run only by the tests): the ten tries of
// opening, staging and locking a database come a millisecond apart instead of a second.
#include "Dbm/dbm_int.h"

namespace {

const bool shortened = [] {
  DbmRetrySeconds = 0.001;
  return true;
}();

}  // namespace
