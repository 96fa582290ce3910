// Text across char code sets: hosts and clients declare UTF-8 as their own,
// so omniORB converts for a peer of another code set, and text that peer
// cannot carry fails the call with DATA_CONVERSION instead of arriving
// garbled; text that no IDL string carries (a NUL character) fails too,
// instead of arriving cut short.
#include "zrtestsample.h"
#include "zrtestrows.h"

#include <gtest/gtest.h>
#include <zrtestnaming.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using zrtest::operator<<;  // rows print by their names

using namespace zrtest;

const std::string kService = "corvelsampleadapter";

struct CodeSetRow {
    const char* name;
    std::vector<std::string> hostOptions;  // ORB options of the host
    std::string text;                      // sent with echo
    std::string echoAnswer;                // the answer's start
    bool echoedAndHeard;                   // the answer and the event carry the text whole
};

class CodeSetTest : public ::testing::TestWithParam<CodeSetRow> {};

TEST_P(CodeSetTest, TextArrivesWholeOrTheCallFails)
{
    const CodeSetRow& row = GetParam();
    zrtest::NamingServiceProcess names;
    std::vector<std::string> command = hostCommand(names.initRef(), 0);
    command.insert(command.begin() + 1, row.hostOptions.begin(), row.hostOptions.end());
    auto host = startHost(command);
    ASSERT_FALSE(HasFailure());
    ClientShell shell(names.initRef());
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample"));

    const std::string answer = shell.ask("call " + kService + " echo " + row.text);
    EXPECT_EQ(0u, answer.rfind(row.echoAnswer, 0)) << answer;
    if (row.echoedAndHeard) {
        EXPECT_EQ("call " + row.text, answer);
        // The listener hears it from the host, on a call the other way.
        EXPECT_EQ("call " + row.text, shell.askUntil("call " + kService + " events", "call " + row.text));
    } else {
        // A refused text costs the listener nothing: no event was lost.
        EXPECT_EQ("call ", shell.ask("call " + kService + " events"));
    }
    EXPECT_EQ(0, shell.quit());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CodeSetTest,
    ::testing::Values(
        CodeSetRow{"CyrillicTextToALatinPeer",
                   {"-ORBnativeCharCodeSet", "ISO-8859-1"},
                   "Привет",
                   "call error echo failed: DATA_CONVERSION",
                   false},
        CodeSetRow{"AnyTextBetweenDefaults", {}, "Привет_日本語_€", "call Привет_日本語_€", true},
        CodeSetRow{"NulCharacter",
                   {},
                   std::string("cut\0short", 9),
                   "call error echo failed: the text holds a NUL character, which an IDL string cannot carry",
                   false}),
    zrtest::RowName());

// An ISO-8859-1 peer, another omniORB process, sends "Grüße" in its code
// set: it gets its own bytes back, and a default client's listener hears the
// same text in UTF-8.
TEST(CodeSetPeerTest, ALatinPeerSendsAndReceivesItsTextWhole)
{
    zrtest::NamingServiceProcess names;
    auto host = startHost(hostCommand(names.initRef(), 0));
    ASSERT_FALSE(HasFailure());
    ClientShell shell(names.initRef());
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample"));

    const std::string latin = "4772fcdf65";  // "Grüße" in ISO-8859-1
    ChildProcess peer({ZRIT_LATIN_PEER, names.corbaloc(), "CorvelSample", latin});
    std::string answer;
    ASSERT_TRUE(peer.readLine(answer, kStartMs)) << peer.errors();
    EXPECT_EQ(latin, answer) << "the peer's text came back changed";
    EXPECT_EQ("call Grüße", shell.askUntil("call " + kService + " events", "call Grüße"));
    EXPECT_EQ(0, shell.quit());
}

// A client whose ORB's own code set is ISO-8859-1 (a framework process
// given another nativeCharCodeSet): its text reaches the host and a
// default client's listener whole, and a character that set cannot carry
// fails its call instead of arriving garbled.
TEST(CodeSetPeerTest, ALatinClientSendsItsTextWhole)
{
    PublishedSample sample;
    ASSERT_FALSE(HasFailure());
    auto listener = sample.shellWithAdapter();
    std::vector<std::string> latinEnv = testEnvironment();
    latinEnv.push_back("ORBnativeCharCodeSet=ISO-8859-1");
    auto latin = sample.shellWithAdapter(latinEnv);
    ASSERT_FALSE(HasFailure());

    EXPECT_EQ("call Grüße", latin->ask("call " + kService + " echo Grüße"));
    EXPECT_EQ("call Grüße", listener->askUntil("call " + kService + " events", "call Grüße"));
    EXPECT_EQ("call error echo failed: the text holds a character that the ORB's code set ISO-8859-1 "
              "(nativeCharCodeSet) cannot carry",
              latin->ask("call " + kService + " echo a€b"));
    EXPECT_EQ(0, latin->quit());
    EXPECT_EQ(0, listener->quit());
}

}  // namespace
