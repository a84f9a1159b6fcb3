// Must not compile: the Modbus boundary sits below the parameter tables.
#include "tables/QMR_table.h"
