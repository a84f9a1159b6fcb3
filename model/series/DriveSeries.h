#pragma once

// What the tool knows about one series of drives, as its series file describes it: the fixed
// registers, the communication parameters, the groups and every parameter's definition. The
// values a session holds live in the records (ParamRecord); each record points at its
// definition here, so a series outlives every record made from it.

#include "model/base/OrderedMap.h"
#include "tables/ParamRecord.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What one value of a choice means: PD00 8 is "57600 бит/с".
struct ValueMeaning {
    int value = 0; // raw
    QString text;
    bool operator==(const ValueMeaning&) const = default;
};

// One parameter's definition. Limits and the factory value are raw register contents.
class DriveSeries;

struct ParamDef {
    const DriveSeries* series = nullptr; // the series that holds this definition
    QString code;
    quint16 address = 0;
    quint16 decimals = 0;
    // KindReadOnly for the parameters the drive reports and for those whose limits are not
    // known (unverified): both are read, shown, saved and compared, never written.
    quint16 kind = KindUnsigned;
    bool is_signed = false;
    quint16 factory_value = 0;
    quint16 min_value = 0;
    quint16 max_value = 0;
    QString min_ref;  // the lower limit is this parameter's edited value
    QString max_ref;  // the upper limit is this parameter's edited value
    bool ref_raw = false; // the referenced raw value is copied across different decimals
    bool factory_outside_limits = false;
    bool unverified = false;
    // The earlier code on the same register; this row is then shown read-only, the register
    // being edited and written through the earlier row.
    QString shares_register_with;
    QString shown_after;          // display place, when it differs from the exchange order
    QString description;
    QString unit;
    QString help;
    QList<ValueMeaning> values;

    // The record before any read: the definition's slots, device and edited values 0.
    ParamRecord record() const;
    // The meaning of a raw value, empty when the file gives none.
    QString meaning(quint16 raw) const;

    bool operator==(const ParamDef&) const = default;
};

// The drive's registers outside the parameter set.
struct SeriesRegisters {
    std::optional<int> status; // absent: the series reports no status
    int live_first = 0;
    int live_count = 0;
    QList<int> live_divisors;
    struct Run {
        int address = 0;
        quint16 forward = 0, reverse = 0, stop = 0;
        // This series' value for a button's command: 1 forward, 2 reverse, anything else stop.
        quint16 value_for(int button) const {
            return button == 1 ? forward : button == 2 ? reverse : stop;
        }
        bool operator==(const Run&) const = default;
    };
    std::optional<Run> run; // absent: the series takes no run command over the line
    struct Step {
        int address = 0;
        quint16 value = 0;
        bool operator==(const Step&) const = default;
    };
    QList<Step> factory_reset;

    // What a probe for a drive at some settings reads: the status, or the first live value of a
    // series without a status register. Any reply, a refusal too, shows a drive there.
    int probe_register() const { return status.value_or(live_first); }

    bool operator==(const SeriesRegisters&) const = default;
};

enum class LineParity { None, Even, Odd };

// The parameters that set the drive's own line, and what their values select. Whatever the
// tool knows of a series' communication comes from here: nothing else names these codes.
struct SeriesComm {
    QString speed_code;
    QList<int> bauds; // bits per second of the speed parameter's values 0, 1, 2, ...
    QString format_code;
    struct Format {
        LineParity parity = LineParity::None;
        int stop_bits = 1;
        bool operator==(const Format&) const = default;
    };
    QList<Format> formats; // of the format parameter's values 0, 1, 2, ...
    QString address_code;
    // The line a drive takes with its factory settings: what the factory values of the three
    // parameters select (the loader makes sure they select something).
    int factory_baud = 9600;
    Format factory_format;
    int factory_address = 1;
    // How long a reply may take to begin, and an extra pause before each request, where the
    // file says; absent, the tool's own.
    std::optional<int> reply_timeout_ms;
    std::optional<int> frame_gap_ms;

    // The speed and format a value selects; nothing for a value the series does not define.
    std::optional<int> baud(quint16 value) const;
    std::optional<Format> format(quint16 value) const;
    // The value that selects a speed or a format; nothing when none does.
    std::optional<quint16> speed_value(int baud) const;
    std::optional<quint16> format_value(const Format& format) const;
    // The three codes, in the order they are written last: speed, format, address.
    QStringList codes() const { return {speed_code, format_code, address_code}; }
    bool is_comm_code(const QString& code) const {
        return !code.isEmpty() && (code == speed_code || code == format_code || code == address_code);
    }

    bool operator==(const SeriesComm&) const = default;
};

// What a value of the speed or format parameter means, as the keypad's list says it:
// "57600 бит/с", "чётность, 1 стоп-бит".
QString speed_meaning(int baud);
QString format_meaning(const SeriesComm::Format& format);

struct SeriesGroup {
    QString id; // the start of its codes: "P0", "F05"
    QString title;
    int order = 0;
    bool operator==(const SeriesGroup&) const = default;
};

// Records point into their series' definitions, so a series is never copied or moved once
// loaded: it lives in a shared_ptr.
class DriveSeries {
public:
    DriveSeries() = default;
    DriveSeries(const DriveSeries&) = delete;
    DriveSeries& operator=(const DriveSeries&) = delete;

    int format = 1;
    QString name; // "QMR"
    int revision = 1;
    QString title;
    SeriesRegisters registers;
    SeriesComm comm;
    QList<SeriesGroup> groups; // in their order
    // Read-only codes that tell one drive from another (fingerprint): versions, which stay, and
    // counters, which only grow, at most by the amount per hour given here.
    QStringList fingerprint;
    QHash<QString, double> fingerprint_counters;
    std::vector<ParamDef> params; // exchange order
    QString file; // where it was loaded from

    // The definition of a code; null for a code the series lacks.
    const ParamDef* find(const QString& code) const;
    // Fresh records in exchange order, each pointing at its definition here.
    OrderedMap<ParamRecord> records() const;
    // Codes in display order: the exchange order, with rows marked shown_after moved.
    CodeList code_list() const;
    OrderedMap<QString> descriptions() const;
    // The group a code belongs to; empty when none.
    QString group_of(const QString& code) const;
    // The communication codes, in the order they are written last.
    QStringList comm_codes() const { return comm.codes(); }

private:
    friend class SeriesLoader;
    void index();
    QHash<QString, std::size_t> by_code_;
};

// The series the records were made from (that of their first definition); null for records
// built by hand.
const DriveSeries* series_of(const OrderedMap<ParamRecord>& records);

// The raw value of a keypad text ("50.00", "-100.0", 5) for `decimals` and signedness.
std::optional<quint16> raw_from_keypad(const QString& text, int decimals, bool is_signed);
// The keypad text of a raw value: integers without decimals, a point and `decimals` digits
// with them.
QString keypad_text(quint16 raw, int decimals, bool is_signed);
