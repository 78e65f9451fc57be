/*
 * Keeps path texts in a singly linked list, adding at the tail and taking from the head. Every
 * node is allocated by queue_append and freed by queue_pop or queue_clear, which the destructor
 * also calls. Head and tail must become null together.
 */
#include "run/path_queue.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace run {

PathQueue::~PathQueue() { queue_clear(*this); }

std::unique_ptr<PathQueue> queue_create() { return std::make_unique<PathQueue>(); }

int queue_is_empty(const PathQueue& queue) { return queue.head == nullptr ? 1 : 0; }

int memory_low() {
  // The allocator is the only honest judge of what remains free.
  void* probe = std::malloc(4);
  if (probe == nullptr) return 1;
  std::free(probe);
  return 0;
}

void queue_append(PathQueue& queue, const char* text) {
  if (memory_low()) return;
  PathNode* node = new (std::nothrow) PathNode;
  if (node == nullptr) return;
  // At most 254 characters are read, which leaves the last of the 255 bytes for the zero.
  std::size_t length = strnlen(text, kPathTextSize - 1);
  std::memcpy(node->text, text, length);
  node->text[length] = '\0';
  node->next = nullptr;
  if (queue.tail == nullptr)
    queue.head = node;
  else
    queue.tail->next = node;
  queue.tail = node;
}

std::optional<std::string> queue_pop(PathQueue& queue) {
  if (queue_is_empty(queue)) return std::nullopt;
  PathNode* old = queue.head;
  std::string text(old->text);
  queue.head = old->next;
  // Otherwise tail would point to the node freed below, and the next append would write into it.
  if (queue.head == nullptr) queue.tail = nullptr;
  delete old;
  return text;
}

int queue_clear(PathQueue& queue) {
  if (queue_is_empty(queue)) return 1;
  while (queue.head != nullptr) {
    PathNode* next = queue.head->next;
    delete queue.head;
    queue.head = next;
  }
  queue.tail = nullptr;
  return 0;
}

}  // namespace run
