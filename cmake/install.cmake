# What `cmake --install` puts in place and `cpack -G DEB` packs: the four programs (kel_program),
# their manual pages, the documentation and the example units.

# Manual pages go in compressed, as Debian keeps them; gzip -n leaves no time stamp in them, so
# the package is the same from one build to the next.
find_program(KEL_GZIP gzip REQUIRED)
set(kel_man_pages kelvane.1 kelsub.1 kelmod.1 kelinst.1 kelvane.5)
set(kel_man_outputs)
foreach(page ${kel_man_pages})
  set(src ${PROJECT_SOURCE_DIR}/man/${page})
  set(out ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${src} ${CMAKE_BINARY_DIR}/man/${page}
    COMMAND ${KEL_GZIP} -9 -n -f ${CMAKE_BINARY_DIR}/man/${page}
    DEPENDS ${src} VERBATIM)
  list(APPEND kel_man_outputs ${out})
  get_filename_component(ext ${page} LAST_EXT)
  string(SUBSTRING ${ext} 1 -1 section)
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${kel_man_outputs})

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/examples)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvane developers")
set(CPACK_PACKAGE_CONTACT "Kelvane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "points system for the doors of a multi-node TriBBS board")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kelvane developers")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "points system for the doors of a multi-node TriBBS board
 Callers earn points by posting messages and uploading files and lose points
 by downloading; a door put under Kelvane costs a fixed number of points each
 time a caller enters it. Four programs share one points ledger: kelvane, the
 points controller door; kelsub, the subscription door; kelmod, the points
 modifier; kelinst, the installer. They run on a small emulated PC wired to
 the host's serial ports, pseudo-terminals, sockets and files.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
