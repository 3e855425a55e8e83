// The numbers a saved timeline holds, read back the way an editor reads them:
// every time of an FCPXML file as an exact fraction of a second, and every
// frame count, rate and timecode of an XML interchange (xmeml) file, with the
// AV script's rows beside them. Tests compare these with tables and with each
// other, never whole files.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>

#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "demo/camera.h"

namespace torvan::test {

// A small tree of an XML document: elements with their attributes and text.
struct XNode {
  std::string Name;
  std::map<std::string, std::string> Attributes;
  std::string Text;
  std::vector<std::unique_ptr<XNode>> Children;

  const XNode* Child(const std::string& name) const {
    for (const auto& c : Children) {
      if (c->Name == name) return c.get();
    }
    return nullptr;
  }
  std::vector<const XNode*> All(const std::string& name) const {
    std::vector<const XNode*> out;
    for (const auto& c : Children) {
      if (c->Name == name) out.push_back(c.get());
    }
    return out;
  }
  // The text of the child at `path` ("rate/timebase"); empty when missing.
  std::string At(const std::string& path) const {
    const XNode* n = this;
    std::size_t pos = 0;
    while (n && pos <= path.size()) {
      std::size_t slash = path.find('/', pos);
      if (slash == std::string::npos) slash = path.size();
      n = n->Child(path.substr(pos, slash - pos));
      pos = slash + 1;
    }
    return n ? n->Text : std::string();
  }
  int64_t Number(const std::string& path) const {
    const std::string t = At(path);
    return t.empty() ? -1 : std::stoll(t);
  }
  std::string Attr(const std::string& name) const {
    auto it = Attributes.find(name);
    return it == Attributes.end() ? std::string() : it->second;
  }
};

struct XDoc {
  std::unique_ptr<XNode> Root;
  std::string Error;  // the parser's, when it is not well-formed
};

inline XDoc ParseXML(const std::string& xml) {
  XDoc doc;
  QXmlStreamReader r(QByteArray::fromStdString(xml));
  std::vector<XNode*> stack;
  while (!r.atEnd()) {
    r.readNext();
    if (r.isStartElement()) {
      auto node = std::make_unique<XNode>();
      node->Name = r.name().toString().toStdString();
      for (const auto& a : r.attributes()) {
        node->Attributes[a.name().toString().toStdString()] = a.value().toString().toStdString();
      }
      XNode* raw = node.get();
      if (stack.empty()) {
        doc.Root = std::move(node);
      } else {
        stack.back()->Children.push_back(std::move(node));
      }
      stack.push_back(raw);
    } else if (r.isEndElement()) {
      stack.pop_back();
    } else if (r.isCharacters() && !stack.empty()) {
      stack.back()->Text += r.text().toString().trimmed().toStdString();
    }
  }
  if (r.hasError()) doc.Error = r.errorString().toStdString();
  return doc;
}

// A time as a fraction of a second, always in lowest terms.
struct Fraction {
  int64_t Num = 0;
  int64_t Den = 1;
  friend bool operator==(const Fraction&, const Fraction&) = default;
};

inline Fraction Reduced(int64_t num, int64_t den) {
  const int64_t g = std::gcd(num, den);
  return g ? Fraction{num / g, den / g} : Fraction{0, 1};
}

// "0s", "3s", "1001/30000s"; {-1, 1} when it is none of these.
inline Fraction ReadTime(const std::string& text) {
  if (text.size() < 2 || text.back() != 's') return {-1, 1};
  const std::string body = text.substr(0, text.size() - 1);
  const auto slash = body.find('/');
  try {
    if (slash == std::string::npos) return Reduced(std::stoll(body), 1);
    return Reduced(std::stoll(body.substr(0, slash)), std::stoll(body.substr(slash + 1)));
  } catch (const std::exception&) {
    return {-1, 1};
  }
}

inline Fraction Plus(Fraction a, Fraction b) { return Reduced(a.Num * b.Den + b.Num * a.Den, a.Den * b.Den); }
inline bool Before(Fraction a, Fraction b) { return a.Num * b.Den < b.Num * a.Den; }

// The whole frames that `t` makes at frames of `frame` seconds; -1 when it
// is not a whole number of them.
inline int64_t FramesOf(Fraction t, Fraction frame) {
  const int64_t top = t.Num * frame.Den;
  const int64_t bottom = t.Den * frame.Num;
  return bottom != 0 && top % bottom == 0 ? top / bottom : -1;
}

// The frames nearest to `t` at frames of `frame` seconds (halves up), and the
// whole frames that fit in it.
inline int64_t NearestFrames(Fraction t, Fraction frame) {
  const int64_t top = t.Num * frame.Den;
  const int64_t bottom = t.Den * frame.Num;
  return bottom > 0 ? (2 * top + bottom) / (2 * bottom) : -1;
}
inline int64_t WholeFrames(Fraction t, Fraction frame) {
  const int64_t bottom = t.Den * frame.Num;
  return bottom > 0 ? t.Num * frame.Den / bottom : -1;
}
inline Fraction Minus(Fraction a, Fraction b) { return Plus(a, {-b.Num, b.Den}); }
inline Fraction Times(int64_t n, Fraction f) { return Reduced(n * f.Num, f.Den); }

// The length of one frame at an xmeml rate: 1/25, or 1001/30000 for NTSC 30.
inline Fraction XmemlFrame(int64_t timebase, bool ntsc) {
  return ntsc ? Reduced(1001, timebase * 1000) : Reduced(1, timebase);
}

// ---- FCPXML ------------------------------------------------------------------

struct FcpAsset {
  std::string Name;
  Fraction Frame;  // its format's frame duration
  Fraction Start;
  Fraction Duration;
  std::string AudioRate;
  std::string AudioChannels;
};

struct FcpClip {
  std::string Asset;  // the asset's id
  Fraction Offset;
  Fraction Start;
  Fraction Duration;
  std::string TcFormat;
};

struct Fcp {
  std::string Version;
  Fraction Frame;  // the sequence's frame duration
  Fraction Duration;
  std::string TcFormat;
  std::map<std::string, FcpAsset> Assets;  // by id
  std::vector<FcpClip> Clips;              // the spine, in order
  std::string Error;
};

inline Fcp ReadFcp(const std::string& xml) {
  Fcp out;
  XDoc doc = ParseXML(xml);
  out.Error = doc.Error;
  if (!doc.Root) return out;
  out.Version = doc.Root->Attr("version");
  std::map<std::string, Fraction> formats;
  const XNode* resources = doc.Root->Child("resources");
  if (resources) {
    for (const XNode* f : resources->All("format")) formats[f->Attr("id")] = ReadTime(f->Attr("frameDuration"));
    for (const XNode* a : resources->All("asset")) {
      out.Assets[a->Attr("id")] = {a->Attr("name"),         formats[a->Attr("format")], ReadTime(a->Attr("start")),
                                   ReadTime(a->Attr("duration")), a->Attr("audioRate"), a->Attr("audioChannels")};
    }
  }
  const XNode* lib = doc.Root->Child("library");
  const XNode* event = lib ? lib->Child("event") : nullptr;
  const XNode* project = event ? event->Child("project") : nullptr;
  const XNode* sequence = project ? project->Child("sequence") : nullptr;
  if (!sequence) return out;
  out.Frame = formats[sequence->Attr("format")];
  out.Duration = ReadTime(sequence->Attr("duration"));
  out.TcFormat = sequence->Attr("tcFormat");
  if (const XNode* spine = sequence->Child("spine")) {
    for (const auto& c : spine->Children) {
      out.Clips.push_back({c->Attr("ref"), ReadTime(c->Attr("offset")), ReadTime(c->Attr("start")),
                           ReadTime(c->Attr("duration")), c->Attr("tcFormat")});
    }
  }
  return out;
}

// ---- xmeml -----------------------------------------------------------------------

struct XmFile {
  std::string Name;
  int64_t Timebase = 0;
  bool Ntsc = false;
  int64_t Duration = 0;
  std::string Timecode;  // the string
  int64_t TimecodeFrame = 0;
  std::string DisplayFormat;
  int64_t SampleRate = 0;
  int64_t Channels = 0;
};

struct XmLink {
  std::string Ref;
  std::string MediaType;
  int64_t Track = 0;
  int64_t ClipIndex = 0;
};

struct XmItem {
  std::string ID;
  std::string File;  // the file's id
  int64_t Timebase = 0;
  bool Ntsc = false;
  int64_t Duration = 0;
  int64_t Start = 0, End = 0, In = 0, Out = 0;
  int64_t SourceTrack = 0;  // sound items: the channel
  std::vector<XmLink> Links;
};

struct XmTrack {
  std::map<std::string, std::string> Attributes;
  std::vector<XmItem> Items;
  std::string Enabled, Locked;
  int64_t OutputChannel = 0;
};

struct Xm {
  int64_t Duration = 0;
  int64_t Timebase = 0;
  bool Ntsc = false;
  std::string Timecode;
  std::string DisplayFormat;
  std::vector<XmTrack> Video, Audio;
  std::map<std::string, XmFile> Files;  // by id, from the item that describes each
  int64_t SampleRate = 0;               // of the sequence's sound
  int64_t OutputGroups = 0;
  std::string Error;
};

inline Xm ReadXm(const std::string& xml) {
  Xm out;
  XDoc doc = ParseXML(xml);
  out.Error = doc.Error;
  const XNode* seq = doc.Root ? doc.Root->Child("sequence") : nullptr;
  if (!seq) return out;
  out.Duration = seq->Number("duration");
  out.Timebase = seq->Number("rate/timebase");
  out.Ntsc = seq->At("rate/ntsc") == "TRUE";
  out.Timecode = seq->At("timecode/string");
  out.DisplayFormat = seq->At("timecode/displayformat");
  const XNode* media = seq->Child("media");
  if (!media) return out;
  auto tracks = [&](const XNode* kind, std::vector<XmTrack>& into) {
    if (!kind) return;
    for (const XNode* t : kind->All("track")) {
      XmTrack track;
      track.Attributes = t->Attributes;
      track.Enabled = t->At("enabled");
      track.Locked = t->At("locked");
      track.OutputChannel = t->Number("outputchannelindex");
      for (const XNode* c : t->All("clipitem")) {
        XmItem item;
        item.ID = c->Attr("id");
        item.Timebase = c->Number("rate/timebase");
        item.Ntsc = c->At("rate/ntsc") == "TRUE";
        item.Duration = c->Number("duration");
        item.Start = c->Number("start");
        item.End = c->Number("end");
        item.In = c->Number("in");
        item.Out = c->Number("out");
        item.SourceTrack = c->Number("sourcetrack/trackindex");
        if (const XNode* f = c->Child("file")) {
          item.File = f->Attr("id");
          if (f->Child("name")) {
            XmFile file;
            file.Name = f->At("name");
            file.Timebase = f->Number("rate/timebase");
            file.Ntsc = f->At("rate/ntsc") == "TRUE";
            file.Duration = f->Number("duration");
            file.Timecode = f->At("timecode/string");
            file.TimecodeFrame = f->Number("timecode/frame");
            file.DisplayFormat = f->At("timecode/displayformat");
            file.SampleRate = f->Number("media/audio/samplecharacteristics/samplerate");
            file.Channels = f->Number("media/audio/channelcount");
            out.Files[item.File] = file;
          }
        }
        for (const XNode* l : c->All("link")) {
          item.Links.push_back({l->At("linkclipref"), l->At("mediatype"), l->Number("trackindex"),
                                l->Number("clipindex")});
        }
        track.Items.push_back(std::move(item));
      }
      into.push_back(std::move(track));
    }
  };
  tracks(media->Child("video"), out.Video);
  if (const XNode* audio = media->Child("audio")) {
    tracks(audio, out.Audio);
    out.SampleRate = audio->Number("format/samplecharacteristics/samplerate");
    if (const XNode* outputs = audio->Child("outputs")) out.OutputGroups = int64_t(outputs->All("group").size());
  }
  return out;
}

// ---- AV script -------------------------------------------------------------------

struct ScriptRow {
  std::string Clip, TimecodeIn, TimecodeOut;
};

// The rows after the heading: the clip's name and the two timecodes.
inline std::vector<ScriptRow> ReadScript(const std::string& csv) {
  std::vector<ScriptRow> rows;
  std::size_t pos = csv.find("\r\n");
  while (pos != std::string::npos && pos + 2 < csv.size()) {
    const std::size_t start = pos + 2;
    pos = csv.find("\r\n", start);
    const std::string line = csv.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    // Shot,"Clip","Card",in,out,"Heard": the clip and card are quoted.
    std::vector<std::string> fields;
    std::string cur;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char ch = line[i];
      if (quoted) {
        if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
          cur += '"';
          ++i;
        } else if (ch == '"') {
          quoted = false;
        } else {
          cur += ch;
        }
      } else if (ch == '"') {
        quoted = true;
      } else if (ch == ',') {
        fields.push_back(cur);
        cur.clear();
      } else {
        cur += ch;
      }
    }
    fields.push_back(cur);
    if (fields.size() >= 5) rows.push_back({fields[1], fields[3], fields[4]});
  }
  return rows;
}

// ---- What every package must hold ------------------------------------------------

// The rules every saved package keeps, whatever its clips: a gap-free spine
// on whole sequence frames; each shot on whole frames of its own clip, inside
// the clip's picture; the same shots, at the same places, in the xmeml and
// the AV script, each with its sound linked to its picture.
inline void ExpectFrameExact(const Fcp& fcp, const Xm& xm, const std::vector<ScriptRow>& script) {
  EXPECT_EQ(fcp.Error, "");
  EXPECT_EQ(xm.Error, "");
  ASSERT_FALSE(fcp.Clips.empty());
  Fraction at{0, 1};
  for (std::size_t i = 0; i < fcp.Clips.size(); ++i) {
    SCOPED_TRACE("shot " + std::to_string(i + 1));
    const FcpClip& c = fcp.Clips[i];
    ASSERT_EQ(fcp.Assets.count(c.Asset), 1u);
    const FcpAsset& a = fcp.Assets.at(c.Asset);
    EXPECT_EQ(c.Offset, at) << "the spine has no gap";
    EXPECT_GT(FramesOf(c.Duration, fcp.Frame), 0) << "whole sequence frames";
    EXPECT_GE(FramesOf(a.Start, a.Frame), 0) << "the asset starts on a frame";
    EXPECT_GT(FramesOf(a.Duration, a.Frame), 0) << "the asset lasts whole frames";
    const int64_t in = FramesOf(c.Start, a.Frame) - FramesOf(a.Start, a.Frame);
    EXPECT_GE(FramesOf(c.Start, a.Frame), 0) << "the shot starts on a frame of its clip";
    EXPECT_GE(in, 0) << "the shot starts within its clip";
    EXPECT_FALSE(Before(Plus(a.Start, a.Duration), Plus(c.Start, c.Duration))) << "the shot ends within the picture";
    at = Plus(at, c.Duration);

    ASSERT_FALSE(xm.Video.empty());
    ASSERT_LT(i, xm.Video[0].Items.size());
    const XmItem& v = xm.Video[0].Items[i];
    EXPECT_EQ(v.Start, FramesOf(c.Offset, fcp.Frame)) << "the same place in both files";
    EXPECT_EQ(v.End - v.Start, FramesOf(c.Duration, fcp.Frame)) << "the same length in both files";
    // An editor reads an item's in and out on the sequence's frames.
    EXPECT_EQ(v.Timebase, xm.Timebase) << "the item on the sequence's frames";
    EXPECT_EQ(v.Ntsc, xm.Ntsc) << "the item on the sequence's frames";
    EXPECT_EQ(v.Out - v.In, v.End - v.Start) << "as much media as the item takes in the sequence";
    EXPECT_EQ(v.In, NearestFrames(Minus(c.Start, a.Start), fcp.Frame)) << "the same in-point in both files";
    EXPECT_GT(v.Out, v.In);
    ASSERT_EQ(xm.Files.count(v.File), 1u);
    const XmFile& file = xm.Files.at(v.File);
    EXPECT_EQ(XmemlFrame(file.Timebase, file.Ntsc), a.Frame) << "the file at its own rate";
    EXPECT_EQ(file.Duration, FramesOf(a.Duration, a.Frame)) << "the same picture length";
    const int64_t picture = WholeFrames(Times(file.Duration, a.Frame), fcp.Frame);
    EXPECT_EQ(v.Duration, picture) << "the picture's whole sequence frames";
    EXPECT_LE(v.Out, picture) << "the out-point within the picture";
    // The AV script names the clip's frames where the shot starts and the
    // one nearest to where it ends.
    if (i < script.size()) {
      const demo::Rate rate{a.Frame.Den, a.Frame.Num};
      const bool df = file.DisplayFormat == "DF";
      EXPECT_EQ(script[i].TimecodeIn, demo::FormatTimecode(FramesOf(c.Start, a.Frame), rate, df))
          << "the script's in-point is the timelines'";
      EXPECT_EQ(script[i].TimecodeOut, demo::FormatTimecode(NearestFrames(Plus(c.Start, c.Duration), a.Frame), rate, df))
          << "the script's out-point is the timelines'";
    }
    for (const XmLink& l : v.Links) {
      bool found = false;
      for (const XmTrack& t : l.MediaType == "video" ? xm.Video : xm.Audio) {
        for (const XmItem& other : t.Items) found = found || (other.ID == l.Ref && other.In == v.In && other.Out == v.Out);
      }
      EXPECT_TRUE(found) << "a link names an item of the same span: " << l.Ref;
    }
  }
  EXPECT_EQ(fcp.Duration, at);
  EXPECT_EQ(xm.Duration, FramesOf(at, fcp.Frame));
  EXPECT_EQ(script.size(), fcp.Clips.size());
  for (const auto& t : xm.Video) EXPECT_EQ(t.Enabled + t.Locked, "TRUEFALSE");
  for (const auto& t : xm.Audio) EXPECT_EQ(t.Enabled + t.Locked, "TRUEFALSE");
}

}  // namespace torvan::test
