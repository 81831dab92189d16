#pragma once

#include "store/Failure.h"

#include <optional>

// The Failure a call throws, or nothing when it returns normally.
template <typename Call>
std::optional<Failure> failureOf(Call &&call)
{
    try {
        call();
    } catch (const Failure &failure) {
        return failure;
    }
    return std::nullopt;
}
