# tamsel_add_test(NAME SOURCES f.cpp... LIBS lib... [TIMEOUT s] [LABELS l...] [ENVIRONMENT K=V...])
# One QtTest executable, run by ctest with the offscreen platform and with
# TAMSEL_TESTDATA (real-world files) and TAMSEL_BIN_DIR (program, plug-ins) set.
function(tamsel_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_compile_definitions(${name} PRIVATE
        TAMSEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        TAMSEL_TESTDATA_DIR="${TAMSEL_TESTDATA}"
        TAMSEL_BIN_DIR_PATH="${TAMSEL_BIN_DIR}")
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    # A test function may take as long as its test (QtTest's own watchdog
    # stops one after 5 minutes): waits bounded from the last progress are
    # only slow on a loaded machine. It fires before ctest's, leaving time
    # for its stack trace.
    math(EXPR function_ms "${T_TIMEOUT} * 900")
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TAMSEL_TESTDATA=${TAMSEL_TESTDATA};TAMSEL_BIN_DIR=${TAMSEL_BIN_DIR};QTEST_FUNCTION_TIMEOUT=${function_ms};${T_ENVIRONMENT}")
    if(T_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()

# tamsel_add_fuzzer(NAME SOURCES f.cpp... LIBS lib...)  (only with TAMSEL_FUZZ)
function(tamsel_add_fuzzer name)
    if(NOT TAMSEL_FUZZ)
        return()
    endif()
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    if(NOT TARGET fuzzers)
        add_custom_target(fuzzers)
    endif()
    add_dependencies(fuzzers ${name})
endfunction()
