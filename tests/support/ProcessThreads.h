#pragma once

namespace audiodec::test {

// The threads of this process, by the kernel's count (/proc/self/task), a sanitizer's own
// included from the first call on.
int ProcessThreads();
// Waits up to two seconds for that count to come to `expected` (a thread that has been joined
// may stay listed a moment longer); whether it did.
bool ProcessThreadsComeTo(int expected);

}  // namespace audiodec::test
