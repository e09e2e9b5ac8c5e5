/* SPDX-License-Identifier: MIT */
/*
 * Tables of cases: a parameterised test whose rows each carry a label, and
 * that label as the name of the row's test and as the row itself wherever
 * GoogleTest prints it.
 */
#ifndef TABLE_H
#define TABLE_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

/* The fixture of a table of Row: "using BadContainer = table<bad_case>;". */
template <class Row> class table : public testing::TestWithParam<Row>
{
};

/* Names a row's test by its label. */
template <class Row>
std::string
row_label(const testing::TestParamInfo<Row> &info)
{
	return info.param.label;
}

/*
 * Prints a row as its label.  GoogleTest finds it only in the namespace of
 * the row's type: a test file brings it there with
 * "using tables::operator<<;".
 */
namespace tables
{
template <class Row>
auto
operator<<(std::ostream &out, const Row &row) -> decltype(out << row.label)
{
	return out << row.label;
}
} // namespace tables

#endif
