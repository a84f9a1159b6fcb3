#pragma once

#include "modbus/LineSettings.h"
#include "model/changes/CommissioningReport.h"
#include "model/base/OrderedMap.h"
#include "model/files/TrendStore.h"
#include "tables/ParamRecord.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class SettingsStore;
struct Prompts;

// Asks where the commissioning report goes, for whom (customer, site, engineer, notes, kept
// from one report to the next) and whether it lists every parameter; the window then prints it
// (ReportPdf). "Сохранить" is offered once a file is named.
class ReportDialog : public QDialog {
    Q_OBJECT
public:
    ReportDialog(Prompts& prompts, const QString& proposed_file, QWidget* parent = nullptr);

    QLineEdit* customer_edit = nullptr;
    QLineEdit* site_edit = nullptr;
    QLineEdit* engineer_edit = nullptr;
    QPlainTextEdit* notes_edit = nullptr;
    QLineEdit* file_edit = nullptr;
    QPushButton* browse_button = nullptr;
    QCheckBox* whole_set_box = nullptr;
    QPushButton* save_button = nullptr;

    // Asks where the connected drive's report goes, prints it there and says where it went or
    // what failed. `live` is the last poll, if any. The customer, site, engineer and notes are
    // offered as last typed, and kept in `settings` once the report is asked for.
    static void save_report(Prompts& prompts, SettingsStore& settings, QWidget* parent,
                            const CodeList& codes, const OrderedMap<ParamRecord>& records,
                            const LineSettings& line, const std::optional<LiveValues>& live);

    // The file named, with ".pdf" added when it has no extension.
    QString file() const;
    bool whole_set() const;
    ReportSignOff sign_off() const;
    void set_sign_off(const ReportSignOff& sign_off);

private:
    void browse();
    Prompts& prompts_;
};
