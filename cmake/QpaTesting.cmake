# qpa_add_test(<name> SOURCES ... [LIBS ...] [GUI] [FIXTURES ...] [ENV k=v ...] [LABELS ...])
# One helper for every test: GUI tests run offscreen, fixtures name the servers a test needs.
function(qpa_add_test name)
    cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS;FIXTURES;ENV;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    if(TARGET qpa-demodata)
        add_dependencies(${name} qpa-demodata)
    endif()
    # The server fixtures' configurations (tests/fixtures): present while the fixture runs.
    set(env "QPA_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "QPA_BUILD_DIR=${CMAKE_BINARY_DIR}"
            "QT_FORCE_STDERR_LOGGING=1"
            "QPA_FIREBIRD_CONFIG=${CMAKE_BINARY_DIR}/fixtures/firebird/suite.ini"
            "QPA_POSTGRES_CONFIG=${CMAKE_BINARY_DIR}/fixtures/postgres/suite.ini"
            "QPA_REPLICA_STATE=${CMAKE_BINARY_DIR}/fixtures/replica"
            "QPA_LARGE_DEMO=${CMAKE_BINARY_DIR}/fixtures/large/demo.sqlite" ${T_ENV})
    if(T_GUI)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
        list(APPEND T_LABELS gui)
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
    if(T_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(T_FIXTURES)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
        # The standby's tests stop and start it: one at a time.
        if("replica" IN_LIST T_FIXTURES)
            set_tests_properties(${name} PROPERTIES RESOURCE_LOCK replica)
        endif()
    endif()
    if(T_TIMEOUT)
        set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
    endif()
endfunction()
