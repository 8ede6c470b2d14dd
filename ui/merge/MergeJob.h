// One merge of recordings into a folder, run on a thread of its own so that
// the window stays responsive: it reports how far it is and can be stopped.
// The result is read once `finished` has come.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

#include "Merge.h"

class QThread;

class MergeJob : public QObject {
    Q_OBJECT
public:
    // `recordings` in order of precedence; `folder` must exist.
    MergeJob(QStringList recordings, QString folder, QObject* parent = nullptr);
    // Stops a merge still under way and waits for its end (the step under
    // way: a block read, or one thumbnail written).
    ~MergeJob() override;

    void Start();
    // Asks the merge to end after the step under way; it writes nothing more.
    void Stop();

    bool Running() const { return running_; }
    bool Done() const { return done_; }
    bool StopRequested() const { return stop_.load(); }
    const QStringList& Recordings() const { return recordings_; }
    const QString& Folder() const { return folder_; }
    // Valid once Done().
    const Module1::merge::MergeResult& Result() const { return result_; }

    // Progress is reported at most this often.
    static constexpr int kProgressIntervalMs = 50;

signals:
    // stage 0: bytes read of all recordings; stage 1: thumbnails written.
    void progressed(int stage, quint64 done, quint64 total);
    void finished();

private:
    QStringList recordings_;
    QString folder_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<QThread> thread_;
    Module1::merge::MergeResult result_;
    bool running_ = false;
    bool done_ = false;
};
