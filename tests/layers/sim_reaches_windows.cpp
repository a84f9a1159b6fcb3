// Must not compile: the simulated drive never sees a window.
#include "app/Start_window.h"
