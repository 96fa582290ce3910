// The client shell's reach into any adapter object: typed arguments and the
// choice among overloads, return values, properties, the member list, and
// signals shown after watch. Against the typed fixture adapter, which needs
// no service.
#include "zrtestsample.h"

#include <gtest/gtest.h>
#include <zrtestnaming.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace zrtest;

// Sends command lines to the client shell and compares its answers word for word, against the
// adapter object named here. Where a ClientShell is used, a naming service comes first, then get
// for the adapter, then one line at a time over the same running shell, so state set by one line
// is seen by the next; the help test needs no get. The one-shot and terminal tests start the
// client program themselves, because they need -c or a terminal. Each test also checks the exit
// status, since the shell tells failures there as well as in its text.
const std::string kTyped = "zrittypedadapter";

// The line goes to the shell as it stands, quotes and backslashes included; the answer is compared
// whole, with its leading command word.
struct ShellRow {
    std::string line;
    std::string answer;
};

// One shell, every row in turn: each command line gets its one answer.
TEST(ClientShellTypedTest, ConvertsChoosesAndShows)
{
    // The trailing blank lets a row append the member name directly. Where nothing is appended, as
    // in the usage row for prop, the line ends in that blank and must still count as having no
    // further argument.
    const std::string s = kTyped + " ";
    // Order matters in places: the refusal of limit -1 says "it is 3" because the row before has
    // written 3. C++ escapes come off before the shell sees a line, so the row with the most
    // backslashes sends "a\"b\\c\n" in double quotes; the shell then undoes the escaped quote and
    // backslash but leaves \n as two characters. Some limits are exact: -0x80000001 is one below
    // the smallest 32-bit int, and 0x10 plus -1 gives 15.
    const ShellRow rows[] = {
        {"call " + s + "add 2 3", "call 5"},
        {"call " + s + "add 0x10 -1", "call 15"},
        // Conversion errors name the argument, the word and the type.
        {"call " + s + "add 5000000000 1", "call error add argument 1 (a): 5000000000 is out of the range of int"},
        {"call " + s + "add 2 -0x80000001", "call error add argument 2 (b): -0x80000001 is out of the range of int"},
        {"call " + s + "add 2 abc", "call error add argument 2 (b): abc is not an int"},
        {"call " + s + "half abc", "call error half argument 1 (v): abc is not a double"},
        {"call " + s + "add 2", "call error ZrItTypedAdapter has no add of 1 argument; it has int add(int a,int b)"},
        {"call " + s + "kind a b",
         "call error ZrItTypedAdapter has no kind of 2 arguments; it has QString kind(QString), "
         "QString kind(double), QString kind(int)"},
        {"call " + s + "twice 5000000000", "call 10000000000"},
        {"call " + s + "half 3", "call 1.5"},
        {"call " + s + "negate true", "call false"},
        {"call " + s + "negate 0", "call true"},
        {"call " + s + "negate maybe", "call error negate argument 1 (b): maybe is not a bool (true, false, 1 or 0)"},
        {"call " + s + "bytes abc", "call abc!"},
        {"call " + s + "reversed a,b,c", "call c,b,a"},
        // Lists and maps as JSON, in and out; JSON strings in single quotes.
        {"call " + s + "joined '[\"a,b\",\"c d\"]'", "call a,b|c d"},
        {"call " + s + "listed '[1,\"a\",true,null,[2],{\"k\":0.5}]'", "call [1,\"a\",true,null,[2],{\"k\":0.5},\"end\"]"},
        {"call " + s + "listed []", "call [\"end\"]"},
        {"call " + s + "listed [1,",
         "call error listed argument 1 (l): [1, is not a QVariantList (a JSON array): unterminated array at 3"},
        {"call " + s + "listed {}", "call error listed argument 1 (l): {} is not a QVariantList (a JSON array)"},
        {"call " + s + "keyed '{\"b\": 2, \"a\": \"x y\"}'", "call {\"a\":\"x y\",\"b\":2,\"n\":2}"},
        {"call " + s + "keyed [1]", "call error keyed argument 1 (m): [1] is not a QVariantMap (a JSON object)"},
        {"call " + s + "scaled [1,2.5] 2", "call [2,5]"},
        {"call " + s + "scaled '[1,\"x\"]' 2",
         "call error scaled argument 1 (v): [1,\"x\"] is not a QList<double>: element 2: x is not a double"},
        {"call " + s + "scaled [[1]] 2",
         "call error scaled argument 1 (v): [[1]] is not a QList<double>: element 1: a list is not a double"},
        {"call " + s + "counted 3", "call [1,2,3]"},
        {"call " + s + "counted 0", "call []"},
        {"call " + s + "total [1,2,-3]", "call 0"},
        {"call " + s + "total [1.5]",
         "call error total argument 1 (v): [1.5] is not a std::vector<int>: element 1: 1.5 is not an int"},
        {"call " + s + "total [5000000000]",
         "call error total argument 1 (v): [5000000000] is not a std::vector<int>: element 1: 5000000000 is out "
         "of the range of int"},
        // Quoting: blanks, quotes and ';' inside a word, the empty word.
        {"call " + s + "quoted \"a b\"", "call <a b>"},
        {"call " + s + "quoted \"\"", "call <>"},
        {"call " + s + "quoted 'say \"hi\"'", "call <say \"hi\">"},
        {"call " + s + "quoted \"a\\\"b\\\\c\\n\"", "call <a\"b\\c\\n>"},
        {"call " + s + "quoted a\"b c\"d", "call <ab cd>"},
        {"call " + s + "quoted a;b", "call <a;b>"},
        {"call " + s + "quoted \"a b", "error unterminated double quote"},
        {"call " + s + "quoted 'a b", "error unterminated single quote"},
        // Overloads: the closest fit whatever the order of declaration.
        {"call " + s + "kind 7", "call int"},
        {"call " + s + "kind 7.5", "call double"},
        {"call " + s + "kind seven", "call string"},
        {"call " + s + "self", "call error self returns QObject*, which the shell cannot show"},
        {"call " + s + "nothing", "call error ZrItTypedAdapter has no method nothing"},
        {"call " + s + "poke", "call "},  // no watch: no signal line
        {"prop " + s + "level", "prop 0"},
        {"prop " + s + "level 2.5", "prop 2.5"},
        {"prop " + s + "level high", "prop error level: high is not a double"},
        // A refused write is an error, whether the object says why or not.
        {"prop " + s + "limit 3", "prop 3"},
        {"prop " + s + "limit -1", "prop error limit refused -1; it is 3"},
        {"prop " + s + "mode loud", "prop error mode must be on or off"},
        {"prop " + s + "mode on", "prop on"},
        {"prop " + s + "settings '{\"k\":[1,2]}'", "prop {\"k\":[1,2]}"},
        {"prop " + s + "settings 5",
         "prop error settings: 5 is not a QVariantMap (a JSON object): illegal value at 1"},
        {"prop " + s + "count", "prop 1"},
        {"prop " + s + "count 3", "prop error count is read-only"},
        {"prop " + s + "nothing", "prop error ZrItTypedAdapter has no property nothing"},
        {"prop nobody level", "prop error no adapter object for nobody"},
        {"methods " + s,
         "methods signal void poked(int count,QString text); signal void changed(QVariantMap settings); "
         "method int add(int a,int b); method qlonglong twice(qlonglong v); method double half(double v); "
         "method bool negate(bool b); method QByteArray bytes(QByteArray b); "
         "method QStringList reversed(QStringList l); method QString kind(QString); method QString kind(double); "
         "method QString kind(int); method QObject* self(); method QString quoted(QString t); "
         "method QString joined(QStringList l); method QVariantList listed(QVariantList l); "
         "method QVariantMap keyed(QVariantMap m); method QList<double> scaled(QList<double> v,double f); "
         "method QVector<int> counted(int n); method qlonglong total(std::vector<int> v); method void poke(); "
         "property double level rw; property int count r; property int limit rw; property QString mode rw; "
         "property QVariantMap settings rw; property QString lastError r"},
        {"watch nobody", "watch error no adapter object for nobody"},
        {"prop " + s, "error usage: prop SERVICE PROPERTY [VALUE]"},
        {"methods", "error usage: methods SERVICE"},
        {"watch", "error usage: watch SERVICE"},
        {"help quit", "help quit: shut the adapters down and exit (as does the end of input)"},
        {"help nope", "help error unknown command nope"},
        {"help get release", "error usage: help [COMMAND]"},
    };

    // Declared before the shell, so it is destroyed after it and the shell has its naming service
    // for its whole life.
    zrtest::NamingServiceProcess names;
    ClientShell shell(names.initRef());
    // Later rows reach the object by its service name, which works only once get has made it;
    // hence an ASSERT, as every row on it would fail otherwise.
    ASSERT_EQ("get 0 ZrItTypedAdapter", shell.ask("get " + kTyped));
    // EXPECT lets the remaining rows run after a mismatch. One surplus output line would be taken
    // as the answer to the next row, so when many rows fail in sequence, look at the first.
    for (const ShellRow& row : rows)
        EXPECT_EQ(row.answer, shell.ask(row.line)) << row.line;
    // Many rows above end in an error, yet the status is 0: in this mode a failed command does not
    // change it, unlike with -c.
    EXPECT_EQ(0, shell.quit()) << shell.process().errors();
}

// After watch, each signal comes as its own line, before the answer of the
// call that emitted it; watching twice shows it once.
TEST(ClientShellTypedTest, WatchShowsSignalsAsLinesOfTheirOwn)
{
    zrtest::NamingServiceProcess names;
    ClientShell shell(names.initRef());
    ASSERT_EQ("get 0 ZrItTypedAdapter", shell.ask("get " + kTyped));
    EXPECT_EQ("watch 0", shell.ask("watch " + kTyped));
    // The second watch succeeds too, but must not connect the signals again; the add call below
    // would show it.
    EXPECT_EQ("watch 0", shell.ask("watch " + kTyped));
    // ask takes the first line that comes, which here is the signal. The answer to the call is
    // still waiting and must be read separately before anything else is asked.
    EXPECT_EQ("signal " + kTyped + " poked 1 poked", shell.ask("call " + kTyped + " poke"));
    std::string line;
    ASSERT_TRUE(shell.process().readLine(line, kStartMs));
    // The blank after call stays although poke returns nothing: the answer is the command word, a
    // blank and an empty value.
    EXPECT_EQ("call ", line);
    // Had the second watch connected again, another poked line would be next in the output, and
    // ask would return that instead of the sum.
    EXPECT_EQ("call 5", shell.ask("call " + kTyped + " add 2 3")) << "a signal line too many";
    // Writing the property emits changed, whose map argument is shown in the same JSON form as the
    // property's own answer on the next line.
    EXPECT_EQ("signal " + kTyped + " changed {\"k\":[1,\"a b\"]}",
              shell.ask("prop " + kTyped + " settings '{\"k\":[1,\"a b\"]}'"));
    ASSERT_TRUE(shell.process().readLine(line, kStartMs));
    EXPECT_EQ("prop {\"k\":[1,\"a b\"]}", line);
    EXPECT_EQ(0, shell.quit()) << shell.process().errors();
}

// help lists every command, one line each, as help COMMAND tells it.
TEST(ClientShellTypedTest, HelpListsEachCommandAsHelpCommandTellsIt)
{
    zrtest::NamingServiceProcess names;
    ClientShell shell(names.initRef());
    // Written without waiting for an answer, since the number of lines that help prints is not
    // known here.
    ASSERT_TRUE(shell.process().writeLine("help"));
    // Releasing a name that was never got answers "release -1", a line that help does not print,
    // so it marks the end of the list.
    ASSERT_TRUE(shell.process().writeLine("release sentinel"));
    std::vector<std::string> lines;
    std::string line;
    // Ends at the sentinel, or when no line comes within kStartMs; the sentinel itself is not
    // kept.
    while (shell.process().readLine(line, kStartMs) && line != "release -1")
        lines.push_back(line);
    // A lower bound, so that a new command does not break the test.
    ASSERT_GE(lines.size(), 9u);
    for (const std::string& listed : lines) {
        // An ASSERT, because the next line cuts at offset 5, the length of "help ".
        ASSERT_EQ(0u, listed.find("help ")) << listed;
        // The name runs up to the first blank or colon. For "help quit: shut ..." the colon is at
        // 9, so 9 - 5 = 4 characters give "quit"; for a command with arguments the blank ends it.
        const std::string name = listed.substr(5, listed.find_first_of(" :", 5) - 5);
        EXPECT_EQ(listed, shell.ask("help " + name));
    }
    EXPECT_EQ(0, shell.quit()) << shell.process().errors();
}

// -c runs its commands, separated by ';' outside quotes, and exits; 1 when
// one of them failed.
TEST(ClientShellTypedTest, OneShotCommands)
{
    // The output is the whole standard output, newlines included, so a line too many or too few
    // fails the row.
    struct Row {
        std::string commands;
        std::string output;
        int status;
    };
    const std::string s = kTyped + " ";
    // An error does not stop the commands after it, but the status stays 1 even when the last one
    // succeeds. Empty commands between semicolons are skipped, and quit drops what follows. An
    // unterminated quote is found before anything runs: the last row prints nothing, not even the
    // answer to its valid get.
    const Row rows[] = {
        {"get " + kTyped + "; call " + s + "quoted 'a; b';call " + s + "add 1 2",
         "get 0 ZrItTypedAdapter\ncall <a; b>\ncall 3\n", 0},
        {"get " + kTyped + ";; ;call " + s + "add 1 x; call " + s + "add 1 2",
         "get 0 ZrItTypedAdapter\ncall error add argument 2 (b): x is not an int\ncall 3\n", 1},
        {"get " + kTyped + "; quit; call " + s + "add 1 2", "get 0 ZrItTypedAdapter\n", 0},
        {"release nobody", "release -1\n", 1},
        {"frob", "error unknown command frob\n", 1},
        {"", "", 0},
        {"get " + kTyped + "; call " + s + "quoted 'a", "", 1},
    };
    zrtest::NamingServiceProcess names;
    // Each row has a fresh shell process, so no adapter object carries over and a row that calls
    // one must get it first.
    for (const Row& row : rows) {
        ChildProcess shell({kClientProgram, "-ORBInitRef", names.initRef(), "-ORBendPoint", "giop:tcp:127.0.0.1:",
                            "-c", row.commands, kModulePath},
                           testEnvironment());
        // The output is compared only after the exit, when no more can follow.
        ASSERT_TRUE(shell.waitExit(kExitMs)) << row.commands;
        EXPECT_EQ(row.output, shell.output()) << row.commands;
        EXPECT_EQ(row.status, shell.exitCode()) << row.commands << "\n" << shell.errors();
    }
}

// Waits until `ready` holds, polling every 20 ms for at most kStartMs.
bool eventually(const std::function<bool()>& ready)
{
    // The steady clock keeps the limit right when the system time is changed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (!ready()) {
        // Checked only after ready() has failed, so the condition is tried at least once, and once
        // more after the last sleep even if that ran past the end.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// On a terminal the shell prompts there and edits lines (the up arrow brings
// the last line back to be changed); its standard output still carries the
// answers alone. script(1) gives it the terminal.
TEST(ClientShellTerminalTest, PromptsAndEditsOnTheTerminalAnswersOnStandardOutput)
{
    if (::access("/usr/bin/script", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/script";
    zrtest::NamingServiceProcess names;
    TempDir dir;
    const std::string answers = dir.path() + "/answers";
    // The redirection is part of the command that script runs, so only the shell's standard output
    // goes to the file; its input and the prompt stay on the terminal.
    const std::string command = std::string(kClientProgram) + " -ORBInitRef " + names.initRef() +
                                " -ORBendPoint giop:tcp:127.0.0.1: " + kModulePath + " >" + answers;
    // With -e script exits with the status of its command, which the check at the end relies on;
    // -f flushes after each write, so prompts can be seen while polling; /dev/null takes the
    // typescript.
    ChildProcess terminal({"/usr/bin/script", "-qfec", command, "/dev/null"}, testEnvironment());
    auto answerLines = [&] {
        std::ifstream in(answers);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Counts the prompts in all the terminal output so far. A new prompt tells that the command
    // before it is done, so each step waits for one more than the last.
    auto prompts = [&] {
        const std::string shown = terminal.output();
        std::size_t count = 0;
        for (std::size_t at = shown.find("zrsfwclient> "); at != std::string::npos;
             at = shown.find("zrsfwclient> ", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(eventually([&] { return prompts() == 1; })) << terminal.output() << terminal.errors();
    ASSERT_TRUE(terminal.write("get " + kTyped + "\n", kStartMs));
    ASSERT_TRUE(eventually([&] { return prompts() == 2; })) << terminal.output();
    ASSERT_TRUE(terminal.write("call " + kTyped + " add 2 3\n", kStartMs));
    // The add line must have been finished before the up arrow can bring it back.
    ASSERT_TRUE(eventually([&] { return prompts() == 3; })) << terminal.output();
    // Up arrow, erase the 3, type 4.
    ASSERT_TRUE(terminal.write("\x1b[A\x7f" "4\n", kStartMs));
    // The string above is written in two pieces because \x7f4 would be read as a single hex
    // escape.
    ASSERT_TRUE(eventually([&] { return prompts() == 4; })) << terminal.output();
    ASSERT_TRUE(terminal.write("quit\n", kStartMs));
    ASSERT_TRUE(terminal.waitExit(kExitMs)) << terminal.output();
    EXPECT_EQ(0, terminal.exitCode()) << terminal.output() << terminal.errors();
    // The 6 is 2 + 4, so the edited line was run and not the recalled one. An exact match also
    // shows that no prompt or typed text got into the file.
    EXPECT_EQ("get 0 ZrItTypedAdapter\ncall 5\ncall 6\n", answerLines());
}

}  // namespace
