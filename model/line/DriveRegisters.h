#pragma once

// What the drive search asks at every setting it tries. The search does not know which series
// answers, so it asks the registers the shipped series keep in one place; a session with a
// known drive takes its fixed registers from the drive's series file (SeriesRegisters).
namespace drive_register {

// Any reply here shows a drive, a refusal too: a drive without a status register answers the
// read with an exception.
inline constexpr int search_probe = 0x3000;
inline constexpr int comm_params = 0xFD00; // PD00..PD02: speed, format, address
inline constexpr int comm_param_count = 3;

} // namespace drive_register
