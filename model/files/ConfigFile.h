#pragma once

// The configuration file: one line per parameter, "code,address,value", every number the raw
// register content in unsigned decimal. Written as ASCII with CR LF line ends, read as UTF-8
// with or without a byte-order mark, with CR LF, LF or CR line ends and with ',' or ';' (as a
// spreadsheet saves it) between the fields: a line's first ',' or ';' is its separator.

#include "model/base/OrderedMap.h"
#include "tables/ParamRecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The fields of one line that matter: the code as written and the two numbers.
struct ConfigLine {
    QString code;
    quint16 address = 0;
    quint16 value = 0;

    bool operator==(const ConfigLine&) const = default;
};

// Bad line numbers kept and listed in the summary at most; more are counted, not listed, so a
// file of junk costs no memory per line.
inline constexpr qsizetype summary_lines_listed = 100;

// What an import did. Line numbers count every line of the file from 1.
struct ConfigImportResult {
    qint64 differing = 0;    // parameters whose value taken differs from the drive's value
    QList<qint64> bad_lines; // the first numbers of the lines not applied, in file order
    QStringList bad_reasons; // beside bad_lines: why each was not applied
    qint64 bad_count = 0;    // all the lines not applied
    bool read_error = false; // the device failed; lines before the failure stay applied
    QString error;           // the device's reason when read_error is set
    // Lines that read as a configuration line of a known code at its own register, whether
    // applied, skipped (read-only) or refused by the limits. None: the file is no configuration
    // file at all (empty, binary, another encoding).
    qint64 config_lines = 0;
    QStringList applied; // the codes whose value the file set, in the records' order
};

class DriveSeries;

// The name a save dialog proposes for a configuration file of `series`: "QMR_param",
// "HTW_param" (QMR's without a series).
QString proposed_config_name(const DriveSeries* series);

// What to say of a file in which no line is a configuration line.
QString no_config_lines_text();

// One line as export writes it, line end included: "P010,61450,5000\r\n".
QByteArray config_line(const QString& code, quint16 address, quint16 value);

// Writes one line per code of the code list, from entry 0 up to the first empty entry, with
// the record's address and device value (or the slot given: the edit column). On a failed
// write returns false and puts the device's reason into *error (when given). A code the map
// lacks throws std::out_of_range, as every lookup by code does.
bool write_config(QIODevice& out, const CodeList& codes, const OrderedMap<ParamRecord>& records,
                  QString* error = nullptr,
                  quint16 ParamRecord::*value = &ParamRecord::device_value);

// Splits one line (its UTF-8 bytes, without the line end) at its separator (its first ',' or
// ';') and reads the first three fields: the code as it stands and two unsigned 16-bit decimal
// numbers, each allowed blanks around it and a leading '+'. Fields after the third are ignored.
// Empty when a field is missing or a number does not read; the code is not looked up here.
std::optional<ConfigLine> parse_config_line(QByteArrayView line);

// Reads the device to its end and puts every acceptable value into the record's edited value.
// A line is bad when its code is not in `records` (exact, case-sensitive), a field is missing
// or a number does not read, its register is not the code's, or when the value of a writable
// parameter is one that typing it into the grid would refuse (outside the limits, or a digit-wise
// value with a digit above the limit's). The limits are those the file's own values give: the
// values are applied, the dependent limits derived from them and every value judged again until
// nothing changes; a value still refused keeps the parameter's old edited value. The records are
// left with the limits derived from the result. A code on several lines with one value is taken
// once; with different values none is taken and each of its lines is bad, the reason naming the
// lines where the values differ. Lines of read-only parameters are skipped unless bad. The device is read in chunks and only the fields
// that can matter are kept, so any file is read in bounded memory.
ConfigImportResult import_config(QIODevice& in, OrderedMap<ParamRecord>& records);

// The message shown after an import: the differing count and the bad line numbers, or 0.
QString import_summary(qint64 differing, const QList<qint64>& bad_lines, qint64 bad_count);

// Every bad line listed with its reason, one a line: "строка 3: неизвестный код «P999»", and how
// many more there are beyond those listed.
QString bad_line_details(const ConfigImportResult& result);

// The bad line numbers as the summary lists them: "3, 7, 12", the first ones and the count
// when there are many.
QString bad_line_list(const QList<qint64>& bad_lines, qint64 bad_count);
