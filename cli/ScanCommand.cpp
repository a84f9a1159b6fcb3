/*
 * Searches one serial port or network gateway for drives and reports what answered. The options
 * are checked against each other and turned into a SearchPlan: the default plan is narrowed to one
 * speed with --baud, reduced to addresses only for a gateway, or replaced by the full sweep with
 * --full. DriveSession::search runs the plan, feeding a progress bar on standard error. In text
 * mode each find is printed as it comes; with --json the whole outcome is printed at the end
 * instead. The exit code tells found from not found, with separate codes for an unusable port and
 * for output that could not be written.
 */
#include "ScanCommand.h"

#include "cli/CommandParser.h"
#include "cli/ExitCode.h"
#include "cli/OutputFile.h"
#include "cli/ProgressBar.h"
#include "modbus/PortAddress.h"
#include "model/line/DriveSearch.h"
#include "model/line/DriveSession.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <optional>

namespace {

// A search finds something (0) or nothing (1); the other codes are the tool's own.
constexpr int exit_found = ExitDone;
constexpr int exit_not_found = ExitDiffers;
constexpr int exit_port = ExitLine;

// Flushed after each line so that finds on standard output stay in order with the progress bar
// drawn on standard error.
void print(std::FILE* stream, const QString& text) {
    std::fprintf(stream, "%s\n", text.toUtf8().constData());
    std::fflush(stream);
}

// Gives nullopt for a value that is not an integer, including an empty one; --address always has a
// value because its default is 1.
std::optional<int> number(const QCommandLineParser& parser, const QString& name) {
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// One found responder as a JSON object; pd00 to pd02 appear only when those values were read, and
// cause appears only for a responder that is not a drive.
QJsonObject to_json(const DriveFound& f) {
    QJsonObject o{
        {QStringLiteral("port"), f.port},
        {QStringLiteral("baud"), f.setting.baud},
        {QStringLiteral("parity"), QString(QChar::fromLatin1(parity_letter(f.setting.parity)))},
        {QStringLiteral("stop_bits"), f.setting.stop_bits == SerialStopBits::Two ? 2 : 1},
        {QStringLiteral("format"), parity_panel_text(f.setting.parity) + QStringLiteral(", ") +
                                       stop_bits_panel_text(f.setting.stop_bits)},
        {QStringLiteral("address"), f.address},
        {QStringLiteral("drive"), f.is_drive()},
    };
    if (f.pd) {
        o.insert(QStringLiteral("pd00"), (*f.pd)[0]);
        o.insert(QStringLiteral("pd01"), (*f.pd)[1]);
        o.insert(QStringLiteral("pd02"), (*f.pd)[2]);
    }
    if (!f.is_drive())
        o.insert(QStringLiteral("cause"), f.cause);
    return o;
}

} // namespace

int ScanCommand::run(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("scan --port ПОРТ [--address N] [--baud N] [--all-addresses] [--full "
                       "[--keep-going]] [--json]"),
        QStringLiteral(
            "Ищет ПЧ на порту: все скорости и форматы по адресу --address и по адресу 1,\n"
            "затем по желанию все адреса 1..247. Через сетевой шлюз (tcp://, rtu+tcp://)\n"
            "перебираются только адреса. Код завершения 0: ПЧ найден, 1: нет."));
    QCommandLineParser& parser = command.parser();
    parser.addOptions({
        {QStringLiteral("port"),
         QStringLiteral("Последовательный порт или сетевой шлюз: tcp://HOST[:502], "
                        "rtu+tcp://HOST:PORT."),
         QStringLiteral("PORT")},
        {QStringLiteral("address"), QStringLiteral("Адрес ПЧ 1..247 (по умолчанию 1)."),
         QStringLiteral("N"), QStringLiteral("1")},
        {QStringLiteral("baud"),
         QStringLiteral("Искать только на этой скорости; на ней же все адреса, если ничего не "
                        "ответило (иначе 9600)."),
         QStringLiteral("N")},
        {QStringLiteral("all-addresses"),
         QStringLiteral("Затем все адреса 1..247 там, где что-то ответило; если ничего не "
                        "ответило, при --baud (или 9600), без чётности, 1 стоп бит.")},
        {QStringLiteral("full"),
         QStringLiteral("Полный поиск: все скорости (и 115200) × все форматы × адреса 1..247, "
                        "частые настройки первыми; до первого найденного ПЧ.")},
        {QStringLiteral("keep-going"),
         QStringLiteral("С --full: не останавливаться на первом найденном ПЧ.")},
        {QStringLiteral("json"), QStringLiteral("Вывести результат в JSON.")},
    });
    if (const auto code = command.parse(arguments, 0, 0))
        return *code;
    if (parser.value(QStringLiteral("port")).isEmpty())
        return usage_error(QStringLiteral("укажите порт: --port PORT"));

    SearchPlan plan;
    plan.port = parser.value(QStringLiteral("port"));
    QString port_problem;
    const auto port = parse_port(plan.port, &port_problem);
    if (!port)
        return usage_error(QStringLiteral("--port: ") + port_problem);
    const std::optional<int> address = number(parser, QStringLiteral("address"));
    if (!address || *address < 1 || *address > 247)
        return usage_error(QStringLiteral("--address: ожидается 1..247"));
    plan.addresses = pass_addresses(*address);
    const bool full = parser.isSet(QStringLiteral("full"));
    if (parser.isSet(QStringLiteral("keep-going")) && !full)
        return usage_error(QStringLiteral("--keep-going действует только вместе с --full"));
    if (full &&
        (parser.isSet(QStringLiteral("baud")) || parser.isSet(QStringLiteral("all-addresses"))))
        return usage_error(QStringLiteral("--full сам перебирает скорости и адреса: без --baud и "
                                          "--all-addresses"));
    if (full) {
        // The full plan replaces the one built so far and keeps only the port; --baud and
        // --all-addresses were refused above, so all_addresses, set below, stays false.
        plan = full_search_plan(plan.port, *address, true);
        plan.stop_at_first_drive = !parser.isSet(QStringLiteral("keep-going"));
    } else if (port->network()) {
        // The gateway's serial side is set on the gateway: only the address is unknown.
        if (parser.isSet(QStringLiteral("baud")))
            return usage_error(QStringLiteral("--baud: скорость сетевого шлюза задаётся на "
                                              "самом шлюзе"));
        // A single default setting stands for whatever the gateway uses on its serial side.
        plan.settings = {SearchSetting{}};
    } else if (parser.isSet(QStringLiteral("baud"))) {
        const std::optional<int> baud = number(parser, QStringLiteral("baud"));
        std::vector<SearchSetting> at_speed;
        // Keeps only the settings at the requested speed. An unparsable --baud leaves baud empty,
        // nothing matches, and the usage error returns before *baud is read. With --baud 19200,
        // only the 19200 settings are kept, and 19200 becomes the fallback speed for the
        // all-addresses pass.
        for (const SearchSetting& s : plan.settings)
            if (baud && s.baud == *baud)
                at_speed.push_back(s);
        if (at_speed.empty())
            return usage_error(QStringLiteral("--baud: ожидается одна из скоростей ПЧ: 300, 600, "
                                              "1200, 2400, 4800, 9600, 19200, 38400, 57600"));
        plan.settings = at_speed;
        plan.fallback.baud = *baud;
    }
    plan.all_addresses = parser.isSet(QStringLiteral("all-addresses"));
    const bool json = parser.isSet(QStringLiteral("json"));

    DriveSession session(DriveSession::Mode::Synchronous);
    SearchResult searched;
    // A sweep can last many minutes: how far it got and what is left, on standard error.
    ProgressBar bar(QStringLiteral("Поиск"), 1, 0);
    // The plan is captured by value into the search job.
    session.search([plan](DriveSearch& search) { return search.run(plan); }, nullptr,
                   [&](SearchResult result) { searched = std::move(result); },
                   [&bar](const SearchProgress& p) {
                       bar.show(p.done, p.total,
                                p.done < p.total
                                    ? QStringLiteral("осталось %1").arg(time_left_text(p.left_ms))
                                    : QString());
                   },
                   [json, &bar](const DriveFound& f) {
                       if (json)
                           return;
                       bar.clear();
                       print(stdout, found_text(f));
                   });
    // Clears the last progress line before any result or error goes out.
    bar.clear();
    // A failed search returns the port code with its error, whatever finds were already printed as
    // text.
    if (searched.failed()) {
        print_error(QStringLiteral("scan: ") + searched.error);
        return exit_port;
    }
    const SearchOutcome& outcome = searched.found;

    const QString tried = search_tried_text(plan, outcome);
    if (json) {
        QJsonArray found;
        for (const DriveFound& f : outcome.found)
            found.append(to_json(f));
        const QJsonObject result{{QStringLiteral("port"), plan.port},
                                 {QStringLiteral("found"), found},
                                 {QStringLiteral("tries"), outcome.tries},
                                 {QStringLiteral("elapsed_ms"), outcome.elapsed_ms},
                                 {QStringLiteral("line_floor_ms"), qRound64(outcome.floor_ms)},
                                 {QStringLiteral("tried"), tried}};
        if (!print_out(QJsonDocument(result).toJson(QJsonDocument::Indented)))
            return ExitFile;
    } else if (!outcome.any_drive()) {
        // With --full the tried settings are left out here, since the sweep summary follows below.
        print(stdout, QStringLiteral("ПЧ не найден. ") + (full ? QString() : tried));
    }
    if (!json && full)
        print(stdout, sweep_time_text(outcome));
    // A drive found but not printed whole (a full disk behind the redirection) is no success.
    if (std::ferror(stdout))
        return ExitFile;
    // With --keep-going the outcome can hold several finds; any one drive among them gives the
    // found code.
    return outcome.any_drive() ? exit_found : exit_not_found;
}
