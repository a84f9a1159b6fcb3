#pragma once

#include <QString>

#include <memory>

class DriveBus;

// A simulated line on a pseudo-terminal: the client opens its slave side (or a link to it) like
// any serial port, at the line settings of its choice, and a thread of its own reads RTU
// requests from the master side and hands them to the drives on `bus`.
//
// Changes of line settings (the communication parameters, the factory reset) are answered at the old settings;
// the drive then talks at the new ones.
class PtyTransport {
public:
    struct Options {
        QString link; // optional symlink to the pty slave, removed on stop
        // Pace replies as a real line would: each reply starts 3.5 characters after the
        // request and comes a character at a time.
        bool wire_time = false;
        bool verbose = false; // trace each request on stderr
    };

    PtyTransport(DriveBus& bus, Options options);
    ~PtyTransport(); // stops the thread, closes the pty, removes the link
    PtyTransport(const PtyTransport&) = delete;
    PtyTransport& operator=(const PtyTransport&) = delete;

    // Opens a new pseudo-terminal (also after stop() or unplug()) and starts serving it.
    // Throws std::runtime_error when the pty or the link cannot be made.
    void start();
    void stop();
    // Closes the pty master while the client holds the slave; removes the link.
    void unplug();
    QString port() const;     // the link if one was asked for, else the pty slave's path
    QString pty_path() const; // the pty slave's own path
    bool plugged() const;     // a pty is open

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
