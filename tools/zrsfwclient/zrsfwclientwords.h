// The client shell's command grammar: words separated by blanks (spaces and
// tabs), quotes to hold blanks, and ';' between the commands of -c.
//
// A part of a word in double quotes may hold blanks, ';' and single quotes;
// inside it \" stands for " and \\ for \ (any other backslash is itself).
// A part in single quotes holds everything up to the next single quote, as
// it stands. Outside quotes every character but a blank, a quote and (for
// splitCommands) ';' is itself. "" and '' are an empty word.
#ifndef ZRSFWCLIENTWORDS_H
#define ZRSFWCLIENTWORDS_H

#include <QString>
#include <QStringList>

namespace zrclient {

// The words of `line`. False, with `error` set ("unterminated double
// quote", "unterminated single quote"), when a quote is not closed.
bool splitWords(const QString& line, QStringList& words, QString& error);

// The commands of `text`, separated by ';' outside quotes, each as it
// stands (quotes kept, for splitWords); those that are only blanks left
// out. False, with `error` set, when a quote is not closed.
bool splitCommands(const QString& text, QStringList& commands, QString& error);

}  // namespace zrclient

#endif
