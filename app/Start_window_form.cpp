/*
 * Builds every control of the main window as a child of the given window, placed by design
 * coordinates through design_rect, design_point and design_size, then hands the finished set to
 * main_window_layout::lay_out. build_form must run before anything else, since every other method
 * here dereferences the pointers it fills. The later show_* calls only switch what the built
 * controls display: the connection panel or the grid and monitor, the line in use, the title, the
 * colour legend and the live readings. Nothing here connects a signal; the window wires the
 * controls itself.
 */
#include "Start_window_form.h"

#include "app/CornerPainter.h"
#include "app/MainWindowLayout.h"
#include "app/ParamGrid.h"
#include "app/PortList.h"
#include "app/WrapButton.h"
#include "dialogs/DesignFont.h"
#include "dialogs/DialogImages.h"
#include "model/line/DriveSearch.h"
#include "model/line/DriveStatus.h"
#include "model/line/ParamExchange.h"
#include "model/line/SeriesLine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTableWidget>

namespace {

// The font takes the given point size and the label is placed at the design point; adjustSize then
// fits the label to its text, so its width follows the text rather than the design.
QLabel* make_label(QWidget* parent, const QString& text, double point_size, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setFont(design_font(point_size));
    label->move(design_point(x, y));
    label->adjustSize();
    return label;
}

// Every list made this way has the same 121 by 21 design size and starts empty; fill_panel_lists
// fills them later.
QComboBox* make_list(QWidget* parent, int x, int y) {
    auto* list = new QComboBox(parent);
    list->setGeometry(design_rect(x, y, 121, 21));
    return list;
}

// The button is made as a WrapButton and handed back as a plain QPushButton, so callers set only
// what every push button has.
QPushButton* make_button(QWidget* parent, const QString& text, const QRect& geometry) {
    auto* button = new WrapButton(text, parent);
    button->setGeometry(geometry);
    return button;
}

// Buttons paint their own background, not the desktop theme's.
void paint_button(QPushButton* button, const QColor& colour) {
    // Copies the button's palette and changes just the Button role, so the text colour and every
    // other role keep what the button already had.
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, colour);
    button->setPalette(palette);
}

const QString program_title = QStringLiteral("Pelmora");
const QString corner_text = QStringLiteral("Параметры");
// This text ends in a line break and the factory text does not; show_legend puts one or the other
// on label1.
const QString differs_from_drive_legend = QStringLiteral("Отличается от преобразователя\r\n");
const QString differs_from_factory_legend = QStringLiteral("Отличается от заводского");

} // namespace

// The order matters: build_watch_controls inserts its menu before about_win_item and under
// menuStrip1, both made in build_controls, and lay_out runs last, once every control exists.
void Start_window_form::build_form(QWidget* window) {
    window->setWindowTitle(program_title);
    window->setWindowIcon(program_icon());
    window->setFont(design_font(8.25));
    window->setAutoFillBackground(true);
    QPalette background = window->palette();
    // Paints the window's background through its palette; setAutoFillBackground above is what
    // makes the window fill itself with the Window colour.
    background.setColor(QPalette::Window, QColor(255, 224, 192));
    window->setPalette(background);

    build_controls(window);
    build_grid(window);
    build_monitor(window);
    build_watch_controls(window);
    main_window_layout::lay_out(window, *this);
}

void Start_window_form::build_controls(QWidget* window) {
    menuStrip1 = new QMenuBar(window);
    menuStrip1->setGeometry(design_rect(0, 0, 1169, 24));
    // The single "Меню" menu that every device entry below goes into; "О программе" sits on the
    // bar itself as a plain action.
    тестToolStripMenuItem = menuStrip1->addMenu(QStringLiteral("Меню"));
    select_dev_ToolStripMenuItem =
        тестToolStripMenuItem->addAction(QStringLiteral("Выбор устройства"));
    single_reads_item =
        тестToolStripMenuItem->addAction(QStringLiteral("Чтение по одному параметру"));
    // Checkable, so the entry holds an on or off state of its own.
    single_reads_item->setCheckable(true);
    no_write_list_item =
        тестToolStripMenuItem->addAction(QStringLiteral("Не показывать перед записью"));
    no_write_list_item->setCheckable(true);
    no_write_list_item->setToolTip(
        QStringLiteral("Записывать без списка того, что будет записано в ПЧ"));
    выходToolStripMenuItem = тестToolStripMenuItem->addAction(QStringLiteral("Выход"));
    about_win_item = menuStrip1->addAction(QStringLiteral("О программе"));
    // Each entry made with new QAction has the menu as its parent, which owns it; inserting before
    // выходToolStripMenuItem keeps "Выход" the last entry whatever is added after it.
    search_drive_item = new QAction(QStringLiteral("Поиск ПЧ"), тестToolStripMenuItem);
    тестToolStripMenuItem->insertAction(выходToolStripMenuItem, search_drive_item);
    rollback_item = new QAction(QStringLiteral("Откатить последнюю запись"), тестToolStripMenuItem);
    тестToolStripMenuItem->insertAction(выходToolStripMenuItem, rollback_item);
    backup_list_item = new QAction(QStringLiteral("Резервные копии…"), тестToolStripMenuItem);
    тестToolStripMenuItem->insertAction(выходToolStripMenuItem, backup_list_item);
    backups_item =
        new QAction(QStringLiteral("Открыть папку резервных копий"), тестToolStripMenuItem);
    тестToolStripMenuItem->insertAction(выходToolStripMenuItem, backups_item);
    full_search_item = new QAction(QStringLiteral("Полный поиск"), тестToolStripMenuItem);
    тестToolStripMenuItem->insertAction(выходToolStripMenuItem, full_search_item);
    // These three are made first and inserted in one call, in this order, between "Полный поиск"
    // and "Выход".
    offline_open_item =
        new QAction(QStringLiteral("Открыть файл конфигурации без ПЧ"), тестToolStripMenuItem);
    save_edits_item =
        new QAction(QStringLiteral("Сохранить изменённые значения…"), тестToolStripMenuItem);
    report_item = new QAction(QStringLiteral("Отчёт о настройке…"), тестToolStripMenuItem);
    тестToolStripMenuItem->insertActions(выходToolStripMenuItem,
                                         {offline_open_item, save_edits_item, report_item});
    // Inserted after the three above, so "Установка…" lands just before "Выход".
    plant_item = new QAction(QStringLiteral("Установка…"), тестToolStripMenuItem);
    тестToolStripMenuItem->insertAction(выходToolStripMenuItem, plant_item);

    label_param = make_label(window, QStringLiteral("Параметры"), 12, 21, 45);
    cbParameters = make_list(window, 19, 71);
    labelSerial = make_label(window, QStringLiteral("COM порт"), 12, 21, 121);
    // The port list is a PortList kept behind a QComboBox pointer; the static_cast calls in
    // fill_panel_lists and show_line depend on this line.
    cbPort = new PortList(window);
    cbPort->setGeometry(design_rect(19, 146, 121, 21));
    labelBoud = make_label(window, QStringLiteral("Скорость обмена"), 12, 21, 191);
    cbBoud = make_list(window, 19, 214);
    label_Adress = make_label(window, QStringLiteral("Адрес устройства"), 12, 22, 252);
    idModbus = new QSpinBox(window);
    idModbus->setGeometry(design_rect(20, 276, 120, 20));
    // Addresses run from 1 to 249, and the spin box starts at 1.
    idModbus->setRange(1, 249);
    idModbus->setValue(1);
    label_stop_bits = make_label(window, QStringLiteral("Стоп-биты"), 12, 21, 302);
    cbStopbit = make_list(window, 19, 302);
    label_parity = make_label(window, QStringLiteral("Чётность"), 12, 21, 329);
    cbParity = make_list(window, 19, 329);
    btnExtras =
        make_button(window, QStringLiteral("Дополнительно…"), design_rect(19, 357, 121, 23));
    btnConnect = make_button(window, QStringLiteral("Подключиться"), design_rect(19, 388, 121, 23));
    // Only the connect button's text colour is set to black; the rest of its palette stays as it
    // was.
    QPalette black_text = btnConnect->palette();
    black_text.setColor(QPalette::ButtonText, Qt::black);
    btnConnect->setPalette(black_text);

    // Starts with the text "Not" in a large bold orange font on white, and adjustSize fits the
    // label to that text.
    name_dev_work = new QLabel(QStringLiteral("Not"), window);
    name_dev_work->setFont(design_font(24, true));
    name_dev_work->setStyleSheet(
        QStringLiteral("QLabel { color: rgb(255, 128, 0); background-color: white; }"));
    name_dev_work->move(design_point(40, 444));
    name_dev_work->adjustSize();
    // Both labels have fixed design rectangles with word wrap and top-left alignment, so text of
    // any length stays anchored at the same corner; show_connected clears label_status on
    // disconnecting.
    label_line = new QLabel(window);
    label_line->setFont(design_font(9));
    label_line->setWordWrap(true);
    label_line->setGeometry(design_rect(19, 490, 170, 60));
    label_line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_status = new QLabel(window);
    label_status->setFont(design_font(9));
    label_status->setWordWrap(true);
    label_status->setGeometry(design_rect(19, 555, 170, 75));
    label_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The five whole-set and file buttons share one row at design height 36, each 64 units tall,
    // running from x 200 to 659.
    download_param = make_button(window, QStringLiteral("Прочитать параметры из ПЧ"),
                                 design_rect(200, 36, 82, 64));
    bn_wtire_param = make_button(window, QStringLiteral("Записать параметры в ПЧ"),
                                 design_rect(288, 36, 82, 64));
    rst_zavod = make_button(window, QStringLiteral("Сброс до заводских настроек"),
                            design_rect(375, 36, 89, 64));
    but_read_csv = make_button(window, QStringLiteral("Прочитать файл конфигурации"),
                               design_rect(472, 36, 92, 64));
    but_write_config = make_button(window, QStringLiteral("Сохранить файл конфигурации"),
                                   design_rect(570, 36, 89, 64));
    label1 = make_label(window, differs_from_drive_legend, 10, 701, 45);
    // The blue and pink backgrounds are the grid's two marking colours that this legend explains.
    label1->setStyleSheet(QStringLiteral("QLabel { background-color: rgb(135, 206, 250); }"));
    label2 = make_label(window, QStringLiteral("Отличается от заводского           "), 10, 701, 71);
    label2->setStyleSheet(QStringLiteral("QLabel { background-color: rgb(255, 182, 193); }"));
    // Sized again after the style sheets are set, since a style sheet can change a label's size
    // hint; label2's trailing spaces widen its coloured box.
    label1->adjustSize();
    label2->adjustSize();
}

void Start_window_form::build_grid(QWidget* window) {
    dgRegister = new ParamGrid(window);
    // Same x and width as the filter row built in build_watch_controls.
    dgRegister->setGeometry(design_rect(200, 130, 729, 471)); // the filter row sits above
    // One cell at a time is selected, never whole rows.
    dgRegister->setSelectionMode(QAbstractItemView::SingleSelection);
    dgRegister->setSelectionBehavior(QAbstractItemView::SelectItems);
    dgRegister->setFrameShape(QFrame::Panel);
    dgRegister->setFrameShadow(QFrame::Sunken);
    dgRegister->setWordWrap(true);
    dgRegister->viewport()->setAutoFillBackground(true);

    QHeaderView* header = dgRegister->horizontalHeader();
    header->setFont(design_font(9));
    // Qt passes the alignment on to the text drawing, which honours the wrap flag too.
    header->setDefaultAlignment(
        static_cast<Qt::Alignment>(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap));
    // Interactive, so the user may drag the columns; show_grid_model gives them their starting
    // widths.
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Keeps the header at least 36 design units high, which leaves room for the wrapped titles the
    // alignment allows.
    header->setMinimumHeight(design_size(0, 36).height());
    // Paints corner_text in the grid's corner; show_grid_model measures the same constant, so
    // changing the text keeps the row header wide enough for it.
    new CornerPainter(dgRegister, corner_text);
}

void Start_window_form::show_grid_model(QAbstractItemModel* model) {
    dgRegister->setModel(model);
    // On a laptop's screen with larger fonts the value columns narrow down to their headers'
    // longest word ("Заводские"), then the description to its narrowest, so that every column
    // shows; the description takes what the grid gains when the window grows.
    const QFontMetrics header(dgRegister->horizontalHeader()->font());
    // For every header but column 0, the title is split on spaces and the widest word kept; a
    // title "A B" counts max(width of A, width of B), so no value column narrows below one whole
    // word.
    int widest_word = 0;
    for (int column = 1; column < model->columnCount(); ++column)
        for (const QString& word :
             model->headerData(column, Qt::Horizontal).toString().split(u' ', Qt::SkipEmptyParts))
            widest_word = std::max(widest_word, header.horizontalAdvance(word));
    // Two header margins, one for each side, plus 4 design units of slack.
    const int margins =
        2 * dgRegister->style()->pixelMetric(QStyle::PM_HeaderMargin) + design_size(4, 0).width();
    // The row headers ("P0 - 00" .. "PD - 06") and the corner's "Параметры" above them.
    const int row_header =
        std::max(QFontMetrics(dgRegister->verticalHeader()->font())
                     .horizontalAdvance(QStringLiteral("PD - 00")),
                 QFontMetrics(dgRegister->font()).horizontalAdvance(corner_text));
    // The design widths are 80 units for value columns and row headers and 180 for the narrowest
    // description; the narrowest widths come from the text measured above.
    dgRegister->set_column_widths({.narrowest_description = design_size(180, 0).width(),
                                   .value = design_size(80, 0).width(),
                                   .narrowest_value = widest_word + margins,
                                   .row_header = design_size(80, 0).width(),
                                   .narrowest_row_header = row_header + margins});
}

void Start_window_form::build_monitor(QWidget* window) {
    // One white style sheet for both groups; the same sheet keeps the group's font from reaching
    // its children.
    const QString group_style = QStringLiteral("QGroupBox { background-color: white; }");
    gbOnline = new QGroupBox(QStringLiteral("Онлайн мониторинг"), window);
    gbOnline->setGeometry(design_rect(935, 111, 209, 329));
    gbOnline->setFont(design_font(9.75, true));
    gbOnline->setStyleSheet(group_style);

    // Eight rows: the status, the six live values and a last row whose title display_online_mon
    // leaves empty.
    dg_Online = new QTableWidget(8, 1, gbOnline);
    // The group's style sheet keeps its font from reaching the table; it is set here instead.
    dg_Online->setFont(gbOnline->font());
    dg_Online->setGeometry(design_rect(3, 28, 203, 272));
    // Read-only: the monitor only shows polls.
    dg_Online->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dg_Online->setFrameShape(QFrame::Panel);
    dg_Online->setFrameShadow(QFrame::Sunken);
    // Narrower than the design's 100 so that "Вращение вперед" fits beside it in the bold font.
    dg_Online->verticalHeader()->setFixedWidth(design_size(74, 0).width());
    // The single column stretches to the table's width and no scroll bar shows, so all eight rows
    // must fit in the table's 272 design units.
    dg_Online->horizontalHeader()->setStretchLastSection(true);
    dg_Online->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dg_Online->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dg_Online->setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("Значение")));
    new CornerPainter(dg_Online, QStringLiteral("Величины"));

    gb_inv = new QGroupBox(QStringLiteral("Управление ПЧ"), window);
    gb_inv->setGeometry(design_rect(935, 446, 209, 155));
    gb_inv->setFont(design_font(9.75, true));
    gb_inv->setStyleSheet(group_style);
    but_frw = make_button(gb_inv, QStringLiteral("Вращение вперед"), design_rect(6, 21, 95, 54));
    but_rew = make_button(gb_inv, QStringLiteral("Вращение назад"), design_rect(107, 21, 95, 54));
    but_stop = make_button(gb_inv, QStringLiteral("Останов"), design_rect(57, 81, 95, 54));
    // The two run buttons are white and the stop button light red, each painted through
    // paint_button.
    paint_button(but_frw, Qt::white);
    paint_button(but_rew, Qt::white);
    paint_button(but_stop, QColor(255, 128, 128));
    // Set on each button, as on the table above, since the group's style sheet keeps its font from
    // reaching them.
    for (QPushButton* b : {but_frw, but_rew, but_stop})
        b->setFont(design_font(9.75, true));
}

void Start_window_form::build_watch_controls(QWidget* window) {
    // Inserted before "О программе", so "Сервис" sits between "Меню" and it on the bar.
    service_menu = new QMenu(QStringLiteral("Сервис"), menuStrip1);
    menuStrip1->insertMenu(about_win_item, service_menu);
    trend_item = service_menu->addAction(QStringLiteral("Тренды"));
    trend_item->setShortcut(QKeySequence(QStringLiteral("Ctrl+T")));
    log_item = service_menu->addAction(QStringLiteral("Журнал обмена"));
    log_item->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
    compare_item = service_menu->addAction(QStringLiteral("Сравнить с файлом…"));
    // Belongs to no menu: added to the window itself, so Ctrl+F works though no entry shows it.
    search_item = new QAction(window);
    search_item->setShortcut(QKeySequence(QStringLiteral("Ctrl+F")));
    window->addAction(search_item);

    // Sits just above the grid at the grid's x and width; the search box and check box are placed
    // within it, from its own corner.
    filter_row = new QWidget(window);
    filter_row->setGeometry(design_rect(200, 105, 729, 21));
    search_box = new QLineEdit(filter_row);
    search_box->setGeometry(QRect(QPoint(0, 0), design_size(260, 21)));
    search_box->setPlaceholderText(QStringLiteral("Поиск: код или часть описания (Ctrl+F)"));
    search_box->setClearButtonEnabled(true);
    changed_only_box =
        new QCheckBox(QStringLiteral("Только отличающиеся от заводских"), filter_row);
    changed_only_box->move(design_point(272, 2));
    changed_only_box->adjustSize();
}

// Clears and refills the list, then selects the first entry, `all_groups`.
void Start_window_form::set_group_list(const QString& all_groups, const QStringList& groups) {
    cbParameters->clear();
    cbParameters->addItems(QStringList{all_groups} + groups);
    cbParameters->setCurrentIndex(0);
}

// The stop-bit and parity entries are appended without clearing, so this runs once, at start-up.
void Start_window_form::fill_panel_lists(const QStringList& ports, const QString& all_groups,
                                         const QStringList& groups) {
    static_cast<PortList*>(cbPort)->set_ports(ports);
    // The speeds come from panel_speeds; 57600 is chosen only when that list holds it, since a
    // list that cannot be edited takes setCurrentText only for an entry it has.
    set_speed_list(panel_speeds({}));
    cbBoud->setCurrentText(QStringLiteral("57600"));
    set_group_list(all_groups, groups);
    cbStopbit->addItems({QStringLiteral("1 стоп бит"), QStringLiteral("2 стоп бита")});
    cbStopbit->setCurrentIndex(0);
    cbParity->addItems({"Non", "Odd", "Even"});
    cbParity->setCurrentIndex(0);
}

// The chosen text is kept first because inserting items can move the current entry; it is restored
// by text at the end, and when the list was empty nothing is restored.
void Start_window_form::set_speed_list(const QList<int>& speeds) {
    const QString chosen = cbBoud->currentText();
    for (const int rate : speeds)
        if (cbBoud->findText(QString::number(rate)) < 0) {
            // In ascending order, among what the list holds already.
            int at = 0;
            // Walks past every entry of smaller speed; with 9600 and 57600 listed, 19200 stops at
            // position 1 and goes between them. An entry whose text is not a number reads as 0 and
            // is passed over.
            while (at < cbBoud->count() && cbBoud->itemText(at).toInt() < rate)
                ++at;
            cbBoud->insertItem(at, QString::number(rate));
        }
    if (!chosen.isEmpty())
        cbBoud->setCurrentText(chosen);
}

void Start_window_form::show_line(const LineSettings& line) {
    // Relies on cbPort being the PortList made in build_controls.
    static_cast<PortList*>(cbPort)->select_port(line.port);
    const QString baud = QString::number(line.baud);
    // A speed the list lacks is appended at the end, unsorted, unlike set_speed_list, so that
    // setCurrentText below can pick it.
    if (cbBoud->findText(baud) < 0)
        cbBoud->addItem(baud);
    cbBoud->setCurrentText(baud);
    idModbus->setValue(line.unit);
    // Parity and stop bits are chosen only when their panel texts match an entry of the list.
    cbParity->setCurrentText(parity_panel_text(line.parity));
    cbStopbit->setCurrentText(stop_bits_panel_text(line.stop_bits));
    label_line->setText(line_in_use_text(line));
}

// An empty `in_use` leaves the bare program title; otherwise the text comes first, then " — " and
// the title.
void Start_window_form::show_title(QWidget* window, const QString& in_use) {
    window->setWindowTitle(in_use.isEmpty() ? program_title
                                            : in_use + QStringLiteral(" — ") + program_title);
}

// Without a drive, label1 reads as a change from the factory, and label2 is hidden because pink
// never shows then.
void Start_window_form::show_legend(bool without_drive) {
    label1->setText(without_drive ? differs_from_factory_legend : differs_from_drive_legend);
    label2->setVisible(!without_drive);
}

// A port missing from the list goes to the top and is chosen; a speed missing from its list is not
// added, so the previous choice then stays.
void Start_window_form::show_found(const DriveFound& found) {
    // A drive found elsewhere (the plant's window) may be on a port the list does not hold.
    int port = cbPort->findText(found.port);
    if (port < 0) {
        cbPort->insertItem(0, found.port);
        port = 0;
    }
    cbPort->setCurrentIndex(port);
    cbBoud->setCurrentText(QString::number(found.setting.baud));
    cbParity->setCurrentText(parity_panel_text(found.setting.parity));
    cbStopbit->setCurrentText(stop_bits_panel_text(found.setting.stop_bits));
    idModbus->setValue(found.address);
}

// Connecting swaps the connection panel for the parameter grid, the actions, the monitor and the
// run buttons; disconnecting swaps back. The casts give the initializer list one element type.
void Start_window_form::show_connected(bool connect) {
    for (QWidget* w : {static_cast<QWidget*>(label_param), static_cast<QWidget*>(cbParameters),
                       static_cast<QWidget*>(dgRegister)})
        w->setVisible(connect);
    for (QWidget* w : {static_cast<QWidget*>(labelSerial), static_cast<QWidget*>(labelBoud),
                       static_cast<QWidget*>(cbBoud), static_cast<QWidget*>(cbPort),
                       static_cast<QWidget*>(label_Adress), static_cast<QWidget*>(idModbus),
                       static_cast<QWidget*>(label_stop_bits), static_cast<QWidget*>(cbStopbit),
                       static_cast<QWidget*>(label_parity), static_cast<QWidget*>(cbParity),
                       static_cast<QWidget*>(btnExtras)})
        w->setVisible(!connect);
    for (QPushButton* b :
         {but_read_csv, but_write_config, download_param, bn_wtire_param, rst_zavod})
        b->setVisible(connect);
    // The device-picking and search entries show only while disconnected, the rollback, backup,
    // save-edits and report entries only while connected.
    select_dev_ToolStripMenuItem->setVisible(!connect);
    label_line->setVisible(connect);
    label_status->setVisible(connect);
    // Cleared on disconnecting, so what the last write did never shows under the next connection.
    if (!connect)
        label_status->clear();
    rollback_item->setVisible(connect);
    backup_list_item->setVisible(connect);
    search_drive_item->setVisible(!connect);
    full_search_item->setVisible(!connect);
    offline_open_item->setVisible(!connect);
    save_edits_item->setVisible(connect);
    report_item->setVisible(connect);
    gbOnline->setVisible(connect);
    gb_inv->setVisible(connect);
    filter_row->setVisible(connect);
    // The two "Сервис" entries stay visible and are only greyed while disconnected.
    trend_item->setEnabled(connect);
    compare_item->setEnabled(connect);
}

// All three lists go grey for a network port and back for a serial one.
void Start_window_form::show_port_kind(bool network) {
    for (QComboBox* list : {cbBoud, cbParity, cbStopbit})
        list->setEnabled(!network);
}

// Resets the table to eight rows and one column and puts back the row titles and the column
// header.
void Start_window_form::display_online_mon() {
    dg_Online->setRowCount(8);
    dg_Online->setColumnCount(1);
    dg_Online->setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("Значение")));
    const QStringList rows = {QStringLiteral("Статус ПЧ"), QStringLiteral("Uзпт, В"),
                              QStringLiteral("Uвых, В"),   QStringLiteral("Iвых, А"),
                              QStringLiteral("Pвых, Вт"),  QStringLiteral("Mвых, %"),
                              QStringLiteral("fтек, Гц"),  QString()};
    for (int i = 0; i < rows.size(); ++i)
        dg_Online->setVerticalHeaderItem(i, new QTableWidgetItem(rows[i]));
}

// Row 0 takes the status and rows 1 to 6 the first six values; any more are ignored, and with
// fewer the remaining rows keep their older cells. Each new item replaces the cell's old one,
// which the table deletes.
void Start_window_form::show_live_values(const QString& status, const QStringList& values,
                                         bool forward, bool reverse, bool stop) {
    dg_Online->setItem(0, 0, new QTableWidgetItem(status));
    but_frw->setEnabled(forward);
    but_rew->setEnabled(reverse);
    but_stop->setEnabled(stop);
    for (int i = 0; i < values.size() && i < 6; ++i)
        dg_Online->setItem(i + 1, 0, new QTableWidgetItem(values[i]));
}

// The run buttons stay disabled until the next show_live_values enables them again; the eighth row
// is not touched.
void Start_window_form::show_poll_failure() {
    dg_Online->setItem(0, 0, new QTableWidgetItem(no_link_text()));
    // Old readings beside "Нет связи" would pass for live ones.
    for (int row = 1; row <= 6; ++row)
        dg_Online->setItem(row, 0, new QTableWidgetItem(QString()));
    for (QPushButton* b : {but_frw, but_rew, but_stop})
        b->setEnabled(false);
}
