// The settings page loaded offscreen over fixture models: every group and question without a
// QML warning, switches that spring back, and the clipboard's secret hint.
#include "SettingsModelFixture.h"

#include "design/HostDesignKit.h"
#include "settings/HostPowerModel.h"
#include "settings/qml/SettingsPageModel.h"
#include "settings/qml/SettingsViewRules.h"
#include "update/MacUpdateModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Importing the statically linked QML plugins registers SettingsView.qml and the update types with
// the engine.
Q_IMPORT_QML_PLUGIN(Pylora_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Pylora_UpdatePlugin)

using namespace pylora;
using namespace pylora::settings;
using namespace pylora::test;
using platform::GatewayServiceStatus;

namespace {

// Shared with the message handler, which is a plain function.
QStringList warnings;

// Keeps warnings and worse whose text names a qrc: resource, i.e. messages from the QML files, and
// ignores debug and info output.
void collect(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg && message.contains(QLatin1String("qrc:/")))
        warnings.append(message);
}

// Builds the page as the shell does but without the view harness: its own engine with the design
// kit installed, a 900 by 700 window, and a power model that refuses every change.
struct ViewFixture : SettingsModelFixture {
    QQmlEngine engine;
    std::unique_ptr<HostPowerModel> power;
    std::unique_ptr<update::MacUpdateModel> update;
    std::unique_ptr<SettingsPageModel> page;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *root = nullptr;
    // Declared last, so the handler is installed after the other members are built; the destructor
    // restores it only after the window is gone, so the window's teardown warnings are still
    // collected.
    QtMessageHandler previous = qInstallMessageHandler(collect);

    ViewFixture()
    {
        warnings.clear();
        design::install(engine, nullptr);
        writeConfiguration(8787);
        make(GatewayServiceStatus::NotRegistered, false);
        makeSettings();
        // The wish may not be changed: every toggle is refused.
        power = std::make_unique<HostPowerModel>(HostPowerSettingsStore{folder}, 8787, [] { return false; });
        update::MacUpdateModel::Setup setup;
        setup.lifecycle = model.get();
        setup.directory = folder;
        setup.canManage = [] { return true; };
        setup.preferences = &preferences;
        update = std::make_unique<update::MacUpdateModel>(std::move(setup));
        SettingsPageModel::Setup pageSetup;
        pageSetup.settings = settings.get();
        pageSetup.lifecycle = model.get();
        pageSetup.status = status.get();
        pageSetup.power = power.get();
        pageSetup.update = update.get();
        page = std::make_unique<SettingsPageModel>(std::move(pageSetup));
    }
    ~ViewFixture()
    {
        window.reset();
        qInstallMessageHandler(previous);
    }

    QQuickItem *load()
    {
        // createWithInitialProperties sets pageModel before the root's bindings first run; on
        // failure the component's error text is reported and root stays null.
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Pylora/Settings/SettingsView.qml")));
        auto *item = qobject_cast<QQuickItem *>(component.createWithInitialProperties({{QStringLiteral("pageModel"), QVariant::fromValue<QObject *>(page.get())}}));
        EXPECT_NE(item, nullptr) << qPrintable(component.errorString());
        window = std::make_unique<QQuickWindow>();
        window->resize(900, 700);
        if (item) {
            root = item;
            // Both the QObject parent and the visual parent are the content item, so the window
            // owns the root and draws it.
            item->setParent(window->contentItem());
            item->setParentItem(window->contentItem());
            item->setSize(QSizeF(900, 700));
        }
        window->show();
        // Gives the scene 50 ms to lay out before the tests look for items.
        spinFor(std::chrono::milliseconds(50));
        return item;
    }

    // First match by object name anywhere under the root, shown or hidden.
    QQuickItem *find(const QString &name) { return root ? root->findChild<QQuickItem *>(name) : nullptr; }
};

} // namespace

TEST(SettingsView, EveryGroupAndQuestionShowsWithoutWarnings)
{
    ViewFixture f;
    f.load();
    ASSERT_NE(f.find(QStringLiteral("keepAwakeCard")), nullptr);
    ASSERT_NE(f.find(QStringLiteral("app-version")), nullptr);
    // Walks every group, updates included, so each is built at least once and any QML warning is
    // caught.
    for (SettingsGroup group : visibleSettingsGroups(true)) {
        f.page->selectGroup(group);
        spinFor(std::chrono::milliseconds(20));
    }
    f.page->selectGroup(SettingsGroup::updates);
    spinFor(std::chrono::milliseconds(20));
    EXPECT_NE(f.find(QStringLiteral("updatesGroupPage")), nullptr); // the update page itself
    f.page->selectGroup(SettingsGroup::codexAPI);
    spinFor(std::chrono::milliseconds(20));
    // The Codex API status work is active only while its group is shown.
    EXPECT_TRUE(f.page->codexAPIWork()->active());
    f.page->selectGroup(SettingsGroup::general);
    spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(f.page->codexAPIWork()->active()); // the card went, and its read with it

    f.page->setShowingRemoveConfirmation(true);
    spinFor(std::chrono::milliseconds(20));
    auto *dialog = f.root->findChild<QObject *>(QStringLiteral("relayRemovalConfirmation"));
    ASSERT_NE(dialog, nullptr) << qPrintable(warnings.join(QLatin1Char('\n')));
    // Each question's dialog is made when it is first asked.
    EXPECT_EQ(f.root->findChild<QObject *>(QStringLiteral("portConfirmation")), nullptr);
    EXPECT_TRUE(dialog->property("visible").toBool());
    QMetaObject::invokeMethod(dialog, "close"); // any close clears the question
    spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(f.page->isShowingRemoveConfirmation());
    // Any warning gathered during the whole walk fails the test.
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(QLatin1Char('\n')));
}

TEST(SettingsView, ASwitchWhoseChangeIsRefusedSpringsBack)
{
    ViewFixture f;
    f.load();
    for (const QString &name : {QStringLiteral("sleepPreventionToggle")}) {
        SCOPED_TRACE(name.toStdString());
        auto *toggle = f.find(name);
        ASSERT_NE(toggle, nullptr);
        // The power model refuses changes, so the switch starts off.
        EXPECT_FALSE(toggle->property("checked").toBool());
        // What a click does: the control flips itself, then reports the toggle.
        QMetaObject::invokeMethod(toggle, "toggle");
        QMetaObject::invokeMethod(toggle, "toggled");
        spinFor(std::chrono::milliseconds(10));
        // After the refusal the switch is back to unchecked.
        EXPECT_FALSE(toggle->property("checked").toBool());
    }
    EXPECT_FALSE(f.power->isEnabled());
}

TEST(SettingsView, AccessKeysAreCopiedAsSecretsAndOtherTextPlain)
{
    ViewFixture f;
    auto *clipboard = QGuiApplication::clipboard();
    // Plain text goes to the clipboard without the password-manager hint.
    SettingsViewRules::copyText(QStringLiteral("http://127.0.0.1:4500"));
    ASSERT_NE(clipboard->mimeData(), nullptr);
    EXPECT_FALSE(clipboard->mimeData()->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));

    // No key yet: nothing is copied and the notice says why.
    EXPECT_FALSE(SettingsViewRules::copyCodexAPIKey(f.settings.get()));
    EXPECT_EQ(clipboard->text(), QStringLiteral("http://127.0.0.1:4500"));
    EXPECT_EQ(f.settings->codexAPINotice()->title, QStringLiteral("无法读取访问密钥"));

    f.settings->setCodexAPIEnabled(true);
    // Enabling and confirming the Codex API creates a key; copying it then succeeds with 64
    // characters and the hint marking it as a secret.
    runTask(f.settings->requestCodexAPIApply(false));
    runTask(f.settings->confirmCodexAPIChange());
    ASSERT_TRUE(SettingsViewRules::copyCodexAPIKey(f.settings.get()));
    const QMimeData *data = clipboard->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text().size(), 64);
    EXPECT_EQ(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));
}
