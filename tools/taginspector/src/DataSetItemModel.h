// The Qt model over the data-set model: one tree row per attribute or item, six columns.
#pragma once

#include <QAbstractItemModel>

#include "DataSetModel.h"

namespace korvia::taginspector {

class DataSetItemModel : public QAbstractItemModel {
public:
    explicit DataSetItemModel(DataSetModel& model, QObject* parent = nullptr) : QAbstractItemModel(parent), model_(model) {}

    // After a change of the rows (load, delete, insert, sort).
    void Rebuilt() {
        beginResetModel();
        endResetModel();
    }
    // Check marks in the first column (off in the data-set grid).
    void SetCheckBoxes(bool on) { checkBoxes_ = on; }
    Row* RowAt(const QModelIndex& index) const { return index.isValid() ? static_cast<Row*>(index.internalPointer()) : nullptr; }
    QModelIndex IndexOf(Row* row, int column = 0) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return kColumns; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    const std::vector<std::unique_ptr<Row>>& Children(const Row* row) const { return row ? row->children : model_.Roots(); }
    DataSetModel& model_;
    bool checkBoxes_ = false;
};

}  // namespace korvia::taginspector
