/*
 * Plots the seven values of each stored sample against a shared time axis, each value on a
 * coloured scale of its own, and puts CapturePanel on a second tab. Samples enter store through
 * take_sample, and redraw rebuilds the shown lines from store when a sample arrives while the
 * window is visible, a check box or the span changes, the window is shown, or the pause ends. Each
 * value keeps a list of series, one per unbroken stretch, which redraw refills and hides as
 * needed. Mouse moves over the chart reach point_at through eventFilter, which turns the pointer
 * into a time and shows the readings near it.
 */
#include "TrendWindow.h"

#include "model/base/SystemError.h"
#include "app/CapturePanel.h"
#include "dialogs/DesignFont.h"
#include "dialogs/DialogImages.h"
#include "model/base/AtomicSave.h"
#include "model/base/SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGraphicsLineItem>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr qint64 minute_ms = 60 * 1000;
// The cursor reads a sample at most this far from where it points.
constexpr qint64 cursor_reach_ms = 1000;

// One colour per value index k, used for its line, its axis and its check box.
const QColor value_colours[7] = {QColor(90, 90, 90),  QColor(200, 30, 30),  QColor(230, 120, 0),
                                 QColor(30, 90, 200), QColor(120, 60, 170), QColor(0, 140, 140),
                                 QColor(40, 150, 40)};

// Up to seven significant digits in the default locale, without group separators, so 1234.5 stays
// one block and 12345678 turns into exponent form.
QString number_text(float value) {
    if (std::isnan(value))
        return QStringLiteral("—"); // the drive's series has no such value
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(double(value), 'g', 7);
}

} // namespace

TrendWindow::TrendWindow(Prompts& prompts, QWidget* parent)
    : QWidget(parent, Qt::Window), prompts_(prompts) {
    setWindowTitle(QStringLiteral("Тренды"));
    setWindowIcon(program_icon());
    setFont(design_font(8.25));
    resize(design_size(1000, 560));

    chart = new QChart;
    chart->legend()->hide(); // the check boxes, coloured like the lines, are the legend
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->setLocalizeNumbers(true); // a decimal comma on the scales, as everywhere else
    chart->setLocale(QLocale());
    // Mouse tracking delivers MouseMove without a pressed button, and the filter sends those moves
    // to eventFilter.
    view = new QChartView(chart, this); // the view owns the chart
    view->setRenderHint(QPainter::Antialiasing);
    view->viewport()->setMouseTracking(true);
    view->viewport()->installEventFilter(this);

    // The one time axis that every series of every value attaches to.
    time_axis_ = new QDateTimeAxis;
    time_axis_->setFormat(QStringLiteral("HH:mm:ss"));
    time_axis_->setTickCount(7);
    chart->addAxis(time_axis_, Qt::AlignBottom);

    const QStringList names = live_value_names();
    auto* choices = new QHBoxLayout;
    // The index k runs through lines_, value_colours, shown and the names together, so the names
    // list needs at least seven entries.
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        Line& line = lines_[k];
        line.colour = value_colours[k];
        line.axis = new QValueAxis;
        line.axis->setTitleText(names[qsizetype(k)]);
        line.axis->setLabelsColor(line.colour);
        line.axis->setTitleBrush(line.colour);
        line.axis->setLinePenColor(line.colour);
        line.axis->setGridLineVisible(false);
        // Even indices go on the left and odd ones on the right: 0, 2, 4 and 6 on the left, 1, 3
        // and 5 on the right.
        chart->addAxis(line.axis, k % 2 == 0 ? Qt::AlignLeft : Qt::AlignRight);

        shown[k] = new QCheckBox(names[qsizetype(k)], this);
        QPalette palette = shown[k]->palette();
        palette.setColor(QPalette::WindowText, line.colour);
        shown[k]->setPalette(palette);
        choices->addWidget(shown[k]);
    }
    // What a commissioning engineer watches while the motor ramps.
    for (const std::size_t k : {1, 3, 6})
        shown[k]->setChecked(true);
    choices->addStretch();

    // Each item carries its span in milliseconds, which redraw subtracts from the end time;
    // save_choices stores it as minutes.
    span = new QComboBox(this);
    span->addItem(QStringLiteral("1 мин"), 1 * minute_ms);
    span->addItem(QStringLiteral("5 мин"), 5 * minute_ms);
    span->addItem(QStringLiteral("15 мин"), 15 * minute_ms);
    // Index 1 is the five-minute span.
    span->setCurrentIndex(1);
    connect(span, &QComboBox::currentIndexChanged, this, &TrendWindow::redraw);
    pause_button = new QPushButton(QStringLiteral("Пауза"), this);
    // The checked state is the pause flag that redraw tests first.
    pause_button->setCheckable(true);
    connect(pause_button, &QPushButton::clicked, this, &TrendWindow::pause_Click);
    save_button = new QPushButton(QStringLiteral("Сохранить…"), this);
    connect(save_button, &QPushButton::clicked, this, &TrendWindow::save_Click);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Интервал:"), this));
    controls->addWidget(span);
    controls->addWidget(pause_button);
    controls->addWidget(save_button);
    controls->addStretch();

    cursor_label = new QLabel(this);
    cursor_label->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* trends = new QWidget(this);
    auto* layout = new QVBoxLayout(trends);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(choices);
    layout->addLayout(controls);
    layout->addWidget(view, 1);
    layout->addWidget(cursor_label);
    capture = new CapturePanel(prompts_, this);
    modes = new QTabWidget(this);
    modes->addTab(trends, QStringLiteral("Тренды"));
    modes->addTab(capture, QStringLiteral("Быстрая запись"));
    auto* top = new QVBoxLayout(this);
    top->addWidget(modes);

    // A child of the chart, so it takes the chart coordinates that point_at computes.
    cursor_line_ = new QGraphicsLineItem(chart);
    cursor_line_->setPen(QPen(QColor(0, 0, 0, 120), 1, Qt::DashLine));
    cursor_line_->hide();
    // These are connected only after the default boxes are ticked, so the constructor redraws
    // once, on the next line.
    for (QCheckBox* box : shown)
        connect(box, &QCheckBox::toggled, this, &TrendWindow::redraw);
    redraw();
}

namespace {

const QString settings_name = QStringLiteral("trend");

} // namespace

// The ticked indices are saved as a comma list, for example "1,3,6", and the span as minutes, for
// example 300000 / 60000 = 5.
void TrendWindow::save_choices(SettingsStore& settings) const {
    QStringList values;
    for (std::size_t k = 0; k < shown.size(); ++k)
        if (shown[k]->isChecked())
            values << QString::number(k);
    settings.set_value(settings_name, QStringLiteral("shown"), values.join(u','));
    settings.set_value(settings_name, QStringLiteral("span_minutes"),
                       span->currentData().toLongLong() / minute_ms);
}

// A missing key keeps the constructor's choices, while a stored empty list unticks every box. Each
// setChecked that changes a box redraws through toggled.
void TrendWindow::restore_choices(const SettingsStore& settings) {
    const QVariant values = settings.value(settings_name, QStringLiteral("shown"));
    if (values.isValid()) {
        const QStringList chosen = values.toString().split(u',', Qt::SkipEmptyParts);
        for (std::size_t k = 0; k < shown.size(); ++k)
            shown[k]->setChecked(chosen.contains(QString::number(k)));
    }
    const QVariant minutes = settings.value(settings_name, QStringLiteral("span_minutes"));
    // A stored minute count that is not among the items, such as 10, finds no item and leaves the
    // span as it is.
    const int index = span->findData(minutes.toLongLong() * minute_ms);
    if (minutes.isValid() && index >= 0)
        span->setCurrentIndex(index);
}

// Samples are stored even while the window is hidden or paused; showEvent and the end of a pause
// redraw them.
void TrendWindow::take_sample(qint64 time_ms, bool ok, const LiveValues& values,
                              const QString& drive) {
    if (ok)
        store.add(time_ms, values, drive);
    else
        store.add_gap(time_ms);
    if (isVisible())
        redraw();
}

// Creates series on demand until `index` exists. Series are kept and reused by later redraws
// rather than deleted.
QLineSeries* TrendWindow::piece(Line& line, std::size_t index) {
    while (line.pieces.size() <= index) {
        auto* series = new QLineSeries;
        series->setPen(QPen(line.colour, 2));
        chart->addSeries(series);
        series->attachAxis(time_axis_);
        series->attachAxis(line.axis);
        line.pieces.push_back(series);
    }
    return line.pieces[index];
}

// While paused it returns at once, so the chart stays frozen as samples keep accumulating in
// store.
void TrendWindow::redraw() {
    if (pause_button->isChecked())
        return;
    const auto& samples = store.samples();
    // The window ends at the last sample, not at the current time, so the lines stay in view when
    // polling stops; only an empty store uses the clock.
    const qint64 end =
        samples.empty() ? QDateTime::currentMSecsSinceEpoch() : samples.back().time_ms;
    // With the last sample at 600000 ms and a 5-minute span, begin is 300000.
    const qint64 begin = end - span->currentData().toLongLong();
    time_axis_->setRange(QDateTime::fromMSecsSinceEpoch(begin),
                         QDateTime::fromMSecsSinceEpoch(end));
    const std::size_t first = store.first_at_or_after(begin);

    for (std::size_t k = 0; k < lines_.size(); ++k) {
        Line& line = lines_[k];
        const bool visible = shown[k]->isChecked();
        line.axis->setVisible(visible);
        // The number of pieces this pass fills; pieces left over from earlier passes are cleared
        // and hidden below.
        std::size_t used = 0;
        if (visible) {
            // Each stretch between gaps is a line of its own, so nothing is drawn across a gap.
            QList<QPointF> points;
            double low = std::numeric_limits<double>::max();
            double high = std::numeric_limits<double>::lowest();
            // Hands the gathered points to the next piece and starts over. An empty list is
            // skipped, so two breaks in a row make no empty series.
            const auto close_piece = [&] {
                if (!points.isEmpty())
                    piece(line, used++)->replace(points);
                points.clear();
            };
            for (std::size_t i = first; i < samples.size(); ++i) {
                const TrendSample& s = samples[i];
                if (s.gap || std::isnan(s.values[k])) { // NaN: the series has no such value
                    close_piece();
                    continue;
                }
                const double v = s.values[k];
                points.append(QPointF(double(s.time_ms), v));
                low = std::min(low, v);
                high = std::max(high, v);
            }
            close_piece();
            // No points at all gives an axis of 0 to 1.
            if (low > high) {
                low = 0;
                high = 1;
            } else if (high - low < 1e-6) {
                low -= 1;
                high += 1;
            }
            line.axis->setRange(low, high);
            line.axis->applyNiceNumbers();
        }
        // For a hidden value `used` stays 0, so all of its pieces are cleared and hidden.
        for (std::size_t i = 0; i < line.pieces.size(); ++i) {
            if (i >= used)
                line.pieces[i]->clear();
            line.pieces[i]->setVisible(i < used);
        }
    }
}

// Looks for a sample within cursor_reach_ms of the time. If none is found, it shows the pointed
// time and a no-data note; otherwise it shows the sample's own time to the millisecond, its drive
// name if there is one, and every value.
QString TrendWindow::reading_text(qint64 time_ms) const {
    const TrendSample* sample = store.reading_near(time_ms, cursor_reach_ms);
    if (sample == nullptr)
        return QStringLiteral("%1: нет данных")
            .arg(QDateTime::fromMSecsSinceEpoch(time_ms).toString(QStringLiteral("HH:mm:ss")));
    QStringList parts{
        QDateTime::fromMSecsSinceEpoch(sample->time_ms).toString(QStringLiteral("HH:mm:ss,zzz"))};
    if (const QString drive = store.drive_of(*sample); !drive.isEmpty())
        parts << drive;
    const QStringList names = live_value_names();
    // Runs over the sample's values, so names needs an entry for each of them.
    for (std::size_t k = 0; k < sample->values.size(); ++k)
        parts << names[qsizetype(k)] + QStringLiteral(": ") + number_text(sample->values[k]);
    return parts.join(QStringLiteral("   "));
}

void TrendWindow::point_at(const QPoint& view_position) {
    // The pointer goes from view coordinates to scene coordinates and then to chart coordinates,
    // where the plot area is given.
    const QPointF at = chart->mapFromScene(view->mapToScene(view_position));
    const QRectF plot = chart->plotArea();
    // Outside the plot, or with a plot of zero width, the cursor is hidden and the label is
    // emptied; the width test also keeps the division below from dividing by zero.
    if (!plot.contains(at) || plot.width() <= 0) {
        cursor_line_->hide();
        cursor_label->clear();
        return;
    }
    const double begin = double(time_axis_->min().toMSecsSinceEpoch());
    const double end = double(time_axis_->max().toMSecsSinceEpoch());
    // A linear map from pixel to time: with the plot's left edge at 50, a width of 500 and x at
    // 300, the fraction is 0.5, so a 0 to 300000 ms axis gives 150000 ms.
    const qint64 time_ms = qint64(begin + (at.x() - plot.left()) / plot.width() * (end - begin));
    cursor_line_->setLine(at.x(), plot.top(), at.x(), plot.bottom());
    cursor_line_->show();
    cursor_label->setText(reading_text(time_ms));
}

bool TrendWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view->viewport()) {
        if (event->type() == QEvent::MouseMove)
            point_at(static_cast<QMouseEvent*>(event)->position().toPoint());
        else if (event->type() == QEvent::Leave)
            cursor_line_->hide();
    }
    // The event is always passed on, so the view still handles the mouse itself.
    return QWidget::eventFilter(watched, event);
}

void TrendWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Catches up on samples stored while the window was hidden.
    redraw();
}

void TrendWindow::pause_Click() {
    // The button has already toggled, so the caption follows the new state; resuming redraws
    // everything gathered during the pause.
    pause_button->setText(pause_button->isChecked() ? QStringLiteral("Продолжить")
                                                    : QStringLiteral("Пауза"));
    redraw();
}

void TrendWindow::save_Click() {
    const QString name = prompts_.save_file_name(
        QStringLiteral("Таблица CSV|*.csv|Рисунок PNG|*.png"), QStringLiteral("QMR_trend"));
    // An empty name means the dialog was cancelled.
    if (name.isEmpty())
        return;
    QString error;
    // Only the extension decides the format, without regard to case; any other name is saved as
    // CSV.
    if (name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) {
        // The picture is taken before writing, so it shows the view as it is drawn now, cursor
        // line included.
        const QImage picture = view->grab().toImage();
        // save_atomically passes the device to the callback; its error text is empty on success,
        // as the check at the end shows.
        error = save_atomically(name, [&](QIODevice& out, QString* reason) {
            QImageWriter writer(&out, "png");
            if (writer.write(picture))
                return true;
            *reason = russian_error(writer.errorString());
            return false;
        });
    } else {
        error = save_atomically(
            name, [&](QIODevice& out, QString* reason) { return store.write_csv(out, reason); });
    }
    if (!error.isEmpty())
        prompts_.message(QStringLiteral("Ошибка записи файла"), error);
}
