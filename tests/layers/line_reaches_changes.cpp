// Must not compile: the line sits below the use cases that drive it.
#include "model/changes/ChangeFlow.h"
