#pragma once

#include "SettingsAPIRules.h"
#include "platform/NetworkInterfaces.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace pylora::lifecycle {
class GatewayLifecycleModel;
}
namespace pylora::platform {
class InterfaceAddressMonitor;
}

namespace pylora::settings {

class HostSettingsModel;

// What the generation API card and the Codex network API card show beyond the settings
// model's own values: the address lists, which blocks are shown, and the actions row. The
// local addresses are read when the cards become active, when the system reports an address
// or link change, and on each refresh; never while drawing.
class SettingsAPICards : public QObject {
    Q_OBJECT
    // True while the extensions group is shown.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    // The generation API card.
    Q_PROPERTY(bool generationAddressBlockVisible READ generationAddressBlockVisible NOTIFY changed)
    Q_PROPERTY(QString generationPortLine READ generationPortLine NOTIFY changed)
    Q_PROPERTY(QStringList generationAddresses READ generationAddresses NOTIFY addressesChanged)
    Q_PROPERTY(bool generationLoopbackHintVisible READ generationLoopbackHintVisible NOTIFY addressesChanged)
    Q_PROPERTY(bool generationCopyKeyEnabled READ generationCopyKeyEnabled NOTIFY changed)
    Q_PROPERTY(QVariantMap generationActions READ generationActionsMap NOTIFY changed)
    // The Codex network API card.
    Q_PROPERTY(bool codexFieldsVisible READ codexFieldsVisible NOTIFY changed)
    Q_PROPERTY(bool codexSavedBlockVisible READ codexSavedBlockVisible NOTIFY changed)
    Q_PROPERTY(QStringList codexAddresses READ codexAddresses NOTIFY addressesChanged)
    Q_PROPERTY(bool codexNoAddressHintVisible READ codexNoAddressHintVisible NOTIFY addressesChanged)
    Q_PROPERTY(bool codexCopyKeyEnabled READ codexCopyKeyEnabled NOTIFY changed)
    Q_PROPERTY(bool codexResetKeyEnabled READ codexResetKeyEnabled NOTIFY changed)
    Q_PROPERTY(QVariantMap codexActions READ codexActionsMap NOTIFY changed)
    Q_PROPERTY(QString codexDocumentationURL READ codexDocumentationURL CONSTANT)

public:
    SettingsAPICards(HostSettingsModel *settings, lifecycle::GatewayLifecycleModel *lifecycle, QObject *parent = nullptr);
    ~SettingsAPICards() override;

    // Replaces the interface list (tests, pictures); read again at once while active.
    void setInterfaceSource(platform::InterfaceSource source);
    platform::InterfaceAddressMonitor *addressMonitor() const { return m_monitor.get(); }

    bool active() const { return m_active; }
    void setActive(bool active);
    // The detected local addresses, best first as the detection ranks them.
    const QStringList &detectedHosts() const { return m_detectedHosts; }

    bool generationAddressBlockVisible() const;
    QString generationPortLine() const;
    const QStringList &generationAddresses() const { return m_generationAddresses; }
    bool generationLoopbackHintVisible() const { return m_detectedHosts.isEmpty(); }
    bool generationCopyKeyEnabled() const;
    APIActions generationActions() const;
    QVariantMap generationActionsMap() const { return generationActions().toMap(); }

    bool codexFieldsVisible() const;
    bool codexSavedBlockVisible() const;
    const QStringList &codexAddresses() const { return m_codexAddresses; }
    bool codexNoAddressHintVisible() const { return m_codexAddresses.isEmpty(); }
    bool codexCopyKeyEnabled() const;
    bool codexResetKeyEnabled() const;
    APIActions codexActions() const;
    QVariantMap codexActionsMap() const { return codexActions().toMap(); }
    static QString codexDocumentationURL();

    // The cards' buttons. Refreshing reads the local addresses again as well.
    Q_INVOKABLE void refreshGeneration();
    Q_INVOKABLE void refreshCodex();
    Q_INVOKABLE void detectAddresses();

Q_SIGNALS:
    void activeChanged();
    void changed();
    void addressesChanged();

private:
    void rebuildAddresses();
    int gatewayPort() const;

    QPointer<HostSettingsModel> m_settings;
    QPointer<lifecycle::GatewayLifecycleModel> m_lifecycle;
    platform::InterfaceSource m_interfaces = platform::systemInterfaces;
    std::unique_ptr<platform::InterfaceAddressMonitor> m_monitor;
    bool m_active = false;
    QStringList m_detectedHosts;
    QStringList m_generationAddresses;
    QStringList m_codexAddresses;
};

} // namespace pylora::settings
