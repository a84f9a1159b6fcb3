// Must not compile: the parameter tables sit below the records' exchanges and models.
#include "model/line/ParamSet.h"
