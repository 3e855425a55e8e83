#include "app/clip_table_model.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>

#include "app/view_rules.h"
#include "core/footage/notes.h"
#include "wui/widgets.h"

namespace torvan::app {
namespace {

// The mark of a clip with a note: the style's warning sign.
QIcon NoteMark() {
  return QApplication::style() ? QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning) : QIcon();
}

}  // namespace

void ClipTableModel::Reset(std::vector<Item> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

std::string ClipTableModel::Value(int row, int column) const {
  if (row < 0 || row >= RowCount() || column < 0 || column >= kColumns) return {};
  return CellText(rows_[static_cast<size_t>(row)], column);
}

int ClipTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RowCount(); }

int ClipTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

std::string ClipTableModel::Note(int row) const {
  if (row < 0 || row >= RowCount()) return {};
  return ClipNote(rows_[static_cast<size_t>(row)]);
}

QVariant ClipTableModel::data(const QModelIndex& index, int role) const {
  // The footage check's note goes with the clip's name: a mark beside it, the
  // note in its tool tip, and both in what a screen reader says of it.
  if (index.column() == 0 && role != Qt::DisplayRole) {
    if (const QString note = QString::fromStdString(Note(index.row())); !note.isEmpty()) {
      const QString name = QString::fromStdString(Value(index.row(), 0));
      switch (role) {
        case Qt::DecorationRole: return NoteMark();
        case Qt::ToolTipRole: return wui::PlainTip(name) + wui::PlainTip(note);
        case Qt::AccessibleTextRole: return name + QString::fromUtf8(" \xE2\x80\x94 note: ") + note;
        case Qt::AccessibleDescriptionRole: return note;
        default: break;
      }
    }
  }
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole) return {};
  const QString text = QString::fromStdString(Value(index.row(), index.column()));
  // File names and the service's error texts, shown as they stand: a tool tip
  // would take text that looks like markup for rich text.
  return role == Qt::ToolTipRole ? wui::PlainTip(text) : text;
}

QVariant ClipTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  return QString::fromUtf8(ColumnTitle(section));
}

Qt::ItemFlags ClipTableModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

}  // namespace torvan::app
