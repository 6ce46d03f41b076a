# Builds of each module: against the stand-in host (a static library that tests
# and tools link), and as loadable modules for GNU Octave and MATLAB where
# those hosts are installed.

include(${CMAKE_CURRENT_LIST_DIR}/module_list.cmake)

set(MEX_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(MEX_MODULE_INCLUDES ${MEX_SOURCE_DIR}/host ${MEX_SOURCE_DIR}/problem ${MEX_SOURCE_DIR}/relax
    ${MEX_SOURCE_DIR}/multigrid ${MEX_SOURCE_DIR}/ring_sector ${MEX_SOURCE_DIR}/gateways
    ${MEX_SOURCE_DIR}/threads)

# The sweeps' thread team: std::thread, with whatever the platform links for it.
find_package(Threads REQUIRED)

add_library(standin_host STATIC ${MEX_SOURCE_DIR}/host/standin_host.cpp)
target_include_directories(standin_host PUBLIC ${MEX_SOURCE_DIR}/host/include ${MEX_SOURCE_DIR}/host)

# --- Objects shared between the builds of the modules -------------------------
# A source that never reaches mex.h (the kernels, the iteration) compiles to the
# same object for every host: it is compiled once per configuration, into an
# object library of its own, and every build of every module takes that object.

# mex_included_files(OUT FILE): FILE and every file of the project it includes
# with #include "...", directly or not, found beside the including file, in
# the modules' include folders or in host/include.
function(mex_included_files out file)
  set(pending ${file})
  set(found "")
  while(pending)
    list(POP_FRONT pending file)
    if(file IN_LIST found)
      continue()
    endif()
    list(APPEND found ${file})
    get_filename_component(dir ${file} DIRECTORY)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" name "${line}")
      foreach(include_dir IN ITEMS ${dir} ${MEX_MODULE_INCLUDES} ${MEX_SOURCE_DIR}/host/include)
        if(EXISTS ${include_dir}/${name})
          list(APPEND pending ${include_dir}/${name})
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The multigrid's loops over a node's fields have a count fixed at compile
# time; -O3 unrolls and vectorises them (the same operations in each field,
# so the same bits), which makes calls of several fields up to a third faster.
function(mex_unroll_field_loops target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O3>)
  endif()
endfunction()

# mex_build_sources(OUT [DEFINE MACRO] SOURCES source...): what one build of a
# module compiles, for SOURCES relative to the project: the shared object of
# each source that reaches no mex.h (nor, with DEFINE, any mention of MACRO),
# else the source itself, for the build to compile with its own host's mex.h
# and MACRO defined. Shared objects see no mex.h: one that needed it would not
# compile.
function(mex_build_sources out)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "DEFINE" "SOURCES")
  set(result "")
  foreach(source IN LISTS ARG_SOURCES)
    mex_included_files(files ${MEX_SOURCE_DIR}/${source})
    set(own FALSE)
    foreach(file IN LISTS files)
      get_filename_component(name ${file} NAME)
      if(ARG_DEFINE)
        file(STRINGS ${file} mentions REGEX "${ARG_DEFINE}")
      endif()
      if(name STREQUAL "mex.h" OR mentions)
        set(own TRUE)
      endif()
    endforeach()
    if(own)
      list(APPEND result ${MEX_SOURCE_DIR}/${source})
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${source}" id)
    if(NOT TARGET objects_${id})
      add_library(objects_${id} OBJECT ${MEX_SOURCE_DIR}/${source})
      target_include_directories(objects_${id} PRIVATE ${MEX_MODULE_INCLUDES})
      if(source MATCHES "^multigrid/")
        mex_unroll_field_loops(objects_${id})
      endif()
    endif()
    list(APPEND result $<TARGET_OBJECTS:objects_${id}>)
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# NAME_standin: the module with its mexFunction, linked to the stand-in host.
function(add_standin_module name)
  mex_build_sources(sources SOURCES ${ARGN})
  add_library(${name}_standin STATIC ${sources})
  target_include_directories(${name}_standin PUBLIC ${MEX_MODULE_INCLUDES})
  target_link_libraries(${name}_standin PUBLIC standin_host Threads::Threads)
endfunction()

# --- GNU Octave: NAME.mex in ${CMAKE_BINARY_DIR}/octave ------------------------
# A cross build makes no modules for this machine's Octave (they could not load
# into it, nor it into the target); -DMKOCTFILE_EXECUTABLE names the target's.
# Nor does a sanitized build, whose modules need the sanitizer's runtime
# loaded first (scripts/memcheck.sh does that: -DMEX_SANITIZED_MODULES=ON).
option(MEX_SANITIZED_MODULES "Build the host modules in a sanitized build too" OFF)
set(MEX_HOST_MODULES ON)
if(MEX_SANITIZE AND NOT MEX_SANITIZED_MODULES)
  set(MEX_HOST_MODULES OFF)
  set(MKOCTFILE_EXECUTABLE "")  # hides one found before
elseif(NOT CMAKE_CROSSCOMPILING)
  find_program(MKOCTFILE_EXECUTABLE NAMES mkoctfile)
endif()
if(MKOCTFILE_EXECUTABLE)
  execute_process(COMMAND ${MKOCTFILE_EXECUTABLE} -p INCFLAGS
                  OUTPUT_VARIABLE _octave_incflags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(_octave_incflags UNIX_COMMAND "${_octave_incflags}")
  set(OCTAVE_INCLUDE_DIRS "")
  foreach(_flag IN LISTS _octave_incflags)
    string(REGEX REPLACE "^-I" "" _dir "${_flag}")
    list(APPEND OCTAVE_INCLUDE_DIRS "${_dir}")
  endforeach()
  if(WIN32)
    # A Windows DLL resolves every symbol when it is linked: Octave's import
    # libraries, as mkoctfile --mex links them there.
    execute_process(COMMAND ${MKOCTFILE_EXECUTABLE} -p OCTLIBDIR
                    OUTPUT_VARIABLE OCTAVE_LIBRARY_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${MKOCTFILE_EXECUTABLE} -p OCTAVE_LIBS
                    OUTPUT_VARIABLE _octave_libs OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(OCTAVE_LIBRARIES NATIVE_COMMAND "${_octave_libs}")
  endif()
  set(MEX_OCTAVE_DIR ${CMAKE_BINARY_DIR}/octave)
  message(STATUS "Octave modules: ${MEX_OCTAVE_DIR}")
elseif(NOT MEX_HOST_MODULES)
  message(STATUS "Sanitized build: no host modules (-DMEX_SANITIZED_MODULES=ON builds them)")
else()
  message(STATUS "mkoctfile not found: no Octave modules (install octave-dev)")
endif()

# --- MATLAB: NAME.mexa64 (.mexmaca64, .mexw64) in ${CMAKE_BINARY_DIR}/matlab --
if((NOT CMAKE_CROSSCOMPILING OR Matlab_ROOT_DIR) AND MEX_HOST_MODULES)
  find_package(Matlab QUIET COMPONENTS MX_LIBRARY)
endif()
if(Matlab_FOUND)
  set(MEX_MATLAB_DIR ${CMAKE_BINARY_DIR}/matlab)
  message(STATUS "MATLAB modules: ${MEX_MATLAB_DIR}")
endif()

# The folder's Contents.m, so that `help` of the modules' folder lists them.
function(add_contents_copy host dir)
  add_custom_command(OUTPUT ${dir}/Contents.m
    COMMAND ${CMAKE_COMMAND} -E copy ${MEX_SOURCE_DIR}/Contents.m ${dir}/Contents.m
    DEPENDS ${MEX_SOURCE_DIR}/Contents.m)
  add_custom_target(${host}_contents ALL DEPENDS ${dir}/Contents.m)
endfunction()
if(MKOCTFILE_EXECUTABLE)
  add_contents_copy(octave ${MEX_OCTAVE_DIR})
  # Every Octave module with its help, and nothing else (scripts/demo.sh).
  add_custom_target(octave_modules DEPENDS octave_contents)
endif()
if(Matlab_FOUND)
  add_contents_copy(matlab ${MEX_MATLAB_DIR})
endif()

# Links `target` as a module that Octave loads: only mexFunction exported,
# with the options the platform's linker has: on Windows a .def file and the
# host's import libraries (a DLL resolves every symbol when it is linked);
# Apple's ld an exported symbol, the host's symbols found at load time; ELF
# linkers (GNU ld, gold, lld) a version script, with -Bsymbolic binding the
# module's own symbols inside it.
include(CheckLinkerFlag)
set(MEX_EXPORTS_MAP ${MEX_SOURCE_DIR}/host/mex_exports.map)
if(NOT WIN32 AND NOT APPLE)
  check_linker_flag(CXX "LINKER:-Bsymbolic,--version-script=${MEX_EXPORTS_MAP}"
                    MEX_LINKER_HAS_VERSION_SCRIPT)
endif()
function(link_octave_module target)
  if(WIN32)
    target_sources(${target} PRIVATE ${MEX_SOURCE_DIR}/host/mex_exports.def)
    target_link_directories(${target} PRIVATE ${OCTAVE_LIBRARY_DIR})
    target_link_libraries(${target} PRIVATE ${OCTAVE_LIBRARIES})
  elseif(APPLE)
    target_link_options(${target} PRIVATE "LINKER:-undefined,dynamic_lookup"
                        "LINKER:-exported_symbol,_mexFunction")
  elseif(MEX_LINKER_HAS_VERSION_SCRIPT)
    target_link_options(${target} PRIVATE "LINKER:-Bsymbolic,--version-script=${MEX_EXPORTS_MAP}")
  endif()
endfunction()

# add_host_modules(NAME HELP help.m SOURCES src...)
function(add_host_modules name)
  cmake_parse_arguments(PARSE_ARGV 1 MODULE "" "HELP" "SOURCES")
  if(MKOCTFILE_EXECUTABLE)
    mex_build_sources(sources SOURCES ${MODULE_SOURCES})
    add_library(${name}_octave MODULE ${sources})
    target_include_directories(${name}_octave PRIVATE ${OCTAVE_INCLUDE_DIRS} ${MEX_MODULE_INCLUDES})
    set_target_properties(${name}_octave PROPERTIES
      OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mex"
      LIBRARY_OUTPUT_DIRECTORY ${MEX_OCTAVE_DIR})
    link_octave_module(${name}_octave)
    target_link_libraries(${name}_octave PRIVATE Threads::Threads)
    add_dependencies(octave_modules ${name}_octave)
    # Help text sits beside the module so that `help NAME` finds it.
    add_custom_command(TARGET ${name}_octave POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MEX_SOURCE_DIR}/${MODULE_HELP} ${MEX_OCTAVE_DIR}/${name}.m)
  endif()
  if(Matlab_FOUND)
    matlab_add_mex(NAME ${name}_matlab SRC ${MODULE_SOURCES} OUTPUT_NAME ${name})
    target_include_directories(${name}_matlab PRIVATE ${MEX_MODULE_INCLUDES})
    target_link_libraries(${name}_matlab Threads::Threads)
    # The generator expression keeps multi-configuration generators from adding
    # a per-configuration folder, so the help file below sits beside the module.
    set_target_properties(${name}_matlab PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY $<1:${MEX_MATLAB_DIR}>
      RUNTIME_OUTPUT_DIRECTORY $<1:${MEX_MATLAB_DIR}>)
    add_custom_command(TARGET ${name}_matlab POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MEX_SOURCE_DIR}/${MODULE_HELP} ${MEX_MATLAB_DIR}/${name}.m)
  endif()
endfunction()
