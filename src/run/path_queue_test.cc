/*
 * Exercises the path queue: its order, its empty state, reuse after clearing, and the cutting of
 * long texts.
 */
#include "run/path_queue.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace run;

TEST(PathQueue, EntriesComeOutInTheOrderStored) {
  auto queue = queue_create();
  EXPECT_EQ(queue_is_empty(*queue), 1);
  queue_append(*queue, "A");
  // An empty text is an entry like the others, not a sign of an empty list.
  queue_append(*queue, "");
  queue_append(*queue, "C:\\DL");
  EXPECT_EQ(queue_is_empty(*queue), 0);
  EXPECT_EQ(queue_pop(*queue), "A");
  EXPECT_EQ(queue_pop(*queue), "");
  EXPECT_EQ(queue_pop(*queue), "C:\\DL");
  EXPECT_EQ(queue_is_empty(*queue), 1);
  EXPECT_EQ(queue->head, nullptr);
  EXPECT_EQ(queue->tail, nullptr);
}

TEST(PathQueue, PopAndClearOnAnEmptyList) {
  auto queue = queue_create();
  // Nothing at all comes back here, which differs from the empty string of an empty entry.
  EXPECT_EQ(queue_pop(*queue), std::nullopt);
  EXPECT_EQ(queue_is_empty(*queue), 1);
  EXPECT_EQ(queue_clear(*queue), 1);
}

TEST(PathQueue, ClearFreesEveryNodeAndTheListCanBeUsedAgain) {
  auto queue = queue_create();
  // Each string is gone after its statement, so the queue has to hold its own copy.
  for (int i = 0; i < 1000; ++i) queue_append(*queue, std::to_string(i).c_str());
  queue_clear(*queue);
  EXPECT_EQ(queue_is_empty(*queue), 1);
  // A stale tail would send the append below to a freed node.
  EXPECT_EQ(queue->tail, nullptr);
  queue_append(*queue, "X");
  EXPECT_EQ(queue_pop(*queue), "X");
}

TEST(PathQueue, AnOverlongTextIsCutNeverOverrun) {
  auto queue = queue_create();
  std::string long_text(400, 'x');
  queue_append(*queue, long_text.c_str());
  EXPECT_EQ(queue_pop(*queue), std::string(254, 'x'));
}

TEST(PathQueue, MemoryIsNotLowInATestProcess) { EXPECT_EQ(memory_low(), 0); }

}  // namespace
