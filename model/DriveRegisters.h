#pragma once

// The drive's fixed holding registers, outside the parameter table.
namespace drive_register {

inline constexpr int status = 0x3000;      // 1 forward, 2 reverse, 3 stopped, else waiting
inline constexpr int live_values = 0x1002; // six values: DC bus, voltage, current, power,
inline constexpr int live_value_count = 6; // torque, frequency
inline constexpr int run_command = 0x2000; // 1 forward, 2 reverse, 6 stop
inline constexpr int reset_step1 = 0x1F00; // 0, then
inline constexpr int reset_step2 = 0x1F01; // 1: factory settings
inline constexpr int comm_params = 0xFD00; // PD00..PD02: speed, format, address
inline constexpr int comm_param_count = 3;

} // namespace drive_register
