// Must not compile: the files sit below the line that reads and writes the drive.
#include "model/line/DriveSession.h"
