# SPDX-License-Identifier: MIT
# A time limit for every test, so that a deadlock (a fork handler waiting
# for a lock that nobody will release, say) fails the run within minutes
# instead of holding it until CI's own limit. It is a property of each test:
# ctest's --timeout and a test preset's "timeout" reach only the runs that
# pass them (dh_auto_test runs ctest without a preset), and
# DART_TESTING_TIMEOUT only a build that includes CTest.
set(TARN_UTILS_TEST_TIMEOUT 300 CACHE STRING
    "Seconds a test may run, unless it sets a longer limit of its own")

# tarn_test_timeouts(): every test of the calling directory that sets no
# TIMEOUT of its own gets TARN_UTILS_TEST_TIMEOUT. Call it before the
# directory's first add_test(): it acts once the directory is done, so
# that it reaches every test of it. GoogleTest cases found at test time are
# not known then; tarn_add_test gives them the limit itself.
function(tarn_test_timeouts)
    cmake_language(DEFER CALL _tarn_apply_test_timeouts)
endfunction()

function(_tarn_apply_test_timeouts)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        get_test_property(${test} TIMEOUT limit)
        if(NOT limit)
            set_tests_properties(${test} PROPERTIES TIMEOUT ${TARN_UTILS_TEST_TIMEOUT})
        endif()
    endforeach()
endfunction()
