// The client shell's reach into any adapter object: typed arguments and the
// choice among overloads, return values, properties, the member list, and
// signals shown after watch. Against the typed fixture adapter, which needs
// no service.
#include "zrtestsample.h"

#include <gtest/gtest.h>
#include <zrtestnaming.h>

namespace {

using namespace zrtest;

const std::string kTyped = "zrittypedadapter";

struct ShellRow {
    std::string line;
    std::string answer;
};

// One shell, every row in turn: each command line gets its one answer.
TEST(ClientShellTypedTest, ConvertsChoosesAndShows)
{
    const std::string s = kTyped + " ";
    const ShellRow rows[] = {
        {"call " + s + "add 2 3", "call 5"},
        {"call " + s + "add 0x10 -1", "call 15"},
        {"call " + s + "add 5000000000 1",
         "call error ZrItTypedAdapter has no add for these 2 arguments; it has int add(int a,int b)"},
        {"call " + s + "add 2", "call error ZrItTypedAdapter has no add for these 1 arguments; it has int add(int a,int b)"},
        {"call " + s + "twice 5000000000", "call 10000000000"},
        {"call " + s + "half 3", "call 1.5"},
        {"call " + s + "negate true", "call false"},
        {"call " + s + "negate 0", "call true"},
        {"call " + s + "negate maybe",
         "call error ZrItTypedAdapter has no negate for these 1 arguments; it has bool negate(bool b)"},
        {"call " + s + "bytes abc", "call abc!"},
        {"call " + s + "reversed a,b,c", "call c,b,a"},
        // Overloads: the closest fit whatever the order of declaration.
        {"call " + s + "kind 7", "call int"},
        {"call " + s + "kind 7.5", "call double"},
        {"call " + s + "kind seven", "call string"},
        {"call " + s + "self", "call error self returns QObject*, which the shell cannot show"},
        {"call " + s + "nothing", "call error ZrItTypedAdapter has no method nothing"},
        {"call " + s + "poke", "call "},  // no watch: no signal line
        {"prop " + s + "level", "prop 0"},
        {"prop " + s + "level 2.5", "prop 2.5"},
        {"prop " + s + "level high", "prop error level takes double, not high"},
        {"prop " + s + "count", "prop 1"},
        {"prop " + s + "count 3", "prop error count is read-only"},
        {"prop " + s + "nothing", "prop error ZrItTypedAdapter has no property nothing"},
        {"prop nobody level", "prop error no adapter object for nobody"},
        {"methods " + s,
         "methods signal void poked(int count,QString text); method int add(int a,int b); "
         "method qlonglong twice(qlonglong v); method double half(double v); method bool negate(bool b); "
         "method QByteArray bytes(QByteArray b); method QStringList reversed(QStringList l); "
         "method QString kind(QString); method QString kind(double); method QString kind(int); "
         "method QObject* self(); method void poke(); property double level rw; property int count r"},
        {"watch nobody", "watch error no adapter object for nobody"},
        {"prop " + s, "error usage: prop SERVICE PROPERTY [VALUE]"},
        {"methods", "error usage: methods SERVICE"},
        {"watch", "error usage: watch SERVICE"},
    };

    zrtest::NamingServiceProcess names;
    ClientShell shell(names.initRef());
    ASSERT_EQ("get 0 ZrItTypedAdapter", shell.ask("get " + kTyped));
    for (const ShellRow& row : rows)
        EXPECT_EQ(row.answer, shell.ask(row.line)) << row.line;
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
    EXPECT_EQ("watch 0", shell.ask("watch " + kTyped));
    EXPECT_EQ("signal " + kTyped + " poked 1 poked", shell.ask("call " + kTyped + " poke"));
    std::string line;
    ASSERT_TRUE(shell.process().readLine(line, kStartMs));
    EXPECT_EQ("call ", line);
    EXPECT_EQ("call 5", shell.ask("call " + kTyped + " add 2 3")) << "a signal line too many";
    EXPECT_EQ(0, shell.quit()) << shell.process().errors();
}

}  // namespace
