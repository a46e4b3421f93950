// Stand-in for the package media step until it is built: copies nothing, installs nothing.
#include "setup/setup.h"

int installFromSite(const char *) { return 0; }
