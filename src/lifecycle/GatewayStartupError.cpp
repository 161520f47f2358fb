/*
 * Builds each GatewayStartupError's user message from its kind at construction, so the base Error
 * carries the text while the kind and resource name stay available to callers.
 */
#include "GatewayStartupError.h"

namespace pylora::lifecycle {

namespace {

// Maps a kind to its message. Only MissingResource uses resourceName, which it splices between a
// fixed prefix and suffix.
QString text(GatewayStartupError::Kind kind, const QString &resourceName)
{
    using Kind = GatewayStartupError::Kind;
    switch (kind) {
    case Kind::MissingResource:
        return QStringLiteral("App 中的 ") + resourceName + QStringLiteral(" 缺失或不可执行，请重新构建或安装 Pylora。");
    case Kind::PortConflict:
        return QStringLiteral("端口已被其他服务占用，或本机 Gateway 身份无法验证。请先停止开发版服务或检查管理令牌。");
    case Kind::WrongInstance:
        return QStringLiteral("响应的 Gateway 与当前 App 构建不一致。请检查是否运行了多个 Pylora 副本。");
    case Kind::TimedOut:
        return QStringLiteral("启动超时：服务已注册，但 Gateway 尚未就绪。请重试或导出诊断日志。");
    case Kind::RecoveryLimit:
        return QStringLiteral("自动恢复已暂停：十分钟内已尝试两次。请查看诊断日志，处理原因后点击重试。");
    case Kind::AnotherOperation:
        return QStringLiteral("另一个 Pylora 副本正在管理 Gateway，请等待它完成后重试。");
    }
    // Reached only for a value outside the enum, and yields an empty message.
    return {};
}

} // namespace

GatewayStartupError::GatewayStartupError(Kind kind, const QString &resourceName)
    : Error(text(kind, resourceName)), m_kind(kind), m_resourceName(resourceName)
{
}

GatewayStartupError GatewayStartupError::missingResource(const QString &name)
{
    return GatewayStartupError(Kind::MissingResource, name);
}

} // namespace pylora::lifecycle
