#pragma once

#include "CoroTest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace pylora::test {

// The stand-in copy of the app (tests/platform/TestCopy.cpp): it joins the bus as a copy and
// says "ready", then "shown" when asked to show its window.
inline QString testCopyPath() { return QStringLiteral(PYLORA_BINARY_DIR "/tests/platform/pylora-test-copy"); }

// The stand-in installed as the executable of a bundle under `root` with `info` as its
// Info.json, so that /proc/<pid>/exe lies inside a bundle.
inline QString installTestCopyBundle(const QString &root, const QByteArray &info)
{
    const QString bundle = root + QStringLiteral("/Pylora.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    QFile::copy(testCopyPath(), bundle + QStringLiteral("/Contents/MacOS/Pylora"));
    QFile::setPermissions(bundle + QStringLiteral("/Contents/MacOS/Pylora"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile file(bundle + QStringLiteral("/Contents/Info.json"));
    file.open(QIODevice::WriteOnly);
    file.write(info);
    return bundle;
}

// Whether `process` writes `line` (trimmed) within 30 seconds; lines before it are skipped.
inline bool waitForLine(QProcess &process, const QByteArray &line)
{
    bool seen = false;
    spinUntil([&] {
        while (!seen && process.canReadLine())
            seen = process.readLine().trimmed() == line;
        return seen;
    }, std::chrono::seconds(30));
    return seen;
}

// A helper program that lives as long as the test's scope.
struct ChildProcess {
    QProcess process;
    ChildProcess(const QString &program, const QStringList &arguments)
    {
        process.setProgram(program);
        process.setArguments(arguments);
        process.start();
    }
    ~ChildProcess()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};

} // namespace pylora::test
