#include "core/roughcut/result_package.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "core/base/paths.h"
#include "core/platform/platform.h"
#include "core/platform/unicode.h"

namespace torvan {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxFolderNameBytes = 80;
// The most names UnpackResult tries: the destination, then " (2)" to " (999)".
constexpr int kMaxFolderNumber = 999;
constexpr std::size_t kCopyBuffer = 1 << 20;

// Unix file types in the upper half of an entry's external attributes.
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixRegular = 0100000;
// The DOS folder attribute in the lower byte.
constexpr std::uint32_t kDosFolder = 0x10;

Error Damaged(const Error& cause) { return Wrap(cause, "the rough cut package is damaged"); }

Error Damaged(const std::string& entry, const std::string& what) {
  return Damaged(NewError(entry + ": " + what));
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using EntryPtr = std::unique_ptr<zip_file_t, EntryCloser>;

std::string ZipErrorText(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

// True for an entry that is not a plain file: a folder, a link, a device or
// another special entry, as far as its attributes tell.
bool NotRegularFile(zip_t* za, zip_uint64_t index, const std::string& name) {
  if (!name.empty() && name.back() == '/') return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_OS_X) {
    std::uint32_t type = (attributes >> 16) & kUnixTypeMask;
    // Some writers leave the type bits empty for plain files.
    if (type != 0 && type != kUnixRegular) return true;
  }
  return (attributes & kDosFolder) != 0;
}

// True when the name, read as a Windows path, is absolute or rooted: a
// leading separator, a drive letter, or a server share.
bool AbsoluteName(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  if (!name.empty() && name[0] == '\\') return true;
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// The name's parts without empty and "." parts; empty when a ".." part would
// climb out or nothing is left to name a file.
std::vector<std::string> CleanParts(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return {};
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  return parts;
}

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True for a name that Windows opens as a device whatever its extension:
// "con", "prn", "aux", "nul", "conin$", "conout$", "com0" to "com9" and
// "lpt0" to "lpt9" (also with a superscript 1, 2 or 3), in any letter case,
// blanks before the extension ignored.
bool DeviceName(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  std::transform(stem.begin(), stem.end(), stem.begin(), LowerASCII);
  for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (stem == device) return true;
  }
  if (!stem.starts_with("com") && !stem.starts_with("lpt")) return false;
  const std::string digit = stem.substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
         digit == "\xC2\xB3";
}

// A name every system can write and Windows can open and delete: a device
// name gets a leading "_", a name ending in a dot or blank (which Windows
// would drop) a leading and a trailing "_". Other names stay as they are.
std::string SafeEntryName(const std::string& name) {
  const bool badEnd = !name.empty() && (name.back() == '.' || name.back() == ' ');
  if (!badEnd && !DeviceName(name)) return name;
  return "_" + name + (badEnd ? "_" : "");
}

// Makes `dir` and its missing parents, each new folder rwxr-xr-x.
Error MakeFolders(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (Error err = MakeFolders(dir.parent_path())) return err;
  }
  if (!fs::create_directory(dir, ec) && ec) {
    return NewError("could not create " + PathText(dir) + ": " + ec.message());
  }
  fs::permissions(dir, fs::perms(0755), ec);
  return {};
}

// Copies one entry into `out`: at most its declared size is written, and one
// byte more is asked for so that an entry longer than declared is caught.
// Reading on to the end is what makes the archive reader check the CRC-32;
// it skips that for an empty entry, so the CRC-32 is checked here as well.
Error CopyEntry(zip_t* za, zip_uint64_t index, const std::string& name, std::uint64_t declared,
                bool hasCrc, std::uint32_t declaredCrc, platform::OutputFile& out, std::vector<char>& buffer) {
  EntryPtr entry(zip_fopen_index(za, index, 0));
  if (!entry) return Damaged(name, zip_strerror(za));
  std::uint64_t got = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    std::uint64_t want = std::min<std::uint64_t>(buffer.size(), declared + 1 - got);
    zip_int64_t n = zip_fread(entry.get(), buffer.data(), want);
    if (n < 0) return Damaged(name, zip_file_strerror(entry.get()));
    if (n == 0) break;
    if (got + static_cast<std::uint64_t>(n) > declared) {
      return Damaged(name, "the entry holds more than its declared " + std::to_string(declared) + " bytes");
    }
    if (Error err = out.Write(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return err;
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<z_size_t>(n));
    got += static_cast<std::uint64_t>(n);
  }
  if (got != declared) {
    return Damaged(name, "the entry holds " + std::to_string(got) + " of its declared " + std::to_string(declared) +
                             " bytes");
  }
  int code = zip_fclose(entry.release());
  if (code != 0) return Damaged(name, ZipErrorText(code));
  if (hasCrc && static_cast<std::uint32_t>(crc) != declaredCrc) return Damaged(name, "its CRC-32 does not match");
  return {};
}

}  // namespace

Extraction ExtractResult(const fs::path& zipFile, const fs::path& destination) {
  Extraction result;
  int code = 0;
  ZipPtr za(zip_open(PathText(zipFile).c_str(), ZIP_RDONLY, &code));
  if (!za) {
    result.Err = Damaged(NewError(ZipErrorText(code)));
    return result;
  }

  std::error_code ec;
  fs::path dest = fs::absolute(destination, ec);
  if (ec) {
    result.Err = NewError("could not use " + PathText(destination) + ": " + ec.message());
    return result;
  }
  dest = dest.lexically_normal();
  if (Error err = MakeFolders(dest)) {
    result.Err = err;
    return result;
  }

  std::vector<char> buffer(kCopyBuffer);
  std::uint64_t total = 0;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !st.name) {
      result.Err = Damaged(NewError(zip_strerror(za.get())));
      return result;
    }
    const std::string name = st.name;
    if (NotRegularFile(za.get(), index, name)) continue;
    if (name.find("..") != std::string::npos || AbsoluteName(name) ||
        name.find_first_of(":\\") != std::string::npos) {
      continue;
    }
    std::vector<std::string> parts = CleanParts(name);
    if (parts.empty()) continue;
    fs::path relative;
    for (const std::string& part : parts) relative /= U8Path(SafeEntryName(part));
    fs::path target = (dest / relative).lexically_normal();
    fs::path check = target.lexically_relative(dest);
    if (check.empty() || *check.begin() == "..") continue;

    if (!(st.valid & ZIP_STAT_SIZE)) {
      result.Err = Damaged(name, "the entry does not declare its size");
      return result;
    }
    // Compared before adding, so huge declared sizes cannot wrap the sum.
    if (st.size > kMaxResultUnpacked - total) {
      result.Err = NewError("the rough cut package is unexpectedly large");
      return result;
    }
    total += st.size;

    auto file = platform::CreateFileBelow(dest, relative);
    if (!file) {
      result.Err = file.Err();
      return result;
    }
    Error err = CopyEntry(za.get(), index, name, st.size, (st.valid & ZIP_STAT_CRC) != 0, st.crc, *file, buffer);
    Error closed = file->Close();
    if (!err) err = closed;
    if (err) {
      // A half-written file is not the package's file: take it away (and
      // out of the list, should an earlier entry of the same name be there).
      fs::remove(target, ec);
      std::erase(result.Files, target);
      result.Err = err;
      return result;
    }
    result.Files.push_back(target);
  }
  if (result.Files.empty()) result.Err = NewError("the rough cut package was empty");
  return result;
}

Placement UnpackResult(const fs::path& zipFile, const fs::path& destination) {
  Placement out;
  std::error_code ec;
  fs::path dest = fs::absolute(destination, ec);
  if (ec || !dest.has_filename()) {
    out.Err = NewError("could not use " + PathText(destination) + (ec ? ": " + ec.message() : ""));
    return out;
  }
  dest = dest.lexically_normal();
  const fs::path parent = dest.parent_path();
  const std::string name = PathText(dest.filename());
  if (Error err = MakeFolders(parent)) {
    out.Err = err;
    return out;
  }

  // A fresh folder of our own beside the destination.
  fs::path staging;
  for (int attempt = 0; attempt < 100 && staging.empty(); ++attempt) {
    fs::path candidate = parent / U8Path("." + name + ".unpacking-" + randomURLSafe(6));
    if (fs::create_directory(candidate, ec)) {
      staging = candidate;
    } else if (ec) {
      out.Err = NewError("could not create " + PathText(candidate) + ": " + ec.message());
      return out;
    }
  }
  if (staging.empty()) {
    out.Err = NewError("could not create a folder in " + PathText(parent));
    return out;
  }
  fs::permissions(staging, fs::perms(0755), ec);
  auto giveUp = [&](Error err) {
    fs::remove_all(staging, ec);
    out.Files.clear();
    out.Folder.clear();
    out.Err = std::move(err);
    return out;
  };

  Extraction ex = ExtractResult(zipFile, staging);
  if (ex.Err) return giveUp(ex.Err);

  // Into place under the first free name. What stands at a name is never
  // replaced; an empty folder there (made by hand, or left by an earlier try)
  // is taken away first.
  for (int number = 1; number <= kMaxFolderNumber; ++number) {
    const fs::path candidate =
        number == 1 ? dest : parent / U8Path(name + " (" + std::to_string(number) + ")");
    const fs::file_status st = fs::symlink_status(candidate, ec);
    if (fs::exists(st)) {
      if (!fs::is_directory(st) || !fs::is_empty(candidate, ec) || ec) continue;
      fs::remove(candidate, ec);
    }
    auto moved = platform::MoveFolderIfFree(staging, candidate);
    if (!moved) return giveUp(moved.Err());
    if (!*moved) continue;
    out.Folder = candidate;
    for (const fs::path& file : ex.Files) out.Files.push_back(candidate / file.lexically_relative(staging));
    return out;
  }
  return giveUp(NewError("could not find a free folder name beside " + PathText(dest)));
}

std::string SafeFolderName(std::string_view name) {
  std::vector<char32_t> kept;
  for (std::size_t i = 0; i < name.size();) {
    const std::int32_t read = platform::NextUtf8(name, i);
    const char32_t c = read < 0 ? U'\uFFFD' : static_cast<char32_t>(read);  // a byte that is not UTF-8
    if (c < 32) continue;
    if (c < 128 && std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos) continue;
    kept.push_back(c);
  }
  // White space, then dots, from both ends; again until neither is left at
  // an end, since Windows drops trailing blanks and dots from folder names
  // (a name of blanks alone would name the parent folder).
  auto trim = [](std::vector<char32_t>& v) {
    for (;;) {
      std::size_t before = v.size();
      auto first = v.begin();
      auto last = v.end();
      while (first != last && platform::IsWhiteSpace(*first)) ++first;
      while (last != first && platform::IsWhiteSpace(*(last - 1))) --last;
      while (first != last && *first == '.') ++first;
      while (last != first && *(last - 1) == '.') --last;
      v = std::vector<char32_t>(first, last);
      if (v.size() == before) return;
    }
  };
  trim(kept);

  // The first 80 bytes, cut between characters (and trimmed again should the
  // cut end in a blank or a dot).
  std::size_t bytes = 0;
  std::size_t keep = 0;
  for (; keep < kept.size(); ++keep) {
    const std::size_t n = platform::Utf8Length(kept[keep]);
    if (bytes + n > kMaxFolderNameBytes) break;
    bytes += n;
  }
  kept.resize(keep);
  trim(kept);

  std::string out;
  for (char32_t c : kept) platform::AppendUtf8(out, c);  // every c is a valid code point here
  if (out.empty()) return "Dedud cut";
  return out;
}

std::string jsonError(std::string_view body, std::string fallback) {
  constexpr std::string_view kMarker = "\"error\":\"";
  std::size_t at = body.find(kMarker);
  if (at == std::string_view::npos) return fallback;
  std::size_t start = at + kMarker.size();
  std::size_t end = body.find('"', start);
  if (end == std::string_view::npos || end == start) return fallback;
  return std::string(body.substr(start, end - start));
}

}  // namespace torvan
