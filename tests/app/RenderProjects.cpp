// The sessions and projects pages with 0, 3 and 200 rows and every sheet, light and dark, from
// fixture models over an in-process Gateway.
#include "RenderSupport.h"
#include "design/HostDesignKit.h"
#include "common/Preferences.h"
#include "platform/Appearance.h"
#include "management/GatewayManagementModel.h"
#include "projects/qml/ProjectsPageModel.h"
#include "projects/qml/SessionsPageModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHttpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <memory>

using namespace pylora;
using namespace pylora::projects;

namespace {

// Same timed wait as in the pairing renderer, used before each grab and after each state change.
constexpr auto settle = render::spinFor;

// Waits 250 ms, grabs the window and writes it to path. Prints the outcome and returns false on a
// null image or a failed write.
bool shoot(QQuickWindow &window, const QString &path)
{
    settle(250);
    const QImage image = window.grabWindow();
    const bool ok = !image.isNull() && image.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Desktop colour scheme source that reports Unavailable on every call.
class NoDesktop final : public DesktopColorSchemeSource {
public:
    DesktopColorScheme colorScheme() const override { return DesktopColorScheme::Unavailable; }
};

// Four titles with an empty one in the third slot. sessionJson picks by i % 4 and leaves out the
// title key for the empty one.
const QStringList titles{QStringLiteral("修复登录流程"), QStringLiteral("整理发布说明"), QString(),
                         QStringLiteral("一个名字特别特别长、需要两行才能放下的会话标题，用来检查换行和省略")};

// Builds session i from remainders. For example, i = 2 gives id s2 in project p0, status idle, no
// title (titles[2] is empty) and no lastActivity (2 % 3 == 2).
QJsonObject sessionJson(int i)
{
    // Every i with i % 5 == 4 points at project "gone", which no projects state here lists. The
    // day is 10 + i % 18 and the hour i % 9 follows a literal 0, so both stay two digits.
    QJsonObject s{{"id", QStringLiteral("s%1").arg(i)},
                  {"projectId", i % 5 == 4 ? QStringLiteral("gone") : QStringLiteral("p%1").arg(i % 2)},
                  {"updatedAt", i % 7 == 6 ? QStringLiteral("昨天下午") : QStringLiteral("2026-01-%1T0%2:15:00Z").arg(10 + i % 18).arg(i % 9)},
                  {"status", i % 4 == 0 ? "running" : i % 4 == 3 ? "unavailable" : "idle"},
                  {"pendingApprovalCount", i % 8 == 0 ? 2 : 0},
                  {"origin", "pylora"},
                  {"isPinned", i == 1}};
    if (!titles.at(i % titles.size()).isEmpty())
        s.insert("title", titles.at(i % titles.size()));
    if (i % 3 != 2)
        s.insert("lastActivity", i % 2 ? QStringLiteral("运行了 3 条测试命令，等待下一步指示") : QStringLiteral("刚刚"));
    return s;
}

// Archived entry i: i = 1 has no title, i = 2 reports running instead of archived, and all belong
// to p0 and share one preview.
QJsonObject archivedJson(int i)
{
    QJsonObject a{{"candidateId", QStringLiteral("a%1").arg(i)}, {"projectId", "p0"},
                  {"updatedAt", "2025-11-20T10:00:00Z"}, {"status", i == 2 ? "running" : "archived"}};
    if (i != 1)
        a.insert("title", QStringLiteral("旧的实验 %1").arg(i));
    a.insert("preview", QStringLiteral("最后一条消息：请把这个分支合并到主线之后再归档。"));
    return a;
}

// Builds a project for the sessions page's projects state; the path ends with the id.
ManagedProject project(QString id, QString name, bool available)
{
    ManagedProject p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.path = QStringLiteral("/home/lin/src/") + p.id;
    p.available = available;
    return p;
}

// Writes darkMode and returns the same object, so Stage can set the preference inside its
// initializer list before Appearance is built from it.
Preferences &withDarkMode(Preferences &preferences, bool dark)
{
    preferences.setValue(QStringLiteral("darkMode"), dark);
    return preferences;
}

// Refresh callback whose task finishes at once without doing anything.
QCoro::Task<> noRefresh()
{
    co_return;
}

// One page in its own window over the fixture models of one appearance.
struct Stage {
    // Members are built in declaration order, so preferences and desktop exist before appearance
    // takes them. On destruction the order reverses, so appearance outlives the engine and the
    // page.
    Preferences preferences;
    NoDesktop desktop;
    Appearance appearance;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> page;

    // Preferences live in defaults.json under folder, one folder per theme.
    explicit Stage(const QString &folder, bool dark)
        : preferences(folder + QStringLiteral("/defaults.json")), appearance(withDarkMode(preferences, dark), desktop)
    {
        // Installs the design kit bound to this appearance before any page is loaded into the
        // engine.
        design::install(engine, &appearance);
        window.resize(1000, 860);
        window.show();
    }
    // Builds a one-line QML document that creates the type filling its parent. A second load
    // replaces and deletes the previous page.
    QQuickItem *load(const QString &type, QObject *pageModel)
    {
        QQmlComponent component(&engine);
        // The URL only names the in-memory document; setData takes the content from the byte
        // array.
        component.setData(QStringLiteral("import QtQuick\nimport Pylora.Projects\n%1 { anchors.fill: parent }").arg(type).toUtf8(),
                          QUrl(QStringLiteral("file:///render/Page.qml")));
        page.reset(qobject_cast<QQuickItem *>(component.create()));
        if (!page) {
            std::printf("FAILED %s: %s\n", qPrintable(type), qPrintable(component.errorString()));
            return nullptr;
        }
        page->setParentItem(window.contentItem());
        // pageModel is set after creation, so the page first completes without one.
        page->setProperty("pageModel", QVariant::fromValue(pageModel));
        return page.get();
    }
};

// Renders the sessions page at 0, 3 and 200 rows. The 3-row pass adds the archived list and four
// dialogs, and the 0-row pass adds a failed projects read.
bool renderSessions(const QString &output, const QString &folder, bool dark)
{
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    int count = 0;
    QHttpServer server;
    // Every session call is a POST with a JSON envelope, and only its method field is read. count
    // is captured by reference, so requests see the value of the current pass.
    server.route(QStringLiteral("/v1/local/sessions"), QHttpServerRequest::Method::Post, [&count](const QHttpServerRequest &request) {
        const QJsonObject envelope = QJsonDocument::fromJson(request.body()).object();
        const QString method = envelope.value("method").toString();
        QJsonArray list;
        // Archived lists hold at most three entries, so the 200-row pass still lists only three.
        if (method == QLatin1String("session.archived.list"))
            for (int i = 0; i < std::min(count, 3); ++i)
                list.append(archivedJson(i));
        else
            for (int i = 0; i < count; ++i)
                list.append(sessionJson(i));
        return QHttpServerResponse(QJsonObject{{"result", QJsonObject{{"sessions", list}}}});
    });
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    gateway::GatewayAdminClient::Options options;
    options.readCredential = [] { return QString(64, QLatin1Char('t')); };
    gateway::GatewayAdminClient client(gateway::GatewayAdminClient::loopbackUrl(port), options);

    bool ok = true;
    // The session models and Stage are built fresh for each row count after count is set, so their
    // reads get the new list.
    for (const int rows : {0, 3, 200}) {
        count = rows;
        GatewaySessionModel sessions(&client);
        SessionsPageModel model(&sessions, [] { return noRefresh(); });
        Stage stage(folder, dark); // goes first, before the models it shows
        // With 3 rows the second project is unavailable; the next field is true only when there
        // are rows.
        model.setProjectsState({{project(QStringLiteral("p0"), QStringLiteral("Pylora"), true),
                                 project(QStringLiteral("p1"), QStringLiteral("网站"), rows != 3)},
                                rows > 0, false, std::nullopt});
        if (!stage.load(QStringLiteral("SessionsView"), &model))
            return false;
        settle(400);
        ok &= shoot(stage.window, QStringLiteral("%1/sessions-%2-%3.png").arg(output).arg(rows).arg(theme));
        if (rows == 3) {
            // Shows archived sessions for project p0, which owns every entry archivedJson returns.
            sessions.setProjectId(QStringLiteral("p0"));
            sessions.setShowingArchived(true);
            settle(400);
            ok &= shoot(stage.window, QStringLiteral("%1/sessions-archived-%2.png").arg(output, theme));
            // Restore dialog for the first archived entry, a0.
            model.openRestore(QStringLiteral("a0"));
            ok &= shoot(stage.window, QStringLiteral("%1/sessions-dialog-restore-%2.png").arg(output, theme));
            model.closeDialog();
            sessions.setShowingArchived(false);
            settle(400);
            model.openRename(QStringLiteral("s0"));
            ok &= shoot(stage.window, QStringLiteral("%1/sessions-dialog-rename-%2.png").arg(output, theme));
            if (auto *dialog = model.dialog()) {
                // Sets a 101-character name for the too-long shot. This shot is skipped when
                // dialog() returns null.
                dialog->setName(QString(101, QLatin1Char('x')));
                ok &= shoot(stage.window, QStringLiteral("%1/sessions-dialog-rename-too-long-%2.png").arg(output, theme));
            }
            model.closeDialog();
            // s2 has no title (titles[2] is empty), so the archive dialog is shot for an untitled
            // session.
            model.openArchive(QStringLiteral("s2"));
            ok &= shoot(stage.window, QStringLiteral("%1/sessions-dialog-archive-%2.png").arg(output, theme));
            model.closeDialog();
            model.openCreate();
            ok &= shoot(stage.window, QStringLiteral("%1/sessions-dialog-create-%2.png").arg(output, theme));
            model.closeDialog();
        }
        if (rows == 0) {
            // Empty project list with an error message, shot only in the 0-row pass.
            model.setProjectsState({{}, true, false, QStringLiteral("无法连接本机 Gateway。")});
            settle(200);
            ok &= shoot(stage.window, QStringLiteral("%1/sessions-projects-failed-%2.png").arg(output, theme));
        }
    }
    return ok;
}

// Project i: i = 5 is unavailable (5 % 6 == 5) and has one session, the third status value and the
// sync failure message. It has no lastActivity because 5 is odd.
QJsonObject projectJson(int i)
{
    QJsonObject p{{"id", QStringLiteral("p%1").arg(i)},
                  {"name", i == 2 ? QStringLiteral("一个名字很长的项目目录，用来检查标题换行和根目录问题按钮的位置") : QStringLiteral("项目 %1").arg(i)},
                  {"path", QStringLiteral("/home/lin/src/workspace/clients/2026/project-%1/repository").arg(i)},
                  {"available", i % 6 != 5},
                  {"sessionCount", i % 4},
                  {"codexStatus", i % 3 == 0 ? "linked" : i % 3 == 1 ? "local" : "error"}};
    if (i % 2 == 0)
        p.insert("lastActivity", QStringLiteral("2026-01-%1T08:30:00Z").arg(10 + i % 18));
    if (i % 3 != 1)
        p.insert("codexSyncMessage", i % 3 == 0 ? QStringLiteral("已与 Codex 项目同步。") : QStringLiteral("Codex 项目同步失败：配置文件无法写入。"));
    // p2 gets a long name and two root issues, one of them on its own path, and p1 gets a single
    // access_failed issue. The sheets for p2 and p1 are shot below.
    if (i == 2)
        p.insert("rootIssues", QJsonArray{QJsonObject{{"rootId", "r1"}, {"label", "主目录"}, {"path", p.value("path").toString()}, {"reason", "identity_changed"}},
                                          QJsonObject{{"rootId", "r2"}, {"label", "素材"}, {"path", "/media/lin/素材盘/2026"}, {"reason", "missing_or_offline"}}});
    if (i == 1)
        p.insert("rootIssues", QJsonArray{QJsonObject{{"rootId", "r3"}, {"label", "共享目录"}, {"path", "/srv/share"}, {"reason", "access_failed"}}});
    return p;
}

// Candidate i: each i with i % 3 == 2 is unavailable, and odd ones carry a relative time text
// instead of a timestamp.
QJsonObject candidateJson(int i)
{
    return {{"path", QStringLiteral("/home/lin/src/suggested-%1").arg(i)}, {"name", QStringLiteral("建议 %1").arg(i)},
            {"sessionCount", 0}, {"lastActivity", i % 2 ? QStringLiteral("上周") : QStringLiteral("2026-01-03T12:00:00Z")},
            {"available", i % 3 != 2}};
}

// Renders projects at 0, 3 and 200 rows with both tabs. The 3-row pass adds each sheet, a refused
// removal and a failed refresh.
bool renderProjects(const QString &output, const QString &folder, bool dark)
{
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    int count = 0;
    bool failing = false;
    QHttpServer server;
    // While failing is set the projects read answers 503 with an error object; otherwise it lists
    // count projects.
    server.route(QStringLiteral("/v1/local/projects"), QHttpServerRequest::Method::Get, [&count, &failing] {
        if (failing)
            return QHttpServerResponse(QJsonObject{{"error", QJsonObject{{"message", QStringLiteral("Gateway 暂时无法读取项目。")},
                                                                         {"code", "UNAVAILABLE"}}}},
                                       QHttpServerResponder::StatusCode::ServiceUnavailable);
        QJsonArray list;
        for (int i = 0; i < count; ++i)
            list.append(projectJson(i));
        return QHttpServerResponse(QJsonObject{{"projects", list}, {"refreshing", false}});
    });
    server.route(QStringLiteral("/v1/local/project-candidates"), QHttpServerRequest::Method::Get, [&count] {
        QJsonArray list;
        // Candidates are capped at 20 rows, so the 200-row pass suggests only 20.
        for (int i = 0; i < std::min(count, 20); ++i)
            list.append(candidateJson(i));
        return QHttpServerResponse(QJsonObject{{"candidates", list}});
    });
    // Every delete is refused with 409, so confirming the remove sheet always leads to the
    // refusal.
    server.route(QStringLiteral("/v1/local/projects/<arg>"), QHttpServerRequest::Method::Delete, [](const QString &) {
        return QHttpServerResponse(QJsonObject{{"error", QJsonObject{{"message", QStringLiteral("项目中仍有已载入的会话，暂时无法移出。")},
                                                                     {"code", "PROJECT_HAS_SESSIONS"}}}},
                                   QHttpServerResponder::StatusCode::Conflict);
    });
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);

    bool ok = true;
    for (const int rows : {0, 3, 200}) {
        count = rows;
        // A new management model for each row count, so its first read sees the new count.
        management::GatewayManagementModel::Setup setup;
        setup.port = port;
        setup.canManage = [] { return true; };
        setup.clientOptions.readCredential = [] { return QString(64, QLatin1Char('t')); };
        management::GatewayManagementModel management(setup);
        ProjectsPageModel model(&management, [](const QString &) {});
        Stage stage(folder, dark);
        if (!stage.load(QStringLiteral("ProjectsView"), &model))
            return false;
        // The 600 ms wait gives the first projects and candidates reads time to land before the
        // grab.
        settle(600);
        ok &= shoot(stage.window, QStringLiteral("%1/projects-%2-%3.png").arg(output).arg(rows).arg(theme));
        // Tab 1 is shot as the suggested list; tab 0 is restored before any sheet opens.
        model.setSelectedTab(1);
        settle(200);
        ok &= shoot(stage.window, QStringLiteral("%1/projects-suggested-%2-%3.png").arg(output).arg(rows).arg(theme));
        model.setSelectedTab(0);
        if (rows == 3) {
            model.openRename(QStringLiteral("p0"));
            ok &= shoot(stage.window, QStringLiteral("%1/projects-sheet-rename-%2.png").arg(output, theme));
            model.closeSheet();
            model.openRemove(QStringLiteral("p1"));
            ok &= shoot(stage.window, QStringLiteral("%1/projects-sheet-remove-%2.png").arg(output, theme));
            if (auto *sheet = model.sheet()) {
                // Confirming sends the delete, which the server refuses with its conflict message.
                sheet->confirm();
                settle(400);
                ok &= shoot(stage.window, QStringLiteral("%1/projects-sheet-remove-refused-%2.png").arg(output, theme));
            }
            model.closeSheet();
            settle(200);
            // Shot after the refused sheet closes, named as the failure banner.
            ok &= shoot(stage.window, QStringLiteral("%1/projects-banner-failure-%2.png").arg(output, theme));
            model.openIssues(QStringLiteral("p2"));
            ok &= shoot(stage.window, QStringLiteral("%1/projects-sheet-issues-reapprove-%2.png").arg(output, theme));
            model.closeSheet();
            model.openIssues(QStringLiteral("p1"));
            ok &= shoot(stage.window, QStringLiteral("%1/projects-sheet-issues-unavailable-%2.png").arg(output, theme));
            model.closeSheet();
            // A failed re-read keeps the list and names the time of the last good one.
            failing = true;
            model.retryProjects();
            settle(400);
            ok &= shoot(stage.window, QStringLiteral("%1/projects-refresh-failed-%2.png").arg(output, theme));
            // Reset so that later row counts and themes read normally.
            failing = false;
        }
    }
    return ok;
}

} // namespace

// Renders both themes into output, each with its own preferences folder under workFolder. Results
// are ANDed, so a failure in the light pass still lets the dark pass run.
bool renderProjectPages(const QString &output, const QString &workFolder)
{
    bool ok = true;
    for (const bool dark : {false, true}) {
        const QString folder = workFolder + (dark ? QStringLiteral("/projects-dark") : QStringLiteral("/projects-light"));
        // mkpath also creates any missing parent folders.
        QDir().mkpath(folder);
        ok &= renderSessions(output, folder, dark);
        ok &= renderProjects(output, folder, dark);
    }
    return ok;
}
