// Must not compile: the dialogs sit below the windows that open them.
#include "app/Start_window.h"
