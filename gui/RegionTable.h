// The table of regions of the last search, as `zelta report` writes it to
// "regions.tsv" (tab-separated, a header line, one row per region): every
// column shown under its own header; a selected row names its region and,
// where the table gives it, the region's centre voxel.
#ifndef ZELTA_GUI_REGION_TABLE_H
#define ZELTA_GUI_REGION_TABLE_H

#include <QString>
#include <QStringList>
#include <QTableWidget>

#include <array>
#include <vector>

// The rows of a regions table read by header name.
struct RegionRows {
    QStringList header;
    std::vector<QStringList> rows;
    int regionColumn = -1;            // "region"
    // The centre voxel: cog_i, cog_j, cog_k (centre of gravity), else rv_i,
    // rv_j, rv_k, else a column named after a centre holding "i,j,k".
    std::vector<int> centreColumns;
    // The centre in world mm: cog_x_mm, cog_y_mm, cog_z_mm (the tables of
    // `zelta analyse` give the centre only so).
    std::vector<int> worldColumns;
};

// Reads a tab-separated regions table. False with the reason (naming the
// file) when it cannot be read or has no header line.
bool read_region_rows(const QString& path, RegionRows& table, QString& error);

// The centre voxel of a row, when the table has it.
bool row_centre_voxel(const RegionRows& table, int row, std::array<int, 3>& voxel);
// The centre of a row in world mm, when the table has it.
bool row_centre_world(const RegionRows& table, int row, std::array<double, 3>& mm);

class RegionTable : public QTableWidget {
    Q_OBJECT

public:
    explicit RegionTable(QWidget* parent = nullptr);
    // Shows `path`; false (the table emptied, the reason in lastError) when
    // it cannot be read.
    bool load(const QString& path);
    // No table (a directory without a search's results).
    void clearRegions();
    const RegionRows& rows() const { return table; }
    QString lastError() const { return error; }

signals:
    // The region of the selected row (its number, 0 when the table has no
    // region column), with its centre voxel when `hasCentre`.
    void regionSelected(int region, const std::array<int, 3>& centre, bool hasCentre);

private:
    void rowChosen();
    RegionRows table;
    QString error;
};

#endif
