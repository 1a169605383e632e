# Kept fuzz inputs as regression tests: every folder fuzz/regressions/Fuzz<Name> holds inputs
# (named after the fault they showed) that are replayed through fuzz/Fuzz<Name>.cpp in every
# build, with the sanitizers of that build. Included from tests/CMakeLists.txt.

file(GLOB AUDIODEC_FUZZ_REGRESSION_DIRS LIST_DIRECTORIES true
     ${PROJECT_SOURCE_DIR}/fuzz/regressions/Fuzz*)
foreach(dir IN LISTS AUDIODEC_FUZZ_REGRESSION_DIRS)
  get_filename_component(fuzzer ${dir} NAME)
  file(GLOB inputs ${dir}/*)
  if(NOT IS_DIRECTORY ${dir} OR NOT inputs OR NOT EXISTS ${PROJECT_SOURCE_DIR}/fuzz/${fuzzer}.cpp)
    continue()
  endif()
  add_executable(replay_${fuzzer} ${PROJECT_SOURCE_DIR}/fuzz/${fuzzer}.cpp
                 ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp ${PROJECT_SOURCE_DIR}/fuzz/FuzzSupport.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/HostStream.cpp)
  target_include_directories(replay_${fuzzer} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz
                             ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(replay_${fuzzer} PRIVATE audiodec_static)
  audiodec_warnings(replay_${fuzzer})
  foreach(input IN LISTS inputs)
    get_filename_component(fault ${input} NAME)
    add_test(NAME fuzz_regression.${fuzzer}.${fault} COMMAND replay_${fuzzer} ${input})
    # Some kept inputs once made a target hang; they must now finish at once.
    set_tests_properties(fuzz_regression.${fuzzer}.${fault} PROPERTIES TIMEOUT 10 ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/fuzz/lsan-suppressions.txt")
  endforeach()
endforeach()
