#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

namespace pylora::platform {

// One other running copy of the app, confirmed through /proc.
struct RunningCopy {
    qint32 processIdentifier = 0;
    QString executablePath; // /proc/<pid>/exe, links resolved

    friend bool operator==(const RunningCopy &, const RunningCopy &) = default;
};

// The copies of one edition on the session bus. Each copy owns the name
// "<bundle identifier>.instance<pid>"; NameOwnerChanged tells launches and quits, and the
// show-window notice is a broadcast signal whose argument names the target copy's pid.
// Every bus call is asynchronous.
class RunningCopies : public QObject {
    Q_OBJECT
public:
    static constexpr auto NoticePath = "/works/vandrelle/pylora";
    static constexpr auto NoticeInterface = "works.vandrelle.pylora";
    static constexpr auto NoticeMember = "showMainWindow";

    RunningCopies(QString bundleIdentifier, QDBusConnection bus, QObject *parent = nullptr);
    ~RunningCopies() override;

    // Claims this copy's name and reads the copies already running; ends when the first
    // list is known. Without a bus it ends at once and no copy is ever seen.
    QCoro::Task<> start();

    // The other copies, in the bus's order (launch order for later arrivals).
    QList<RunningCopy> copies() const { return m_copies; }
    std::optional<RunningCopy> copy(qint32 pid) const;
    bool isConnected() const { return m_bus.isConnected(); }

    // Broadcasts the show-window notice for the copy `pid`.
    void postShowMainWindow(qint32 pid);

    static QString busName(const QString &bundleIdentifier, qint64 pid);
    // The pid named by a copy's bus name, when `name` is one of this edition's.
    static std::optional<qint32> processIdentifierFromName(const QString &bundleIdentifier, const QString &name);
    // The executable of `pid`, links resolved; empty when the process is gone or unreadable.
    static QString executableOf(qint32 pid);

Q_SIGNALS:
    void copiesChanged();
    void showMainWindowRequested();

private Q_SLOTS:
    void onNameOwnerChanged(const QDBusMessage &message);
    void onShowMainWindow(const QDBusMessage &message);

private:
    QCoro::Task<> confirm(QString name, bool announce);
    void remove(qint32 pid);

    QString m_bundleIdentifier;
    QDBusConnection m_bus;
    qint64 m_ownPid = 0;
    QList<RunningCopy> m_copies;
    QSet<QString> m_pending;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace pylora::platform
