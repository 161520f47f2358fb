#pragma once

// The one way view tests load QML: an engine with the design kit installed, a component
// created into an offscreen window, and a failure for any QML warning printed meanwhile.
// Header-only: the tests that use it link the design kit and the pages themselves.
#include "CoroTest.h"
#include "design/HostDesignKit.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

namespace pylora::test {

// Waits for `window` to draw a frame after the latest changes: bindings have run and items sit
// where they show.
inline bool waitForFrame(QQuickWindow *window, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    bool drawn = false;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&drawn] { drawn = true; });
    window->update();
    const bool done = spinUntil([&] { return drawn; }, limit);
    QObject::disconnect(connection);
    return done;
}

// Collects every warning Qt and QML report while it is installed (one at a time), and still
// prints them.
class WarningCollector {
public:
    WarningCollector()
    {
        std::lock_guard lock(mutex());
        m_outer = active();
        active() = this;
        m_previous = qInstallMessageHandler(&WarningCollector::handle);
    }
    ~WarningCollector()
    {
        std::lock_guard lock(mutex());
        qInstallMessageHandler(m_previous);
        active() = m_outer;
    }
    WarningCollector(const WarningCollector &) = delete;
    WarningCollector &operator=(const WarningCollector &) = delete;

    QStringList warnings() const
    {
        std::lock_guard lock(mutex());
        return m_warnings;
    }
    // Those a QML file reported: the engine puts the file's URL in front of its own.
    QStringList qmlWarnings() const
    {
        std::lock_guard lock(mutex());
        return m_qmlWarnings;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtDebugMsg || type == QtInfoMsg)
            return;
        std::lock_guard lock(mutex());
        if (active()) {
            active()->m_warnings.append(message);
            const bool fromQml = message.contains(QLatin1String("qrc:/")) || message.contains(QLatin1String(".qml"))
                                 || (context.file && QByteArray(context.file).endsWith(".qml"));
            if (fromQml)
                active()->m_qmlWarnings.append(message);
        }
        fprintf(stderr, "%s\n", qPrintable(message));
    }
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static WarningCollector *&active()
    {
        static WarningCollector *current = nullptr;
        return current;
    }

    QtMessageHandler m_previous = nullptr;
    WarningCollector *m_outer = nullptr;
    QStringList m_warnings;
    QStringList m_qmlWarnings;
};

// Engine, kit, window and warning check for one view test. Declare it before the models the
// view reads are gone and after those it must outlive: its end closes the window, drops the
// engine and fails the test if any QML warning came, teardown's included.
class ViewHarness {
public:
    // Which warnings fail the test: those of QML files, or every warning (the kit's own tests).
    enum class Failing { QmlWarnings, AllWarnings };

    explicit ViewHarness(pylora::Appearance *appearance = nullptr, Failing failing = Failing::QmlWarnings)
        : m_failing(failing)
    {
        pylora::design::install(engine, appearance);
    }
    ~ViewHarness()
    {
        close();
        expectNoWarnings();
    }
    ViewHarness(const ViewHarness &) = delete;
    ViewHarness &operator=(const ViewHarness &) = delete;

    // The window the views go in, made on first use.
    QQuickWindow *window(QSize size = {900, 700})
    {
        if (!m_window) {
            m_window = std::make_unique<QQuickWindow>();
            m_window->resize(size);
            m_window->show();
        }
        return m_window.get();
    }
    // Creates the component at `url` with those initial properties, fills the window with it
    // (resized to `size`), and lets it lay out.
    QQuickItem *show(const QUrl &url, const QVariantMap &properties = {}, QSize size = {900, 700})
    {
        QQmlComponent component(&engine, url);
        return place(component, properties, size);
    }
    // Creates `qml` (a whole file's text) the same way.
    QQuickItem *showData(const QByteArray &qml, const QVariantMap &properties = {}, QSize size = {900, 700})
    {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/test/ViewHost.qml")));
        return place(component, properties, size);
    }
    // Drops the views and the window, as closing the shell's window does.
    void close()
    {
        m_items.clear();
        // The window frees the dropped items' textures when it draws next: let it draw once.
        if (m_window && m_window->isExposed())
            waitForFrame();
        m_window.reset();
    }
    // Drops the views and keeps the window, as leaving a section does.
    void clearViews() { m_items.clear(); }

    // Waits for a frame drawn after the latest changes: only then do items sit where they show.
    bool settle()
    {
        if (!m_window)
            return true;
        const bool done = waitForFrame();
        EXPECT_TRUE(done) << "no frame drawn";
        return done;
    }

    QStringList warnings() const
    {
        return m_failing == Failing::AllWarnings ? m_collector.warnings() : m_collector.qmlWarnings();
    }
    void expectNoWarnings() const
    {
        const QStringList found = warnings();
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    }

    // Items made by a Repeater have no QObject parent: searches the item tree too.
    static QQuickItem *findItem(QQuickItem *root, const QString &objectName)
    {
        if (!root)
            return nullptr;
        for (QQuickItem *child : root->childItems()) {
            if (child->objectName() == objectName)
                return child;
            if (QQuickItem *found = findItem(child, objectName))
                return found;
        }
        return nullptr;
    }

private:
    bool waitForFrame() { return pylora::test::waitForFrame(m_window.get()); }
    QQuickItem *place(QQmlComponent &component, const QVariantMap &properties, QSize size)
    {
        if (component.isError()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        auto item = std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties)));
        if (!item) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        QQuickWindow *target = window(size);
        target->resize(size);
        item->setParentItem(target->contentItem());
        item->setSize(QSizeF(size));
        m_items.push_back(std::move(item));
        settle();
        return m_items.back().get();
    }

    WarningCollector m_collector; // first: it hears the engine's last words

public:
    QQmlEngine engine;

private:
    Failing m_failing;
    std::unique_ptr<QQuickWindow> m_window;
    std::vector<std::unique_ptr<QQuickItem>> m_items;
};

} // namespace pylora::test
