/*
 * Checks a shared allowance of bytes that is reserved before decoding: a request is granted at
 * once, waits for room, or is refused with a reason. A reservation is an object that gives its
 * bytes back when released or destroyed, so the scopes and statement ends in these tests decide
 * what is held at each check. The waiting tests use a second thread to change the state under a
 * blocked call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "imaging/decode_budget.h"

namespace tarsel {
namespace {

using namespace std::chrono_literals;
using Clock = DecodeBudget::Clock;

TEST(DecodeBudget, ReservationsFitTheTotalOrWaitForRoom) {
  DecodeBudget budget(100);
  DecodeBudget::Refusal why = DecodeBudget::Refusal::kNone;
  DecodeBudget::Reservation a = budget.Reserve(60);
  ASSERT_TRUE(a);
  EXPECT_EQ(budget.held(), 60);
  EXPECT_FALSE(budget.Reserve(101, Clock::time_point::max(), {}, &why)) << "more than the whole never fits";
  EXPECT_EQ(why, DecodeBudget::Refusal::kTooLarge);
  EXPECT_FALSE(budget.Reserve(50, Clock::now() + 30ms, {}, &why)) << "no room before the deadline";
  EXPECT_EQ(why, DecodeBudget::Refusal::kDeadline);
  EXPECT_TRUE(budget.Reserve(40)) << "what fits beside is given at once";
  EXPECT_TRUE(budget.Reserve(0)) << "nothing to reserve";

  // A reservation that waits gets its room when another gives it back.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    DecodeBudget::Reservation b = budget.Reserve(50, Clock::now() + 30s);
    got = bool(b);
    EXPECT_LE(budget.held(), 100);
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got) << "still waiting while the first holds its share";
  a.Release();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(budget.held(), 0);
  // The peak comes from the 40 granted beside the 60. That temporary was returned at the end of
  // its own statement, which is why only 40 bytes were free when the waiter asked for 50.
  EXPECT_EQ(budget.peak(), 100);

  // A reservation moved keeps its bytes until its last owner goes.
  {
    DecodeBudget::Reservation moved;
    {
      DecodeBudget::Reservation c = budget.Reserve(70);
      moved = std::move(c);
    }
    EXPECT_EQ(budget.held(), 70);
  }
  EXPECT_EQ(budget.held(), 0);
}

TEST(DecodeBudget, AWaitEndsWhenThePictureIsNoLongerWanted) {
  DecodeBudget budget(100);
  DecodeBudget::Reservation all = budget.Reserve(100);
  std::atomic<bool> wanted{true};
  DecodeBudget::Refusal why = DecodeBudget::Refusal::kNone;
  std::thread stopper([&] {
    std::this_thread::sleep_for(60ms);
    wanted = false;
  });
  const auto start = Clock::now();
  // The stopper only sets the flag and signals nothing, so the wait has to ask the predicate again
  // from time to time.
  EXPECT_FALSE(budget.Reserve(10, Clock::now() + 60s, [&] { return !wanted; }, &why));
  stopper.join();
  EXPECT_EQ(why, DecodeBudget::Refusal::kStopped);
  EXPECT_LT(Clock::now() - start, 30s) << "the wait did not run to its deadline";
  EXPECT_EQ(budget.held(), 100);
}

TEST(DecodeBudget, ProcessTotalFollowsTheMachinesMemory) {
  const struct {
    int64_t physical, total;
  } cases[] = {
      {int64_t(1) << 30, kMaxDecodeBytes},       // a quarter would not hold the largest decode
      {int64_t(4) << 30, int64_t(1) << 30},      // a laptop of 4 GB: a quarter
      {int64_t(24) << 30, int64_t(2) << 30},     // at most 2 GiB
  };
  // A quarter of 24 GiB would be 6 GiB, which the upper bound cuts to 2.
  for (const auto& c : cases) EXPECT_EQ(ProcessDecodeBudgetBytes(c.physical), c.total) << c.physical;
  {
    ScopedDecodeBudgetForTesting scoped(1234);
    EXPECT_EQ(DecodeBudget::Process().total(), 1234);
  }
  EXPECT_GE(DecodeBudget::Process().total(), kMaxDecodeBytes);
}

}  // namespace
}  // namespace tarsel
