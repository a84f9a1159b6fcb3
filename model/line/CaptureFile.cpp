/*
 * Writes a capture shot as a table in one of two styles: for a spreadsheet (';', CR LF, a
 * byte-order mark, decimal comma) or plain (',', LF, decimal point). A '#' line saying how the
 * capture ended and with which settings comes first, then the column names, then one line per
 * sample with its time, the address when several drives were captured, the status when asked for,
 * and the chosen values.
 */
#include "CaptureFile.h"


#include <QLocale>

#include <cmath>

namespace {

// The Russian locale gives a decimal comma and the group separator is turned off; 'g' keeps six
// significant digits. Example: 0.5 gives "0,5 с".
QString seconds_text(double s) {
    QLocale locale(QLocale::Russian);
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(s, 'g', 6) + QStringLiteral(" с");
}

} // namespace

QString CaptureFile::first_line(const CaptureShot& shot, const About& about) {
    QStringList parts;
    if (about.stopped)
        parts << (shot.triggered ? QStringLiteral("остановлено")
                                 : QStringLiteral("остановлено до пуска, время от остановки"));
    else
        parts << QStringLiteral("записано полностью");
    parts << QStringLiteral("пуск: ") + about.settings.trigger.text();
    parts << QStringLiteral("до пуска %1, после %2")
                 .arg(seconds_text(about.settings.pre_s), seconds_text(about.settings.post_s));
    if (!about.rate.isEmpty())
        parts << about.rate;
    return QStringLiteral("# ") + parts.join(QStringLiteral("; "));
}

QByteArray CaptureFile::csv(const CaptureShot& shot, const About& about, Style style) {
    const bool sheet = style == Style::Spreadsheet;
    const QChar separator = sheet ? u';' : u',';
    const QByteArray end = sheet ? "\r\n" : "\n";
    // The address column appears only when more than one drive was captured.
    const bool several = about.settings.addresses.size() > 1;
    // Column names without the separator in them: "Iвых, А" becomes "Iвых А" in a comma file.
    const QStringList names = live_value_names();
    const auto name = [&](int k) {
        QString n = names.value(k);
        if (!sheet)
            n.replace(QStringLiteral(", "), QStringLiteral(" "));
        return n;
    };
    QStringList header{sheet ? QStringLiteral("t, мс") : QStringLiteral("t мс")};
    if (several)
        header << QStringLiteral("адрес");
    if (about.with_status)
        header << QStringLiteral("статус");
    std::vector<int> columns;
    // settings.values[k] chooses live value k+1, since index 0 of a sample holds the status.
    for (int k = 0; k < 6; ++k)
        if (about.settings.values[std::size_t(k)]) {
            columns.push_back(k + 1);
            header << name(k + 1);
        }
    QByteArray out;
    out.reserve(qsizetype(shot.samples.size()) * 64 + 256);
    if (sheet)
        out += "\xEF\xBB\xBF";
    out += first_line(shot, about).toUtf8() + end;
    out += header.join(separator).toUtf8() + end;
    // Times keep one decimal; NaN becomes an empty field.
    const auto number = [&](double v, int decimals) {
        if (std::isnan(v))
            return QByteArray(); // a value the series has not
        QByteArray text = QByteArray::number(v, 'f', decimals);
        if (sheet)
            text.replace('.', ',');
        return text;
    };
    const auto value = [&](float v) {
        if (std::isnan(v))
            return QByteArray();
        // Seven significant digits match what a float holds, as in the trend file.
        QByteArray text = QByteArray::number(double(v), 'g', 7);
        if (sheet)
            text.replace('.', ',');
        return text;
    };
    const char sep = char(separator.unicode());
    for (std::size_t i = 0; i < shot.samples.size(); ++i) {
        const CaptureSample& s = shot.samples[i];
        out += number(shot.time_ms(i), 1);
        if (several) {
            out += sep;
            out += QByteArray::number(about.settings.addresses.value(s.drive));
        }
        if (about.with_status) {
            out += sep;
            out += value(s.values[0]);
        }
        for (const int k : columns) {
            out += sep;
            out += value(s.values[std::size_t(k)]);
        }
        out += end;
    }
    return out;
}
