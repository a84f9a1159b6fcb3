/*
 * Estimates how many samples a second a serial Modbus line can carry, and formats the achieved
 * rate against that estimate.
 */
#include "CaptureRate.h"

#include <QLocale>

#include <algorithm>

double line_limited_rate(const LineSettings& line, int registers, int requests) {
    // Bits per character: one start bit, eight data bits, a parity bit if there is one, and the
    // stop bits. With no parity and one stop bit that makes 10.
    const int bits = 1 + 8 + (line.parity == SerialParity::None ? 0 : 1) + line.stop_bit_count();
    // Characters per request: 8 for the request, 5 plus 2 per register for the reply, and two
    // silences of 3.5. At 9600 baud with one register, no gap and 10-bit characters: 22 × 10 /
    // 9600 ≈ 22.9 ms, about 43.6 samples a second, or 21.8 with two requests per sample.
    const double characters = 8 + 5 + 2.0 * std::max(registers, 1) + 2 * 3.5;
    const double seconds =
        characters * bits / std::max(line.baud, 1) + std::max(line.frame_gap_ms, 0) / 1000.0;
    return 1.0 / (seconds * std::max(requests, 1));
}

QString capture_rate_text(double achieved, double limit, int baud) {
    // The Russian locale writes the decimal comma, as in 28,9.
    const QLocale locale(QLocale::Russian);
    return QStringLiteral("%1 выб/с из %2 возможных при %3 бит/с")
        .arg(locale.toString(achieved, 'f', 1), locale.toString(limit, 'f', 1))
        .arg(baud);
}
