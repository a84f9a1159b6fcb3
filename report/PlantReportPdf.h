#pragma once

#include "model/plant/PlantReport.h"

#include <QIODevice>
#include <QString>

// Prints a plant report as a PDF on A4 (see PdfLayout): the inventory and the snapshot, the
// summary table of every drive (tag, line, address, series, result, changes), then for each
// drive the parameters that changed since the previous snapshot and that differ from its
// reference, with their values on both sides.
class PlantReportPdf {
public:
    explicit PlantReportPdf(PlantReport report);

    // Writes the PDF to `out`; false with the device's reason in *error when it failed.
    bool write(QIODevice& out, QString* error = nullptr) const;
    // Writes the PDF to `path` whole or not at all; the reason of a failure, empty on success.
    QString save(const QString& path) const;
    // Pages the last write produced.
    int page_count() const { return pages_; }

private:
    PlantReport report_;
    mutable int pages_ = 0;
};
