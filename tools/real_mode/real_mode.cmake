# The 16-bit real-mode compile check. Every source under runtime/, player/ and
# driver/ is compiled by clang for the 386 in real mode, as the DOS build
# compiles it, and check_objects.py checks the objects: nothing undefined but
# the machine interface and the compiler's memory routines, no static object
# that needs start-up code, no instruction newer than the 386, and the size.
#
# Two tests, so that a fault says which kind it is:
#   real_mode.compile  builds the objects (target korvun_real_mode; a failure
#                      is the compiler's own message with file and line);
#   real_mode.check    checks them.
# The objects are not part of the default build: a source that does not build
# for the 16-bit target fails these tests, not the build of everything else.
# real_mode.refuses.* give the checker objects with planted faults
# (tests/real_mode/faults.cpp) and pass only if it refuses each.

find_program(KORVUN_RM_CLANG clang++)
find_program(KORVUN_RM_LD ld.lld)
find_program(KORVUN_RM_NM llvm-nm)
find_program(KORVUN_RM_OBJDUMP llvm-objdump)
find_program(KORVUN_RM_CXXFILT llvm-cxxfilt)
find_package(Python3 COMPONENTS Interpreter)

set(_rm_missing "")
foreach(tool KORVUN_RM_CLANG KORVUN_RM_LD KORVUN_RM_NM KORVUN_RM_OBJDUMP KORVUN_RM_CXXFILT Python3_EXECUTABLE)
  if(NOT ${tool})
    list(APPEND _rm_missing ${tool})
  endif()
endforeach()
if(_rm_missing)
  # Not skipped in silence: the check that was not run fails and says why.
  add_test(NAME real_mode.compile COMMAND ${CMAKE_COMMAND} -E echo
    "real-mode check: not found: ${_rm_missing}; install the packages in scripts/packages.txt")
  set_tests_properties(real_mode.compile PROPERTIES FAIL_REGULAR_EXPRESSION "not found")
  return()
endif()

set(_rm_dir ${PROJECT_SOURCE_DIR}/tools/real_mode)
set(_rm_out ${CMAKE_BINARY_DIR}/real_mode)
# The triple is explicit so that the compile does not depend on the host's
# default target; -m16 makes it i386-unknown-none-code16.
set(KORVUN_RM_FLAGS
  --target=i386-unknown-none -m16 -march=i386 -Os -std=c++20
  -ffreestanding -fno-pic -fno-exceptions -fno-rtti
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -fcf-protection=none
  -nostdinc -isystem ${_rm_dir}/include -I${PROJECT_SOURCE_DIR}
  -Wall -Wextra -Wno-unused-parameter)

# Compiles `src` (under the source root) into <out>/<name>.o; the object's
# path is appended to the list `objects`.
function(korvun_real_mode_object objects src name)
  set(obj ${_rm_out}/${name}.o)
  get_filename_component(obj_dir ${obj} DIRECTORY)
  file(MAKE_DIRECTORY ${obj_dir})
  add_custom_command(OUTPUT ${obj}
    COMMAND ${KORVUN_RM_CLANG} ${KORVUN_RM_FLAGS} ${ARGN} -MD -MF ${obj}.d -c ${PROJECT_SOURCE_DIR}/${src} -o ${obj}
    DEPENDS ${PROJECT_SOURCE_DIR}/${src}
    DEPFILE ${obj}.d
    COMMENT "16-bit real mode: ${name}"
    VERBATIM)
  set(${objects} ${${objects}} ${obj} PARENT_SCOPE)
endfunction()

set(_rm_check ${Python3_EXECUTABLE} ${_rm_dir}/check_objects.py
  --source-root ${PROJECT_SOURCE_DIR}
  --interface driver/core/machine.h
  --ld ${KORVUN_RM_LD} --nm ${KORVUN_RM_NM} --objdump ${KORVUN_RM_OBJDUMP} --cxxfilt ${KORVUN_RM_CXXFILT})

# The system's own code.
file(GLOB_RECURSE _rm_sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/runtime/*.cpp
  ${PROJECT_SOURCE_DIR}/player/*.cpp
  ${PROJECT_SOURCE_DIR}/driver/*.cpp)
set(_rm_objects "")
foreach(src ${_rm_sources})
  korvun_real_mode_object(_rm_objects ${src} system/${src})
endforeach()
add_custom_target(korvun_real_mode DEPENDS ${_rm_objects})

add_test(NAME real_mode.compile
  COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target korvun_real_mode)
set_tests_properties(real_mode.compile PROPERTIES FIXTURES_SETUP korvun_real_mode)
add_test(NAME real_mode.check
  COMMAND ${_rm_check} --object-root ${_rm_out}/system ${_rm_objects} --clang ${KORVUN_RM_CLANG} ${KORVUN_RM_FLAGS})
set_tests_properties(real_mode.check PROPERTIES FIXTURES_REQUIRED korvun_real_mode)

# The checker's own tests: one object per planted fault, each with the
# patterns that its report must hold ("kind|pattern|pattern...").
set(_rm_faults
  "bswap|bswap.*486"
  "newer_instructions|cmpxchg.*486|xadd.*486|cpuid.*Pentium|rdtsc.*Pentium|invlpg.*486|wbinvd.*486|cmove.*Pentium Pro|fcmove.*Pentium Pro|nop word.*long nop|xmm0.*SSE|mm0.*MMX|fld1.*floating point|ud2.*Pentium Pro"
  "heap|malloc.*heap|operator new.*heap|operator delete.*heap"
  "static_constructor|needs code run before or after.*init_array"
  "static_destructor|__cxa_atexit.*destructor"
  "local_static|__cxa_guard_acquire.*guard"
  "division64|__udivdi3.*64-bit division|__divdi3.*64-bit division"
  "floating_point|floating point"
  "foreign_routine|refers to puts.*neither declared|port_in\\(int\\).*another signature"
  "memcmp|refers to memcmp.*neither declared")
set(_rm_fault_objects "")
foreach(entry ${_rm_faults})
  string(REPLACE "|" ";" entry "${entry}")
  list(POP_FRONT entry kind)
  set(one "")
  korvun_real_mode_object(one tests/real_mode/faults.cpp faults/${kind} -DKORVUN_FAULT_${kind})
  list(APPEND _rm_fault_objects ${one})
  set(expects "")
  foreach(pattern ${entry})
    list(APPEND expects --expect ${pattern})
  endforeach()
  add_test(NAME real_mode.refuses.${kind}
    COMMAND ${_rm_check} --object-root ${_rm_out}/faults ${expects} ${one} --clang ${KORVUN_RM_CLANG} ${KORVUN_RM_FLAGS})
  set_tests_properties(real_mode.refuses.${kind} PROPERTIES FIXTURES_REQUIRED korvun_real_mode_faults)
endforeach()
add_custom_target(korvun_real_mode_faults DEPENDS ${_rm_fault_objects})
add_test(NAME real_mode.compile_faults
  COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target korvun_real_mode_faults)
set_tests_properties(real_mode.compile_faults PROPERTIES FIXTURES_SETUP korvun_real_mode_faults)
