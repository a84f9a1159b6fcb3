// Must not compile: a series' definitions sit below the files made of its records.
#include "model/files/ConfigFile.h"
