#include "zrsfwclientwords.h"

namespace zrclient {

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Reads the words of `text` from `from` on, up to its end or, when
// `semicolonEnds`, up to the first ';' outside quotes, into `words`
// (when not null). Returns where it stopped (the ';' or the end), or -1 with
// `error` set for a quote not closed.
int scanWords(const QString& text, int from, bool semicolonEnds, QStringList* words, QString& error)
{
    QString word;
    bool inWord = false;
    int i = from;
    auto endWord = [&] {
        if (inWord && words)
            words->append(word);
        word.clear();
        inWord = false;
    };
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (isBlank(c)) {
            endWord();
        } else if (c == QLatin1Char(';') && semicolonEnds) {
            break;
        } else if (c == QLatin1Char('"')) {
            inWord = true;
            for (++i; i < text.size() && text.at(i) != QLatin1Char('"'); ++i) {
                const bool escape = text.at(i) == QLatin1Char('\\') && i + 1 < text.size() &&
                                    (text.at(i + 1) == QLatin1Char('"') || text.at(i + 1) == QLatin1Char('\\'));
                if (escape)
                    ++i;
                word += text.at(i);
            }
            if (i == text.size()) {
                error = QStringLiteral("unterminated double quote");
                return -1;
            }
        } else if (c == QLatin1Char('\'')) {
            inWord = true;
            const int close = text.indexOf(QLatin1Char('\''), i + 1);
            if (close < 0) {
                error = QStringLiteral("unterminated single quote");
                return -1;
            }
            word += text.midRef(i + 1, close - i - 1);
            i = close;
        } else {
            word += c;
            inWord = true;
        }
    }
    endWord();
    return i;
}

}  // namespace

bool splitWords(const QString& line, QStringList& words, QString& error)
{
    words.clear();
    return scanWords(line, 0, false, &words, error) >= 0;
}

bool splitCommands(const QString& text, QStringList& commands, QString& error)
{
    commands.clear();
    for (int from = 0; from <= text.size();) {
        QStringList words;
        const int end = scanWords(text, from, true, &words, error);
        if (end < 0)
            return false;
        if (!words.isEmpty())
            commands.append(text.mid(from, end - from));
        from = end + 1;
    }
    return true;
}

}  // namespace zrclient
