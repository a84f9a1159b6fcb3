// The parameter grid's row heights: measured from the description and one value cell, they
// must come out as Qt's own measure of every cell would make them.
#include "app/ParamGrid.h"
#include "app/ParamTableModel.h"
#include "model/changes/QMR_data.h"

#include <QHeaderView>
#include <QtTest>

namespace {

// Subclasses ParamGrid only to expose a second row measure, so one grid can give both ParamGrid's
// answer and QTableView's for the same row.
class MeasuredGrid : public ParamGrid {
public:
    using ParamGrid::ParamGrid;
    // The qualified call skips virtual dispatch, so it runs QTableView's own measure over every
    // cell of the row even if ParamGrid overrides sizeHintForRow.
    int every_cell_measured(int row) const { return QTableView::sizeHintForRow(row); }
};

} // namespace

class tst_param_grid : public QObject {
    Q_OBJECT

private slots:
    // Sets the default locale once for all rows, so anything formatted through QLocale() follows
    // Russian conventions whatever the machine's locale is.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian)); }

    // Each row varies the first row's settings; the last row changes three of them at once.
    void rows_as_high_as_measuring_every_cell_data() {
        QTest::addColumn<int>("description_width");
        QTest::addColumn<int>("point_size");
        QTest::addColumn<bool>("without_drive");
        QTest::addColumn<bool>("grid_lines");
        QTest::addColumn<int>("value_width");
        QTest::newRow("design widths") << 300 << 9 << false << true << 80;
        QTest::newRow("narrow description, many lines") << 70 << 9 << false << true << 80;
        QTest::newRow("large font: numbers wrap") << 300 << 18 << false << true << 80;
        QTest::newRow("narrowed value columns") << 300 << 9 << false << true << 30;
        QTest::newRow("without a drive: empty drive column") << 300 << 9 << true << true << 80;
        QTest::newRow("no grid lines") << 150 << 9 << false << false << 60;
    }
    void rows_as_high_as_measuring_every_cell() {
        QFETCH(int, description_width);
        QFETCH(int, point_size);
        QFETCH(bool, without_drive);
        QFETCH(bool, grid_lines);
        QFETCH(int, value_width);
        QMR_data inverter;
        // The widest values a drive can report, beside the table's own.
        inverter.param_QMR.at("P010").device_value = 65535;
        inverter.param_QMR.at("P101").device_value = 32768;
        ParamTableModel model(inverter.param_QMR, inverter.param_dis);
        QStringList codes;
        // Every code in the table is shown, so each parameter's row is measured.
        for (const auto& [code, rec] : inverter.param_QMR)
            codes << code;
        model.show_codes(codes);
        model.set_without_drive(without_drive);

        QWidget window;
        window.resize(760, 480);
        QFont font = window.font();
        font.setPointSize(point_size);
        window.setFont(font);
        MeasuredGrid grid(&window);
        grid.setWordWrap(true);
        grid.setShowGrid(grid_lines);
        grid.setGeometry(0, 0, 729, 471);
        grid.setModel(&model);
        // Column 0 is the description; every other column up to ColumnCount gets the same value
        // width.
        grid.setColumnWidth(0, description_width);
        for (int column = 1; column < ParamTableModel::ColumnCount; ++column)
            grid.setColumnWidth(column, value_width);
        window.show();

        QCOMPARE(model.rowCount(), int(codes.size()));
        // Checks each row's two measures and counts rows taller than row 0, which shows that
        // wrapping happened.
        const auto rows_match = [&] {
            int taller = 0;
            for (int row = 0; row < model.rowCount(); ++row) {
                QCOMPARE(grid.sizeHintForRow(row), grid.every_cell_measured(row));
                if (grid.sizeHintForRow(row) > grid.sizeHintForRow(0))
                    ++taller;
            }
            // A narrow description wraps somewhere: not all rows are one line.
            if (grid.columnWidth(0) < 100)
                QVERIFY(taller > 0);
        };
        rows_match();
        // Measured again, not remembered, once the description's width or the font changes.
        grid.setColumnWidth(0, description_width / 2 + 20);
        rows_match();
        QFont larger = grid.font();
        larger.setPointSize(point_size + 4);
        // The font goes on the grid itself, four points over the row's size, so 9 becomes 13.
        grid.setFont(larger);
        rows_match();
    }
};

QTEST_MAIN(tst_param_grid)
#include "tst_param_grid.moc"
