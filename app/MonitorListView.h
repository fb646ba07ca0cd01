#pragma once
// A monitor list on screen: one column of equally tall lines, no headers, no
// grid. A table view underneath, because a list view lays out every line
// again on each insertion (about 75 ms per million lines, at every drain),
// while a table with fixed row heights only counts them.

#include <QTableView>

namespace kv {

class MonitorListView final : public QTableView {
    Q_OBJECT
public:
    explicit MonitorListView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
};

}  // namespace kv
