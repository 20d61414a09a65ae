# KORVUN.EXE: the runtime, the player and the driver built for real-mode DOS
# against the DOS machine interface in dos/, linked into one .EXE in the small
# model (dos/exe.ld: the code in a segment of its own, the data, the records
# and the stacks in another). Built with the rest of the build (target
# korvun_exe, in ALL); the linker script refuses a build whose code, or whose
# data and stacks, do not fit their 64 KiB segment, and program_file.py writes
# the file with its header and prints the size of each segment. Also the
# DOSBox tests' helpers (dos/tools/), each a .COM (dos/com.ld): SCRDUMP.COM,
# KEYS.COM, MEMDUMP.COM, WAIT.COM, ESCAT.COM and TONE.COM.
#
# Clang from Debian, as in the 16-bit check (tools/real_mode): -m16 for the
# 386, freestanding, against the check's stand-in headers. Besides the
# check's flags, the build asks for small code: -Oz, no frame pointer,
# arguments in registers (-mregparm=3) and small structs returned in them
# (-freg-struct-return), and unused functions dropped at the link. The C++
# is optimised at the link as a whole (-flto): the machine interface's
# routines here are a few instructions each (a port access, a far peek), and
# called across files they cost more than they do; inlined, the timer's and
# the chip's hot paths (the tick, each chip write's 76 settling reads) run in
# a fraction of the instructions, and the code is smaller.

find_program(KORVUN_DOS_CLANG clang++)
find_program(KORVUN_DOS_LD ld.lld)
find_program(KORVUN_DOS_OBJCOPY llvm-objcopy)
find_program(KORVUN_DOS_NM llvm-nm)
find_package(Python3 COMPONENTS Interpreter)

set(_dos_missing "")
foreach(tool KORVUN_DOS_CLANG KORVUN_DOS_LD KORVUN_DOS_OBJCOPY KORVUN_DOS_NM Python3_EXECUTABLE)
  if(NOT ${tool})
    list(APPEND _dos_missing ${tool})
  endif()
endforeach()
if(_dos_missing)
  message(WARNING "KORVUN.EXE is not built: not found: ${_dos_missing} (install the packages in scripts/packages.txt)")
  return()
endif()

set(_dos_src ${PROJECT_SOURCE_DIR}/dos)
set(_dos_out ${CMAKE_BINARY_DIR}/dos)
set(KORVUN_EXE ${_dos_out}/KORVUN.EXE)
set(KORVUN_DOS_TOOLS_DIR ${_dos_out})

set(KORVUN_DOS_FLAGS
  --target=i386-unknown-none -m16 -march=i386 -std=c++20
  -ffreestanding -fno-pic -fno-exceptions -fno-rtti
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -fcf-protection=none
  -nostdinc -isystem ${PROJECT_SOURCE_DIR}/tools/real_mode/include -I${PROJECT_SOURCE_DIR}
  -Oz -fomit-frame-pointer -mregparm=3 -freg-struct-return -ffunction-sections -fdata-sections -flto
  -Wall -Wextra -Wno-unused-parameter)
set(KORVUN_DOS_ASM_FLAGS --target=i386-unknown-none -m16 -march=i386 -I${PROJECT_SOURCE_DIR})

# Compiles `src` (under the source root) into <out>/obj/<src>.o, appended to
# the list `objects`.
function(korvun_dos_object objects src)
  set(obj ${_dos_out}/obj/${src}.o)
  get_filename_component(obj_dir ${obj} DIRECTORY)
  file(MAKE_DIRECTORY ${obj_dir})
  if(src MATCHES "\\.S$")
    set(flags ${KORVUN_DOS_ASM_FLAGS})
  else()
    set(flags ${KORVUN_DOS_FLAGS})
  endif()
  add_custom_command(OUTPUT ${obj}
    COMMAND ${KORVUN_DOS_CLANG} ${flags} -MD -MF ${obj}.d -c ${PROJECT_SOURCE_DIR}/${src} -o ${obj}
    DEPENDS ${PROJECT_SOURCE_DIR}/${src}
    DEPFILE ${obj}.d
    COMMENT "DOS: ${src}"
    VERBATIM)
  set(${objects} ${${objects}} ${obj} PARENT_SCOPE)
endfunction()

# Links `objects` by the linker script `layout` into <out>/<name> (an ELF
# image and its map beside it, its flat image, then the DOS file). The two
# segments of an .EXE overlap in offsets, which the linker's check of
# overlapping sections would refuse.
function(korvun_dos_program target name layout)
  set(elf ${_dos_out}/${name}.elf)
  set(file ${_dos_out}/${name})
  add_custom_command(OUTPUT ${file}
    COMMAND ${KORVUN_DOS_LD} -T ${_dos_src}/${layout} --no-check-sections --gc-sections -Map=${elf}.map
      -o ${elf} ${ARGN}
    COMMAND ${KORVUN_DOS_OBJCOPY} -O binary ${elf} ${elf}.bin
    COMMAND ${Python3_EXECUTABLE} ${_dos_src}/program_file.py --nm ${KORVUN_DOS_NM} ${elf} ${elf}.bin ${file}
    DEPENDS ${ARGN} ${_dos_src}/${layout} ${_dos_src}/program_file.py
    COMMENT "DOS: linking ${name}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${file})
endfunction()

file(GLOB_RECURSE _dos_system_sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/runtime/*.cpp
  ${PROJECT_SOURCE_DIR}/player/*.cpp
  ${PROJECT_SOURCE_DIR}/driver/*.cpp)
file(GLOB _dos_machine_sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
  ${_dos_src}/*.cpp ${_dos_src}/*.S)
set(KORVUN_DOS_OBJECTS "")
foreach(src ${_dos_machine_sources} ${_dos_system_sources})
  korvun_dos_object(KORVUN_DOS_OBJECTS ${src})
endforeach()
korvun_dos_program(korvun_exe KORVUN.EXE exe.ld ${KORVUN_DOS_OBJECTS})

# The check of the 16-bit objects (tools/real_mode/check_objects.py) on the
# .EXE's own: with the DOS layer in, nothing is left undefined, and no
# instruction newer than the 386 is in the code the linker makes of them,
# its assembly included.
# The start-up is left out: it names the linker script's symbols.
find_program(KORVUN_DOS_OBJDUMP llvm-objdump)
find_program(KORVUN_DOS_CXXFILT llvm-cxxfilt)
# Neither these tests nor the DOSBox ones below run in the sanitizer and fuzz
# builds: what they check does not change there.
set(_dos_testing OFF)
if(BUILD_TESTING AND NOT KORVUN_SANITIZE AND NOT KORVUN_FUZZ)
  set(_dos_testing ON)
endif()
if(_dos_testing AND KORVUN_DOS_OBJDUMP AND KORVUN_DOS_CXXFILT)
  set(_dos_checked ${KORVUN_DOS_OBJECTS})
  list(FILTER _dos_checked EXCLUDE REGEX "/start\\.S\\.o$")
  add_test(NAME dos.objects
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/real_mode/check_objects.py
      --source-root ${PROJECT_SOURCE_DIR} --object-root ${_dos_out}/obj --interface driver/core/machine.h
      --ld ${KORVUN_DOS_LD} --nm ${KORVUN_DOS_NM} --objdump ${KORVUN_DOS_OBJDUMP} --cxxfilt ${KORVUN_DOS_CXXFILT}
      ${_dos_checked} --clang ${KORVUN_DOS_CLANG} ${KORVUN_DOS_FLAGS})
endif()

foreach(tool scrdump keys memdump wait escat tone)
  set(one "")
  korvun_dos_object(one dos/tools/${tool}.S)
  string(TOUPPER ${tool} upper)
  korvun_dos_program(korvun_dos_${tool} ${upper}.COM com.ld ${one})
endforeach()

# The DOSBox tests (tests/dos/): their own executable, so that they can take
# longer than the other tests and name the DOS build's folder. Each runs
# DOSBox on a fresh drive C: and compares with the emulated PC (korvun and
# the test support), so they need everything else built. Skipped, with the
# reason, when DOSBox is not installed.
if(_dos_testing AND TARGET korvun_cli)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB _dos_test_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/dos/*.cpp)
  file(GLOB _dos_test_support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
  add_executable(korvun_dos_tests ${_dos_test_sources} ${_dos_test_support})
  target_include_directories(korvun_dos_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(korvun_dos_tests PRIVATE korvun_cli GTest::gtest GTest::gtest_main)
  target_compile_definitions(korvun_dos_tests PRIVATE
    KORVUN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KORVUN_BINARY="$<TARGET_FILE:korvun>"
    KORVUN_CORPUS_DIR="${PROJECT_SOURCE_DIR}/../shared/corpus"
    KORVUN_DOS_DIR="${_dos_out}")
  # The speaker's handler written for the 386 is run, its bytes in
  # KORVUN.EXE, by an x86 emulator on the emulated PC (speaker_fast_path_tests.cpp).
  find_path(KORVUN_X86EMU_INCLUDE x86emu.h)
  find_library(KORVUN_X86EMU_LIBRARY x86emu)
  if(KORVUN_X86EMU_INCLUDE AND KORVUN_X86EMU_LIBRARY)
    target_include_directories(korvun_dos_tests PRIVATE ${KORVUN_X86EMU_INCLUDE})
    target_link_libraries(korvun_dos_tests PRIVATE ${KORVUN_X86EMU_LIBRARY})
    target_compile_definitions(korvun_dos_tests PRIVATE KORVUN_HAVE_X86EMU=1)
  else()
    message(WARNING "libx86emu not found: dos.SpeakerFastPath is skipped (install the packages in scripts/packages.txt)")
    target_compile_definitions(korvun_dos_tests PRIVATE KORVUN_HAVE_X86EMU=0)
  endif()
  add_dependencies(korvun_dos_tests korvun korvun_exe korvun_dos_scrdump korvun_dos_keys korvun_dos_memdump korvun_dos_wait
    korvun_dos_escat korvun_dos_tone)
  # The tests that time the sound run alone: DOSBox's emulated time is the
  # wall clock's, and a machine busy with other tests makes it fall behind
  # and its mixer stretch the sound. The screen tests run beside the rest.
  gtest_discover_tests(korvun_dos_tests TEST_PREFIX "dosbox." DISCOVERY_TIMEOUT 60
    TEST_FILTER "DosBox.Plays*"
    PROPERTIES TIMEOUT 300 LABELS dosbox RUN_SERIAL TRUE)
  gtest_discover_tests(korvun_dos_tests TEST_PREFIX "dosbox." DISCOVERY_TIMEOUT 60
    TEST_FILTER "DosBox.*:-DosBox.Plays*"
    PROPERTIES TIMEOUT 300 LABELS dosbox)
  # Not DOSBox's: KORVUN.EXE's own bytes on the emulated PC, with the rest of
  # the suite.
  gtest_discover_tests(korvun_dos_tests TEST_PREFIX "dos." DISCOVERY_TIMEOUT 60
    TEST_FILTER "SpeakerFastPath.*")
endif()
