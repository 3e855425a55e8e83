// Where the window stands: how far signing in has come, and which long piece
// of work the user started is under way. The view rules read it; the
// controller changes it only with Move, along the moves listed in
// window_state.cpp. A move not listed there is refused and logged, and the
// state stays as it was, so a new phase of the window is a new value here
// and a few new moves, not another flag.
//
//   WindowState state;                                          // signed out, idle
//   Move(state, SessionPhase::CheckingCode, "a code was typed");  // true
//   Move(state, SessionPhase::Offline, "a load failed");          // false: refused
#pragma once

namespace torvan::app {

// How far signing in has come.
enum class SessionPhase {
  SignedOut,     // no code is held: the code pane
  CheckingCode,  // a typed code is being checked
  LoadingOrder,  // a start with a stored code: its first order load is under way
  Offline,       // that load could not reach the service, and no order is known yet
  SignedIn,      // a code is held past its first load (or its check)
};

// The long piece of work the user started, one at a time.
enum class WorkPhase {
  Idle,
  ReadingFootage,  // footage is read into the order, or waits to be
  SavingResult,    // the rough cut is downloaded and unpacked
};

struct WindowState {
  SessionPhase Session = SessionPhase::SignedOut;
  WorkPhase Work = WorkPhase::Idle;
  bool operator==(const WindowState&) const = default;
};

// The move is one the window makes.
bool Allowed(SessionPhase from, SessionPhase to);
bool Allowed(WorkPhase from, WorkPhase to);

// Moves `state` to `to` when the move is allowed; otherwise logs it, with
// `why` (what asked for it), and leaves the state as it was. True when moved.
bool Move(WindowState& state, SessionPhase to, const char* why);
bool Move(WindowState& state, WorkPhase to, const char* why);

const char* Name(SessionPhase phase);
const char* Name(WorkPhase phase);

}  // namespace torvan::app
