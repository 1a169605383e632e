cmake_minimum_required(VERSION 3.25)
# Fails when a file of the library outside src/api/ includes the public header: the exports are
# the one place that converts between its records and the library's own, so that nothing inside
# depends on what hosts see. SOURCE_DIR: the project's src/.
file(GLOB_RECURSE files "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.c"
     "${SOURCE_DIR}/*.cpp")
if(NOT files)
  message(FATAL_ERROR "no sources in ${SOURCE_DIR}")
endif()
set(failed FALSE)
set(checked 0)
foreach(file IN LISTS files)
  file(RELATIVE_PATH name "${SOURCE_DIR}" "${file}")
  if(name MATCHES "^api/")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${file}" includes
       REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*/)?audiodec\\.h[>\"]")
  foreach(line IN LISTS includes)
    message(SEND_ERROR "${name}: ${line}")
    set(failed TRUE)
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "only src/api/ may include the public header")
endif()
message(STATUS "${checked} files outside src/api/ do without the public header")
