#pragma once

#include "model/files/JournalText.h"
#include "model/series/SeriesHistory.h"

#include <QWidget>

#include <optional>

class DriveSeries;
class DriveSession;
class QChart;
class QChartView;
class QLabel;
class QPushButton;
class QTableWidget;

// "Журнал ошибок": the connected drive's faults, newest first, each with what the drive kept
// with it and how long ago it happened as far as the drive can tell, merged with the journals
// of the drive's backups; beside it the totals at each backup as a table and a plot. The drive
// is read on demand, as one job of the session, never with the poll; the backups off the
// window's thread.
class FaultJournalWindow : public QWidget {
    Q_OBJECT
public:
    FaultJournalWindow(DriveSession& session, QWidget* parent = nullptr);

    // Reads the journal of the drive the session talks to, of `series`, at `port` and
    // `address` (whose backups are merged in).
    void read(const DriveSeries& series, const QString& port, int address);
    // Shows a merged journal.
    void show_journal(const SeriesHistory& history, const DriveJournal& journal);

    QLabel* status_label = nullptr;
    QPushButton* read_button = nullptr;
    QTableWidget* faults_table = nullptr;
    QTableWidget* totals_table = nullptr;
    QChartView* plot = nullptr;

signals:
    // A journal is on show (after a read, also one that did not reach the drive).
    void journal_shown();

private:
    void read_again();
    void redraw_plot(const SeriesHistory& history, const DriveJournal& journal);

    DriveSession& session_;
    const DriveSeries* series_ = nullptr;
    QString port_;
    int address_ = 0;
    int reads_out_ = 0;
    QChart* chart_ = nullptr;
};
