// Must not compile: the broker's client knows no drive.
#include "model/line/DriveSession.h"
