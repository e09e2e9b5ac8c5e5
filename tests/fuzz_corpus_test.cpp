/* SPDX-License-Identifier: MIT */
/*
 * Runs every input of a fuzz corpus, FUZZ_CORPUS, the seeds and every
 * input that ever made the fuzzer fail, through its fuzz target, so that
 * the normal suite keeps them as cases.  The target aborts on any broken
 * promise.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <dirent.h>
#include <string>

#include "tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(FuzzCorpus, EveryKeptInputPasses)
{
	int inputs = 0;
	for (const std::string &name : list_tree(FUZZ_CORPUS)) {
		if (name.back() == '/')
			continue;
		std::string input = read_file(FUZZ_CORPUS "/" + name);
		SCOPED_TRACE(name);
		LLVMFuzzerTestOneInput((const uint8_t *)input.data(),
		                       input.size());
		inputs++;
	}
	EXPECT_GT(inputs, 0);
}
