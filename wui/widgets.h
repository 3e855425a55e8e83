// Small helpers shared by the dialogs.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QTextDocumentFragment>
#include <QWidget>

#include <string>

namespace torvan::wui {

// The core's text (UTF-8) as Qt's.
inline QString QText(const std::string& utf8) { return QString::fromStdString(utf8); }
inline std::string U(const QString& text) { return text.toStdString(); }

// Text trimmed of white space at both ends.
inline std::string Trimmed(const QString& text) { return text.trimmed().toStdString(); }

// Unicode code points in `text` (a pair of surrogates counts once).
inline qsizetype CodePoints(const QString& text) {
  qsizetype n = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    ++n;
  }
  return n;
}

// The dialogs' labels show their text as it stands: much of it comes from
// the service or the user, and Qt would otherwise take text that starts like
// markup for rich text (with images it may fetch from anywhere).
inline QLabel* PlainLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A tool tip that shows `text` as it stands: tool tips have no plain mode, so
// the text goes escaped into rich text.
inline QString PlainTip(const QString& text) {
  return text.isEmpty() ? text : QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped());
}

// The text a PlainTip shows, for screen readers, which would otherwise read
// the tool tip's markup.
inline QString PlainTipText(const QString& tip) { return QTextDocumentFragment::fromHtml(tip).toPlainText(); }

// Names one of a row's controls by what it is and the row's place, counted
// from 1 ("Name of person 2"), so a listener can tell the rows apart.
inline void NameByPlace(QWidget* widget, const char* what, std::size_t index) {
  widget->setAccessibleName(QStringLiteral("%1 %2").arg(QString::fromUtf8(what)).arg(index + 1));
}

// A heading: Segoe UI 10 point bold (the platform's substitute where that
// face is missing).
inline QLabel* Heading(const QString& text) {
  auto* label = PlainLabel(text);
  QFont font(QStringLiteral("Segoe UI"), 10, QFont::Bold);
  label->setFont(font);
  label->setWordWrap(true);
  return label;
}

// A label in the given colour.
inline QLabel* Coloured(const QString& text, QColor colour) {
  auto* label = PlainLabel(text);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->setWordWrap(true);
  return label;
}

inline QLabel* Grey(const QString& text) { return Coloured(text, QColor(105, 105, 105)); }

}  // namespace torvan::wui
