/*
 * Builds the controls of a triggered fast capture, passes the chosen settings to the session's
 * capture with three callbacks, and draws what comes back. progress() updates the status line and
 * hands each picture to show_picture, which keeps one line series per drive and value through
 * series_for and rescales a value's axis only when needed. finished() keeps the shot as recording_
 * together with the settings that made it. control_ exists from start_Click until finished(), and
 * running() and the enabled state of every control follow it. Clicks in the plot place cursors
 * that read the nearest sample through reading(), and save_Click writes the recording as CSV or
 * the chart as PNG.
 */
#include "CapturePanel.h"

#include "model/base/AddressList.h"
#include "model/base/AtomicSave.h"
#include "model/files/TrendStore.h"
#include "model/line/CaptureFile.h"
#include "model/line/CaptureRate.h"
#include "model/line/DriveSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGraphicsLineItem>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <initializer_list>
#include <cmath>
#include <limits>

namespace {

// The trend window's colours of the six values (index 1..6), the status unused here.
const QColor value_colours[7] = {QColor(90, 90, 90),  QColor(200, 30, 30),  QColor(230, 120, 0),
                                 QColor(30, 90, 200), QColor(120, 60, 170), QColor(0, 140, 140),
                                 QColor(40, 150, 40)};
// Drives after the first are drawn dashed, then dotted.
const Qt::PenStyle drive_pens[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine};

// Current locale, a fixed number of decimals and no group separator, so 1234.5 reads "1234.5" (or
// "1234,5" in a comma locale) and never "1 234.5".
QString number_text(double value, int decimals = 1) {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals);
}

// NaN, which reading() returns when no sample is found, shows as a dash; any other value gets up
// to six significant digits, and 'g' switches to exponent form for very large or very small
// values.
QString value_text(double value) {
    if (std::isnan(value))
        return QStringLiteral("—");
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', 6);
}

// Microseconds to seconds with one decimal: 1 500 000 µs gives "1.5".
QString seconds(qint64 us) {
    return number_text(double(us) / 1e6);
}

} // namespace

CapturePanel::CapturePanel(Prompts& prompts, QWidget* parent)
    : QWidget(parent), prompts_(prompts) {
    const QStringList names = live_value_names();
    auto* chosen = new QHBoxLayout;
    chosen->addWidget(new QLabel(QStringLiteral("Значения:"), this));
    // Box k shows names[k + 1] in value_colours[k + 1], so box 0 is value 1. settings() stores box
    // k in s.values[k], and cursor_text looks up value k as values[k - 1].
    for (std::size_t k = 0; k < values.size(); ++k) {
        values[k] = new QCheckBox(names[qsizetype(k) + 1], this);
        QPalette palette = values[k]->palette();
        palette.setColor(QPalette::WindowText, value_colours[k + 1]);
        values[k]->setPalette(palette);
        chosen->addWidget(values[k]);
    }
    // What a trip on acceleration shows: current and frequency.
    values[2]->setChecked(true);
    values[5]->setChecked(true);
    chosen->addStretch();
    chosen->addWidget(new QLabel(QStringLiteral("Адреса ПЧ:"), this));
    addresses = new QLineEdit(this);
    addresses->setPlaceholderText(QStringLiteral("подключённый"));
    addresses->setToolTip(QStringLiteral("Несколько ПЧ одной линии опрашиваются по очереди: "
                                         "например 1,7 или 1-3"));
    addresses->setMaximumWidth(120);
    chosen->addWidget(addresses);

    trigger_kind = new QComboBox(this);
    // Each item carries its Kind as int data. settings(), set_running and level_shown cast
    // currentData back to the enum, so the items may be reordered but their data must keep
    // matching the enum.
    trigger_kind->addItem(QStringLiteral("Вручную"), int(CaptureTrigger::Kind::Manual));
    trigger_kind->addItem(QStringLiteral("Сразу"), int(CaptureTrigger::Kind::Now));
    trigger_kind->addItem(QStringLiteral("Рост через уровень"), int(CaptureTrigger::Kind::Rising));
    trigger_kind->addItem(QStringLiteral("Спад через уровень"), int(CaptureTrigger::Kind::Falling));
    trigger_kind->addItem(QStringLiteral("Смена статуса"), int(CaptureTrigger::Kind::Status));
    trigger_value = new QComboBox(this);
    // The data is the value number 1..6, which settings() copies into trigger.value; index 2
    // therefore selects value 3.
    for (int k = 1; k <= 6; ++k)
        trigger_value->addItem(names[k], k);
    trigger_value->setCurrentIndex(2); // Iвых
    level = new QDoubleSpinBox(this);
    level->setRange(-1e6, 1e6);
    level->setDecimals(2);
    level->setValue(10);
    // Shared by pre and post: 0..3600 s in half-second steps, one decimal.
    const auto seconds_box = [this](double value) {
        auto* box = new QDoubleSpinBox(this);
        box->setRange(0, 3600);
        box->setDecimals(1);
        box->setSingleStep(0.5);
        box->setSuffix(QStringLiteral(" с"));
        box->setValue(value);
        return box;
    };
    pre = seconds_box(1);
    post = seconds_box(2);
    rearm = new QCheckBox(QStringLiteral("Повторять"), this);
    rearm->setToolTip(QStringLiteral("После каждой записи снова ждать пуска"));
    // The value and the level only matter for a crossing trigger, so they are enabled only for
    // Rising and Falling. set_running repeats this test because its loop enables every control
    // when a run ends.
    const auto level_shown = [this] {
        const auto kind = CaptureTrigger::Kind(trigger_kind->currentData().toInt());
        const bool by_level =
            kind == CaptureTrigger::Kind::Rising || kind == CaptureTrigger::Kind::Falling;
        trigger_value->setEnabled(by_level);
        level->setEnabled(by_level);
    };
    connect(trigger_kind, &QComboBox::currentIndexChanged, this, level_shown);
    // Run once so the first item, Manual, starts with both boxes disabled.
    level_shown();

    start_button = new QPushButton(QStringLiteral("Запись"), this);
    trigger_button = new QPushButton(QStringLiteral("Пуск"), this);
    // set_running enables this button only during a capture.
    trigger_button->setShortcut(QKeySequence(Qt::Key_Return));
    trigger_button->setToolTip(QStringLiteral("Пуск записи вручную (Enter)"));
    stop_button = new QPushButton(QStringLiteral("Стоп"), this);
    save_button = new QPushButton(QStringLiteral("Сохранить…"), this);
    connect(start_button, &QPushButton::clicked, this, &CapturePanel::start_Click);
    connect(trigger_button, &QPushButton::clicked, this, &CapturePanel::trigger_Click);
    connect(stop_button, &QPushButton::clicked, this, &CapturePanel::stop_Click);
    connect(save_button, &QPushButton::clicked, this, &CapturePanel::save_Click);

    auto* trigger_row = new QHBoxLayout;
    trigger_row->addWidget(new QLabel(QStringLiteral("Пуск:"), this));
    trigger_row->addWidget(trigger_kind);
    trigger_row->addWidget(trigger_value);
    trigger_row->addWidget(level);
    trigger_row->addWidget(new QLabel(QStringLiteral("До пуска:"), this));
    trigger_row->addWidget(pre);
    trigger_row->addWidget(new QLabel(QStringLiteral("После:"), this));
    trigger_row->addWidget(post);
    trigger_row->addWidget(rearm);
    trigger_row->addStretch();
    trigger_row->addWidget(start_button);
    trigger_row->addWidget(trigger_button);
    trigger_row->addWidget(stop_button);
    trigger_row->addWidget(save_button);

    chart = new QChart;
    chart->legend()->hide();
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->setLocalizeNumbers(true);
    chart->setLocale(QLocale());
    view = new QChartView(chart, this); // the view owns the chart
    view->setRenderHint(QPainter::Antialiasing);
    // Presses on the viewport reach eventFilter, which turns them into cursor positions.
    view->viewport()->installEventFilter(this);
    time_axis_ = new QValueAxis;
    time_axis_->setTitleText(QStringLiteral("t, мс от пуска"));
    time_axis_->setLabelFormat(QStringLiteral("%.0f"));
    // In ms, matching the default 1 s before the trigger and 2 s after it.
    time_axis_->setRange(-1000, 2000);
    chart->addAxis(time_axis_, Qt::AlignBottom);
    for (int k = 1; k <= 6; ++k) {
        auto* axis = new QValueAxis;
        axis->setTitleText(names[k]);
        axis->setLabelsColor(value_colours[k]);
        axis->setTitleBrush(value_colours[k]);
        axis->setLinePenColor(value_colours[k]);
        axis->setGridLineVisible(false);
        axis->setVisible(false);
        // Odd values get a left axis and even values a right one. value_axes_ is indexed by value
        // number, so slot 0 stays null. Each axis stays hidden until show_picture finds points for
        // it.
        chart->addAxis(axis, k % 2 == 1 ? Qt::AlignLeft : Qt::AlignRight);
        value_axes_[std::size_t(k)] = axis;
    }
    // A child of the chart, so its line is set in chart coordinates; place_markers puts it at 0
    // ms.
    trigger_mark_ = new QGraphicsLineItem(chart);
    trigger_mark_->setPen(QPen(QColor(200, 0, 0, 160), 1, Qt::DashLine));
    trigger_mark_->hide();
    for (std::size_t i = 0; i < cursor_marks_.size(); ++i) {
        cursor_marks_[i] = new QGraphicsLineItem(chart);
        // Cursor A is drawn translucent black and cursor B translucent blue.
        cursor_marks_[i]->setPen(QPen(i == 0 ? QColor(0, 0, 0, 160) : QColor(0, 0, 160, 160), 1));
        cursor_marks_[i]->hide();
    }
    // The plot area moves on resizes and on axis changes, so the marker lines are placed again
    // each time it does.
    connect(chart, &QChart::plotAreaChanged, this, [this] { place_markers(); });

    state_label = new QLabel(QStringLiteral("Выберите значения и пуск, затем «Запись»."), this);
    cursor_label = new QLabel(this);
    cursor_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cursor_label->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(chosen);
    layout->addLayout(trigger_row);
    layout->addWidget(state_label);
    layout->addWidget(view, 1);
    layout->addWidget(cursor_label);
    // Sets the idle state; with no recording yet, save stays disabled.
    set_running(false);
}

// Any failing check shows a message and returns nothing, so start_Click stops without changing any
// state.
std::optional<CaptureSettings> CapturePanel::settings() const {
    CaptureSettings s;
    bool any = false;
    for (std::size_t k = 0; k < values.size(); ++k) {
        s.values[k] = values[k]->isChecked();
        any = any || s.values[k];
    }
    if (!any) {
        prompts_.message(QStringLiteral("Выберите хотя бы одно значение для записи."), {});
        return std::nullopt;
    }
    // An empty field leaves s.addresses empty; start_Click then fills in the connected drive's
    // unit.
    if (!addresses->text().trimmed().isEmpty()) {
        const auto list = parse_address_list(addresses->text().trimmed());
        if (!list) {
            prompts_.message(QStringLiteral("Адреса ПЧ: ожидается 1..247 или список вида 1,7 "
                                            "или 1-3."),
                             {});
            return std::nullopt;
        }
        s.addresses = *list;
    }
    s.trigger.kind = CaptureTrigger::Kind(trigger_kind->currentData().toInt());
    s.trigger.value = trigger_value->currentData().toInt();
    s.trigger.level = level->value();
    s.pre_s = pre->value();
    s.post_s = post->value();
    s.rearm = rearm->isChecked();
    return s;
}

// Never fewer than 100 columns: an 800 px plot gives 200, and any plot narrower than 400 px still
// gets 100.
int CapturePanel::plot_columns() const {
    // A column every four pixels: a spike still shows (each column keeps its extremes), and
    // the chart's own work per point stays a small part of the window's time.
    return std::max(100, int(chart->plotArea().width()) / 4);
}

// The checks come first so a refused start leaves the previous recording, the series and the
// cursors untouched. Once they pass, the plot is reset and only then is the capture started.
void CapturePanel::start_Click() {
    if (running())
        return;
    if (!session_ || !session_->connected()) {
        prompts_.message(QStringLiteral("Нет связи с ПЧ: быстрая запись идёт по линии "
                                        "подключённого ПЧ."),
                         {});
        return;
    }
    const std::optional<CaptureSettings> chosen = settings();
    if (!chosen)
        return;
    running_settings_ = *chosen;
    // With an empty list the connected unit is used, so reading() and cursor_text always count at
    // least one address.
    if (running_settings_.addresses.isEmpty())
        running_settings_.addresses = {session_->line().unit};
    // The baud is kept for capture_rate_text in progress() and finished().
    baud_ = session_->line().baud;
    // A new control for each run. trigger_Click, stop_Click, resizes and progress() act through
    // it, and running() is true while it exists.
    control_ = std::make_shared<CaptureControl>();
    control_->set_columns(plot_columns());
    for (auto& [key, series] : series_)
        series->clear();
    for (int k = 1; k <= 6; ++k)
        value_axes_[std::size_t(k)]->setRange(0, 1); // the first picture sets each scale
    cursors_ = {};
    place_markers();
    cursor_label->clear();
    state_label->setText(QStringLiteral("Запись начинается…"));
    set_running(true);
    // The last callback gets each complete recording of a re-armed run; the other two report the
    // end and the progress.
    session_->capture(
        running_settings_, control_, this, [this](CaptureResult r) { finished(r); },
        [this](const CaptureProgress& p) { progress(p); },
        [this](const CaptureShot& shot) {
            // Re-armed: each full recording is the one to save until the next one.
            recording_ = shot;
            // The settings are copied with the shot so that the cursors and the CSV use the
            // addresses it was actually made with.
            recording_settings_ = running_settings_;
            recording_stopped_ = false;
        });
}

// Does nothing unless a capture is running, because control_ is null outside a run.
void CapturePanel::trigger_Click() {
    if (control_)
        control_->trigger_now();
}

void CapturePanel::stop_Click() {
    if (control_)
        control_->stop();
}

// Settings are locked during a run. Save needs both an idle panel and a recording. Antialiasing is
// turned off only while running.
void CapturePanel::set_running(bool on) {
    // Smooth lines cost the window's thread most while the plot follows a fast capture.
    view->setRenderHint(QPainter::Antialiasing, !on);
    start_button->setEnabled(!on);
    trigger_button->setEnabled(on);
    stop_button->setEnabled(on);
    save_button->setEnabled(!on && recording_.has_value());
    for (QWidget* w : std::initializer_list<QWidget*>{trigger_kind, trigger_value, level, pre,
                                                       post, rearm, addresses})
        w->setEnabled(!on);
    for (QCheckBox* box : values)
        box->setEnabled(!on);
    // The loop above has just enabled trigger_value and level unconditionally, so the
    // crossing-trigger rule is applied again.
    if (!on) {
        const auto kind = CaptureTrigger::Kind(trigger_kind->currentData().toInt());
        const bool by_level =
            kind == CaptureTrigger::Kind::Rising || kind == CaptureTrigger::Kind::Falling;
        trigger_value->setEnabled(by_level);
        level->setEnabled(by_level);
    }
}

void CapturePanel::progress(const CaptureProgress& p) {
    QString where;
    // Seconds to µs to match held_us: 1.5 s becomes 1 500 000.
    const qint64 pre_us = qint64(running_settings_.pre_s * 1e6);
    const qint64 post_us = qint64(running_settings_.post_s * 1e6);
    // While armed, the text shows the pre-trigger buffer filling; in any other state it shows time
    // since the trigger.
    if (p.state == CaptureRecorder::State::Armed)
        where = QStringLiteral("Ждёт пуска (%1): до пуска %2 из %3 с")
                    .arg(running_settings_.trigger.text(), seconds(p.pre_held_us), seconds(pre_us));
    else
        where = QStringLiteral("После пуска %1 из %2 с").arg(seconds(p.post_held_us), seconds(post_us));
    QStringList parts{where, capture_rate_text(p.rate, p.limit, baud_)};
    if (p.shots > 0)
        parts << QStringLiteral("записей: %1").arg(p.shots);
    // Each drive flagged silent adds its own warning.
    for (const CaptureDrive& d : p.drives)
        if (d.silent)
            parts << QStringLiteral("адрес %1 не отвечает").arg(d.address);
    state_label->setText(parts.join(QStringLiteral(" · ")));
    if (p.picture)
        show_picture(*p.picture);
    // Sent on each progress so the capture follows the plot's current width.
    if (control_)
        control_->set_columns(plot_columns());
}

void CapturePanel::finished(const CaptureResult& result) {
    // Cleared first, so running() is false before set_running below.
    control_.reset();
    const CaptureOutcome& capture = result.capture;
    const QString rate = capture_rate_text(capture.rate, capture.limit, baud_);
    // A shot with no samples is never kept. With rearm, an untriggered shot is also dropped, so
    // the last full recording from the shot callback stays. Without rearm, even an untriggered
    // stopped shot is kept.
    if (!capture.shot.samples.empty() && (!running_settings_.rearm || capture.shot.triggered)) {
        recording_ = capture.shot;
        recording_settings_ = running_settings_;
        // A lost connection also marks the recording as stopped.
        recording_stopped_ = capture.stopped || result.failed();
    }
    recording_rate_ = rate;
    QStringList parts;
    if (result.failed())
        parts << QStringLiteral("Связь потеряна: %1").arg(result.error);
    else if (capture.stopped)
        parts << QStringLiteral("Остановлено");
    else
        parts << QStringLiteral("Записано полностью");
    // The count is taken from recording_, which may be an earlier shot when this run's shot was
    // not kept.
    parts << QStringLiteral("%1 выборок").arg(recording_ ? recording_->samples.size() : 0);
    parts << rate;
    for (const CaptureDrive& d : capture.drives)
        if (d.samples == 0 || d.silent)
            parts << QStringLiteral("адрес %1 не отвечает").arg(d.address);
    state_label->setText(parts.join(QStringLiteral(" · ")));
    set_running(false);
    cursor_label->setText(recording_ ? QStringLiteral("Курсоры: левая кнопка — A, правая — B.")
                                     : QString());
}

// One series per (drive, value), created on first use and kept for later runs; start_Click only
// clears them.
QLineSeries* CapturePanel::series_for(int drive, int value) {
    auto& slot = series_[{drive, value}];
    if (!slot) {
        slot = new QLineSeries;
        QPen pen(value_colours[value], 1.5);
        // The pen style cycles over four entries: drive 5 gets the dashed pen (5 % 4 = 1).
        pen.setStyle(drive_pens[std::size_t(drive) % std::size(drive_pens)]);
        slot->setPen(pen);
        chart->addSeries(slot); // the chart owns it
        slot->attachAxis(time_axis_);
        slot->attachAxis(value_axes_[std::size_t(value)]);
    }
    return slot;
}

// Each value gets one pass over all drives. That pass collects the vertical extremes, replaces
// each drive's points and clears the drives that have none.
void CapturePanel::show_picture(const CapturePicture& picture) {
    time_axis_->setRange(picture.from_ms, picture.to_ms);
    time_axis_->setTitleText(picture.triggered ? QStringLiteral("t, мс от пуска")
                                               : QStringLiteral("t, мс (ждёт пуска)"));
    for (int k = 1; k <= 6; ++k) {
        double low = std::numeric_limits<double>::max();
        double high = std::numeric_limits<double>::lowest();
        bool any = false;
        for (std::size_t d = 0; d < picture.points.size(); ++d) {
            const QList<QPointF>& points = picture.points[d][std::size_t(k)];
            // Clearing stops a drive's old line from staying on screen when the new picture has no
            // points for it.
            if (points.isEmpty()) {
                if (const auto it = series_.find({int(d), k}); it != series_.end())
                    it->second->clear();
                continue;
            }
            any = true;
            for (const QPointF& p : points) {
                low = std::min(low, p.y());
                high = std::max(high, p.y());
            }
            series_for(int(d), k)->replace(points);
        }
        QValueAxis* axis = value_axes_[std::size_t(k)];
        axis->setVisible(any);
        if (!any)
            continue;
        // A flat signal still gets a visible span: 50 everywhere gives 49..51.
        if (high - low < 1e-6) {
            low -= 1;
            high += 1;
        }
        // A new scale lays the whole chart out again: only when the values leave it, or fill
        // less than a quarter of it.
        const double span = axis->max() - axis->min();
        // Example: with an axis of 0..100, data spanning 10..20 (spread 10 < 25) rescales, while
        // 10..60 keeps the axis.
        if (low < axis->min() || high > axis->max() || (high - low) < span / 4) {
            axis->setRange(low, high);
            axis->applyNiceNumbers();
        }
    }
    trigger_mark_->setVisible(picture.triggered);
    place_markers();
}

qsizetype CapturePanel::points_drawn() const {
    qsizetype n = 0;
    for (const auto& [key, series] : series_)
        n += series->count();
    return n;
}

// Milliseconds map linearly across the plot: an axis of -1000..2000 over a 600 px plot starting at
// x = 50 puts 0 ms at 50 + 1000/3000·600 = 250.
void CapturePanel::place_markers() {
    const QRectF plot = chart->plotArea();
    const double from = time_axis_->min(), to = time_axis_->max();
    const auto x_of = [&](double ms) {
        // The floor on the divisor avoids dividing by zero when the axis has no width.
        return plot.left() + (ms - from) / std::max(to - from, 1e-9) * plot.width();
    };
    trigger_mark_->setLine(x_of(0), plot.top(), x_of(0), plot.bottom());
    for (std::size_t i = 0; i < cursor_marks_.size(); ++i) {
        // A cursor outside the visible time range is hidden rather than drawn off the plot.
        const bool shown = cursors_[i].has_value() && *cursors_[i] >= from && *cursors_[i] <= to;
        cursor_marks_[i]->setVisible(shown);
        if (shown)
            cursor_marks_[i]->setLine(x_of(*cursors_[i]), plot.top(), x_of(*cursors_[i]),
                                      plot.bottom());
    }
}

double CapturePanel::reading(int drive, int k, double ms) const {
    const double none = std::numeric_limits<double>::quiet_NaN();
    if (!recording_ || recording_->samples.empty())
        return none;
    const std::vector<CaptureSample>& samples = recording_->samples;
    // Milliseconds from the trigger become an absolute time: trigger_us 5 000 000 and 12.3456 ms
    // give 5 012 346 µs.
    const qint64 at = recording_->trigger_us + qint64(std::llround(ms * 1000));
    // lower_bound needs samples ordered by time_us; it returns the first sample not earlier than
    // `at`, or end.
    const auto it = std::lower_bound(samples.begin(), samples.end(), at,
                                     [](const CaptureSample& s, qint64 t) { return s.time_us < t; });
    // The nearest of this drive's samples on either side: the drives alternate, so a few steps.
    const CaptureSample* best = nullptr;
    const auto consider = [&](const CaptureSample& s) {
        // The test uses a strict <, so on a tie the sample found first (the lower index) is kept.
        if (s.drive == drive && (!best || std::llabs(s.time_us - at) < std::llabs(best->time_us - at)))
            best = &s;
    };
    // With two addresses, reach is 4, so nine indices around the found position are checked.
    // Indices outside the vector are skipped.
    const std::ptrdiff_t reach = 2 * std::max<qsizetype>(recording_settings_.addresses.size(), 1);
    for (std::ptrdiff_t i = -reach; i <= reach; ++i) {
        const std::ptrdiff_t index = (it - samples.begin()) + i;
        if (index >= 0 && index < std::ptrdiff_t(samples.size()))
            consider(samples[std::size_t(index)]);
    }
    // k indexes values directly, so value k is values[k]. If none of the checked samples belongs
    // to the drive, the result is NaN.
    return best ? double(best->values[std::size_t(k)]) : none;
}

// Cursor A is slot 0 and cursor B is slot 1.
void CapturePanel::place_cursor(double ms, bool second) {
    cursors_[second ? 1 : 0] = ms;
    place_markers();
    cursor_label->setText(cursor_text());
}

// One line per placed cursor gives its time and, for each drive, the recorded values at that time.
// A final Δt line appears when both cursors are set.
QString CapturePanel::cursor_text() const {
    if (!recording_)
        return {};
    const QStringList names = live_value_names();
    QStringList lines;
    for (std::size_t i = 0; i < cursors_.size(); ++i) {
        if (!cursors_[i])
            continue;
        QStringList parts{QStringLiteral("%1: %2 мс").arg(i == 0 ? QStringLiteral("A") : QStringLiteral("B"),
                                           number_text(*cursors_[i]))};
        // At least one drive, the same count that reading() uses for its reach.
        const qsizetype drives = std::max<qsizetype>(recording_settings_.addresses.size(), 1);
        for (int d = 0; d < int(drives); ++d) {
            QStringList readings;
            for (int k = 1; k <= 6; ++k)
                if (recording_settings_.values[std::size_t(k - 1)])
                    readings << names[k] + QStringLiteral(": ") +
                                    value_text(reading(d, k, *cursors_[i]));
            // The address prefix appears only when there is more than one drive.
            parts << (drives > 1 ? QStringLiteral("адрес %1 ").arg(
                                       recording_settings_.addresses.value(d))
                                 : QString()) +
                         readings.join(QStringLiteral("  "));
        }
        lines << parts.join(QStringLiteral("   "));
    }
    if (cursors_[0] && cursors_[1])
        lines << QStringLiteral("Δt = %1 мс").arg(number_text(*cursors_[1] - *cursors_[0]));
    return lines.join(u'\n');
}

// The press point is mapped from the viewport to the scene and then to the chart. The inverse of
// place_markers' mapping turns it into ms.
bool CapturePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPointF at = chart->mapFromScene(view->mapToScene(mouse->position().toPoint()));
        const QRectF plot = chart->plotArea();
        // A press outside the plot, on a zero-width plot or with no recording passes through to
        // the default handling.
        if (plot.contains(at) && plot.width() > 0 && recording_) {
            const double ms = time_axis_->min() + (at.x() - plot.left()) / plot.width() *
                                                      (time_axis_->max() - time_axis_->min());
            // The right button places B; any other button places A.
            place_cursor(ms, mouse->button() == Qt::RightButton);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A running capture is told the new width so its decimation matches what is drawn.
void CapturePanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (control_)
        control_->set_columns(plot_columns());
}

void CapturePanel::save_Click() {
    if (!recording_)
        return;
    const QString name = prompts_.save_file_name(
        QStringLiteral("Таблица CSV|*.csv|Рисунок PNG|*.png"), QStringLiteral("QMR_capture"));
    if (name.isEmpty())
        return;
    QString error;
    // The extension decides the format, ignoring case. Any other name, including one with no
    // extension, is saved as CSV.
    if (name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) {
        // The grab is taken as shown on screen, including the cursors and the trigger mark.
        const QImage picture = view->grab().toImage();
        // save_atomically returns an empty string on success and the reason otherwise.
        error = save_atomically(name, [&](QIODevice& out, QString* reason) {
            QImageWriter writer(&out, "png");
            if (writer.write(picture))
                return true;
            *reason = writer.errorString();
            return false;
        });
    } else {
        // The last field records whether values[0] of the first sample is a number.
        const CaptureFile::About about{recording_settings_, recording_stopped_, recording_rate_,
                                       !std::isnan(recording_->samples.front().values[0])};
        error = save_atomically(
            name, CaptureFile::csv(*recording_, about, CaptureFile::Style::Spreadsheet));
    }
    // Only failures are reported; a successful save shows nothing.
    if (!error.isEmpty())
        prompts_.message(QStringLiteral("Ошибка записи файла"), error);
}
