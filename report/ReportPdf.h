#pragma once

#include "model/changes/CommissioningReport.h"

#include <QIODevice>
#include <QString>

// Prints a commissioning report as a PDF on A4 (see PdfLayout): a heading with the drive, its line and the
// time, the parameters changed from the factory, the live values and, when the report holds
// it, the whole parameter set; tables go on over pages with their header repeated, and every
// page is numbered "Страница N из M". Needs a QGuiApplication (fonts).
class ReportPdf {
public:
    explicit ReportPdf(CommissioningReport report);

    // Writes the PDF to `out`; false with the device's reason in *error when it failed.
    bool write(QIODevice& out, QString* error = nullptr) const;
    // Writes the PDF to `path` whole or not at all; the reason of a failure, empty on success.
    QString save(const QString& path) const;
    // Pages the last write produced.
    int page_count() const { return pages_; }

private:
    CommissioningReport report_;
    mutable int pages_ = 0;
};
