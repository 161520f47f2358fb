#include "RenderStandIn.h"
#include "RenderSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>

#include <cstdio>

namespace pylora::render {

StandInGateway::~StandInGateway()
{
    // Nothing to stop when start never launched the process or it has already exited.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // Terminate gets three seconds before kill; the last short wait lets QProcess see the exit
    // before it is destroyed.
    if (!m_process.waitForFinished(3000))
        m_process.kill();
    m_process.waitForFinished(1000);
}

bool StandInGateway::start(const QString &home, quint16 port)
{
    m_home = home;
    m_port = port;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYLORA_HOME"), home);
    environment.insert(QStringLiteral("PYLORA_DEV_SEED"), QStringLiteral("1"));
    m_process.setProcessEnvironment(environment);
    // Gateway errors go straight to the renderer's stderr, while its stdout is discarded.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("node"), {QStringLiteral(PYLORA_SOURCE_DIR "/tools/dev-gateway/gateway.mjs")});
    if (!m_process.waitForStarted(5000)) {
        std::printf("stand-in Gateway: %s\n", qPrintable(m_process.errorString()));
        return false;
    }
    // Polls for up to ten seconds: the token file may be absent or half written at first, so each
    // try re-reads it, and only a 64-byte token plus a successful health call counts as up.
    const bool up = spinUntil(
        [this] {
            QFile token(m_home + QStringLiteral("/local-admin-token"));
            if (!token.open(QIODevice::ReadOnly))
                return false;
            m_token = token.readAll().trimmed();
            return m_token.size() == 64 && call("GET", QStringLiteral("v1/health")).has_value();
        },
        10000);
    if (!up)
        std::printf("stand-in Gateway: no answer on port %u\n", unsigned(port));
    return up;
}

std::optional<QJsonObject> StandInGateway::call(const QByteArray &method, const QString &path, const QJsonObject &body)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(path)));
    request.setRawHeader("Authorization", "Bearer " + m_token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // No proxy, so a system proxy setting cannot catch loopback calls.
    m_network.setProxy(QNetworkProxy::NoProxy);
    // An empty body sends no payload, as for the health GET.
    QNetworkReply *reply = m_network.sendCustomRequest(request, method, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson());
    spinUntil([reply] { return reply->isFinished(); }, 5000);
    reply->deleteLater();
    // An unfinished reply after five seconds, or any network or HTTP error, yields nullopt; a body
    // that is not a JSON object still succeeds, as an empty object.
    if (!reply->isFinished() || reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    return QJsonDocument::fromJson(reply->readAll()).object();
}

bool StandInGateway::pairDevice(const QString &name, bool connected, bool active)
{
    const auto code = call("POST", QStringLiteral("v1/local/pairings"),
                           {{QStringLiteral("endpoint"), QStringLiteral("ws://192.168.1.20:%1/v1/session").arg(m_port)},
                            {QStringLiteral("grant"), QJsonObject{{QStringLiteral("version"), 2}, {QStringLiteral("scope"), QStringLiteral("fullAccess")}}}});
    if (!code)
        return false;
    // The pairing id sits inside the payload string, which is itself JSON, so it is parsed a
    // second time.
    const QString pairing = QJsonDocument::fromJson(code->value(QStringLiteral("payload")).toString().toUtf8()).object().value(QStringLiteral("pairingId")).toString();
    const auto used = call("POST", QStringLiteral("v1/local/dev/pairings/%1/use").arg(pairing), {{QStringLiteral("name"), name}});
    if (!used)
        return false;
    const QString device = used->value(QStringLiteral("deviceId")).toString();
    // Only whether the PATCH succeeded is reported; the device id is not returned.
    return call("PATCH", QStringLiteral("v1/local/dev/devices/%1").arg(device),
                {{QStringLiteral("connected"), connected}, {QStringLiteral("active"), active},
                 {QStringLiteral("lastSeenAt"), QStringLiteral("2026-03-04T01:05:00Z")}})
        .has_value();
}

} // namespace pylora::render
