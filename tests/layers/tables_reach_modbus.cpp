// Must not compile: the parameter tables do not speak Modbus.
#include "modbus/ModbusClient.h"
