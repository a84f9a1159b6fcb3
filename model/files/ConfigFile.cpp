#include "ConfigFile.h"

#include "model/base/SystemError.h"
#include "model/series/DependentLimits.h"
#include "model/series/DriveSeries.h"
#include "model/base/ValueCheck.h"

#include <QLocale>
#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A byte-order mark counts only at the start of the file; one at the start of a field is part
// of the field, so the decoder must keep it.
QString decode_field(const QByteArray& utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder(utf8);
}

// An unsigned 16-bit decimal number read one character at a time: blanks, an optional '+',
// digits, blanks. Leading zeros are allowed, so only the value bounds the length; the state
// is a few bytes whatever the field's length.
class NumberField {
public:
    void put(char c) {
        switch (state_) {
        case State::Lead:
            if (is_blank(c))
                return;
            if (c == '+') {
                state_ = State::Sign;
                return;
            }
            [[fallthrough]];
        case State::Sign:
            if (!is_digit(c))
                state_ = State::Bad;
            else {
                value_ = quint32(c - '0');
                state_ = State::Digits;
            }
            return;
        case State::Digits:
            if (is_digit(c)) {
                value_ = value_ * 10 + quint32(c - '0');
                if (value_ > std::numeric_limits<quint16>::max())
                    state_ = State::Bad;
            } else
                state_ = is_blank(c) ? State::Trail : State::Bad;
            return;
        case State::Trail:
            if (!is_blank(c))
                state_ = State::Bad;
            return;
        case State::Bad:
            return;
        }
    }

    std::optional<quint16> value() const {
        if (state_ == State::Digits || state_ == State::Trail)
            return quint16(value_);
        return std::nullopt;
    }

private:
    enum class State { Lead, Sign, Digits, Trail, Bad };
    State state_ = State::Lead;
    quint32 value_ = 0;
};

// The fields of one line, fed in pieces as the line arrives. The code is kept up to
// `code_limit` bytes; a longer one cannot be any known code, so the line is bad.
class LineFields {
public:
    explicit LineFields(qsizetype code_limit) : code_limit_(code_limit) {}

    void put(const char* begin, const char* end) {
        for (const char* p = begin; p != end && field_ < ignored_field; ++p) {
            const char c = *p;
            // A spreadsheet saves its lines with ';' where its locale writes decimal commas: the
            // first ',' or ';' of a line is its separator, and the other one is no separator there
            // ("60,00" in a ';' line is no number, not 60).
            if ((c == ',' || c == ';') && (separator_ == 0 || c == separator_)) {
                separator_ = c;
                ++field_;
                continue;
            }
            switch (field_) {
            case 0:
                if (code_.size() < code_limit_)
                    code_.append(c);
                else
                    code_too_long_ = true;
                break;
            case 1:
                address_.put(c);
                break;
            case 2:
                value_.put(c);
                break;
            }
        }
    }

    // The line's fields; empty with `why` (when given) saying what is wrong with them, and
    // `code` the code field as written when there is one that can be a code.
    std::optional<ConfigLine> take(QString* why = nullptr, QString* code = nullptr) {
        std::optional<ConfigLine> line;
        const auto address = address_.value();
        const auto value = value_.value();
        const auto fault = [&](const QString& text) {
            if (why)
                *why = text;
            if (code && !code_too_long_ && !code_.isEmpty())
                *code = decode_field(code_);
        };
        if (field_ == 0 && code_.trimmed().isEmpty() && !code_too_long_)
            fault(QStringLiteral("пустая строка"));
        else if (field_ < 2)
            fault(QStringLiteral("не хватает полей: нужны код, регистр и значение"));
        else if (code_too_long_)
            fault(QStringLiteral("неизвестный код"));
        else if (!address)
            fault(QStringLiteral("регистр не число от 0 до 65535"));
        else if (!value)
            fault(QStringLiteral("значение не число от 0 до 65535"));
        else
            line = ConfigLine{decode_field(code_), *address, *value};
        field_ = 0;
        separator_ = 0;
        code_.resize(0); // keeps the buffer for the next line
        code_too_long_ = false;
        address_ = {};
        value_ = {};
        return line;
    }

private:
    static constexpr int ignored_field = 3; // fields from the fourth on are not looked at

    qsizetype code_limit_;
    int field_ = 0;
    char separator_ = 0; // ',' or ';', once the line has one
    QByteArray code_;
    bool code_too_long_ = false;
    NumberField address_;
    NumberField value_;
};

// The lines of one code that carry the same value: judged together, as they stand or fall
// together.
struct ValueLines {
    quint16 value = 0;
    qint64 count = 0;
    qint64 last_line = 0;
    QList<qint64> lines; // the first line numbers, as many as the summary can list
};

// Everything a file proposes for one writable parameter.
struct CodeCandidates {
    ParamRecord* rec = nullptr;
    quint16 old_edited = 0;
    std::vector<ValueLines> values;
    int chosen = -1; // the value taken; -1 keeps the old edited value
    QString code;
    bool conflict = false; // set twice with different values: none is taken
};

// Different values kept for one code; a file that gives a code more is junk, and its earliest
// values count as bad lines, so memory stays bounded whatever the file.
constexpr std::size_t values_kept_per_code = 8;

bool passes(const CodeCandidates& c, const ValueLines& v) {
    return check_raw_value(*c.rec, v.value) == ValueVerdict::Accept;
}

// Cuts the byte stream into lines at CR LF, LF or CR and collects each line as it ends. The
// values are judged once the whole file is known, since one value can move another's limits.
class ImportRun {
public:
    ImportRun(OrderedMap<ParamRecord>& records, qsizetype code_limit)
        : records_(records), fields_(code_limit) {}

    void put(QByteArrayView bytes) {
        const char* p = bytes.data();
        const char* const end = p + bytes.size();
        while (p != end) {
            if (after_cr_ && *p == '\n')
                ++p; // the LF of a CR LF already ended its line
            after_cr_ = false;
            const char* const eol =
                std::find_if(p, end, [](char c) { return c == '\r' || c == '\n'; });
            if (eol != p) {
                fields_.put(p, eol);
                line_open_ = true;
            }
            if (eol == end)
                return;
            end_line();
            after_cr_ = *eol == '\r';
            p = eol + 1;
        }
    }

    // A last line without a line end still counts; a line end at the very end adds no line.
    void finish() {
        if (line_open_)
            end_line();
    }

    // A code given different values says two things: none of them is taken, and each of its
    // lines is bad, naming where the values differ. Then every other code's value is applied
    // and judged against the limits the file's values give; the values that do not pass are
    // taken out until what stays agrees. Then the values taken out are tried again one at a
    // time, each taken only when it and every value taken before still pass, until nothing
    // more fits: one that fell only with a value it depended on comes back. A value that never
    // fits is a bad line and its parameter keeps its old edited value.
    void settle() {
        for (CodeCandidates& c : candidates_)
            if (c.values.size() > 1) {
                c.conflict = true;
                const QString why = conflict_text(c);
                for (const ValueLines& v : c.values)
                    note_bad(v, why);
            }
        if (candidates_.empty())
            return list_bad();
        rules_ = bind_dependent_limits(records_, MissingCode::Skip);
        for (CodeCandidates& c : candidates_) {
            if (c.conflict)
                continue;
            c.chosen = int(std::max_element(c.values.begin(), c.values.end(),
                                            [](const ValueLines& a, const ValueLines& b) {
                                                return a.last_line < b.last_line;
                                            }) -
                           c.values.begin());
            c.rec->edited_value = c.values[std::size_t(c.chosen)].value;
        }
        for (bool dropped = true; dropped;) {
            apply_dependent_limits(rules_);
            dropped = false;
            for (CodeCandidates& c : candidates_)
                if (c.chosen >= 0 && !passes(c, c.values[std::size_t(c.chosen)])) {
                    c.chosen = -1;
                    c.rec->edited_value = c.old_edited;
                    dropped = true;
                }
        }
        for (bool taken = true; taken;) {
            taken = false;
            for (std::size_t i = 0; i < candidates_.size(); ++i)
                taken |= take_latest_fitting(i);
        }
        for (const CodeCandidates& c : candidates_)
            if (!c.conflict)
                count_verdicts(c);
        for (const auto& [code, rec] : records_)
            if (const auto at = candidate_index_.find(code);
                at != candidate_index_.end() && candidates_[at->second].chosen >= 0)
                result.applied << code;
        list_bad();
    }

    ConfigImportResult result;

private:
    void end_line() {
        ++line_number_;
        line_open_ = false;
        QString why, code;
        const auto line = fields_.take(&why, &code);
        if (!line) {
            // A code nobody knows says more than what follows it.
            note_bad(!code.isNull() && !records_.contains(code) ? unknown_code_text(code) : why);
            return;
        }
        if (!records_.contains(line->code)) {
            note_bad(unknown_code_text(line->code));
            return;
        }
        if (const quint16 own = records_.at(line->code).address; own != line->address) {
            note_bad(QStringLiteral("регистр %1 не принадлежит коду %2 (его регистр %3)")
                         .arg(line->address)
                         .arg(line->code)
                         .arg(own));
            return;
        }
        ++result.config_lines;
        ParamRecord& rec = records_.at(line->code);
        if (rec.kind == KindReadOnly)
            return;
        auto [at, added] = candidate_index_.try_emplace(line->code, candidates_.size());
        if (added)
            candidates_.push_back({&rec, rec.edited_value, {}, -1, line->code});
        auto& values = candidates_[at->second].values;
        auto v = std::find_if(values.begin(), values.end(),
                              [&](const ValueLines& x) { return x.value == line->value; });
        if (v == values.end()) {
            if (values.size() == values_kept_per_code) {
                const auto oldest = std::min_element(values.begin(), values.end(),
                                                     [](const ValueLines& a, const ValueLines& b) {
                                                         return a.last_line < b.last_line;
                                                     });
                note_bad(*oldest, QStringLiteral("у кода %1 в файле больше %2 разных значений; "
                                                 "берутся последние")
                                      .arg(line->code)
                                      .arg(values_kept_per_code));
                values.erase(oldest);
            }
            v = values.insert(values.end(), ValueLines{line->value, 0, 0, {}});
        }
        ++v->count;
        v->last_line = line_number_;
        if (v->lines.size() < summary_lines_listed)
            v->lines.append(line_number_);
    }

    // Tries the code's values from the latest line back, later than the one taken so far.
    bool take_latest_fitting(std::size_t index) {
        CodeCandidates& c = candidates_[index];
        if (c.conflict)
            return false;
        const qint64 taken_line = c.chosen < 0 ? 0 : c.values[std::size_t(c.chosen)].last_line;
        std::vector<int> order;
        for (int i = 0; i < int(c.values.size()); ++i)
            if (c.values[std::size_t(i)].last_line > taken_line)
                order.push_back(i);
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return c.values[std::size_t(a)].last_line > c.values[std::size_t(b)].last_line;
        });
        for (const int i : order) {
            const quint16 before = c.rec->edited_value;
            if (fits(index, c.values[std::size_t(i)].value)) {
                c.chosen = i;
                return true;
            }
            c.rec->edited_value = before;
            apply_dependent_limits(rules_);
        }
        return false;
    }

    // Applies the value and derives the limits; true when it and every value taken so far
    // whose limits moved still pass.
    bool fits(std::size_t index, quint16 value) {
        limits_before_.clear();
        for (const CodeCandidates& c : candidates_)
            limits_before_.emplace_back(c.rec->min_value, c.rec->max_value);
        candidates_[index].rec->edited_value = value;
        apply_dependent_limits(rules_);
        if (check_raw_value(*candidates_[index].rec, value) != ValueVerdict::Accept)
            return false;
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            const CodeCandidates& c = candidates_[i];
            if (i == index || c.chosen < 0 ||
                limits_before_[i] == std::pair(c.rec->min_value, c.rec->max_value))
                continue;
            if (!passes(c, c.values[std::size_t(c.chosen)]))
                return false;
        }
        return true;
    }

    // An earlier line of a code counts as applied when its value passes too; the latest
    // applied line's value is the one that stays.
    void count_verdicts(const CodeCandidates& c) {
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            const ValueLines& v = c.values[i];
            const bool accepted =
                c.chosen >= 0 &&
                (int(i) == c.chosen ||
                 (v.last_line < c.values[std::size_t(c.chosen)].last_line && passes(c, v)));
            if (accepted) {
                // A parameter counts once, however many lines repeat its value.
                if (int(i) == c.chosen && v.value != c.rec->device_value)
                    ++result.differing;
            } else {
                note_bad(v, refusal_text(c.code, *c.rec, v.value));
            }
        }
    }

    void note_bad(const QString& why) {
        ++result.bad_count;
        if (bad_.size() < summary_lines_listed)
            bad_.append({line_number_, why});
    }

    // Lines found bad out of file order: only the first numbers are kept.
    void note_bad(const ValueLines& v, const QString& why) {
        result.bad_count += v.count;
        for (const qint64 line : v.lines)
            bad_.append({line, why});
        if (bad_.size() > 2 * summary_lines_listed) {
            std::sort(bad_.begin(), bad_.end());
            bad_.resize(summary_lines_listed);
        }
    }

    // The first bad lines in file order, with their reasons, into the result.
    void list_bad() {
        std::sort(bad_.begin(), bad_.end());
        if (bad_.size() > summary_lines_listed)
            bad_.resize(summary_lines_listed);
        result.bad_lines.clear();
        result.bad_reasons.clear();
        for (const auto& [line, why] : bad_) {
            result.bad_lines.append(line);
            result.bad_reasons.append(why);
        }
    }

    static QString unknown_code_text(const QString& code) {
        // A code of printable characters is shown; junk is not worth repeating.
        const bool printable = std::all_of(code.begin(), code.end(), [](QChar c) {
            return c.isPrint() && !c.isSpace();
        });
        if (code.isEmpty() || !printable)
            return QStringLiteral("неизвестный код");
        return QStringLiteral("неизвестный код «%1»").arg(code);
    }

    // Why none of a code's values is taken: the lines where its first two values stand.
    static QString conflict_text(const CodeCandidates& c) {
        std::vector<const ValueLines*> by_line;
        for (const ValueLines& v : c.values)
            by_line.push_back(&v);
        std::sort(by_line.begin(), by_line.end(), [](const ValueLines* a, const ValueLines* b) {
            return a->lines.value(0, a->last_line) < b->lines.value(0, b->last_line);
        });
        const QLocale locale;
        const auto at = [&](const ValueLines* v) {
            return QStringLiteral("в строке %1 — %2")
                .arg(v->lines.value(0, v->last_line))
                .arg(format_slot(*c.rec, v->value, locale));
        };
        return QStringLiteral("%1 задан разными значениями: %2, %3%4; не взято ни одно")
            .arg(c.code, at(by_line[0]), at(by_line[1]),
                 by_line.size() > 2 ? QStringLiteral(" и другими") : QString());
    }

    // Why a value of the file is not taken, against the limits the file's values give.
    static QString refusal_text(const QString& code, const ParamRecord& rec, quint16 raw) {
        const QLocale locale;
        const QString shown = format_slot(rec, raw, locale);
        if (check_raw_value(rec, raw) == ValueVerdict::Invalid)
            return QStringLiteral("%1: значение %2 не подходит. %3")
                .arg(code, shown, invalid_detail(rec, locale));
        return QStringLiteral("%1: значение %2 вне пределов. %3")
            .arg(code, shown,
                 out_of_range_detail(rec, shown, check_typed_value(shown, rec, locale), locale));
    }

    OrderedMap<ParamRecord>& records_;
    LineFields fields_;
    std::vector<CodeCandidates> candidates_;
    std::map<QString, std::size_t> candidate_index_;
    std::vector<std::pair<quint16, quint16>> limits_before_;
    std::vector<BoundRule> rules_;
    QList<std::pair<qint64, QString>> bad_; // line numbers and reasons, at most twice those listed
    qint64 line_number_ = 0;
    bool line_open_ = false;
    bool after_cr_ = false;
};

constexpr QByteArrayView utf8_bom("\xEF\xBB\xBF");
constexpr qint64 chunk_size = 64 * 1024;

} // namespace

QByteArray config_line(const QString& code, quint16 address, quint16 value) {
    return code.toUtf8() + ',' + QByteArray::number(address) + ',' + QByteArray::number(value) +
           "\r\n";
}

bool write_config(QIODevice& out, const CodeList& codes, const OrderedMap<ParamRecord>& records,
                  QString* error, quint16 ParamRecord::*value) {
    QByteArray text;
    for (const QString& code : codes) {
        if (code.isEmpty())
            break;
        const ParamRecord& rec = records.at(code);
        text += config_line(code, rec.address, rec.*value);
    }
    if (out.write(text) != text.size()) {
        if (error)
            *error = device_error(out);
        return false;
    }
    return true;
}

std::optional<ConfigLine> parse_config_line(QByteArrayView line) {
    LineFields fields(line.size());
    fields.put(line.data(), line.data() + line.size());
    return fields.take();
}

ConfigImportResult import_config(QIODevice& in, OrderedMap<ParamRecord>& records) {
    // A UTF-16 unit takes at most three UTF-8 bytes: enough for any code the map holds.
    qsizetype code_limit = 0;
    for (const auto& [code, rec] : records)
        code_limit = std::max(code_limit, 3 * code.size());

    ImportRun run(records, code_limit);
    // A small file needs no full-sized buffer; nothing is cleared that the reads overwrite.
    const qint64 buffer_size = in.isSequential()
                                   ? chunk_size
                                   : std::clamp<qint64>(in.size() - in.pos() + 1, 1, chunk_size);
    const auto chunk = std::make_unique_for_overwrite<char[]>(std::size_t(buffer_size));
    QByteArray head; // the first bytes, until it is known whether they are a byte-order mark
    bool head_done = false;
    for (;;) {
        const qint64 n = in.read(chunk.get(), buffer_size);
        if (n < 0) {
            run.settle(); // the lines read so far still count
            run.result.read_error = true;
            run.result.error = device_error(in);
            return run.result;
        }
        if (n == 0)
            break;
        const QByteArrayView bytes(chunk.get(), n);
        if (head_done) {
            run.put(bytes);
            continue;
        }
        head += bytes;
        if (head.size() < utf8_bom.size())
            continue;
        head_done = true;
        run.put(head.startsWith(utf8_bom) ? QByteArrayView(head).sliced(utf8_bom.size())
                                          : QByteArrayView(head));
        head = {};
    }
    if (!head_done)
        run.put(head);
    run.finish();
    run.settle();
    return run.result;
}

QString proposed_config_name(const DriveSeries* series) {
    return (series ? series->name : QStringLiteral("QMR")) + QStringLiteral("_param");
}

QString no_config_lines_text() {
    return QStringLiteral("в файле нет ни одной строки конфигурации");
}

QString import_summary(qint64 differing, const QList<qint64>& bad_lines, qint64 bad_count) {
    const QString text =
        QStringLiteral("Количествно отличных параметров: %1. Некорректных строк в файле: ")
            .arg(differing);
    if (bad_count == 0)
        return text + u'0';
    return text + bad_line_list(bad_lines, bad_count);
}

QString bad_line_details(const ConfigImportResult& result) {
    QStringList lines;
    for (qsizetype i = 0; i < result.bad_lines.size(); ++i)
        lines << QStringLiteral("строка %1: %2")
                     .arg(result.bad_lines[i])
                     .arg(result.bad_reasons.value(i));
    if (result.bad_lines.size() < result.bad_count)
        lines << QStringLiteral("… и ещё %1").arg(result.bad_count - result.bad_lines.size());
    return lines.join(u'\n');
}

QString bad_line_list(const QList<qint64>& bad_lines, qint64 bad_count) {
    QString text;
    // A file of junk can have millions of bad lines; a message box listing them all would take
    // minutes to lay out and could not be read. The first ones and the count say enough.
    const qsizetype shown = std::min<qsizetype>(bad_lines.size(), summary_lines_listed);
    for (qsizetype i = 0; i < shown; ++i) {
        if (i > 0)
            text += QStringLiteral(", ");
        text += QString::number(bad_lines[i]);
    }
    if (shown < bad_count)
        text += QStringLiteral(", … (всего %1)").arg(bad_count);
    return text;
}
