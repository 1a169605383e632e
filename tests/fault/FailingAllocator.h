#pragma once

namespace audiodec::test {

// This program's operator new can be made to fail: the nth allocation from now (1 is the next)
// throws std::bad_alloc, and so does every one after it until Disarm. Counting goes on while
// disarmed: AllocationsSince tells how many a piece of code made.
void FailAllocationsFrom(long nth);
// Only the nth allocation from now fails: one that code gets over shows.
void FailAllocationOnly(long nth);
void DisarmAllocationFailures();
long AllocationCount();

}  // namespace audiodec::test
