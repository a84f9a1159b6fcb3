#pragma once

#include "model/line/DriveSearch.h"
#include "model/line/DriveSession.h"
#include "model/plant/PlantInventory.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// What the search of one line found.
struct PlantScanLine {
    QString port;
    SearchOutcome outcome;
    QString error; // the port failed: why
};

// Searches several lines at once, each in a session and a line thread of its own: on a serial
// line every setting at addresses 1 and then 1..247 at each setting where something answered,
// and, when nothing did, the full search (every setting and address); through a gateway,
// addresses 1..247. Everything is handed back on the thread that made it.
class PlantScan : public QObject {
    Q_OBJECT
public:
    // `series`: whose speeds and formats the searches try and whose communication parameters
    // a drive found is asked for (null: QMR).
    explicit PlantScan(QStringList ports, QObject* parent = nullptr,
                       std::shared_ptr<const DriveSeries> series = nullptr);
    ~PlantScan() override;

    void start();
    // Every line stops after its try in flight; what was found stays.
    void stop();

signals:
    // Line `line` (an index into the ports) made `done` of `total` tries of its run so far.
    void line_progress(int line, int done, int total, qint64 left_ms);
    void finished(const std::vector<PlantScanLine>& lines);

private:
    struct Line;
    QStringList ports_;
    std::vector<std::unique_ptr<Line>> lines_;
    std::vector<PlantScanLine> results_;
    std::shared_ptr<const DriveSeries> series_;
    int running_ = 0;
};

// A first inventory from what the lines' searches found, for the engineer to rename: lines
// "line1", "line2", … in the order of `lines`, a drive a found address tagged "line1-addr3", of
// series `series`. A serial line takes the setting most of its drives answered at; a drive at
// another setting is left out and said in *notes. A gateway line records the serial speed and
// format its first drive reports (its series' speed and format parameters, `comm`) as
// information; a line where nothing answered takes the series' factory line.
PlantInventory draft_inventory(const std::vector<PlantScanLine>& lines, const QString& series,
                               QStringList* notes, const SeriesComm& comm = qmr_series().comm);
