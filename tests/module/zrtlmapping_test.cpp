// The kit's mapping between IDL values and Qt values
// (zrtlcorvelservice/zrtlcorvelmapping.h): every basic type, strings,
// nested structs and sequences there and back, and the values it refuses.
#include <zrtlmapping.hh>
#include <zrtlcorvelservice/zrtlcorvelmapping.h>

#include <gtest/gtest.h>
#include <zrtestrows.h>

#include <QList>

#include <functional>
#include <string>

// Checks the mapping by converting a filled struct to a QVariant and back, and by feeding altered
// maps to fromQVariant. sample() and sampleMap() describe the same value, once as IDL struct and
// once as the Qt form expected for it, so a change to one needs the matching change in the other.
// The round trip compares both through expectSame, while the other tests start from sampleMap()
// and replace or remove entries before converting. The field names given to the macro are the keys
// of those maps.
ZRTL_KIT_STRUCT(ZrTlMap::Part, name, values);
ZRTL_KIT_STRUCT(ZrTlMap::Every, flag, small, s, us, l, ul, ll, ull, f, d, text, inner, parts, words, flags, bytes,
                grid);

namespace {

using zrtest::operator<<;

// Most integer fields sit at a limit of their type, such as 255 for the octet and -32768 for the
// short, so a conversion through a narrower or wrongly signed type shows up.
ZrTlMap::Every sample()
{
    ZrTlMap::Every e;
    e.flag = true;
    e.small = 255;
    e.s = -32768;
    e.us = 65535;
    e.l = -2147483647 - 1;
    e.ul = 4294967295u;
    e.ll = -9007199254740991LL;
    e.ull = 18446744073709551615ULL;
    e.f = 0.5f;
    e.d = -2.25;
    e.text = CORBA::string_dup("Grüße");
    e.inner.name = CORBA::string_dup("in");
    e.inner.values.length(2);
    e.inner.values[0] = 1.5;
    e.inner.values[1] = -3;
    e.parts.length(1);
    // The values of this part are never set and stay at length 0, which sampleMap() expects as an
    // empty list. The same goes for grid[1] below.
    e.parts[0].name = CORBA::string_dup("");
    e.words.length(2);
    e.words[0] = CORBA::string_dup("a b");
    e.words[1] = CORBA::string_dup("");
    e.flags.length(2);
    e.flags[0] = false;
    e.flags[1] = true;
    e.bytes.length(3);
    e.bytes[0] = 0;
    e.bytes[1] = 0x7f;
    e.bytes[2] = 0xff;
    e.grid.length(2);
    e.grid[0].length(2);
    e.grid[0][0] = 1;
    e.grid[0][1] = 2;
    return e;
}

// The C++ type of each entry matters, because expectSame compares it: octet, unsigned short and
// unsigned long appear as unsigned int, short and long as int, float as double, and the octet
// sequence as a QByteArray rather than a list. The byte array needs its explicit length 3, since
// its first byte is zero and would otherwise end it.
QVariantMap sampleMap()
{
    const QVariantMap inner{{"name", QStringLiteral("in")}, {"values", QVariantList{1.5, -3.0}}};
    const QVariantMap emptyInner{{"name", QString()}, {"values", QVariantList()}};
    return QVariantMap{
        {"flag", true},
        {"small", 255u},
        {"s", -32768},
        {"us", 65535u},
        {"l", -2147483647 - 1},
        {"ul", 4294967295u},
        {"ll", -9007199254740991LL},
        {"ull", 18446744073709551615ULL},
        {"f", 0.5},
        {"d", -2.25},
        {"text", QStringLiteral("Grüße")},
        {"inner", inner},
        {"parts", QVariantList{emptyInner}},
        {"words", QVariantList{QStringLiteral("a b"), QString()}},
        {"flags", QVariantList{false, true}},
        {"bytes", QByteArray("\x00\x7f\xff", 3)},
        {"grid", QVariantList{QVariantList{1, 2}, QVariantList()}},
    };
}

// Each value's type as well as its value: 255u and 255 are not the same.
void expectSame(const QVariant& expected, const QVariant& got, const std::string& where)
{
    // The types must agree before the branches below convert both sides by the expected one. A
    // failure here leaves only this level of the recursion, so sibling values are still compared.
    ASSERT_EQ(expected.userType(), got.userType()) << where << ": " << got.typeName();
    if (expected.userType() == QMetaType::QVariantMap) {
        const QVariantMap e = expected.toMap(), g = got.toMap();
        // Comparing the keys catches extra entries in got, which the loop over the expected
        // entries never visits.
        EXPECT_EQ(e.keys(), g.keys()) << where;
        for (auto it = e.begin(); it != e.end(); ++it)
            expectSame(it.value(), g.value(it.key()), where + "." + it.key().toStdString());
    } else if (expected.userType() == QMetaType::QVariantList) {
        const QVariantList e = expected.toList(), g = got.toList();
        // Must stop on a mismatch, because g.at(i) below is valid only for indexes within g.
        ASSERT_EQ(e.size(), g.size()) << where;
        for (int i = 0; i < e.size(); ++i)
            expectSame(e.at(i), g.at(i), where + "[" + std::to_string(i) + "]");
    } else {
        EXPECT_EQ(expected, got) << where;
    }
}

TEST(KitMappingTest, StructsAndSequencesThereAndBack)
{
    const QVariant shown = ZrTlKit::toQVariant(sample());
    // The comparison with the handwritten map is what catches a mistake made alike in both
    // directions, such as two swapped fields, which a round trip alone would pass.
    expectSame(sampleMap(), shown, "Every");

    ZrTlMap::Every back;
    ASSERT_TRUE(ZrTlKit::fromQVariant(shown, back));
    expectSame(shown, ZrTlKit::toQVariant(back), "Every back");

    ZrTlMap::PartSeq seq;
    // A sequence also converts on its own, not just as a member of a struct.
    ASSERT_TRUE(ZrTlKit::fromQVariant(shown.toMap().value("parts"), seq));
    EXPECT_EQ(1u, seq.length());
}

// What Qt code and the shell's JSON hand over converts too: doubles for
// integers, QList<double>, QStringList, QVariantHash.
TEST(KitMappingTest, TakesWhatConvertsWithoutLoss)
{
    QVariantMap map = sampleMap();
    map["l"] = 7.0;
    map["ul"] = 7;
    map["ll"] = 7.0;
    map["f"] = 2;
    map["words"] = QStringList{"x", "y"};
    QVariantHash inner{{"name", QStringLiteral("h")}};
    // fromValue keeps the QList<double> as its own type inside the QVariant, distinct from the
    // QVariantList that sampleMap() uses.
    inner.insert("values", QVariant::fromValue(QList<double>{0.25}));
    map["inner"] = inner;
    ZrTlMap::Every e;
    ASSERT_TRUE(ZrTlKit::fromQVariant(map, e));
    EXPECT_EQ(7, e.l);
    EXPECT_EQ(7u, e.ul);
    EXPECT_EQ(7, e.ll);
    EXPECT_EQ(2.0f, e.f);
    EXPECT_STREQ("y", e.words[1]);
    EXPECT_STREQ("h", e.inner.name);
    ASSERT_EQ(1u, e.inner.values.length());
    EXPECT_EQ(0.25, e.inner.values[0]);
}

struct Refusal {
    const char* name;
    const char* field;
    QVariant value;  // invalid: the field left out
};

// Each row alters a single field of sampleMap(), so a refusal can be traced to that field.
class KitMappingRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(KitMappingRefusalTest, RefusesTheWrongKindOrRange)
{
    QVariantMap map = sampleMap();
    if (GetParam().value.isValid())
        map[GetParam().field] = GetParam().value;
    else
        map.remove(GetParam().field);
    ZrTlMap::Every e;
    EXPECT_FALSE(ZrTlKit::fromQVariant(map, e));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KitMappingRefusalTest,
    ::testing::Values(Refusal{"MissingField", "inner", QVariant()},
                      Refusal{"FractionForLong", "l", 1.5},
                      Refusal{"LongTooBig", "l", 2147483648.0},
                      Refusal{"ShortTooSmall", "s", -32769},
                      Refusal{"NegativeForUnsignedShort", "us", -1},
                      Refusal{"NegativeDoubleForUnsignedLongLong", "ull", -1.0},
                      Refusal{"OctetTooBig", "small", 256},
                      Refusal{"HugeUnsignedForLongLong", "ll", QVariant(18446744073709551615ULL)},
                      Refusal{"TextForLong", "l", QStringLiteral("1")},
                      Refusal{"NumberForBoolean", "flag", 1},
                      Refusal{"NumberForString", "text", 5},
                      Refusal{"NulInString", "text", QString::fromUtf8("cut\0short", 9)},
                      Refusal{"NulInSequenceElement", "words", QStringList{"a", QString::fromUtf8("b\0c", 3)}},
                      Refusal{"TextForSequence", "words", QStringLiteral("abc")},
                      Refusal{"ListForStruct", "inner", QVariantList{1}},
                      Refusal{"ListForOctets", "bytes", QVariantList{1}},
                      Refusal{"WrongElementDeepDown", "grid", QVariantList{QVariantList{1, QStringLiteral("x")}}},
                      Refusal{"BoolForDouble", "d", true}),
    zrtest::RowName());

}  // namespace
