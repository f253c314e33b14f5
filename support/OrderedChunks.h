#pragma once
// Work on consecutive chunks of a range made on helper threads and taken on the calling
// thread in order: what each item needs alone is made ahead, what must be serial (a
// callback, a shared cache) stays on the caller.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quendry {

// The helper threads worth starting for work of `count` items: none for a few chunks'
// worth, else up to three beside the caller (the machine is often shared).
inline unsigned ChunkHelpers(std::size_t count, std::size_t chunk) {
    if (count < 4 * chunk)
        return 0;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 1 ? 0 : std::min(cores - 1, 3u);
}

// Splits [0, count) into chunks of `chunk` items. make(slot, begin, end) fills slot `slot`
// (below `slots`) with a chunk's work, on a helper thread or the caller; take(slot, begin,
// end) consumes it on the caller, chunk after chunk, in order. A slot is made again only
// once it has been taken, so the caller's storage of `slots` chunks is all there is.
// With no helpers every chunk is made and taken in turn on the caller. An exception from
// either ends the work as it would in turn: the chunks before the one that failed are
// taken, the helpers stop, and it is thrown on to the caller.
template <typename Make, typename Take>
void ForEachChunkInOrder(std::size_t count, std::size_t chunk, unsigned helpers, std::size_t slots,
                         Make make, Take take) {
    const std::size_t chunks = chunk == 0 ? 0 : (count + chunk - 1) / chunk;
    const auto begin = [&](std::size_t k) { return k * chunk; };
    const auto end = [&](std::size_t k) { return std::min(count, (k + 1) * chunk); };
    if (helpers == 0 || slots < 2 || chunks < 2) {
        for (std::size_t k = 0; k < chunks; ++k) {
            make(std::size_t{0}, begin(k), end(k));
            take(std::size_t{0}, begin(k), end(k));
        }
        return;
    }

    struct TState {
        std::mutex lock;
        std::condition_variable changed;
        std::size_t next = 0;          // the next chunk a helper claims
        std::size_t taken = 0;         // chunks the caller has taken
        std::vector<std::size_t> made; // per slot: 1 + the chunk made in it, 0 for none
        std::exception_ptr failure;    // of the earliest chunk that failed
        std::size_t failedAt = 0;      // that chunk
        bool stop = false;
    } state;
    state.made.assign(slots, 0);

    const auto help = [&] {
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock hold(state.lock);
                state.changed.wait(hold, [&] {
                    return state.stop || state.next >= chunks || state.next < state.taken + slots;
                });
                if (state.stop || state.next >= chunks)
                    return;
                k = state.next++;
            }
            try {
                make(k % slots, begin(k), end(k));
            } catch (...) {
                const std::lock_guard hold(state.lock);
                if (!state.failure || k < state.failedAt) {
                    state.failure = std::current_exception();
                    state.failedAt = k;
                }
                state.stop = true;
                state.changed.notify_all();
                return;
            }
            const std::lock_guard hold(state.lock);
            state.made[k % slots] = k + 1;
            state.changed.notify_all();
        }
    };

    // Joined however the caller's part ends, after telling the helpers to stop.
    struct TCrew {
        TState& state;
        std::vector<std::thread> threads;
        ~TCrew() {
            {
                const std::lock_guard hold(state.lock);
                state.stop = true;
            }
            state.changed.notify_all();
            for (std::thread& thread : threads)
                thread.join();
        }
    } crew{state, {}};
    crew.threads.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i)
        crew.threads.emplace_back(help);

    for (std::size_t k = 0; k < chunks; ++k) {
        {
            std::unique_lock hold(state.lock);
            // The chunks before one that failed are still taken, as they would be in turn.
            const auto failed = [&] { return state.failure && state.failedAt <= k; };
            state.changed.wait(hold, [&] { return failed() || state.made[k % slots] == k + 1; });
            if (state.made[k % slots] != k + 1)
                std::rethrow_exception(state.failure);
        }
        take(k % slots, begin(k), end(k));
        const std::lock_guard hold(state.lock);
        state.taken = k + 1;
        state.changed.notify_all();
    }
}

} // namespace quendry
