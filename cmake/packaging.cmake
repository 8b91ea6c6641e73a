# What cmake --install puts where, and the packages cpack makes of it: in the
# build folder, cpack -G DEB makes the Debian package, and in the Windows
# cross build cpack -G ZIP makes the download. Included by CMakeLists.txt,
# after the program and its message catalogs.

if(WIN32)
  # The Windows download: the program and its documents side by side, the
  # manual page as plain text.
  find_program(GROFF_PROGRAM groff)
  if(NOT GROFF_PROGRAM)
    message(FATAL_ERROR "The Windows download needs groff for its manual page (Debian package groff-base)")
  endif()
  # The README and the manual page as plain ASCII text with CR LF line ends.
  add_custom_command(OUTPUT renumber.txt
    COMMAND ${GROFF_PROGRAM} -man -rwindows=1 -Tascii -P-cbou ${PROJECT_SOURCE_DIR}/renumber.1 > manual.txt
    COMMAND ${CMAKE_COMMAND} -DIN=manual.txt -DOUT=renumber.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
    DEPENDS renumber.1 cmake/windows_text.cmake VERBATIM)
  # The quick start for Windows, not the developers' README.
  add_custom_command(OUTPUT README.txt
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
            -DOUT=README.txt -P ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
    DEPENDS packaging/windows/README.txt cmake/windows_text.cmake VERBATIM)
  # Its Polish translation, beside it.
  add_custom_command(OUTPUT CZYTAJ.txt
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/packaging/windows/CZYTAJ.txt
            -DOUT=CZYTAJ.txt -DBOM=1 -P ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
    DEPENDS packaging/windows/CZYTAJ.txt cmake/windows_text.cmake VERBATIM)
  add_custom_command(OUTPUT LICENSE.txt
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/LICENSE -DOUT=LICENSE.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
    DEPENDS LICENSE cmake/windows_text.cmake VERBATIM)
  add_custom_target(windows_texts ALL DEPENDS renumber.txt README.txt CZYTAJ.txt LICENSE.txt)
  install(TARGETS renumber RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/CZYTAJ.txt
                ${CMAKE_BINARY_DIR}/LICENSE.txt ${CMAKE_BINARY_DIR}/renumber.txt DESTINATION .)
else()
  # Manual page and changelog compressed as Debian wants them: gzip -9n, so
  # that the same sources give the same bytes.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(RENUMBER_MAINTAINER "The renumber authors <renumber@example.org>"
      CACHE STRING "The maintainer named in the Debian package and its changelog")
  configure_file(packaging/changelog changelog @ONLY)
  configure_file(packaging/copyright copyright @ONLY)
  add_custom_command(OUTPUT renumber.1.gz
    COMMAND ${GZIP_PROGRAM} -9n -c ${PROJECT_SOURCE_DIR}/renumber.1 > renumber.1.gz
    DEPENDS renumber.1 VERBATIM)
  add_custom_command(OUTPUT changelog.gz
    COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_BINARY_DIR}/changelog > changelog.gz
    DEPENDS ${CMAKE_BINARY_DIR}/changelog VERBATIM)
  add_custom_target(compressed_documents ALL DEPENDS renumber.1.gz changelog.gz)
  add_custom_command(OUTPUT renumber.pl.1.gz
    COMMAND ${GZIP_PROGRAM} -9n -c ${PROJECT_SOURCE_DIR}/renumber.pl.1 > renumber.pl.1.gz
    DEPENDS renumber.pl.1 VERBATIM)
  add_custom_target(translated_manual_pages ALL DEPENDS renumber.pl.1.gz)
  install(TARGETS renumber RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/renumber.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/renumber.pl.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/pl/man1
          RENAME renumber.1.gz)
  foreach(language IN LISTS catalog_languages)
    install(FILES ${CMAKE_BINARY_DIR}/locale/${language}/LC_MESSAGES/renumber.mo
            DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
  endforeach()
  install(FILES packaging/bash-completion/renumber
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${CMAKE_BINARY_DIR}/copyright ${CMAKE_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # What a strip for a Debian package removes beyond the symbols.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/renumber\")
  endif()")
endif()

# cpack -G DEB (in the build directory) makes the Debian package; in the
# Windows cross build, cpack -G ZIP makes the download.
set(CPACK_PACKAGE_NAME renumber)
set(CPACK_PACKAGE_VENDOR "The renumber authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "rename a run of 999 frame files from four-digit to three-digit numbers")
set(CPACK_PACKAGE_DESCRIPTION
    "renumber renames 999 consecutive frame files of the working directory
from the four-digit naming (ramka1000.bin) to the three-digit naming
(ramka000.bin), never replacing an existing file, and writes an exact
transcript of every frame. It waits for a key before it renames and again
at the end.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT WIN32)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGE_CONTACT "${RENUMBER_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RENUMBER_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_STRIP_FILES ON)
endif()
include(CPack)
