/*
 * Holds the most recent exchanges in a deque guarded by one mutex, which every member takes, so
 * the thread on the line can record while the window reads. record numbers each entry one above
 * the last and drops the oldest beyond the capacity. since() copies out what follows a given
 * number, so a reader that keeps the last number it saw gets only new entries. exchange_text turns
 * one entry into an aligned line.
 */
#include "ExchangeLog.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

void ExchangeLog::record(ExchangeEntry entry) {
    const std::lock_guard lock(mutex_);
    entry.sequence = ++last_sequence_;
    entries_.push_back(std::move(entry));
    while (entries_.size() > capacity_)
        entries_.pop_front();
}

std::vector<ExchangeEntry> ExchangeLog::since(quint64 sequence) const {
    const std::lock_guard lock(mutex_);
    // Sequence numbers rise by one from entry to entry, so the first new one is found by
    // arithmetic.
    std::size_t skip = 0;
    if (!entries_.empty() && sequence >= entries_.front().sequence)
        skip = std::min<std::size_t>(entries_.size(), sequence - entries_.front().sequence + 1);
    return {entries_.begin() + std::ptrdiff_t(skip), entries_.end()};
}

void ExchangeLog::clear() {
    const std::lock_guard lock(mutex_);
    entries_.clear();
}

std::size_t ExchangeLog::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

namespace {

QString hex_register(int address) {
    // 26 becomes "0x001A".
    return QStringLiteral("0x") + QString::number(address, 16).toUpper().rightJustified(4, u'0');
}

} // namespace

QString exchange_text(const ExchangeEntry& e) {
    const QString time =
        QDateTime::fromMSecsSinceEpoch(e.time_ms).toString(QStringLiteral("HH:mm:ss,zzz"));
    const QString function = e.function == 3   ? QStringLiteral("3 чтение")
                             : e.function == 6 ? QStringLiteral("6 запись")
                                               : QString::number(e.function);
    QString where = hex_register(e.address);
    // A count of 3 at 0x0010 gives "0x0010-0x0012".
    if (e.count > 1)
        where += u'-' + hex_register(e.address + e.count - 1);
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const QString duration =
        locale.toString(double(e.duration_us) / 1000.0, 'f', 1) + QStringLiteral(" мс");
    QString outcome;
    if (!e.ok) {
        outcome = QStringLiteral("ОШИБКА: ") + e.error;
    } else {
        QStringList numbers;
        for (const quint16 v : e.values)
            numbers << QString::number(v);
        outcome = (e.function == 6 ? QStringLiteral("записано ") : QStringLiteral("= ")) +
                  numbers.join(u' ');
    }
    return QStringLiteral("%1  адрес ПЧ %2  %3  %4  %5  %6")
        .arg(time, QString::number(e.unit).leftJustified(3), function.leftJustified(8),
             where.leftJustified(13), duration.rightJustified(10), outcome);
}
