/*
 * Reads one series file from JSON into a DriveSeries, checking it fully and collecting every
 * problem as an error line instead of stopping at the first. load parses the bytes and reads
 * registers, communication and groups into the series. It reads each parameter through read_param,
 * runs check_params for the rules between rows, then cross-checks the communication codes, groups
 * and fingerprint. All messages go through one Reader, which also maps keys and array elements to
 * lines with its own pass over the text. Only a file with no errors yields a series; otherwise the
 * result holds the errors alone.
 */
#include "SeriesLoader.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace {

// Where the top-level keys and the elements of the top-level arrays start, by line: Qt's JSON
// parser keeps no positions, and every error names its line.
struct Lines {
    // The line of each top-level key's name as the scan met it; a repeated key keeps its last
    // line.
    QHash<QString, int> key;
    QHash<QString, QList<int>> element; // top-level key → the line of each element

    int of_key(const QString& k) const { return key.value(k, 1); }
    // An element beyond those the scan counted falls back to the line of its array's key.
    int of_element(const QString& k, qsizetype i) const {
        const QList<int> lines = element.value(k);
        return i < lines.size() ? lines.at(i) : of_key(k);
    }
};

// Runs over the raw bytes with a stack of open brackets. At depth 1, inside the top object, quoted
// keys are recorded; at depth 2, directly inside a top-level value, the first line of each array
// element is recorded. Strings are skipped whole, so brackets and quotes inside them do not count.
Lines scan_lines(const QByteArray& text) {
    Lines out;
    int line = 1;
    QByteArray stack;
    bool in_string = false, escaped = false, expect_key = false, element_open = false;
    QByteArray string;
    int string_line = 1;
    QString top_key;
    for (const char c : text) {
        if (in_string) {
            // A backslash makes the next byte ordinary, so an escaped quote does not end the
            // string; both bytes still go into the collected text.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"') {
                in_string = false;
                // A string is a top-level key only at depth 1 and only where a key is due, after
                // the opening brace or a comma. Closing the key clears expect_key, so the string
                // value that follows is not taken for a key.
                if (stack.size() == 1 && stack.back() == '{' && expect_key) {
                    top_key = QString::fromUtf8(string);
                    out.key.insert(top_key, string_line);
                    expect_key = false;
                }
                continue;
            }
            string += c;
            continue;
        }
        // Newlines are counted only outside strings; valid JSON has none inside a string.
        if (c == '\n') {
            ++line;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r')
            continue;
        if (stack.size() == 2 && stack.back() == '[' && c != ']' && c != ',' && !element_open) {
            out.element[top_key].append(line);
            element_open = true;
        }
        switch (c) {
        case '"':
            in_string = true;
            string.clear();
            string_line = line;
            break;
        case '{':
        case '[':
            stack += c;
            // Only a brace makes the next string a key; inside an array, strings are values.
            expect_key = c == '{';
            // Reaching depth 2 means a new top-level value opened, so its first element starts
            // unmarked.
            if (stack.size() == 2)
                element_open = false; // a new top-level array starts
            break;
        case '}':
        case ']':
            // A closer with nothing open is ignored rather than popped from an empty stack.
            if (!stack.isEmpty())
                stack.chop(1);
            break;
        case ',':
            // In an object a comma is followed by a key; in an array, by a value.
            expect_key = !stack.isEmpty() && stack.back() == '{';
            if (stack.size() == 2)
                element_open = false;
            break;
        default:
            break;
        }
    }
    return out;
}

// 1-based: an offset on the first line gives 1, and each newline before the offset adds one.
int line_of_offset(const QByteArray& text, qsizetype offset) {
    return int(text.left(offset).count('\n')) + 1;
}

// A capital letter and three or four upper-case hexadecimal digits, such as P010 or F05A;
// lower-case hex is refused.
const QRegularExpression code_shape(QStringLiteral("^[A-Z][0-9A-F]{3,4}$"));
// Exactly four upper-case hex digits after "0x", so every accepted address fits 16 bits.
const QRegularExpression register_shape(QStringLiteral("^0x[0-9A-F]{4}$"));

// Holds the file name used in messages, the line map and the list of errors. Each check either
// returns its value or records one error and returns nothing, so callers carry on and a file's
// problems are all reported in one run.
class Reader {
public:
    Reader(const QString& file, const QByteArray& text) : file_(file), lines_(scan_lines(text)) {}

    void error(int line, const QString& code, const QString& text) {
        // Example: "qmr.json:12: P010: text"; with no code, the code part is left out.
        errors_ << (code.isEmpty() ? QStringLiteral("%1:%2: %3").arg(file_).arg(line).arg(text)
                                   : QStringLiteral("%1:%2: %3: %4")
                                         .arg(file_)
                                         .arg(line)
                                         .arg(code, text));
    }

    QStringList errors() const { return errors_; }
    const Lines& lines() const { return lines_; }

    // Every key of `object` must be one of `known`; every one of `required` must be there.
    bool keys(const QJsonObject& object, const QStringList& known, const QStringList& required,
              int line, const QString& code, const QString& where = {}) {
        // Goes through all keys before returning, so one object reports every unknown and every
        // missing key together.
        bool ok = true;
        for (const QString& key : object.keys())
            if (!known.contains(key)) {
                error(line, code,
                      where.isEmpty()
                          ? QStringLiteral("неизвестный ключ «%1»").arg(key)
                          : QStringLiteral("неизвестный ключ «%1» в «%2»").arg(key, where));
                ok = false;
            }
        for (const QString& key : required)
            if (!object.contains(key)) {
                error(line, code,
                      where.isEmpty() ? QStringLiteral("нет ключа «%1»").arg(key)
                                      : QStringLiteral("нет ключа «%1» в «%2»").arg(key, where));
                ok = false;
            }
        return ok;
    }

    std::optional<qint64> integer(const QJsonValue& v, qint64 min, qint64 max, int line,
                                  const QString& code, const QString& key) {
        // The NaN fallback makes any non-number fail the finiteness test. The floor test refuses
        // fractions such as 1.5, and both bounds are inclusive.
        const double d = v.toDouble(std::nan(""));
        if (v.isDouble() && std::isfinite(d) && std::floor(d) == d && d >= double(min) &&
            d <= double(max))
            return qint64(d);
        error(line, code,
              QStringLiteral("«%1» должно быть целым числом от %2 до %3").arg(key).arg(min).arg(max));
        return std::nullopt;
    }

    std::optional<QString> text(const QJsonValue& v, int line, const QString& code,
                                const QString& key, bool may_be_empty = true) {
        // With may_be_empty false, an empty string is refused as well as a non-string.
        if (v.isString() && (may_be_empty || !v.toString().isEmpty()))
            return v.toString();
        error(line, code,
              may_be_empty ? QStringLiteral("«%1» должно быть строкой").arg(key)
                           : QStringLiteral("«%1» должно быть непустой строкой").arg(key));
        return std::nullopt;
    }

    std::optional<int> reg(const QJsonValue& v, int line, const QString& code, const QString& key) {
        // The shape allows only four hex digits, so the result lies in 0 to 65535; "0xf00a" in
        // lower case is refused.
        if (v.isString() && register_shape.match(v.toString()).hasMatch())
            return v.toString().mid(2).toInt(nullptr, 16);
        error(line, code,
              QStringLiteral("«%1» должно быть адресом регистра вида \"0xF00A\"").arg(key));
        return std::nullopt;
    }

    // owner is the parameter the error is filed under; key names the field in the message.
    std::optional<QString> code(const QJsonValue& v, int line, const QString& owner,
                                const QString& key) {
        if (v.isString() && code_shape.match(v.toString()).hasMatch())
            return v.toString();
        error(line, owner, QStringLiteral("«%1» должно быть кодом параметра вида P010").arg(key));
        return std::nullopt;
    }

    std::optional<bool> flag(const QJsonValue& v, int line, const QString& code,
                             const QString& key) {
        if (v.isBool())
            return v.toBool();
        error(line, code, QStringLiteral("«%1» должно быть true или false").arg(key));
        return std::nullopt;
    }

    // A value as the keypad shows it: an integer without decimals, a string with exactly
    // `decimals` digits after the point with them.
    std::optional<quint16> keypad(const QJsonValue& v, const ParamDef& def, int line,
                                  const QString& key) {
        // Used only in the error texts.
        const QString range = def.is_signed ? QStringLiteral("от -32768 до 32767")
                                            : QStringLiteral("от 0 до 65535");
        // Without decimals the value is a plain JSON integer; a string such as "45" is refused.
        if (def.decimals == 0) {
            if (const auto raw = integer_value(v, def.is_signed))
                return raw;
            error(line, def.code,
                  QStringLiteral("«%1» без знаков после запятой пишется целым числом (%2)")
                      .arg(key, range));
            return std::nullopt;
        }
        // With decimals only a string is accepted, handed with the decimals and the sign to
        // raw_from_keypad; a JSON number is refused even when it is whole.
        if (v.isString())
            if (const auto raw = raw_from_keypad(v.toString(), def.decimals, def.is_signed))
                return raw;
        error(line, def.code,
              QStringLiteral("«%1» пишется строкой с ровно %2 знаками после точки, как на "
                             "пульте (%3 в единицах регистра)")
                  .arg(key)
                  .arg(def.decimals)
                  .arg(range));
        return std::nullopt;
    }

private:
    // Signed values are stored as their 16-bit two's complement: -1 becomes 65535 and -32768
    // becomes 32768.
    static std::optional<quint16> integer_value(const QJsonValue& v, bool is_signed) {
        const double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || !std::isfinite(d) || std::floor(d) != d)
            return std::nullopt;
        if (is_signed ? (d < -32768 || d > 32767) : (d < 0 || d > 65535))
            return std::nullopt;
        return quint16(qint64(d));
    }

    QString file_;
    Lines lines_;
    QStringList errors_;
};

// Every key a parameter object may have; read_param reports any other.
const QStringList param_keys = {
    QStringLiteral("code"),        QStringLiteral("register"),
    QStringLiteral("type"),        QStringLiteral("decimals"),
    QStringLiteral("access"),      QStringLiteral("factory"),
    QStringLiteral("min"),         QStringLiteral("max"),
    QStringLiteral("digitwise"),   QStringLiteral("min_ref"),
    QStringLiteral("max_ref"),     QStringLiteral("ref_raw"),
    QStringLiteral("factory_outside_limits"), QStringLiteral("unverified"),
    QStringLiteral("shown_after"), QStringLiteral("shares_register_with"),
    QStringLiteral("description"), QStringLiteral("unit"),
    QStringLiteral("values"),      QStringLiteral("help"),
};

// Compares in the parameter's own signedness. in_limits(def, def.min_value) holds exactly when min
// ≤ max, which is how check_params tests the order of the two limits.
bool in_limits(const ParamDef& def, quint16 raw) {
    if (def.is_signed)
        return qint16(def.min_value) <= qint16(raw) && qint16(raw) <= qint16(def.max_value);
    return def.min_value <= raw && raw <= def.max_value;
}

// Each digit of `raw` at most the upper limit's digit at the same place from the right.
bool digits_within(quint16 raw, quint16 max) {
    // Compares from the rightmost digit and stops when raw runs out of digits. Example: raw 120
    // against max 219 gives 0 ≤ 9, then 2 > 1, so false. A digit of raw beyond the length of max
    // is compared with 0.
    for (; raw > 0; raw /= 10, max /= 10)
        if (raw % 10 > max % 10)
            return false;
    return true;
}

bool same_definition(const ParamDef& a, const ParamDef& b) {
    // Compares what the register itself is; texts such as description, unit, help and values may
    // differ between two rows sharing a register.
    return a.address == b.address && a.decimals == b.decimals && a.kind == b.kind &&
           a.is_signed == b.is_signed && a.factory_value == b.factory_value &&
           a.min_value == b.min_value && a.max_value == b.max_value && a.min_ref == b.min_ref &&
           a.max_ref == b.max_ref && a.unverified == b.unverified;
}

// A definition as read, with the line of its array element, so check_params can still name the
// line.
struct ParamLine {
    ParamDef def;
    int line = 0;
};

// Returns nothing after any error, but reads on after most of them so one parameter reports all
// its problems. Only a missing or malformed code and bad decimals end it early: every message is
// filed under the code, and the keypad values are read in the decimals.
std::optional<ParamDef> read_param(Reader& r, const QJsonValue& value, int line) {
    if (!value.isObject()) {
        r.error(line, {}, QStringLiteral("параметр должен быть объектом JSON"));
        return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    ParamDef def;
    const auto code = o.contains(u"code") ? r.code(o.value(u"code"), line, {}, QStringLiteral("code"))
                                          : std::nullopt;
    // A missing code gets its own missing-key error, since r.code is not called then; a malformed
    // code was already reported by r.code.
    if (!o.contains(u"code"))
        r.error(line, {}, QStringLiteral("нет ключа «code»"));
    if (!code)
        return std::nullopt;
    def.code = *code;
    // Only the keys every row needs are required here; factory, min and max depend on access and
    // unverified and are checked further down.
    bool ok = r.keys(o, param_keys,
                     {QStringLiteral("register"), QStringLiteral("type"),
                      QStringLiteral("decimals"), QStringLiteral("description")},
                     line, def.code);
    if (const auto a = r.reg(o.value(u"register"), line, def.code, QStringLiteral("register")))
        def.address = quint16(*a);
    else
        ok = false;
    const QJsonValue type = o.value(u"type");
    // The type must be exactly "u16" or "s16"; anything else, including a missing type, is an
    // error.
    if (type == QJsonValue(QStringLiteral("s16")))
        def.is_signed = true;
    else if (type != QJsonValue(QStringLiteral("u16"))) {
        r.error(line, def.code, QStringLiteral("«type» должно быть \"u16\" или \"s16\""));
        ok = false;
    }
    if (const auto d = r.integer(o.value(u"decimals"), 0, 4, line, def.code,
                                 QStringLiteral("decimals")))
        def.decimals = quint16(*d);
    else
        return std::nullopt; // every value below depends on it
    // An absent flag is false without an error; a non-boolean is reported, clears ok and also
    // counts as false.
    const auto flag = [&](const char16_t* key) {
        if (!o.contains(key))
            return false;
        const auto f = r.flag(o.value(key), line, def.code, QString::fromUtf16(key));
        ok = ok && f.has_value();
        return f.value_or(false);
    };
    // An absent reference is empty; a malformed one is reported and also left empty.
    const auto ref = [&](const char16_t* key) -> QString {
        if (!o.contains(key))
            return {};
        const auto c = r.code(o.value(key), line, def.code, QString::fromUtf16(key));
        ok = ok && c.has_value();
        return c.value_or(QString());
    };
    bool read_only = false;
    if (o.contains(u"access")) {
        // access accepts only "ro"; any other value, "rw" included, is an error rather than a sign
        // of a writable row.
        read_only = o.value(u"access") == QJsonValue(QStringLiteral("ro"));
        if (!read_only) {
            r.error(line, def.code, QStringLiteral("«access» бывает только \"ro\""));
            ok = false;
        }
    }
    const bool digitwise = flag(u"digitwise");
    def.unverified = flag(u"unverified");
    def.ref_raw = flag(u"ref_raw");
    def.factory_outside_limits = flag(u"factory_outside_limits");
    def.min_ref = ref(u"min_ref");
    def.max_ref = ref(u"max_ref");
    def.shown_after = ref(u"shown_after");
    def.shares_register_with = ref(u"shares_register_with");
    // Read-only or unverified wins over digitwise, and digitwise over signed; the signed digitwise
    // pair is refused just below.
    def.kind = read_only || def.unverified ? KindReadOnly
               : digitwise                  ? KindDigitwise
               : def.is_signed              ? KindSigned
                                            : KindUnsigned;
    // A reference counts as a limit as much as a literal min or max.
    const bool has_limits = o.contains(u"min") || o.contains(u"max") ||
                            !def.min_ref.isEmpty() || !def.max_ref.isEmpty();
    // Three exclusive cases: a read-only row may carry no limits, digitwise or unverified; an
    // unverified row carries neither limits nor factory; a writable row must have factory, min and
    // max.
    if (read_only && (has_limits || digitwise || def.unverified)) {
        r.error(line, def.code,
                QStringLiteral("у параметра только для чтения нет пределов, поразрядного "
                               "выбора и отметки «unverified»"));
        ok = false;
    } else if (def.unverified && (has_limits || o.contains(u"factory"))) {
        r.error(line, def.code,
                QStringLiteral("у параметра с неизвестными пределами («unverified») нет "
                               "заводского значения и пределов"));
        ok = false;
    } else if (!read_only && !def.unverified) {
        for (const char16_t* key : {u"factory", u"min", u"max"})
            if (!o.contains(key)) {
                r.error(line, def.code,
                        QStringLiteral("нет ключа «%1»").arg(QString::fromUtf16(key)));
                ok = false;
            }
    }
    // Runs after decimals and sign are set, since keypad needs both; an absent key leaves the slot
    // at its ParamDef default.
    const auto keypad = [&](const char16_t* key, quint16& slot) {
        if (!o.contains(key))
            return;
        if (const auto raw = r.keypad(o.value(key), def, line, QString::fromUtf16(key)))
            slot = *raw;
        else
            ok = false;
    };
    keypad(u"factory", def.factory_value);
    keypad(u"min", def.min_value);
    keypad(u"max", def.max_value);
    if (digitwise && def.is_signed) {
        r.error(line, def.code, QStringLiteral("поразрядный параметр не бывает знаковым"));
        ok = false;
    }
    if (const auto d = r.text(o.value(u"description"), line, def.code,
                              QStringLiteral("description")))
        def.description = *d;
    else
        ok = false;
    // unit and help are optional and may be empty.
    for (const auto& [key, slot] : {std::pair{u"unit", &def.unit}, std::pair{u"help", &def.help}})
        if (o.contains(key)) {
            if (const auto t = r.text(o.value(key), line, def.code, QString::fromUtf16(key)))
                *slot = *t;
            else
                ok = false;
        }
    if (o.contains(u"values")) {
        const QJsonValue values = o.value(u"values");
        // A non-array is reported here; toArray then gives an empty list, so the loop adds
        // nothing.
        if (!values.isArray()) {
            r.error(line, def.code, QStringLiteral("«values» должно быть списком"));
            ok = false;
        }
        QSet<int> seen;
        for (const QJsonValue& item : values.toArray()) {
            const QJsonObject v = item.toObject();
            if (!item.isObject() ||
                !r.keys(v, {QStringLiteral("value"), QStringLiteral("text")},
                        {QStringLiteral("value"), QStringLiteral("text")}, line, def.code,
                        QStringLiteral("values"))) {
                ok = false;
                continue;
            }
            // The value's range follows the parameter's sign, -32768 to 32767 for s16 and 0 to
            // 65535 for u16, and the text must not be empty.
            const auto value = r.integer(v.value(u"value"), def.is_signed ? -32768 : 0,
                                         def.is_signed ? 32767 : 65535, line, def.code,
                                         QStringLiteral("value"));
            const auto text =
                r.text(v.value(u"text"), line, def.code, QStringLiteral("text"), false);
            if (!value || !text) {
                ok = false;
                continue;
            }
            // A repeated value is reported and still appended, but ok is false by then, so the
            // whole definition is dropped.
            if (seen.contains(int(*value))) {
                r.error(line, def.code,
                        QStringLiteral("значение %1 в «values» описано дважды").arg(*value));
                ok = false;
            }
            seen.insert(int(*value));
            def.values.append({int(*value), *text});
        }
    }
    // The definition is kept only when every key read cleanly.
    if (!ok)
        return std::nullopt;
    return def;
}

// The rules between the parameters of one file.
void check_params(Reader& r, std::vector<ParamLine>& params) {
    // First loop, per row in file order: checks that need only the rows above (codes and
    // registers) or the row itself (limits). The indexes hold the first row of each code and of
    // each address, so every later duplicate names the first.
    QHash<QString, std::size_t> by_code;
    QHash<int, std::size_t> by_register;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const ParamDef& def = params[i].def;
        const int line = params[i].line;
        // A repeated code is reported against its first line and skipped from all further checks,
        // so it never enters the indexes.
        if (const auto it = by_code.constFind(def.code); it != by_code.cend()) {
            r.error(line, def.code,
                    QStringLiteral("код повторяется (впервые в строке %1)")
                        .arg(params[*it].line));
            continue;
        }
        by_code.insert(def.code, i);
        // Looked up before this row is indexed, so it finds only an earlier holder of the address.
        const auto other = by_register.constFind(def.address);
        if (!def.shares_register_with.isEmpty()) {
            const auto partner = by_code.constFind(def.shares_register_with);
            // The partner must be named earlier: by_code holds only the rows above plus this row,
            // and this row itself is refused.
            if (partner == by_code.cend() || *partner == i)
                r.error(line, def.code,
                        QStringLiteral("«shares_register_with» называет %1, которого нет выше")
                            .arg(def.shares_register_with));
            else if (!same_definition(params[*partner].def, def))
                r.error(line, def.code,
                        QStringLiteral("регистр общий с %1, а описание другое: у общего "
                                       "регистра одни адрес, тип, знаки, пределы и заводское "
                                       "значение")
                            .arg(def.shares_register_with));
        } else if (other != by_register.cend()) {
            // Two rows at one address are allowed only through shares_register_with; otherwise the
            // later row names the earlier one.
            r.error(line, def.code,
                    QStringLiteral("регистр 0x%1 уже занят параметром %2; общий регистр "
                                   "отмечается ключом «shares_register_with»")
                        .arg(QString::number(def.address, 16).toUpper().rightJustified(4, u'0'),
                             params[*other].def.code));
        }
        if (other == by_register.cend())
            by_register.insert(def.address, i);
        // Limits are checked only on writable rows; an unverified row is read-only here, so its
        // unset limits go unchecked.
        if (def.kind != KindReadOnly) {
            // First the order of the limits, then the factory value, which must lie within them
            // exactly when factory_outside_limits is unset. Example: min 0, max 50 and factory 60
            // without the flag is an error, and so is the flag on a factory value of 20.
            if (!in_limits(def, def.min_value) || !in_limits(def, def.max_value))
                r.error(line, def.code,
                        QStringLiteral("нижний предел %1 выше верхнего %2")
                            .arg(keypad_text(def.min_value, def.decimals, def.is_signed),
                                 keypad_text(def.max_value, def.decimals, def.is_signed)));
            else if (in_limits(def, def.factory_value) == def.factory_outside_limits)
                r.error(line, def.code,
                        def.factory_outside_limits
                            ? QStringLiteral("отмечено «factory_outside_limits», а заводское "
                                             "значение %1 в пределах")
                                  .arg(keypad_text(def.factory_value, def.decimals,
                                                   def.is_signed))
                            : QStringLiteral("заводское значение %1 вне пределов %2…%3; если ПЧ "
                                             "так поставляется, отметьте "
                                             "«factory_outside_limits»")
                                  .arg(keypad_text(def.factory_value, def.decimals,
                                                   def.is_signed),
                                       keypad_text(def.min_value, def.decimals, def.is_signed),
                                       keypad_text(def.max_value, def.decimals, def.is_signed)));
        } else if (def.factory_outside_limits) {
            // A read-only row has no limits, so the flag has nothing to mark.
            r.error(line, def.code,
                    QStringLiteral("у параметра без пределов нет отметки «factory_outside_limits»"));
        }
        // For a digitwise row, the lower limit and the factory value must fit the upper limit
        // digit by digit. The factory value is spared when flagged factory_outside_limits; the
        // lower limit never is.
        if (def.kind == KindDigitwise) {
            for (const auto& [what, raw] : {std::pair{QStringLiteral("нижний предел"), def.min_value},
                                            std::pair{QStringLiteral("заводское значение"),
                                                      def.factory_value}})
                if (!digits_within(raw, def.max_value) &&
                    !(what != QStringLiteral("нижний предел") && def.factory_outside_limits))
                    r.error(line, def.code,
                            QStringLiteral("поразрядный параметр: %1 %2 больше верхнего "
                                           "предела %3 в одном из разрядов")
                                .arg(what,
                                     keypad_text(raw, def.decimals, false),
                                     keypad_text(def.max_value, def.decimals, false)));
        }
    }
    // Second loop, run once all codes are indexed, so min_ref, max_ref and shown_after may name a
    // row further down.
    for (const ParamLine& p : params) {
        const ParamDef& def = p.def;
        for (const auto& [key, ref] : {std::pair{QStringLiteral("min_ref"), def.min_ref},
                                       std::pair{QStringLiteral("max_ref"), def.max_ref}}) {
            if (ref.isEmpty())
                continue;
            const auto it = by_code.constFind(ref);
            if (it == by_code.cend()) {
                r.error(p.line, def.code,
                        QStringLiteral("«%1» ссылается на неизвестный код %2").arg(key, ref));
                continue;
            }
            // Limits are taken only from a writable unsigned or digitwise row into an unsigned or
            // digitwise row; a read-only or signed source, or a signed target, is refused. A
            // source with other decimals needs ref_raw.
            const ParamDef& source = params[*it].def;
            if (ref == def.code)
                r.error(p.line, def.code, QStringLiteral("«%1» ссылается на сам параметр").arg(key));
            else if (source.kind == KindReadOnly || source.kind == KindSigned ||
                     def.kind == KindSigned)
                r.error(p.line, def.code,
                        QStringLiteral("«%1»: предел берётся только из записываемого "
                                       "беззнакового параметра в беззнаковый, а %2 не такой")
                            .arg(key, ref));
            else if (source.decimals != def.decimals && !def.ref_raw)
                r.error(p.line, def.code,
                        QStringLiteral("«%1»: у %2 другое число знаков после запятой; если "
                                       "значение переносится как есть, отметьте «ref_raw»")
                            .arg(key, ref));
        }
        // ref_raw with no reference to act on is an error.
        if (def.ref_raw && (def.min_ref.isEmpty() && def.max_ref.isEmpty()))
            r.error(p.line, def.code, QStringLiteral("«ref_raw» без «min_ref» или «max_ref»"));
        // shown_after must name a known code other than the row's own.
        if (!def.shown_after.isEmpty() &&
            (!by_code.contains(def.shown_after) || def.shown_after == def.code))
            r.error(p.line, def.code,
                    QStringLiteral("«shown_after» называет неизвестный код %1").arg(def.shown_after));
    }
    // shown_after must end at a row shown in exchange order, not in a circle.
    for (const ParamLine& p : params) {
        // Third loop: follows the shown_after chain from each row for at most as many steps as
        // there are rows. A chain through distinct rows ends within that many steps, so one still
        // going at the last step has gone round. Example with two rows, A after B and B after A: A
        // gives B, then A, and at step 2 B again, so A is reported, and B likewise.
        QString at = p.def.code;
        for (std::size_t steps = 0; !at.isEmpty() && steps <= params.size(); ++steps) {
            const auto it = by_code.constFind(at);
            at = it == by_code.cend() ? QString() : params[*it].def.shown_after;
            if (steps == params.size() && !at.isEmpty())
                r.error(p.line, p.def.code, QStringLiteral("«shown_after» замыкается в круг"));
        }
    }
}

void read_registers(Reader& r, const QJsonValue& value, DriveSeries& s) {
    // Every error in this block is filed under the line of the "registers" key; the scan keeps no
    // deeper positions.
    const int line = r.lines().of_key(QStringLiteral("registers"));
    const QJsonObject o = value.toObject();
    // A non-object, or one with a wrong set of keys, stops the block and nothing of it is read.
    if (!value.isObject() ||
        !r.keys(o,
                {QStringLiteral("status"), QStringLiteral("live_values"), QStringLiteral("run"),
                 QStringLiteral("factory_reset")},
                {QStringLiteral("live_values"), QStringLiteral("factory_reset")}, line, {},
                QStringLiteral("registers")))
        return;
    if (o.contains(u"status"))
        s.registers.status = r.reg(o.value(u"status"), line, {}, QStringLiteral("status"));
    const QJsonObject live = o.value(u"live_values").toObject();
    if (r.keys(live,
               {QStringLiteral("first"), QStringLiteral("count"), QStringLiteral("divisors")},
               {QStringLiteral("first"), QStringLiteral("count"), QStringLiteral("divisors")},
               line, {}, QStringLiteral("live_values"))) {
        // A failed read is reported and replaced by 0 or 1 so the block reads on; the recorded
        // error already keeps the series from loading.
        s.registers.live_first =
            r.reg(live.value(u"first"), line, {}, QStringLiteral("first")).value_or(0);
        s.registers.live_count =
            int(r.integer(live.value(u"count"), 1, 16, line, {}, QStringLiteral("count"))
                    .value_or(0));
        for (const QJsonValue& d : live.value(u"divisors").toArray())
            s.registers.live_divisors.append(
                int(r.integer(d, 1, 1000000, line, {}, QStringLiteral("divisors")).value_or(1)));
        // One divisor per live register: count 3 needs three divisors. A count that failed to read
        // is 0 here, so any divisors then draw this error too.
        if (s.registers.live_divisors.size() != s.registers.live_count)
            r.error(line, {},
                    QStringLiteral("в «divisors» по одному делителю на каждый из %1 регистров")
                        .arg(s.registers.live_count));
    }
    // run is optional, but when present it needs all four keys.
    if (o.contains(u"run")) {
        const QJsonObject run = o.value(u"run").toObject();
        const QStringList keys = {QStringLiteral("register"), QStringLiteral("forward"),
                                  QStringLiteral("reverse"), QStringLiteral("stop")};
        if (r.keys(run, keys, keys, line, {}, QStringLiteral("run"))) {
            SeriesRegisters::Run cmd;
            cmd.address = r.reg(run.value(u"register"), line, {}, keys[0]).value_or(0);
            cmd.forward = quint16(r.integer(run.value(u"forward"), 0, 65535, line, {}, keys[1]).value_or(0));
            cmd.reverse = quint16(r.integer(run.value(u"reverse"), 0, 65535, line, {}, keys[2]).value_or(0));
            cmd.stop = quint16(r.integer(run.value(u"stop"), 0, 65535, line, {}, keys[3]).value_or(0));
            s.registers.run = cmd;
        }
    }
    // A non-array or empty value gives an empty list and the error below.
    const QJsonArray steps = o.value(u"factory_reset").toArray();
    if (steps.isEmpty())
        r.error(line, {}, QStringLiteral("«factory_reset» должно быть непустым списком шагов"));
    for (const QJsonValue& step : steps) {
        const QJsonObject st = step.toObject();
        const QStringList keys = {QStringLiteral("register"), QStringLiteral("value")};
        // Each step needs exactly register and value; a malformed step is skipped after its key
        // error.
        if (!r.keys(st, keys, keys, line, {}, QStringLiteral("factory_reset")))
            continue;
        s.registers.factory_reset.append(
            {r.reg(st.value(u"register"), line, {}, keys[0]).value_or(0),
             quint16(r.integer(st.value(u"value"), 0, 65535, line, {}, keys[1]).value_or(0))});
    }
}

void read_comm(Reader& r, const QJsonValue& value, DriveSeries& s) {
    const int line = r.lines().of_key(QStringLiteral("communication"));
    const QJsonObject o = value.toObject();
    const QStringList parts = {QStringLiteral("speed"), QStringLiteral("format"),
                               QStringLiteral("address")};
    const QStringList timing = {QStringLiteral("reply_timeout_ms"), QStringLiteral("frame_gap_ms")};
    // speed, format and address are required; the two timings are optional.
    if (!value.isObject() ||
        !r.keys(o, parts + timing, parts, line, {}, QStringLiteral("communication")))
        return;
    // Timings outside 50–60000 ms and 0–1000 ms are reported; the fallbacks only let reading go
    // on.
    if (o.contains(timing[0]))
        s.comm.reply_timeout_ms = int(r.integer(o.value(timing[0]), 50, 60000, line, {}, timing[0]).value_or(1500));
    if (o.contains(timing[1]))
        s.comm.frame_gap_ms = int(r.integer(o.value(timing[1]), 0, 1000, line, {}, timing[1]).value_or(0));
    const QJsonObject speed = o.value(u"speed").toObject();
    if (r.keys(speed, {QStringLiteral("code"), QStringLiteral("bauds")},
               {QStringLiteral("code"), QStringLiteral("bauds")}, line, {}, parts[0])) {
        // The codes are only checked for shape here; whether they name rows of the file is checked
        // in load once all rows are read.
        s.comm.speed_code = r.code(speed.value(u"code"), line, {}, QStringLiteral("code")).value_or(QString());
        for (const QJsonValue& b : speed.value(u"bauds").toArray())
            s.comm.bauds.append(int(r.integer(b, 1, 10000000, line, {}, QStringLiteral("bauds")).value_or(1)));
        if (s.comm.bauds.isEmpty())
            r.error(line, {}, QStringLiteral("«bauds» должно быть непустым списком скоростей"));
    }
    const QJsonObject format = o.value(u"format").toObject();
    if (r.keys(format, {QStringLiteral("code"), QStringLiteral("formats")},
               {QStringLiteral("code"), QStringLiteral("formats")}, line, {}, parts[1])) {
        s.comm.format_code = r.code(format.value(u"code"), line, {}, QStringLiteral("code")).value_or(QString());
        for (const QJsonValue& f : format.value(u"formats").toArray()) {
            const QJsonObject fo = f.toObject();
            const QStringList keys = {QStringLiteral("parity"), QStringLiteral("stop_bits")};
            if (!r.keys(fo, keys, keys, line, {}, QStringLiteral("formats")))
                continue;
            SeriesComm::Format fmt;
            // "none" sets nothing and keeps the Format's own parity; any other word is reported.
            const QString parity = fo.value(u"parity").toString();
            if (parity == u"even")
                fmt.parity = LineParity::Even;
            else if (parity == u"odd")
                fmt.parity = LineParity::Odd;
            else if (parity != u"none")
                r.error(line, {}, QStringLiteral("«parity» бывает \"none\", \"even\" или \"odd\""));
            fmt.stop_bits = int(r.integer(fo.value(u"stop_bits"), 1, 2, line, {}, keys[1]).value_or(1));
            s.comm.formats.append(fmt);
        }
        if (s.comm.formats.isEmpty())
            r.error(line, {}, QStringLiteral("«formats» должно быть непустым списком форматов"));
    }
    const QJsonObject address = o.value(u"address").toObject();
    if (r.keys(address, {QStringLiteral("code")}, {QStringLiteral("code")}, line, {}, parts[2]))
        s.comm.address_code = r.code(address.value(u"code"), line, {}, QStringLiteral("code")).value_or(QString());
}

// The meanings of the speed or format parameter's values come from the «communication» block:
// a «values» list that says otherwise is refused (a drive of the series would be left where
// the tool does not look for it), and an absent one is filled in from the block. The factory
// value must select something: it is the line a reset leaves the drive at.
void read_comm_meanings(Reader& r, ParamLine& p, SeriesComm& comm, bool speed) {
    // Values index the bauds or formats list, so 0 means the first entry. Example: bauds 9600 and
    // 19200 with factory value 1 set factory_baud to 19200.
    const qsizetype choices = speed ? comm.bauds.size() : comm.formats.size();
    const auto meaning = [&](qsizetype v) {
        return speed ? speed_meaning(comm.bauds.at(v)) : format_meaning(comm.formats.at(v));
    };
    // With no values list of its own, one is built from the block: each index with its meaning, in
    // list order.
    if (p.def.values.isEmpty()) {
        for (qsizetype v = 0; v < choices; ++v)
            p.def.values.append({int(v), meaning(v)});
    }
    for (const ValueMeaning& m : p.def.values) {
        // Each given value must be an index the block has and must carry exactly the block's text
        // for it.
        if (m.value < 0 || m.value >= choices)
            r.error(p.line, p.def.code,
                    QStringLiteral("«values»: значения %1 нет в «communication»").arg(m.value));
        else if (m.text != meaning(m.value))
            r.error(p.line, p.def.code,
                    QStringLiteral("«values»: %1 означает «%2», а по «communication» — «%3»")
                        .arg(m.value)
                        .arg(m.text, meaning(m.value)));
    }
    // A read-only row has no factory value to check and sets no factory line.
    if (p.def.kind == KindReadOnly)
        return;
    if (p.def.factory_value >= choices) {
        r.error(p.line, p.def.code,
                QStringLiteral("заводское значение %1 не описано в «communication»")
                    .arg(p.def.factory_value));
        return;
    }
    if (speed)
        comm.factory_baud = comm.bauds.at(p.def.factory_value);
    else
        comm.factory_format = comm.formats.at(p.def.factory_value);
}

void read_groups(Reader& r, const QJsonValue& value, DriveSeries& s) {
    const QString key = QStringLiteral("groups");
    // A non-array or empty list is one error at the key's line, and no groups are read.
    if (!value.isArray() || value.toArray().isEmpty()) {
        r.error(r.lines().of_key(key), {}, QStringLiteral("«groups» должно быть непустым списком"));
        return;
    }
    // A capital letter and one to three upper-case hex digits, such as P0 or F05.
    static const QRegularExpression id_shape(QStringLiteral("^[A-Z][0-9A-F]{1,3}$"));
    const QJsonArray groups = value.toArray();
    QSet<QString> ids;
    QSet<int> orders;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        // Each group's errors carry the line of its own element.
        const int line = r.lines().of_element(key, i);
        const QJsonObject g = groups.at(i).toObject();
        const QStringList keys = {QStringLiteral("id"), QStringLiteral("title"),
                                  QStringLiteral("order")};
        if (!r.keys(g, keys, keys, line, {}, key))
            continue;
        SeriesGroup group;
        group.id = g.value(u"id").toString();
        if (!id_shape.match(group.id).hasMatch())
            r.error(line, {}, QStringLiteral("«id» группы пишется как начало её кодов: P0, F05"));
        group.title = r.text(g.value(u"title"), line, {}, keys[1], false).value_or(QString());
        group.order = int(r.integer(g.value(u"order"), 0, 999, line, {}, keys[2]).value_or(0));
        // Both id and order must be unique; a repeat is reported, but the group is still appended.
        if (ids.contains(group.id) || orders.contains(group.order))
            r.error(line, {}, QStringLiteral("группа %1 или её место %2 повторяется").arg(group.id).arg(group.order));
        ids.insert(group.id);
        orders.insert(group.order);
        s.groups.append(group);
    }
    // Groups end up ordered by order, not by their place in the file; with unique orders, the
    // unstable sort gives one result.
    std::sort(s.groups.begin(), s.groups.end(),
              [](const SeriesGroup& a, const SeriesGroup& b) { return a.order < b.order; });
}

} // namespace

SeriesLoader::Result SeriesLoader::load(const QByteArray& bytes, const QString& file) {
    // Messages name only the file name; the full path goes into s.file.
    const QString name = QFileInfo(file).fileName();
    // The line map is built before parsing, so a file that fails to parse has one too, though that
    // error takes its line from the parser's offset.
    Reader r(name, bytes);
    Result result;
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    // A parse error stops everything: one error at the line holding the parser's offset, and no
    // series.
    if (parse.error != QJsonParseError::NoError) {
        r.error(line_of_offset(bytes, parse.offset), {},
                QStringLiteral("файл не читается как JSON (%1)").arg(parse.errorString()));
        result.errors = r.errors();
        return result;
    }
    if (!doc.isObject()) {
        r.error(1, {}, QStringLiteral("файл серии должен быть объектом JSON"));
        result.errors = r.errors();
        return result;
    }
    const QJsonObject top = doc.object();
    const QStringList top_keys = {
        QStringLiteral("$schema"),       QStringLiteral("format"),
        QStringLiteral("name"),          QStringLiteral("revision"),
        QStringLiteral("title"),         QStringLiteral("registers"),
        QStringLiteral("communication"), QStringLiteral("groups"),
        QStringLiteral("fingerprint"),   QStringLiteral("parameters")};
    // Unknown top-level keys are reported at their own line, and reading goes on.
    for (const QString& key : top.keys())
        if (!top_keys.contains(key))
            r.error(r.lines().of_key(key), {}, QStringLiteral("неизвестный ключ «%1»").arg(key));
    for (const QString& key : top_keys.mid(1))
        if (key != u"fingerprint" && !top.contains(key))
            r.error(1, {}, QStringLiteral("нет ключа «%1»").arg(key));
    // Filled in place as the blocks are read, and handed out only when the file has no errors.
    auto series = std::make_shared<DriveSeries>();
    DriveSeries& s = *series;
    s.file = file;
    const auto line = [&](const char* key) { return r.lines().of_key(QLatin1String(key)); };
    if (top.contains(u"$schema"))
        r.text(top.value(u"$schema"), line("$schema"), {}, QStringLiteral("$schema"));
    // format must equal the number 1; the string "1" and the number 2 are both refused.
    if (top.contains(u"format") && top.value(u"format") != QJsonValue(1))
        r.error(line("format"), {},
                QStringLiteral("формат файла %1 не читается: эта версия читает формат 1")
                    .arg(top.value(u"format").toVariant().toString()));
    if (top.contains(u"name")) {
        // One to 32 characters: Latin letters, digits, hyphen and underscore.
        static const QRegularExpression name_shape(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
        s.name = top.value(u"name").toString();
        if (!name_shape.match(s.name).hasMatch())
            r.error(line("name"), {},
                    QStringLiteral("«name» — до 32 латинских букв, цифр, «-» и «_»"));
    }
    if (top.contains(u"revision"))
        s.revision = int(r.integer(top.value(u"revision"), 1, 1000000, line("revision"), {},
                                   QStringLiteral("revision"))
                             .value_or(1));
    if (top.contains(u"title"))
        s.title = r.text(top.value(u"title"), line("title"), {}, QStringLiteral("title"), false)
                      .value_or(QString());
    // registers, communication and groups are read before the parameters because the parameters
    // are checked against them further down.
    if (top.contains(u"registers"))
        read_registers(r, top.value(u"registers"), s);
    if (top.contains(u"communication"))
        read_comm(r, top.value(u"communication"), s);
    if (top.contains(u"groups"))
        read_groups(r, top.value(u"groups"), s);

    std::vector<ParamLine> params;
    const QJsonValue list = top.value(u"parameters");
    // A non-array or empty list is reported; toArray then gives an empty array and no rows are
    // read.
    if (top.contains(u"parameters") && (!list.isArray() || list.toArray().isEmpty()))
        r.error(line("parameters"), {},
                QStringLiteral("«parameters» должно быть непустым списком параметров"));
    const QJsonArray array = list.toArray();
    // Beyond code_list_size one error is given, and the surplus elements are not read at all.
    if (array.size() > code_list_size)
        r.error(line("parameters"), {},
                QStringLiteral("параметров больше %1").arg(code_list_size));
    for (qsizetype i = 0; i < array.size() && i < code_list_size; ++i) {
        const int at = r.lines().of_element(QStringLiteral("parameters"), i);
        // A row that fails is left out of params, so check_params and the later checks see only
        // well-formed rows; its errors still stop the load.
        if (auto def = read_param(r, array.at(i), at))
            params.push_back({std::move(*def), at});
    }
    check_params(r, params);

    QSet<QString> codes;
    for (const ParamLine& p : params)
        codes.insert(p.def.code);
    // An empty code is skipped: it is empty only when its own read already failed and was
    // reported.
    const auto known = [&](const QString& code, const char* key, const QString& what) {
        if (!code.isEmpty() && !codes.contains(code))
            r.error(line(key), {}, QStringLiteral("%1: неизвестный код %2").arg(what, code));
    };
    known(s.comm.speed_code, "communication", QStringLiteral("скорость обмена"));
    known(s.comm.format_code, "communication", QStringLiteral("формат данных"));
    known(s.comm.address_code, "communication", QStringLiteral("адрес"));
    for (ParamLine& p : params) {
        const bool speed = p.def.code == s.comm.speed_code;
        const qsizetype choices = speed ? s.comm.bauds.size() : s.comm.formats.size();
        // Values index the communication lists, so the upper limit must be below their length:
        // with five speeds, the max may be at most 4.
        if ((speed || p.def.code == s.comm.format_code) && p.def.kind != KindReadOnly &&
            p.def.max_value >= choices)
            r.error(p.line, p.def.code,
                    QStringLiteral("верхний предел %1, а в «communication» описано значений "
                                   "только %2")
                        .arg(p.def.max_value)
                        .arg(choices));
        if (speed || p.def.code == s.comm.format_code)
            read_comm_meanings(r, p, s.comm, speed);
        if (p.def.code == s.comm.address_code)
            s.comm.factory_address = p.def.factory_value & 0xFF;
        // Group membership is checked only when the file defines groups.
        if (s.group_of(p.def.code).isEmpty() && !s.groups.isEmpty())
            r.error(p.line, p.def.code, QStringLiteral("код не входит ни в одну группу"));
    }
    if (top.contains(u"fingerprint")) {
        const QJsonValue fp = top.value(u"fingerprint");
        if (!fp.isArray())
            r.error(line("fingerprint"), {}, QStringLiteral("«fingerprint» должно быть списком кодов"));
        for (const QJsonValue& c : fp.toArray()) {
            // A code, or a counter: {"code": "P713", "grows_per_hour": 1}.
            const QJsonObject counter = c.toObject();
            const QJsonValue growth = counter.value(u"grows_per_hour");
            if (c.isObject() && (!growth.isDouble() || growth.toDouble() <= 0 ||
                                 counter.size() != 2))
                r.error(line("fingerprint"), {},
                        QStringLiteral("«fingerprint»: счётчик задаётся как {\"code\": …, "
                                       "\"grows_per_hour\": число больше 0}"));
            const QJsonValue code_value = c.isObject() ? counter.value(u"code") : c;
            // Codes are checked against the file's own rows; a growth rate is kept only for an
            // object with a positive one, so a plain code never gets one.
            if (const auto code = r.code(code_value, line("fingerprint"), {}, QStringLiteral("fingerprint"))) {
                known(*code, "fingerprint", QStringLiteral("«fingerprint»"));
                s.fingerprint << *code;
                if (c.isObject() && growth.toDouble() > 0)
                    s.fingerprint_counters.insert(*code, growth.toDouble());
            }
        }
    }

    // Any error at all, from any block, returns the messages without a series.
    result.errors = r.errors();
    if (!result.errors.isEmpty())
        return result;
    for (ParamLine& p : params) {
        // The later row of a shared register shows the value and takes no edit: the register
        // is edited and written once, through the row that names it first.
        if (!p.def.shares_register_with.isEmpty())
            p.def.kind = KindReadOnly;
        s.params.push_back(std::move(p.def));
    }
    s.index();
    result.series = std::move(series);
    return result;
}

SeriesLoader::Result SeriesLoader::load_file(const QString& path) {
    QFile file(path);
    // A series file is a few hundred lines; anything far larger is not one.
    constexpr qint64 largest = 4 * 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly))
        return {nullptr, {QStringLiteral("%1:1: файл не открывается (%2)")
                              .arg(QFileInfo(path).fileName(), file.errorString())}};
    // The size is checked before reading, and read takes at most largest bytes, so a file that
    // grew after the check is still cut there.
    if (file.size() > largest)
        return {nullptr, {QStringLiteral("%1:1: файл больше %2 МБ — это не файл серии")
                              .arg(QFileInfo(path).fileName())
                              .arg(largest / 1024 / 1024)}};
    return load(file.read(largest), path);
}
