# Shared compile settings for the project's own targets.
set(VANTORELL_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports false -Wrestrict hits inside std::string at -O2.
  list(APPEND VANTORELL_WARNINGS -Wno-missing-field-initializers -Wno-restrict)
endif()

if(VANTORELL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VANTORELL_FUZZ)
  # Every library gets coverage instrumentation; only the fuzz targets link
  # libFuzzer's main. Undefined behaviour aborts, so that libFuzzer keeps the
  # input as a crash.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(vantorell_target_defaults target)
  target_compile_options(${target} PRIVATE ${VANTORELL_WARNINGS} -Werror)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# A static library over a source list that may still be empty while a layer
# is being built up.
function(vantorell_library name)
  set(sources ${ARGN})
  if(NOT sources)
    set(empty ${PROJECT_BINARY_DIR}/empty_${name}.cc)
    file(WRITE ${empty} "")
    set(sources ${empty})
  endif()
  add_library(${name} STATIC ${sources})
  vantorell_target_defaults(${name})
endfunction()
