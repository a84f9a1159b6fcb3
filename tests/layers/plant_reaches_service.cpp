// Must not compile: the plant's core knows nothing of the service that serves it.
#include "model/service/PlantService.h"
