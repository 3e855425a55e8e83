// The clip table's model: copies of the queue's items, replaced whole on
// every refresh (one reset, never row-by-row changes), so the table always
// reads complete records and never the live queue.
#pragma once

#include <QAbstractTableModel>

#include <string>
#include <vector>

#include "core/store/queue.h"

namespace torvan::app {

class ClipTableModel final : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // Replaces the rows and tells the view to read every one again.
  void Reset(std::vector<Item> rows);

  int RowCount() const { return static_cast<int>(rows_.size()); }
  // The cell's text; empty for a row or column out of range.
  std::string Value(int row, int column) const;
  // The footage check's note of the row's clip; empty when it has none (or
  // the row is out of range).
  std::string Note(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::vector<Item> rows_;
};

}  // namespace torvan::app
