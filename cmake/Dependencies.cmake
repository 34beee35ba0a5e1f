# Third-party libraries, all from Debian's -dev packages, linked statically
# from Debian's archives, which keeps the launcher's process start-up free of
# dynamic symbol resolution for them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)

function(vantorell_static_library var name)
  find_library(${var} NAMES lib${name}.a ${name} REQUIRED)
endfunction()

vantorell_static_library(JANSSON_LIBRARY jansson)
# sqlite is linked statically from a build-time copy of Debian's archive in
# which the engine's own sqlite3_randomness is a weak symbol, so that the
# system's (src/base/archive/archive_vfs.cc) takes its place everywhere in the
# engine. Only the member that defines it changes: the engine's references
# stay strong.
find_library(SQLITE3_STATIC_LIBRARY NAMES libsqlite3.a REQUIRED)
find_program(VANTORELL_SQLITE_NM NAMES nm REQUIRED)
find_program(VANTORELL_SQLITE_AR NAMES ar REQUIRED)
find_program(VANTORELL_SQLITE_OBJCOPY NAMES objcopy REQUIRED)
execute_process(COMMAND ${VANTORELL_SQLITE_NM} -A --defined-only ${SQLITE3_STATIC_LIBRARY}
                OUTPUT_VARIABLE sqlite_symbols ERROR_QUIET)
string(REGEX MATCH "[^\n:]*:([^\n:]+\\.o):[0-9a-fA-F]+ T sqlite3_randomness\n" sqlite_line "${sqlite_symbols}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "${SQLITE3_STATIC_LIBRARY} has no member that defines sqlite3_randomness")
endif()
set(sqlite_member ${CMAKE_MATCH_1})
set(sqlite_work ${PROJECT_BINARY_DIR}/sqlite3)
set(sqlite_own_randomness ${sqlite_work}/libsqlite3_own_randomness.a)
file(MAKE_DIRECTORY ${sqlite_work}/member)
add_custom_command(
  OUTPUT ${sqlite_own_randomness}
  COMMAND ${CMAKE_COMMAND} -E copy ${SQLITE3_STATIC_LIBRARY} ${sqlite_work}/copy.a
  COMMAND ${VANTORELL_SQLITE_AR} x ${SQLITE3_STATIC_LIBRARY} ${sqlite_member}
  COMMAND ${VANTORELL_SQLITE_OBJCOPY} --weaken-symbol=sqlite3_randomness ${sqlite_member}
  COMMAND ${VANTORELL_SQLITE_AR} r ${sqlite_work}/copy.a ${sqlite_member}
  COMMAND ${CMAKE_COMMAND} -E rename ${sqlite_work}/copy.a ${sqlite_own_randomness}
  WORKING_DIRECTORY ${sqlite_work}/member
  DEPENDS ${SQLITE3_STATIC_LIBRARY}
  COMMENT "Making the sqlite copy with a weak sqlite3_randomness")
add_custom_target(sqlite3_own_randomness_build DEPENDS ${sqlite_own_randomness})
add_library(sqlite3_own_randomness STATIC IMPORTED GLOBAL)
set_target_properties(sqlite3_own_randomness PROPERTIES IMPORTED_LOCATION ${sqlite_own_randomness})
add_dependencies(sqlite3_own_randomness sqlite3_own_randomness_build)
vantorell_static_library(JPEG_LIBRARY jpeg)
vantorell_static_library(PNG_LIBRARY png16)
vantorell_static_library(ZLIB_LIBRARY z)
find_path(JANSSON_INCLUDE_DIR jansson.h REQUIRED)
find_path(SQLITE3_INCLUDE_DIR sqlite3.h REQUIRED)
find_path(JPEG_INCLUDE_DIR jpeglib.h REQUIRED)
find_path(PNG_INCLUDE_DIR png.h REQUIRED)

add_library(dep_jansson INTERFACE)
target_link_libraries(dep_jansson INTERFACE ${JANSSON_LIBRARY})
target_include_directories(dep_jansson SYSTEM INTERFACE ${JANSSON_INCLUDE_DIR})

# The system's sqlite is the thread-safe build.
add_library(dep_sqlite3 INTERFACE)
target_link_libraries(dep_sqlite3 INTERFACE sqlite3_own_randomness Threads::Threads ${CMAKE_DL_LIBS} m)
target_include_directories(dep_sqlite3 SYSTEM INTERFACE ${SQLITE3_INCLUDE_DIR})

add_library(dep_jpeg INTERFACE)
target_link_libraries(dep_jpeg INTERFACE ${JPEG_LIBRARY})
target_include_directories(dep_jpeg SYSTEM INTERFACE ${JPEG_INCLUDE_DIR})

add_library(dep_png INTERFACE)
target_link_libraries(dep_png INTERFACE ${PNG_LIBRARY} ${ZLIB_LIBRARY} m)
target_include_directories(dep_png SYSTEM INTERFACE ${PNG_INCLUDE_DIR})

# fmt is header-only here: Debian ships no static libfmt.
add_library(dep_fmt INTERFACE)
target_link_libraries(dep_fmt INTERFACE fmt::fmt-header-only)

if(VANTORELL_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VANTORELL_BENCH)
  find_package(benchmark REQUIRED)
endif()
