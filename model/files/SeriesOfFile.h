#pragma once

#include "model/series/DriveSeries.h"

#include <QIODevice>
#include <QList>
#include <QString>

#include <memory>

// Whether a configuration file was made for another drive series: the lines whose code and
// register belong to each known series are counted, and when another series claims more of
// them than `mine` does and `mine` claims no more than half, the file is that series' (an HTW
// drive must not take a QMR file's PD00–PD02 through the codes both share). Returns that
// series' name, empty when the file may be loaded. The device is read from its start and left
// at its start; a device that cannot seek back is not judged.
QString other_series_of_file(QIODevice& in, const DriveSeries& mine,
                             const QList<std::shared_ptr<const DriveSeries>>& known);

// What the engineer is told: "Файл конфигурации сделан для ПЧ серии QMR, а выбрана серия HTW.
// Файл не загружен."
QString other_series_text(const QString& file_series, const QString& mine);
