// The clips a saved timeline points at: every file address in an XML
// document, as local paths.
#pragma once

#include <QString>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <string>
#include <vector>

namespace torvan::test {

struct TimelineFiles {
  std::vector<std::string> Files;  // in document order
  std::string Error;               // the parser's, when it is not well-formed
};

inline TimelineFiles FilesIn(const std::string& xml) {
  TimelineFiles out;
  QXmlStreamReader r(QByteArray::fromStdString(xml));
  auto take = [&](const QString& text) {
    if (!text.startsWith("file://")) return;
    QUrl url(text);
    if (url.host() == "localhost") url.setHost(QString());  // "file://localhost/…" is this computer
    out.Files.push_back(url.toLocalFile().toStdString());
  };
  while (!r.atEnd()) {
    r.readNext();
    if (r.isStartElement()) {
      for (const auto& a : r.attributes()) take(a.value().toString());
    } else if (r.isCharacters()) {
      take(r.text().toString().trimmed());
    }
  }
  if (r.hasError()) out.Error = r.errorString().toStdString();
  return out;
}

// `list` without repeats, in first-seen order.
inline std::vector<std::string> Distinct(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

}  // namespace torvan::test
