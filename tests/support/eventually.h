// Bounded polling for tests that wait on another thread.
#pragma once

#include <chrono>
#include <thread>

// Polls cond every 5 ms for at most limit; true when it held.
template <class Cond>
bool eventually(Cond cond, std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
