// Must not compile: qmr-cli never sees a window.
#include "app/Start_window.h"
