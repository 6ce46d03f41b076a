# Lays out the Octave package and packs it:
#   cmake -DMODULES_FILE=... -DOUTPUT_DIR=... -P make_package.cmake
# MODULES_FILE (written when the build is configured) sets SOURCE_DIR,
# PACKAGE_NAME and PACKAGE_VERSION; the modules and their files come from
# SOURCE_DIR/modules.txt. The sources keep their folders under src/; the
# headers of those folders come along. The stand-in host and its mex.h
# (host/include) stay out: the package builds against Octave's own.
cmake_minimum_required(VERSION 3.18)
include(${MODULES_FILE})
get_filename_component(package_source ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
include(${package_source}/../cmake/module_list.cmake)
read_module_list(${SOURCE_DIR}/modules.txt)
set(MODULES ${MEX_MODULES})
foreach(module IN LISTS MODULES)
  string(TOUPPER ${module} var)
  set(${module}_SOURCES ${${var}_SOURCES})
  set(${module}_HELP ${${var}_HELP})
endforeach()

set(package_dir_name ${PACKAGE_NAME}-${PACKAGE_VERSION})
set(stage ${OUTPUT_DIR}/package-stage)
set(root ${stage}/${package_dir_name})
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${root}/src)

set(files host/mex_exports.map)
set(module_dirs "")
foreach(module IN LISTS MODULES)
  list(APPEND files ${${module}_SOURCES} ${${module}_HELP})
  foreach(source IN LISTS ${module}_SOURCES)
    get_filename_component(dir ${source} DIRECTORY)
    list(APPEND module_dirs ${dir})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES module_dirs)
foreach(dir IN LISTS module_dirs)
  file(GLOB headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.inc)
  list(FILTER headers EXCLUDE REGEX "standin_host")
  list(APPEND files ${headers})
endforeach()
list(REMOVE_DUPLICATES files)
foreach(file IN LISTS files)
  get_filename_component(dir ${file} DIRECTORY)
  file(COPY ${SOURCE_DIR}/${file} DESTINATION ${root}/src/${dir})
endforeach()

# What the package's Makefile builds.
list(JOIN MODULES " " modules_text)
list(JOIN module_dirs " " dirs_text)
set(listing "# Written by make_package.cmake: the modules and their files.\n"
            "MODULES := ${modules_text}\n" "MODULE_DIRS := ${dirs_text}\n")
foreach(module IN LISTS MODULES)
  list(JOIN ${module}_SOURCES " " sources_text)
  list(APPEND listing "${module}_SOURCES := ${sources_text}\n" "${module}_HELP := ${${module}_HELP}\n")
endforeach()
list(JOIN listing "" listing)
file(WRITE ${root}/src/modules.mk "${listing}")

file(COPY ${package_source}/Makefile DESTINATION ${root}/src)
file(COPY ${package_source}/COPYING DESTINATION ${root})
string(TIMESTAMP PACKAGE_DATE "%Y-%m-%d" UTC)
configure_file(${package_source}/DESCRIPTION.in ${root}/DESCRIPTION @ONLY)

set(tarball ${OUTPUT_DIR}/${package_dir_name}.tar.gz)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${tarball} ${package_dir_name}
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not pack ${tarball}")
endif()
file(REMOVE_RECURSE ${stage})
message(STATUS "Octave package: ${tarball}")
