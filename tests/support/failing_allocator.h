// A global operator new that can be made to fail, for tests that check what
// a piece of work does when memory runs out. Linked into a test binary, it
// replaces every plain and array form of operator new and delete; they
// behave as usual until armed, and only on the arming thread.
#ifndef KESTRUNE_TESTS_SUPPORT_FAILING_ALLOCATOR_H_
#define KESTRUNE_TESTS_SUPPORT_FAILING_ALLOCATOR_H_

#include <gtest/gtest.h>

#include <new>

namespace kestrune::test_support {

// From now on, on this thread, the first `allocations` allocations succeed
// and every later one throws std::bad_alloc (or returns null), as memory
// that has run out stays out.
void FailAllocationsAfter(long allocations);

// Lets every allocation succeed again; true when one failed since arming.
bool StopFailingAllocations();

// Runs `work` with allocations failing from the n-th onwards, for n = 0,
// 1, ..., until it runs through with none failing. Each run must return or
// throw std::bad_alloc. Returns how many allocations the work needed; work
// that threw anything else, or never ran through, fails the test.
template <typename Work>
long FailEachAllocationInTurn(Work&& work) {
  for (long n = 0; n < 200000; ++n) {
    bool threw = false;
    FailAllocationsAfter(n);
    try {
      work();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    if (!StopFailingAllocations()) {
      EXPECT_FALSE(threw);
      return n;
    }
  }
  ADD_FAILURE() << "the work never ran through";
  return -1;
}

}  // namespace kestrune::test_support

#endif  // KESTRUNE_TESTS_SUPPORT_FAILING_ALLOCATOR_H_
