# Tree flags and the compile settings every project target takes.
if(WIN32)
  set(NORVALE_WINDOWS ON)
  set(NORVALE_NATIVE OFF)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(NORVALE_TREE windows-x86)
  else()
    set(NORVALE_TREE windows-x64)
  endif()
else()
  set(NORVALE_WINDOWS OFF)
  set(NORVALE_NATIVE ON)
  set(NORVALE_TREE native)
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

if(NORVALE_SANITIZE)
  if(NOT NORVALE_NATIVE)
    message(FATAL_ERROR "Sanitizers exist only in the native tree")
  endif()
  add_compile_options(-fsanitize=${NORVALE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${NORVALE_SANITIZE})
endif()

# Colour arithmetic and the orientation network must round the same way in every tree: no contraction into
# fused multiply-add, and never -ffast-math.
add_compile_options(-ffp-contract=off)

if(NORVALE_WINDOWS)
  # XP is the oldest target: newer functions are bound by name at run time, never declared.
  add_compile_definitions(_WIN32_WINNT=0x0501 WINVER=0x0501 NOMINMAX WIN32_LEAN_AND_MEAN)
  # One self-contained .exe: no mingw runtime DLLs (libwinpthread, libstdc++, libgcc).
  add_link_options(-static)
endif()

# Project code: high warnings, warnings are errors. Third-party code is compiled by its own build.
function(norvale_target_defaults target)
  # GCC 12 reports false -Wrestrict overlaps inside libstdc++ string code (GCC bug 105329).
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers -Wno-restrict)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC Threads::Threads)
endfunction()

# Whether a target whose TREES value is `trees` (native|windows|both; `default` when empty) belongs in this tree.
function(norvale_in_tree result trees default)
  if(NOT trees)
    set(trees ${default})
  endif()
  if((NORVALE_NATIVE AND trees MATCHES "native|both") OR (NORVALE_WINDOWS AND trees MATCHES "windows|both"))
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Every static library of the project, in every tree: a subsystem, a tool's core, a test or benchmark support
# library. Portable sources in every tree, WIN_SOURCES only in the Windows trees, NATIVE_SOURCES only natively; TREES
# (native|windows|both, default both) leaves the library out of the other trees.
#   norvale_library(name SOURCES a.cpp ... [WIN_SOURCES b_win.cpp ...] [NATIVE_SOURCES c_posix.cpp ...] [LIBS ...]
#                   [TREES ...])
function(norvale_library name)
  cmake_parse_arguments(ARG "" "TREES" "SOURCES;WIN_SOURCES;NATIVE_SOURCES;LIBS" ${ARGN})
  norvale_in_tree(wanted "${ARG_TREES}" both)
  if(NOT wanted)
    return()
  endif()
  set(sources ${ARG_SOURCES})
  if(NORVALE_WINDOWS)
    list(APPEND sources ${ARG_WIN_SOURCES})
  else()
    list(APPEND sources ${ARG_NATIVE_SOURCES})
  endif()
  add_library(${name} STATIC ${sources})
  norvale_target_defaults(${name})
  if(NORVALE_SANITIZE STREQUAL thread)
    # The TSan tree builds only what its threaded tests pull in.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# A developer or test tool (tools/): built in the native tree unless TREES says otherwise (native|windows|both).
#   norvale_tool(name SOURCES ... [LIBS ...] [TREES ...])
function(norvale_tool name)
  cmake_parse_arguments(ARG "" "TREES" "SOURCES;LIBS" ${ARGN})
  norvale_in_tree(wanted "${ARG_TREES}" native)
  if(NOT wanted)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  norvale_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(NORVALE_SANITIZE STREQUAL thread)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()

# A benchmark (bench/): a program printing ratios against a reference. Built in the plain native tree, and with
# TREES both also in windows-x64 (run under Wine); CI runs it once as a short smoke run (label "bench") with
# SMOKE_ARGS, the full run is a separate command.
#   norvale_bench(name SOURCES ... [LIBS ...] [SMOKE_ARGS ...] [TIMEOUT s] [TREES native|both])
function(norvale_bench name)
  cmake_parse_arguments(ARG "" "TIMEOUT;TREES" "SOURCES;LIBS;SMOKE_ARGS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NORVALE_WINDOWS AND NOT (ARG_TREES STREQUAL both AND NORVALE_TREE STREQUAL windows-x64))
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  norvale_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  add_test(NAME ${name}_smoke COMMAND ${name} ${ARG_SMOKE_ARGS})
  set_tests_properties(${name}_smoke PROPERTIES LABELS bench TIMEOUT ${ARG_TIMEOUT})
endfunction()
