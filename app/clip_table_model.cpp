#include "app/clip_table_model.h"

#include "app/view_rules.h"
#include "wui/widgets.h"

namespace torvan::app {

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

QVariant ClipTableModel::data(const QModelIndex& index, int role) const {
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
