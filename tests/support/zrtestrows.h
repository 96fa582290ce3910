// Test support: the names of table rows in GoogleTest's output.
//
// A row is a struct with a `name` member (const char* or std::string), or an
// enum for which the test declares `const char* rowName(Enum)` beside it.
// Both then print by their name in failure messages (in place of GoogleTest's
// "4-byte object <00-00 00-00>"), and name the instantiated cases:
//
//   namespace {
//   using zrtest::operator<<;          // rows print by name (found by ADL)
//   struct Row { const char* name; int input; };
//   enum class Loss { Stopped, Killed };
//   const char* rowName(Loss loss) { return loss == Loss::Stopped ? "Sigterm" : "Sigkill"; }
//   ...
//   INSTANTIATE_TEST_SUITE_P(All, RowTest, ::testing::ValuesIn(kRows), zrtest::RowName());
//   }
//
// A row name must be a valid test name: letters, digits and '_' only.
#ifndef ZRTESTROWS_H
#define ZRTESTROWS_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <type_traits>

namespace zrtest {

// The name of a row with a `name` member.
template <class Row>
auto rowName(const Row& row) -> decltype(std::string(row.name))
{
    return std::string(row.name);
}

// Prints a row (or an enum row) by its name.
template <class Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(void(rowName(row)), os)
{
    return os << rowName(row);
}

// The name generator of INSTANTIATE_TEST_SUITE_P: each case by its row's name.
struct RowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return std::string(rowName(info.param));
    }
};

}  // namespace zrtest

#endif
