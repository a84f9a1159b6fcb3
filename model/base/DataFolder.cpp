#include "DataFolder.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace {

// The window's application name, which names the data folder.
constexpr auto window_app = "Pelmora";

} // namespace

QString tool_data_dir() {
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString app = QCoreApplication::applicationName();
    if (!app.isEmpty() && data.endsWith(u'/' + app))
        data = data.chopped(app.size()) + QLatin1String(window_app);
    return data;
}
