/*
 * Builds a ZIP archive in memory, field by field. CraftZip appends local headers and packed data
 * to one string while collecting the directory records in another, then joins them and adds the
 * end records. Sizes and CRCs can be overridden per entry, but offsets and compressed lengths are
 * the real ones, so a reader still finds the data behind a false claim. WriteCraftedZip saves the
 * same bytes to disk.
 */
#include "support/zip_craft.h"

#include <zlib.h>

#include <fstream>
#include <algorithm>
#include <stdexcept>

namespace torvan::test {
namespace {

// In a 32-bit ZIP field this value means "see the ZIP64 field", so a real value equal to it needs
// ZIP64 too; hence the >= tests below.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;

// ZIP integers are little-endian: the low byte goes first and bits above the 16th are dropped.
// Put32 and Put64 build on this order, so 0x04034b50 comes out as 50 4b 03 04.
void Put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Put64(std::string& out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}

struct Packed {
  std::string Compressed;
  std::uint64_t Size = 0;
  std::uint32_t Crc = 0;
};

// Size and CRC describe the content after repetition and before compression: "ab" repeated 3 times
// gives size 6 and the CRC of "ababab". Overrides are applied later, by CraftZip.
Packed Pack(const CraftEntry& e) {
  Packed p;
  p.Size = static_cast<std::uint64_t>(e.Data.size()) * e.Repeat;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::uint64_t i = 0; i < e.Repeat && !e.Data.empty(); ++i) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(e.Data.data()), static_cast<uInt>(e.Data.size()));
  }
  p.Crc = static_cast<std::uint32_t>(crc);
  if (!e.Deflate) {
    p.Compressed.reserve(p.Size);
    for (std::uint64_t i = 0; i < e.Repeat; ++i) p.Compressed += e.Data;
    return p;
  }
  z_stream z{};
  // The negative window size asks zlib for raw deflate data without its header and checksum, which
  // is what ZIP method 8 holds.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string chunk(1 << 16, '\0');
  auto pump = [&](const std::string& in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    int rc;
    // A full buffer may mean more output is waiting, so go round again. When finishing, go on
    // until zlib reports the end of the stream.
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_out = static_cast<uInt>(chunk.size());
      rc = deflate(&z, flush);
      p.Compressed.append(chunk.data(), chunk.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };
  for (std::uint64_t i = 0; i < e.Repeat; ++i) pump(e.Data, Z_NO_FLUSH);
  // The repeats share one stream, which is closed here with no further input; without this the
  // last block would be missing.
  pump(std::string(), Z_FINISH);
  deflateEnd(&z);
  return p;
}

}  // namespace

std::uint32_t Crc32(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string CraftZip(const std::vector<CraftEntry>& entries) {
  std::string out;
  std::string central;
  struct Meta {
    std::uint64_t Offset, Comp, Size;
    std::uint32_t Crc;
  };
  std::vector<Meta> metas;

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CraftEntry& e = entries[i];
    Meta m{};
    std::uint16_t method = e.Deflate ? 8 : 0;
    if (e.ShareDataOf) {
      // Only earlier entries are in metas, so an index to this entry or a later one throws. The
      // copy brings the earlier entry's claimed values with it, and overrides here change just
      // this directory record.
      m = metas.at(*e.ShareDataOf);
      method = entries.at(*e.ShareDataOf).Deflate ? 8 : 0;
      if (e.DeclaredSize) m.Size = *e.DeclaredSize;
      if (e.Crc) m.Crc = *e.Crc;
    } else {
      Packed p = Pack(e);
      m.Offset = out.size();
      m.Comp = p.Compressed.size();
      m.Size = e.DeclaredSize.value_or(p.Size);
      m.Crc = e.Crc.value_or(p.Crc);
      const bool descriptor = (e.Flags & 0x8) != 0;
      const bool zip64 = e.Zip64 || m.Size >= kMax32 || m.Comp >= kMax32;
      // Local header.
      Put32(out, 0x04034b50);
      Put16(out, zip64 ? 45 : 20);
      Put16(out, e.Flags);
      Put16(out, method);
      Put16(out, 0);       // time
      // Month 1 in bits 5 to 8 and day 1 in the low five bits make 0x21; year 0 stands for 1980.
      Put16(out, 0x21);    // date: 1980-01-01
      Put32(out, descriptor ? 0 : m.Crc);
      Put32(out, descriptor ? 0 : (zip64 ? kMax32 : static_cast<std::uint32_t>(m.Comp)));
      Put32(out, descriptor ? 0 : (zip64 ? kMax32 : static_cast<std::uint32_t>(m.Size)));
      Put16(out, static_cast<std::uint32_t>(e.Name.size()));
      // 2 bytes of id, 2 of length and two 8-byte sizes make 20. The uncompressed size comes
      // first, the reverse of the header's own order.
      Put16(out, zip64 ? 20 : 0);
      out += e.Name;
      if (zip64) {
        Put16(out, 0x0001);
        Put16(out, 16);
        Put64(out, descriptor ? 0 : m.Size);
        Put64(out, descriptor ? 0 : m.Comp);
      }
      out += p.Compressed;
      if (descriptor) {
        Put32(out, 0x08074b50);
        Put32(out, m.Crc);
        if (zip64) {
          Put64(out, m.Comp);
          Put64(out, m.Size);
        } else {
          Put32(out, static_cast<std::uint32_t>(m.Comp));
          Put32(out, static_cast<std::uint32_t>(m.Size));
        }
      }
    }
    // Pushed for shared entries as well, so that indexes into metas and entries stay equal.
    metas.push_back(m);

    // Central directory record.
    const bool big = e.Zip64 || m.Size >= kMax32 || m.Comp >= kMax32 || m.Offset >= kMax32;
    std::string extra;
    if (big) {
      Put16(extra, 0x0001);
      Put16(extra, 24);
      Put64(extra, m.Size);
      Put64(extra, m.Comp);
      Put64(extra, m.Offset);
    }
    Put32(central, 0x02014b50);
    Put16(central, (e.UnixMode ? (3u << 8) : 0u) | 63);
    Put16(central, big ? 45 : 20);
    Put16(central, e.Flags);
    Put16(central, method);
    Put16(central, 0);
    Put16(central, 0x21);
    Put32(central, m.Crc);
    Put32(central, big ? kMax32 : static_cast<std::uint32_t>(m.Comp));
    Put32(central, big ? kMax32 : static_cast<std::uint32_t>(m.Size));
    Put16(central, static_cast<std::uint32_t>(e.Name.size()));
    Put16(central, static_cast<std::uint32_t>(extra.size()));
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    // The mode sits in the upper half: 0100644 is 0x81A4, stored as 0x81A40000.
    Put32(central, e.UnixMode ? (*e.UnixMode << 16) : 0);
    Put32(central, big ? kMax32 : static_cast<std::uint32_t>(m.Offset));
    central += e.Name;
    central += extra;
  }

  const std::uint64_t cdOffset = out.size();
  const std::uint64_t cdSize = central.size();
  out += central;
  bool zip64End = cdOffset >= kMax32 || entries.size() >= 0xFFFF;
  for (const CraftEntry& e : entries) zip64End = zip64End || e.Zip64;
  if (zip64End) {
    const std::uint64_t recordOffset = out.size();
    Put32(out, 0x06064b50);
    // The length of what follows this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    Put64(out, 44);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, entries.size());
    Put64(out, entries.size());
    Put64(out, cdSize);
    Put64(out, cdOffset);
    Put32(out, 0x07064b50);
    Put32(out, 0);
    // The locator leads a reader back to the ZIP64 record, so its offset was taken before the
    // record was written.
    Put64(out, recordOffset);
    Put32(out, 1);
  }
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, zip64End ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  Put16(out, zip64End ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  Put32(out, zip64End ? kMax32 : static_cast<std::uint32_t>(cdSize));
  Put32(out, zip64End ? kMax32 : static_cast<std::uint32_t>(cdOffset));
  Put16(out, 0);
  return out;
}

void WriteCraftedZip(const std::filesystem::path& path, const std::vector<CraftEntry>& entries) {
  std::string bytes = CraftZip(entries);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check covers the open too: writing to a stream that failed to open does nothing and leaves
  // it failed.
  if (!f) throw std::runtime_error("could not write " + path.string());
}

}  // namespace torvan::test
