#pragma once

#include "modbus/ModbusClient.h"
#include "model/line/DriveSession.h"

#include <exception>

// What qmr-cli tells the calling script.
enum ExitCode : int {
    ExitDone = 0,    // done, and everything compared equal
    ExitDiffers = 1, // differences found, lines of a file left out, or a value did not read back
    ExitUsage = 2,   // the command line does not read
    ExitLine = 3,    // the port could not be opened, or the drive did not answer properly
    ExitRefused = 4, // the drive refused a request
    ExitFile = 5,    // a file could not be read or written, or is no configuration file
    ExitOutside = 6, // a write would leave a value beyond its limits: nothing was sent
};

// The exit code for a failed exchange with the drive.
inline int exit_code_for(const std::exception& e) {
    const auto* modbus = dynamic_cast<const ModbusError*>(&e);
    return modbus && modbus->kind() == ModbusError::Kind::ExceptionReply ? ExitRefused : ExitLine;
}

// The exit code for a job of the session that did not get done.
inline int exit_code_for(const JobResult& result) {
    if (result.exception) {
        try {
            std::rethrow_exception(result.exception);
        } catch (const std::exception& e) {
            return exit_code_for(e);
        } catch (...) {
        }
    }
    return ExitLine;
}

// The exit-code list that every --help ends with.
inline const char* exit_code_help() {
    return "Коды завершения:\n"
           "  0  выполнено, отличий нет\n"
           "  1  найдены отличия, не все строки файла сравнены или записаны, или значение\n"
           "     не прочиталось таким, каким записано\n"
           "  2  ошибка в командной строке\n"
           "  3  ошибка порта или линии: ПЧ не отвечает или ответ повреждён\n"
           "  4  ПЧ отклонил запрос\n"
           "  5  ошибка файла: не читается, не записывается, не обычный файл или в нём\n"
           "     нет ни одной строки конфигурации\n"
           "  6  запись оставила бы значение вне его пределов: ничего не записано\n"
           "     (--allow-outside-limits записывает как есть)\n";
}
