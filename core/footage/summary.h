// The footage summary that the brief and review dialogs show and check, and
// the one way durations are written for people.
#pragma once

#include <string>

namespace torvan {

// The footage that counts towards one rough cut.
struct Footage {
  int Clips = 0;          // clips counted
  double Seconds = 0;     // total running time of the clips whose length is known
  bool Measured = true;   // every counted clip has a known length
  bool OfferAll = false;  // the user may also use footage already in the production
  double Limit = 0;       // most footage one rough cut may use, in seconds; 0 or less: none
  // The footage check's line over the clips ("3 clips have no sound · …");
  // empty when no clip has a note.
  std::string Notes{};
};

// A duration for people: "m:ss" under an hour, "Hh MMm" from an hour on
// (seconds dropped). The seconds are first rounded to the nearest whole
// second, halves away from zero. Negative or non-finite input gives "0:00".
std::string FmtDur(double seconds);

// A number in its shortest plain decimal form: 5 gives "5", 7.5 gives "7.5".
std::string FmtNumber(double value);

}  // namespace torvan
