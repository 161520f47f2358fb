/*
 * Checks that releaseMappedFontPages drops the resident pages of read-only font-file mappings.
 * Other file mappings, and mappings that hold a privately written page, must be left alone.
 * Residency comes from the Rss line of the mapping's block in /proc/self/smaps. MappedFile faults
 * in every page beforehand, so the figures before and after the release differ.
 */
#include "platform/MappedFontPages.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// 256 KiB is 64 pages of 4096 bytes, so a fully resident mapping reads as 256 in smaps.
constexpr size_t kSize = 256 * 1024;

// Resident KiB of the mapping that starts at address, from this process's own smaps.
long residentKiB(const void *address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    // An smaps block header starts with the mapping's start address in lowercase hex and a dash,
    // so this prefix finds the block, and the first Rss line after it belongs to that block.
    const QByteArray start = QByteArray::number(reinterpret_cast<quintptr>(address), 16) + '-';
    bool inside = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        if (line.startsWith(start))
            inside = true;
        else if (inside && line.startsWith("Rss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLong();
    }
    // Returns -1 when smaps can't be read or the address starts no mapping.
    return -1;
}

struct MappedFile {
    char *data = nullptr;

    MappedFile(const QString &path, bool written)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(kSize, 'g'));
        file.close();
        // The descriptor is closed right after mmap; the mapping stays valid without it.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        const int protection = written ? PROT_READ | PROT_WRITE : PROT_READ;
        data = static_cast<char *>(::mmap(nullptr, kSize, protection, MAP_PRIVATE, fd, 0));
        ::close(fd);
        EXPECT_NE(data, MAP_FAILED);
        volatile char sum = 0;
        // Reading one byte per page faults every page in; the volatile sum keeps those reads from
        // being optimised away.
        for (size_t offset = 0; offset < kSize; offset += 4096)
            sum = sum + data[offset];
        if (written) {
            // A private copy of one page, then read-only again: the mapping looks like a font's.
            data[kSize / 2] = 'w';
            EXPECT_EQ(::mprotect(data, kSize, PROT_READ), 0);
        }
    }
    ~MappedFile() { ::munmap(data, kSize); }
};

TEST(MappedFontPagesTest, ReleasesOnlyUnwrittenFontFileMappingsAndKeepsTheirContent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MappedFile font(dir.filePath(QStringLiteral("NotoSansCJK-Regular.TTC")), false);
    MappedFile written(dir.filePath(QStringLiteral("patched.otf")), true);
    MappedFile other(dir.filePath(QStringLiteral("table.bin")), false);
    ASSERT_EQ(residentKiB(font.data), long(kSize / 1024));

    // At least one released mapping, the font's, must be reported.
    EXPECT_GE(pylora::platform::releaseMappedFontPages(), 1);

    // The uppercase .TTC name still counted as a font, while table.bin stayed fully resident.
    EXPECT_EQ(residentKiB(font.data), 0);
    EXPECT_EQ(residentKiB(other.data), long(kSize / 1024));
    // The written page survives; discarding that private copy would have brought back the file's
    // 'g'.
    EXPECT_EQ(written.data[kSize / 2], 'w');
    // Reading the whole mapping faults its pages back in from the file, so dropping them lost no
    // content.
    EXPECT_EQ(QByteArray(font.data, kSize), QByteArray(kSize, 'g'));
}

} // namespace
