# Reads the disassembly of each of FILES and fails when it holds an
# instruction that matches FORBIDDEN (fused multiply-add would change the
# numbers), or lacks one that matches each of REQUIRED (the division of each
# vector kernel the build must hold, so that the check reads real kernels).
#
#   cmake -DDISASSEMBLER="objdump;-d;--no-show-raw-insn" -DFILES="a;b"
#         -DFORBIDDEN=regex -DREQUIRED="regex;regex" -P check_object_code.cmake
# Each regex is matched against one line of the disassembly.
cmake_minimum_required(VERSION 3.18)

set(failed FALSE)
foreach(file IN LISTS FILES)
  if(NOT EXISTS ${file})
    continue()  # a module this build does not make
  endif()
  # A listing per file read: checks of other files may run beside this one.
  string(MD5 tag "${file}")
  set(listing ${CMAKE_CURRENT_BINARY_DIR}/disassembly-${tag}.txt)
  execute_process(COMMAND ${DISASSEMBLER} ${file} OUTPUT_FILE ${listing} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "${file}: ${DISASSEMBLER} failed (${status})")
    set(failed TRUE)
    file(REMOVE ${listing})
    continue()
  endif()
  file(STRINGS ${listing} found REGEX "${FORBIDDEN}" LIMIT_COUNT 3)
  foreach(line IN LISTS found)
    message(SEND_ERROR "${file} contains a fused multiply-add: ${line}")
    set(failed TRUE)
  endforeach()
  foreach(required IN LISTS REQUIRED)
    file(STRINGS ${listing} found REGEX "${required}" LIMIT_COUNT 1)
    if(NOT found)
      message(SEND_ERROR "${file}: no instruction matches \"${required}\": a kernel is missing")
      set(failed TRUE)
    endif()
  endforeach()
  file(REMOVE ${listing})
  message(STATUS "${file}: read")
endforeach()
if(failed)
  message(FATAL_ERROR "object code check failed")
endif()
