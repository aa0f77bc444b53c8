// Whole texts on standard output: one write per text, after what the
// streams still held.
#include "qelax_stdout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "qelax_stdoutwrites.h"

namespace {

// Runs each group of calls under qelaxStdoutWrites, which returns the separate writes as strings,
// and checks how they are split as well as what they hold. Four calls give three writes here,
// since the text of length 0 adds none.
TEST(WholeText, ATextOfManyLinesAndOfMoreThanAStreamBufferIsOneWrite) {
  std::string lines;
  for (int i = 0; i < 10000; ++i) lines += "line " + std::to_string(i) + "\n";
  ASSERT_GT(lines.size(), size_t(1) << 16);
  const std::vector<std::string> writes = qelaxStdoutWrites([&]() {
    qelaxWriteWholeText("a\nb\n");
    qelaxWriteWholeText(lines);
    qelaxWriteWholeText(std::string("nul\0inside\n", 11));
    qelaxWriteWholeText("", 0);
  });
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], "a\nb\n");
  EXPECT_TRUE(writes[1] == lines);
  EXPECT_EQ(writes[2], std::string("nul\0inside\n", 11));
}

TEST(WholeText, WhatTheStreamsHoldComesFirst) {
  const std::vector<std::string> writes = qelaxStdoutWrites([]() {
    std::cout << "from cout, ";
    std::printf("from stdout, ");
    qelaxWriteWholeText("whole\n");
    std::cout << "after\n";
  });
  std::string all;
  for (const std::string& w : writes) all += w;
  EXPECT_EQ(all, "from cout, from stdout, whole\nafter\n");
  ASSERT_GE(writes.size(), 2u);
  // Counted from the end, because the held text of cout and stdout may arrive as one write or as
  // two. Either way the whole text must be a write by itself, with "after" in the last one.
  EXPECT_EQ(writes[writes.size() - 2], "whole\n");
}

}  // namespace
