# Builds the Debian package from the build tree and checks what it holds.
# cmake -DCPACK=... -DBUILD_DIR=... -DOUT_DIR=... -P check_package.cmake
file(REMOVE_RECURSE "${OUT_DIR}")
execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT_DIR}"
                WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${out}")
endif()
file(GLOB debs "${OUT_DIR}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one .deb in ${OUT_DIR}, found: ${debs}")
endif()

execute_process(COMMAND dpkg-deb -c ${debs} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -c failed")
endif()
foreach(path
        ./usr/bin/qmr ./usr/bin/qmr-cli ./usr/bin/qmr-drive-sim
        ./usr/share/applications/qmr.desktop
        ./usr/share/icons/hicolor/16x16/apps/qmr.png
        ./usr/share/icons/hicolor/32x32/apps/qmr.png
        ./usr/share/icons/hicolor/48x48/apps/qmr.png
        ./usr/share/icons/hicolor/256x256/apps/qmr.png)
    string(FIND "${listing}" " ${path}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${path} missing from the package:\n${listing}")
    endif()
endforeach()
# The programs are executable; nothing lands outside /usr.
string(REGEX MATCH "-rwx[^\n]* \\./usr/bin/qmr-cli\n" executable "${listing}")
if(NOT executable)
    message(FATAL_ERROR "qmr-cli is not executable:\n${listing}")
endif()
string(REGEX MATCH "root/root +0 [^\n]* \\./usr/bin/[^\n/]+\n" empty "${listing}")
if(empty)
    message(FATAL_ERROR "an empty program in the package:\n${listing}")
endif()
string(REGEX MATCH " \\./(etc|opt|home|var|tmp)/" stray "${listing}")
if(stray)
    message(FATAL_ERROR "files outside /usr:\n${listing}")
endif()

execute_process(COMMAND dpkg-deb -f ${debs} Depends OUTPUT_VARIABLE depends)
foreach(dependency libqt6widgets6 libqt6serialport6 libqt6charts6 qt6-qpa-plugins qt6-translations-l10n libmodbus5)
    string(FIND "${depends}" "${dependency}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${dependency} missing from Depends: ${depends}")
    endif()
endforeach()
message(STATUS "${debs}:\n${listing}Depends: ${depends}")
