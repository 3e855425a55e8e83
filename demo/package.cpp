/*
 * Renders a film's timelines and texts in memory, then hands those buffers to libzip, which writes
 * the zip only when the archive is closed.
 */
#include "demo/package.h"

#include <zip.h>

#include "core/base/paths.h"
#include "core/roughcut/result_package.h"

namespace torvan::demo {

std::vector<std::pair<std::string, std::string>> PackageEntries(const Film& film) {
  const std::string name = SafeFolderName(film.Title);
  return {
      {"Timelines/" + name + " - Final Cut Pro.fcpxml", FinalCutTimeline(film)},
      {"Timelines/" + name + " - DaVinci Resolve.fcpxml", ResolveTimeline(film)},
      {"Timelines/" + name + " - Premiere Pro.xml", PremiereTimeline(film)},
      {name + " - AV script.csv", AVScript(film)},
      {name + " - Transcript.txt", TranscriptNote(film)},
  };
}

Error WritePackage(const Film& film, const std::filesystem::path& zipFile) {
  // libzip reads the buffers when the archive is closed: they live until then.
  const auto entries = PackageEntries(film);
  int code = 0;
  zip_t* za = zip_open(PathText(zipFile).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) {
    // Without an archive to ask, the message has to come from the open's error code.
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    Error err = NewError("could not write the rough cut package: " + std::string(zip_error_strerror(&ze)));
    zip_error_fini(&ze);
    return err;
  }
  // The message is built before zip_discard, which frees the archive that owns its text.
  auto fail = [&](const std::string& what) {
    Error err = NewError("could not write the rough cut package: " + what + ": " + zip_strerror(za));
    zip_discard(za);
    return err;
  };
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    if (!src) return fail(name);
    // On success the archive owns the source; on failure it is still ours to free.
    if (zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      zip_source_free(src);
      return fail(name);
    }
  }
  // A failed close leaves the archive open, so the discard in `fail` is needed here too.
  if (zip_close(za) != 0) return fail("closing");
  return {};
}

}  // namespace torvan::demo
