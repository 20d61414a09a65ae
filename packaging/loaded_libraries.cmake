# The libraries korvun opens at run time instead of linking them
# (pc/shared_library.h): FluidSynth, SDL2 and ALSA. Each is found with
# pkg-config like the linked ones, for its headers, its SONAME (what the
# loader opens) and the Debian package that holds it (what korvun's package
# depends on, since dpkg-shlibdeps sees only linked libraries).
#
#   korvun_loaded_library(PREFIX NAME FALLBACK)
#     PREFIX    the pkg_check_modules prefix (SDL2 for PkgConfig::SDL2)
#     NAME      the library's file name without lib and .so (SDL2)
#     FALLBACK  the SONAME to open if the library's file gives none
#   sets PREFIX_SONAME, PREFIX_DEB_PACKAGE and the target
#   korvun_PREFIX_headers (the module's include folders and flags, no link).

# dlopen is in glibc's libc from 2.34 on; an older one needs libdl.
include(CheckCXXSymbolExists)
check_cxx_symbol_exists(dlopen dlfcn.h KORVUN_DLOPEN_IN_LIBC)
if(KORVUN_DLOPEN_IN_LIBC)
  set(KORVUN_DL_LIBS "")
else()
  set(KORVUN_DL_LIBS ${CMAKE_DL_LIBS})
endif()

function(korvun_loaded_library prefix name fallback)
  set(file "")
  foreach(lib IN LISTS ${prefix}_LINK_LIBRARIES)
    get_filename_component(base "${lib}" NAME)
    if(base MATCHES "^lib${name}\\.so")
      set(file "${lib}")
      break()
    endif()
  endforeach()

  # The SONAME, as the dynamic section of the library's file names it.
  set(soname "")
  if(file AND CMAKE_OBJDUMP)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${file}" OUTPUT_VARIABLE dump ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND dump MATCHES "\n *SONAME +([^ \n]+)")
      set(soname "${CMAKE_MATCH_1}")
    endif()
  endif()
  if(NOT soname)
    message(WARNING "cannot read the SONAME of lib${name} ('${file}'): korvun will open ${fallback}")
    set(soname "${fallback}")
  endif()

  # The package that holds it on this system, else the name Debian's policy
  # gives a library package: the SONAME's name, lower case, then its
  # version (after a hyphen when the name ends in a digit).
  set(package "")
  find_program(KORVUN_DPKG_QUERY dpkg-query)
  if(file AND KORVUN_DPKG_QUERY)
    get_filename_component(dir "${file}" DIRECTORY)
    file(REAL_PATH "${dir}/${soname}" resolved)
    foreach(candidate "${dir}/${soname}" "${resolved}")
      execute_process(COMMAND ${KORVUN_DPKG_QUERY} -S "${candidate}" OUTPUT_VARIABLE owner ERROR_QUIET
                      RESULT_VARIABLE failed)
      if(NOT failed AND owner MATCHES "^([^:,\n]+)")
        set(package "${CMAKE_MATCH_1}")
        break()
      endif()
    endforeach()
  endif()
  if(NOT package AND soname MATCHES "^(.+)\\.so\\.([^/]+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" stem)
    if(stem MATCHES "[0-9]$")
      set(package "${stem}-${CMAKE_MATCH_2}")
    else()
      set(package "${stem}${CMAKE_MATCH_2}")
    endif()
  endif()

  add_library(korvun_${prefix}_headers INTERFACE)
  target_include_directories(korvun_${prefix}_headers INTERFACE ${${prefix}_INCLUDE_DIRS})
  target_compile_options(korvun_${prefix}_headers INTERFACE ${${prefix}_CFLAGS_OTHER})
  target_link_libraries(korvun_${prefix}_headers INTERFACE ${KORVUN_DL_LIBS})

  message(STATUS "lib${name} is loaded when first used: ${soname} (Debian package ${package})")
  set(${prefix}_SONAME "${soname}" PARENT_SCOPE)
  set(${prefix}_DEB_PACKAGE "${package}" PARENT_SCOPE)
endfunction()
