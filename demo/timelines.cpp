#include "demo/timelines.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>

namespace torvan::demo {
namespace {

int64_t Frames(double seconds, const Rate& r) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  return static_cast<int64_t>(std::llround(seconds * r.FPS()));
}

// A time of `frames` at `r` as an FCPXML rational: "0s", "3s" or "1001/30000s".
std::string RationalTime(int64_t frames, const Rate& r) {
  const int64_t top = frames * r.Den;
  if (top % r.Num == 0) return std::to_string(top / r.Num) + "s";
  return std::to_string(top) + "/" + std::to_string(r.Num) + "s";
}

std::string FrameDuration(const Rate& r) {
  return r.Num % r.Den == 0 ? "1/" + std::to_string(r.Num / r.Den) + "s"
                            : std::to_string(r.Den) + "/" + std::to_string(r.Num) + "s";
}

std::string Stem(const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  return dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
}

int64_t Or(int64_t v, int64_t fallback) { return v > 0 ? v : fallback; }

// The clips the shots use, in order of first use.
std::vector<std::size_t> UsedClips(const Film& film) {
  std::vector<std::size_t> used;
  for (const Shot& s : film.Shots) {
    if (std::find(used.begin(), used.end(), s.Clip) == used.end()) used.push_back(s.Clip);
  }
  return used;
}

Rate SequenceRate(const Film& film) {
  return film.Shots.empty() ? Rate{} : RateOf(film.Clips[film.Shots.front().Clip]);
}

const Camera& SequenceShape(const Film& film) {
  static const Camera none{};
  return film.Shots.empty() ? none : film.Clips[film.Shots.front().Clip];
}

std::string FCPXML(const Film& film, bool mediaRep) {
  const Rate seq = SequenceRate(film);
  const Camera& shape = SequenceShape(film);
  std::string x;
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n";
  x += std::string("<fcpxml version=\"") + (mediaRep ? "1.10" : "1.8") + "\">\n  <resources>\n";
  x += "    <format id=\"r1\" frameDuration=\"" + FrameDuration(seq) + "\" width=\"" +
       std::to_string(Or(shape.Width, 1920)) + "\" height=\"" + std::to_string(Or(shape.Height, 1080)) + "\"/>\n";
  std::map<std::size_t, std::string> assetOf;
  int n = 1;
  for (std::size_t i : UsedClips(film)) {
    const Camera& c = film.Clips[i];
    const Rate r = RateOf(c);
    const std::string format = "r" + std::to_string(++n);
    const std::string asset = "r" + std::to_string(++n);
    assetOf[i] = asset;
    x += "    <format id=\"" + format + "\" frameDuration=\"" + FrameDuration(r) + "\" width=\"" +
         std::to_string(Or(c.Width, 1920)) + "\" height=\"" + std::to_string(Or(c.Height, 1080)) + "\"/>\n";
    x += "    <asset id=\"" + asset + "\" name=\"" + XMLEscape(Stem(c.FileName)) + "\" uid=\"" +
         XMLEscape(c.SourceID) + "\" start=\"" + RationalTime(TimecodeFrames(c.Timecode, r), r) +
         "\" duration=\"" + RationalTime(Frames(c.Duration, r), r) + "\" hasVideo=\"1\" format=\"" + format + "\"";
    if (c.AudioChannels > 0) {
      x += " hasAudio=\"1\" audioSources=\"1\" audioChannels=\"" + std::to_string(c.AudioChannels) +
           "\" audioRate=\"48000\"";
    }
    if (mediaRep) {
      x += ">\n      <media-rep kind=\"original-media\" src=\"" + XMLEscape(FileURL(c.Path)) + "\"/>\n    </asset>\n";
    } else {
      x += " src=\"" + XMLEscape(FileURL(c.Path)) + "\"/>\n";
    }
  }
  x += "  </resources>\n  <library>\n    <event name=\"Torvan Dedud Cut\">\n";
  x += "      <project name=\"" + XMLEscape(film.Title) + "\">\n";
  std::string spine;
  int64_t offset = 0;
  for (const Shot& s : film.Shots) {
    const Camera& c = film.Clips[s.Clip];
    const Rate r = RateOf(c);
    const int64_t length = std::max<int64_t>(1, Frames(s.Out - s.In, seq));
    const int64_t start = TimecodeFrames(c.Timecode, r) + Frames(s.In, r);
    spine += "            <asset-clip ref=\"" + assetOf[s.Clip] + "\" name=\"" + XMLEscape(Stem(c.FileName)) +
             "\" offset=\"" + RationalTime(offset, seq) + "\" start=\"" + RationalTime(start, r) + "\" duration=\"" +
             RationalTime(length, seq) + "\"/>\n";
    offset += length;
  }
  x += "        <sequence format=\"r1\" duration=\"" + RationalTime(offset, seq) +
       "\" tcStart=\"0s\" tcFormat=\"NDF\" audioLayout=\"stereo\" audioRate=\"48k\">\n          <spine>\n";
  x += spine;
  x += "          </spine>\n        </sequence>\n      </project>\n    </event>\n  </library>\n</fcpxml>\n";
  return x;
}

std::string XmemlRate(const Rate& r, const std::string& indent) {
  return indent + "<rate><timebase>" + std::to_string(r.Base()) + "</timebase><ntsc>" +
         (r.Den == 1001 ? "TRUE" : "FALSE") + "</ntsc></rate>\n";
}

}  // namespace

std::string XMLEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters other than tab, line feed and carriage return
        // can't appear in XML 1.0 at all.
        if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') continue;
        out += ch;
    }
  }
  return out;
}

std::string FileURL(std::string_view path, std::string_view host) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://" + std::string(host);
  for (unsigned char ch : p) {
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~' || ch == '/' || ch == ':') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

std::string FinalCutTimeline(const Film& film) { return FCPXML(film, true); }
std::string ResolveTimeline(const Film& film) { return FCPXML(film, false); }

std::string PremiereTimeline(const Film& film) {
  const Rate seq = SequenceRate(film);
  const Camera& shape = SequenceShape(film);
  int64_t total = 0;
  for (const Shot& s : film.Shots) total += std::max<int64_t>(1, Frames(s.Out - s.In, seq));

  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\">\n";
  x += "  <sequence id=\"sequence-1\">\n    <name>" + XMLEscape(film.Title) + "</name>\n";
  x += "    <duration>" + std::to_string(total) + "</duration>\n" + XmemlRate(seq, "    ");
  x += "    <timecode>\n" + XmemlRate(seq, "      ") +
       "      <string>00:00:00:00</string><frame>0</frame><displayformat>NDF</displayformat>\n    </timecode>\n";
  x += "    <media>\n      <video>\n        <format><samplecharacteristics>\n" + XmemlRate(seq, "          ") +
       "          <width>" + std::to_string(Or(shape.Width, 1920)) + "</width><height>" +
       std::to_string(Or(shape.Height, 1080)) +
       "</height><pixelaspectratio>square</pixelaspectratio>\n        </samplecharacteristics></format>\n";

  // The first item that uses a file describes it; later ones refer to it.
  std::map<std::size_t, bool> described;
  auto fileElement = [&](std::size_t i, const std::string& indent) {
    const std::string id = "file-" + std::to_string(i + 1);
    if (described[i]) return indent + "<file id=\"" + id + "\"/>\n";
    described[i] = true;
    const Camera& c = film.Clips[i];
    const Rate r = RateOf(c);
    std::string f = indent + "<file id=\"" + id + "\">\n";
    f += indent + "  <name>" + XMLEscape(c.FileName) + "</name>\n";
    f += indent + "  <pathurl>" + XMLEscape(FileURL(c.Path, "localhost")) + "</pathurl>\n";
    f += XmemlRate(r, indent + "  ");
    f += indent + "  <duration>" + std::to_string(Frames(c.Duration, r)) + "</duration>\n";
    const int64_t tc = TimecodeFrames(c.Timecode, r);
    f += indent + "  <timecode>\n" + XmemlRate(r, indent + "    ") + indent + "    <string>" +
         FormatTimecode(tc, r) + "</string><frame>" + std::to_string(tc) +
         "</frame><displayformat>NDF</displayformat>\n" + indent + "  </timecode>\n";
    f += indent + "  <media>\n" + indent + "    <video><samplecharacteristics><width>" +
         std::to_string(Or(c.Width, 1920)) + "</width><height>" + std::to_string(Or(c.Height, 1080)) +
         "</height></samplecharacteristics></video>\n";
    if (c.AudioChannels > 0) {
      f += indent + "    <audio><channelcount>" + std::to_string(c.AudioChannels) + "</channelcount></audio>\n";
    }
    f += indent + "  </media>\n" + indent + "</file>\n";
    return f;
  };
  auto track = [&](bool sound) {
    std::string t = "        <track>\n";
    int64_t at = 0;
    int n = 0;
    for (const Shot& s : film.Shots) {
      const Camera& c = film.Clips[s.Clip];
      const int64_t length = std::max<int64_t>(1, Frames(s.Out - s.In, seq));
      const int64_t in = Frames(s.In, seq);
      ++n;
      if (sound && c.AudioChannels <= 0) {
        at += length;
        continue;
      }
      t += "          <clipitem id=\"clipitem-" + std::string(sound ? "a" : "v") + std::to_string(n) + "\">\n";
      t += "            <name>" + XMLEscape(c.FileName) + "</name>\n            <enabled>TRUE</enabled>\n";
      t += "            <duration>" + std::to_string(Frames(c.Duration, seq)) + "</duration>\n" +
           XmemlRate(seq, "            ");
      t += "            <start>" + std::to_string(at) + "</start><end>" + std::to_string(at + length) +
           "</end><in>" + std::to_string(in) + "</in><out>" + std::to_string(in + length) + "</out>\n";
      t += fileElement(s.Clip, "            ");
      if (sound) {
        t += "            <sourcetrack><mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack>\n";
      }
      t += "          </clipitem>\n";
      at += length;
    }
    return t + "        </track>\n";
  };
  x += track(false);
  x += "      </video>\n      <audio>\n";
  x += track(true);
  x += "      </audio>\n    </media>\n  </sequence>\n</xmeml>\n";
  return x;
}

std::string AVScript(const Film& film) {
  auto field = [](const std::string& s) {
    std::string out = "\"";
    for (char ch : s) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return out + "\"";
  };
  std::string csv = "Shot,Clip,Card,Timecode in,Timecode out,Heard\r\n";
  int n = 0;
  for (const Shot& s : film.Shots) {
    const Camera& c = film.Clips[s.Clip];
    const Rate r = RateOf(c);
    const int64_t tc = TimecodeFrames(c.Timecode, r);
    csv += std::to_string(++n) + "," + field(c.FileName) + "," + field(c.CardLabel) + "," +
           FormatTimecode(tc + Frames(s.In, r), r) + "," + FormatTimecode(tc + Frames(s.Out, r), r) + "," +
           field(s.Heard) + "\r\n";
  }
  return csv;
}

std::string TranscriptNote(const Film& film) {
  return "Transcript of \"" + film.Title +
         "\"\n\nThis rough cut was made by the demo inside Torvan Dedud Cut, which makes no transcript: nothing "
         "you filmed left this computer. A real rough cut from Torvan comes with a full transcript of everything "
         "that is said.\n";
}

}  // namespace torvan::demo
