/*
 * Parses a tab-separated table into RegionRows, finds the columns that hold the region number and
 * its centre, and shows the rows in a table widget. Loading runs from read_region_rows through the
 * cells to the column order and headers; selecting a row later goes back to the parsed rows, not
 * to the cell texts, to emit the region and its centre. The widget's row numbers therefore have to
 * stay equal to the indices in the parsed rows.
 */
#include "RegionTable.h"

#include <QFile>
#include <QHash>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTextStream>

namespace {

// Columns in world units are refused because row_centre_voxel would round their millimetres as if
// they were voxel indices.
bool isCentreVoxelHeader(const QString& h) {
    const QString l = h.toLower();
    return (l.contains(QLatin1String("centre")) || l.contains(QLatin1String("center"))) &&
           !l.contains(QLatin1String("world")) && !l.contains(QLatin1String("mm"));
}

// The header shown for a column of the table.
QString displayHeader(const QString& name) {
    static const QHash<QString, QString> shorter{
        {QStringLiteral("volume_mm3"), QStringLiteral("mm\u00b3")},
        {QStringLiteral("cog_x_mm"), QStringLiteral("x mm")},
        {QStringLiteral("cog_y_mm"), QStringLiteral("y mm")},
        {QStringLiteral("cog_z_mm"), QStringLiteral("z mm")},
        {QStringLiteral("atlas_1"), QStringLiteral("atlas")},
        {QStringLiteral("atlas_1_pct"), QStringLiteral("%")},
    };
    // A name without a short form is returned unchanged.
    return shorter.value(name, name);
}

}  // namespace

// The table is reset first, so no rows of an earlier file survive a failure. A file with a header
// but no rows counts as read.
bool read_region_rows(const QString& path, RegionRows& table, QString& error) {
    table = RegionRows();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QObject::tr("cannot open the region table %1: %2").arg(path, f.errorString());
        return false;
    }
    QTextStream in(&f);
    bool first = true;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.trimmed().isEmpty()) continue;
        // Rows are kept as they are, even when shorter than the header, so every reader of a field
        // has to check its index against the row's own size.
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (first) {
            table.header = fields;
            first = false;
        } else {
            table.rows.push_back(fields);
        }
    }
    if (first) {
        error = QObject::tr("the region table %1 has no header line").arg(path);
        return false;
    }
    // Column names are matched without surrounding blanks; the stored header keeps them.
    QStringList names;
    for (const QString& h : table.header) names << h.trimmed();
    table.regionColumn = static_cast<int>(names.indexOf(QStringLiteral("region")));
    for (const char* axis : {"cog_x_mm", "cog_y_mm", "cog_z_mm"})
        if (const int c = static_cast<int>(names.indexOf(QLatin1String(axis))); c >= 0) table.worldColumns.push_back(c);
    // World columns are kept as a full x, y, z triple or not at all, which row_centre_world relies
    // on.
    if (table.worldColumns.size() != 3) table.worldColumns.clear();
    // The centre voxel: the centre of gravity, else the representative
    // voxel, else a column named after a centre.
    for (const char* prefix : {"cog_", "rv_"}) {
        std::vector<int> cols;
        for (const char* axis : {"i", "j", "k"})
            if (const int c = static_cast<int>(names.indexOf(QLatin1String(prefix) + QLatin1String(axis))); c >= 0)
                cols.push_back(c);
        if (cols.size() == 3) {
            table.centreColumns = cols;
            return true;
        }
    }
    // This may collect one column holding all three numbers or several holding one each;
    // row_centre_voxel accepts both.
    for (int c = 0; c < names.size(); ++c)
        if (isCentreVoxelHeader(names[c])) table.centreColumns.push_back(c);
    return true;
}

// Gathers the numbers of all centre columns in order and rounds them to the nearest voxel: a
// single cell "12, 34, 7.5" gives 12, 34, 8. `voxel` is written only on success.
bool row_centre_voxel(const RegionRows& table, int row, std::array<int, 3>& voxel) {
    if (row < 0 || row >= static_cast<int>(table.rows.size())) return false;
    const QStringList& fields = table.rows[static_cast<size_t>(row)];
    static const QRegularExpression number(QStringLiteral("-?\\d+(\\.\\d+)?"));
    std::vector<double> values;
    for (int c : table.centreColumns) {
        if (c >= fields.size()) return false;
        auto it = number.globalMatch(fields[c]);
        while (it.hasNext()) values.push_back(it.next().captured(0).toDouble());
    }
    // Counts numbers, not columns, so an empty cell or a surplus number means no centre.
    if (values.size() != 3) return false;
    for (int a = 0; a < 3; ++a) voxel[static_cast<size_t>(a)] = static_cast<int>(std::lround(values[static_cast<size_t>(a)]));
    return true;
}

// Unlike the voxel version this one writes `mm` axis by axis, so after false it may hold part of a
// result.
bool row_centre_world(const RegionRows& table, int row, std::array<double, 3>& mm) {
    if (row < 0 || row >= static_cast<int>(table.rows.size()) || table.worldColumns.size() != 3) return false;
    const QStringList& fields = table.rows[static_cast<size_t>(row)];
    for (int a = 0; a < 3; ++a) {
        const int c = table.worldColumns[static_cast<size_t>(a)];
        bool ok = false;
        mm[static_cast<size_t>(a)] = c < fields.size() ? fields[c].toDouble(&ok) : 0.0;
        // `ok` stays false for a field missing from a short row and is set false by a text that is
        // no number.
        if (!ok) return false;
    }
    return true;
}

RegionTable::RegionTable(QWidget* parent) : QTableWidget(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->setVisible(false);
    horizontalHeader()->setStretchLastSection(true);
    connect(this, &QTableWidget::itemSelectionChanged, this, &RegionTable::rowChosen);
}

// clear() leaves the row and column counts alone, so they are zeroed separately. The parsed rows
// go last because rowChosen indexes them by widget row.
void RegionTable::clearRegions() {
    clear();
    setRowCount(0);
    setColumnCount(0);
    table = RegionRows();
    error.clear();
}

bool RegionTable::load(const QString& path) {
    clearRegions();
    if (!read_region_rows(path, table, error)) return false;
    error.clear();
    setColumnCount(static_cast<int>(table.header.size()));
    setHorizontalHeaderLabels(table.header);
    setRowCount(static_cast<int>(table.rows.size()));
    for (int r = 0; r < rowCount(); ++r)
        for (int c = 0; c < columnCount(); ++c) {
            const QStringList& fields = table.rows[static_cast<size_t>(r)];
            // setItem takes ownership of the item. A short row is filled up with empty cells.
            setItem(r, c, new QTableWidgetItem(c < fields.size() ? fields[c] : QString()));
        }
    // The columns one reads first (the region, its size, its centre in mm,
    // its p value and significance, its atlas labels) come first under
    // short headers; the rest (voxel centres, the representative voxel,
    // further atlas shares) after them. The full name is the header's tip.
    int next = 0;
    // moveSection changes only the visual position; the logical index c still matches table.header
    // and the fields. `next` advances only for names found, so absent columns leave no gap: with
    // "voxels", "region" in the file, region moves to place 0 and voxels to 1.
    for (const char* name : {"region", "voxels", "volume_mm3", "cog_x_mm", "cog_y_mm", "cog_z_mm", "p",
                             "significant", "atlas", "atlas_1", "atlas_1_pct", "mean_prob"}) {
        const int c = static_cast<int>(table.header.indexOf(QLatin1String(name)));
        if (c < 0) continue;
        horizontalHeader()->moveSection(horizontalHeader()->visualIndex(c), next++);
    }
    for (int c = 0; c < columnCount(); ++c) {
        const QString name = table.header[c].trimmed();
        QTableWidgetItem* head = horizontalHeaderItem(c);
        head->setToolTip(name);
        head->setText(displayHeader(name));
    }
    // Done after the headers are shortened, so the widths fit the texts shown.
    resizeColumnsToContents();
    return true;
}

// Clearing the selection emits nothing. A region field that is no number gives 0, like a missing
// column.
void RegionTable::rowChosen() {
    const QList<QTableWidgetItem*> chosen = selectedItems();
    if (chosen.isEmpty()) return;
    const int row = chosen.front()->row();
    int region = 0;
    if (table.regionColumn >= 0 && table.regionColumn < table.rows[static_cast<size_t>(row)].size())
        region = table.rows[static_cast<size_t>(row)][table.regionColumn].toInt();
    std::array<int, 3> centre{0, 0, 0};
    // On failure `centre` stays 0, 0, 0, which is also a valid voxel; only `has` tells them apart.
    const bool has = row_centre_voxel(table, row, centre);
    emit regionSelected(region, centre, has);
}
