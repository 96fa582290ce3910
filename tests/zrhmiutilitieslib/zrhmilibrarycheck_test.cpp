// The check of a library file before it is loaded: a real shared library cut
// at several sizes, hand-made ELF headers of both classes and byte orders,
// and files that are no ELF at all.
#include <zrhmiutilitieslib/zrhmilibrarycheck.h>

#include <gtest/gtest.h>
#include <zrtestrows.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <functional>
#include <string>

#ifndef ZRHMI_LIBCHECK_FIXTURE
#error "ZRHMI_LIBCHECK_FIXTURE must be defined by the build"
#endif

namespace {

using zrtest::operator<<;  // rows print by their names

QByteArray fixtureBytes()
{
    QFile f(QStringLiteral(ZRHMI_LIBCHECK_FIXTURE));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Where the fixture's section header table starts: everything the loader
// maps lies before it.
int sectionHeadersOffset(const QByteArray& elf)
{
    Elf64_Ehdr header;
    std::memcpy(&header, elf.constData(), sizeof header);
    return static_cast<int>(header.e_shoff);
}

// Big-endian or little-endian fields into a hand-made header.
void put(QByteArray& bytes, std::size_t at, uint64_t value, int size, bool bigEndian)
{
    for (int i = 0; i < size; ++i)
        bytes[static_cast<int>(at) + (bigEndian ? size - 1 - i : i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// An ELF file of class `cls` with one PT_LOAD segment at `offset` of
// `size` bytes, the program header table at `tableAt` (0: right behind the
// ELF header), and `fileSize` bytes in all (padded or cut).
QByteArray handMadeElf(unsigned char cls, bool bigEndian, uint64_t offset, uint64_t size, int fileSize,
                       std::size_t tableAt = 0)
{
    const bool is64 = cls == ELFCLASS64;
    const std::size_t ehdr = is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    const std::size_t phdr = is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
    const int word = is64 ? 8 : 4;
    if (tableAt == 0)
        tableAt = ehdr;
    QByteArray bytes(static_cast<int>(tableAt + phdr), '\0');
    const char ident[] = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3, static_cast<char>(cls),
                          static_cast<char>(bigEndian ? ELFDATA2MSB : ELFDATA2LSB), EV_CURRENT};
    std::memcpy(bytes.data(), ident, sizeof ident);
    put(bytes, offsetof(Elf64_Ehdr, e_type), ET_DYN, 2, bigEndian);
    put(bytes, is64 ? offsetof(Elf64_Ehdr, e_phoff) : offsetof(Elf32_Ehdr, e_phoff), tableAt, word, bigEndian);
    put(bytes, is64 ? offsetof(Elf64_Ehdr, e_phentsize) : offsetof(Elf32_Ehdr, e_phentsize), phdr, 2, bigEndian);
    put(bytes, is64 ? offsetof(Elf64_Ehdr, e_phnum) : offsetof(Elf32_Ehdr, e_phnum), 1, 2, bigEndian);
    put(bytes, tableAt + offsetof(Elf64_Phdr, p_type), PT_LOAD, 4, bigEndian);
    put(bytes, tableAt + (is64 ? offsetof(Elf64_Phdr, p_offset) : offsetof(Elf32_Phdr, p_offset)), offset, word,
        bigEndian);
    put(bytes, tableAt + (is64 ? offsetof(Elf64_Phdr, p_filesz) : offsetof(Elf32_Phdr, p_filesz)), size, word,
        bigEndian);
    if (fileSize > bytes.size())
        bytes.append(QByteArray(fileSize - bytes.size(), '\x5a'));
    return bytes.left(fileSize);
}

struct Row {
    const char* name;
    std::function<QByteArray()> content;
    bool truncated;
    bool loads;  // the file is a library that must load as it stands
};

class LibraryCheckTest : public ::testing::TestWithParam<Row> {};

TEST_P(LibraryCheckTest, TellsCutShortFiles)
{
    const Row& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("libcheck.so"));
    const QByteArray bytes = row.content();
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(bytes.size(), f.write(bytes));
    }
    EXPECT_EQ(row.truncated, zrHmiIsTruncatedElf(path));
    if (row.loads) {
        QLibrary library(path);
        EXPECT_TRUE(library.load()) << library.errorString().toStdString();
        EXPECT_TRUE(library.resolve("zrHmiLibCheckFixture"));
        library.unload();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LibraryCheckTest,
    ::testing::Values(
        Row{"Empty", [] { return QByteArray(); }, false, false},
        Row{"Text", [] { return QByteArray("this is not a shared library\n"); }, false, false},
        Row{"PartOfTheMagic", [] { return fixtureBytes().left(3); }, false, false},
        Row{"MagicOnly", [] { return fixtureBytes().left(4); }, true, false},
        Row{"ElfHeaderOnly", [] { return fixtureBytes().left(sizeof(Elf64_Ehdr)); }, true, false},
        Row{"Cut3000", [] { return fixtureBytes().left(3000); }, true, false},
        Row{"CutInHalf", [] { return fixtureBytes().left(fixtureBytes().size() / 2); }, true, false},
        Row{"CutBeforeTheSectionHeaders",
            [] {
                const QByteArray elf = fixtureBytes();
                return elf.left(sectionHeadersOffset(elf));
            },
            false, true},
        Row{"Whole", [] { return fixtureBytes(); }, false, true},
        Row{"Elf32SegmentInside", [] { return handMadeElf(ELFCLASS32, false, 0, 200, 200); }, false, false},
        Row{"Elf32SegmentOneBytePast", [] { return handMadeElf(ELFCLASS32, false, 0, 201, 200); }, true, false},
        Row{"Elf32HeaderTablePast", [] { return handMadeElf(ELFCLASS32, false, 0, 40, 60); }, true, false},
        Row{"Elf64BigEndianSegmentInside", [] { return handMadeElf(ELFCLASS64, true, 100, 100, 200); }, false,
            false},
        Row{"Elf64BigEndianSegmentOneBytePast", [] { return handMadeElf(ELFCLASS64, true, 100, 101, 200); }, true,
            false},
        // An offset so large that offset + size wraps around.
        Row{"Elf64OffsetWrapsAround",
            [] { return handMadeElf(ELFCLASS64, false, ~uint64_t(0) - 10, 100, 200); }, true, false},
        // A program header table far from the header, where no linker puts it.
        Row{"Elf64TableFarSegmentInside", [] { return handMadeElf(ELFCLASS64, false, 0, 9000, 9000, 8000); },
            false, false},
        Row{"Elf64TableFarSegmentOneBytePast",
            [] { return handMadeElf(ELFCLASS64, false, 0, 9001, 9000, 8000); }, true, false},
        Row{"UnknownClass", [] { return handMadeElf(ELFCLASSNONE, false, 0, 1000, 200); }, false, false}),
    zrtest::RowName());

// What is no regular file is never called cut short.
TEST(LibraryCheck, NoRegularFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(zrHmiIsTruncatedElf(dir.path()));
    EXPECT_FALSE(zrHmiIsTruncatedElf(dir.filePath(QStringLiteral("missing.so"))));
    EXPECT_FALSE(zrHmiIsTruncatedElf(QString()));
}

}  // namespace
