#include "app/window_state.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "core/base/log.h"

namespace torvan::app {
namespace {

using S = SessionPhase;
using W = WorkPhase;

// Every move the window makes, and what makes it.
constexpr std::pair<S, S> kSessionMoves[] = {
    {S::SignedOut, S::CheckingCode},  // a code was typed
    {S::CheckingCode, S::SignedIn},   // the code was accepted
    {S::CheckingCode, S::SignedOut},  // the code was refused
    {S::SignedOut, S::LoadingOrder},  // a start with a stored code
    {S::LoadingOrder, S::SignedIn},   // the first load ended
    {S::LoadingOrder, S::Offline},    // the first load could not reach the service
    {S::LoadingOrder, S::SignedOut},  // "Use another code", or signed out by the service, meanwhile
    {S::Offline, S::SignedIn},        // a load got through
    {S::Offline, S::SignedOut},       // "Use another code", or signed out by the service
    {S::SignedIn, S::SignedOut},      // "Use another code", or signed out by the service
};

constexpr std::pair<W, W> kWorkMoves[] = {
    {W::Idle, W::ReadingFootage},  // footage was added
    {W::ReadingFootage, W::Idle},  // it has been read
    {W::Idle, W::SavingResult},    // a save was asked for
    {W::SavingResult, W::Idle},    // saved, or the save failed
};

template <typename Phase, std::size_t N>
bool Listed(const std::pair<Phase, Phase> (&moves)[N], Phase from, Phase to) {
  return std::find(std::begin(moves), std::end(moves), std::pair{from, to}) != std::end(moves);
}

template <typename Phase>
bool MoveOne(Phase& now, Phase to, const char* why) {
  if (Allowed(now, to)) {
    now = to;
    return true;
  }
  log::Warn(std::string("window: no move from ") + Name(now) + " to " + Name(to) + " (" + why + "); it stays " +
            Name(now));
  return false;
}

}  // namespace

bool Allowed(SessionPhase from, SessionPhase to) { return Listed(kSessionMoves, from, to); }
bool Allowed(WorkPhase from, WorkPhase to) { return Listed(kWorkMoves, from, to); }

bool Move(WindowState& state, SessionPhase to, const char* why) { return MoveOne(state.Session, to, why); }
bool Move(WindowState& state, WorkPhase to, const char* why) { return MoveOne(state.Work, to, why); }

const char* Name(SessionPhase phase) {
  switch (phase) {
    case S::SignedOut: return "signed out";
    case S::CheckingCode: return "checking the code";
    case S::LoadingOrder: return "loading the order";
    case S::Offline: return "offline";
    case S::SignedIn: return "signed in";
  }
  return "?";
}

const char* Name(WorkPhase phase) {
  switch (phase) {
    case W::Idle: return "idle";
    case W::ReadingFootage: return "reading footage";
    case W::SavingResult: return "saving the result";
  }
  return "?";
}

}  // namespace torvan::app
