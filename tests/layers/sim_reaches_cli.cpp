// Must not compile: the simulated drive does not lean on qmr-cli.
#include "cli/CommandParser.h"
