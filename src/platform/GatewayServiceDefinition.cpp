/*
 * Loads and checks the Gateway service definition that the bundle ships for a label. read turns
 * any problem (unreadable, oversized, not a JSON object, wrong label, unsafe program path) into an
 * empty result. readForRegistration calls read, then also checks the launcher at the resolved
 * path, and throws GatewayServiceError with text for the user when either check fails.
 */
#include "GatewayServiceManaging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace pylora::platform {

namespace {
constexpr qint64 MaximumDefinitionSize = 64 * 1024;
}

std::optional<GatewayServiceDefinition> GatewayServiceDefinition::read(const QString &bundlePath, const QString &label)
{
    QFile file(bundlePath + QLatin1Char('/') + relativePath(label));
    // Larger files are refused before parsing, and the read below is capped at the same size.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaximumDefinitionSize)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(MaximumDefinitionSize));
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue labelValue = object.value(QStringLiteral("Label"));
    const QJsonValue programValue = object.value(QStringLiteral("Program"));
    // A definition stored under this label but naming another is refused, like a missing one.
    if (!labelValue.isString() || labelValue.toString() != label || !programValue.isString())
        return std::nullopt;
    // cleanPath alters "a/../b", "./x", "a//b" and "a/", so any of these is refused; ".." and
    // "../x" come back from cleanPath unchanged, which is why they need their own tests.
    const QString program = programValue.toString();
    // The program must stay inside the bundle's Contents.
    if (program.isEmpty() || program.startsWith(QLatin1Char('/')) || QDir::cleanPath(program) != program
        || program == QLatin1String("..") || program.startsWith(QLatin1String("../")) || program.contains(QChar(0)))
        return std::nullopt;
    GatewayServiceDefinition definition;
    definition.label = label;
    definition.program = program;
    // A missing or non-boolean value counts as false.
    definition.keepAlive = object.value(QStringLiteral("KeepAlive")).toBool(false);
    definition.runAtLoad = object.value(QStringLiteral("RunAtLoad")).toBool(false);
    return definition;
}

GatewayServiceDefinition GatewayServiceDefinition::readForRegistration(const QString &bundlePath, const QString &label)
{
    const auto definition = read(bundlePath, label);
    if (!definition)
        throw GatewayServiceError(QStringLiteral("App 中的后台服务定义缺失或无效，请重新构建或安装 Pylora。"));
    // Resolved as bundle/Contents/program, then checked as a regular, executable file.
    if (!isExecutableFile(definition->launcherPath(bundlePath)))
        throw GatewayServiceError(QStringLiteral("App 中的 PyloraGatewayLauncher 缺失或不可执行，请重新构建或安装 Pylora。"));
    return *definition;
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path); // follows links; false for a missing file
    return info.isFile() && info.isExecutable();
}

} // namespace pylora::platform
