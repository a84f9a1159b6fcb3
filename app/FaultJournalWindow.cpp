/*
 * Shows a drive's fault journal and its counters, read from the drive and merged with the backups
 * stored for the same port, address and series. read() remembers these and calls read_again().
 * read_again() has the session read the history, then lists and reads the backups on a pool thread
 * and merges all snapshots. The result is posted back to the application's thread, where
 * show_journal() fills both tables and the chart. reads_out_ counts reads still under way, and
 * journal_shown is emitted after every display, including for a series with no journal.
 */
#include "FaultJournalWindow.h"

#include "model/files/BackupStore.h"
#include "model/files/FaultJournal.h"
#include "model/line/DriveSession.h"
#include "model/series/DriveSeries.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <memory>

namespace {

QString local_time(const QDateTime& when) {
    return when.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text); // owned by the table
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// Gives "—" when the series has no such total or the snapshot lacks its value. Otherwise it gives
// the value with the total's decimals and the growth in brackets. A growth of zero or more gets a
// "+" sign; a negative growth carries the number's own minus.
QString total_cell(const std::optional<HistoryTotal>& total, std::optional<quint16> raw,
                   std::optional<double> delta) {
    if (!total || !raw)
        return QStringLiteral("—");
    QString text = JournalText::number(history_value(*raw, total->decimals), total->decimals);
    if (delta)
        text += QStringLiteral(" (%1%2)")
                    .arg(*delta >= 0 ? QStringLiteral("+") : QString(),
                         JournalText::number(*delta, total->decimals));
    return text;
}

// The name stands alone when the series has no such total or the total has no unit; otherwise the
// unit follows after a comma.
QString total_header(const QString& name, const std::optional<HistoryTotal>& total) {
    if (!total || total->unit.isEmpty())
        return name;
    return QStringLiteral("%1, %2").arg(name, total->unit);
}

} // namespace

FaultJournalWindow::FaultJournalWindow(DriveSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session) {
    setWindowTitle(QStringLiteral("Журнал ошибок"));
    resize(1100, 640);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    status_label = new QLabel(this);
    status_label->setWordWrap(true);
    read_button = new QPushButton(QStringLiteral("Прочитать снова"), this);
    top->addWidget(status_label, 1);
    top->addWidget(read_button);
    layout->addLayout(top);

    auto* split = new QSplitter(Qt::Vertical, this);
    faults_table = new QTableWidget(split);
    faults_table->verticalHeader()->hide();
    faults_table->setWordWrap(false);
    auto* bottom = new QSplitter(Qt::Horizontal, split);
    totals_table = new QTableWidget(bottom);
    totals_table->verticalHeader()->hide();
    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignBottom);
    plot = new QChartView(chart_, bottom); // the view owns the chart
    plot->setRenderHint(QPainter::Antialiasing);
    plot->setMinimumWidth(320);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    bottom->setSizes({520, 580});
    layout->addWidget(split, 1);

    connect(read_button, &QPushButton::clicked, this, &FaultJournalWindow::read_again);
}

void FaultJournalWindow::read(const DriveSeries& series, const QString& port, int address) {
    series_ = &series;
    port_ = port;
    address_ = address;
    read_again();
}

// Before read() there is no series, and the button does nothing.
void FaultJournalWindow::read_again() {
    if (!series_)
        return;
    // Without a history, the tables are emptied and journal_shown is still emitted, so anything
    // waiting for it gets an answer.
    if (!series_->history) {
        status_label->setText(QStringLiteral("Серия %1 не описывает журнал ошибок.").arg(series_->name));
        faults_table->clear();
        faults_table->setRowCount(0);
        totals_table->clear();
        totals_table->setRowCount(0);
        emit journal_shown();
        return;
    }
    // The count rises before the request and falls only when the result reaches a window that
    // still exists.
    ++reads_out_;
    read_button->setEnabled(false);
    status_label->setText(QStringLiteral("Чтение журнала ошибок…"));
    // These copies are captured by value, so a later read() that changes series_, port_ or
    // address_ does not alter this read.
    const SeriesHistory history = *series_->history;
    const QString name = series_->name;
    const QString port = port_;
    const int address = address_;
    session_.readHistory(*series_, this, [this, history, name, port, address](HistoryResult r) {
        // The backups may be on a slow disk: read off the window's thread.
        const QPointer<FaultJournalWindow> guard(this);
        QThreadPool::globalInstance()->start([guard, history, name, port, address, r] {
            auto journal = std::make_shared<DriveJournal>();
            journal->drive = QStringLiteral("адрес %1").arg(address);
            journal->address = address;
            std::vector<HistorySnapshot> snapshots;
            // The drive's snapshot is used only when the read succeeded. Otherwise its error is
            // kept and the journal comes from the backups alone.
            if (r.done())
                snapshots.push_back(r.snapshot);
            else
                journal->error = r.error;
            for (const BackupStore::Entry& e : BackupStore().list(port, address, name)) {
                QString error;
                // A backup that cannot be read is skipped, and its error is not shown.
                if (auto s = FaultJournal::read_backup(history, e.path, e.when, &error))
                    snapshots.push_back(std::move(*s));
            }
            journal->histories = FaultJournal::merge(history, std::move(snapshots));
            // Posting to the application object runs show_journal() on that object's thread. The
            // journal is held by a shared pointer, so the lambda can be copied.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, history, journal] {
                if (!guard)
                    return;
                --guard->reads_out_;
                guard->show_journal(history, *journal);
            });
        });
    });
}

void FaultJournalWindow::show_journal(const SeriesHistory& history, const DriveJournal& journal) {
    // The button comes back only when no other read is out. Example: two read() calls give 2; the
    // first result leaves 1, so the button stays off.
    read_button->setEnabled(reads_out_ == 0);
    QString status = journal.error.isEmpty()
                         ? QStringLiteral("ПЧ (%1): журнал прочитан %2, вместе с резервными копиями. "
                                          "Новые ошибки сверху; «не позже» — по времени включения "
                                          "питания: ПЧ мог быть выключен, так что ошибка была не "
                                          "позже этого.")
                               .arg(journal.drive, local_time(QDateTime::currentDateTimeUtc()))
                         : QStringLiteral("ПЧ (%1) не прочитан: %2. Журнал — из резервных копий.")
                               .arg(journal.drive, journal.error);
    status_label->setText(status);

    // The faults: newest history first, newest fault first.
    QStringList headers = {QStringLiteral("Ошибка"), QStringLiteral("Когда"),
                           QStringLiteral("Впервые замечена")};
    for (const HistoryField& f : history.fields)
        headers << (f.unit.isEmpty() ? f.name : QStringLiteral("%1, %2").arg(f.name, f.unit));
    faults_table->clear();
    faults_table->setColumnCount(int(headers.size()));
    faults_table->setHorizontalHeaderLabels(headers);
    int rows = 0;
    for (const DriveHistory& h : journal.histories)
        rows += int(h.faults.size()) + (journal.histories.size() > 1 ? 1 : 0);
    faults_table->setRowCount(rows == 0 ? 1 : rows);
    if (rows == 0) {
        faults_table->setItem(0, 0, cell(QStringLiteral("Ошибок нет")));
        faults_table->setSpan(0, 0, 1, int(headers.size()));
    }
    int row = 0;
    // The histories are walked from last to first, and the n-- > 0 form stops after index 0
    // without wrapping the unsigned count.
    for (std::size_t n = journal.histories.size(); n-- > 0;) {
        const DriveHistory& h = journal.histories[n];
        if (journal.histories.size() > 1) {
            // The number is n + 1, so each history keeps its number even though the list is shown
            // reversed.
            QString title = QStringLiteral("История %1: %2 — %3").arg(n + 1).arg(local_time(h.from),
                                                                               local_time(h.to));
            // Power-on time before and after a board change; "?" stands in when the time after is
            // unknown.
            if (h.power_on_before)
                title += QStringLiteral(" (заменена плата управления: время включения %1 → %2 ч)")
                             .arg(JournalText::number(*h.power_on_before, 1),
                                  h.power_on_after ? JournalText::number(*h.power_on_after, 1)
                                                   : QStringLiteral("?"));
            auto* item = cell(title);
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
            faults_table->setItem(row, 0, item);
            faults_table->setSpan(row, 0, 1, int(headers.size()));
            ++row;
        }
        for (const JournalEntry& e : h.faults) {
            faults_table->setItem(row, 0, cell(history.fault_text(e.record.code)));
            faults_table->setItem(row, 1, cell(JournalText::when_text(e)));
            // The backup's whole name as the tooltip: the column stays narrow.
            auto* seen = cell(QStringLiteral("%1 (%2)").arg(
                local_time(e.first_seen),
                e.first_source.isEmpty() ? QStringLiteral("ПЧ") : QStringLiteral("копия")));
            seen->setToolTip(JournalText::source_text(e.first_source));
            faults_table->setItem(row, 2, seen);
            // The bound on both sizes keeps a record with more context values than the series has
            // fields inside the columns. A record with fewer values leaves the remaining cells
            // empty.
            for (std::size_t f = 0; f < e.record.context.size() && f < std::size_t(history.fields.size()); ++f)
                faults_table->setItem(row, 3 + int(f),
                                      cell(history_text(e.record.context[f],
                                                        history.fields.at(qsizetype(f)).decimals)));
            // The tooltip goes on the fault's own cell, which every row sets in column 0.
            if (e.gap_before)
                faults_table->item(row, 0)->setToolTip(
                    QStringLiteral("Перед этой ошибкой могли быть другие, не попавшие ни в одну копию"));
            ++row;
        }
    }
    faults_table->resizeColumnsToContents();

    // The totals at each snapshot, oldest first, with their growth.
    totals_table->clear();
    const QStringList total_headers = {QStringLiteral("Когда"),
                                       total_header(QStringLiteral("Работа"), history.run_time),
                                       total_header(QStringLiteral("Включение"), history.power_on_time),
                                       total_header(QStringLiteral("Энергия"), history.energy),
                                       QStringLiteral("Откуда")};
    totals_table->setColumnCount(int(total_headers.size()));
    totals_table->setHorizontalHeaderLabels(total_headers);
    int total_rows = 0;
    for (const DriveHistory& h : journal.histories)
        total_rows += int(h.totals.size());
    totals_table->setRowCount(total_rows);
    row = 0;
    // Histories are taken in stored order, and their totals follow one another in a single list.
    for (const DriveHistory& h : journal.histories)
        for (const TotalsRow& t : h.totals) {
            totals_table->setItem(row, 0, cell(local_time(t.when)));
            totals_table->setItem(row, 1, cell(total_cell(history.run_time, t.totals.run_time,
                                                          t.run_time_delta)));
            totals_table->setItem(row, 2, cell(total_cell(history.power_on_time,
                                                          t.totals.power_on_time,
                                                          t.power_on_time_delta)));
            totals_table->setItem(row, 3, cell(total_cell(history.energy, t.totals.energy,
                                                          t.energy_delta)));
            auto* source = cell(t.source.isEmpty() ? QStringLiteral("ПЧ") : QStringLiteral("копия"));
            source->setToolTip(JournalText::source_text(t.source));
            totals_table->setItem(row, 4, source);
            ++row;
        }
    totals_table->resizeColumnsToContents();
    // A series that has no totals still gets its table headers, and the status says why the cells
    // hold "—".
    if (!history.has_totals())
        status_label->setText(status + QStringLiteral(" Счётчиков (время работы, энергия) "
                                                      "серия ПЧ не описывает."));
    redraw_plot(history, journal);
    emit journal_shown();
}

void FaultJournalWindow::redraw_plot(const SeriesHistory& history, const DriveJournal& journal) {
    // Every redraw starts over: series and axes are removed before new ones are added.
    chart_->removeAllSeries();
    for (QAbstractAxis* axis : chart_->axes())
        chart_->removeAxis(axis);
    chart_->setTitle(QStringLiteral("Счётчики по копиям"));
    auto* time = new QDateTimeAxis; // owned by the chart once added
    time->setFormat(QStringLiteral("dd.MM"));
    time->setTickCount(4);
    auto* hours = new QValueAxis;
    hours->setTitleText(QStringLiteral("ч"));
    hours->setLabelFormat(QStringLiteral("%.0f"));
    chart_->addAxis(time, Qt::AlignBottom);
    chart_->addAxis(hours, Qt::AlignLeft);
    // low and high are only starting values; the first point replaces both, which is what any
    // tracks.
    double low = 0, high = 1;
    bool any = false;
    QDateTime first, last;
    // Builds one line per history for a total the series describes and skips snapshots that lack
    // the value. Only the two hour counters are drawn; energy is not plotted, so both lines share
    // the hour axis.
    const auto line = [&](const QString& name, const std::optional<HistoryTotal>& total,
                          auto pick) {
        if (!total)
            return;
        for (std::size_t n = 0; n < journal.histories.size(); ++n) {
            auto* series = new QLineSeries; // owned by the chart once added
            series->setName(journal.histories.size() > 1
                                ? QStringLiteral("%1 (история %2)").arg(name).arg(n + 1)
                                : name);
            for (const TotalsRow& t : journal.histories[n].totals) {
                const std::optional<quint16> raw = pick(t.totals);
                if (!raw)
                    continue;
                const double v = history_value(*raw, total->decimals);
                series->append(double(t.when.toMSecsSinceEpoch()), v);
                low = any ? std::min(low, v) : v;
                high = any ? std::max(high, v) : v;
                first = first.isValid() ? std::min(first, t.when) : t.when;
                last = last.isValid() ? std::max(last, t.when) : t.when;
                any = true;
            }
            chart_->addSeries(series);
            series->attachAxis(time);
            series->attachAxis(hours);
        }
    };
    line(QStringLiteral("Время работы"), history.run_time,
         [](const HistoryTotals& t) { return t.run_time; });
    line(QStringLiteral("Время включения"), history.power_on_time,
         [](const HistoryTotals& t) { return t.power_on_time; });
    if (any) {
        // The padding is 5% of the span, at least 1, and the lower bound never goes below 0.
        // Example: values 100 to 300 give a pad of 10 and a range of 90 to 310; a single value of
        // 50 gives 49 to 51.
        const double pad = std::max(1.0, (high - low) * 0.05);
        hours->setRange(std::max(0.0, low - pad), high + pad);
        // Widening the time axis by an hour on each side gives a single snapshot a range of its
        // own.
        time->setRange(first.addSecs(-3600), last.addSecs(3600));
    }
    // The chart is hidden when the series describes neither hour counter.
    plot->setVisible(history.run_time || history.power_on_time);
}
