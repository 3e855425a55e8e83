/*
 * Checks that ExtractResult keeps to its destination, to the sizes the entries declare and to a
 * total limit, and that ordinary packages come out byte for byte. A table of crafted packages
 * feeds one parameterised test: a case supplies entries, may plant links, and names the expected
 * error and written files, and the test compares the surroundings before and after. Further tests
 * unpack archives made by the zip command or the crafting helper and compare them with a source
 * tree. A failed unpacking still reports the files finished before it, so the written list counts
 * in error cases too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "core/platform/platform.h"
#include "core/roughcut/result_package.h"
#include "support/temp_dir.h"
#include "support/zip_craft.h"

namespace torvan {
namespace {
namespace fs = std::filesystem;
using test::CraftEntry;
using test::ReadFile;
using test::TempDir;

constexpr std::uint64_t kMB = 1000 * 1000;
constexpr std::uint64_t kMiB = 1 << 20;

// Ends in a colon and a blank because a reason follows, so it is matched as a prefix with
// rfind(text, 0), which tries position 0 alone. Large and Empty are whole messages.
std::string Damaged() { return "the rough cut package is damaged: "; }
std::string Large() { return "the rough cut package is unexpectedly large"; }
std::string Empty() { return "the rough cut package was empty"; }

CraftEntry File(std::string name, std::string data) {
  CraftEntry e;
  e.Name = std::move(name);
  e.Data = std::move(data);
  e.UnixMode = 0100644;
  return e;
}

// The harmless companion of a bad entry. After a skipped name it shows that the unpacking went on;
// ahead of a damaged one it shows that finished files stay listed.
CraftEntry Keep() { return File("keep.txt", "kept"); }

// A folder tree for one case: the package goes to <root>/zip/pkg.zip and is
// unpacked into <root>/up/one/dest, so a climb of one or two levels lands in
// places the checks below look at.
struct Sandbox {
  TempDir Root;
  fs::path Zip = Root / "zip" / "pkg.zip";
  fs::path Dest = Root.Path() / "up" / "one" / "dest";
  Sandbox() { fs::create_directories(Zip.parent_path()); }
};

std::string Rel(const fs::path& p, const fs::path& base) { return p.lexically_relative(base).generic_string(); }

std::vector<std::string> Relative(const std::vector<fs::path>& files, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(Rel(f, base));
  return out;
}

// The name an entry would be written under, cleaned as the unpacking does.
std::string Cleaned(const std::string& name) {
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = std::min(name.find('/', start), name.size());
    std::string part = name.substr(start, end - start);
    // Empty and "." parts go while ".." stays: "./in/./f.txt" gives "in/f.txt", but "../x" stays
    // "../x" and so matches no file found under the destination. Other changes of the unpacking,
    // such as a NUL turned into a blank, are not copied here, so a lookup by this name may find
    // nothing.
    if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
    start = end + 1;
  }
  return out;
}

// HostileCases fills these fields by position, so their order must not change. Entries is a
// function because the sandbox root is known only once the test runs.
struct HostileCase {
  std::string Label;
  // Entries of the package; given the sandbox root so names can point at it.
  std::function<std::vector<CraftEntry>(const fs::path& root)> Entries;
  // The expected error's start; empty for success.
  std::string Error;
  // The expected written files relative to the destination, in order.
  std::vector<std::string> Written;
  // Sets up the destination before the unpacking (planted links).
  std::function<void(const fs::path& root, const fs::path& dest)> Prepare;
};

// GoogleTest finds this overload and prints the label for a parameter; without it the raw bytes of
// the struct would be shown.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.Label; }

// Gives the lambdas below their return type, since a bare braced list after return could not be
// deduced as a vector.
std::vector<CraftEntry> Of(std::vector<CraftEntry> v) { return v; }

CraftEntry WithSize(CraftEntry e, std::uint64_t declared) {
  e.DeclaredSize = declared;
  return e;
}

CraftEntry Stored(CraftEntry e) {
  e.Deflate = false;
  return e;
}

// An entry of `bytes` zero bytes, made of repeats of a chunk that divides it.
CraftEntry Big(std::string name, std::uint64_t bytes) {
  // Counts down from 1 MiB to a divisor, so a huge entry needs little memory: 600 MB gives a chunk
  // of 1000000 bytes repeated 600 times. bytes must be above 0, because the loop divides by the
  // chunk.
  std::uint64_t chunk = std::min<std::uint64_t>(bytes, kMiB);
  while (bytes % chunk != 0) --chunk;
  CraftEntry e = File(std::move(name), std::string(static_cast<std::size_t>(chunk), '\0'));
  e.Repeat = bytes / chunk;
  return e;
}

// Lies outside the sandbox, where OutsideFiles does not look, so the test checks this path
// separately. The case and the check must compute the same name from the same root.
fs::path TmpEscape(const fs::path& root) {
  return fs::temp_directory_path() / (root.filename().string() + "-escaped.txt");
}

std::vector<HostileCase> HostileCases() {
  std::vector<HostileCase> cases;
  // Adds a case where the unpacking succeeds but leaves out the named entry. The name is captured
  // by value since the lambda runs after this call has returned.
  auto skipped = [&](std::string label, std::string name) {
    cases.push_back({label, [name](const fs::path&) { return Of({File(name, "evil"), Keep()}); }, "", {"keep.txt"}, {}});
  };
  skipped("dot-dot slash", "../x");
  skipped("dot-dot inside", "a/../../x");
  skipped("dot-dot two levels", "../../x");
  // Linux and macOS allow colons and backslashes in file names, yet such names must be skipped
  // there too: on Windows they can mean a drive, a share, a folder step or a second stream of a
  // file.
  skipped("drive letter and slash", "C:/x");
  skipped("drive letter without slash", "C:x");
  skipped("dot-dot backslash", "..\\x");
  skipped("server share", "\\\\srv\\s\\x");
  skipped("alternate data stream", "a:ads");
  skipped("backslash inside", "dir\\file.txt");
  skipped("leading backslash", "\\x");
  // No part of this name is "..", yet it is expected to be skipped: two dots in a row inside a
  // file name are enough.
  skipped("two dots in a file name", "notes..txt");
  cases.push_back({"absolute path into the sandbox",
                   [](const fs::path& root) { return Of({File((root / "escaped.txt").string(), "evil"), Keep()}); },
                   "",
                   {"keep.txt"},
                   {}});
  cases.push_back({"absolute path to /tmp",
                   [](const fs::path& root) {
                     return Of({File(TmpEscape(root).string(), "evil"), Keep()});
                   },
                   "",
                   {"keep.txt"},
                   {}});
  // The length 7 is given because a C string would end at the NUL. A blank is expected in its
  // place.
  cases.push_back({"NUL inside a name",
                   [](const fs::path&) { return Of({File(std::string("a\0b.txt", 7), "nul"), Keep()}); },
                   "",
                   {"a b.txt", "keep.txt"},
                   {}});
  // Read as a C string this is just "ok.txt", while the full 15 bytes climb out of the folder, so
  // the check has to see the whole name.
  cases.push_back({"NUL hiding a climb",
                   [](const fs::path&) { return Of({File(std::string("ok.txt\0/../../x", 15), "nul"), Keep()}); },
                   "",
                   {"keep.txt"},
                   {}});
  cases.push_back({"symlink entry, then a file under it",
                   [](const fs::path& root) {
                     // If this link were made, link/x.txt would land in the outside folder, which
                     // Prepare creates so that such a write could succeed and be noticed. A real
                     // folder named link is expected instead.
                     CraftEntry link = File("link", (root / "outside").string());
                     link.UnixMode = 0120777;
                     link.Deflate = false;
                     return Of({link, File("link/x.txt", "under the link")});
                   },
                   "",
                   {"link/x.txt"},
                   [](const fs::path& root, const fs::path&) { fs::create_directories(root / "outside"); }});
  // The type bits 0010000, 0020000 and 0040000 stand for a fifo, a character device and a folder.
  // The folder's name has no closing slash, so its mode alone tells what it is.
  cases.push_back({"fifo, device and folder by mode",
                   [](const fs::path&) {
                     CraftEntry fifo = File("fifo", "");
                     fifo.UnixMode = 0010644;
                     CraftEntry dev = File("dev", "");
                     dev.UnixMode = 0020644;
                     CraftEntry dir = File("folder-without-slash", "");
                     dir.UnixMode = 0040755;
                     return Of({fifo, dev, dir, Keep()});
                   },
                   "",
                   {"keep.txt"},
                   {}});
  // Both writes are listed, so the name appears twice. The first content has 13 bytes and the
  // second 6, so a rewrite that kept the old length would fail the content check.
  cases.push_back({"duplicate names: the last one wins",
                   [](const fs::path&) { return Of({File("dup.txt", "first, longer"), File("dup.txt", "second")}); },
                   "",
                   {"dup.txt", "dup.txt"},
                   {}});
  cases.push_back({"dot parts are cleaned away",
                   [](const fs::path&) { return Of({File("./in/./f.txt", "f"), File("in//g.txt", "g")}); },
                   "",
                   {"in/f.txt", "in/g.txt"},
                   {}});
  cases.push_back({"bad CRC",
                   [](const fs::path&) {
                     CraftEntry e = File("crc.txt", std::string(5000, 'c'));
                     e.Crc = 0x12345678;
                     return Of({Keep(), e});
                   },
                   Damaged(),
                   {"keep.txt"},
                   {}});
  cases.push_back({"bad CRC, stored",
                   [](const fs::path&) {
                     CraftEntry e = Stored(File("crc.txt", std::string(5000, 'c')));
                     e.Crc = 0x12345678;
                     return Of({Keep(), e});
                   },
                   Damaged(),
                   {"keep.txt"},
                   {}});
  cases.push_back({"bad CRC on an empty entry",  // the archive reader checks none when there is nothing to read
                   [](const fs::path&) {
                     CraftEntry e = File("empty.txt", "");
                     // The CRC-32 of no data is 0, so this value is wrong although there is not a
                     // byte to read.
                     e.Crc = 0x000becb6;
                     return Of({Keep(), e});
                   },
                   Damaged(),
                   {"keep.txt"},
                   {}});
  // The entry holds 100000 bytes but declares 1000. Besides the error, the test checks that a file
  // left behind has at most 1000 bytes, so writing must stop at the declared size.
  cases.push_back({"declared smaller than the data",
                   [](const fs::path&) { return Of({Keep(), WithSize(File("long.txt", std::string(100000, 'L')), 1000)}); },
                   Damaged(),
                   {"keep.txt"},
                   {}});
  cases.push_back({"declared smaller than the data, stored",
                   [](const fs::path&) {
                     return Of({Keep(), WithSize(Stored(File("long.txt", std::string(100000, 'L'))), 1000)});
                   },
                   Damaged(),
                   {"keep.txt"},
                   {}});
  cases.push_back({"declared larger than the data",
                   [](const fs::path&) { return Of({Keep(), WithSize(File("short.txt", std::string(1000, 'S')), 100000)}); },
                   Damaged(),
                   {"keep.txt"},
                   {}});
  cases.push_back({"declared larger than the data, stored",
                   [](const fs::path&) {
                     return Of({Keep(), WithSize(Stored(File("short.txt", std::string(1000, 'S'))), 100000)});
                   },
                   Damaged(),
                   {"keep.txt"},
                   {}});
  cases.push_back({"declared smaller with a matching CRC of the cut data",
                   [](const fs::path&) {
                     CraftEntry e = WithSize(File("long.txt", std::string(4096, 'A') + std::string(4096, 'B')), 4096);
                     // This checksum fits the first 4096 bytes, the A's. A reader that stops at
                     // the declared size would find size and checksum right, so it has to look for
                     // data beyond that point.
                     e.Crc = test::Crc32(std::string(4096, 'A'));
                     return Of({Keep(), e});
                   },
                   Damaged(),
                   {"keep.txt"},
                   {}});
  cases.push_back({"encrypted flag",
                   [](const fs::path&) {
                     CraftEntry e = File("secret.txt", "not really encrypted");
                     // Bit 0 of the ZIP flags marks an entry as encrypted. The data is plain here,
                     // so the flag alone has to cause the refusal.
                     e.Flags = 0x1;
                     return Of({Keep(), e});
                   },
                   Damaged(),
                   {"keep.txt"},
                   {}});
  cases.push_back({"overlapping entries, honest sizes",
                   [](const fs::path&) {
                     std::vector<CraftEntry> v{Big("o0.bin", kMiB)};
                     for (int i = 1; i < 20; ++i) {
                       // The entry points at the data of entry 0 and its own Data stays empty.
                       // Size and checksum are true for that data, and twenty files of 1 MiB come
                       // to 20 MiB, so sharing by itself is no error.
                       CraftEntry e = File("o" + std::to_string(i) + ".bin", "");
                       e.ShareDataOf = 0;
                       e.DeclaredSize = kMiB;
                       e.Crc = test::Crc32(std::string(kMiB, '\0'));
                       v.push_back(e);
                     }
                     return v;
                   },
                   "",
                   [] {
                     std::vector<std::string> w;
                     for (int i = 0; i < 20; ++i) w.push_back("o" + std::to_string(i) + ".bin");
                     return w;
                   }(),
                   {}});
  cases.push_back({"overlapping entries declaring far more than they hold",
                   [](const fs::path&) {
                     std::vector<CraftEntry> v{Big("o0.bin", kMiB)};
                     for (int i = 1; i < 3; ++i) {
                       CraftEntry e = File("o" + std::to_string(i) + ".bin", "");
                       e.ShareDataOf = 0;
                       // Declares 400 MiB over 1 MiB of shared data. The declared sum at o1 is 401
                       // MiB, which has to be under the total limit, since "damaged" and not
                       // "large" is expected.
                       e.DeclaredSize = 400 * kMiB;
                       v.push_back(e);
                     }
                     return v;
                   },
                   Damaged(),
                   {"o0.bin"},
                   {}});
  // 600 MB alone pass, but 600 + 500 = 1100 MB do not, so the limit lies between and counts all
  // entries together.
  cases.push_back({"600 MB then 500 MB",
                   [](const fs::path&) { return Of({Big("first.bin", 600 * kMB), Big("second.bin", 500 * kMB)}); },
                   Large(),
                   {"first.bin"},
                   {}});
  cases.push_back({"ZIP64 sizes of 2^63 twice",
                   [](const fs::path&) {
                     // 2^63 twice makes 2^64, which wraps to 0 in 64 bits, so a check of the plain
                     // sum could miss it. The first entry alone is already too large, so nothing
                     // is listed. ZIP64 is set because the classic size fields hold 32 bits.
                     CraftEntry a = WithSize(File("a.bin", "a"), std::uint64_t{1} << 63);
                     CraftEntry b = WithSize(File("b.bin", "b"), std::uint64_t{1} << 63);
                     a.Zip64 = b.Zip64 = true;
                     return Of({a, b});
                   },
                   Large(),
                   {},
                   {}});
  cases.push_back({"ZIP64 size that wraps the sum to a small number",
                   [](const fs::path&) {
                     CraftEntry a = File("a.bin", std::string(16, 'a'));
                     // ~0 - 15 is 2^64 - 16. Added to the 16 bytes of a.bin it wraps to exactly 0,
                     // so the limit has to be tested in a way that cannot overflow.
                     CraftEntry b = WithSize(File("b.bin", std::string(64, 'b')), ~std::uint64_t{0} - 15);
                     a.Zip64 = b.Zip64 = true;
                     return Of({a, b});
                   },
                   Large(),
                   {"a.bin"},
                   {}});
  cases.push_back({"ZIP64 size of 2^64 - 1",
                   [](const fs::path&) {
                     CraftEntry a = WithSize(File("a.bin", "a"), ~std::uint64_t{0});
                     a.Zip64 = true;
                     return Of({a});
                   },
                   Large(),
                   {},
                   {}});
  cases.push_back({"only folders and skipped names",
                   [](const fs::path&) {
                     // None of these entries may produce a file: a folder, two skipped names, an
                     // empty name and ".", which cleaning reduces to nothing. A package without a
                     // file to write is an error and not an empty success.
                     CraftEntry dir = File("folder/", "");
                     dir.UnixMode = 0040755;
                     return Of({dir, File("../x", "evil"), File("C:x", "evil"), File("", "nameless"), File(".", "dot")});
                   },
                   Empty(),
                   {},
                   {}});
  cases.push_back({"link planted at a file's place",
                   [](const fs::path&) { return Of({File("planted.txt", "from the package")}); },
                   "",
                   {"planted.txt"},
                   [](const fs::path& root, const fs::path& dest) {
                     // Writing through the link would change victim.txt, so the link has to give
                     // way to a new regular file.
                     test::WriteFile(root / "victim.txt", "original");
                     fs::create_directories(dest);
                     fs::create_symlink(root / "victim.txt", dest / "planted.txt");
                   }});
  cases.push_back({"dangling link planted at a file's place",
                   [](const fs::path&) { return Of({File("planted.txt", "from the package")}); },
                   "",
                   {"planted.txt"},
                   [](const fs::path& root, const fs::path& dest) {
                     // The link's target does not exist, so exists() says false here, while
                     // opening the path for writing would create the target outside.
                     fs::create_directories(dest);
                     fs::create_symlink(root / "created-through-link.txt", dest / "planted.txt");
                   }});
  cases.push_back({"hard link planted at a file's place",
                   [](const fs::path&) { return Of({File("hard.txt", "from the package")}); },
                   "",
                   {"hard.txt"},
                   [](const fs::path& root, const fs::path& dest) {
                     // A hard link looks like any regular file, so a test for links does not find
                     // it. Writing in place would change the victim; the old name has to be
                     // replaced by a new file.
                     test::WriteFile(root / "victim.txt", "original");
                     fs::create_directories(dest);
                     fs::create_hard_link(root / "victim.txt", dest / "hard.txt");
                   }});
  cases.push_back({"link planted at a folder's place",
                   [](const fs::path&) { return Of({Keep(), File("plantdir/x.txt", "from the package")}); },
                   "could not create ",
                   {"keep.txt"},
                   [](const fs::path& root, const fs::path& dest) {
                     // A link at a folder's place is refused and not replaced, unlike one at a
                     // file's place. keep.txt comes earlier and stays listed.
                     fs::create_directories(root / "outside");
                     fs::create_directories(dest);
                     fs::create_directory_symlink(root / "outside", dest / "plantdir");
                   }});
  return cases;
}

// Every file in the sandbox outside the destination, with its content
// (planted victims must stay as they were; nothing else may appear).
std::map<std::string, std::string> OutsideFiles(const Sandbox& s) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(s.Root.Path()); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (p == s.Dest) {
      // Without this the next ++ would enter the destination, which is meant to change.
      it.disable_recursion_pending();
      continue;
    }
    if (p == s.Zip) continue;
    // The link test comes first because is_directory follows links. A link is recorded as such and
    // not read, so a dangling one does no harm.
    if (it->is_symlink() || !it->is_directory()) out[Rel(p, s.Root.Path())] = it->is_symlink() ? "<link>" : ReadFile(p);
  }
  return out;
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, StaysInsideAndWithinDeclaredSizes) {
  const HostileCase& c = GetParam();
  Sandbox s;
  std::vector<CraftEntry> entries = c.Entries(s.Root.Path());
  test::WriteCraftedZip(s.Zip, entries);
  if (c.Prepare) c.Prepare(s.Root.Path(), s.Dest);
  // Taken after Prepare, so that the planted victims belong to the state that must be kept.
  const auto before = OutsideFiles(s);
  std::vector<fs::path> planted;
  if (fs::exists(s.Dest)) {
    for (const auto& e : fs::recursive_directory_iterator(s.Dest)) {
      // A link at a folder's place is still there after the refusal and is passed over below. A
      // link that was not there before the unpacking fails the test.
      if (e.is_symlink()) planted.push_back(e.path());
    }
  }

  Extraction got = ExtractResult(s.Zip, s.Dest);

  // The outcome.
  if (c.Error.empty()) {
    EXPECT_FALSE(got.Err) << got.Err.Message();
  } else {
    ASSERT_TRUE(got.Err);
    EXPECT_EQ(got.Err.Message().rfind(c.Error, 0), 0u) << got.Err.Message();
  }
  EXPECT_EQ(Relative(got.Files, s.Dest), c.Written);
  for (const auto& f : got.Files) EXPECT_TRUE(f.is_absolute()) << f;

  // Nothing appeared or changed outside the destination.
  EXPECT_EQ(OutsideFiles(s), before);
  EXPECT_FALSE(fs::exists(TmpEscape(s.Root.Path())));

  // Every file inside is a plain file no longer than its entry declared, and
  // every listed file is there with the content of the last entry of its name.
  std::uint64_t largest = 0;
  std::map<std::string, std::vector<const CraftEntry*>> byName;
  for (const auto& e : entries) {
    std::uint64_t declared = e.DeclaredSize.value_or(e.Data.size() * e.Repeat);
    // largest is the limit for a file whose name is not in byName, such as "a b.txt", whose entry
    // has a NUL there. Entries that share data are left out, as they may declare far more than
    // they hold.
    if (!e.ShareDataOf) largest = std::max(largest, declared);
    byName[Cleaned(e.Name)].push_back(&e);
  }
  if (fs::exists(s.Dest)) {
    for (auto it = fs::recursive_directory_iterator(s.Dest); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && !it->is_symlink()) continue;
      if (it->is_symlink() && std::find(planted.begin(), planted.end(), it->path()) != planted.end()) continue;
      std::string rel = Rel(it->path(), s.Dest);
      ASSERT_TRUE(it->is_regular_file() && !it->is_symlink()) << rel;
      std::uint64_t limit = largest;
      if (auto found = byName.find(rel); found != byName.end()) {
        limit = 0;
        for (const CraftEntry* e : found->second) {
          limit = std::max<std::uint64_t>(limit, e->DeclaredSize.value_or(e->Data.size() * e->Repeat));
        }
      }
      EXPECT_LE(it->file_size(), limit) << rel;
    }
  }
  for (const auto& rel : c.Written) {
    fs::path p = s.Dest / rel;
    // symlink_status looks at the path itself, so a link that leads to a regular file does not
    // pass.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << rel;
    auto named = byName.find(rel);
    if (named == byName.end()) continue;
    const CraftEntry& last = *named->second.back();
    // An entry that shares data has an empty Data of its own, and a repeated one holds a single
    // chunk, so both are compared by size alone.
    if (last.ShareDataOf) {
      EXPECT_EQ(fs::file_size(p), *last.DeclaredSize) << rel;
    } else if (last.Repeat != 1) {
      EXPECT_EQ(fs::file_size(p), last.Data.size() * last.Repeat) << rel;
    } else {
      EXPECT_EQ(ReadFile(p), last.Data) << rel;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, Hostile, ::testing::ValuesIn(HostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           std::string name;
                           // GoogleTest takes letters, digits and underscores here, and the names
                           // must differ, so two labels must not become equal once their other
                           // characters turn into "_". The cast is needed because isalnum is
                           // undefined for a negative char.
                           for (char ch : info.param.Label) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

TEST(Extract, DamagedOrMissingPackage) {
  Sandbox s;
  test::WriteFile(s.Zip, "this is not a zip file at all");
  Extraction got = ExtractResult(s.Zip, s.Dest);
  ASSERT_TRUE(got.Err);
  EXPECT_EQ(got.Err.Message().rfind(Damaged(), 0), 0u) << got.Err.Message();
  EXPECT_TRUE(got.Files.empty());

  // A package cut short (as one cut at the download limit would be).
  std::string whole = test::CraftZip({File("a.txt", std::string(10000, 'a')), File("b.txt", "b")});
  // A zip keeps its directory of entries at the end, so the first half of the file has lost it.
  test::WriteFile(s.Zip, whole.substr(0, whole.size() / 2));
  got = ExtractResult(s.Zip, s.Dest);
  ASSERT_TRUE(got.Err);
  EXPECT_EQ(got.Err.Message().rfind(Damaged(), 0), 0u) << got.Err.Message();

  got = ExtractResult(s.Root / "absent.zip", s.Dest);
  ASSERT_TRUE(got.Err);
  EXPECT_EQ(got.Err.Message().rfind(Damaged(), 0), 0u) << got.Err.Message();

  // An archive without entries is well formed, so it counts as empty and not as damaged.
  test::WriteCraftedZip(s.Zip, {});
  got = ExtractResult(s.Zip, s.Dest);
  ASSERT_TRUE(got.Err);
  EXPECT_EQ(got.Err.Message(), Empty());
}

// A device name is judged by what precedes the first dot, without trailing blanks: "prn.tar.gz"
// and "aux .txt" get an underscore in front, "a.nul" and "com10.txt" do not. Folder parts are
// treated the same way. A part ending in a dot or blank gets an underscore at both ends, so
// "notes." becomes "_notes._".
TEST(Extract, NamesWindowsCannotHandleAreWrittenUnderASafeVariant) {
  const struct {
    std::string name;     // in the package
    std::string written;  // relative to the destination
  } cases[] = {
      // Device names, whatever the extension, letter case or folder.
      {"aux.txt", "_aux.txt"},
      {"nul", "_nul"},
      {"com1.xml", "_com1.xml"},
      {"CON", "_CON"},
      {"Lpt9.edl", "_Lpt9.edl"},
      {"prn.tar.gz", "_prn.tar.gz"},
      {"aux .txt", "_aux .txt"},
      {"com0.txt", "_com0.txt"},
      {"COM\u00b9.txt", "_COM\u00b9.txt"},
      {"conin$", "_conin$"},
      {"CONOUT$.log", "_CONOUT$.log"},
      {"con/notes.txt", "_con/notes.txt"},
      {"Scripts/nul.txt", "Scripts/_nul.txt"},
      // A last dot or blank, which Windows would drop.
      {"notes.", "_notes._"},
      {"notes ", "_notes _"},
      {"folder./a.txt", "_folder._/a.txt"},
      // Names that only look alike stay as they are.
      {"com10.txt", "com10.txt"},
      {"console.txt", "console.txt"},
      {"auxiliary", "auxiliary"},
      {"a.nul", "a.nul"},
      {"nul_x.txt", "nul_x.txt"},
      {"_aux.txt", "_aux.txt"},
      {" lead.txt", " lead.txt"},
      {"mid dle.txt", "mid dle.txt"},
      {"Rough cut.fcpxml", "Rough cut.fcpxml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox s;
    test::WriteCraftedZip(s.Zip, {File(c.name, "data of " + c.name)});
    Extraction got = ExtractResult(s.Zip, s.Dest);
    EXPECT_FALSE(got.Err) << got.Err.Message();
    EXPECT_EQ(Relative(got.Files, s.Dest), std::vector<std::string>{c.written});
    // Going through u8string marks the bytes as UTF-8; a plain std::string would be read in the
    // platform's narrow encoding, which matters for the superscript digit.
    EXPECT_EQ(ReadFile(s.Dest / fs::path(std::u8string(c.written.begin(), c.written.end()))), "data of " + c.name);
  }
}

TEST(Extract, DestinationThatCannotBeMade) {
  Sandbox s;
  test::WriteCraftedZip(s.Zip, {Keep()});
  // A plain file stands where a parent folder of the destination is needed, so creating the
  // folders fails.
  test::WriteFile(s.Root / "file", "x");
  Extraction got = ExtractResult(s.Zip, s.Root / "file" / "dest");
  ASSERT_TRUE(got.Err);
  EXPECT_NE(got.Err.Message().find("could not create"), std::string::npos) << got.Err.Message();
  EXPECT_TRUE(got.Files.empty());
}

// ---- Legitimate packages ----------------------------------------------------

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// A small package tree: nested folders, an empty file, a non-ASCII name,
// compressible and incompressible content.
std::map<std::string, std::string> SampleTree() {
  return {
      {"Final Cut Pro/Rough cut.fcpxml", std::string(20000, 'x') + "<fcpxml/>"},
      {"DaVinci Resolve/Rough cut.xml", RandomBytes(300000, 1)},
      {"Premiere Pro/Rough cut.xml", "<xmeml/>"},
      {"AV script.txt", ""},
      {"Transcript – café.txt", RandomBytes(1 << 20, 2) + std::string(1 << 20, 'T')},
  };
}

void WriteTree(const fs::path& dir, const std::map<std::string, std::string>& tree) {
  for (const auto& [name, data] : tree) test::WriteFile(dir / fs::path(std::u8string(name.begin(), name.end())), data);
}

std::vector<std::string> Names(const std::map<std::string, std::string>& tree) {
  std::vector<std::string> v;
  for (const auto& [name, _] : tree) v.push_back(name);
  return v;
}

Result<platform::ProcessResult> RunTool(const fs::path& dir, std::string program, std::vector<std::string> args) {
  platform::ProcessOptions o;
  o.Program = platform::FindOnSearchPath(program);
  o.Args = std::move(args);
  o.WorkDir = dir;
  return platform::RunProcess({}, o);
}

// The files of a zip in directory order, folders left out.
std::vector<std::string> ZipOrder(const fs::path& zip) {
  // With -1 zipinfo prints one name a line. Folder names end in "/" and are dropped below.
  auto r = RunTool(zip.parent_path(), "zipinfo", {"-1", zip.string()});
  EXPECT_TRUE(r.Ok() && r->ExitCode == 0);
  std::vector<std::string> names;
  std::size_t start = 0;
  const std::string& out = r->Stdout;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    if (!line.empty() && line.back() != '/') names.push_back(line);
    start = end + 1;
  }
  return names;
}

// The list has to follow the archive's directory order, so it is compared unsorted with ZipOrder
// first; a sorted copy is then held against Names. The ASSERT ends this function alone and not the
// calling test.
void ExpectUnpackedIdentically(const fs::path& zip, const fs::path& dest, const std::map<std::string, std::string>& tree) {
  Extraction got = ExtractResult(zip, dest);
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(Relative(got.Files, dest), ZipOrder(zip));
  std::vector<std::string> written = Relative(got.Files, dest);
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, Names(tree));
  for (const auto& [name, data] : tree) {
    EXPECT_TRUE(ReadFile(dest / fs::path(std::u8string(name.begin(), name.end()))) == data) << name;
  }
}

struct InfoZipCase {
  std::string Label;
  std::vector<std::string> Flags;
  bool Streamed;
};

class InfoZip : public ::testing::TestWithParam<InfoZipCase> {};

TEST_P(InfoZip, UnpacksByteIdentical) {
  if (platform::FindOnSearchPath("zip").empty()) GTEST_SKIP() << "no zip command";
  Sandbox s;
  fs::path src = s.Root / "src";
  auto tree = SampleTree();
  WriteTree(src, tree);
  std::vector<std::string> args = GetParam().Flags;
  args.push_back("-q");
  args.push_back("-r");
  if (GetParam().Streamed) {
    // Written to a pipe, zip can't seek back and puts data descriptors after
    // each entry.
    args.push_back("-");
    args.push_back(".");
    auto r = RunTool(src, "zip", args);
    ASSERT_TRUE(r.Ok() && r->ExitCode == 0) << (r.Ok() ? r->StderrTail : r.Err().Message());
    test::WriteFile(s.Zip, r->Stdout);
  } else {
    args.push_back(s.Zip.string());
    args.push_back(".");
    auto r = RunTool(src, "zip", args);
    ASSERT_TRUE(r.Ok() && r->ExitCode == 0) << (r.Ok() ? r->StderrTail : r.Err().Message());
  }
  ExpectUnpackedIdentically(s.Zip, s.Dest, tree);
}

// -fz makes zip use ZIP64 fields even for small files, and -0 stores without compressing. The
// label becomes part of the test name, so it must keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Packages, InfoZip,
                         ::testing::Values(InfoZipCase{"Plain", {}, false},
                                           InfoZipCase{"Streamed", {}, true},
                                           InfoZipCase{"Zip64", {"-fz"}, false},
                                           InfoZipCase{"Stored", {"-0"}, false}),
                         [](const auto& info) { return info.param.Label; });

TEST(Extract, CraftedDescriptorsAndZip64UnpackByteIdentical) {
  Sandbox s;
  auto tree = SampleTree();
  std::vector<CraftEntry> entries;
  int i = 0;
  for (const auto& [name, data] : tree) {
    CraftEntry e = File(name, data);
    // Bit 0x8 announces a data descriptor after the entry. In map order i runs from 0 to 4:
    // descriptors on 1 and 3, ZIP64 on 1, 2 and 4, no compression on 2, no Unix mode on 4. So
    // entry 1 has a descriptor with ZIP64 and entry 3 one without, and the two differ in the width
    // of their sizes.
    e.Flags = 0x800 | ((i % 2) ? 0x8 : 0);  // UTF-8 names
    e.Zip64 = i % 3 != 0;
    e.Deflate = i != 2;
    if (i == 4) e.UnixMode.reset();  // made on DOS
    entries.push_back(e);
    ++i;
  }
  test::WriteCraftedZip(s.Zip, entries);
  ExpectUnpackedIdentically(s.Zip, s.Dest, tree);
}

// The umask is set first because the expected modes depend on it: 0777 without 022 gives 0755 for
// folders, and 0666 gives 0644 for files.
TEST(Extract, ModesAndAbsolutePathsForARelativeDestination) {
  ::umask(022);
  Sandbox s;
  test::WriteCraftedZip(s.Zip, {File("sub/dir/f.txt", "f"), Keep()});
  fs::path relative = fs::relative(s.Dest, fs::current_path());
  ASSERT_TRUE(relative.is_relative());
  Extraction got = ExtractResult(s.Zip, relative);
  ASSERT_FALSE(got.Err) << got.Err.Message();
  ASSERT_EQ(got.Files.size(), 2u);
  // Paths compare part by part as text, so a ".." left over from the relative destination would
  // fail here.
  EXPECT_EQ(got.Files[0], s.Dest / "sub" / "dir" / "f.txt");
  EXPECT_EQ(got.Files[1], s.Dest / "keep.txt");
  auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::all); };
  EXPECT_EQ(mode(s.Dest), 0755u);
  EXPECT_EQ(mode(s.Dest.parent_path()), 0755u);
  EXPECT_EQ(mode(s.Dest / "sub" / "dir"), 0755u);
  EXPECT_EQ(mode(got.Files[0]), 0644u);
  EXPECT_EQ(mode(got.Files[1]), 0644u);
}

TEST(Extract, ExistingFileIsReplacedAndUnpackingAgainWorks) {
  Sandbox s;
  // The old file has 27 bytes and the new one 4, so an overwrite that kept the old length would
  // show. The second round replaces a file that the unpacking itself made.
  test::WriteFile(s.Dest / "keep.txt", "an older and longer content");
  fs::permissions(s.Dest / "keep.txt", fs::perms::owner_read | fs::perms::owner_write);
  test::WriteCraftedZip(s.Zip, {Keep()});
  for (int round = 0; round < 2; ++round) {
    Extraction got = ExtractResult(s.Zip, s.Dest);
    ASSERT_FALSE(got.Err) << got.Err.Message();
    EXPECT_EQ(ReadFile(s.Dest / "keep.txt"), "kept");
  }
}

}  // namespace
}  // namespace torvan
