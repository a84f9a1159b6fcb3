#pragma once

#include <QCommandLineParser>
#include <QString>

// The options part of a program's --help: the heading "Параметры:" and the option lines as
// Qt's parser lays them out. The heading is ours, not Qt's (which is English when Qt's own
// Russian texts are not installed), because the manual pages are made from --help and take
// the options from under this heading. Needs a QCoreApplication, as Qt's help text does.
QString options_help(const QCommandLineParser& parser);
