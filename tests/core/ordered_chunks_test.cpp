// Chunks made on helper threads and taken in order on the caller.

#include "support/OrderedChunks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quendry {
namespace {

struct ChunksCase {
    std::size_t Count, Chunk;
    unsigned Helpers;
    std::size_t Slots;
};

void PrintTo(const ChunksCase& c, std::ostream* os) {
    *os << c.Count << " items by " << c.Chunk << ", " << c.Helpers << " helpers, " << c.Slots
        << " slots";
}

class OrderedChunks : public ::testing::TestWithParam<ChunksCase> {};

// Each item is made once, in the slot it is then taken from, and taken in order; the
// caller's slots hold what a helper made for that chunk and no other.
TEST_P(OrderedChunks, EveryItemIsMadeOnceAndTakenInOrder) {
    const ChunksCase c = GetParam();
    std::vector<std::vector<std::size_t>> slots(c.Slots);
    std::vector<std::atomic<int>> made(c.Count);
    std::vector<std::size_t> taken;
    std::atomic<bool> elsewhere{false};
    const std::thread::id caller = std::this_thread::get_id();
    ForEachChunkInOrder(
        c.Count, c.Chunk, c.Helpers, c.Slots,
        [&](std::size_t slot, std::size_t begin, std::size_t end) {
            if (std::this_thread::get_id() != caller)
                elsewhere = true;
            slots[slot].clear();
            for (std::size_t i = begin; i < end; ++i) {
                ++made[i];
                slots[slot].push_back(i);
            }
        },
        [&](std::size_t slot, std::size_t begin, std::size_t end) {
            ASSERT_EQ(std::this_thread::get_id(), caller);
            ASSERT_EQ(slots[slot].size(), end - begin);
            for (std::size_t i = 0; i < slots[slot].size(); ++i)
                EXPECT_EQ(slots[slot][i], begin + i);
            taken.insert(taken.end(), slots[slot].begin(), slots[slot].end());
        });
    ASSERT_EQ(taken.size(), c.Count);
    for (std::size_t i = 0; i < c.Count; ++i) {
        EXPECT_EQ(taken[i], i);
        EXPECT_EQ(made[i], 1) << i;
    }
    // With helpers the chunks are made on them, never on the caller.
    EXPECT_EQ(elsewhere.load(), c.Helpers > 0 && c.Slots >= 2 && c.Count > c.Chunk);
}

INSTANTIATE_TEST_SUITE_P(Cases, OrderedChunks,
                         ::testing::Values(ChunksCase{0, 8, 3, 7}, ChunksCase{5, 8, 3, 7},
                                           ChunksCase{1000, 7, 0, 1}, ChunksCase{1000, 7, 3, 7},
                                           ChunksCase{1000, 7, 3, 2}, ChunksCase{64, 8, 1, 3},
                                           ChunksCase{65, 8, 2, 5}));

// A failure on either side ends the work at once and reaches the caller; no chunk after
// the failing one is taken, and no helper is left running.
TEST(OrderedChunksFailure, AHelpersOrTheCallersExceptionEndsTheWork) {
    for (const bool inMake : {true, false}) {
        std::size_t lastTaken = 0;
        try {
            ForEachChunkInOrder(
                10000, 10, 3, 7,
                [&](std::size_t, std::size_t begin, std::size_t) {
                    if (inMake && begin == 500)
                        throw std::runtime_error("made");
                },
                [&](std::size_t, std::size_t begin, std::size_t) {
                    if (!inMake && begin == 500)
                        throw std::runtime_error("taken");
                    lastTaken = begin;
                });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), inMake ? "made" : "taken");
        }
        EXPECT_EQ(lastTaken, 490u) << inMake;
    }
}

} // namespace
} // namespace quendry
