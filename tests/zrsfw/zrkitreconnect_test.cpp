// The kit's reading of stringified names, which a reconnecting adapter
// looks its service up by: components split at '/', id and kind at the
// first '.', '\' escaping the next character, as the naming service
// writes them.
#include <zrtlcorvelservice/zrtlcorvelreconnect.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct NameRow {
    const char* text;
    bool valid;
    std::vector<std::pair<std::string, std::string>> components;  // id, kind
};

TEST(KitReconnectTest, StringNamesAreReadAsTheNamingServiceWritesThem)
{
    const NameRow rows[] = {
        {"CorvelSample", true, {{"CorvelSample", ""}}},
        {"Panel Two", true, {{"Panel Two", ""}}},
        {"panel/valves.left", true, {{"panel", ""}, {"valves", "left"}}},
        {"a.b.c", true, {{"a", "b.c"}}},
        {"a\\/b", true, {{"a/b", ""}}},
        {"a\\.b.c", true, {{"a.b", "c"}}},
        {".kind", true, {{"", "kind"}}},
        {"", false, {}},
        {"a//b", false, {}},
        {"/a", false, {}},
        {"a/", false, {}},
    };
    for (const NameRow& row : rows) {
        SCOPED_TRACE(row.text);
        CosNaming::Name name;
        ASSERT_EQ(row.valid, ZrTlKit::parseStringName(row.text, name));
        if (!row.valid)
            continue;
        ASSERT_EQ(row.components.size(), name.length());
        for (CORBA::ULong k = 0; k < name.length(); ++k) {
            EXPECT_EQ(row.components[k].first, name[k].id.in());
            EXPECT_EQ(row.components[k].second, name[k].kind.in());
        }
    }
}

}  // namespace
