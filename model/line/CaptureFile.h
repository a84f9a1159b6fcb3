#pragma once

#include "model/line/CaptureRecorder.h"
#include "model/line/CaptureSettings.h"

#include <QIODevice>
#include <QString>

// A capture's recording as a table: a first line saying how it was made, the column names, then
// one line a sample: the time in milliseconds from the trigger, the drive's address when there
// are several drives, the status and the chosen values in their units.
class CaptureFile {
public:
    enum class Style {
        Script,      // ',' between fields, a decimal point, LF: for scripts (qmr-cli)
        Spreadsheet, // UTF-8 with a byte-order mark, ';', a decimal comma, CR LF, as trend files
    };
    struct About {
        CaptureSettings settings;
        bool stopped = false; // «остановлено»: stopped before the recording was full
        QString rate;         // "28,9 выб/с из 30,0 возможных при 9600 бит/с"
        bool with_status = true;
    };

    static QByteArray csv(const CaptureShot& shot, const About& about, Style style);
    // Its first line: "# остановлено; пуск: fтек, Гц > 5; до пуска 1 с, после 2 с; …".
    static QString first_line(const CaptureShot& shot, const About& about);
};
