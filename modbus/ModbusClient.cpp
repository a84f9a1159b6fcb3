#include "ModbusClient.h"

// Skeleton; the libmodbus implementation follows.
struct ModbusClient::Line {};

ModbusError::ModbusError(Kind kind, const QString& message, int exception_code)
    : std::runtime_error(message.toStdString()), kind_(kind), exception_code_(exception_code)
{
}

ModbusClient::ModbusClient() = default;
ModbusClient::~ModbusClient() = default;
void ModbusClient::Connect() { throw ModbusError(ModbusError::Kind::PortOpen, "not implemented"); }
void ModbusClient::Disconnect() {}
bool ModbusClient::Connected() const { return false; }
std::vector<int> ModbusClient::ReadHoldingRegisters(int, int)
{
    throw ModbusError(ModbusError::Kind::NotConnected, "not implemented");
}
void ModbusClient::WriteSingleRegister(int, int)
{
    throw ModbusError(ModbusError::Kind::NotConnected, "not implemented");
}
