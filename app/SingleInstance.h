// One running window per user.
//
// Two windows writing icon_1.bmp and thumb_description.txt into the same
// folder at once would overwrite each other's files. So the first window
// listens on a local socket that only its own user can reach, and a later
// start (the file manager opening another recording, say) hands its files
// to it and ends. What crosses the socket is a list of absolute paths and
// nothing else; the window that receives them opens them as its own user,
// exactly as if they had been chosen in its dialog.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The most a hand-over message may hold, in bytes.
    static constexpr qint64 kMaxMessage = 4 * 1024 * 1024;
    // How long connecting, sending and reading a message may take.
    static constexpr int kTimeoutMs = 5000;
    // How long a later start waits for the running window to confirm. The
    // window answers between two passes, and a pass over a large recording
    // takes a while.
    static constexpr int kAnswerTimeoutMs = 60000;

    enum class Role {
        First,       // no other window runs: this one listens for later starts
        HandedOver,  // a running window took the files; this start should end
        Busy,        // a window runs but didn't take the files in time; end too
        Alone,       // the socket can't be used: run without the hand-over
    };

    // How a hand-over went.
    enum class Delivery {
        Taken,     // the running window confirmed the files
        NoWindow,  // nobody listens on the socket
        NoAnswer,  // a window listens but didn't confirm in time
    };

    // `socketPath` is where the socket lives; by default the user's own
    // runtime folder, so each user (and each login session with its own
    // runtime folder) has one window.
    // `answerTimeoutMs`: how long to wait for a running window's answer.
    explicit SingleInstance(QString socketPath = DefaultSocketPath(), int answerTimeoutMs = kAnswerTimeoutMs,
                            QObject* parent = nullptr);

    static QString DefaultSocketPath();

    // Hands `paths` to a running window, or becomes the one that later
    // starts hand theirs to. Relative paths are made absolute first, against
    // this process's current folder.
    Role Start(const QStringList& paths);

    // Sends `paths` (made absolute) to the window listening on the socket
    // and waits for it to confirm them. Needs no event loop and no display.
    Delivery HandOver(const QStringList& paths) const;

    // Whether a window listens on the socket now. Hands nothing over.
    bool WindowRuns() const;


signals:
    // Paths a later start handed over; possibly none (it only wants the
    // window brought to the front).
    void FilesHandedOver(const QStringList& paths);

private:
    void Accept();

    QString socketPath_;
    int answerTimeoutMs_;
    QLocalServer server_;
};
