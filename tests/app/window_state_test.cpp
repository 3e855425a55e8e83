// The window's moves: every move it makes is allowed, every other one is
// refused and leaves the state as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/window_state.h"

namespace torvan::app {
namespace {

using S = SessionPhase;
using W = WorkPhase;

const std::vector<S> kSessions = {S::SignedOut, S::CheckingCode, S::LoadingOrder,
                                  S::Offline,   S::SignedIn,     S::SigningOut};
const std::vector<W> kWork = {W::Idle, W::ReadingFootage, W::SavingResult};

// The moves the controller makes, written out apart from the table it checks.
const std::vector<std::pair<S, S>> kSessionMoves = {
    {S::SignedOut, S::CheckingCode},  {S::CheckingCode, S::SignedIn}, {S::CheckingCode, S::SignedOut},
    {S::SignedOut, S::LoadingOrder},  {S::LoadingOrder, S::SignedIn}, {S::LoadingOrder, S::Offline},
    {S::LoadingOrder, S::SignedOut},  {S::LoadingOrder, S::SigningOut}, {S::Offline, S::SignedIn},
    {S::Offline, S::SignedOut},       {S::Offline, S::SigningOut},    {S::SignedIn, S::SignedOut},
    {S::SignedIn, S::SigningOut},     {S::SigningOut, S::SignedOut},
};
const std::vector<std::pair<W, W>> kWorkMoves = {
    {W::Idle, W::ReadingFootage}, {W::ReadingFootage, W::Idle}, {W::Idle, W::SavingResult}, {W::SavingResult, W::Idle}};

template <typename Phase>
bool Listed(const std::vector<std::pair<Phase, Phase>>& moves, Phase from, Phase to) {
  return std::find(moves.begin(), moves.end(), std::pair{from, to}) != moves.end();
}

TEST(WindowState, EveryListedSessionMoveIsMadeAndEveryOtherRefused) {
  for (S from : kSessions) {
    for (S to : kSessions) {
      const bool listed = Listed(kSessionMoves, from, to);
      WindowState state{from, W::ReadingFootage};
      EXPECT_EQ(Move(state, to, "a test"), listed) << Name(from) << " to " << Name(to);
      EXPECT_EQ(state, (WindowState{listed ? to : from, W::ReadingFootage})) << Name(from) << " to " << Name(to);
    }
  }
}

TEST(WindowState, EveryListedWorkMoveIsMadeAndEveryOtherRefused) {
  for (W from : kWork) {
    for (W to : kWork) {
      const bool listed = Listed(kWorkMoves, from, to);
      WindowState state{S::SignedIn, from};
      EXPECT_EQ(Move(state, to, "a test"), listed) << Name(from) << " to " << Name(to);
      EXPECT_EQ(state, (WindowState{S::SignedIn, listed ? to : from})) << Name(from) << " to " << Name(to);
    }
  }
}

// A start with a stored code that finds no service, then the service, then
// "Use another code": each step is one move; what skips a step is refused.
TEST(WindowState, AnOfflineStartThatComesBackAndGivesTheCodeUp) {
  WindowState state;
  EXPECT_FALSE(Move(state, S::Offline, "no load has begun"));
  EXPECT_TRUE(Move(state, S::LoadingOrder, "start"));
  EXPECT_TRUE(Move(state, S::Offline, "unreachable"));
  EXPECT_FALSE(Move(state, S::CheckingCode, "a code while one is held"));
  EXPECT_TRUE(Move(state, S::SignedIn, "reached"));
  EXPECT_FALSE(Move(state, S::Offline, "only the first load goes offline"));
  EXPECT_TRUE(Move(state, W::ReadingFootage, "added"));
  EXPECT_FALSE(Move(state, W::SavingResult, "one long piece of work at a time"));
  EXPECT_TRUE(Move(state, S::SigningOut, "use another code"));
  EXPECT_TRUE(Move(state, S::SignedOut, "given up"));
  EXPECT_EQ(state, (WindowState{S::SignedOut, W::ReadingFootage}));
}

}  // namespace
}  // namespace torvan::app
