/*
 * Tests MacUpdateRelease::validate against a current build and a ReleaseEnvironment holding the
 * download host, architecture and kernel version. It also covers the record's JSON round trip and
 * kernelVersion parsing. goodRelease passes every rule for arm64 on kernel 6.1.0 with current
 * build 139. Each case changes one field and expects acceptance, the shared Invalid text, or a
 * minimum-version message naming the required Linux version. outcome turns a validation into its
 * error text and requires every error to need attention.
 */
#include "UpdateFixtures.h"
#include "installer/MacUpdateError.h"
#include "installer/MacUpdateRelease.h"

#include "common/Json.h"

#include <gtest/gtest.h>

#include <functional>

using namespace pylora::installer;

namespace {

// Shared text for every refusal except an unmet minimum system version.
const QString Invalid = QStringLiteral("更新信息无效或构建号没有递增。");

MacUpdateRelease goodRelease()
{
    // The URL carries build 140 and arm64, matching the build field and the environment; the
    // signature is base64 of 64 bytes.
    return {QStringLiteral("1.4.0"), QStringLiteral("140"), QStringLiteral("6.1"),
            QUrl(QStringLiteral("https://updates.example.test/linux/stable/Pylora-1.4.0-140-arm64.tar")), 1000,
            QString::fromLatin1(QByteArray(64, 'a').toBase64()), QStringLiteral("notes")};
}

ReleaseEnvironment environment(QString architecture = QStringLiteral("arm64"))
{
    // The host the URL must use, the machine architecture, and the running kernel 6.1.0.
    return {QStringLiteral("updates.example.test"), std::move(architecture), QVersionNumber(6, 1, 0)};
}

// The error text of validating, or empty when the release is accepted.
QString outcome(const MacUpdateRelease &release, const QString &currentBuild = QStringLiteral("139"),
                const ReleaseEnvironment &env = environment())
{
    try {
        release.validate(currentBuild, env);
        return {};
    } catch (const MacUpdateError &error) {
        EXPECT_TRUE(error.needsAttention());
        return error.message();
    }
}

} // namespace

TEST(MacUpdateReleaseTest, AReleaseIsRefusedByTheFirstRuleItBreaks)
{
    struct Case {
        const char *name;
        std::function<void(MacUpdateRelease &)> change;
        QString currentBuild = QStringLiteral("139");
        QString expected = Invalid;
    };
    // Builds a change that replaces only the URL.
    const auto url = [](const char *text) { return [text](MacUpdateRelease &r) { r.url = QUrl(QString::fromLatin1(text)); }; };
    // Build rules: decimal only, no leading zero or space, from 1 to 999999999, and strictly above
    // the current build, which must itself be a number (empty is refused); current 0 lets any
    // valid build through. Version needs three numeric parts. Size ranges from 1 to 1073741824.
    // The URL must be https on the configured host with no port (not even 443), query, fragment or
    // user. Signatures must decode to exactly 64 bytes.
    const Case cases[] = {
        {"good", [](MacUpdateRelease &) {}, QStringLiteral("139"), QString()},
        {"any build beats current 0", [](MacUpdateRelease &) {}, QStringLiteral("0"), QString()},
        {"largest nine-digit build", [](MacUpdateRelease &r) {
             // The build is also part of the package name, so the URL changes with it.
             r.build = QStringLiteral("999999999");
             r.url = QUrl(QStringLiteral("https://updates.example.test/linux/stable/Pylora-1.4.0-999999999-arm64.tar"));
         }, QStringLiteral("139"), QString()},
        {"build 0", [](MacUpdateRelease &r) { r.build = QStringLiteral("0"); }},
        {"leading zero", [](MacUpdateRelease &r) { r.build = QStringLiteral("0140"); }},
        {"ten digits", [](MacUpdateRelease &r) { r.build = QStringLiteral("1000000000"); }},
        {"leading space", [](MacUpdateRelease &r) { r.build = QStringLiteral(" 140"); }},
        {"same build", [](MacUpdateRelease &) {}, QStringLiteral("140")},
        {"current not a number", [](MacUpdateRelease &) {}, QString()},
        {"two-part version", [](MacUpdateRelease &r) { r.version = QStringLiteral("1.4"); }},
        {"version suffix", [](MacUpdateRelease &r) { r.version = QStringLiteral("1.4.0b"); }},
        {"size 0", [](MacUpdateRelease &r) { r.size = 0; }},
        {"size 1 GiB", [](MacUpdateRelease &r) { r.size = 1073741824; }, QStringLiteral("139"), QString()},
        {"size over 1 GiB", [](MacUpdateRelease &r) { r.size = 1073741825; }},
        {"http", url("http://updates.example.test/linux/stable/Pylora-1.4.0-140-arm64.tar")},
        {"other host", url("https://evil.example.test/linux/stable/Pylora-1.4.0-140-arm64.tar")},
        {"port 443", url("https://updates.example.test:443/linux/stable/Pylora-1.4.0-140-arm64.tar")},
        {"query", url("https://updates.example.test/linux/stable/Pylora-1.4.0-140-arm64.tar?x=1")},
        {"fragment", url("https://updates.example.test/linux/stable/Pylora-1.4.0-140-arm64.tar#x")},
        {"user", url("https://me@updates.example.test/linux/stable/Pylora-1.4.0-140-arm64.tar")},
        {"short stable name", url("https://updates.example.test/linux/stable/1.4.0-arm64.tar"), QStringLiteral("139"), QString()},
        {"stable name", url("https://updates.example.test/linux/stable/Pylora-1.4.0-arm64.tar"), QStringLiteral("139"), QString()},
        {"acceptance channel", url("https://updates.example.test/linux/acceptance/qa-2/Pylora-1.4.0-140-arm64.tar"), QStringLiteral("139"), QString()},
        {"other architecture", url("https://updates.example.test/linux/stable/Pylora-1.4.0-140-x86_64.tar")},
        {"acceptance short name", url("https://updates.example.test/linux/acceptance/qa-2/Pylora-1.4.0-arm64.tar")},
        {"unknown channel", url("https://updates.example.test/linux/beta/Pylora-1.4.0-140-arm64.tar")},
        {"other build in name", url("https://updates.example.test/linux/stable/Pylora-1.4.0-141-arm64.tar")},
        {"escaped traversal", url("https://updates.example.test/linux/stable/..%2FPylora-1.4.0-140-arm64.tar")},
        {"signature 63 bytes", [](MacUpdateRelease &r) { r.signature = QString::fromLatin1(QByteArray(63, 'a').toBase64()); }},
        {"signature 65 bytes", [](MacUpdateRelease &r) { r.signature = QString::fromLatin1(QByteArray(65, 'a').toBase64()); }},
        {"signature not base64", [](MacUpdateRelease &r) { r.signature = QStringLiteral("not base64!"); }},
        {"minimum without minor", [](MacUpdateRelease &r) { r.minimumSystemVersion = QStringLiteral("6"); }, QStringLiteral("139"),
         QStringLiteral("此更新需要 Linux 6 或更高版本。")},
        {"minimum too new", [](MacUpdateRelease &r) { r.minimumSystemVersion = QStringLiteral("99.0"); }, QStringLiteral("139"),
         QStringLiteral("此更新需要 Linux 99.0 或更高版本。")},
        {"minimum equal with patch", [](MacUpdateRelease &r) { r.minimumSystemVersion = QStringLiteral("6.1.0"); }, QStringLiteral("139"), QString()},
        {"minimum just newer", [](MacUpdateRelease &r) { r.minimumSystemVersion = QStringLiteral("6.1.1"); }, QStringLiteral("139"),
         QStringLiteral("此更新需要 Linux 6.1.1 或更高版本。")},
        {"minimum with a minor beyond 32 bits", [](MacUpdateRelease &r) { r.minimumSystemVersion = QStringLiteral("6.99999999999.0"); },
         QStringLiteral("139"), QStringLiteral("此更新需要 Linux 6.99999999999.0 或更高版本。")},
        // The build rule comes first: a bad build with a bad minimum system reports the build.
        {"first rule wins", [](MacUpdateRelease &r) { r.build = QStringLiteral("0"); r.minimumSystemVersion = QStringLiteral("99.0"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MacUpdateRelease release = goodRelease();
        c.change(release);
        // Every case starts from a fresh good release, so only its own change applies.
        EXPECT_EQ(outcome(release, c.currentBuild), c.expected);
    }
}

TEST(MacUpdateReleaseTest, ArchitectureDecidesTheAcceptedPackageName)
{
    MacUpdateRelease release = goodRelease();
    // With an x86_64 package name, only the x86_64 environment accepts it; riscv64 is refused.
    release.url = QUrl(QStringLiteral("https://updates.example.test/linux/stable/Pylora-1.4.0-140-x86_64.tar"));
    EXPECT_EQ(outcome(release, QStringLiteral("139"), environment(QStringLiteral("x86_64"))), QString());
    EXPECT_EQ(outcome(release, QStringLiteral("139"), environment(QStringLiteral("riscv64"))), Invalid);
    // An unconfigured download host accepts nothing.
    EXPECT_EQ(outcome(goodRelease(), QStringLiteral("139"), {QString(), QStringLiteral("arm64"), QVersionNumber(6, 1)}), Invalid);
}

TEST(MacUpdateReleaseTest, TheRecordRoundTripsAndAMissingOrMistypedFieldFails)
{
    const MacUpdateRelease release = goodRelease();
    const QJsonObject json = release.toJson();
    // Exactly these seven keys are written, with nothing else.
    EXPECT_EQ(json.keys(), (QStringList{"build", "minimumSystemVersion", "notes", "signature", "size", "url", "version"}));
    EXPECT_EQ(MacUpdateRelease::fromJson(pylora::json::ObjectReader(json)), release);

    // Each of these keys is required; removing any one of them fails decoding.
    for (const char *key : {"notes", "size", "url"}) {
        QJsonObject broken = json;
        broken.remove(QLatin1String(key));
        EXPECT_THROW(MacUpdateRelease::fromJson(pylora::json::ObjectReader(broken)), pylora::json::DecodingError) << key;
    }
    QJsonObject fractional = json;
    // size must be a whole number; 1.5 fails instead of being truncated.
    fractional.insert(QStringLiteral("size"), 1.5);
    EXPECT_THROW(MacUpdateRelease::fromJson(pylora::json::ObjectReader(fractional)), pylora::json::DecodingError);
}

TEST(MacUpdateReleaseTest, KernelVersionReadsTheLeadingNumbers)
{
    // Only the leading dotted numbers count; the suffix after the first dash is dropped, as in
    // 6.18.44-fc-v1607 giving 6.18.44.
    EXPECT_EQ(kernelVersion(QStringLiteral("6.1.0-18-amd64")), QVersionNumber(6, 1, 0));
    EXPECT_EQ(kernelVersion(QStringLiteral("6.18.44-fc-v1607")), QVersionNumber(6, 18, 44));
}
