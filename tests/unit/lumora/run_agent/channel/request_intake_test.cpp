/*
 * Checks how requests pass from the connections that offer them to the thread that fetches them
 * with next(). The message size limit given to the constructor sets the prefetch, and the prefetch
 * sets how many requests are held. Each request carries its connection's generation, by which
 * drop_connection() finds the ones to remove.
 */
#include "lumora/run_agent/channel/request_intake.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace lumora::run_agent {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t MiB = 1024 * 1024;

IncomingRequest request(const std::string& message_id, std::uint64_t generation) {
    IncomingRequest incoming;
    incoming.message_id = message_id;
    incoming.connection_generation = generation;
    return incoming;
}

TEST(RequestIntake, PrefetchesWhatFitsTheByteBudgetAtTheMessageSizeLimit) {
    // The pairs follow 64 MiB divided by the limit, rounded down and kept between 1 and 8: 20 MiB
    // gives 3, 1 MiB stops at 8, 256 MiB still gets 1, and 0 gives 8 without a division by zero.
    const std::pair<std::size_t, std::size_t> cases[] = {{64 * MiB, 1}, {16 * MiB, 4},  {20 * MiB, 3},
                                                         {1 * MiB, 8},  {256 * MiB, 1}, {0, 8}};
    for (const auto& [limit, prefetch] : cases) {
        EXPECT_EQ(RequestIntake(limit).prefetch_count(), prefetch) << limit;
    }
}

// A broker that ignores the prefetch cannot fill the agent's memory: beyond room for two connections'
// prefetch, a request is left to the broker.
TEST(RequestIntake, HoldsAtMostTwoPrefetchesAndDropsTheCopiesOfAnEndedConnection) {
    RequestIntake intake(16 * MiB);
    const std::size_t capacity = intake.prefetch_count() * RequestIntake::CONNECTIONS;
    for (std::size_t n = 0; n < capacity; ++n) {
        // Even numbers go to generation 1 and odd ones to 2, so the drop has to pick its entries
        // from between others and keep the rest in order.
        EXPECT_TRUE(intake.offer(request("m" + std::to_string(n), n % 2 == 0 ? 1 : 2)));
    }
    EXPECT_FALSE(intake.offer(request("one too many", 2)));

    intake.drop_connection(1);
    for (std::size_t n = 1; n < capacity; n += 2) {
        const auto next = intake.next(0ms);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->message_id, "m" + std::to_string(n));
    }
    EXPECT_FALSE(intake.next(0ms));
}

TEST(RequestIntake, KnowsARequestIdOnlyTheFirstTimeWithinItsWindow) {
    RequestIntake intake(64 * MiB);
    EXPECT_TRUE(intake.first_time("a"));
    EXPECT_FALSE(intake.first_time("a"));
    // These ids are integers, so none of them can equal the string "a".
    for (std::size_t n = 0; n < RequestIdWindow::CAPACITY; ++n) intake.first_time(static_cast<std::int64_t>(n));
    EXPECT_TRUE(intake.first_time("a"));  // pushed out by the hundred after it
}

TEST(RequestIntake, StopWakesTheWaitingRequestThreadAndRefusesWhatComesAfter) {
    RequestIntake intake(64 * MiB);
    auto waiting = std::async(std::launch::async, [&] { return intake.next(30s); });
    ASSERT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    intake.stop();
    // Left alone, next() would wait 30 s, so being ready within 5 s has to come from stop().
    EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(intake.offer(request("late", 1)));
}

}  // namespace
}  // namespace lumora::run_agent
