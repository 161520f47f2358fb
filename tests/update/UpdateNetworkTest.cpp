// The update's HTTPS transfers against a local server: retries of the feed, its cap, trust,
// and the size guard of the download.
#include "UpdateServer.h"

#include "update/MacUpdateModel.h"
#include "update/UpdateNetwork.h"

#include "common/Preferences.h"
#include "installer/MacUpdateError.h"
#include "installer/MacUpdateFeed.h"
#include "installer/UpdateVerification.h"
#include "release/ReleaseTool.h"

#include "CoroTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

using namespace pylora;
using namespace pylora::update;
using Phase = MacUpdateModel::Phase;
using Reply = test::UpdateServer::Reply;

namespace {

// Tests the update's HTTPS transfers against local servers: which feed replies are retried and
// what the user then sees, refusal of an untrusted certificate, the feed's size cap, the
// download's size guard, the idle timeout, update host names rerouted to a local server, and how
// failed transfers end in MacUpdateModel. localNetwork points an UpdateNetwork at a test server
// and, when trusted, adds the test authority. CheckFixture builds a model on that network that
// records retry pauses instead of waiting, can shorten whole-transfer deadlines, and counts
// packages that reach verification. check and downloadAutomatically start a check or the first
// automatic download, then spin the event loop until the model is idle. PacedServer writes a body
// in timed slices, so slow transfers can be told from stalled ones.
UpdateNetwork localNetwork(const QString &baseUrl, bool trusted = true)
{
    UpdateNetwork network;
    network.builtInFeedURL = baseUrl + QStringLiteral("/appcast.xml");
    network.feedHosts = {QStringLiteral("localhost"), QStringLiteral("localhost")};
    if (trusted)
        network.extraCertificates = test::TestCertificates::shared().authority();
    return network;
}

// Offers version 1.5.0 at `build` for this machine's architecture. With build 150, a model at
// build 140 reaches the available phase.
QByteArray feedOffering(const QString &build)
{
    installer::MacUpdateRelease release;
    release.version = QStringLiteral("1.5.0");
    release.build = build;
    release.minimumSystemVersion = QStringLiteral("5.10");
    release.url = QUrl(QStringLiteral("https://localhost/Pylora-1.5.0-%1-x86_64.tar").arg(build));
    release.size = 1000;
    release.signature = QStringLiteral("c2lnbmF0dXJl");
    return release::feed(release, installer::buildArchitecture());
}

struct CheckFixture {
    test::UpdateServer server;
    Preferences preferences{QDir::homePath() + QStringLiteral("/preferences.json")};
    // Seconds each retry would have waited, in order. The fixture's waitBeforeRetry appends here
    // and returns at once.
    QList<double> pauses;
    // Deadlines of whole transfers, shorter than the model's own; none: the model's.
    std::optional<std::chrono::milliseconds> feedDeadline;
    std::optional<std::chrono::milliseconds> downloadDeadline;
    // Downloaded packages that reached verification.
    std::shared_ptr<std::atomic<int>> verified = std::make_shared<std::atomic<int>>(0);

    QString directory() const { return QDir::homePath() + QStringLiteral("/support"); }
    // Folders left under Updates. A failed transfer must leave none.
    QStringList workFolders() const { return QDir(directory() + QStringLiteral("/Updates")).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

    std::unique_ptr<MacUpdateModel> model(bool trusted = true)
    {
        MacUpdateModel::Setup setup;
        setup.directory = directory();
        setup.bundlePath = QDir::homePath() + QStringLiteral("/Applications/Pylora.app");
        QDir().mkpath(setup.bundlePath);
        // Installation problems, management rights and release validation are stubbed to pass, so
        // only network replies decide the outcome.
        setup.installationProblem = [] { return std::optional<QString>(); };
        setup.currentBuild = QStringLiteral("140");
        setup.canManage = [] { return true; };
        setup.preferences = &preferences;
        setup.validateRelease = [](const installer::MacUpdateRelease &, const QString &) {};
        setup.network = localNetwork(server.baseUrl(), trusted);
        setup.waitBeforeRetry = [this](double seconds, Cancellation) -> QCoro::Task<> {
            pauses.append(seconds);
            co_return;
        };
        // With a deadline set, the model's fetch is replaced by the real fetchFeed with that
        // shorter whole-transfer deadline and the feed's MaximumSize cap.
        if (feedDeadline)
            setup.fetchFeed = [deadline = *feedDeadline](QNetworkRequest request, QNetworkAccessManager *session, Cancellation token) {
                return fetchFeed(std::move(request), session, installer::MacUpdateFeed::MaximumSize, deadline, std::move(token));
            };
        if (downloadDeadline)
            setup.fetchDownload = [deadline = *downloadDeadline](QNetworkRequest request, QNetworkAccessManager *session, int fd,
                                                                 qint64 size, Cancellation token) {
                return fetchDownload(std::move(request), session, fd, size, deadline, std::move(token));
            };
        // verified is a shared_ptr captured by value, so the fixture can still read the count from
        // whichever copy of the lambda the model keeps. The real package check still runs.
        setup.verifyDownload = [verified = verified](QString package, QString, installer::MacUpdateRelease release, QString) {
            ++*verified;
            return std::pair{installer::UpdateFiles::verifyPackage(package, release), QString()};
        };
        auto model = std::make_unique<MacUpdateModel>(setup);
        model->restore();
        return model;
    }

    void check(MacUpdateModel &model)
    {
        // Passing true starts a check the user asked for. The spin waits up to 60 s for the model
        // to stop working.
        model.checkForUpdates(true, model.currentDate());
        ASSERT_TRUE(pylora::test::spinUntil([&] { return !model.isWorking(); }, std::chrono::seconds(60)));
    }

    // The first automatic attempt at a release of `size` bytes served at `path`.
    void downloadAutomatically(MacUpdateModel &model, const QString &path, qint64 size)
    {
        installer::MacUpdateRelease release;
        release.version = QStringLiteral("1.5.0");
        release.build = QStringLiteral("150");
        release.minimumSystemVersion = QStringLiteral("5.10");
        release.url = QUrl(server.baseUrl() + path);
        release.size = size;
        release.signature = QStringLiteral("c2lnbmF0dXJl");
        // Schedule and state are set directly to an enabled download of `release` in phase
        // available, so startDueAutomaticDownload finds it due at the current date.
        auto schedule = model.schedule();
        schedule.enabled = true;
        schedule.download = MacUpdateSchedule::Download{release, 0, std::nullopt, false};
        model.setSchedule(schedule);
        auto state = model.state();
        state.phase = Phase::available;
        state.release = release;
        model.setState(state);
        ASSERT_TRUE(model.startDueAutomaticDownload(model.currentDate()));
        ASSERT_TRUE(pylora::test::spinUntil([&] { return !model.isWorking(); }, std::chrono::seconds(60)));
    }
};

// Sends a package in slices, one every `pause`, and falls silent after `sent` of `slices`
// while keeping the connection open.
class PacedServer : public test::UpdateServer {
public:
    // 16 KiB per slice, so 12 slices make 196,608 bytes.
    static constexpr qint64 Slice = 16 * 1024;
    PacedServer(int slices, int sent, std::chrono::milliseconds pause) : m_slices(slices), m_sent(sent), m_pause(pause) {}
    qint64 size() const { return m_slices * Slice; }

protected:
    bool handleRequest(const QHttpServerRequest &, QTcpSocket *socket) override
    {
        // Content-Length always announces every slice, even when fewer are sent. A stalled
        // transfer therefore never looks finished.
        socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + QByteArray::number(size()) + "\r\n\r\n");
        // The timer is a child of the socket and is deleted with it. `left` is shared by copies of
        // the lambda and counts the slices still to send.
        auto *timer = new QTimer(socket);
        auto left = std::make_shared<int>(m_sent);
        QObject::connect(timer, &QTimer::timeout, socket, [=, this] {
            if (*left == 0) {
                timer->stop();
                // Only a server that sent everything closes. A stalling one keeps the connection
                // open and silent.
                if (m_sent == m_slices)
                    socket->disconnectFromHost();
                return;
            }
            --*left;
            socket->write(QByteArray(Slice, 'p'));
        });
        timer->start(m_pause);
        return true;
    }

private:
    int m_slices;
    int m_sent;
    std::chrono::milliseconds m_pause;
};

} // namespace

TEST(UpdateCheck, RetriesOnlyTransientReplies)
{
    // 503 and 502 are retried with pauses of 1 then 2 seconds, for three requests at most. 404
    // ends the check at once, even after a retried 502.
    const struct {
        const char *name;
        QList<int> statuses;
        int requests;
        QList<double> pauses;
        Phase phase;
        QString message;
    } cases[] = {
        {"503 503 200", {503, 503, 200}, 3, {1, 2}, Phase::available, QStringLiteral("新版本已就绪，可以下载更新。")},
        {"503 503 503", {503, 503, 503}, 3, {1, 2}, Phase::checkFailed, QStringLiteral("更新服务暂不可用，请稍后再试。")},
        {"404", {404, 200}, 1, {}, Phase::checkFailed, QStringLiteral("更新服务暂不可用，请稍后再试。")},
        {"502 then 404", {502, 404, 200}, 2, {1}, Phase::checkFailed, QStringLiteral("更新服务暂不可用，请稍后再试。")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CheckFixture fixture;
        QList<Reply> replies;
        for (int status : c.statuses)
            replies.append(Reply{status, status == 200 ? feedOffering(QStringLiteral("150")) : QByteArray("busy")});
        fixture.server.serve(QStringLiteral("/appcast.xml"), replies);
        auto model = fixture.model();
        fixture.check(*model);
        EXPECT_EQ(fixture.server.requestsTo(QStringLiteral("/appcast.xml")), c.requests);
        EXPECT_EQ(fixture.pauses, c.pauses);
        EXPECT_EQ(model->phase(), c.phase);
        EXPECT_EQ(model->message(), c.message);
    }
}

TEST(UpdateCheck, AnUntrustedServerNeedsAttention)
{
    CheckFixture fixture;
    fixture.server.serve(QStringLiteral("/appcast.xml"), {Reply{200, feedOffering(QStringLiteral("150"))}});
    // Without the test authority the certificate fails. That failure needs attention and is never
    // retried, so no pause is recorded.
    auto model = fixture.model(false);
    fixture.check(*model);
    EXPECT_EQ(model->phase(), Phase::checkFailed);
    EXPECT_TRUE(model->checkNeedsAttention());
    EXPECT_EQ(model->message(), QStringLiteral("无法验证更新服务的安全连接。请检查系统日期、网络或代理设置后重试。"));
    EXPECT_TRUE(fixture.pauses.isEmpty());
}

TEST(UpdateCheck, TheFeedIsReadOnlyUpToItsCap)
{
    test::ThreadedUpdateServer server;
    // 256 MiB: the fetch stops with the parser's error once more than the cap arrived.
    server.serve(QStringLiteral("/appcast.xml"), {Reply{200, QByteArray(1 << 20, 'x'), -2, 256}});
    QNetworkAccessManager session;
    const auto request = localNetwork(server.baseUrl()).request(QUrl(server.baseUrl() + QStringLiteral("/appcast.xml")), std::chrono::seconds(60));
    try {
        // Past MaximumSize the fetch fails with the feed's invalid-list error rather than a
        // network error.
        pylora::test::runTask(fetchFeed(request, &session, installer::MacUpdateFeed::MaximumSize, std::chrono::seconds(60), {}));
        FAIL() << "an oversized feed was accepted";
    } catch (const installer::MacUpdateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("更新列表无效。"));
    }
}

TEST(UpdateDownload, TheSizeGuardStopsATransferThatIsNotTheAnnouncedPackage)
{
    // 3 MiB + 17 = 3,145,745 bytes, the size fetchDownload is told to expect.
    constexpr qint64 size = 3 * 1024 * 1024 + 17;
    const QByteArray body(size, 'p');
    // A third Reply field of -1 leaves out Content-Length, as the row names show. Any byte past
    // the size, or an announced length that differs, must stop the transfer.
    const struct {
        const char *name;
        Reply reply;
        std::optional<int> status; // none: stopped by the guard
    } cases[] = {
        {"exact", Reply{200, body}, 200},
        {"exact without a length", Reply{200, body, -1}, 200},
        {"one byte more, announced", Reply{200, body + 'x'}, std::nullopt},
        {"one byte more, not announced", Reply{200, body + 'x', -1}, std::nullopt},
        {"another announced length", Reply{200, body.left(size - 1)}, std::nullopt},
        {"not found", Reply{404, QByteArray(4096, 'n')}, 404},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::UpdateServer server;
        server.serve(QStringLiteral("/package.tar"), {c.reply});
        QNetworkAccessManager session;
        const auto request = localNetwork(server.baseUrl()).request(QUrl(server.baseUrl() + QStringLiteral("/package.tar")), std::chrono::seconds(20));
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        try {
            const auto status =
                pylora::test::runTask(fetchDownload(request, &session, file.handle(), size, std::chrono::seconds(60), {}));
            ASSERT_TRUE(c.status.has_value()) << "not stopped";
            EXPECT_EQ(status, c.status);
            if (status == 200) {
                EXPECT_EQ(QFileInfo(file.fileName()).size(), size);
            }
        } catch (const UpdateNetworkError &error) {
            // The guard's stop counts as cancelled and is not retryable. A 404 is not stopped but
            // returned as its status.
            EXPECT_FALSE(c.status.has_value()) << error.description().toStdString();
            EXPECT_EQ(error.kind(), UpdateNetworkError::Kind::cancelled);
            EXPECT_FALSE(isRetryableUpdateError(error));
        }
    }
}

TEST(UpdateDownload, OnlyAnIdleLinkTimesOut)
{
    using namespace std::chrono_literals;
    constexpr auto idle = 700ms;
    QTcpServer silent; // accepts and never answers, not even the TLS handshake
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // Steady sends 12 slices 150 ms apart: about 1.8 s in all, past the 700 ms limit, yet no gap
    // exceeds 150 ms. Stalls sends 4 slices, then stays silent past the limit.
    PacedServer steady(12, 12, 150ms); // longer than the idle limit, never idle that long
    PacedServer stalls(12, 4, 150ms);
    const struct {
        const char *name;
        QString url;
        qint64 size;
        bool timesOut;
    } cases[] = {
        {"silent", QStringLiteral("https://localhost:%1/package.tar").arg(silent.serverPort()), 1000, true},
        {"steady", steady.baseUrl() + QStringLiteral("/package.tar"), steady.size(), false},
        {"stalls", stalls.baseUrl() + QStringLiteral("/package.tar"), stalls.size(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QNetworkAccessManager session;
        // The 700 ms given to request acts as an idle limit, while the 60 s given to fetchDownload
        // bounds the whole transfer.
        const auto request = localNetwork(QStringLiteral("https://localhost")).request(QUrl(c.url), idle);
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        QElapsedTimer clock;
        clock.start();
        try {
            const auto status = pylora::test::runTask(fetchDownload(request, &session, file.handle(), c.size, 60s, {}));
            EXPECT_FALSE(c.timesOut) << "not timed out";
            EXPECT_EQ(status, 200);
            EXPECT_EQ(QFileInfo(file.fileName()).size(), c.size);
        } catch (const UpdateNetworkError &error) {
            EXPECT_TRUE(c.timesOut) << error.description().toStdString();
            EXPECT_EQ(error.kind(), UpdateNetworkError::Kind::timedOut);
            EXPECT_TRUE(isRetryableUpdateError(error));
            // Under 20 s: the timeout follows idleness, not the 60 s deadline.
            EXPECT_LT(clock.elapsed(), 20'000);
        }
    }
}

TEST(UpdateNetwork, ALocalServerStandsInForTheUpdateHostsUnderTheirNames)
{
    test::UpdateServer server;
    server.serve(QStringLiteral("/appcast.xml"), {Reply{200, QByteArray("feed")}});
    UpdateNetwork network = localNetwork(server.baseUrl());
    network.feedHosts = {QStringLiteral("localhost"), QStringLiteral("download.invalid")};
    network.localServerHost = QStringLiteral("127.0.0.1");
    network.localServerPort = QUrl(server.baseUrl()).port();
    const struct {
        const char *url;
        bool trusted; // the certificate names only "localhost"
    } cases[] = {
        {"https://localhost/appcast.xml", true},
        {"https://download.invalid/appcast.xml", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        QNetworkAccessManager session;
        const auto request = network.request(QUrl(QString::fromLatin1(c.url)), std::chrono::seconds(20));
        try {
            const auto reply = pylora::test::runTask(fetchFeed(request, &session, 1024, std::chrono::seconds(20), {}));
            EXPECT_TRUE(c.trusted);
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, "feed");
        } catch (const UpdateNetworkError &error) {
            EXPECT_FALSE(c.trusted) << error.description().toStdString();
            EXPECT_TRUE(isSecureConnectionFailure(error)) << error.description().toStdString();
        }
    }
}

// A reply that failed is never a completed one, whatever its status, and a refusal ends as
// soon as its status is known. Each row: what the user sees, whether the failure is retried
// (the check tries again, the schedule plans another download), and that no package of a
// failed transfer reaches verification.
TEST(UpdateTransfer, AFailedOrRefusedTransferEndsAsItsFailure)
{
    using namespace std::chrono_literals;
    const QByteArray gzip = "Content-Encoding: gzip\r\n";
    // A gzip header, then deflate blocks of the reserved type: decompression fails at once.
    const QByteArray broken = QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + QByteArray(4096, '\xff');
    // Used as a repetition count, so the body never ends before the deadline does.
    constexpr qint64 endless = std::numeric_limits<qint64>::max();
    // Each row must end within `within`. The feed row makes three attempts, each ending at the 2 s
    // feed deadline, about 6 s in all.
    const struct {
        const char *name;
        bool feed; // a check the user asked for; else the first automatic download
        Reply reply;
        bool retryable;
        Phase phase;
        QString message;
        std::chrono::milliseconds within;
    } cases[] = {
        {"200 download, broken gzip body", false, Reply{200, broken, -1, 1, gzip}, false, Phase::downloadFailed,
         QStringLiteral("暂时无法下载更新，请稍后重试。"), 10s},
        // Qt reports the failed decompression and the reply runs on until the deadline.
        {"feed failing to decompress, then the deadline", true, Reply{200, broken, -1, endless, gzip}, true, Phase::checkFailed,
         QStringLiteral("暂时无法连接更新服务，请稍后再试。"), 20s},
        {"500 download, endless body", false, Reply{500, QByteArray(64 * 1024, 'r'), -1, endless}, false, Phase::downloadFailed,
         QStringLiteral("暂时无法下载更新，请稍后重试。"), 5s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QDir::homePath() + QStringLiteral("/preferences.json")); // no release known from an earlier row
        CheckFixture fixture;
        // A 2 s feed deadline makes the never-ending feed fail quickly. Downloads get 20 s.
        fixture.feedDeadline = 2s;
        fixture.downloadDeadline = 20s;
        const QString path = c.feed ? QStringLiteral("/appcast.xml") : QStringLiteral("/package.tar");
        fixture.server.serve(path, {c.reply});
        auto model = fixture.model();
        QElapsedTimer clock;
        clock.start();
        if (c.feed)
            fixture.check(*model);
        else
            fixture.downloadAutomatically(*model, path, 1000);
        EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(c.within).count());
        EXPECT_EQ(model->phase(), c.phase);
        EXPECT_EQ(model->message(), c.message);
        EXPECT_FALSE(model->checkNeedsAttention());
        EXPECT_FALSE(model->downloadNeedsAttention());
        // A retryable feed failure is tried three times. A download is tried once, and a
        // non-retryable failure leaves the planned download paused.
        if (c.feed) {
            EXPECT_EQ(fixture.server.requestsTo(path), c.retryable ? 3 : 1);
        } else {
            EXPECT_EQ(fixture.server.requestsTo(path), 1);
            ASSERT_TRUE(model->schedule().download.has_value());
            EXPECT_EQ(model->schedule().download->paused, !c.retryable);
        }
        // No body of a failed transfer reaches verifyDownload, and no work folder is left under
        // Updates.
        EXPECT_EQ(*fixture.verified, 0);
        EXPECT_TRUE(fixture.workFolders().isEmpty());
    }
}
