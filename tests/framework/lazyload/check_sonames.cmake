# A library of another version than the usual one: the name opened on first use follows the
# library file found (its SONAME), not a name fixed in advance. Builds two versions of a small
# shared library, each behind its development link, and reads the name for each.
include(${SOURCE_DIR}/cmake/sonames.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/zip.c "int zip_version(void) { return 1; }\n")
foreach(version 4 5)
  set(folder ${WORK_DIR}/v${version})
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND ${C_COMPILER} -shared -fPIC -Wl,-soname,libzip.so.${version}
      -o ${folder}/libzip.so.${version}.1.0 ${WORK_DIR}/zip.c RESULT_VARIABLE failed)
  if(NOT failed EQUAL 0)
    message(FATAL_ERROR "cannot build the version ${version} library")
  endif()
  file(CREATE_LINK libzip.so.${version}.1.0 ${folder}/libzip.so SYMBOLIC)
  # As pkg_check_modules leaves it for a module that links -lzip and -lm.
  set(FOUND_LINK_LIBRARIES /usr/lib/libm.so ${folder}/libzip.so)
  orvane_pkg_library_file(file FOUND zip)
  orvane_soname(soname ${file})
  if(NOT file STREQUAL "${folder}/libzip.so" OR NOT soname STREQUAL "libzip.so.${version}")
    message(FATAL_ERROR "version ${version}: found ${file} named ${soname}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
