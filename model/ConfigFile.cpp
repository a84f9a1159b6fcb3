#include "ConfigFile.h"

#include <QFileDevice>
#include <QStringDecoder>

#include <algorithm>
#include <limits>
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
            if (c == ',') {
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

    std::optional<ConfigLine> take() {
        std::optional<ConfigLine> line;
        const auto address = address_.value();
        const auto value = value_.value();
        if (field_ >= 2 && !code_too_long_ && address && value)
            line = ConfigLine{decode_field(code_), *address, *value};
        field_ = 0;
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
    QByteArray code_;
    bool code_too_long_ = false;
    NumberField address_;
    NumberField value_;
};

enum class Verdict { Accept, Skip, Bad };

Verdict judge(const ParamRecord& rec, quint16 v) {
    if (rec.kind != KindReadOnly && rec.min_value <= v && v <= rec.max_value)
        return Verdict::Accept;
    if (rec.kind == KindSigned && qint16(rec.min_value) <= qint16(v) &&
        qint16(v) <= qint16(rec.max_value))
        return Verdict::Accept;
    if (rec.kind == KindReadOnly)
        return Verdict::Skip;
    return Verdict::Bad;
}

// Cuts the byte stream into lines at CR LF, LF or CR and applies each line as it ends.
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

    ConfigImportResult result;

private:
    void end_line() {
        ++line_number_;
        line_open_ = false;
        const auto line = fields_.take();
        if (!line || !records_.contains(line->code)) {
            note_bad();
            return;
        }
        ParamRecord& rec = records_.at(line->code);
        switch (judge(rec, line->value)) {
        case Verdict::Accept:
            rec.edited_value = line->value;
            if (line->value != rec.device_value)
                ++result.differing;
            break;
        case Verdict::Skip:
            break;
        case Verdict::Bad:
            note_bad();
            break;
        }
    }

    void note_bad() {
        ++result.bad_count;
        if (result.bad_lines.size() < summary_lines_listed)
            result.bad_lines.append(line_number_);
    }

    OrderedMap<ParamRecord>& records_;
    LineFields fields_;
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
                  QString* error) {
    QByteArray text;
    for (const QString& code : codes) {
        if (code.isEmpty())
            break;
        const ParamRecord& rec = records.at(code);
        text += config_line(code, rec.address, rec.device_value);
    }
    auto* file = qobject_cast<QFileDevice*>(&out);
    const qint64 size_before = file ? file->size() : 0;
    if (out.write(text) != text.size()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    // On a full disk Qt can take a buffered write, store only part of it and still report
    // success; what reached the file is the only sure sign.
    if (file && !(file->flush() && file->size() == size_before + text.size())) {
        if (error)
            *error = QStringLiteral("файл записан не полностью: нет места на диске или "
                                    "носитель недоступен");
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
    qsizetype code_limit = 0;
    for (const auto& [code, rec] : records)
        code_limit = std::max(code_limit, code.toUtf8().size());

    ImportRun run(records, code_limit);
    std::vector<char> chunk(chunk_size);
    QByteArray head; // the first bytes, until it is known whether they are a byte-order mark
    bool head_done = false;
    for (;;) {
        const qint64 n = in.read(chunk.data(), chunk_size);
        if (n < 0) {
            run.result.read_error = true;
            run.result.error = in.errorString();
            return run.result;
        }
        if (n == 0)
            break;
        const QByteArrayView bytes(chunk.data(), n);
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
    return run.result;
}

QString import_summary(qint64 differing, const QList<qint64>& bad_lines, qint64 bad_count) {
    QString text =
        QStringLiteral("Количествно отличных параметров: %1. Некорректных строк в файле: ")
            .arg(differing);
    if (bad_count == 0)
        return text + u'0';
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
