#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace pylora::test {

inline const QString ValidBuildId = QStringLiteral("0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef");

inline void writeFile(const QString &path, const QByteArray &bytes, int mode = 0644)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline int modeOf(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// A bundle in the test's home with a copy of the real launcher (a link would be resolved back
// to the build folder) and a runtime stand-in: a shell script that records what it was given
// into "runtime.out" of PYLORA_HOME and exits.
struct LauncherBundle {
    QString bundle;

    explicit LauncherBundle(const QString &identifier = QStringLiteral("works.vandrelle.pylora.macos"))
    {
        bundle = QDir::homePath() + QStringLiteral("/Applications/Pylora.app");
        QDir().mkpath(contents(QStringLiteral("Library/LaunchServices")));
        QFile::copy(QStringLiteral(PYLORA_LAUNCHER_PATH), launcher());
        writeFile(contents(QStringLiteral("Info.json")),
                  "{\"CFBundleIdentifier\": \"" + identifier.toUtf8() + "\", \"CFBundleVersion\": \"1\"}");
        writeFile(runtime(),
                  "#!/bin/sh\n"
                  "out=\"$PYLORA_HOME/runtime.out\"\n"
                  "{\n"
                  "  echo \"pid=$$\"\n"
                  "  echo \"stat=$(cat /proc/$$/stat)\"\n"
                  "  echo \"umask=$(umask)\"\n"
                  "  echo \"args=$0 $*\"\n"
                  "  env | sed 's/^/env:/'\n"
                  "} > \"$out\"\n"
                  "echo gateway-says-hello\n",
                  0755);
        writeFile(gateway(QStringLiteral("gateway.mjs")), "");
        writeFile(gateway(QStringLiteral("build-id")), ValidBuildId.toUtf8() + "\n");
    }

    QString contents(const QString &relative) const { return bundle + QStringLiteral("/Contents/") + relative; }
    QString gateway(const QString &relative) const { return contents(QStringLiteral("Resources/Gateway/") + relative); }
    QString launcher() const { return contents(QStringLiteral("Library/LaunchServices/PyloraGatewayLauncher")); }
    QString runtime() const { return gateway(QStringLiteral("bin/node")); }
};

struct LaunchResult {
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs the launcher with the test's environment, changed by `change`; `inChild` runs in the
// child before the exec. A launcher still running after `limit` is killed and counts as exit -1.
inline LaunchResult runLauncher(const QString &launcher, const QStringList &arguments = {},
                                const std::function<void(QProcessEnvironment &)> &change = {},
                                const std::function<void()> &inChild = {}, int limit = 30000)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (change)
        change(environment);
    process.setProcessEnvironment(environment);
    if (inChild)
        process.setChildProcessModifier(inChild);
    process.start(launcher, arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(limit)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

} // namespace pylora::test
