cmake_minimum_required(VERSION 3.25)
# Fails when groff, with every warning on, has anything to say about the manual page (what
# `man -l` would render with a complaint or a broken line). MAN_PAGE: docs/audiodec.1.
if(NOT EXISTS "${MAN_PAGE}")
  message(FATAL_ERROR "MAN_PAGE does not exist: '${MAN_PAGE}'")
endif()
find_program(GROFF groff)
if(NOT GROFF)
  message(FATAL_ERROR "groff is missing (Debian's groff-base; scripts/setup-debian.sh installs it)")
endif()
execute_process(COMMAND "${GROFF}" -man -ww -z -Tutf8 "${MAN_PAGE}" RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -man -ww (status ${status}) on ${MAN_PAGE}:\n${warnings}")
endif()
message(STATUS "${MAN_PAGE} renders without a warning")
