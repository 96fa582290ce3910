#include <zrhmiutilitieslib/zrhmilibrarycheck.h>

#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads up to `size` bytes at `offset`, fewer only where the file ends; the
// count, or 0 after an error.
std::size_t readUpTo(int fd, uint64_t offset, unsigned char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0)
            return 0;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// How much of the file's start is read at once: the ELF header and, where
// linkers put it, the program header table right behind it.
constexpr std::size_t kHeadBytes = 4096;

// Fields of the file's headers in the file's byte order.
class Decoder {
public:
    explicit Decoder(bool bigEndian) : m_bigEndian(bigEndian) {}
    uint64_t get(const unsigned char* at, int bytes) const
    {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | at[m_bigEndian ? i : bytes - 1 - i];
        return value;
    }

private:
    bool m_bigEndian;
};

// Where the fields sit in one ELF class.
struct Layout {
    std::size_t ehdrSize, phdrSize;
    int addrBytes;                              // size of an offset or a size field
    std::size_t phoff, phentsize, phnum;        // in the ELF header
    std::size_t pType, pOffset, pFilesz;        // in a program header
};

const Layout kLayout32 = {sizeof(Elf32_Ehdr), sizeof(Elf32_Phdr), 4,
                          offsetof(Elf32_Ehdr, e_phoff), offsetof(Elf32_Ehdr, e_phentsize),
                          offsetof(Elf32_Ehdr, e_phnum), offsetof(Elf32_Phdr, p_type),
                          offsetof(Elf32_Phdr, p_offset), offsetof(Elf32_Phdr, p_filesz)};
const Layout kLayout64 = {sizeof(Elf64_Ehdr), sizeof(Elf64_Phdr), 8,
                          offsetof(Elf64_Ehdr, e_phoff), offsetof(Elf64_Ehdr, e_phentsize),
                          offsetof(Elf64_Ehdr, e_phnum), offsetof(Elf64_Phdr, p_type),
                          offsetof(Elf64_Phdr, p_offset), offsetof(Elf64_Phdr, p_filesz)};

// `offset` + `size` lies beyond `fileSize`, without overflow.
bool reachesPast(uint64_t offset, uint64_t size, uint64_t fileSize)
{
    return offset > fileSize || size > fileSize - offset;
}

bool isTruncated(int fd, uint64_t fileSize)
{
    unsigned char head[kHeadBytes];
    const std::size_t got = readUpTo(fd, 0, head, sizeof head);
    if (got < SELFMAG || head[EI_MAG0] != ELFMAG0 || head[EI_MAG1] != ELFMAG1 || head[EI_MAG2] != ELFMAG2 ||
        head[EI_MAG3] != ELFMAG3)
        return false;
    // The magic is there: from here on, what is missing is cut off.
    if (got < EI_NIDENT)
        return true;
    const Layout* layout = head[EI_CLASS] == ELFCLASS32   ? &kLayout32
                           : head[EI_CLASS] == ELFCLASS64 ? &kLayout64
                                                          : nullptr;
    if (!layout || (head[EI_DATA] != ELFDATA2LSB && head[EI_DATA] != ELFDATA2MSB))
        return false;
    const Decoder d(head[EI_DATA] == ELFDATA2MSB);

    if (got < layout->ehdrSize)
        return true;
    const uint64_t phoff = d.get(head + layout->phoff, layout->addrBytes);
    const uint64_t phentsize = d.get(head + layout->phentsize, 2);
    const uint64_t phnum = d.get(head + layout->phnum, 2);
    if (phnum == 0)
        return false;
    // A table the loader cannot read as such is refused by it cleanly.
    if (phentsize < layout->phdrSize)
        return false;
    if (reachesPast(phoff, phentsize * phnum, fileSize))
        return true;

    unsigned char phdr[sizeof(Elf64_Phdr)];
    for (uint64_t i = 0; i < phnum; ++i) {
        const uint64_t at = phoff + i * phentsize;
        const unsigned char* entry = phdr;
        if (!reachesPast(at, layout->phdrSize, got))  // within the part read at first
            entry = head + at;
        else if (readUpTo(fd, at, phdr, layout->phdrSize) != layout->phdrSize)
            return true;
        if (d.get(entry + layout->pType, 4) != PT_LOAD)
            continue;
        if (reachesPast(d.get(entry + layout->pOffset, layout->addrBytes),
                        d.get(entry + layout->pFilesz, layout->addrBytes), fileSize))
            return true;
    }
    return false;
}

}  // namespace

bool zrHmiIsTruncatedElf(const QString& path)
{
    if (path.isEmpty())
        return false;
    // Non-blocking, so that a FIFO in place of the library cannot hang us.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    const bool truncated = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                           isTruncated(fd, static_cast<uint64_t>(st.st_size));
    ::close(fd);
    return truncated;
}

QString zrHmiCutShortReason()
{
    return QStringLiteral("not a complete shared library (its segments reach past the end of the file)");
}

QString zrHmiCutShortReason(const QString& path)
{
    if (!path.contains(QLatin1Char('/')))
        return QString();
    // The loader opens a FIFO or a device and waits on it for good.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        const char* kind = S_ISFIFO(st.st_mode)   ? "a FIFO"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                           : S_ISCHR(st.st_mode)  ? "a character device"
                           : S_ISBLK(st.st_mode)  ? "a block device"
                                                  : nullptr;
        if (kind)
            return QStringLiteral("%1, not a regular file: refused").arg(QLatin1String(kind));
    }
    return zrHmiIsTruncatedElf(path) ? zrHmiCutShortReason() : QString();
}
