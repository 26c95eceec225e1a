# SPDX-License-Identifier: MIT
# Installs the public headers and the CMake package `tarn-utils`, which
# clients find with find_package(tarn-utils 4 CONFIG REQUIRED).
include(CMakePackageConfigHelpers)

set(TARN_UTILS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarn-utils)

# Each library's development component holds what a client of it needs:
# its headers and every header it may include (all of <tarn/utils/> but the
# environment library's env.hpp serve both), the package's own files (so
# that either component alone makes a package that finds it), its targets
# file and its pkg-config file. The shared files are installed by both; the
# package loads whichever targets files are there.
set(tarn_dev_components tarn-utils-dev)
install(DIRECTORY include/tarn
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT tarn-utils-dev
    FILES_MATCHING PATTERN "*.hpp" REGEX "/tarn/utils/log$" EXCLUDE)
if(TARGET tarn-utils-log)
    list(APPEND tarn_dev_components tarn-utils-log-dev)
    install(DIRECTORY include/tarn
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT tarn-utils-log-dev
        FILES_MATCHING PATTERN "*.hpp" REGEX "/tarn/utils/env\\.hpp$" EXCLUDE)
endif()

configure_package_config_file(cmake/tarn-utils-config.cmake.in
    ${PROJECT_BINARY_DIR}/tarn-utils-config.cmake
    INSTALL_DESTINATION ${TARN_UTILS_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tarn-utils-config-version.cmake
    COMPATIBILITY SameMajorVersion)
foreach(component IN LISTS tarn_dev_components)
    install(FILES ${TARN_UTILS_GENERATED_INCLUDE_DIR}/tarn/utils/build_config.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarn/utils
        COMPONENT ${component})
    install(FILES
            ${PROJECT_BINARY_DIR}/tarn-utils-config.cmake
            ${PROJECT_BINARY_DIR}/tarn-utils-config-version.cmake
        DESTINATION ${TARN_UTILS_CMAKE_DIR}
        COMPONENT ${component})
endforeach()

# pkg-config files, one per library. Their prefix is found from where the
# file itself is (${pcfiledir}, which pkg-config and pkgconf both know), so
# an installed tree works wherever it is moved, as the CMake package does.
# Two cases name the prefix instead, filled in at install time so that
# `cmake --install --prefix <dir>` gets it right too: a library directory
# given as an absolute path, which fixes the file's place anyway, and the
# prefix /usr of a distribution package, which is never moved and where
# pkg-config leaves /usr/include and the system's library directory out of
# the flags only when they are spelt as such.
function(tarn_install_pkg_config target)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
        set(relocatable "")
    else()
        file(RELATIVE_PATH up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" /prefix)
        string(REGEX REPLACE "/$" "" up "${up}")
        set(relocatable "\${pcfiledir}/${up}")
    endif()
    set(TARN_PC_PREFIX "@TARN_PC_INSTALLED_PREFIX@")
    foreach(kind LIBDIR INCLUDEDIR)
        if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
            set(TARN_PC_${kind} "${CMAKE_INSTALL_${kind}}")
        else()
            set(TARN_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
        endif()
    endforeach()
    set(staged ${PROJECT_BINARY_DIR}/pkgconfig/${target}.pc.in)
    configure_file(cmake/${target}.pc.in ${staged} @ONLY)

    set(destination ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    if(NOT IS_ABSOLUTE "${destination}")
        set(destination "\${CMAKE_INSTALL_PREFIX}/${destination}")
    endif()
    install(CODE "
        set(TARN_PC_INSTALLED_PREFIX [=[${relocatable}]=])
        if(NOT TARN_PC_INSTALLED_PREFIX OR CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
            set(TARN_PC_INSTALLED_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
        endif()
        set(pc \"\$ENV{DESTDIR}${destination}/${target}.pc\")
        message(STATUS \"Installing: \${pc}\")
        configure_file(\"${staged}\" \"\${pc}\" @ONLY)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc}\")"
        COMPONENT ${target}-dev)
endfunction()

tarn_install_pkg_config(tarn-utils)
if(TARGET tarn-utils-log)
    # What Threads::Threads links, spelt for pkg-config: with a C library that
    # has the threads functions itself, CMake links nothing, and -pthread is
    # still what a compiler driver accepts everywhere.
    find_package(Threads REQUIRED)
    set(TARN_PC_THREADS "${CMAKE_THREAD_LIBS_INIT}")
    if(NOT TARN_PC_THREADS AND CMAKE_USE_PTHREADS_INIT)
        set(TARN_PC_THREADS -pthread)
    endif()
    tarn_install_pkg_config(tarn-utils-log)
endif()
