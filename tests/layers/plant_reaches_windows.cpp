// Must not compile: the code without windows never sees a window.
#include "app/Start_window.h"
