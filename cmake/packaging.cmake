# What cmake --install puts where, and in the Windows cross build the
# download that cpack -G ZIP makes of it. The Debian package is debian/'s,
# built by dpkg-buildpackage. Included by CMakeLists.txt, after the program
# and its message catalogs.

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
  # The Polish manual page, in UTF-8 with the byte order mark as CZYTAJ.txt.
  add_custom_command(OUTPUT renumber.pl.txt
    COMMAND ${GROFF_PROGRAM} -k -man -rwindows=1 -Tutf8 -P-cbou ${PROJECT_SOURCE_DIR}/renumber.pl.1 > manual.pl.txt
    COMMAND ${CMAKE_COMMAND} -DIN=manual.pl.txt -DOUT=renumber.pl.txt -DBOM=1
            -P ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
    DEPENDS renumber.pl.1 cmake/windows_text.cmake VERBATIM)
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
  add_custom_target(windows_texts ALL DEPENDS renumber.txt renumber.pl.txt README.txt CZYTAJ.txt
                                              LICENSE.txt)
  install(TARGETS renumber RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/CZYTAJ.txt
                ${CMAKE_BINARY_DIR}/LICENSE.txt ${CMAKE_BINARY_DIR}/renumber.txt
                ${CMAKE_BINARY_DIR}/renumber.pl.txt DESTINATION .)
else()
  # Manual page and changelog compressed as Debian wants them: gzip -9n, so
  # that the same sources give the same bytes. The changelog and copyright
  # are the Debian package's, whose version is the project's.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  file(STRINGS debian/changelog changelog_top LIMIT_COUNT 1)
  if(NOT changelog_top MATCHES "^renumber \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "debian/changelog begins with another version than ${PROJECT_VERSION}: ${changelog_top}")
  endif()
  configure_file(debian/copyright copyright COPYONLY)
  add_custom_command(OUTPUT renumber.1.gz
    COMMAND ${GZIP_PROGRAM} -9n -c ${PROJECT_SOURCE_DIR}/renumber.1 > renumber.1.gz
    DEPENDS renumber.1 VERBATIM)
  add_custom_command(OUTPUT changelog.gz
    COMMAND ${GZIP_PROGRAM} -9n -c ${PROJECT_SOURCE_DIR}/debian/changelog > changelog.gz
    DEPENDS debian/changelog VERBATIM)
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
endif()

# In the Windows cross build, cpack -G ZIP makes the download.
if(WIN32)
  set(CPACK_PACKAGE_NAME renumber)
  set(CPACK_PACKAGE_VENDOR "The renumber authors")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "rename a run of 999 frame files from four-digit to three-digit numbers")
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  include(CPack)
endif()
