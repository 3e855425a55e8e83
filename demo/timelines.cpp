/*
 * Turns a film's shots into edit timelines as text: two FCPXML variants, an xmeml sequence and a
 * CSV script. The writers call LayOut first, which converts times in seconds to whole frames and
 * drops shots with no picture left; they then only format its placements, so they agree on the
 * frames. Positions in a clip are counted at the clip's own rate and positions in the sequence at
 * the rate of the first placed shot, with Scale converting between the two.
 */
#include "demo/timelines.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>

namespace torvan::demo {
namespace {

// round(n * a / b) for n >= 0 and a, b > 0, halves up (or, with `down`, the
// whole part).
int64_t Scale(int64_t n, int64_t a, int64_t b, bool down = false) {
  // Removing the common factor keeps the products small. From 25 to 30 frames per second, 30/25
  // becomes 6/5: 3 frames give (18 + 2) / 5 = 4, or 18 / 5 = 3 with `down`.
  const int64_t g = std::gcd(a, b);
  a /= g;
  b /= g;
  // Tests by division whether n * a + b would pass the 64-bit range, since the product itself
  // would overflow. Such values go through floating point, which may round the last digits.
  if (n > 0 && a > (std::numeric_limits<int64_t>::max() - b) / n) {
    const long double exact = static_cast<long double>(n) * a / b;
    return static_cast<int64_t>(down ? std::floor(exact) : std::floor(exact + 0.5L));
  }
  return (n * a + (down ? 0 : b / 2)) / b;
}

// Frames of `r` nearest to `seconds` (0 for none or a negative time).
int64_t Frames(double seconds, const Rate& r) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  const double frames = seconds * r.FPS();
  // The limit keeps llround within its result's range. A time beyond it counts as 0, so LayOut
  // shrinks a shot with such an out-point to one frame.
  return frames < 1e15 ? static_cast<int64_t>(std::llround(frames)) : 0;
}

// A time of `frames` at `r` as an FCPXML rational: "0s", "3s" or "1001/30000s".
std::string RationalTime(int64_t frames, const Rate& r) {
  // A frame lasts Den / Num seconds. At 25/1, 75 frames give "3s" while 60 give "60/25s": the
  // fraction is not reduced.
  const int64_t top = frames * r.Den;
  if (top % r.Num == 0) return std::to_string(top / r.Num) + "s";
  return std::to_string(top) + "/" + std::to_string(r.Num) + "s";
}

std::string FrameDuration(const Rate& r) {
  return r.Num % r.Den == 0 ? "1/" + std::to_string(r.Num / r.Den) + "s"
                            : std::to_string(r.Den) + "/" + std::to_string(r.Num) + "s";
}

// Cuts at the last dot, so "A001.take2.mov" becomes "A001.take2". A name whose only dot comes
// first stays whole rather than becoming empty.
std::string Stem(const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  return dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
}

int64_t Or(int64_t v, int64_t fallback) { return v > 0 ? v : fallback; }

// The clip's sound rate; 48 kHz when the file didn't say.
int64_t AudioRate(const Camera& c) { return Or(c.AudioRate, 48000); }

// The clips the shots use, in order of first use.
std::vector<std::size_t> UsedClips(const Layout& layout) {
  std::vector<std::size_t> used;
  for (const Placement& p : layout.Shots) {
    if (std::find(used.begin(), used.end(), p.Clip) == used.end()) used.push_back(p.Clip);
  }
  return used;
}

// The clip's whole picture in frames of the sequence's rate, rounded down so
// that the last one still shows a picture.
int64_t SequenceFrames(const Camera& c, const Rate& seq) {
  const Rate r = RateOf(c);
  // With 101 frames at 25 and a sequence at 30 this is 121.2, cut to 121. LayOut bounds placements
  // by the same figure, so an xmeml item's out never passes its duration.
  return Scale(PictureFrames(c), seq.Num * r.Den, seq.Den * r.Num, true);
}

// The fallback is static because a reference is returned; otherwise the result lives only as long
// as `film`.
const Camera& SequenceShape(const Film& film, const Layout& layout) {
  static const Camera none{};
  return layout.Shots.empty() ? none : film.Clips[layout.Shots.front().Clip];
}

// Resources come before the spine, which refers to assets by the ids handed out here. `mediaRep`
// changes only the version number and how an asset names its media file.
std::string FCPXML(const Film& film, bool mediaRep) {
  const Layout layout = LayOut(film);
  const Rate seq = layout.Sequence;
  const Camera& shape = SequenceShape(film, layout);
  std::string x;
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n";
  x += std::string("<fcpxml version=\"") + (mediaRep ? "1.10" : "1.8") + "\">\n  <resources>\n";
  x += "    <format id=\"r1\" frameDuration=\"" + FrameDuration(seq) + "\" width=\"" +
       std::to_string(Or(shape.Width, 1920)) + "\" height=\"" + std::to_string(Or(shape.Height, 1080)) + "\"/>\n";
  std::map<std::size_t, std::string> assetOf;
  int n = 1;
  // Each used clip takes two ids after the sequence's r1: the first gets r2 for its format and r3
  // for its asset, the second r4 and r5. Shots that share a clip find its one asset through
  // assetOf.
  for (std::size_t i : UsedClips(layout)) {
    const Camera& c = film.Clips[i];
    const Rate r = RateOf(c);
    const std::string format = "r" + std::to_string(++n);
    const std::string asset = "r" + std::to_string(++n);
    assetOf[i] = asset;
    x += "    <format id=\"" + format + "\" frameDuration=\"" + FrameDuration(r) + "\" width=\"" +
         std::to_string(Or(c.Width, 1920)) + "\" height=\"" + std::to_string(Or(c.Height, 1080)) + "\"/>\n";
    x += "    <asset id=\"" + asset + "\" name=\"" + XMLEscape(Stem(c.FileName)) + "\" uid=\"" +
         XMLEscape(c.SourceID) + "\" start=\"" + RationalTime(TimecodeFrames(c.Timecode, r), r) +
         "\" duration=\"" + RationalTime(PictureFrames(c), r) + "\" hasVideo=\"1\" format=\"" + format + "\"";
    if (c.AudioChannels > 0) {
      x += " hasAudio=\"1\" audioSources=\"1\" audioChannels=\"" + std::to_string(c.AudioChannels) +
           "\" audioRate=\"" + std::to_string(AudioRate(c)) + "\"";
    }
    if (mediaRep) {
      x += ">\n      <media-rep kind=\"original-media\" src=\"" + XMLEscape(FileURL(c.Path)) + "\"/>\n    </asset>\n";
    } else {
      x += " src=\"" + XMLEscape(FileURL(c.Path)) + "\"/>\n";
    }
  }
  x += "  </resources>\n  <library>\n    <event name=\"Torvan Dedud Cut\">\n";
  x += "      <project name=\"" + XMLEscape(film.Title) + "\">\n";
  x += "        <sequence format=\"r1\" duration=\"" + RationalTime(layout.Duration, seq) +
       "\" tcStart=\"0s\" tcFormat=\"" + (layout.DropFrame ? "DF" : "NDF") +
       "\" audioLayout=\"stereo\" audioRate=\"48k\">\n          <spine>\n";
  for (const Placement& p : layout.Shots) {
    const Camera& c = film.Clips[p.Clip];
    const Rate r = RateOf(c);
    // Offset and duration are in sequence time, but start is on the clip's clock, which begins at
    // its timecode as the asset's start does. With a timecode of 90000 frames at 25/1 and In at
    // 60, start is "90060/25s".
    x += "            <asset-clip ref=\"" + assetOf[p.Clip] + "\" name=\"" + XMLEscape(Stem(c.FileName)) +
         "\" offset=\"" + RationalTime(p.At, seq) + "\" start=\"" +
         RationalTime(TimecodeFrames(c.Timecode, r) + p.In, r) + "\" duration=\"" + RationalTime(p.Length, seq) +
         "\" tcFormat=\"" + (DropFrame(c.Timecode, r) ? "DF" : "NDF") + "\"/>\n";
  }
  x += "          </spine>\n        </sequence>\n      </project>\n    </event>\n  </library>\n</fcpxml>\n";
  return x;
}

// xmeml has no fractional rates: a whole timebase goes with an ntsc flag that slows it by
// 1000/1001. A denominator of 1001 sets the flag.
std::string XmemlRate(const Rate& r, const std::string& indent) {
  return indent + "<rate><timebase>" + std::to_string(r.Base()) + "</timebase><ntsc>" +
         (r.Den == 1001 ? "TRUE" : "FALSE") + "</ntsc></rate>\n";
}

std::string XmemlTimecode(int64_t frames, const Rate& r, bool dropFrame, const std::string& indent) {
  // Settled before the text and the display format are made, so that the two can't disagree at a
  // rate without drop-frame numbering.
  dropFrame = dropFrame && r.DropsFrames();
  return indent + "<timecode>\n" + XmemlRate(r, indent + "  ") + indent + "  <string>" +
         FormatTimecode(frames, r, dropFrame) + "</string><frame>" + std::to_string(frames) +
         "</frame><displayformat>" + (dropFrame ? "DF" : "NDF") + "</displayformat>\n" + indent + "</timecode>\n";
}

}  // namespace

// Lays each shot directly after the one before. A dropped shot adds nothing to Duration, so it
// leaves no gap, and Placement::Shot keeps the original index for finding the shot's text.
Layout LayOut(const Film& film) {
  Layout out;
  for (std::size_t k = 0; k < film.Shots.size(); ++k) {
    const Shot& s = film.Shots[k];
    if (s.Clip >= film.Clips.size()) continue;
    const Camera& c = film.Clips[s.Clip];
    const Rate r = RateOf(c);
    // Tests the placed shots, not k: if the first shot is dropped, the next one sets the rate
    // instead.
    if (out.Shots.empty()) {
      out.Sequence = r;
      out.DropFrame = DropFrame(c.Timecode, r);
    }
    const Rate& seq = out.Sequence;
    const int64_t picture = PictureFrames(c);
    Placement p;
    p.Clip = s.Clip;
    p.Shot = k;
    p.In = std::min(Frames(s.In, r), picture);
    int64_t planned = std::min(Frames(s.Out, r), picture);
    // An out-point at or before the in-point still gets one frame, unless the in-point is already
    // at the end of the picture; then the next line drops the shot.
    if (planned <= p.In) planned = std::min(p.In + 1, picture);
    if (planned <= p.In) continue;
    // Sequence frames per clip frame: (seq.Num / seq.Den) / (r.Num / r.Den).
    const int64_t a = seq.Num * r.Den;
    const int64_t b = seq.Den * r.Num;
    p.SequenceIn = Scale(p.In, a, b);
    // The room left in the picture, counted from the in-point on the clip's
    // frames (as FCPXML places it) and on the sequence's (as xmeml does).
    const int64_t room = std::min(Scale(picture - p.In, a, b, true), Scale(picture, a, b, true) - p.SequenceIn);
    p.Length = std::min(std::max<int64_t>(1, Scale(planned - p.In, a, b)), room);
    // Happens when the sequence is slower than the clip: from 50 to 25, an in-point on the last of
    // 100 frames leaves half a sequence frame, cut to 0.
    if (p.Length < 1) continue;
    // Converted back from the final length, not taken from the plan. In the example above, a shot
    // planned to frame 101 gets 118 sequence frames, about 98.3 clip frames, so Out is 100.
    p.Out = std::min(p.In + std::max<int64_t>(1, Scale(p.Length, b, a)), picture);
    p.At = out.Duration;
    out.Duration += p.Length;
    out.Shots.push_back(p);
  }
  return out;
}

// Works in one pass, so the ampersands it adds are not escaped again. Bytes of 0x80 and up, as in
// UTF-8 letters, pass unchanged; the unsigned cast keeps them from counting as control characters.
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
  // Unsigned, because isalnum is undefined for most negative values and the shift below must give
  // an index from 0 to 15.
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

// Track 0 is the pictures and tracks from 1 up are sound, a numbering the helpers below share.
// Item ids and positions are computed, not stored, so links can name items written later.
std::string PremiereTimeline(const Film& film) {
  const Layout layout = LayOut(film);
  const Rate seq = layout.Sequence;
  const Camera& shape = SequenceShape(film, layout);
  // One sound track for each channel of the clip with the most: a stereo
  // clip lies on two mono tracks, its left channel on the first.
  int64_t channels = 0;
  for (const Placement& p : layout.Shots) channels = std::max(channels, film.Clips[p.Clip].AudioChannels);
  // Further channels get no items, though the file element still states the clip's full count.
  channels = std::min<int64_t>(channels, 16);

  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\">\n";
  x += "  <sequence id=\"sequence-1\">\n    <name>" + XMLEscape(film.Title) + "</name>\n";
  x += "    <duration>" + std::to_string(layout.Duration) + "</duration>\n" + XmemlRate(seq, "    ");
  x += XmemlTimecode(0, seq, layout.DropFrame, "    ");
  x += "    <media>\n      <video>\n        <format><samplecharacteristics>\n" + XmemlRate(seq, "          ") +
       "          <width>" + std::to_string(Or(shape.Width, 1920)) + "</width><height>" +
       std::to_string(Or(shape.Height, 1080)) +
       "</height><pixelaspectratio>square</pixelaspectratio>\n        </samplecharacteristics></format>\n";

  // Each item's id and place: the picture of shot k, and its sound on each
  // track that carries one of the clip's channels.
  auto videoID = [](std::size_t k) { return "clipitem-" + std::to_string(k + 1); };
  // Each track has a block of ids as long as the shot list: with 3 shots the pictures are 1 to 3,
  // track 1 is 4 to 6 and track 2 is 7 to 9. A shot without that channel leaves its number unused.
  auto soundID = [&](std::size_t k, int64_t track) {
    return "clipitem-" + std::to_string(layout.Shots.size() * static_cast<std::size_t>(track) + k + 1);
  };
  auto hasSound = [&](std::size_t k, int64_t track) { return film.Clips[layout.Shots[k].Clip].AudioChannels >= track; };
  // 1-based place of shot k's item among the items of its track.
  auto clipIndex = [&](std::size_t k, int64_t track) {
    int64_t index = 0;
    // Shots without the channel put nothing on its track. If three shots have 2, 0 and 2 channels,
    // the third shot's item is third among the pictures but second on track 1.
    for (std::size_t i = 0; i <= k; ++i) index += track == 0 || hasSound(i, track) ? 1 : 0;
    return index;
  };
  // Every item of a shot carries the same list, its own entry included. A shot without sound has a
  // single item and needs no links.
  auto links = [&](std::size_t k, const std::string& indent) {
    if (!hasSound(k, 1)) return std::string();
    std::string l = indent + "<link><linkclipref>" + videoID(k) +
                    "</linkclipref><mediatype>video</mediatype><trackindex>1</trackindex><clipindex>" +
                    std::to_string(clipIndex(k, 0)) + "</clipindex></link>\n";
    for (int64_t t = 1; t <= channels && hasSound(k, t); ++t) {
      l += indent + "<link><linkclipref>" + soundID(k, t) + "</linkclipref><mediatype>audio</mediatype><trackindex>" +
           std::to_string(t) + "</trackindex><clipindex>" + std::to_string(clipIndex(k, t)) +
           "</clipindex><groupindex>1</groupindex></link>\n";
    }
    return l;
  };

  // The first item that uses a file describes it; later ones refer to it.
  std::map<std::size_t, bool> described;
  // Has to be called in the order the text is written, or a bare reference would come before the
  // description. The video track is built first, so files are described there.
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
    f += indent + "  <duration>" + std::to_string(PictureFrames(c)) + "</duration>\n";
    f += XmemlTimecode(TimecodeFrames(c.Timecode, r), r, DropFrame(c.Timecode, r), indent + "  ");
    f += indent + "  <media>\n" + indent + "    <video><samplecharacteristics>\n" + XmemlRate(r, indent + "      ") +
         indent + "      <width>" + std::to_string(Or(c.Width, 1920)) + "</width><height>" +
         std::to_string(Or(c.Height, 1080)) + "</height>\n" + indent + "    </samplecharacteristics></video>\n";
    if (c.AudioChannels > 0) {
      f += indent + "    <audio><samplecharacteristics><depth>16</depth><samplerate>" +
           std::to_string(AudioRate(c)) + "</samplerate></samplecharacteristics><channelcount>" +
           std::to_string(c.AudioChannels) + "</channelcount></audio>\n";
    }
    f += indent + "  </media>\n" + indent + "</file>\n";
    return f;
  };
  // The items of one track: the pictures (track 0) or the sound of one channel.
  auto items = [&](int64_t track) {
    std::string t;
    for (std::size_t k = 0; k < layout.Shots.size(); ++k) {
      // Must skip the same shots as clipIndex, or links would name the wrong items.
      if (track > 0 && !hasSound(k, track)) continue;
      const Placement& p = layout.Shots[k];
      const Camera& c = film.Clips[p.Clip];
      t += "          <clipitem id=\"" + (track == 0 ? videoID(k) : soundID(k, track)) + "\"" +
           (track > 0 ? std::string(" premiereChannelType=\"mono\"") : std::string()) + ">\n";
      t += "            <name>" + XMLEscape(c.FileName) + "</name>\n            <enabled>TRUE</enabled>\n";
      // The item lives on the sequence's frames: its length of media, its
      // rate and its in and out, whatever the file's own rate.
      t += "            <duration>" + std::to_string(SequenceFrames(c, seq)) + "</duration>\n" +
           XmemlRate(seq, "            ");
      t += "            <start>" + std::to_string(p.At) + "</start><end>" + std::to_string(p.At + p.Length) +
           "</end><in>" + std::to_string(p.SequenceIn) + "</in><out>" + std::to_string(p.SequenceIn + p.Length) +
           "</out>\n";
      t += fileElement(p.Clip, "            ");
      if (track > 0) {
        t += "            <sourcetrack><mediatype>audio</mediatype><trackindex>" + std::to_string(track) +
             "</trackindex></sourcetrack>\n";
      }
      t += links(k, "            ");
      t += "          </clipitem>\n";
    }
    return t;
  };
  x += "        <track>\n" + items(0) + "          <enabled>TRUE</enabled>\n          <locked>FALSE</locked>\n" +
       "        </track>\n";
  x += "      </video>\n      <audio>\n        <numOutputChannels>2</numOutputChannels>\n";
  x += "        <format><samplecharacteristics><depth>16</depth><samplerate>48000</samplerate>"
       "</samplecharacteristics></format>\n";
  x += "        <outputs>\n";
  for (int ch = 1; ch <= 2; ++ch) {
    x += "          <group><index>" + std::to_string(ch) +
         "</index><numchannels>1</numchannels><downmix>0</downmix><channel><index>" + std::to_string(ch) +
         "</index></channel></group>\n";
  }
  x += "        </outputs>\n";
  for (int64_t t = 1; t <= channels; ++t) {
    // Two tracks are marked as the halves of one stereo track, with indexes 0 and 1; any other
    // number is written as separate mono tracks.
    std::string attributes = channels == 2 ? " currentExplodedTrackIndex=\"" + std::to_string(t - 1) +
                                                 "\" totalExplodedTrackCount=\"2\" premiereTrackType=\"Stereo\""
                                           : std::string(" premiereTrackType=\"Mono\"");
    // Odd tracks go to output 1 and even ones to output 2, so a third track shares the first one's
    // output.
    x += "        <track" + attributes + ">\n" + items(t) + "          <enabled>TRUE</enabled>\n          <locked>FALSE</locked>\n" +
         "          <outputchannelindex>" + std::to_string((t - 1) % 2 + 1) + "</outputchannelindex>\n        </track>\n";
  }
  x += "      </audio>\n    </media>\n  </sequence>\n</xmeml>\n";
  return x;
}

std::string AVScript(const Film& film) {
  // Quoting every text field lets it hold commas and line breaks; a quote inside is doubled, as
  // CSV requires.
  auto field = [](const std::string& s) {
    std::string out = "\"";
    for (char ch : s) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return out + "\"";
  };
  const Layout layout = LayOut(film);
  std::string csv = "Shot,Clip,Card,Timecode in,Timecode out,Heard\r\n";
  int n = 0;
  for (const Placement& p : layout.Shots) {
    const Camera& c = film.Clips[p.Clip];
    const Rate r = RateOf(c);
    const int64_t tc = TimecodeFrames(c.Timecode, r);
    const bool df = DropFrame(c.Timecode, r);
    // Numbers count placed shots, so they run on without gaps when one was dropped. The out
    // timecode is that of the frame after the last.
    csv += std::to_string(++n) + "," + field(c.FileName) + "," + field(c.CardLabel) + "," +
           FormatTimecode(tc + p.In, r, df) + "," + FormatTimecode(tc + p.Out, r, df) + "," +
           field(film.Shots[p.Shot].Heard) + "\r\n";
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
