// Replaces the program's global allocation functions with malloc-based ones that a test can make
// fail. Only this test program has them; the library's own code is what they reach.
#include "fault/FailingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocations{0};
std::atomic<long> failFrom{0};  // 0: never
std::atomic<long> failOnly{0};  // 0: none

void* Allocate(std::size_t bytes) {
    const long n = ++allocations;
    const long from = failFrom.load();
    if ((from != 0 && n >= from) || n == failOnly.load()) {
        return nullptr;
    }
    return std::malloc(bytes != 0 ? bytes : 1);
}

}  // namespace

namespace audiodec::test {

void FailAllocationsFrom(long nth) {
    failFrom = allocations.load() + nth;
}

void FailAllocationOnly(long nth) {
    failOnly = allocations.load() + nth;
}

void DisarmAllocationFailures() {
    failFrom = 0;
    failOnly = 0;
}

long AllocationCount() {
    return allocations.load();
}

}  // namespace audiodec::test

void* operator new(std::size_t bytes) {
    void* p = Allocate(bytes);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* operator new[](std::size_t bytes) {
    return operator new(bytes);
}

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return Allocate(bytes);
}

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return Allocate(bytes);
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete[](void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
