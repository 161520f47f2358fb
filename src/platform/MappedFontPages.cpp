#include "MappedFontPages.h"

#include <QByteArrayList>
#include <QFile>

#include <sys/mman.h>

namespace pylora::platform {

namespace {

struct Mapping {
    quintptr begin = 0;
    quintptr end = 0;
    bool candidate = false;
    bool privateCopies = false;
};

bool isFontFile(const QByteArray &path)
{
    const QByteArray lower = path.toLower();
    for (const char *suffix : {".ttf", ".otf", ".ttc", ".otc"}) {
        if (lower.endsWith(suffix))
            return true;
    }
    return false;
}

// "start-end perms offset dev inode [path]"; the path may hold spaces.
Mapping parseHeader(const QByteArray &line)
{
    Mapping mapping;
    const QByteArrayList fields = line.simplified().split(' ');
    if (fields.size() < 6 || fields[1] != "r--p")
        return mapping;
    const QByteArrayList range = fields[0].split('-');
    bool beginOk = false, endOk = false;
    mapping.begin = range.value(0).toULongLong(&beginOk, 16);
    mapping.end = range.value(1).toULongLong(&endOk, 16);
    mapping.candidate = beginOk && endOk && mapping.end > mapping.begin && isFontFile(fields.mid(5).join(' '));
    return mapping;
}

} // namespace

int releaseMappedFontPages()
{
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly))
        return 0;
    int released = 0;
    Mapping mapping;
    auto release = [&] {
        // A page that was ever written (the mapping made writable, then read-only again) lives
        // only in this process: dropping it would lose the write.
        if (!mapping.candidate || mapping.privateCopies)
            return;
        if (::madvise(reinterpret_cast<void *>(mapping.begin), mapping.end - mapping.begin, MADV_DONTNEED) == 0)
            ++released;
    };
    const QByteArrayList lines = maps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        // Header lines start with the address range; the detail lines with a capitalised key.
        const char first = line.front();
        if ((first >= '0' && first <= '9') || (first >= 'a' && first <= 'f')) {
            release();
            mapping = parseHeader(line);
        } else if (mapping.candidate && line.startsWith("Anonymous:")) {
            // The pages copied on write; Private_Dirty would also count the file's own pages
            // not yet written back.
            if (line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong() != 0)
                mapping.privateCopies = true;
        }
    }
    release();
    return released;
}

} // namespace pylora::platform
