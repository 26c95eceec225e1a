# SPDX-License-Identifier: MIT
# The API reference, made by doxygen from the public headers (docs/api/).
# The Doxyfile is written whenever doxygen is found, so that the suite can
# check the reference (tests/checks/docs.sh); the `docs` target, its part
# of the build and its installation only with TARN_UTILS_BUILD_DOCS.
option(TARN_UTILS_BUILD_DOCS "Build the API reference with doxygen (target docs) and install it" OFF)

find_package(Doxygen QUIET)
if(TARN_UTILS_BUILD_DOCS AND NOT DOXYGEN_FOUND)
    message(FATAL_ERROR "TARN_UTILS_BUILD_DOCS needs doxygen (Debian: apt-get install doxygen)")
endif()
if(NOT DOXYGEN_FOUND)
    return()
endif()

set(TARN_UTILS_DOCS_DIR ${PROJECT_BINARY_DIR}/docs)
set(TARN_UTILS_DOXYFILE ${TARN_UTILS_DOCS_DIR}/Doxyfile)
if(DOXYGEN_VERSION VERSION_LESS 1.9.8)
    set(TARN_UTILS_DOXYGEN_TIMESTAMP HTML_TIMESTAMP)
else()
    set(TARN_UTILS_DOXYGEN_TIMESTAMP TIMESTAMP)
endif()
configure_file(docs/api/Doxyfile.in ${TARN_UTILS_DOXYFILE} @ONLY)

if(TARN_UTILS_BUILD_DOCS)
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/include/tarn/*.hpp ${PROJECT_SOURCE_DIR}/docs/api/*.dox)
    # The stamp is written only when doxygen succeeds, so that a run that
    # failed on a warning runs again next time although it left pages.
    set(stamp ${TARN_UTILS_DOCS_DIR}/html.stamp)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${stamp} ${TARN_UTILS_DOCS_DIR}/html
        COMMAND Doxygen::doxygen ${TARN_UTILS_DOXYFILE}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${inputs} ${TARN_UTILS_DOXYFILE}
        COMMENT "Generating the API reference in ${TARN_UTILS_DOCS_DIR}/html"
        VERBATIM)
    add_custom_target(docs ALL DEPENDS ${stamp})
    install(DIRECTORY ${TARN_UTILS_DOCS_DIR}/html
        DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT doc)
endif()
