# Installation and the Debian package.
#
#   cmake --install build [--prefix DIR]   korvun in bin/, its manual page in
#                                          share/man/man1/, the examples in
#                                          share/korvun/examples/; the library
#                                          API's header in include/korvun/, its
#                                          archive, pkg-config file and CMake
#                                          package in lib/
#   scripts/package                        build/korvun_VERSION_ARCH.deb
#
# The package's run-time dependencies are found by dpkg-shlibdeps from the
# libraries the binary links, plus the ones it opens by name at run time
# (packaging/loaded_libraries.cmake).

include(GNUInstallDirs)

install(TARGETS korvun RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/korvun.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/korvun/examples
        FILES_MATCHING PATTERN "*.MID" PATTERN "*.CMF" PATTERN "*.VOC" PATTERN "*.WAV" PATTERN "*.IBK"
        PATTERN "*.txt" PATTERN "*.req" PATTERN "*.cpp")

# The library API as one archive: korvun_api and every library under it (the
# host's machine binding and audio, the system's code, the emulated PC), so
# that an outside program links -lkorvun-api and the Debian libraries that
# korvun-api.pc requires.
set(korvun_api_archive ${CMAKE_BINARY_DIR}/libkorvun-api.a)
set(korvun_api_parts korvun_api korvun_host korvun_audio korvun_system korvun_pc)
set(korvun_api_mri "create ${korvun_api_archive}\n")
foreach(part ${korvun_api_parts})
  string(APPEND korvun_api_mri "addlib $<TARGET_FILE:${part}>\n")
endforeach()
string(APPEND korvun_api_mri "save\nend\n")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/korvun-api.mri CONTENT "${korvun_api_mri}")
add_custom_command(OUTPUT ${korvun_api_archive}
                   COMMAND ${CMAKE_COMMAND} -E rm -f ${korvun_api_archive}
                   COMMAND sh -c "${CMAKE_AR} -M < ${CMAKE_BINARY_DIR}/korvun-api.mri"
                   # Without the debugging sections: a tenth of the size.
                   COMMAND ${CMAKE_STRIP} --strip-debug ${korvun_api_archive}
                   DEPENDS ${korvun_api_parts} ${CMAKE_BINARY_DIR}/korvun-api.mri
                   COMMENT "Bundling the library API into libkorvun-api.a" VERBATIM)
add_custom_target(korvun_api_archive ALL DEPENDS ${korvun_api_archive})
# The libraries loaded when first used are not linked; the loader is in libc
# (or libdl, on an older glibc).
set(KORVUN_API_DL_FLAG "")
set(KORVUN_API_LINK_LIBRARIES PkgConfig::KORVUN_API_DEPS)
foreach(lib ${KORVUN_DL_LIBS})
  string(APPEND KORVUN_API_DL_FLAG " -l${lib}")
  list(APPEND KORVUN_API_LINK_LIBRARIES ${lib})
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/packaging/korvun-api.pc.in ${CMAKE_BINARY_DIR}/korvun-api.pc @ONLY)

install(FILES ${PROJECT_SOURCE_DIR}/include/korvun/korvun.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvun)
install(FILES ${korvun_api_archive} DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_BINARY_DIR}/korvun-api.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# And for CMake: find_package(korvun) gives the target korvun::api.
include(CMakePackageConfigHelpers)
configure_file(${PROJECT_SOURCE_DIR}/packaging/korvunConfig.cmake.in ${CMAKE_BINARY_DIR}/korvunConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/korvunConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/korvunConfig.cmake ${CMAKE_BINARY_DIR}/korvunConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/korvun)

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
# MPU-401's synthesiser loads by default, and the libraries loaded when first
# used, which dpkg-shlibdeps does not see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "timgm6mb-soundfont, ${FLUIDSYNTH_DEB_PACKAGE}, ${SDL2_DEB_PACKAGE}, ${ALSA_DEB_PACKAGE}")
include(CPack)
