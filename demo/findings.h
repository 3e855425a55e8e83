// What the demo "found" in the footage, made up from the camera details the
// program recorded: a working title, a logline, a few people (one of them
// uncertain), places named after the cards and a question. A stand-in for
// what the service learns by watching and listening.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "demo/camera.h"

namespace torvan::demo {

// The brief's "title" option when it has one, else a title made from the
// first clip's card label or file name.
std::string WorkingTitle(const nlohmann::json& startBody, const std::vector<Camera>& clips);

// A "discovery" object for the clips of a job started with `startBody` (the
// body of the "start" call).
nlohmann::ordered_json MakeDiscovery(const nlohmann::json& startBody, const std::vector<Camera>& clips);

}  // namespace torvan::demo
