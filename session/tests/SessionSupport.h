// What a DecodingSession told, put together for tests; a serial TNC stand-in
// over a pseudo-terminal pair.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DecodingSession.h"
#include "Module1.h"
#include "TncStandIn.h"

namespace sessiontest {

// Everything the reports said, in order.
struct Heard {
    std::vector<PictureReport> pictures;
    std::vector<QByteArray> descriptions;
    std::vector<FailureReport> failures;
    std::vector<PassReport> passes;
    std::vector<QString> statuses;
    std::vector<QString> waiting;  // recordings said to give no data yet
    std::vector<LinkReport> links;
    std::optional<ThumbnailUnderWay> underWay;
    std::vector<MergeProgress> merges;
    std::uint64_t moreFailures = 0;
    int reports = 0;
    int finished = 0;
    int indexWrites = 0;
    std::function<void(const RunReport&)> also;

    // Listen must be called before the session emits anything. Both connections capture this, so
    // the Heard must outlive every signal the session sends.
    void Listen(DecodingSession& session) {
        QObject::connect(&session, &DecodingSession::reported, [this](const RunReport& r) {
            ++reports;
            pictures.insert(pictures.end(), r.pictures.begin(), r.pictures.end());
            for (const auto& d : r.descriptions) {
                // Description indices must run on from 0 without gaps across all reports: if the
                // first report carries indices 0 and 1, the next must start at 2.
                EXPECT_EQ(d.index, descriptions.size());
                descriptions.push_back(d.text);
            }
            failures.insert(failures.end(), r.failures.begin(), r.failures.end());
            moreFailures += r.moreFailures;
            if (r.pass) passes.push_back(*r.pass);
            if (r.link) links.push_back(*r.link);
            // Only the latest underWay is kept, and a report without one leaves the earlier value
            // in place.
            if (r.underWay) underWay = r.underWay;
            if (r.merge) merges.push_back(*r.merge);
            if (!r.status.isEmpty()) statuses.push_back(r.status);
            if (!r.waitingFor.isEmpty()) waiting.push_back(r.waitingFor);
            if (r.indexWritten) ++indexWrites;
            // The hook runs last, after the report has been added to every list.
            if (also) also(r);
        });
        QObject::connect(&session, &DecodingSession::passFinished, [this] { ++finished; });
    }
    // Keeps report order and picks the pictures of one kind only.
    std::vector<std::string> Names(PictureReport::Kind kind) const {
        std::vector<std::string> names;
        for (const auto& p : pictures)
            if (p.kind == kind) names.push_back(p.name.toStdString());
        return names;
    }
    std::vector<std::string> Icons() const { return Names(PictureReport::Kind::Icon); }
    std::vector<std::string> Thumbnails() const { return Names(PictureReport::Kind::Thumbnail); }
    std::vector<std::string> Descriptions() const {
        std::vector<std::string> out;
        for (const auto& d : descriptions) out.push_back(d.toStdString());
        return out;
    }
};

// The lists a session reported are those of a state that decoded the same.
inline void ExpectSameLists(const Heard& heard, const Module1::DecoderState& state) {
    // Order counts: the state's lists are copied into vectors as they iterate, then compared
    // element by element.
    EXPECT_EQ(heard.Icons(), std::vector<std::string>(state.icons.begin(), state.icons.end()));
    EXPECT_EQ(heard.Thumbnails(), std::vector<std::string>(state.thumbnails.begin(), state.thumbnails.end()));
    EXPECT_EQ(heard.Descriptions(), std::vector<std::string>(state.descriptions.begin(), state.descriptions.end()));
}

// A serial TNC: socat makes a pseudo-terminal pair; the link opens one end
// (device()), the stand-in writes the planned bytes into the other from a
// thread of its own, and "pulls the cable" by ending socat.
class SerialStandIn {
public:
    explicit SerialStandIn(const std::filesystem::path& dir) : dir_(dir) {}
    // The writer is joined before the fd is closed, so the thread never writes to a closed
    // descriptor.
    ~SerialStandIn() {
        Join();
        Unplug();
    }

    bool Plug() {
        // Old links are removed first, so the wait below succeeds only once this socat has made
        // new ones.
        std::filesystem::remove(dir_ / "tnc");
        std::filesystem::remove(dir_ / "host");
        socat_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        socat_.start(QStringLiteral("socat"),
                     {QStringLiteral("-d"), QStringLiteral("-d"),
                      QStringLiteral("pty,raw,echo=0,link=%1").arg(QString::fromStdString((dir_ / "tnc").string())),
                      QStringLiteral("pty,raw,echo=0,link=%1").arg(QString::fromStdString((dir_ / "host").string()))});
        // Returns false if socat does not start within 5 s or its links do not appear within
        // another 5 s.
        if (!socat_.waitForStarted(5000)) return false;
        return standin::WaitFor(
            [&] { return std::filesystem::exists(dir_ / "tnc") && std::filesystem::exists(dir_ / "host"); }, 5000);
    }
    // Safe to call twice, since fd_ is reset and socat is only ended while it runs. Ending socat
    // is what pulls the cable on the host end.
    void Unplug() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (socat_.state() != QProcess::NotRunning) {
            socat_.terminate();
            socat_.waitForFinished(5000);
        }
    }
    QString device() const { return QString::fromStdString((dir_ / "host").string()); }

    // Writes `bytes` in pieces of the sizes given, in turn, with a pause
    // after each.
    void Serve(QByteArray bytes, std::vector<int> pieces, int gapMs = 0) {
        // Any earlier writer must finish before fd_ is replaced.
        Join();
        fd_ = ::open((dir_ / "tnc").c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
        done_ = false;
        writer_ = std::thread([this, bytes = std::move(bytes), pieces = std::move(pieces), gapMs] {
            qsizetype at = 0;
            for (std::size_t i = 0; at < bytes.size(); ++i) {
                // Piece sizes repeat in turn and the last piece is cut short. With 10 bytes and
                // pieces {4,3}, the writes are 4, 3 and then 3 bytes.
                const qsizetype n = std::min<qsizetype>(pieces[i % pieces.size()], bytes.size() - at);
                for (qsizetype put = 0; put < n;) {
                    const ssize_t w = ::write(fd_, bytes.constData() + at + put, static_cast<std::size_t>(n - put));
                    // On a failed or zero-byte write, for instance after Unplug, the thread stops
                    // without setting done_, so Written() stays false.
                    if (w <= 0) return;
                    put += w;
                }
                at += n;
                if (gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            }
            // Reached only after every byte is written.
            done_ = true;
        });
    }
    bool Written() const { return done_; }
    void Join() {
        if (writer_.joinable()) writer_.join();
    }

private:
    std::filesystem::path dir_;
    QProcess socat_;
    int fd_ = -1;
    std::thread writer_;
    // Atomic because the writer thread sets it while the test thread reads it.
    std::atomic<bool> done_{false};
};

}  // namespace sessiontest
