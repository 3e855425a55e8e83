// The window's moves: every move it makes is allowed, every other one is
// refused and leaves the state as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "app/window_state.h"

namespace torvan::app {
namespace {

using S = SessionPhase;
using W = WorkPhase;

const std::vector<S> kSessions = {S::SignedOut, S::CheckingCode, S::LoadingOrder, S::Offline, S::SignedIn};
const std::vector<W> kWork = {W::Idle, W::ReadingFootage, W::SavingResult};

// The moves the controller makes, written out apart from the table it checks.
const std::vector<std::pair<S, S>> kSessionMoves = {
    {S::SignedOut, S::CheckingCode}, {S::CheckingCode, S::SignedIn}, {S::CheckingCode, S::SignedOut},
    {S::SignedOut, S::LoadingOrder}, {S::LoadingOrder, S::SignedIn}, {S::LoadingOrder, S::Offline},
    {S::LoadingOrder, S::SignedOut}, {S::Offline, S::SignedIn},      {S::Offline, S::SignedOut},
    {S::SignedIn, S::SignedOut},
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
// "Use another code" and the next code, typed at once: each step is one move;
// what skips a step is refused.
TEST(WindowState, AnOfflineStartThatComesBackAndGivesTheCodeUp) {
  struct Step {
    std::variant<S, W> To;
    bool Moves;
    const char* Why;
  };
  const Step steps[] = {
      {S::Offline, false, "no load has begun"},
      {S::LoadingOrder, true, "start"},
      {S::Offline, true, "unreachable"},
      {S::CheckingCode, false, "a code while one is held"},
      {S::SignedIn, true, "reached"},
      {S::Offline, false, "only the first load goes offline"},
      {W::ReadingFootage, true, "added"},
      {W::SavingResult, false, "one long piece of work at a time"},
      {S::SignedOut, true, "use another code"},
      {S::SignedOut, false, "the client's notice of the given-up session"},
      {S::CheckingCode, true, "the next code"},
      {S::SignedIn, true, "accepted"},
  };
  WindowState state;
  for (const Step& step : steps) {
    const bool moved = std::visit([&](auto to) { return Move(state, to, step.Why); }, step.To);
    EXPECT_EQ(moved, step.Moves) << step.Why;
  }
  EXPECT_EQ(state, (WindowState{S::SignedIn, W::ReadingFootage}));
}

}  // namespace
}  // namespace torvan::app
