#pragma once

// Files the tests read, write and leave behind for the eye.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QWidget>
#include <QtTest>

// The whole file; empty when it does not open.
inline QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file with `bytes`; a failure fails the test.
inline void write_all(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Leaves a picture of `window` for the eye, beside the test binary or where QMR_SCREENSHOT_DIR
// says; the tests check what it shows themselves.
inline void save_picture(QWidget* window, const QString& name) {
    const QString dir =
        qEnvironmentVariable("QMR_SCREENSHOT_DIR", QDir::currentPath() + "/screenshots");
    if (!QDir().mkpath(dir) || !window->grab().save(dir + "/" + name))
        qWarning("could not save %s in %s", qPrintable(name), qPrintable(dir));
}
