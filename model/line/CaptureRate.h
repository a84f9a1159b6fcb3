#pragma once

#include "modbus/LineSettings.h"

#include <QString>

// How fast a line can carry a capture's reads: each request of `registers` registers takes its
// request (8 characters), its reply (5 + 2 per register), 3,5 characters of silence after each
// and the line's own frame gap; `requests` such requests make one sample.
double line_limited_rate(const LineSettings& line, int registers, int requests = 1);

// "28,9 выб/с из 30,0 возможных при 9600 бит/с"
QString capture_rate_text(double achieved, double limit, int baud);
