// Must not compile: what knows no drive sits below the series' definitions.
#include "model/series/DriveSeries.h"
