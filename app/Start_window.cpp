#include "Start_window.h"

#include "app/CompareWindow.h"
#include "app/CornerPainter.h"
#include "app/DriveSearchWindow.h"
#include "app/EditCellDelegate.h"
#include "app/ExchangeLogWindow.h"
#include "app/MainWindowLayout.h"
#include "app/ParamGrid.h"
#include "app/PortList.h"
#include "app/ReportDialog.h"
#include "app/TrendWindow.h"
#include "app/WindowPlacement.h"
#include "app/WrapButton.h"
#include "dialogs/DesignFont.h"
#include "dialogs/DialogImages.h"
#include "dialogs/Select_device.h"
#include "dialogs/about_win.h"
#include "dialogs/load_windows.h"
#include "model/AtomicSave.h"
#include "model/CommissioningReport.h"
#include "model/ConfigFile.h"
#include "model/OfflineConfig.h"
#include "model/ParamExchange.h"
#include "model/ParamFilter.h"
#include "model/ValueCheck.h"
#include "report/ReportPdf.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSerialPortInfo>
#include <QSpinBox>
#include <QTableWidget>

#include <exception>

namespace {

const QString connect_caption = QStringLiteral("Подключиться");
const QString disconnect_caption = QStringLiteral("Отключиться");
const QString all_groups = QStringLiteral("Все парметры");
const QString csv_filter = QStringLiteral("csv file|*.csv");

const QColor differs_from_drive(135, 206, 250);   // LightSkyBlue
const QColor differs_from_factory(255, 182, 193); // LightPink

constexpr int grid_rows_prepared = 540;
constexpr int code_slots_shown = 330;
constexpr int failed_polls_before_disconnect = 3;

enum Column { Description, Factory, Device, Edited, Lower, Upper, ColumnCount };

QString cause(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// How an exchange came back from the line.
enum class Outcome { Done, Cancelled, Failed };

Outcome outcome_of(const std::exception_ptr& error, QString* detail) {
    if (!error)
        return Outcome::Done;
    try {
        std::rethrow_exception(error);
    } catch (const OperationCancelled&) {
        return Outcome::Cancelled;
    } catch (const std::exception& e) {
        *detail = cause(e);
    } catch (...) {
    }
    return Outcome::Failed;
}

QLabel* make_label(QWidget* parent, const QString& text, double point_size, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setFont(design_font(point_size));
    label->move(design_point(x, y));
    label->adjustSize();
    return label;
}

QComboBox* make_list(QWidget* parent, int x, int y) {
    auto* list = new QComboBox(parent);
    list->setGeometry(design_rect(x, y, 121, 21));
    return list;
}

QPushButton* make_button(QWidget* parent, const QString& text, const QRect& geometry) {
    auto* button = new WrapButton(text, parent);
    button->setGeometry(geometry);
    return button;
}

// Buttons paint their own background, not the desktop theme's.
void paint_button(QPushButton* button, const QColor& colour) {
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, colour);
    button->setPalette(palette);
}

QTableWidgetItem* cell(const QString& text, bool editable) {
    auto* item = new QTableWidgetItem(text);
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable)
        flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    return item;
}

// "P0 - 10" for P010; the code comes back by removing the three characters from position 2.
QString row_header(const QString& code) {
    return code.left(2) + QStringLiteral(" - ") + code.mid(2);
}

// Live values are shown as plain decimal numbers in the user's locale, without trailing zeros.
QString live_value_text(float value) {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(double(value), 'g', 7);
}

} // namespace

Start_window::Start_window(QWidget* parent) : QWidget(parent), Select_dev(QStringLiteral("QMR")) {
    form_win = new about_win(this);
    form_div = new Select_device(this);
    // Called on the line's thread while the write runs; shown when the write is back.
    inverter.show_message = [this](const QString& text, const QString& detail) {
        write_reports_.emplace_back(text, detail);
    };
    inverter.progress = {[this] {
                             QMetaObject::invokeMethod(
                                 this,
                                 [this] {
                                     if (progress_window_)
                                         progress_window_->change();
                                 },
                                 Qt::QueuedConnection);
                         },
                         [this] {
                             QMetaObject::invokeMethod(
                                 this,
                                 [this] {
                                     if (progress_window_)
                                         progress_window_->reset_val();
                                 },
                                 Qt::QueuedConnection);
                         },
                         [this](int done, int total) {
                             QMetaObject::invokeMethod(
                                 this,
                                 [this, done, total] {
                                     if (progress_window_)
                                         progress_window_->show_count(done, total);
                                 },
                                 Qt::QueuedConnection);
                         }};
    timer1.setInterval(500);
    connect(&timer1, &QTimer::timeout, this, &Start_window::timer1_Tick);
    build_controls();
}

Start_window::~Start_window() {
    // An editor still open commits while the grid goes; that must happen while the window is
    // whole, and the edit is dropped as on closing.
    closing_ = true;
    delete dgRegister;
}

void Start_window::build_controls() {
    setWindowTitle(QStringLiteral("Pelmora"));
    setWindowIcon(program_icon());
    setFont(design_font(8.25));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(255, 224, 192));
    setPalette(background);

    menuStrip1 = new QMenuBar(this);
    menuStrip1->setGeometry(design_rect(0, 0, 1169, 24));
    тестToolStripMenuItem = menuStrip1->addMenu(QStringLiteral("Меню"));
    select_dev_ToolStripMenuItem =
        тестToolStripMenuItem->addAction(QStringLiteral("Выбор устройства"));
    single_reads_item =
        тестToolStripMenuItem->addAction(QStringLiteral("Чтение по одному параметру"));
    single_reads_item->setCheckable(true);
    выходToolStripMenuItem = тестToolStripMenuItem->addAction(QStringLiteral("Выход"));
    about_win_item = menuStrip1->addAction(QStringLiteral("О программе"));
    connect(select_dev_ToolStripMenuItem, &QAction::triggered, this,
            &Start_window::select_dev_ToolStripMenuItem_Click);
    connect(выходToolStripMenuItem, &QAction::triggered, this,
            &Start_window::выходToolStripMenuItem_Click);
    connect(about_win_item, &QAction::triggered, this, &Start_window::about_win_Click);
    search_drive_item = new QAction(QStringLiteral("Поиск ПЧ"), тестToolStripMenuItem);
    тестToolStripMenuItem->insertAction(выходToolStripMenuItem, search_drive_item);
    connect(search_drive_item, &QAction::triggered, this, &Start_window::search_drive_Click);
    offline_open_item =
        new QAction(QStringLiteral("Открыть файл конфигурации без ПЧ"), тестToolStripMenuItem);
    save_edits_item =
        new QAction(QStringLiteral("Сохранить изменённые значения…"), тестToolStripMenuItem);
    report_item = new QAction(QStringLiteral("Отчёт о настройке…"), тестToolStripMenuItem);
    тестToolStripMenuItem->insertActions(выходToolStripMenuItem,
                                         {offline_open_item, save_edits_item, report_item});
    connect(offline_open_item, &QAction::triggered, this, &Start_window::offline_open_Click);
    connect(save_edits_item, &QAction::triggered, this, &Start_window::save_edits_Click);
    connect(report_item, &QAction::triggered, this, &Start_window::report_item_Click);

    label_param = make_label(this, QStringLiteral("Параметры"), 12, 21, 45);
    cbParameters = make_list(this, 19, 71);
    labelSerial = make_label(this, QStringLiteral("COM порт"), 12, 21, 121);
    auto* port_list = new PortList(this);
    port_list->setGeometry(design_rect(19, 146, 121, 21));
    port_list->before_opening = [this] { refresh_ports(); };
    cbPort = port_list;
    labelBoud = make_label(this, QStringLiteral("Скорость обмена"), 12, 21, 191);
    cbBoud = make_list(this, 19, 214);
    label_Adress = make_label(this, QStringLiteral("Адрес устройства"), 12, 22, 252);
    idModbus = new QSpinBox(this);
    idModbus->setGeometry(design_rect(20, 276, 120, 20));
    idModbus->setRange(1, 249);
    idModbus->setValue(1);
    label_stop_bits = make_label(this, QStringLiteral("Стоп-биты"), 12, 21, 302);
    cbStopbit = make_list(this, 19, 302);
    label_parity = make_label(this, QStringLiteral("Чётность"), 12, 21, 329);
    cbParity = make_list(this, 19, 329);
    btnConnect = make_button(this, connect_caption, design_rect(19, 388, 121, 23));
    QPalette black_text = btnConnect->palette();
    black_text.setColor(QPalette::ButtonText, Qt::black);
    btnConnect->setPalette(black_text);

    name_dev_work = new QLabel(QStringLiteral("Not"), this);
    name_dev_work->setFont(design_font(24, true));
    name_dev_work->setStyleSheet(
        QStringLiteral("QLabel { color: rgb(255, 128, 0); background-color: white; }"));
    name_dev_work->move(design_point(40, 444));
    name_dev_work->adjustSize();
    label_line = new QLabel(this);
    label_line->setFont(design_font(9));
    label_line->setWordWrap(true);
    label_line->setGeometry(design_rect(19, 490, 170, 60));
    label_line->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    download_param = make_button(this, QStringLiteral("Прочитать параметры из ПЧ"),
                                 design_rect(200, 36, 82, 64));
    bn_wtire_param =
        make_button(this, QStringLiteral("Записать параметры в ПЧ"), design_rect(288, 36, 82, 64));
    rst_zavod = make_button(this, QStringLiteral("Сброс до заводских настроек"),
                            design_rect(375, 36, 89, 64));
    but_read_csv = make_button(this, QStringLiteral("Прочитать файл конфигурации"),
                               design_rect(472, 36, 92, 64));
    but_write_config = make_button(this, QStringLiteral("Сохранить файл конфигурации"),
                                   design_rect(570, 36, 89, 64));
    label1 = make_label(this, QStringLiteral("Отличается от преобразователя\r\n"), 10, 701, 45);
    label1->setStyleSheet(QStringLiteral("QLabel { background-color: rgb(135, 206, 250); }"));
    label2 = make_label(this, QStringLiteral("Отличается от заводского           "), 10, 701, 71);
    label2->setStyleSheet(QStringLiteral("QLabel { background-color: rgb(255, 182, 193); }"));
    label1->adjustSize();
    label2->adjustSize();

    build_grid();
    build_monitor();
    build_watch_controls();
    main_window_layout::lay_out(this, *this);

    connect(btnConnect, &QPushButton::clicked, this, &Start_window::btnConnect_Click);
    connect(cbParameters, &QComboBox::activated, this, &Start_window::change_param);
    connect(download_param, &QPushButton::clicked, this, &Start_window::download_param_Click);
    connect(bn_wtire_param, &QPushButton::clicked, this, &Start_window::bn_wtire_param_Click);
    connect(rst_zavod, &QPushButton::clicked, this, &Start_window::rst_zavod_Click);
    connect(but_read_csv, &QPushButton::clicked, this, &Start_window::but_read_csv_Click);
    connect(but_write_config, &QPushButton::clicked, this, &Start_window::but_write_config_Click);
    connect(but_frw, &QPushButton::clicked, this, &Start_window::but_frw_Click);
    connect(but_rew, &QPushButton::clicked, this, &Start_window::but_rew_Click);
    connect(but_stop, &QPushButton::clicked, this, &Start_window::but_stop_Click);

    VisibleMenu(false);
}

void Start_window::build_grid() {
    dgRegister = new ParamGrid(this);
    dgRegister->setGeometry(design_rect(200, 130, 729, 471)); // the filter row sits above
    dgRegister->setSelectionMode(QAbstractItemView::SingleSelection);
    dgRegister->setSelectionBehavior(QAbstractItemView::SelectItems);
    dgRegister->setFrameShape(QFrame::Panel);
    dgRegister->setFrameShadow(QFrame::Sunken);
    dgRegister->setWordWrap(true);
    dgRegister->verticalHeader()->setFixedWidth(design_size(80, 0).width());
    QPalette grid_palette = dgRegister->palette();
    grid_palette.setColor(QPalette::Base, palette().color(QPalette::Base));
    dgRegister->viewport()->setAutoFillBackground(true);

    QHeaderView* header = dgRegister->horizontalHeader();
    header->setFont(design_font(9));
    // Qt passes the alignment on to the text drawing, which honours the wrap flag too.
    header->setDefaultAlignment(
        static_cast<Qt::Alignment>(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap));
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumHeight(design_size(0, 36).height());
    new CornerPainter(dgRegister, QStringLiteral("Параметры"));

    const auto commit = [this](int row, int column, const QString& text) {
        // Checked right after the editor has closed, not inside the grid's commit: a message
        // box must not open there. Kept by row header, in case the grid is refilled meanwhile.
        const QTableWidgetItem* header = dgRegister->verticalHeaderItem(row);
        if (closing_ || header == nullptr)
            return;
        pending_edit_ = PendingEdit{header->text(), column, text};
        QMetaObject::invokeMethod(this, &Start_window::commit_pending_edit, Qt::QueuedConnection);
    };
    dgRegister->setItemDelegateForColumn(Edited, new EditCellDelegate(commit, dgRegister));
}

void Start_window::build_monitor() {
    const QString group_style = QStringLiteral("QGroupBox { background-color: white; }");
    gbOnline = new QGroupBox(QStringLiteral("Онлайн мониторинг"), this);
    gbOnline->setGeometry(design_rect(935, 111, 209, 329));
    gbOnline->setFont(design_font(9.75, true));
    gbOnline->setStyleSheet(group_style);

    dg_Online = new QTableWidget(8, 1, gbOnline);
    // The group's style sheet keeps its font from reaching the table; it is set here instead.
    dg_Online->setFont(gbOnline->font());
    dg_Online->setGeometry(design_rect(3, 28, 203, 272));
    dg_Online->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dg_Online->setFrameShape(QFrame::Panel);
    dg_Online->setFrameShadow(QFrame::Sunken);
    // Narrower than the design's 100 so that "Вращение вперед" fits beside it in the bold font.
    dg_Online->verticalHeader()->setFixedWidth(design_size(74, 0).width());
    dg_Online->horizontalHeader()->setStretchLastSection(true);
    dg_Online->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dg_Online->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dg_Online->setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("Значение")));
    new CornerPainter(dg_Online, QStringLiteral("Величины"));

    gb_inv = new QGroupBox(QStringLiteral("Управление ПЧ"), this);
    gb_inv->setGeometry(design_rect(935, 446, 209, 155));
    gb_inv->setFont(design_font(9.75, true));
    gb_inv->setStyleSheet(group_style);
    but_frw = make_button(gb_inv, QStringLiteral("Вращение вперед"), design_rect(6, 21, 95, 54));
    but_rew = make_button(gb_inv, QStringLiteral("Вращение назад"), design_rect(107, 21, 95, 54));
    but_stop = make_button(gb_inv, QStringLiteral("Останов"), design_rect(57, 81, 95, 54));
    paint_button(but_frw, Qt::white);
    paint_button(but_rew, Qt::white);
    paint_button(but_stop, QColor(255, 128, 128));
    for (QPushButton* b : {but_frw, but_rew, but_stop})
        b->setFont(design_font(9.75, true));
}

void Start_window::build_watch_controls() {
    trend_win = new TrendWindow(prompts, this);
    log_win = new ExchangeLogWindow(inverter.exchange_log, prompts, this);
    trend_win->restore_choices(settings);
    compare_win = new CompareWindow(
        inverter, prompts,
        [this](const QString& path) { import_config_file([&path] { return path; }); }, this);
    connect(this, &Start_window::live_sample, trend_win, &TrendWindow::take_sample);

    service_menu = new QMenu(QStringLiteral("Сервис"), menuStrip1);
    menuStrip1->insertMenu(about_win_item, service_menu);
    trend_item = service_menu->addAction(QStringLiteral("Тренды"));
    trend_item->setShortcut(QKeySequence(QStringLiteral("Ctrl+T")));
    log_item = service_menu->addAction(QStringLiteral("Журнал обмена"));
    log_item->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
    compare_item = service_menu->addAction(QStringLiteral("Сравнить с файлом…"));
    search_item = new QAction(this);
    search_item->setShortcut(QKeySequence(QStringLiteral("Ctrl+F")));
    addAction(search_item);
    connect(trend_item, &QAction::triggered, this, &Start_window::trend_item_Click);
    connect(log_item, &QAction::triggered, this, &Start_window::log_item_Click);
    connect(compare_item, &QAction::triggered, this, &Start_window::compare_item_Click);
    connect(search_item, &QAction::triggered, this, &Start_window::search_item_Click);

    filter_row = new QWidget(this);
    filter_row->setGeometry(design_rect(200, 105, 729, 21));
    search_box = new QLineEdit(filter_row);
    search_box->setGeometry(QRect(QPoint(0, 0), design_size(260, 21)));
    search_box->setPlaceholderText(QStringLiteral("Поиск: код или часть описания (Ctrl+F)"));
    search_box->setClearButtonEnabled(true);
    changed_only_box =
        new QCheckBox(QStringLiteral("Только отличающиеся от заводских"), filter_row);
    changed_only_box->move(design_point(272, 2));
    changed_only_box->adjustSize();
    connect(search_box, &QLineEdit::textChanged, this, &Start_window::filter_changed);
    connect(changed_only_box, &QCheckBox::toggled, this, &Start_window::filter_changed);
}

void Start_window::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!loaded_) {
        fit_on_screen(this);
        center_on_screen(this);
        Start_window_Load();
        restore_settings();
    }
}

// ---- Start-up and shell -------------------------------------------------------------------

QStringList Start_window::available_ports() {
    QStringList ports;
    for (const QString& path : qEnvironmentVariable("QMR_EXTRA_PORTS").split(QDir::listSeparator()))
        if (!path.isEmpty())
            ports << path;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        ports << info.portName();
#else
        ports << info.systemLocation();
#endif
    }
    return ports;
}

void Start_window::Start_window_Load() {
    loaded_ = true;
    form_div->exec();
    Select_dev = form_div->return_name_dev();
    name_dev_work->setText(Select_dev);
    name_dev_work->adjustSize();

    const QStringList ports = list_ports();
    if (ports.isEmpty()) {
        // Connect stays hidden until a port appears in the list (it is read again on opening).
        message(QStringLiteral("Не найден COM порт"));
        btnConnect->hide();
    }
    cbPort->addItems(ports);
    cbPort->setCurrentIndex(0);
    for (const int rate : {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        cbBoud->addItem(QString::number(rate));
    cbBoud->setCurrentText(QStringLiteral("57600"));
    cbParameters->addItems(
        {all_groups, "P0", "P1", "P3", "P4", "P5", "P6", "P7", "P8", "P9", "PA", "PC", "PD"});
    cbParameters->setCurrentIndex(0);
    cbStopbit->addItems({QStringLiteral("1 стоп бит"), QStringLiteral("2 стоп бита")});
    cbStopbit->setCurrentIndex(0);
    cbParity->addItems({"Non", "Odd", "Even"});
    cbParity->setCurrentIndex(0);
}

bool Start_window::connected() const {
    return btnConnect->text() == disconnect_caption;
}

void Start_window::btnConnect_Click() {
    commit_pending_edit();
    const QString caption = btnConnect->text();
    if (caption == connect_caption) {
        btnConnect->setText(disconnect_caption);
        arr_name_param = &inverter.return_name_param();
        if (offline_)
            offline_edits_ = inverter.param_QMR;
        last_live_.reset();
        post_whole_set(false, panel_read_job(), [this](std::exception_ptr error) {
            close_progress();
            QString detail;
            const auto back_to_file = [this] {
                // The file's set comes back as it was; the drive's half-read values go.
                if (offline_edits_)
                    inverter.param_QMR = *std::exchange(offline_edits_, std::nullopt);
            };
            switch (outcome_of(error, &detail)) {
            case Outcome::Done:
                inverter.first_conncetion();
                if (offline_edits_) {
                    const OrderedMap<ParamRecord> file = *std::exchange(offline_edits_, {});
                    if (prompts.confirm(
                            QStringLiteral("Оставить значения из файла в столбце «Изм. значения»? "
                                           "«Нет» — взять значения из ПЧ."))) {
                        for (auto& [code, rec] : inverter.param_QMR)
                            if (rec.kind != KindReadOnly)
                                rec.edited_value = file.at(code).edited_value;
                    }
                }
                offline_ = false;
                inverter.change_anothe_param();
                display_param_new(cbParameters->currentText());
                display_online_mon();
                show_line_in_use();
                VisibleMenu(true);
                failed_polls = 0;
                timer1.start();
                return;
            case Outcome::Cancelled:
                // Half a set is no base for editing: back to the panel.
                btnConnect->setText(connect_caption);
                back_to_file();
                VisibleMenu(false);
                close_line();
                say_cancelled();
                return;
            case Outcome::Failed:
                btnConnect->setText(connect_caption);
                back_to_file();
                VisibleMenu(false);
                close_line();
                message(QStringLiteral("Ошибка"), detail);
                return;
            }
        });
    } else if (caption == disconnect_caption) {
        btnConnect->setText(connect_caption);
        VisibleMenu(false);
        timer1.stop();
        close_line();
    }
}

void Start_window::VisibleMenu(bool connect) {
    for (QWidget* w : {static_cast<QWidget*>(label_param), static_cast<QWidget*>(cbParameters),
                       static_cast<QWidget*>(dgRegister)})
        w->setVisible(connect);
    for (QWidget* w : {static_cast<QWidget*>(labelSerial), static_cast<QWidget*>(labelBoud),
                       static_cast<QWidget*>(cbBoud), static_cast<QWidget*>(cbPort),
                       static_cast<QWidget*>(label_Adress), static_cast<QWidget*>(idModbus),
                       static_cast<QWidget*>(label_stop_bits), static_cast<QWidget*>(cbStopbit),
                       static_cast<QWidget*>(label_parity), static_cast<QWidget*>(cbParity)})
        w->setVisible(!connect);
    for (QPushButton* b :
         {but_read_csv, but_write_config, download_param, bn_wtire_param, rst_zavod})
        b->setVisible(connect);
    select_dev_ToolStripMenuItem->setVisible(!connect);
    label_line->setVisible(connect);
    search_drive_item->setVisible(!connect);
    offline_open_item->setVisible(!connect);
    save_edits_item->setVisible(connect);
    report_item->setVisible(connect);
    gbOnline->setVisible(connect);
    gb_inv->setVisible(connect);
    filter_row->setVisible(connect);
    trend_item->setEnabled(connect);
    compare_item->setEnabled(connect);
    if (!connect)
        compare_win->close(); // its drive values would go stale
    if (!connect && offline_)
        show_offline(true);
}

void Start_window::close_line() {
    post_exchange([this](const CancelFlag&) { inverter.close_line(); }, [](std::exception_ptr) {});
}

void Start_window::enter_disconnected() {
    timer1.stop();
    close_line();
    btnConnect->setText(connect_caption);
    VisibleMenu(false);
    // Hiding the grid commits an open editor; the next connect resets every edit anyway.
    pending_edit_.reset();
}

void Start_window::refresh_ports() {
    if (connected())
        return;
    const QString selected = cbPort->currentText();
    const QStringList ports = list_ports();
    cbPort->clear();
    cbPort->addItems(ports);
    cbPort->setCurrentIndex(std::max(0, int(ports.indexOf(selected))));
    btnConnect->setVisible(!ports.isEmpty());
}

void Start_window::show_line_in_use() {
    const ModbusClient& client = inverter.modbusCluent_QMR;
    if (cbPort->findText(client.SerialPort) < 0)
        cbPort->addItem(client.SerialPort);
    cbPort->setCurrentText(client.SerialPort);
    const QString baud = QString::number(client.Baudrate);
    if (cbBoud->findText(baud) < 0)
        cbBoud->addItem(baud);
    cbBoud->setCurrentText(baud);
    idModbus->setValue(client.UnitIdentifier);
    cbParity->setCurrentText(parity_panel_text(client.Parity));
    cbStopbit->setCurrentText(stop_bits_panel_text(client.StopBits));
    label_line->setText(line_in_use_text(client));
}

void Start_window::select_dev_ToolStripMenuItem_Click() {
    form_div->exec();
    Select_dev = form_div->return_name_dev();
    name_dev_work->setText(Select_dev);
    name_dev_work->adjustSize();
}

void Start_window::выходToolStripMenuItem_Click() {
    close();
}

void Start_window::about_win_Click() {
    form_win->exec();
}

void Start_window::search_drive_Click() {
    if (connected())
        return;
    DriveSearchWindow search(line, cbPort->currentText(),
                             panel_setting(cbBoud->currentText().toInt(), cbParity->currentText(),
                                           cbStopbit->currentText()),
                             idModbus->value(), this);
    restore_placement(&search, settings, QStringLiteral("search"));
    search.start();
    const bool accepted = search.exec() == QDialog::Accepted;
    save_placement(&search, settings, QStringLiteral("search"));
    if (accepted && search.chosen())
        connect_to_found(*search.chosen());
}

void Start_window::connect_to_found(const DriveFound& found) {
    if (connected())
        return;
    if (const int port = cbPort->findText(found.port); port >= 0)
        cbPort->setCurrentIndex(port);
    cbBoud->setCurrentText(QString::number(found.setting.baud));
    cbParity->setCurrentText(parity_panel_text(found.setting.parity));
    cbStopbit->setCurrentText(stop_bits_panel_text(found.setting.stop_bits));
    idModbus->setValue(found.address);
    btnConnect->click();
}

template <typename Modal> auto Start_window::with_polling_paused(Modal&& modal) {
    const bool polling = timer1.isActive();
    timer1.stop();
    const auto restart = qScopeGuard([&] {
        if (polling && connected())
            timer1.start();
    });
    return modal();
}

void Start_window::message(const QString& text, const QString& detail) {
    with_polling_paused([&] { prompts.message(text, detail); });
}

void Start_window::say_cancelled() {
    message(QStringLiteral("Операция отменена"));
}

void Start_window::post_exchange(std::function<void(const CancelFlag&)> work,
                                 std::function<void(std::exception_ptr)> done) {
    ++exchanges_out_;
    line.post([work = std::move(work)](ModbusClient&, const CancelFlag& cancel) { work(cancel); },
              this,
              [this, done = std::move(done)](std::exception_ptr error) {
                  --exchanges_out_;
                  if (!closing_)
                      done(error);
              });
}

std::function<void()> Start_window::panel_read_job() {
    // The panel's settings are taken now, on the UI thread; the job only uses its copies.
    return [this, port = cbPort->currentText(), id = idModbus->value(),
            baud = cbBoud->currentText().toInt(), parity = cbParity->currentText(),
            stop = cbStopbit->currentText()] {
        inverter.QMR_read_from_modbus(port, id, baud, parity, stop);
    };
}

void Start_window::post_whole_set(bool writing, std::function<void()> work,
                                  std::function<void(std::exception_ptr)> done) {
    progress_window_ =
        writing ? std::make_unique<load_windows>(1) : std::make_unique<load_windows>();
    connect(progress_window_.get(), &load_windows::cancel_requested, this,
            [this] { line.cancel(); });
    // The window repaints but takes no input until the exchange is back; it can still be closed.
    setEnabled(false);
    progress_window_->show();
    progress_window_->activateWindow();
    post_exchange(
        [this, single = single_reads_item->isChecked(),
         work = std::move(work)](const CancelFlag& cancel) {
            inverter.single_reads = single;
            inverter.cancel = &cancel;
            const auto forget = qScopeGuard([this] { inverter.cancel = nullptr; });
            work();
        },
        std::move(done));
}

void Start_window::close_progress() {
    progress_window_.reset();
    setEnabled(true);
}

void Start_window::commit_pending_edit() {
    // Kept while a whole-set exchange has the model; the next action checks it.
    if (!pending_edit_ || progress_window_)
        return;
    const PendingEdit edit = *std::exchange(pending_edit_, std::nullopt);
    for (int row = 0; row < dgRegister->rowCount(); ++row) {
        const QTableWidgetItem* header = dgRegister->verticalHeaderItem(row);
        if (header != nullptr && header->text() == edit.row_header) {
            tab_chang_par_1(row, edit.column, edit.text);
            dgRegister_CellValidated(row, edit.column);
            return;
        }
    }
}

void Start_window::closeEvent(QCloseEvent* event) {
    if (loaded_ && !closing_)
        save_settings();
    // An edit left open when the window closes is dropped, not checked after the window is gone.
    closing_ = true;
    pending_edit_.reset();
    // An exchange under way stops after its request in flight; nothing more goes to the drive.
    timer1.stop();
    line.stop();
    close_progress();
    QWidget::closeEvent(event);
}

// ---- Parameter grid -----------------------------------------------------------------------

void Start_window::fill_row(int row, const QString& code, const ParamRecord& rec) {
    const QLocale locale;
    const bool read_only = rec.kind == KindReadOnly;
    auto* header = new QTableWidgetItem(row_header(code));
    dgRegister->setVerticalHeaderItem(row, header);
    dgRegister->setItem(row, Description, cell(inverter.return_dict_dis(code), false));

    const QString factory =
        read_only ? QStringLiteral("-") : format_slot(rec, rec.factory_value, locale);
    dgRegister->setItem(row, Factory, cell(factory, false));

    const QString device = format_slot(rec, rec.device_value, locale);
    // Without a drive the column stays empty; the edits are marked against the factory.
    auto* device_cell = cell(offline_ ? QString() : device, false);
    if (!read_only && device != factory)
        device_cell->setBackground(differs_from_factory);
    dgRegister->setItem(row, Device, device_cell);

    const QString edited =
        read_only ? QStringLiteral("-") : format_slot(rec, rec.edited_value, locale);
    auto* edited_cell = cell(edited, !read_only);
    if (!read_only && edited != device)
        edited_cell->setBackground(differs_from_drive);
    dgRegister->setItem(row, Edited, edited_cell);

    set_limit_cells(row, rec);
}

void Start_window::set_limit_cells(int row, const ParamRecord& rec) {
    const QLocale locale;
    const bool read_only = rec.kind == KindReadOnly;
    const auto limit = [&](quint16 raw) {
        return read_only ? QStringLiteral("-") : format_slot(rec, raw, locale);
    };
    dgRegister->setItem(row, Lower, cell(limit(rec.min_value), false));
    dgRegister->setItem(row, Upper, cell(limit(rec.max_value), false));
}

QStringList Start_window::shown_codes(const QString& group) {
    arr_name_param = &inverter.return_name_param();
    const bool all = group == all_groups;
    const QChar filter = group.size() > 1 ? group.at(1) : QChar();
    const ParamFilter narrowing{search_box->text(), changed_only_box->isChecked()};
    const bool narrowed = narrowing != ParamFilter{};
    QStringList codes;
    for (int i = 0; i < code_slots_shown && i < code_list_size; ++i) {
        const QString& code = (*arr_name_param)[i];
        if (code.isEmpty())
            break;
        if (!all && (code.size() < 2 || code.at(1) != filter))
            continue;
        // A code without a record or description passes, so that its fill reports it.
        if (narrowed && inverter.param_QMR.contains(code) && inverter.param_dis.contains(code)) {
            ParamRecord rec = inverter.return_dict_array(code);
            // Without a drive, "changed" means what the file changes from the factory.
            if (offline_)
                rec.device_value = rec.edited_value;
            if (!filter_passes(narrowing, code, inverter.return_dict_dis(code), rec))
                continue;
        }
        codes << code;
    }
    return codes;
}

void Start_window::display_param_new(const QString& group) {
    dgRegister->setRowCount(0);
    dgRegister->setRowCount(grid_rows_prepared);
    if (dgRegister->columnCount() != ColumnCount) {
        // Made by the first fill and kept afterwards, with any width the user gives them.
        dgRegister->setColumnCount(ColumnCount);
        const int widths[ColumnCount] = {230, 80, 80, 80, 80, 80};
        for (int column = 0; column < ColumnCount; ++column)
            dgRegister->setColumnWidth(column, design_size(widths[column], 0).width());
        // The description takes what the grid gains when the window grows.
        dgRegister->horizontalHeader()->setSectionResizeMode(Description, QHeaderView::Stretch);
    }
    dgRegister->setHorizontalHeaderLabels(
        {QStringLiteral("Описание"), QStringLiteral("Заводские значения"), QStringLiteral("Из ПЧ"),
         QStringLiteral("Изм. значения"), QStringLiteral("Мин. значение"),
         QStringLiteral("Макс. значение")});
    int row = 0;
    for (const QString& code : shown_codes(group)) {
        try {
            fill_row(row, code, inverter.return_dict_array(code));
            ++row;
        } catch (const std::exception&) {
            message(code);
        }
    }
    dgRegister->setRowCount(row);
    dgRegister->resizeRowsToContents();
}

void Start_window::display_param_max(const QString& group) {
    int row = 0;
    for (const QString& code : shown_codes(group)) {
        try {
            const ParamRecord& rec = inverter.return_dict_array(code);
            if (row >= dgRegister->rowCount())
                dgRegister->setRowCount(row + 1);
            dgRegister->setVerticalHeaderItem(row, new QTableWidgetItem(row_header(code)));
            set_limit_cells(row, rec);
            ++row;
        } catch (const std::exception&) {
            message(code);
        }
    }
    dgRegister->setRowCount(row);
}

void Start_window::change_param() {
    commit_pending_edit();
    display_param_new(cbParameters->currentText());
}

// ---- Editing ------------------------------------------------------------------------------

QString Start_window::row_code(int row) const {
    const QTableWidgetItem* header = dgRegister->verticalHeaderItem(row);
    return header == nullptr ? QString() : QString(header->text()).remove(2, 3);
}

void Start_window::tab_chang_par_1(int row, int column, const QString& proposed) {
    const QString code = row_code(row);
    if (column != Edited || !inverter.param_QMR.contains(code))
        return;
    const ParamRecord& rec = inverter.return_dict_array(code);
    const int decimals = rec.decimals;
    if (proposed == u"-")
        return;

    const CheckedValue checked =
        check_typed_value(proposed, dgRegister->item(row, Lower)->text(),
                          dgRegister->item(row, Upper)->text(), rec.kind, decimals, QLocale());
    switch (checked.verdict) {
    case ValueVerdict::Invalid:
        message(QStringLiteral("Некорректные данные"));
        return;
    case ValueVerdict::OutOfRange:
        message(QStringLiteral("Число вне диапазона"));
        return;
    case ValueVerdict::Accept:
        break;
    }
    inverter.write_param_file(code, checked.raw);
}

void Start_window::dgRegister_CellValidated(int row, int column) {
    const QString code = row_code(row);
    if (column != Edited || !inverter.param_QMR.contains(code))
        return;
    const ParamRecord& rec = inverter.return_dict_array(code);

    const bool read_only = rec.kind == KindReadOnly;
    QTableWidgetItem* edited = dgRegister->item(row, Edited);
    edited->setText(read_only ? QStringLiteral("-")
                              : format_slot(rec, rec.edited_value, QLocale()));
    const bool differs = !read_only && edited->text() != dgRegister->item(row, Device)->text();
    edited->setBackground(differs ? differs_from_drive : QColor(Qt::white));
    inverter.change_anothe_param();
    display_param_max(cbParameters->currentText());
}

// ---- Actions on the whole parameter set ---------------------------------------------------

void Start_window::download_param_Click() {
    commit_pending_edit();
    timer1.stop();
    post_whole_set(false, panel_read_job(), [this](std::exception_ptr error) {
        close_progress();
        QString detail;
        switch (outcome_of(error, &detail)) {
        case Outcome::Done:
            show_line_in_use();
            finish_read();
            return;
        case Outcome::Cancelled:
            // What was read keeps its new value, as after a failure; the line stays open.
            show_line_in_use();
            finish_read();
            say_cancelled();
            return;
        case Outcome::Failed:
            enter_disconnected();
            message(QStringLiteral("Ошибка чтения"), detail);
            return;
        }
    });
}

void Start_window::finish_read() {
    display_param_new(cbParameters->currentText());
    failed_polls = 0;
    timer1.start();
}

void Start_window::reread_after_change(int attempt, int attempts) {
    post_whole_set(
        false, [this] { inverter.QMR_read_from_modbus_not_param(); },
        [this, attempt, attempts](std::exception_ptr error) {
            close_progress();
            QString detail;
            switch (outcome_of(error, &detail)) {
            case Outcome::Done:
                finish_read();
                return;
            case Outcome::Cancelled:
                finish_read();
                say_cancelled();
                return;
            case Outcome::Failed:
                if (attempt < attempts) {
                    reread_after_change(attempt + 1, attempts);
                } else {
                    enter_disconnected();
                    message(QStringLiteral("Ошибка чтения"), detail);
                }
                return;
            }
        });
}

void Start_window::bn_wtire_param_Click() {
    commit_pending_edit();
    timer1.stop();
    write_reports_.clear();
    post_whole_set(
        true, [this] { inverter.write_dif_param(); },
        [this](std::exception_ptr error) {
            // The write's own failures are told over its progress window, as it ends.
            for (const auto& [text, detail] : std::exchange(write_reports_, {}))
                message(text, detail);
            close_progress();
            // The drive may have moved to other line settings, also when the write stopped.
            show_line_in_use();
            QString detail;
            switch (outcome_of(error, &detail)) {
            case Outcome::Done:
                reread_after_change(1, 2);
                return;
            case Outcome::Cancelled:
                // Nothing is read back: the engineer stopped the exchange. Written values that
                // were read back already show.
                finish_read();
                say_cancelled();
                return;
            case Outcome::Failed:
                // The line could not be reopened at the new settings.
                enter_disconnected();
                message(QStringLiteral("Ошибка записи"), detail);
                return;
            }
        });
}

void Start_window::rst_zavod_Click() {
    commit_pending_edit();
    timer1.stop();
    // The reset wipes the drive's whole configuration; there is no way back.
    if (!prompts.confirm(QStringLiteral("Сбросить все параметры ПЧ до заводских настроек?"))) {
        timer1.start();
        return;
    }
    post_whole_set(
        false, [this] { inverter.reset_toZavod(); },
        [this](std::exception_ptr error) {
            close_progress();
            show_line_in_use();
            QString detail;
            switch (outcome_of(error, &detail)) {
            case Outcome::Done:
                message(QStringLiteral("Все парметры сброшены до заводских..."));
                break;
            case Outcome::Cancelled:
                finish_read();
                say_cancelled();
                return;
            case Outcome::Failed:
                message(QStringLiteral("Ошибка сброса"), detail);
                break;
            }
            reread_after_change(1, 3);
        });
}

// ---- Configuration file -------------------------------------------------------------------

void Start_window::but_write_config_Click() {
    commit_pending_edit();
    const QString name = with_polling_paused(
        [&] { return prompts.save_file_name(csv_filter, QStringLiteral("QMR_param")); });
    if (name.isEmpty())
        return;
    if (offline_) {
        // Without a drive the file is what the engineer has prepared: the edit column.
        save_edit_column(name, inverter.param_QMR);
        return;
    }
    const QString error = save_atomically(name, [&](QIODevice& out, QString* reason) {
        return write_config(out, inverter.return_name_param(), inverter.param_QMR, reason);
    });
    if (!error.isEmpty())
        message(QStringLiteral("Ошибка записи файла"), error);
}

void Start_window::but_read_csv_Click() {
    import_config_file(
        [&] { return with_polling_paused([&] { return prompts.open_file_name(csv_filter); }); });
}

void Start_window::import_config_file(const std::function<QString()>& choose_file) {
    commit_pending_edit();
    inverter.read_new_file();
    const QString name = choose_file();
    if (!name.isEmpty()) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) {
            message(QStringLiteral("Ошибка чтения файла"), file.errorString());
        } else {
            const ConfigImportResult result = import_config(file, inverter.param_QMR);
            file.close();
            if (result.read_error) {
                message(QStringLiteral("Ошибка чтения файла"), result.error);
            } else {
                message(import_summary(result.differing, result.bad_lines, result.bad_count));
                inverter.change_anothe_param();
                display_param_new(cbParameters->currentText());
            }
        }
    }
    inverter.change_anothe_param();
}

// ---- Online monitor -----------------------------------------------------------------------

void Start_window::display_online_mon() {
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

void Start_window::timer1_Tick() {
    // A tick while the line is busy is skipped, never queued behind the exchange.
    if (!line_busy())
        update_online();
}

void Start_window::show_poll_failure() {
    dg_Online->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Нет связи")));
    // Old readings beside "Нет связи" would pass for live ones.
    for (int row = 1; row <= 6; ++row)
        dg_Online->setItem(row, 0, new QTableWidgetItem(QString()));
    for (QPushButton* b : {but_frw, but_rew, but_stop})
        b->setEnabled(false);
}

void Start_window::update_online() {
    auto live = std::make_shared<std::array<float, 7>>();
    post_exchange([this, live](const CancelFlag&) { *live = inverter.return_array_onlin(); },
                  [this, live](std::exception_ptr error) {
                      // A poll that comes back after a disconnect or behind a whole-set
                      // exchange tells nothing about the present line.
                      if (!connected() || progress_window_)
                          return;
                      QString detail;
                      switch (outcome_of(error, &detail)) {
                      case Outcome::Done:
                          show_online(*live);
                          return;
                      case Outcome::Cancelled:
                          // Stopped with the exchange the engineer cancelled: no failure.
                          return;
                      case Outcome::Failed:
                          poll_failed(detail);
                          return;
                      }
                  });
}

void Start_window::poll_failed(const QString& detail) {
    emit live_sample(QDateTime::currentMSecsSinceEpoch(), false, {});
    show_poll_failure();
    if (++failed_polls < failed_polls_before_disconnect)
        return;
    // The drive has been silent for several polls in a row: stop asking and say so once.
    failed_polls = 0;
    enter_disconnected();
    message(QStringLiteral("Нет связи с ПЧ"), detail);
}

void Start_window::show_online(const std::array<float, 7>& live) {
    failed_polls = 0;
    last_live_ = live;
    emit live_sample(QDateTime::currentMSecsSinceEpoch(), true, live);

    const quint16 status = quint16(int(live[0]));
    QString text;
    bool forward = true, reverse = true, stop = true;
    switch (status) {
    case 1:
        text = QStringLiteral("Вращение вперед");
        forward = false;
        break;
    case 2:
        text = QStringLiteral("Вращение назад");
        reverse = false;
        break;
    case 3:
        text = QStringLiteral("Остановлен");
        stop = false;
        break;
    default:
        text = QStringLiteral("Ожидание");
        stop = false;
        break;
    }
    dg_Online->setItem(0, 0, new QTableWidgetItem(text));
    but_frw->setEnabled(forward);
    but_rew->setEnabled(reverse);
    but_stop->setEnabled(stop);
    for (int i = 1; i <= 6; ++i)
        dg_Online->setItem(i, 0, new QTableWidgetItem(live_value_text(live[std::size_t(i)])));
}

// ---- Watching and comparing ---------------------------------------------------------------

namespace {

void bring_to_front(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

void Start_window::trend_item_Click() {
    bring_to_front(trend_win);
}

void Start_window::log_item_Click() {
    bring_to_front(log_win);
}

void Start_window::compare_item_Click() {
    commit_pending_edit();
    const QString name = with_polling_paused([&] { return prompts.open_file_name(csv_filter); });
    if (!name.isEmpty() && compare_win->compare_file(name))
        bring_to_front(compare_win);
}

void Start_window::search_item_Click() {
    if (!search_box->isVisible())
        return;
    search_box->setFocus(Qt::ShortcutFocusReason);
    search_box->selectAll();
}

void Start_window::filter_changed() {
    commit_pending_edit();
    display_param_new(cbParameters->currentText());
}

void Start_window::send_command(quint16 command) {
    commit_pending_edit();
    post_exchange([this, command](const CancelFlag&) { inverter.cmd_inv(command); },
                  [this](std::exception_ptr error) {
                      QString detail;
                      // A command cancelled with a whole-set exchange was never sent; the
                      // engineer has been told of the cancel once already.
                      if (outcome_of(error, &detail) == Outcome::Failed)
                          message(QStringLiteral("Команда не выполнена: нет связи с ПЧ"), detail);
                  });
}

void Start_window::but_frw_Click() {
    send_command(1);
}
void Start_window::but_rew_Click() {
    send_command(2);
}
void Start_window::but_stop_Click() {
    send_command(6);
}

// ---- Working without a drive --------------------------------------------------------------

void Start_window::offline_open_Click() {
    if (connected())
        return;
    commit_pending_edit();
    const QString name = prompts.open_file_name(csv_filter);
    if (name.isEmpty())
        return;
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        message(QStringLiteral("Ошибка чтения файла"), file.errorString());
        return;
    }
    arr_name_param = &inverter.return_name_param();
    const ConfigImportResult result = open_offline(file, inverter.param_QMR);
    if (result.read_error) {
        message(QStringLiteral("Ошибка чтения файла"), result.error);
        return;
    }
    show_offline(true);
    message(import_summary(result.differing, result.bad_lines, result.bad_count));
}

void Start_window::show_offline(bool offline) {
    offline_ = offline;
    for (QWidget* w : {static_cast<QWidget*>(label_param), static_cast<QWidget*>(cbParameters),
                       static_cast<QWidget*>(dgRegister), static_cast<QWidget*>(filter_row),
                       static_cast<QWidget*>(but_write_config)})
        w->setVisible(offline);
    if (offline)
        display_param_new(cbParameters->currentText());
}

void Start_window::save_edit_column(const QString& name, const OrderedMap<ParamRecord>& records) {
    const QString error = save_atomically(name, [&](QIODevice& out, QString* reason) {
        return write_edit_column(out, inverter.return_name_param(), records, reason);
    });
    if (!error.isEmpty())
        message(QStringLiteral("Ошибка записи файла"), error);
}

void Start_window::save_edits_Click() {
    if (!connected())
        return;
    commit_pending_edit();
    const QString name = with_polling_paused(
        [&] { return prompts.save_file_name(csv_filter, QStringLiteral("QMR_param_edited")); });
    if (name.isEmpty())
        return;
    // Read-only parameters have no edit; their lines carry what the drive reported.
    OrderedMap<ParamRecord> records = inverter.param_QMR;
    for (auto& [code, rec] : records)
        if (rec.kind == KindReadOnly)
            rec.edited_value = rec.device_value;
    save_edit_column(name, records);
}

// ---- Commissioning report -----------------------------------------------------------------

void Start_window::report_item_Click() {
    if (!connected())
        return;
    commit_pending_edit();
    const QString proposed =
        QStringLiteral("QMR_отчёт_%1.pdf")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm")));
    ReportDialog dialog(prompts, QDir::home().filePath(proposed), this);
    if (with_polling_paused([&] { return dialog.exec(); }) != QDialog::Accepted)
        return;
    const ModbusClient& client = inverter.modbusCluent_QMR;
    const ReportPdf pdf(make_commissioning_report(
        inverter.return_name_param(), inverter.param_QMR, line_in_use_text(client),
        client.UnitIdentifier, QDateTime::currentDateTime(), last_live_, dialog.whole_set()));
    const QString error = pdf.save(dialog.file());
    if (!error.isEmpty())
        message(QStringLiteral("Ошибка записи файла"), error);
    else
        message(QStringLiteral("Отчёт о настройке сохранён"), dialog.file());
}

// ---- Remembered between runs --------------------------------------------------------------

namespace {

const QString main_window_name = QStringLiteral("main");

} // namespace

void Start_window::restore_settings() {
    restore_placement(this, settings, main_window_name);
    for (const auto& [window, name] :
         {std::pair<QWidget*, QString>{trend_win, QStringLiteral("trend")},
          {log_win, QStringLiteral("log")},
          {compare_win, QStringLiteral("compare")}})
        restore_placement(window, settings, name);
    if (const QString group = settings.group(); cbParameters->findText(group) >= 0)
        cbParameters->setCurrentText(group);
    const std::optional<SavedLine> line = settings.line();
    if (!line)
        return; // the first run: the panel's own defaults
    // A port that is gone is not selected: the list keeps its first port.
    if (const int port = cbPort->findText(line->port); port >= 0)
        cbPort->setCurrentIndex(port);
    if (const int baud = cbBoud->findText(QString::number(line->baud)); baud >= 0)
        cbBoud->setCurrentIndex(baud);
    cbParity->setCurrentText(parity_panel_text(line->parity == 'E'   ? SerialParity::Even
                                               : line->parity == 'O' ? SerialParity::Odd
                                                                     : SerialParity::None));
    cbStopbit->setCurrentIndex(line->stop_bits == 2 ? 1 : 0);
    idModbus->setValue(line->address);
}

void Start_window::save_settings() {
    save_placement(this, settings, main_window_name);
    for (const auto& [window, name] :
         {std::pair<QWidget*, QString>{trend_win, QStringLiteral("trend")},
          {log_win, QStringLiteral("log")},
          {compare_win, QStringLiteral("compare")}})
        save_placement(window, settings, name);
    trend_win->save_choices(settings);
    settings.set_group(cbParameters->currentText());
    if (!cbPort->currentText().isEmpty()) {
        const QString parity = cbParity->currentText();
        settings.set_line({cbPort->currentText(), cbBoud->currentText().toInt(),
                           parity == u"Even"  ? 'E'
                           : parity == u"Odd" ? 'O'
                                              : 'N',
                           cbStopbit->currentIndex() == 1 ? 2 : 1, idModbus->value()});
    }
    settings.sync();
}
