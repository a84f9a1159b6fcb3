// qmr-cli: the drive's tools for the command line. The first argument names the command.
#include "cli/ScanCommand.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qmr-cli"));
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (!arguments.isEmpty() && arguments.first() == u"scan")
        return ScanCommand::run(arguments);
    std::fprintf(stderr, "%s\n",
                 qPrintable(QStringLiteral("Использование: qmr-cli scan --port PORT [--address N] "
                                           "[--baud N] [--all-addresses] [--json]")));
    return 2;
}
