// The installer's packaged-system upgrade step, built into this tool unchanged.
#include "setup/upgrade.cpp"
