# The file names of libraries that the program opens itself: each is the SONAME recorded in the
# library file that the build found, read at configure time, so that the program asks the
# dynamic loader for the very version it was compiled against.

# The SONAME of the shared library `library` (a path); a library without one stops the configure.
function(orvane_soname out library)
  if(NOT CMAKE_OBJDUMP)
    find_program(CMAKE_OBJDUMP objdump REQUIRED)
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library}
    OUTPUT_VARIABLE dump ERROR_VARIABLE problem RESULT_VARIABLE failed)
  if(NOT failed EQUAL 0 OR NOT dump MATCHES "\n[ \t]*SONAME[ \t]+([^ \t\r\n]+)")
    message(FATAL_ERROR "${library} names no SONAME: ${problem}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# The file of the library lib<name> among the files pkg-config found for the module `prefix` (the
# prefix given to pkg_check_modules).
function(orvane_pkg_library_file out prefix name)
  foreach(file IN LISTS ${prefix}_LINK_LIBRARIES)
    get_filename_component(base ${file} NAME)
    if(base MATCHES "^lib${name}\\.so")
      set(${out} ${file} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "pkg-config found no shared lib${name} for ${prefix}: ${${prefix}_LINK_LIBRARIES}")
endfunction()
