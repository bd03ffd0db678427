#include "support/failing_allocator.h"

#include <cstdlib>

namespace {

// Allocations that may still succeed on this thread; negative: all may.
thread_local long allocations_left = -1;
thread_local bool allocation_failed = false;

}  // namespace

namespace kestrune::test_support {

void FailAllocationsAfter(long allocations) {
  allocation_failed = false;
  allocations_left = allocations;
}

bool StopFailingAllocations() {
  allocations_left = -1;
  return allocation_failed;
}

}  // namespace kestrune::test_support

// Every plain and array form is replaced, so that the sanitizers see each
// block freed the way it was taken; the aligned forms are left alone, as
// nothing here allocates over-aligned types. The replacements hand out
// malloc's blocks and take them back with free, which the compiler cannot
// see are paired.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (allocations_left == 0) {
    allocation_failed = true;
    throw std::bad_alloc();
  }
  if (allocations_left > 0) --allocations_left;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
