#pragma once

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>

namespace pylora::render {

// The development Gateway stand-in (tools/dev-gateway), run for the shell's pictures: the pages
// read their lists from it with a real admin token, as the app does with a Gateway. It starts
// with the demo projects and sessions; devices are paired through its development routes.
class StandInGateway {
public:
    ~StandInGateway();

    // Starts it in `home` (the support folder, whose gateway.json names the port) and waits
    // until it answers its health check and has written its admin token.
    bool start(const QString &home, quint16 port);
    // Pairs an iPhone named `name` and sets its connection as the Gateway would report it.
    bool pairDevice(const QString &name, bool connected, bool active);

private:
    std::optional<QJsonObject> call(const QByteArray &method, const QString &path, const QJsonObject &body = {});

    QProcess m_process;
    QNetworkAccessManager m_network;
    QString m_home;
    quint16 m_port = 0;
    QByteArray m_token;
};

} // namespace pylora::render
