// What a user sees of a text a Qt widget shows, for tests that check outside
// text is never taken as markup.
#pragma once

#include <QString>
#include <QTextDocument>

namespace torvan::testing {

// `text` as Qt renders it in `format` (rich text when the format says so, or
// when it is automatic and the text looks like markup).
inline QString Rendered(const QString& text, Qt::TextFormat format) {
  const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
  if (!rich) return text;
  QTextDocument doc;
  doc.setHtml(text);
  return doc.toPlainText();
}

}  // namespace torvan::testing
