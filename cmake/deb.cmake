# The .deb's layout and control fields, for CPack's DEB generator (./dev release): the man page
# compressed, the docs with a Debian copyright file, dependencies from dpkg-shlibdeps.
find_program(GZIP gzip REQUIRED)
set(MINUETA_DEB_MAINTAINER "the minueta authors <minueta@example.org>" CACHE STRING
  "The .deb's Maintainer field")
set(CPACK_PACKAGE_CONTACT ${MINUETA_DEB_MAINTAINER})
set(deb_dir ${CMAKE_CURRENT_BINARY_DIR}/deb)
file(MAKE_DIRECTORY ${deb_dir})
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^MIT License\n\n" "" license "${license}")
string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
string(REGEX REPLACE "\n" "\n " license "${license}")
string(REGEX REPLACE "\n $" "\n" license "${license}")
file(WRITE ${deb_dir}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: minueta\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 the minueta authors\n"
  "License: Expat\n"
  " ${license}")
# A native package's changelog, dated as the release is (SOURCE_DATE_EPOCH, the commit's time).
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${deb_dir}/changelog
  "minueta (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- ${CPACK_PACKAGE_CONTACT}  ${changelog_date}\n")
# gzip -n: no name and no time in the header, so two builds give the same bytes.
file(MAKE_DIRECTORY ${deb_dir}/ja)
add_custom_command(OUTPUT ${deb_dir}/minueta.1.gz ${deb_dir}/ja/minueta.1.gz ${deb_dir}/changelog.gz
  COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/docs/minueta.1 > ${deb_dir}/minueta.1.gz
  COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/docs/ja/minueta.1 > ${deb_dir}/ja/minueta.1.gz
  COMMAND ${GZIP} -9n -c ${deb_dir}/changelog > ${deb_dir}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/minueta.1 ${PROJECT_SOURCE_DIR}/docs/ja/minueta.1
    ${deb_dir}/changelog)
add_custom_target(minueta_deb_files ALL DEPENDS ${deb_dir}/minueta.1.gz ${deb_dir}/ja/minueta.1.gz
  ${deb_dir}/changelog.gz)
install(FILES ${deb_dir}/minueta.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${deb_dir}/ja/minueta.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)
install(FILES ${SHIPPED_README} ${SHIPPED_README_JA} ${deb_dir}/copyright ${deb_dir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME minueta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "view and change a PC-98 game's save, as its utility did")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "minueta re-creates ver1.1 of the MS-DOS save-file utility of a PC-98\n"
  "simulation game in today's terminals. It shows and changes the game year,\n"
  "month and week and the money held in the save file cntl.sv, in a folder or\n"
  "inside the game's floppy image (raw, .fdi, .d88, .nfd), on the original's\n"
  "Japanese text screen, and carries every other byte of the save through\n"
  "unchanged.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
