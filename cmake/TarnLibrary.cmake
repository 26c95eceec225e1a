# SPDX-License-Identifier: MIT
# tarn_add_library(<target> EXPORT_NAME <name> SOURCES <src>...)
#
# Declares one of the project's libraries the same way every time: alias
# tarn::<name>, versioned file name and SONAME from the project version,
# hidden symbols (the public API is marked with an export macro), public
# headers from include/ and the generated build configuration header, and
# installation into the tarn-utils package (with TARN_UTILS_INSTALL) as the
# components <target>-runtime (the shared library) and <target>-dev (its
# link or static archive, CMake targets file and pkg-config file).
#
# Shared by default, with the SONAME that clients and packages know; static
# archives with BUILD_SHARED_LIBS=OFF, or with TARN_UTILS_SHARED=OFF, which a
# parent project sets to choose for these libraries alone. Position-
# independent code follows CMAKE_POSITION_INDEPENDENT_CODE for the archives,
# as for any CMake target.
#
# A parent may set TARN_UTILS_SHARED as a plain variable before
# add_subdirectory() or FetchContent_MakeAvailable(). Under the policies of
# CMake 3.20 (CMP0126 OLD), declaring the cache entry for the first time
# would remove that variable, and the first configure would follow
# BUILD_SHARED_LIBS instead: the entry is declared only when nothing has
# set the name yet. One set with -D and no type gets the entry's type and
# help all the same.
set(tarn_shared_help
    "ON: shared libraries, OFF: static archives, empty: as BUILD_SHARED_LIBS says (shared when unset)")
if(NOT DEFINED TARN_UTILS_SHARED)
    set(TARN_UTILS_SHARED "" CACHE STRING "${tarn_shared_help}")
elseif(DEFINED CACHE{TARN_UTILS_SHARED})
    set_property(CACHE TARN_UTILS_SHARED PROPERTY TYPE STRING)
    set_property(CACHE TARN_UTILS_SHARED PROPERTY HELPSTRING "${tarn_shared_help}")
endif()
if(NOT TARN_UTILS_SHARED STREQUAL "")
    set(tarn_shared ${TARN_UTILS_SHARED})
elseif(DEFINED BUILD_SHARED_LIBS)
    set(tarn_shared ${BUILD_SHARED_LIBS})
else()
    set(tarn_shared ON)
endif()
if(tarn_shared)
    set(TARN_UTILS_LIBRARY_TYPE SHARED)
else()
    set(TARN_UTILS_LIBRARY_TYPE STATIC)
    message(STATUS "tarn-utils: static libraries")
endif()

function(tarn_add_library target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORT_NAME" "SOURCES")

    add_library(${target} ${TARN_UTILS_LIBRARY_TYPE} ${arg_SOURCES})
    add_library(tarn::${arg_EXPORT_NAME} ALIAS ${target})

    target_compile_features(${target} PUBLIC cxx_std_17)
    target_include_directories(${target} PUBLIC
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
        $<BUILD_INTERFACE:${TARN_UTILS_GENERATED_INCLUDE_DIR}>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    set_target_properties(${target} PROPERTIES
        EXPORT_NAME ${arg_EXPORT_NAME}
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        CXX_EXTENSIONS OFF
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    # GNU-style ELF linkers (GNU ld, gold, lld): an unresolved symbol is a
    # link error here, not a surprise for clients, and the version script
    # keeps everything outside our namespace out of the dynamic symbol table.
    # Other linkers know none of these options, and an archive is not linked.
    if(TARN_UTILS_LIBRARY_TYPE STREQUAL "SHARED" AND CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF"
       AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        set(map ${PROJECT_SOURCE_DIR}/cmake/tarn-utils.map)
        target_link_options(${target} PRIVATE
            "LINKER:--no-undefined" "LINKER:--as-needed" "LINKER:--version-script=${map}")
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
    endif()
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
    endif()

    if(TARN_UTILS_INSTALL)
        install(TARGETS ${target}
            EXPORT ${target}-targets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                COMPONENT ${target}-runtime NAMELINK_COMPONENT ${target}-dev
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${target}-dev
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${target}-runtime)
        install(EXPORT ${target}-targets
            NAMESPACE tarn::
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tarn-utils
            COMPONENT ${target}-dev)
    endif()
endfunction()
