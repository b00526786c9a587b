# Installs the build into a fresh prefix and checks the desktop layout: the program, the
# .desktop file named after the identifier, theme icons, the resources folder and the
# installation marker.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
foreach(expected
    bin/orvane-chat
    share/applications/${IDENTIFIER}.desktop
    share/icons/hicolor/16x16/apps/${IDENTIFIER}.png
    share/icons/hicolor/48x48/apps/${IDENTIFIER}.png
    share/icons/hicolor/256x256/apps/${IDENTIFIER}.png
    share/orvane-chat/resources/alternates/ink.png
    share/orvane-chat/resources/alternates/mist.png
    share/${IDENTIFIER}/installation)
  if(NOT EXISTS ${PREFIX}/${expected})
    message(FATAL_ERROR "not installed: ${expected}")
  endif()
endforeach()
file(READ ${PREFIX}/share/applications/${IDENTIFIER}.desktop entry)
foreach(line "MimeType=x-scheme-handler/orvane-chat;" "Exec=${PREFIX}/bin/orvane-chat %u")
  string(FIND "${entry}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the .desktop file lacks ${line}")
  endif()
endforeach()
# The installation marker names the program and its version, so self-update recognises the tree.
file(READ ${PREFIX}/share/${IDENTIFIER}/installation marker)
foreach(line "identifier=${IDENTIFIER}\n" "version=${VERSION}\n")
  string(FIND "${marker}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the installation marker lacks ${line}")
  endif()
endforeach()
execute_process(COMMAND desktop-file-validate ${PREFIX}/share/applications/${IDENTIFIER}.desktop
  RESULT_VARIABLE valid)
if(NOT valid EQUAL 0)
  message(FATAL_ERROR "desktop-file-validate refused the .desktop file")
endif()
file(REMOVE_RECURSE ${PREFIX})
