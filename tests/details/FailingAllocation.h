#pragma once

// Replaces the program's operator new and delete so that a test can make one allocation of this
// thread fail with std::bad_alloc, as it does when memory runs out. Include it in exactly one source
// file of a test executable. AddressSanitizer brings its own operator new, which a replacement would
// fight with: there the tests that need a failing allocation skip themselves (SKIP_WITHOUT_FAILING_ALLOCATION).

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define FAILING_ALLOCATION_AVAILABLE 0
#else
#define FAILING_ALLOCATION_AVAILABLE 1
#endif

#define SKIP_WITHOUT_FAILING_ALLOCATION()                                                                   \
    if (!FAILING_ALLOCATION_AVAILABLE)                                                                      \
        QSKIP("allocation failures are injected in the builds without AddressSanitizer")

namespace FailingAllocation {
// Allocations of this thread still to succeed before one fails; below 0, none fails.
inline thread_local long remaining = -1;

// The next allocation through operator new on this thread throws std::bad_alloc.
inline void failNext()
{
    remaining = 0;
}
inline bool armed()
{
    return remaining >= 0;
}
inline void disarm()
{
    remaining = -1;
}
} // namespace FailingAllocation

#if FAILING_ALLOCATION_AVAILABLE
void *operator new(std::size_t size)
{
    if (FailingAllocation::remaining >= 0 && FailingAllocation::remaining-- == 0)
        throw std::bad_alloc();
    if (void *block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void *operator new[](std::size_t size)
{
    return ::operator new(size);
}

void operator delete(void *block) noexcept
{
    std::free(block);
}

void operator delete[](void *block) noexcept
{
    std::free(block);
}

void operator delete(void *block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void *block, std::size_t) noexcept
{
    std::free(block);
}
#endif
