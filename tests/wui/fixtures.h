// Sample service state for the dialog tests.
#pragma once

#include <QApplication>
#include <QPushButton>
#include <QString>

#include <initializer_list>
#include <utility>

#include "core/store/automation.h"

namespace torvan::testing {

// Keeps the order of the items, which matters to the dialogs: a combo box falls back to the first
// choice.
inline Choices MakeChoices(std::initializer_list<std::pair<const char*, const char*>> items) {
  Choices c;
  for (const auto& [key, label] : items) c.List.push_back({key, label});
  return c;
}

// A wizard with every choice field and three languages.
inline RCState SampleState() {
  RCState s;
  s.Languages = MakeChoices({{"de", "German"}, {"en", "English"}, {"fr", "French"}});
  s.Wizard["film_type"] =
      MakeChoices({{"interview", "Interview-led"}, {"observational", "Observational"}});
  s.Wizard["tone"] = MakeChoices({{"serious", "Serious"}, {"warm", "Warm"}});
  s.Wizard["pace"] = MakeChoices({{"calm", "Calm"}, {"balanced", "Balanced"}});
  // A brief's minutes are looked up here by their formatted text, so 7.5 needs the key "7.5" to be
  // found.
  s.Wizard["running_minutes"] =
      MakeChoices({{"3", "3 minutes"}, {"5", "5 minutes"}, {"7.5", "7½ minutes"}, {"10", "10 minutes"}});
  s.Wizard["audience"] = MakeChoices({{"general", "General"}, {"family", "Family"}});
  s.Wizard["narration"] = MakeChoices({{"none", "None"}, {"voiceover", "Voice-over"}});
  return s;
}

// The default brief of a new request.
inline Brief DefaultBrief() {
  // Options stays empty, so the brief form selects its fallbacks; 5 and "en" are both offered by
  // SampleState.
  Brief b;
  b.TargetMinutes = 5;
  b.Language = "en";
  b.AllFootage = true;
  return b;
}

template <class T>
T* Child(QObject& parent, const char* name) {
  // Searches all descendants and gives nullptr unless both the object name and the type match.
  return parent.findChild<T*>(QString::fromLatin1(name));
}

}  // namespace torvan::testing
