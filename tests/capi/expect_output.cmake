# Runs PROGRAM and compares its standard output with the file EXPECTED; the run must succeed.
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ ${EXPECTED} expected)
if(NOT rc STREQUAL 0)
    message(FATAL_ERROR "${PROGRAM} failed with status ${rc}:\n${err}")
endif()
if(NOT out STREQUAL expected)
    message(FATAL_ERROR "standard output differs:\n--- got\n${out}--- expected\n${expected}---")
endif()
