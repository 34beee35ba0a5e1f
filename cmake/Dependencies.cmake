# Third-party libraries, all from Debian's -dev packages. The C libraries are
# linked statically where Debian ships an archive, which keeps the launcher's
# process start-up free of dynamic symbol resolution for them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)

function(vantorell_static_library var name)
  find_library(${var} NAMES lib${name}.a ${name} REQUIRED)
endfunction()

vantorell_static_library(JANSSON_LIBRARY jansson)
# sqlite is the one shared library: the system's own sqlite3_randomness
# (src/base/archive/archive_vfs.cc) takes the place of the engine's through
# symbol interposition, which a static archive does not allow.
find_library(SQLITE3_SHARED_LIBRARY NAMES libsqlite3.so sqlite3 REQUIRED)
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
target_link_libraries(dep_sqlite3 INTERFACE ${SQLITE3_SHARED_LIBRARY} Threads::Threads ${CMAKE_DL_LIBS} m)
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
