#pragma once

#include "design/HostDesignKit.h"
#include "design/HostPalette.h"
#include "common/Preferences.h"
#include "platform/Appearance.h"
#include "ViewHarness.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

namespace pylora::test {

// A desktop whose colour scheme the test sets.
class FakeDesktop : public pylora::DesktopColorSchemeSource {
public:
    pylora::DesktopColorScheme colorScheme() const override { return m_scheme; }
    void set(pylora::DesktopColorScheme scheme)
    {
        m_scheme = scheme;
        emit colorSchemeChanged();
    }

private:
    pylora::DesktopColorScheme m_scheme = pylora::DesktopColorScheme::Unavailable;
};

// An engine with the design kit installed, an appearance the test drives, and a window to
// place components in (the one view harness, with its own window). Fails the test on any warning.
class DesignTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_preferences = std::make_unique<pylora::Preferences>(QDir::homePath() + QStringLiteral("/prefs.json"));
        m_appearance = std::make_unique<pylora::Appearance>(*m_preferences, m_desktop);
        m_harness = std::make_unique<ViewHarness>(m_appearance.get(), ViewHarness::Failing::AllWarnings);
        m_engine = &m_harness->engine;
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(900, 700);
        m_window->show();
    }

    void TearDown() override
    {
        m_items.clear();
        m_window.reset();
        m_engine = nullptr;
        m_harness.reset();
    }

    // Creates `qml` (a component body, imports added) inside the window.
    QQuickItem *load(const QString &qml)
    {
        const QString source = QStringLiteral("import QtQuick\nimport QtQuick.Controls.Basic\nimport QtQuick.Layouts\n"
                                              "import Pylora.Design\n") + qml;
        QQmlComponent component(m_engine);
        component.setData(source.toUtf8(), QUrl(QStringLiteral("file:///fixture/Fixture.qml")));
        if (component.isError()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        auto item = std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem *>(component.create()));
        if (!item) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        item->setParentItem(m_window->contentItem());
        m_items.push_back(std::move(item));
        return m_items.back().get();
    }

    template <typename T = QObject>
    static T *child(QObject *root, const char *objectName)
    {
        auto *found = root->findChild<T *>(QString::fromLatin1(objectName));
        EXPECT_NE(found, nullptr) << "no child named " << objectName;
        return found;
    }

    // Items made by a Repeater have no QObject parent: search the item tree.
    static QQuickItem *item(QQuickItem *root, const QString &objectName) { return ViewHarness::findItem(root, objectName); }

    void setDark(bool dark) { m_preferences->setValue(pylora::kDarkModePreferenceKey, dark); }

    FakeDesktop m_desktop;
    std::unique_ptr<pylora::Preferences> m_preferences;
    std::unique_ptr<pylora::Appearance> m_appearance;
    std::unique_ptr<ViewHarness> m_harness;
    QQmlEngine *m_engine = nullptr;
    std::unique_ptr<QQuickWindow> m_window;
    std::vector<std::unique_ptr<QQuickItem>> m_items;
};

} // namespace pylora::test
