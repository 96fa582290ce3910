// The service host's configuration file: which services one host runs.
//
// One service a line: MODULE [START_ARG]..., words separated by blanks
// (spaces and tabs). A double-quoted part of a word may hold blanks and '#'
// ("a b" is one word a b; "" is an empty word); there is no escape, so a
// word cannot hold a double quote. A '#' at the start of a word starts a
// comment to the end of the line. Empty lines and comment lines are skipped.
#ifndef ZRSFWHOSTCONFIG_H
#define ZRSFWHOSTCONFIG_H

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// One service to run: its module and start arguments, and where it was named.
struct ZrHostServiceLine {
    QString origin;                 // "FILE:LINE" of a configuration line; empty for the command line
    QString module;                 // path or library name, as QLibrary takes it
    std::vector<std::string> args;  // the start arguments, unchanged
};

// Reads the configuration file `path` into `lines`, in file order. On any
// error `lines` is left empty and `errors` holds one text per problem, each
// "FILE:LINE: reason" (or "FILE: reason" for the file as a whole): a file
// that cannot be read, an unterminated double quote, an empty MODULE, a file
// that names no service. Returns true when there was no error.
bool zrReadHostConfig(const QString& path, std::vector<ZrHostServiceLine>& lines, QStringList& errors);

#endif
