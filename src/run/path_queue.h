// The directory list: a first-in first-out list of path texts.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace run {

constexpr std::size_t kPathTextSize = 255;  // at most 254 characters and a zero

struct PathNode {
  char text[kPathTextSize];
  PathNode* next;
};

// Empty exactly when head is null, and then tail is null too. The queue owns
// its nodes; destroying it frees those left.
struct PathQueue {
  PathNode* head = nullptr;
  PathNode* tail = nullptr;

  PathQueue() = default;
  PathQueue(const PathQueue&) = delete;
  PathQueue& operator=(const PathQueue&) = delete;
  ~PathQueue();
};

// A new empty list.
std::unique_ptr<PathQueue> queue_create();

// 1 when the list is empty, 0 otherwise.
int queue_is_empty(const PathQueue& queue);

// 1 when fewer than 4 bytes of memory remain free for allocation.
int memory_low();

// Adds a copy of text at the tail (cut at 254 characters). When memory is
// low or the node cannot be allocated the entry is dropped without a word.
void queue_append(PathQueue& queue, const char* text);

// The oldest entry's text, taken off the list; nothing when it is empty.
std::optional<std::string> queue_pop(PathQueue& queue);

// Frees every node. Reports 1 when the list was already empty; otherwise the
// result means nothing.
int queue_clear(PathQueue& queue);

}  // namespace run
