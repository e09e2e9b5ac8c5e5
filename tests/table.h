/*
 * Tables of cases: a parameterised test whose rows each carry a label, and
 * that label as the name of the row's test.
 */
#ifndef TABLE_H
#define TABLE_H

#include <gtest/gtest.h>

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

#endif
