#include "process/parent_watch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "agent_process.hpp"

namespace tessary::agent {
namespace {

using testing::StandInParent;

class ParentWatchModes : public ::testing::TestWithParam<ParentWatch::Mode> {};

TEST_P(ParentWatchModes, SeesTheParentEnd) {
  StandInParent parent;
  const ParentWatch watch(parent.pid(), GetParam());
  EXPECT_FALSE(watch.gone());
  // Only the polling mode needs polling while the parent is still alive.
  EXPECT_EQ(watch.needs_polling(), GetParam() == ParentWatch::Mode::PollingOnly);
  parent.end();
  EXPECT_TRUE(watch.gone());
}

TEST_P(ParentWatchModes, SeesAParentThatEndedBeforeTheWatch) {
  StandInParent parent;
  const pid_t pid = parent.pid();
  parent.end();
  const ParentWatch watch(pid, GetParam());
  // A parent already gone when the watch is made is seen as gone at once, and then neither mode
  // needs polling.
  EXPECT_TRUE(watch.gone());
  EXPECT_FALSE(watch.needs_polling());
}

INSTANTIATE_TEST_SUITE_P(Modes, ParentWatchModes,
                         ::testing::Values(ParentWatch::Mode::PidfdIfPossible,
                                           ParentWatch::Mode::PollingOnly),
                         [](const auto& info) {
                           // Gives the instantiated tests readable names instead of numeric
                           // indices.
                           return info.param == ParentWatch::Mode::PollingOnly ? "polling" : "pidfd";
                         });

TEST(ParentWatch, WithoutAParentNothingEverEnds) {
  const ParentWatch watch(std::nullopt);
  EXPECT_FALSE(watch.gone());
  EXPECT_FALSE(watch.needs_polling());
  EXPECT_EQ(watch.fd(), -1);
}

TEST(ParentWatch, AParentOfAnotherUserCountsAsAlive) {
  // Process 1 exists but belongs to someone else for an ordinary user (kill answers EPERM).
  const ParentWatch watch(1, ParentWatch::Mode::PollingOnly);
  EXPECT_FALSE(watch.gone());
}

}  // namespace
}  // namespace tessary::agent
