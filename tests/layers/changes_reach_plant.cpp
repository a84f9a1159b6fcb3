// Must not compile: a drive's use cases sit below the plant of many drives.
#include "model/plant/PlantBackup.h"
