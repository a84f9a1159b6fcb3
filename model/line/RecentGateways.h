#pragma once

#include <QStringList>

// The network gateways the engineer reached last ("tcp://192.0.2.10:502"), the latest first,
// kept between runs in the user's settings so that the port list can offer them again.
inline constexpr int recent_gateway_count = 5;

QStringList recent_gateways();
// Puts `port` first, drops the oldest beyond recent_gateway_count.
void remember_gateway(const QString& port);
