#pragma once

#include <QString>
#include <QtGlobal>

// The lock file that the serial programs of a Linux machine agree on (minicom, picocom, cu, the
// lockdev library): /run/lock/LCK..ttyUSB0 holding the owner's process id as ten characters and
// a newline. A program that finds the file of a living process leaves the port alone; a file
// whose process is gone is stale and taken over. The file is also held with flock(), so two
// clients in one process, which share the process id, keep each other out too.
//
// Elsewhere (Windows, no lock folder, a folder this user may not write) there is no such lock
// and acquire() succeeds without one: the port's own exclusive open is then all there is.
class SerialPortLock {
public:
    // `lock_dir` empty: /run/lock, or /var/lock where there is no /run/lock.
    explicit SerialPortLock(QString lock_dir = {});
    ~SerialPortLock(); // release()
    SerialPortLock(const SerialPortLock&) = delete;
    SerialPortLock& operator=(const SerialPortLock&) = delete;

    // Takes the lock of `port` (a path, symlinks followed to the device). False when a living
    // program holds it: holder() then names that program.
    bool acquire(const QString& port);
    // Removes the lock file if it is ours. Safe to call twice.
    void release();

    bool held() const { return fd_ >= 0; }
    // The lock file of the last acquire(); empty where no lock applies.
    QString path() const { return path_; }
    // The process that holds the port after a failed acquire(): "minicom, процесс 1234".
    QString holder() const { return holder_; }

    // The lock file's name for a port: "LCK..ttyUSB0"; for /dev/pts/3 "LCK..pts_3". Empty for
    // a port that is no path (COM3).
    static QString lock_name(const QString& port);

private:
    QString dir_;
    QString path_;
    QString holder_;
    int fd_ = -1;
};
