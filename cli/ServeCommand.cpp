/*
 * Runs the plant service. It loads the inventory file, merges its service block with the
 * command-line options, and builds a PlantService that polls the drives and takes scheduled
 * backups. When a broker is configured, an MqttClient and a ServicePublisher are wired to the
 * service's signals so that polls, changes and events get published. When a metrics address is
 * configured, a MetricsServer serves figures built from the service and broker state, and every
 * service event and backup is logged to standard error. The Qt event loop then runs until a stop
 * signal lets the service finish its requests in flight, publishes the offline state and exits
 * with code 0.
 */
#include "ServeCommand.h"

#include "cli/ExitCode.h"
#include "cli/StopSignal.h"
#include "model/plant/PlantBackup.h"
#include "model/plant/PlantInventory.h"
#include "model/plant/PlantSnapshot.h"
#include "model/service/MetricsServer.h"
#include "model/service/PlantService.h"
#include "model/service/ServiceMetrics.h"
#include "model/service/ServicePublisher.h"
#include "mqtt/MqttClient.h"
#include "mqtt/MqttSecrets.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <optional>

namespace {

// A line of the service's journal on standard error (systemd's journal keeps it).
void log(const QString& text) {
    print_error(text);
}

} // namespace

// Builds the command's parser on its own, with the usage text and every service option; run()
// parses with it.
std::unique_ptr<CommandParser> ServeCommand::parser() {
    auto command = std::make_unique<CommandParser>(
        QStringLiteral("plant serve ИНВЕНТАРЬ [--mqtt АДРЕС:ПОРТ] [--metrics АДРЕС:ПОРТ] "
                       "[--backup-every ВРЕМЯ] [--stale-after ВРЕМЯ]"),
        QStringLiteral(
            "Служба установки: опрашивает статус и текущие значения всех ПЧ из файла ИНВЕНТАРЬ\n"
            "(по умолчанию раз в секунду; каждая линия — своим сеансом, ПЧ линии по очереди),\n"
            "публикует их в брокер MQTT по соглашению Wiren Board (/devices/ИМЯ/controls/…),\n"
            "отдаёт состояние на /metrics для Prometheus и по расписанию снимает резервные\n"
            "копии всех ПЧ, как plant backup. Неответивший ПЧ опрашивается всё реже (до\n"
            "--backoff-max), чтобы соседи по линии сохраняли свой темп. В ПЧ ничего не\n"
            "записывается. Пароль и TLS брокера — только в файле --mqtt-settings, доступном\n"
            "лишь владельцу. Значения по умолчанию берутся из блока «service» инвентаря.\n"
            "Останавливается по SIGTERM или Ctrl+C после запроса в пути; код 0.\n"
            "Время: 90s, 15m, 12h, 7d."));
    command->parser().addOptions({
        {QStringLiteral("mqtt"), QStringLiteral("Брокер MQTT."), QStringLiteral("АДРЕС:ПОРТ")},
        {QStringLiteral("mqtt-prefix"), QStringLiteral("Начало всех тем (перед /devices)."),
         QStringLiteral("ПРЕФИКС")},
        {QStringLiteral("mqtt-client-id"),
         QStringLiteral("Идентификатор клиента MQTT и устройства службы (qmr-plant)."),
         QStringLiteral("ИМЯ")},
        {QStringLiteral("mqtt-settings"),
         QStringLiteral("Файл с username, password, tls, ca_file, cert_file, key_file\n"
                        "(права 600, владелец — пользователь службы)."),
         QStringLiteral("ФАЙЛ")},
        {QStringLiteral("metrics"),
         QStringLiteral("Отдавать /metrics здесь (адрес по умолчанию 127.0.0.1)."),
         QStringLiteral("АДРЕС:ПОРТ")},
        {QStringLiteral("poll-ms"), QStringLiteral("Период опроса, мс (по умолчанию 1000)."),
         QStringLiteral("МС")},
        {QStringLiteral("backoff-max"),
         QStringLiteral("Наибольший промежуток между опросами неответившего ПЧ (60s)."),
         QStringLiteral("ВРЕМЯ")},
        {QStringLiteral("backup-every"), QStringLiteral("Резервная копия всех ПЧ так часто."),
         QStringLiteral("ВРЕМЯ")},
        {QStringLiteral("stale-after"),
         QStringLiteral("Отмечать ПЧ, чья последняя резервная копия старше."),
         QStringLiteral("ВРЕМЯ")},
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("Папка снимков (по умолчанию snapshots рядом с файлом ИНВЕНТАРЬ)."),
         QStringLiteral("ПАПКА")},
    });
    return command;
}

int ServeCommand::run(const QStringList& arguments) {
    const auto command = parser();
    if (const auto code = command->parse(arguments, 1, 1))
        return *code;
    const QCommandLineParser& options = command->parser();
    const QString path = command->positional().first();
    PlantInventoryLoad load = read_plant_inventory(path, known_drive_series());
    if (!load.ok()) {
        for (const QString& error : load.errors)
            print_error(error);
        return ExitFile;
    }
    const PlantInventory& inventory = *load.inventory;
    // The inventory's service block gives the defaults; each option below overrides its field only
    // when given on the command line.
    PlantServiceSettings settings = inventory.service;
    const auto text = [&](const char* name, QString& to) {
        if (options.isSet(QLatin1String(name)))
            to = options.value(QLatin1String(name));
    };
    text("mqtt", settings.mqtt);
    text("mqtt-prefix", settings.prefix);
    text("mqtt-client-id", settings.client_id);
    text("metrics", settings.metrics);
    // An empty client id, given by neither source, falls back to the name the help text shows.
    if (settings.client_id.isEmpty())
        settings.client_id = QStringLiteral("qmr-plant");
    if (options.isSet(QStringLiteral("poll-ms"))) {
        bool ok = false;
        settings.poll_ms = options.value(QStringLiteral("poll-ms")).toInt(&ok);
        // Accepts 100 ms to one hour; a non-number fails toInt and is refused the same way.
        if (!ok || settings.poll_ms < 100 || settings.poll_ms > 3600000)
            return usage_error(QStringLiteral("--poll-ms: ожидается целое число от 100 до 3600000"));
    }
    // Returns false only for an option that is set but cannot be parsed; an absent option leaves
    // its default untouched.
    const auto duration = [&](const char* name, qint64& to) -> bool {
        if (!options.isSet(QLatin1String(name)))
            return true;
        const auto seconds = parse_duration(options.value(QLatin1String(name)));
        if (!seconds)
            return false;
        to = *seconds;
        return true;
    };
    // Unlike the other two durations, this one has no inventory field: it is 60 s unless
    // --backoff-max is given.
    qint64 backoff_max_s = 60;
    if (!duration("backup-every", settings.backup_every_s) ||
        !duration("stale-after", settings.stale_after_s) || !duration("backoff-max", backoff_max_s))
        return usage_error(QStringLiteral("ожидается время вида 90s, 15m, 12h или 7d"));

    PlantService::Options service_options;
    service_options.poll_ms = settings.poll_ms;
    // Capped at a day before the conversion so that the milliseconds fit an int: --backoff-max 7d
    // is 604800 s, capped to 86400 s, which gives 86400000 ms.
    service_options.backoff_max_ms = int(std::min<qint64>(backoff_max_s, 86400) * 1000);
    service_options.backup_every_s = settings.backup_every_s;
    service_options.stale_after_s = settings.stale_after_s;
    service_options.inventory_dir = QFileInfo(path).absolutePath();
    service_options.snapshots = options.value(QStringLiteral("output"));
    if (service_options.snapshots.isEmpty())
        service_options.snapshots = default_snapshots_dir(path);
    PlantService service(inventory, service_options, drive_set_for);

    std::unique_ptr<MqttClient> broker;
    std::unique_ptr<ServicePublisher> publisher;
    // An empty broker address leaves both broker and publisher null, and each later use checks for
    // that.
    if (!settings.mqtt.isEmpty()) {
        MqttOptions mqtt;
        if (!parse_broker(settings.mqtt, &mqtt))
            return usage_error(QStringLiteral("--mqtt: ожидается АДРЕС:ПОРТ, получено %1").arg(settings.mqtt));
        mqtt.client_id = settings.client_id;
        QString secrets = options.value(QStringLiteral("mqtt-settings"));
        // A secrets file named in the inventory is taken relative to the inventory's folder; one
        // from --mqtt-settings is used as given.
        if (secrets.isEmpty() && !settings.mqtt_settings.isEmpty())
            secrets = QDir(QFileInfo(path).absolutePath()).filePath(settings.mqtt_settings);
        if (!secrets.isEmpty()) {
            // A secrets file that cannot be read ends the command instead of connecting without
            // it.
            if (const QString error = read_mqtt_secrets(secrets, &mqtt); !error.isEmpty()) {
                print_error(error);
                return ExitFile;
            }
        }
        // The broker publishes this offline payload on the service's online topic if the
        // connection drops without a clean disconnect, as an MQTT last will.
        mqtt.will_topic = ServicePublisher::online_topic(settings.prefix, settings.client_id);
        mqtt.will_payload = "offline";
        broker = std::make_unique<MqttClient>(mqtt);
        // The lambdas below keep this raw pointer; broker owns the client and lives until run()
        // returns.
        MqttClient* client = broker.get();
        publisher = std::make_unique<ServicePublisher>(
            settings.prefix, settings.client_id, service,
            [client](const QString& topic, const QByteArray& payload, bool retain) {
                return client->publish(topic, payload, retain);
            });
        ServicePublisher* out = publisher.get();
        const QString where = QStringLiteral("%1:%2").arg(mqtt.host).arg(mqtt.port);
        // Each connection uses the client as context object, so Qt removes the connection once the
        // client is destroyed.
        QObject::connect(client, &MqttClient::connected_to_broker, client, [out, where] {
            log(QStringLiteral("MQTT: подключено к %1").arg(where));
            out->connected();
        });
        QObject::connect(client, &MqttClient::disconnected_from_broker, client,
                         [out, where](const QString& reason) {
                             if (!reason.isEmpty())
                                 log(QStringLiteral("MQTT: нет связи с %1: %2").arg(where, reason));
                             out->connection_lost();
                         });
        QObject::connect(client, &MqttClient::delivered, client, [out](int id) { out->acknowledged(id); });
        // Poll, change and event signals from the service reach the publisher only while the
        // client exists.
        QObject::connect(&service, &PlantService::polled, client,
                         [out](std::size_t drive, bool) { out->polled(drive); });
        QObject::connect(&service, &PlantService::drive_changed, client,
                         [out](std::size_t drive) { out->drive_changed(drive); });
        QObject::connect(&service, &PlantService::event, client,
                         [out](const ServiceEvent& event) { out->event(event); });
        QString error;
        // A client that cannot start ends the command with the usage code before any polling
        // begins.
        if (!client->start(&error)) {
            print_error(QStringLiteral("MQTT: ") + error);
            return ExitUsage;
        }
    }
    // Logging is connected whether or not MQTT is configured. When both exist, Qt calls this slot
    // after the publisher's event slot, in the order the slots were connected.
    QObject::connect(&service, &PlantService::event, &service,
                     [](const ServiceEvent& event) { log(event.text); });
    QObject::connect(&service, &PlantService::backup_started, &service,
                     [] { log(QStringLiteral("Резервное копирование всех ПЧ…")); });
    QObject::connect(&service, &PlantService::backup_finished, &service,
                     [](const PlantBackupResult& result) {
                         if (!result.snapshot.isEmpty())
                             log(QStringLiteral("Снимок: %1").arg(result.snapshot));
                     });

    std::unique_ptr<MetricsServer> metrics;
    if (!settings.metrics.isEmpty()) {
        // Builds the metrics from the current state; broker health is included only when MQTT is
        // configured, and publisher is non-null whenever broker is, since both are set together.
        metrics = std::make_unique<MetricsServer>([&service, &broker, &publisher] {
            std::optional<BrokerHealth> health;
            if (broker)
                health = BrokerHealth{broker->connected(), publisher->events().waiting(),
                                      publisher->events().dropped()};
            return service_metrics(service, health);
        });
        QString error;
        if (!metrics->listen(settings.metrics, &error)) {
            print_error(error);
            // A metrics address that cannot be listened on ends the command with the usage code.
            return ExitUsage;
        }
        log(QStringLiteral("/metrics: http://%1:%2/metrics")
                .arg(metrics->address().toString())
                .arg(metrics->port()));
    }

    // Stop order: the service first finishes its requests in flight. The publisher then sends its
    // offline state before the clean disconnect, because a clean disconnect does not trigger the
    // last will. Only then does the event loop exit with code 0.
    const StopSignal stop([&] {
        log(QStringLiteral("остановка: линии завершают запрос в пути…"));
        service.stop([&] {
            if (publisher) {
                publisher->going_offline();
                broker->disconnect_cleanly(500);
            }
            QCoreApplication::exit(ExitDone);
        });
    });
    log(QStringLiteral("Служба установки: %1 ПЧ на %2 линиях, опрос раз в %3 мс")
            .arg(inventory.drive_count())
            .arg(inventory.lines.size())
            .arg(settings.poll_ms));
    // Polling starts before the loop runs; its work and all the signals above are handled inside
    // exec, which returns the code passed to exit.
    service.start();
    return QCoreApplication::exec();
}
