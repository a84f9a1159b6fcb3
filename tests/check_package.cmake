# Builds the Debian package from the build tree and checks what it holds, then lets Debian's own
# checkers judge it: lintian (no error, no warning), appstreamcli on the AppStream metadata and
# desktop-file-validate on the desktop entry.
# cmake -DCPACK=... -DBUILD_DIR=... -DOUT_DIR=... -DQMR_APP=... -DQMR_CLI=... -DQMR_SIM=...
#       -P check_package.cmake
function(fail)
    string(JOIN "" text ${ARGN})
    message(FATAL_ERROR "${text}")
endfunction()

# Runs a command; fails with its output unless it exits 0. The output is left in `out`.
function(run_checked what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT rc EQUAL 0)
        fail("${what} failed (${rc}):\n${output}")
    endif()
    set(out "${output}" PARENT_SCOPE)
endfunction()

foreach(tool lintian appstreamcli desktop-file-validate dpkg-deb)
    find_program(found_${tool} ${tool})
    if(NOT found_${tool})
        fail("${tool} is not installed: scripts/install-deps.sh test")
    endif()
endforeach()

file(REMOVE_RECURSE "${OUT_DIR}")
run_checked(cpack "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT_DIR}")
file(GLOB debs "${OUT_DIR}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
    fail("expected one .deb in ${OUT_DIR}, found: ${debs}")
endif()

run_checked("dpkg-deb -c" dpkg-deb -c ${debs})
set(listing "${out}")
set(doc ./usr/share/doc/qmr-tool)
foreach(path
        ./usr/bin/qmr ./usr/bin/qmr-cli ./usr/bin/qmr-drive-sim
        ./usr/share/applications/example.pelmora.qmr.desktop
        ./usr/share/metainfo/example.pelmora.qmr.metainfo.xml
        ./usr/share/icons/hicolor/16x16/apps/qmr.png
        ./usr/share/icons/hicolor/32x32/apps/qmr.png
        ./usr/share/icons/hicolor/48x48/apps/qmr.png
        ./usr/share/icons/hicolor/256x256/apps/qmr.png
        ./usr/share/man/man1/qmr.1.gz ./usr/share/man/man1/qmr-cli.1.gz
        ./usr/share/man/man1/qmr-drive-sim.1.gz
        ./usr/share/bash-completion/completions/qmr-cli
        ./usr/share/qmr-tool/series/qmr.json ./usr/share/qmr-tool/series/htw.json
        ./usr/share/qmr-tool/series/drive-series.schema.json
        ./usr/lib/systemd/system/qmr-plant@.service ./usr/lib/sysusers.d/qmr-tool.conf
        ${doc}/copyright ${doc}/changelog.gz)
    string(FIND "${listing}" " ${path}\n" at)
    if(at EQUAL -1)
        fail("${path} missing from the package:\n${listing}")
    endif()
endforeach()
# The programs are executable; nothing lands outside /usr.
string(REGEX MATCH "-rwx[^\n]* \\./usr/bin/qmr-cli\n" executable "${listing}")
if(NOT executable)
    fail("qmr-cli is not executable:\n${listing}")
endif()
string(REGEX MATCH "root/root +0 [^\n]* \\./usr/bin/[^\n/]+\n" empty "${listing}")
if(empty)
    fail("an empty program in the package:\n${listing}")
endif()
string(REGEX MATCH " \\./(etc|opt|home|var|tmp)/" stray "${listing}")
if(stray)
    fail("files outside /usr:\n${listing}")
endif()

# Depends: the libraries come from the programs themselves (libc among them), and the packages
# the window loads without linking them are there beside them.
run_checked("dpkg-deb -f" dpkg-deb -f ${debs} Depends)
set(depends "${out}")
foreach(dependency libc6 libstdc\\+\\+6 libqt6core6 libqt6widgets6 libqt6serialport6 libqt6charts6
                   libmodbus5 libmosquitto1 qt6-qpa-plugins qt6-translations-l10n fonts-liberation2)
    if(NOT depends MATCHES "(^|, )${dependency}( |,|$)")
        fail("${dependency} missing from Depends: ${depends}")
    endif()
endforeach()

# lintian: its whole output goes into the test's log; an error or a warning fails the test.
execute_process(COMMAND lintian --display-info --fail-on error,warning ${debs}
                RESULT_VARIABLE rc OUTPUT_VARIABLE lintian_out ERROR_VARIABLE lintian_out)
message(STATUS "lintian ${debs}:\n${lintian_out}")
if(NOT rc EQUAL 0)
    fail("lintian finds errors or warnings (exit ${rc}):\n${lintian_out}")
endif()

# The installed tree: the metadata and the desktop entry as a software centre would find them.
set(root "${OUT_DIR}/root")
run_checked("dpkg-deb -x" dpkg-deb -x ${debs} "${root}")
run_checked("appstreamcli validate"
            appstreamcli validate --no-net --pedantic
            "${root}/usr/share/metainfo/example.pelmora.qmr.metainfo.xml")
message(STATUS "appstreamcli validate:\n${out}")
run_checked("appstreamcli validate-tree" appstreamcli validate-tree --no-net --pedantic "${root}")
run_checked("desktop-file-validate" desktop-file-validate
            "${root}/usr/share/applications/example.pelmora.qmr.desktop")
if(out)
    fail("desktop-file-validate has remarks:\n${out}")
endif()

# The AppStream release and each program's --version are this package's version; the window
# answers --help and --version without a display, as help2man needs at build time.
run_checked("dpkg-deb -f Version" dpkg-deb -f ${debs} Version)
string(STRIP "${out}" version)
foreach(program QMR_APP QMR_CLI QMR_SIM)
    get_filename_component(name "${${program}}" NAME)
    foreach(option --version --help)
        run_checked("${name} ${option}" ${CMAKE_COMMAND} -E env --unset=DISPLAY
                    --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM "${${program}}" ${option})
        if(option STREQUAL --version AND NOT out STREQUAL "${name} ${version}\n")
            fail("${name} --version: ${out}")
        endif()
        if(option STREQUAL --help AND NOT out MATCHES "^Использование: ${name} ")
            fail("${name} --help: ${out}")
        endif()
    endforeach()
endforeach()
file(READ "${root}/usr/share/metainfo/example.pelmora.qmr.metainfo.xml" metainfo)
if(NOT metainfo MATCHES "<release version=\"${version}\" date=\"[0-9]+-[0-9]+-[0-9]+\"")
    fail("no AppStream release ${version}:\n${metainfo}")
endif()

# The manual pages: Russian section names, every qmr-cli command with its own options, and
# examples that qmr-cli takes (each run with --help: a misspelt option is a usage error).
foreach(program qmr qmr-cli qmr-drive-sim)
    run_checked("gzip -dc ${program}.1.gz" gzip -dc "${root}/usr/share/man/man1/${program}.1.gz")
    set(page_${program} "${out}")
    foreach(section ИМЯ ОБЗОР ОПИСАНИЕ ПАРАМЕТРЫ "СМОТРИТЕ ТАКЖЕ")
        if(NOT out MATCHES "\n\\.SH \"?${section}\"?\n")
            fail("${program}.1: no section ${section}:\n${out}")
        endif()
    endforeach()
    if(out MATCHES "\n\\.SH \"?(NAME|SYNOPSIS|DESCRIPTION|OPTIONS)\"?\n")
        fail("${program}.1: an English section name:\n${out}")
    endif()
    string(REPLACE "-" "\\\\-" name "${program}")
    if(NOT out MATCHES "\n\\.SH ИМЯ\n${name} \\\\- [^\n]+\n")
        fail("${program}.1: no name line:\n${out}")
    endif()
endforeach()
# What is kept between runs, and where; the search for an unknown line is the full one.
foreach(program qmr qmr-cli)
    if(NOT page_${program} MATCHES "\n\\.SH ФАЙЛЫ\n" OR NOT page_${program} MATCHES "Pelmora/backups")
        fail("${program}.1: does not say what is kept between runs:\n${page_${program}}")
    endif()
endforeach()
if(NOT page_qmr MATCHES "qmr\\\\-tool/qmr\\.conf")
    fail("qmr.1: does not name the settings file:\n${page_qmr}")
endif()
if(NOT page_qmr-cli MATCHES "scan \\\\-\\\\-port /dev/ttyUSB0 \\\\-\\\\-full")
    fail("qmr-cli.1: no full search example:\n${page_qmr-cli}")
endif()
run_checked("qmr-cli --help" "${QMR_CLI}" --help)
string(REGEX MATCH "Команды:\n(  [a-z]+ +[^\n]+\n)+" commands "${out}")
string(REGEX MATCHALL "\n  [a-z]+" commands "\n${commands}")
list(LENGTH commands count)
if(count LESS 7)
    fail("qmr-cli --help lists ${count} commands:\n${out}")
endif()
# Options every command shares are listed once, before the commands' own subsections.
string(FIND "${page_qmr-cli}" "\n.SH ПАРАМЕТРЫ\n" from)
string(FIND "${page_qmr-cli}" "\n.SS \"Команда " to)
if(from EQUAL -1 OR to LESS from)
    fail("qmr-cli.1: no options before the commands:\n${page_qmr-cli}")
endif()
math(EXPR length "${to} - ${from}")
string(SUBSTRING "${page_qmr-cli}" ${from} ${length} shared)
foreach(command IN LISTS commands)
    string(STRIP "${command}" command)
    if(NOT page_qmr-cli MATCHES "\n\\.SS \"Команда ${command}:\"\n(([^.\n][^\n]*|\\.[^S][^\n]*)?\n)+")
        fail("qmr-cli.1: no subsection for the command ${command}:\n${page_qmr-cli}")
    endif()
    set(part "${CMAKE_MATCH_0}")
    run_checked("qmr-cli ${command} --help" "${QMR_CLI}" ${command} --help)
    string(REGEX MATCHALL "\n +--[a-z-]+" options "${out}")
    foreach(option IN LISTS options)
        string(STRIP "${option}" option)
        string(REPLACE "-" "\\\\-" roff "${option}")
        if(NOT part MATCHES "${roff}" AND NOT shared MATCHES "${roff}")
            fail("qmr-cli.1 lacks ${option} of ${command}:\n${part}")
        endif()
    endforeach()
endforeach()
if(NOT page_qmr-cli MATCHES "КОДЫ ЗАВЕРШЕНИЯ|Коды завершения")
    fail("qmr-cli.1: no exit codes")
endif()
string(REGEX MATCH "\n\\.SH ПРИМЕРЫ\n(([^.\n][^\n]*|\\.[^S][^\n]*)?\n)+" examples "${page_qmr-cli}")
string(REGEX MATCHALL "\nqmr\\\\-cli [^\n]+" examples "${examples}")
list(LENGTH examples count)
if(count LESS 5)
    fail("qmr-cli.1: ${count} examples")
endif()
foreach(example IN LISTS examples)
    string(STRIP "${example}" example)
    string(REPLACE "\\-" "-" example "${example}")
    string(REPLACE "'" "" example "${example}")
    separate_arguments(words UNIX_COMMAND "${example}")
    list(REMOVE_AT words 0)
    execute_process(COMMAND "${QMR_CLI}" ${words} --help RESULT_VARIABLE rc
                    OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        fail("the example \"${example}\" of qmr-cli.1 does not parse: ${err}")
    endif()
endforeach()

message(STATUS "${debs}:\n${listing}Depends: ${depends}")
