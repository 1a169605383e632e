cmake_minimum_required(VERSION 3.25)
# Fails when a class or struct of the library or the tool takes the C/I prefix without being one
# of the classes the design names: the prefix marks those and nothing else, every other class is
# a plain noun. SOURCE_DIRS: the folders to read (;-separated).
set(named CIO CWinFileIO CAPEInfo CAPEHeaderReader CAPEDecompress IAPEDecompress
    IPredictorDecompress CPredictorDecompress3950toCurrent CPredictorDecompressNormal3930to3950
    CSignLMSFilter CSlidingWindow CCircleBuffer CUnBitArray CUnBitArrayBase CAPETagStore
    CAPETagItem)
set(files "")
foreach(dir IN LISTS SOURCE_DIRS)
  file(GLOB_RECURSE found "${dir}/*.h" "${dir}/*.cpp")
  list(APPEND files ${found})
endforeach()
if(NOT files)
  message(FATAL_ERROR "no sources in ${SOURCE_DIRS}")
endif()
set(failed FALSE)
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "^[ \t]*(class|struct)[ \t]+[CI][A-Z][A-Za-z0-9_]*")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*(class|struct)[ \t]+([A-Za-z0-9_]+).*" "\\2" name "${line}")
    if(NOT name IN_LIST named)
      message(SEND_ERROR "${file}: ${name} takes the prefix of the named classes")
      set(failed TRUE)
    endif()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "the C/I prefix is for the named classes alone")
endif()
list(LENGTH files count)
message(STATUS "${count} files: the C/I prefix only on the named classes")
