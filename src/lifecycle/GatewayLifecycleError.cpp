/*
 * Supplies the user-visible texts for lifecycle errors: fixed wording for kinds that carry no
 * message of their own, and the Codex API problem texts passed to invalidCodexAPI.
 */
#include "GatewayLifecycleError.h"

namespace pylora::lifecycle {

namespace {

// RelayServer and InvalidCodexAPI fall through to an empty text because their factories pass a
// caller's message instead; any value outside the enum also gives an empty text.
QString fixedText(GatewayLifecycleError::Kind kind)
{
    using Kind = GatewayLifecycleError::Kind;
    switch (kind) {
    case Kind::CodexNotFound:
        return QStringLiteral("没有找到可执行的 Codex CLI。请先安装 Codex，或确保它位于 PATH、Homebrew 或 nvm 目录中。");
    case Kind::ConfigurationUnavailable:
        return QStringLiteral("Gateway 配置尚未准备好。");
    case Kind::InvalidDeviceName:
        return QStringLiteral("设备名称不能为空，且不能超过 80 个字符。");
    case Kind::InvalidEnrollmentCode:
        return QStringLiteral("Enrollment Code 必须是 64 位十六进制字符串。");
    case Kind::InvalidPort:
        return QStringLiteral("端口必须是 1024 到 65535 之间的整数。");
    case Kind::InvalidRelayResponse:
        return QStringLiteral("Relay 返回了无效的注册凭据。");
    case Kind::InvalidRelayURL:
        return QStringLiteral("Relay 地址必须是没有额外路径的 https:// 地址。");
    case Kind::RelayServer:
    case Kind::InvalidCodexAPI:
        break;
    }
    return {};
}

} // namespace

// The description is fixed at construction from the kind and is what Error reports.
GatewayLifecycleError::GatewayLifecycleError(Kind kind) : Error(fixedText(kind)), m_kind(kind) {}

namespace CodexAPIProblem {
// Each function returns a new text on every call; the callers choose which one goes into
// invalidCodexAPI.
QString listenAddress() { return QStringLiteral("监听地址必须是 IPv4 地址，例如 0.0.0.0 或这台 Mac 的局域网地址。"); }
QString portClash() { return QStringLiteral("Codex API 端口不能与 Gateway 端口相同。"); }
QString insecureFile() { return QStringLiteral("API 配置须是仅当前用户可读取的普通文件。请重置访问密钥。"); }
QString invalidKey() { return QStringLiteral("API 密钥无效，请重置访问密钥。"); }
QString missingKey() { return QStringLiteral("API 密钥缺失，请重置访问密钥。"); }
} // namespace CodexAPIProblem

} // namespace pylora::lifecycle
