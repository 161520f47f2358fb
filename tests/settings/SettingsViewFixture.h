#pragma once

// The settings page as the shell shows it, over fixture models, in the one view harness.
#include "SettingsModelFixture.h"

#include "ViewHarness.h"
#include "settings/HostPowerModel.h"
#include "settings/qml/SettingsPageModel.h"
#include "update/MacUpdateModel.h"

#include <QQuickItem>

#include <functional>
#include <optional>

namespace pylora::test {

struct SettingsViewFixture : SettingsModelFixture {
    ViewHarness harness;
    std::unique_ptr<settings::HostPowerModel> power;
    std::unique_ptr<update::MacUpdateModel> update;
    std::unique_ptr<settings::SettingsPageModel> page;
    QQuickItem *root = nullptr;

    // What differs between the pages the tests build.
    struct PageSetup {
        int port = 8787;
        // Whether the keep-awake wish may be changed; refused, every toggle springs back.
        bool powerChanges = false;
        bool withUpdate = false;
        bool withPreferences = false;
        std::function<void()> onOverview;
    };

    ~SettingsViewFixture()
    {
        harness.close();
        if (settings)
            runTask(settings->waitForTasks());
    }

    // The page model over the lifecycle and settings models (made first: see make, makeSettings).
    void makePage(PageSetup setup)
    {
        power = std::make_unique<settings::HostPowerModel>(settings::HostPowerSettingsStore{folder}, setup.port,
                                                           [changes = setup.powerChanges] { return changes; });
        if (setup.withUpdate) {
            update::MacUpdateModel::Setup updateSetup;
            updateSetup.lifecycle = model.get();
            updateSetup.directory = folder;
            updateSetup.canManage = [] { return true; };
            updateSetup.preferences = &preferences;
            update = std::make_unique<update::MacUpdateModel>(std::move(updateSetup));
        }
        settings::SettingsPageModel::Setup pageSetup;
        pageSetup.settings = settings.get();
        pageSetup.lifecycle = model.get();
        pageSetup.status = status.get();
        pageSetup.power = power.get();
        pageSetup.update = update.get();
        if (setup.withPreferences)
            pageSetup.preferences = &preferences;
        pageSetup.onOverview = std::move(setup.onOverview);
        page = std::make_unique<settings::SettingsPageModel>(std::move(pageSetup));
    }

    // The page on `group` (or the one it starts on) in a window of `size`.
    QQuickItem *load(std::optional<settings::SettingsGroup> group = std::nullopt, QSize size = {900, 1400})
    {
        if (group)
            page->selectGroup(*group);
        root = harness.show(QUrl(QStringLiteral("qrc:/Pylora/Settings/SettingsView.qml")),
                            {{QStringLiteral("pageModel"), QVariant::fromValue<QObject *>(page.get())}}, size);
        return root;
    }

    // The page keeps the groups it has built, hidden: a name is looked for in the shown group
    // first (isVisible covers the item and every ancestor).
    QQuickItem *item(const QString &name) const
    {
        if (!root)
            return nullptr;
        const QList<QQuickItem *> found = root->findChildren<QQuickItem *>(name);
        for (QQuickItem *candidate : found)
            if (candidate->isVisible())
                return candidate;
        return found.isEmpty() ? nullptr : found.first();
    }
    // Visible as the user sees it: the item and every ancestor.
    bool isShown(const QString &name) const
    {
        const QQuickItem *found = item(name);
        return found && found->isVisible();
    }
};

} // namespace pylora::test
