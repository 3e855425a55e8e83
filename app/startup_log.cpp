/*
 * Writes the opening lines of the log in two parts. StartLog must run first, as it opens the log
 * and records facts already at hand; LogToolVersions follows on a task because it has to run both
 * tools.
 */
#include "app/startup_log.h"

#include <QString>
#include <QSysInfo>
#include <QtGlobal>

#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/media/tool_version.h"
#include "core/service/client.h"

namespace torvan::app {

void StartLog(const StartUpFacts& facts) {
  // Comes before the first Info, so that the lines below land in this folder's log.
  log::Start({.Folder = facts.Dir / "logs"});
  log::Info("Torvan Dedud Cut " + std::string(Version) + " starts" + (facts.Demo ? " in demo mode" : "") +
            ", service " + facts.Site);
  log::Info("system: " + QSysInfo::prettyProductName().toStdString() + ", kernel " +
            QSysInfo::kernelVersion().toStdString() + ", " + QSysInfo::currentCpuArchitecture().toStdString() +
            ", Qt " + qVersion());
  log::Info("data folder: " + PathText(facts.Dir));
  log::Info("FFmpeg: " + (facts.MediaTools.FFmpeg.empty() ? std::string("not found") : facts.MediaTools.FFmpeg) +
            "; FFprobe: " + (facts.MediaTools.FFprobe.empty() ? std::string("not found") : facts.MediaTools.FFprobe));
  if (facts.ToolsErr) log::Fail("media tools", facts.ToolsErr);
  log::Info(facts.SignedIn ? "signed in from the stored session" : "not signed in");
}

void LogToolVersions(std::stop_token cancel, const Tools& tools) {
  const std::string ffmpeg = ToolVersion(cancel, tools.FFmpeg);
  const std::string ffprobe = ToolVersion(cancel, tools.FFprobe);
  // A cancelled run may have cut a tool short, so its version texts are not logged.
  if (cancel.stop_requested()) return;
  log::Info("media tools: " + ffmpeg + "; " + ffprobe);
}

}  // namespace torvan::app
