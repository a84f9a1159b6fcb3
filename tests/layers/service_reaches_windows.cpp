// Must not compile: the service runs without windows.
#include "app/Start_window.h"
