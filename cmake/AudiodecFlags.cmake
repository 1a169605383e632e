# Warning and sanitizer flags shared by every target of the project.

# Implicit conversions that may change a value or its sign are written out as casts; the two
# C++-only checks are kept from the C sources.
set(AUDIODEC_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast> $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
# At -O3, GCC 12 reports impossible overlaps and out-of-bounds copies inside libstdc++'s own
# vector and string code (known false positives of that release). These checks stay on for
# every other compiler, and the sanitizer build catches real overflows as they happen.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND AUDIODEC_WARNING_FLAGS -Wno-restrict -Wno-array-bounds -Wno-stringop-overflow
       -Wno-stringop-overread)
endif()
if(AUDIODEC_WERROR)
  list(APPEND AUDIODEC_WARNING_FLAGS -Werror)
endif()

# Applies the project's warnings to one target (third-party code is never given them).
function(audiodec_warnings target)
  target_compile_options(${target} PRIVATE ${AUDIODEC_WARNING_FLAGS})
endfunction()

if(AUDIODEC_SANITIZE AND AUDIODEC_TSAN)
  message(FATAL_ERROR "AUDIODEC_SANITIZE and AUDIODEC_TSAN cannot be combined")
endif()
if(AUDIODEC_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(AUDIODEC_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  set(AUDIODEC_X86 ON)
else()
  set(AUDIODEC_X86 OFF)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(AUDIODEC_AARCH64 ON)
else()
  set(AUDIODEC_AARCH64 OFF)
endif()
