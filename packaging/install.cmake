# Installation and the Debian package.
#
#   cmake --install build [--prefix DIR]   korvun in bin/, its manual page in
#                                          share/man/man1/, the examples in
#                                          share/korvun/examples/
#   scripts/package                        build/korvun_VERSION_ARCH.deb
#
# The package's run-time dependencies are found by dpkg-shlibdeps from the
# libraries the binary links, plus the ones it opens by name at run time.

include(GNUInstallDirs)

install(TARGETS korvun RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/korvun.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/korvun/examples
        FILES_MATCHING PATTERN "*.MID" PATTERN "*.CMF" PATTERN "*.VOC" PATTERN "*.WAV" PATTERN "*.IBK"
        PATTERN "*.txt")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "korvun developers <korvun@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player for DOS-era MID, CMF, VOC and WAV files on an emulated Sound Blaster")
set(CPACK_PACKAGE_DESCRIPTION
    "korvun plays Standard MIDI, Creative Music Format, Creative Voice and RIFF WAVE files, with IBK and SBI instrument banks, the way a DOS PC with a Sound Blaster played them: the DOS player and its sound driver run on an emulated PC with an OPL2, a Sound Blaster Pro and the PC speaker.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# What korvun opens by name rather than links: the General MIDI SoundFont the
# MPU-401's synthesiser loads by default.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "timgm6mb-soundfont")
include(CPack)
