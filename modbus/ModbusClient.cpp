#include "ModbusClient.h"

#include "modbus/ModbusTcp.h"
#include "modbus/PortAddress.h"
#include "modbus/RtuCrc.h"
#include "modbus/RtuOverTcp.h"
#include "modbus/SerialPortLock.h"

#include <modbus/modbus.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif

namespace {

// Line speeds the serial ports can be set to through libmodbus; any other value would be
// replaced by 9600 without a word.
bool supported_baud(int baud) {
    static constexpr int rates[] = {110,   300,   600,   1200,   2400,   4800,  9600,
                                    19200, 38400, 57600, 115200, 230400, 460800};
    for (const int rate : rates)
        if (rate == baud)
            return true;
    return false;
}

// The name libmodbus opens. Windows reaches COM10 and above only through the device
// namespace, and COM1..COM9 work there too.
QString device_path(const QString& port) {
#ifdef Q_OS_WIN
    static const QRegularExpression com_port(QStringLiteral("^COM\\d+$"),
                                             QRegularExpression::CaseInsensitiveOption);
    if (com_port.match(port).hasMatch())
        return QStringLiteral("\\\\.\\") + port;
#endif
    return port;
}

// USB serial adapters (FTDI above all) hold received bytes for a latency timer of up to 16 ms
// before passing them on, which would be added to every reply; the kernel's low-latency flag
// lets them pass at once. Ports that do not know the flag (a pty, some drivers) keep going.
void request_low_latency(int fd) {
#ifdef Q_OS_LINUX
    serial_struct serial{};
    if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY))
        return;
    serial.flags |= ASYNC_LOW_LATENCY;
    ::ioctl(fd, TIOCSSERIAL, &serial);
#else
    Q_UNUSED(fd);
#endif
}

// Why a gateway could not be reached, for the engineer.
QString network_reason(int err, const PortAddress& address, int timeout_ms) {
    switch (err) {
    case gateway_errno::host_not_found:
        return QStringLiteral("адрес шлюза не найден: имя «%1» не удалось разрешить. Проверьте "
                              "имя шлюза и настройки сети.")
            .arg(address.host);
    case ETIMEDOUT:
        return QStringLiteral("шлюз %1 не ответил на подключение к порту TCP %2 за %3 мс. "
                              "Проверьте адрес шлюза, сеть и питание шлюза.")
            .arg(address.host)
            .arg(address.tcp_port)
            .arg(timeout_ms);
    case ECONNREFUSED:
        return QStringLiteral("шлюз %1 не принимает соединения на порту TCP %2. Проверьте адрес "
                              "и порт шлюза.")
            .arg(address.host)
            .arg(address.tcp_port);
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
        return QStringLiteral("шлюз %1 недоступен. Проверьте адрес шлюза, сеть и питание "
                              "шлюза.")
            .arg(address.host);
    default:
        return QStringLiteral("%1.").arg(QString::fromLocal8Bit(std::strerror(err)));
    }
}

// A serial line's libmodbus context. No recovery inside libmodbus: with LINK a send on
// a removed adapter retries forever, and PROTOCOL sleeps a whole time-out inside the failing
// call. A failed request is reported at once; the next request lets the line settle instead
// (settle_after_failure). A byte time-out of 0 keeps libmodbus's own.
void set_up_context(modbus_t* ctx, int unit, int timeout_ms, int byte_timeout_ms) {
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
    modbus_set_slave(ctx, unit);
    modbus_set_response_timeout(ctx, uint32_t(timeout_ms / 1000),
                                uint32_t(timeout_ms % 1000) * 1000);
    if (byte_timeout_ms > 0)
        modbus_set_byte_timeout(ctx, uint32_t(byte_timeout_ms / 1000),
                                uint32_t(byte_timeout_ms % 1000) * 1000);
}

QString register_text(int address) {
    return QStringLiteral("0x") + QString::number(address, 16).toUpper().rightJustified(4, u'0');
}

QString system_reason(int err) {
    return QStringLiteral("%1 (код ошибки %2)")
        .arg(QString::fromLocal8Bit(std::strerror(err)))
        .arg(err);
}

QString exception_meaning(int code) {
    switch (code) {
    case 1:
        return QStringLiteral(" — недопустимая функция");
    case 2:
        return QStringLiteral(" — недопустимый адрес регистра");
    case 3:
        return QStringLiteral(" — недопустимое значение");
    case 4:
        return QStringLiteral(" — отказ устройства");
    default:
        return {};
    }
}

} // namespace

char parity_letter(SerialParity parity) {
    switch (parity) {
    case SerialParity::Even:
        return 'E';
    case SerialParity::Odd:
        return 'O';
    case SerialParity::None:
        break;
    }
    return 'N';
}

struct ModbusClient::Line {
    // Released after the port is closed: nobody else opens it before we are done with it.
    SerialPortLock lock;
    modbus_t* ctx = nullptr;               // a serial port
    std::unique_ptr<GatewayStream> stream; // or a gateway's TCP connection
    PortAddress address;
    // The settings the line was opened with.
    QString port;
    int unit = 0;
    int timeout_ms = 0;
    bool open = false;
    // A network connection that failed: opened again before the next request.
    bool broken = false;
    std::chrono::milliseconds frame_gap{0};
    // When the last exchange ended; the next request waits the frame gap from there.
    std::chrono::steady_clock::time_point quiet_since{};

    // As libmodbus's calls: the count, or -1 with errno. On a serial line the reply is taken
    // raw: libmodbus names any reply whose first byte is not the drive's a reply of another
    // unit without looking at its CRC, and noise on the line is no second drive. EMBBADSLAVE
    // here is a whole frame of another unit; anything else that is not the drive's a damaged
    // reply (EMBBADCRC).
    int read(int first, int count, uint16_t* dest) {
        if (stream)
            return stream->read_registers(unit, first, count, dest);
        const uint8_t request[6] = {uint8_t(unit),        3, uint8_t(first >> 8), uint8_t(first),
                                    uint8_t(count >> 8), uint8_t(count)};
        if (modbus_send_raw_request(ctx, request, int(sizeof request)) == -1)
            return -1;
        uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH] = {};
        const int length = modbus_receive_confirmation(ctx, reply);
        if (length == -1)
            return -1;
        if (reply[0] != unit)
            return fail(whole_rtu_reply(reply, 3, count) ? EMBBADSLAVE : EMBBADCRC);
        if (reply[1] == (3 | 0x80)) {
            const int code = reply[2];
            return fail(code >= 1 && code <= EMBXGTAR - MODBUS_ENOBASE ? MODBUS_ENOBASE + code
                                                                       : EMBBADEXC);
        }
        if (reply[1] != 3 || reply[2] != 2 * count || length != 5 + 2 * count)
            return fail(EMBBADDATA);
        for (int i = 0; i < count; ++i)
            dest[i] = uint16_t(reply[3 + 2 * i] << 8 | reply[4 + 2 * i]);
        return count;
    }
    static int fail(int error) {
        errno = error;
        return -1;
    }
    int write(int reg, uint16_t value) {
        return stream ? stream->write_register(unit, reg, value)
                      : modbus_write_register(ctx, reg, value);
    }
    void flush() {
        if (stream)
            stream->flush();
        else
            modbus_flush(ctx);
    }
    // See TakeLateReply.
    std::optional<int> take_late_reply(std::chrono::milliseconds wait) {
        if (stream)
            return stream->take_late_reply(wait);
        const int fd = modbus_get_socket(ctx);
        pollfd p{fd, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const int rc = ::poll(&p, 1, int(std::max<long long>(left.count(), 0)));
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc <= 0 || (p.revents & POLLIN) == 0)
                return std::nullopt;
            break;
        }
        // Readable: a read takes what is there without waiting for more. An RTU frame names
        // its drive first.
        std::uint8_t bytes[256];
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        if (got <= 0)
            return std::nullopt;
        return int(bytes[0]);
    }
    void set_unit(int new_unit) {
        unit = new_unit;
        if (ctx != nullptr)
            modbus_set_slave(ctx, new_unit);
    }
    // Opens a network connection (again). 0, or -1 with errno.
    int open_network() { return stream->connect(address.host, address.tcp_port); }

    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line() {
        // modbus_close restores the terminal settings found at connect and closes the port.
        if (open) {
#ifdef Q_OS_UNIX
            // The exclusive flag outlives our descriptor while anyone else holds the tty open.
            if (!address.network())
                ::ioctl(modbus_get_socket(ctx), TIOCNXCL);
#endif
            modbus_close(ctx);
        }
        if (ctx != nullptr)
            modbus_free(ctx);
    }
};

ModbusError::ModbusError(Kind kind, const QString& message, int exception_code)
    : std::runtime_error(message.toStdString()), kind_(kind), exception_code_(exception_code) {}

ModbusClient::ModbusClient() = default;
ModbusClient::~ModbusClient() = default;

void ModbusClient::Configure(const LineSettings& settings) {
    Disconnect();
    settings_ = settings;
}

void ModbusClient::Connect(const LineSettings& settings) {
    Configure(settings);

    const QString port = settings.port;
    const int baud = settings.baud;
    const int timeout_ms = settings.response_timeout_ms;
    const int byte_timeout_ms = settings.byte_timeout_ms;
    const int unit = settings.unit;
    const auto open_error = [&port](const QString& reason) {
        return ModbusError(ModbusError::Kind::PortOpen,
                           QStringLiteral("Не удалось открыть порт «%1»: %2").arg(port, reason));
    };
    if (port.isEmpty())
        throw ModbusError(ModbusError::Kind::PortOpen,
                          QStringLiteral("Не выбран последовательный порт."));
    QString port_problem;
    const std::optional<PortAddress> address = parse_port(port, &port_problem);
    if (!address)
        throw open_error(port_problem + u'.');
    if (!address->network() && !supported_baud(baud))
        throw open_error(QStringLiteral("скорость %1 бит/с не поддерживается.").arg(baud));
    if (timeout_ms <= 0)
        throw open_error(QStringLiteral("недопустимый тайм-аут ответа %1 мс.").arg(timeout_ms));
    if (byte_timeout_ms < 0)
        throw open_error(
            QStringLiteral("недопустимый тайм-аут между символами %1 мс.").arg(byte_timeout_ms));
    if (settings.frame_gap_ms < 0)
        throw open_error(
            QStringLiteral("недопустимая пауза между кадрами %1 мс.").arg(settings.frame_gap_ms));
    if (unit < 0 || unit > 247)
        throw open_error(
            QStringLiteral("недопустимый адрес ПЧ %1, допустимы адреса 0..247.").arg(unit));

    if (address->network()) {
        connect_network(*address, unit, timeout_ms, byte_timeout_ms);
        line_->frame_gap = std::chrono::milliseconds(settings.frame_gap_ms);
        return;
    }

    const char parity = parity_letter(settings.parity);
    const int stop_bits = settings.stop_bit_count();
    const QByteArray device = device_path(port).toLocal8Bit();
    auto line = std::make_unique<Line>();
    line->port = port;
    line->unit = unit;
    line->timeout_ms = timeout_ms;
    line->ctx = modbus_new_rtu(device.constData(), baud, parity, 8, stop_bits);
    if (line->ctx == nullptr)
        throw open_error(system_reason(errno));

    set_up_context(line->ctx, unit, timeout_ms, byte_timeout_ms);

    // Another program on the port (a second window, qmr-cli, a terminal program) would break
    // every exchange of both; the one that came first goes on undisturbed, since the port is
    // not even opened while its lock is held.
    if (!line->lock.acquire(port)) {
        const QString holder = line->lock.holder();
        throw open_error(holder.isEmpty()
                             ? QStringLiteral("порт занят другой программой.")
                             : QStringLiteral("порт занят другой программой (%1).").arg(holder));
    }
    if (modbus_connect(line->ctx) == -1) {
        const int err = errno;
        QString reason;
        switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            reason = QStringLiteral("такого порта нет. Проверьте, что адаптер подключён, и "
                                    "выберите порт из списка.");
            break;
        case EACCES:
        case EPERM:
            reason = QStringLiteral(
                "нет доступа. В Linux пользователь должен входить в группу dialout "
                "(sudo usermod -aG dialout $USER, затем выйти из системы и войти снова).");
            break;
        case EBUSY:
            reason = QStringLiteral("порт занят другой программой.");
            break;
        case ENOTTY:
            reason = QStringLiteral("это не последовательный порт.");
            break;
        case EINVAL:
            reason =
                QStringLiteral("порт не принял настройки %1 бит/с, чётность %2, стоп-битов %3.")
                    .arg(baud)
                    .arg(QLatin1Char(parity))
                    .arg(stop_bits);
            break;
        default:
            reason = system_reason(err) + QLatin1Char('.');
        }
        // modbus_connect has already closed what it opened; `line` frees the context.
        throw open_error(reason);
    }
    line->open = true;
#ifdef Q_OS_UNIX
    // Programs that do not look at lock files are kept out by the tty itself: a further open
    // fails with EBUSY (root is let through; the lock file stops programs run as root).
    ::ioctl(modbus_get_socket(line->ctx), TIOCEXCL);
#endif
    request_low_latency(modbus_get_socket(line->ctx));
    line->frame_gap = std::chrono::milliseconds(settings.frame_gap_ms);
    // Whatever the adapter received before we opened it is no answer to us.
    modbus_flush(line->ctx);
    // A pending settle is kept: a late answer to a request on the old line may still reach
    // the same adapter.
    line_ = std::move(line);
}

void ModbusClient::connect_network(const PortAddress& address, int unit, int timeout_ms,
                                   int byte_timeout_ms) {
    auto line = std::make_unique<Line>();
    line->address = address;
    line->port = address.text();
    line->unit = unit;
    line->timeout_ms = timeout_ms;
    if (address.kind == PortAddress::Kind::ModbusTcp)
        line->stream = std::make_unique<ModbusTcp>();
    else
        line->stream = std::make_unique<RtuOverTcp>();
    line->stream->set_timeouts(
        std::chrono::milliseconds(timeout_ms),
        std::chrono::milliseconds(byte_timeout_ms > 0 ? byte_timeout_ms : 500));
    if (line->open_network() != 0) {
        const int err = errno;
        throw ModbusError(ModbusError::Kind::PortOpen,
                          QStringLiteral("Не удалось подключиться к «%1»: %2")
                              .arg(line->port, network_reason(err, address, timeout_ms)));
    }
    line_ = std::move(line);
}

void ModbusClient::reconnect_if_broken() {
    if (!line_->broken)
        return;
    if (line_->open_network() != 0) {
        const int err = errno;
        throw ModbusError(
            ModbusError::Kind::LineError,
            QStringLiteral("Нет связи с «%1»: %2")
                .arg(line_->port, network_reason(err, line_->address, line_->timeout_ms)));
    }
    // A new connection holds nothing left over from the old one.
    line_->broken = false;
    dirty_ = false;
}

void ModbusClient::Disconnect() {
    line_.reset();
}

bool ModbusClient::Connected() const {
    return line_ != nullptr;
}

void ModbusClient::ChangeUnit(quint8 unit) {
    if (unit > 247)
        throw ModbusError(
            ModbusError::Kind::InvalidRequest,
            QStringLiteral("Недопустимый адрес ПЧ %1, допустимы адреса 0..247.").arg(unit));
    settings_.unit = unit;
    if (line_)
        line_->set_unit(unit);
}

void ModbusClient::Flush() {
    if (line_ && !line_->broken)
        line_->flush();
    dirty_ = false;
}

std::optional<int> ModbusClient::TakeLateReply(std::chrono::milliseconds wait) {
    if (!line_ || line_->broken)
        return std::nullopt;
    return line_->take_late_reply(wait);
}

bool ModbusClient::PreviousReplySuspect() const {
    return line_ && !line_->broken && line_->stream && line_->stream->stray_before_last_request();
}

bool ModbusClient::TakeStrayInput() {
    return line_ && !line_->broken && line_->stream && line_->stream->drop_stray() &&
           line_->address.kind == PortAddress::Kind::RtuOverTcp;
}

bool ModbusClient::RepliesCarryNoId() const {
    return line_ && line_->address.kind == PortAddress::Kind::RtuOverTcp;
}

QString ModbusClient::request_text(int function, int address) const {
    const QString what = function == 3 ? QStringLiteral("чтение") : QStringLiteral("запись");
    return QStringLiteral("(адрес ПЧ %1, функция %2 — %3, регистр %4)")
        .arg(line_ ? line_->unit : settings_.unit)
        .arg(function)
        .arg(what, register_text(address));
}

template <typename Send>
void ModbusClient::logged(int function, int address, int count, std::vector<quint16>& values,
                          Send&& send) {
    if (line_->frame_gap.count() > 0)
        std::this_thread::sleep_until(line_->quiet_since + line_->frame_gap);
    // Whatever came after the last reply (a copy of it, a late answer) is no answer to this
    // request; a gateway's stream drops it itself.
    if (!line_->stream)
        modbus_flush(line_->ctx);
    last_exchange_.sent = std::chrono::steady_clock::now();
    const auto quiet = qScopeGuard([this] {
        line_->quiet_since = std::chrono::steady_clock::now();
        last_exchange_.ended = line_->quiet_since;
    });
    if (!exchange_log_) {
        send();
        return;
    }
    ExchangeEntry entry;
    entry.time_ms = QDateTime::currentMSecsSinceEpoch();
    entry.unit = line_->unit;
    entry.function = function;
    entry.address = address;
    entry.count = count;
    const auto started = std::chrono::steady_clock::now();
    const auto finish = [&] {
        entry.duration_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
    };
    try {
        send();
    } catch (const ModbusError& e) {
        finish();
        entry.ok = false;
        entry.error = e.message();
        exchange_log_->record(std::move(entry));
        throw;
    }
    finish();
    entry.values = values;
    exchange_log_->record(std::move(entry));
}

void ModbusClient::settle_after_failure() {
    if (!dirty_)
        return;
    std::this_thread::sleep_until(quiet_until_);
    line_->flush();
    dirty_ = false;
}

void ModbusClient::fail_request(int function, int address, int saved_errno) {
    using Kind = ModbusError::Kind;
    const QString where = request_text(function, address);
    const auto settle_later = [this] {
        dirty_ = true;
        quiet_until_ =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(line_->timeout_ms);
    };

    if (saved_errno >= EMBXILFUN && saved_errno <= EMBXGTAR) {
        const int code = saved_errno - MODBUS_ENOBASE;
        throw ModbusError(Kind::ExceptionReply,
                          QStringLiteral("ПЧ отклонил запрос: код исключения %1%2 %3.")
                              .arg(code)
                              .arg(exception_meaning(code), where),
                          code);
    }
    switch (saved_errno) {
    case ETIMEDOUT:
        settle_later();
        throw ModbusError(
            Kind::Timeout,
            QStringLiteral("ПЧ не ответил за %1 мс %2. %3")
                .arg(line_->timeout_ms)
                .arg(where, line_->address.network()
                                ? QStringLiteral("Проверьте адрес ПЧ, питание ПЧ и настройки "
                                                 "последовательного порта шлюза.")
                                : QStringLiteral("Проверьте кабель, питание ПЧ, скорость обмена, "
                                                 "чётность, стоп-биты и адрес ПЧ.")));
    case EMBBADCRC:
        settle_later();
        throw ModbusError(Kind::BadReply,
                          QStringLiteral("Повреждённый ответ ПЧ: неверная контрольная сумма "
                                         "(CRC) %1. Возможны помехи на линии.")
                              .arg(where));
    case EMBBADSLAVE:
        settle_later();
        throw ModbusError(Kind::WrongUnit,
                          QStringLiteral("Ответ пришёл от другого устройства %1. Проверьте, что "
                                         "на линии нет двух устройств с одним адресом.")
                              .arg(where));
    case gateway_errno::bad_header:
        settle_later();
        throw ModbusError(Kind::BadReply,
                          QStringLiteral("Повреждённый ответ шлюза: неверный заголовок Modbus TCP "
                                         "(идентификатор протокола или длина) %1.")
                              .arg(where));
    case gateway_errno::stale_reply:
        settle_later();
        throw ModbusError(Kind::BadReply,
                          QStringLiteral("Ответ ПЧ под сомнением: сразу за ним пришли другие байты "
                                         "(шлюз мог прислать копию прежнего ответа) %1.")
                              .arg(where));
    case EMBBADDATA:
    case EMBBADEXC:
    case EMBUNKEXC:
    case EMBMDATA:
        settle_later();
        throw ModbusError(Kind::BadReply,
                          QStringLiteral("Повреждённый ответ ПЧ: неверная длина или содержимое "
                                         "ответа %1.")
                              .arg(where));
    default:
        break;
    }
    if (line_->address.network()) {
        // The connection dropped: the gateway restarted or the network failed. The next
        // request connects again.
        line_->broken = true;
        throw ModbusError(Kind::LineError,
                          QStringLiteral("Связь с «%1» прервана: %2 %3. Следующий запрос "
                                         "подключится заново.")
                              .arg(line_->port,
                                   saved_errno == ECONNRESET || saved_errno == EPIPE
                                       ? QStringLiteral("соединение закрыто")
                                       : system_reason(saved_errno),
                                   where));
    }
    // The port itself failed (adapter removed, descriptor gone). Whatever comes next must not
    // be read as an answer either.
    settle_later();
    const QString reason = saved_errno == EIO || saved_errno == ECONNRESET
                               ? QStringLiteral("порт перестал отвечать")
                               : system_reason(saved_errno);
    throw ModbusError(Kind::LineError,
                      QStringLiteral("Ошибка обмена через порт «%1»: %2 %3. Проверьте, что "
                                     "адаптер подключён, и подключитесь заново.")
                          .arg(line_->port, reason, where));
}

std::vector<int> ModbusClient::ReadHoldingRegisters(int first, int count) {
    using Kind = ModbusError::Kind;
    if (first < 0 || first > 0xFFFF)
        throw ModbusError(
            Kind::InvalidRequest,
            QStringLiteral("Недопустимый номер регистра %1: допустимо 0..65535.").arg(first));
    if (count < 1 || count > MODBUS_MAX_READ_REGISTERS || first + count - 1 > 0xFFFF)
        throw ModbusError(Kind::InvalidRequest,
                          QStringLiteral("Недопустимое число регистров %1 для чтения с регистра "
                                         "%2: допустимо 1..125 в пределах 0..65535.")
                              .arg(count)
                              .arg(register_text(first)));
    if (!line_)
        throw ModbusError(Kind::NotConnected,
                          QStringLiteral("Порт не открыт: сначала подключитесь к ПЧ %1.")
                              .arg(request_text(3, first)));

    reconnect_if_broken();
    settle_after_failure();
    std::vector<quint16> raw(std::size_t(count), 0);
    logged(3, first, count, raw, [&] {
        const int rc = line_->read(first, count, raw.data());
        if (rc == -1)
            fail_request(3, first, errno);
        if (rc != count)
            fail_request(3, first, EMBBADDATA);
    });
    return {raw.begin(), raw.end()};
}

void ModbusClient::WriteSingleRegister(int address, int value) {
    using Kind = ModbusError::Kind;
    if (address < 0 || address > 0xFFFF)
        throw ModbusError(
            Kind::InvalidRequest,
            QStringLiteral("Недопустимый номер регистра %1: допустимо 0..65535.").arg(address));
    if (value < 0 || value > 0xFFFF)
        throw ModbusError(Kind::InvalidRequest,
                          QStringLiteral("Недопустимое значение %1 для регистра %2: допустимо "
                                         "0..65535.")
                              .arg(value)
                              .arg(register_text(address)));
    if (!line_)
        throw ModbusError(Kind::NotConnected,
                          QStringLiteral("Порт не открыт: сначала подключитесь к ПЧ %1.")
                              .arg(request_text(6, address)));

    reconnect_if_broken();
    settle_after_failure();
    std::vector<quint16> sent{quint16(value)};
    logged(6, address, 1, sent, [&] {
        if (line_->stream) { // checks unit and echo itself
            if (line_->write(address, uint16_t(value)) == -1)
                fail_request(6, address, errno);
            return;
        }
        // libmodbus takes any well-formed function-6 reply as the confirmation, whatever
        // register and value it echoes; a write counts as confirmed only by its own echo.
        const uint8_t request[6] = {uint8_t(line_->unit),  6,
                                    uint8_t(address >> 8), uint8_t(address),
                                    uint8_t(value >> 8),   uint8_t(value & 0xFF)};
        if (modbus_send_raw_request(line_->ctx, request, int(sizeof request)) == -1)
            fail_request(6, address, errno);
        uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH] = {};
        const int length = modbus_receive_confirmation(line_->ctx, reply);
        if (length == -1)
            fail_request(6, address, errno);
        // Another unit's whole frame, or noise (see Line::read).
        if (reply[0] != line_->unit)
            fail_request(6, address, whole_rtu_reply(reply, 6, 1) ? EMBBADSLAVE : EMBBADCRC);
        if (length < 5)
            fail_request(6, address, EMBBADDATA);
        if (reply[1] == (6 | 0x80)) {
            const int code = reply[2];
            fail_request(6, address,
                         code >= 1 && code <= EMBXGTAR - MODBUS_ENOBASE ? MODBUS_ENOBASE + code
                                                                        : EMBBADEXC);
        }
        // Address, function, register, value and the CRC: the request's echo.
        if (length != 8 || !std::equal(request + 1, request + 6, reply + 1))
            fail_request(6, address, EMBBADDATA);
    });
}
