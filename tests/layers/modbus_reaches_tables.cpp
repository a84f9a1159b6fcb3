// Must not compile: the Modbus boundary sits below the parameter records.
#include "tables/ParamRecord.h"
