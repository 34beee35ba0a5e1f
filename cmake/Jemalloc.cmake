# jemalloc behind the base allocation functions, kept apart from the
# process's own malloc.
#
# Debian's libjemalloc_pic.a defines malloc, free, operator new and the rest
# under their plain names, so linking it as it is would replace the process's
# allocator. At build time this file makes a private copy instead:
#   1. drop the C++ operators (jemalloc_cpp.pic.o);
#   2. link the remaining objects into one relocatable object (ld -r);
#   3. rename the public functions and variables X to je_X, and point the
#      object's calls to secure_getenv and readlink at two hooks of ours
#      (src/base/alloc.cc) that answer "nothing", so that neither MALLOC_CONF
#      nor /etc/malloc.conf can change the options;
#   4. make every symbol but the je_ public interface local.
# The result is libvantorell_jemalloc.a, which `jemalloc_facade` links.
#
# The same file runs as a script (cmake -P) for steps 1-4.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  # Script mode: IN, OUT, WORK, AR, LD, NM, OBJCOPY are given with -D.
  function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "jemalloc: '${ARGN}' failed (${rc}): ${err}")
    endif()
    set(run_output "${out}" PARENT_SCOPE)
  endfunction()

  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  file(COPY_FILE ${IN} ${WORK}/input.a)
  run(${AR} d ${WORK}/input.a jemalloc_cpp.pic.o)
  run(${LD} -r --whole-archive ${WORK}/input.a -o ${WORK}/merged.o)

  run(${NM} -g --defined-only ${WORK}/merged.o)
  string(REPLACE "\n" ";" lines "${run_output}")
  set(defined)
  set(public)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
      set(name ${CMAKE_MATCH_1})
      list(APPEND defined ${name})
      if(NOT name MATCHES "^je_")
        list(APPEND public ${name})
      endif()
    endif()
  endforeach()
  foreach(required malloc free aligned_alloc mallctl malloc_conf)
    if(NOT required IN_LIST public)
      message(FATAL_ERROR "jemalloc: ${IN} does not define ${required}")
    endif()
  endforeach()

  set(map "secure_getenv vantorell_jemalloc_secure_getenv\nreadlink vantorell_jemalloc_readlink\n")
  set(keep "")
  foreach(name IN LISTS public)
    if("je_${name}" IN_LIST defined)
      message(FATAL_ERROR "jemalloc: je_${name} is already an internal symbol")
    endif()
    string(APPEND map "${name} je_${name}\n")
    string(APPEND keep "je_${name}\n")
  endforeach()
  file(WRITE ${WORK}/rename.txt "${map}")
  file(WRITE ${WORK}/keep.txt "${keep}")
  run(${OBJCOPY} --redefine-syms=${WORK}/rename.txt ${WORK}/merged.o ${WORK}/renamed.o)
  run(${OBJCOPY} --keep-global-symbols=${WORK}/keep.txt ${WORK}/renamed.o ${WORK}/jemalloc_private.o)

  # Nothing under a plain allocator name may be left global.
  run(${NM} -g --defined-only ${WORK}/jemalloc_private.o)
  string(REPLACE "\n" ";" lines "${run_output}")
  foreach(line IN LISTS lines)
    if(line MATCHES " ([^ ]+)$")
      set(name ${CMAKE_MATCH_1})
      if(NOT name MATCHES "^je_")
        message(FATAL_ERROR "jemalloc: ${name} is still global")
      endif()
    endif()
  endforeach()

  file(REMOVE ${OUT})
  run(${AR} rcs ${OUT} ${WORK}/jemalloc_private.o)
  return()
endif()

find_library(JEMALLOC_PIC_LIBRARY NAMES libjemalloc_pic.a REQUIRED)
find_program(VANTORELL_LD NAMES ld ld.bfd REQUIRED)
find_program(VANTORELL_OBJCOPY NAMES objcopy REQUIRED)
find_program(VANTORELL_NM NAMES nm REQUIRED)
find_program(VANTORELL_AR NAMES ar REQUIRED)

set(jemalloc_private ${PROJECT_BINARY_DIR}/jemalloc/libvantorell_jemalloc.a)
add_custom_command(
  OUTPUT ${jemalloc_private}
  COMMAND ${CMAKE_COMMAND}
          -DIN=${JEMALLOC_PIC_LIBRARY}
          -DOUT=${jemalloc_private}
          -DWORK=${PROJECT_BINARY_DIR}/jemalloc/work
          -DAR=${VANTORELL_AR} -DLD=${VANTORELL_LD}
          -DNM=${VANTORELL_NM} -DOBJCOPY=${VANTORELL_OBJCOPY}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${JEMALLOC_PIC_LIBRARY} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Making the private jemalloc copy")
add_custom_target(jemalloc_private_build DEPENDS ${jemalloc_private})

add_library(jemalloc_private STATIC IMPORTED GLOBAL)
set_target_properties(jemalloc_private PROPERTIES IMPORTED_LOCATION ${jemalloc_private})
add_dependencies(jemalloc_private jemalloc_private_build)

# The facade's jemalloc and what it needs from the system: dlsym, pthreads
# and libm (exp, log, round).
add_library(jemalloc_facade INTERFACE)
target_link_libraries(jemalloc_facade INTERFACE jemalloc_private Threads::Threads ${CMAKE_DL_LIBS} m)
