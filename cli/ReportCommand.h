#pragma once

#include <QStringList>

// qmr-cli report: the commissioning report of each drive as a PDF, as the window prints it.
// Needs a QGuiApplication for the fonts.
class ReportCommand {
public:
    static int run(const QStringList& arguments);
};
