#include "MergeJob.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <filesystem>

#include "FilePaths.h"
#include "OutputSink.h"

MergeJob::MergeJob(QStringList recordings, QString folder, QObject* parent)
    : QObject(parent), recordings_(std::move(recordings)), folder_(std::move(folder)) {}

MergeJob::~MergeJob() {
    if (thread_) {
        stop_ = true;
        thread_->wait();
    }
}

void MergeJob::Start() {
    if (thread_) return;
    // Paths go to the engine as the file system's bytes.
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(recordings_.size()));
    for (const QString& path : recordings_) paths.push_back(PathBytes(path));
    std::filesystem::path folder(PathBytes(folder_));

    thread_.reset(QThread::create([this, paths = std::move(paths), folder = std::move(folder)] {
        Module1::FolderSink sink(folder);
        // Temporary files a killed program left here go first, as before a pass.
        sink.RemoveLeftovers();
        QElapsedTimer since;
        since.start();
        qint64 last = -kProgressIntervalMs;
        int lastStage = -1;
        Module1::merge::MergeOptions options;
        options.stopRequest = &stop_;
        options.progress = [&](int stage, std::uint64_t done, std::uint64_t total) {
            // Every block read calls this: the window hears of it a few
            // times a second, and of each stage's start and end.
            const qint64 now = since.elapsed();
            if (stage == lastStage && done != total && now - last < kProgressIntervalMs) return;
            last = now;
            lastStage = stage;
            emit progressed(stage, done, total);
        };
        result_ = Module1::merge::MergeRecordings(paths, sink, options);
    }));
    thread_->setObjectName(QStringLiteral("merge"));
    connect(thread_.get(), &QThread::finished, this, [this] {
        running_ = false;
        done_ = true;
        emit finished();
    });
    running_ = true;
    thread_->start();
}

void MergeJob::Stop() { stop_ = true; }
