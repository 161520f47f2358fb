// Program entry of the management app.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace {

int storedPort()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    QFile file(data + QStringLiteral("/Pylora/gateway.json"));
    if (file.open(QIODevice::ReadOnly)) {
        const auto object = QJsonDocument::fromJson(file.read(1 << 20)).object();
        if (object.value(QStringLiteral("port")).isDouble())
            return object.value(QStringLiteral("port")).toInt();
    }
    return 8787;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pylora"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Pylora"));
    window.resize(420, 160);
    auto *layout = new QVBoxLayout(&window);
    auto *label = new QLabel(QStringLiteral("正在检查"), &window);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);

    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    const int port = storedPort();
    auto poll = [&] {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/health").arg(port)));
        request.setTransferTimeout(3000);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, label, [reply, label] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->error() == QNetworkReply::NoError && status == 200)
                label->setText(QStringLiteral("Gateway：") + QString::fromUtf8(reply->readAll().left(400)));
            else
                label->setText(QStringLiteral("无法连接本机 Gateway。"));
        });
    };
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, poll);
    timer.start(5000);
    poll();

    window.show();
    return app.exec();
}
