cmake_minimum_required(VERSION 3.25)
# Fails when a folder of src/ape/ includes a header of a folder it must not stand on: the decoder
# and the encoder are peers over the shared signal core (dsp/), which like the format's ground
# floor (format/) knows neither of them. SOURCE_DIR: the project's src/.
set(rules
  "format:ape/(dsp|info|decode|encode|tag)/"
  "dsp:ape/(info|decode|encode|tag)/"
  "decode:ape/encode/"
  "encode:ape/decode/")
set(failed FALSE)
set(checked 0)
foreach(rule IN LISTS rules)
  string(REPLACE ":" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 forbidden)
  file(GLOB_RECURSE files "${SOURCE_DIR}/ape/${folder}/*.h" "${SOURCE_DIR}/ape/${folder}/*.cpp")
  if(NOT files)
    message(FATAL_ERROR "no sources in ${SOURCE_DIR}/ape/${folder}")
  endif()
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${file}" includes REGEX "^#include \"${forbidden}")
    foreach(line IN LISTS includes)
      file(RELATIVE_PATH name "${SOURCE_DIR}" "${file}")
      message(SEND_ERROR "${name}: ${line}")
      set(failed TRUE)
    endforeach()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "an APE folder includes one it must not stand on")
endif()
message(STATUS "${checked} files of src/ape/ keep to their layers")
