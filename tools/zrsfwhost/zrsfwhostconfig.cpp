// The service host's configuration file.
#include "zrsfwhostconfig.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The words of one line, as the file format says; false with `error` set
// when a double quote is not closed.
bool splitLine(const std::string& line, std::vector<std::string>& words, QString& error)
{
    words.clear();
    std::string word;
    // Kept apart from word's length: "" sets inWord without adding a character, so an empty quoted
    // word is still pushed.
    bool inWord = false, quoted = false;
    for (const char c : line) {
        if (quoted) {
            if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            // A carriage return counts as a blank, so CRLF line ends leave nothing on the last
            // word. In a run of blanks only the first pushes a word.
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '#' && !inWord) {
            // Reached only between words: a#b stays one word, while a #b yields just a.
            break;  // a comment to the end of the line
        } else if (c == '"') {
            // Quotes may open in mid-word and are dropped themselves: a"b c"d gives the single
            // word ab cd.
            quoted = true;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) {
        error = QStringLiteral("unterminated double quote");
        return false;
    }
    // The last word has no blank after it to push it.
    if (inWord)
        words.push_back(word);
    return true;
}

}  // namespace

bool zrReadHostConfig(const QString& path, std::vector<ZrHostServiceLine>& lines, QStringList& errors)
{
    lines.clear();
    errors.clear();
    // Opened without blocking (a FIFO would wait for a writer for ever), and
    // read only when it is a regular file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        errors << QStringLiteral("%1: cannot read the configuration: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errors << QStringLiteral("%1: cannot read the configuration: %2, not a regular file: refused")
                      .arg(path, QLatin1String(S_ISFIFO(st.st_mode)  ? "a FIFO"
                                               : S_ISDIR(st.st_mode) ? "a folder"
                                                                     : "a special file"));
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        errors << QStringLiteral("%1: cannot read the configuration: %2").arg(path, file.errorString());
        return false;
    }
    // Collected apart from lines, which gets the result only once the whole file has proved good.
    std::vector<ZrHostServiceLine> found;
    int number = 0;
    while (!file.atEnd()) {
        QByteArray raw = file.readLine();
        // Counted before any continue, so skipped lines count too and origin matches the line
        // number in an editor.
        ++number;
        if (raw.endsWith('\n'))
            raw.chop(1);
        const QString origin = QStringLiteral("%1:%2").arg(path).arg(number);
        std::vector<std::string> words;
        QString error;
        if (!splitLine(raw.toStdString(), words, error)) {
            // Reading goes on after a bad line, so one run reports the problems of all lines.
            errors << QStringLiteral("%1: %2").arg(origin, error);
            continue;
        }
        if (words.empty())
            continue;
        if (words.front().empty()) {
            errors << QStringLiteral("%1: empty MODULE").arg(origin);
            continue;
        }
        ZrHostServiceLine line;
        line.origin = origin;
        // Only the module is decoded to a QString; the arguments stay the bytes of the file. The
        // line mod a "b c" gives module mod with arguments a and b c.
        line.module = QString::fromLocal8Bit(words.front().c_str());
        line.args.assign(words.begin() + 1, words.end());
        found.push_back(line);
    }
    if (file.error() != QFileDevice::NoError)
        errors << QStringLiteral("%1: cannot read the configuration: %2").arg(path, file.errorString());
    // Added only when nothing else failed: a file whose sole line is bad reports that line alone.
    if (errors.isEmpty() && found.empty())
        errors << QStringLiteral("%1: names no service").arg(path);
    if (!errors.isEmpty())
        return false;
    lines = std::move(found);
    return true;
}
