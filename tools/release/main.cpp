// pylora-release: makes update keys, signs bundles, packs and signs update packages, and
// prints the feed that offers a package. Secret keys are read from files, never from the
// command line, so that they do not show in the process list.
#include "ReleaseTool.h"

#include "installer/MacUpdateRelease.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <sys/stat.h>

using namespace pylora;

namespace {

// Printed to standard error whenever run reports a negative status, after which main exits with
// 64.
const char *usage =
    "usage:\n"
    "  pylora-release keygen <secret-key-file>\n"
    "      makes an Ed25519 key pair, writes the secret key (0600) and prints the public key\n"
    "  pylora-release sign-bundle <bundle> <app-signing-secret-key-file>\n"
    "      writes Contents/_CodeSignature/ for the bundle\n"
    "  pylora-release pack <bundle> <package.tar>\n"
    "      packs the bundle as Pylora.app in a tar archive\n"
    "  pylora-release sign-package <package.tar> <update-secret-key-file>\n"
    "      prints the package's size and signature\n"
    "  pylora-release feed <package.tar> <update-secret-key-file> <url> <version> <build> <minimum-system>\n"
    "                      [--notes <text>] [--architecture arm64|x86_64]\n"
    "      prints the feed offering the package\n";

QString readSecret(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw release::ReleaseError(QStringLiteral("cannot read the key file ") + path);
    // Trimming drops surrounding whitespace, such as the newline that keygen writes after the
    // secret key.
    return QString::fromLatin1(file.readAll().trimmed());
}

// Returns 0 when a command runs, or -1 for an unknown command or wrong argument count; failures
// inside a command are thrown and handled by main.
int run(const QStringList &arguments, QTextStream &out)
{
    // With no arguments, value(0) gives an empty string, which matches no command and falls
    // through to -1.
    const QString command = arguments.value(0);
    if (command == QLatin1String("keygen") && arguments.size() == 2) {
        const release::KeyPair pair = release::generateKeyPair();
        QFile file(arguments.at(1));
        // The umask of 077 makes the file get created without group or other bits, and the
        // previous mask is restored right after the open.
        const mode_t previous = ::umask(077);
        // NewOnly makes the open fail if the file already exists, so an existing secret key is
        // never overwritten.
        const bool opened = file.open(QIODevice::NewOnly | QIODevice::WriteOnly);
        ::umask(previous);
        if (!opened || file.write(pair.secretKey.toLatin1() + '\n') < 0 || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
            throw release::ReleaseError(QStringLiteral("cannot create the key file (it must not exist yet): ") + arguments.at(1));
        // The public key is printed only after the secret key has been written and restricted.
        out << pair.publicKey << '\n';
        return 0;
    }
    if (command == QLatin1String("sign-bundle") && arguments.size() == 3) {
        release::signBundle(arguments.at(1), readSecret(arguments.at(2)));
        return 0;
    }
    if (command == QLatin1String("pack") && arguments.size() == 3) {
        release::packBundle(arguments.at(1), arguments.at(2));
        return 0;
    }
    if (command == QLatin1String("sign-package") && arguments.size() == 3) {
        const auto signature = release::signPackage(arguments.at(1), readSecret(arguments.at(2)));
        out << "size " << signature.size << "\nsignature " << signature.signature << '\n';
        return 0;
    }
    if (command == QLatin1String("feed") && arguments.size() >= 7) {
        QString notes;
        // Unless --architecture is given, the feed uses the value from
        // MacUpdateRelease::architecture().
        QString architecture = installer::MacUpdateRelease::architecture();
        // Options come in pairs after the six positional arguments: with 9 arguments, i=7 reads
        // the pair at 7 and 8; with 8, the lone option at 7 yields usage. A repeated option keeps
        // its last value.
        for (qsizetype i = 7; i < arguments.size(); i += 2) {
            if (i + 1 >= arguments.size())
                return -1;
            if (arguments.at(i) == QLatin1String("--notes"))
                notes = arguments.at(i + 1);
            else if (arguments.at(i) == QLatin1String("--architecture"))
                architecture = arguments.at(i + 1);
            else
                return -1;
        }
        const auto signature = release::signPackage(arguments.at(1), readSecret(arguments.at(2)));
        // Positional arguments map as in the usage text: 3 is the URL, parsed in strict mode, then
        // 4 the version, 5 the build and 6 the minimum system.
        const installer::MacUpdateRelease item{arguments.at(4), arguments.at(5), arguments.at(6), QUrl(arguments.at(3), QUrl::StrictMode),
                                               signature.size, signature.signature, notes};
        out << QString::fromUtf8(release::feed(item, architecture));
        return 0;
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        // mid(1) drops the program name, so the command is at index 0.
        const int status = run(app.arguments().mid(1), out);
        if (status < 0) {
            err << usage;
            return 64;
        }
        return status;
    } catch (const Error &error) {
        // Flushing standard output first keeps anything already printed ahead of the error
        // message.
        out.flush();
        err << "pylora-release: " << error.description() << '\n';
        return 1;
    }
}
