# The folders under src/ as libraries, and the check that keeps their
# layering: a file may include headers of its own folder and of the folders
# whose libraries its target links directly; the declared links may not
# form a cycle. CMake itself accepts both faults among static libraries, so
# the check does it: a cycle fails the configuration, an undeclared include
# fails the build (each library depends on the check of its files).

set(varnoke_check_script ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake)

# varnoke_library(<name> [FIXTURE] <source>...): a static library of the
# current folder's sources (headers listed too, so that the check reads
# them), with src/ as its include root and the common options. A FIXTURE
# serves the tests only and is no part of the programs.
function(varnoke_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "FIXTURE" "" "")
  add_library(${name} STATIC ${arg_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE varnoke_options)
  varnoke_checked(${name})
  set_property(GLOBAL APPEND PROPERTY VARNOKE_LIBRARIES ${name})
  if(NOT arg_FIXTURE)
    set_property(GLOBAL APPEND PROPERTY VARNOKE_PRODUCT_LIBRARIES ${name})
  endif()
endfunction()

# varnoke_checked(<target>): the target's own files are checked against the
# libraries it links; its own folder is that of its first source.
function(varnoke_checked name)
  get_target_property(sources ${name} SOURCES)
  list(GET sources 0 first)
  get_filename_component(first ${first} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(directory ${first} DIRECTORY)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${directory})
  if(folder STREQUAL "")
    set(folder ".")
  endif()
  set_target_properties(${name} PROPERTIES VARNOKE_FOLDER ${folder})
  set_property(GLOBAL APPEND PROPERTY VARNOKE_CHECKED_TARGETS ${name})
endfunction()

# varnoke_unit_tests(<library> <source>... [USES <library>...]): unit tests
# of the library, built into the one unit-test program. USES names the
# libraries that the tests need beyond the library's own (a test fixture
# such as the interpreter that a whole run starts).
function(varnoke_unit_tests library)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
  set(sources "")
  foreach(source IN LISTS arg_UNPARSED_ARGUMENTS)
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  endforeach()
  set_target_properties(${library} PROPERTIES
    VARNOKE_TEST_SOURCES "${sources}"
    VARNOKE_TEST_USES "${arg_USES}")
  set_property(GLOBAL APPEND PROPERTY VARNOKE_TESTED_LIBRARIES ${library})
endfunction()

# The folders of the varnoke libraries among the target's direct links.
function(_varnoke_linked_folders target out)
  get_target_property(links ${target} LINK_LIBRARIES)
  set(folders "")
  foreach(link IN LISTS links)
    if(TARGET ${link})
      get_target_property(folder ${link} VARNOKE_FOLDER)
      if(folder)
        list(APPEND folders ${folder})
      endif()
    endif()
  endforeach()
  set(${out} "${folders}" PARENT_SCOPE)
endfunction()

function(_varnoke_visit library path)
  if(library IN_LIST path)
    list(APPEND path ${library})
    list(JOIN path " -> " shown)
    message(FATAL_ERROR "The libraries link in a cycle: ${shown}")
  endif()
  get_property(done GLOBAL PROPERTY _VARNOKE_VISITED_${library})
  if(done)
    return()
  endif()
  list(APPEND path ${library})
  get_target_property(links ${library} LINK_LIBRARIES)
  foreach(link IN LISTS links)
    if(TARGET ${link})
      get_target_property(folder ${link} VARNOKE_FOLDER)
      if(folder)
        _varnoke_visit(${link} "${path}")
      endif()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY _VARNOKE_VISITED_${library} TRUE)
endfunction()

# One check of files against allowed folders, run by the build before
# `dependent` is built.
function(_varnoke_include_check name dependent shown folder allowed files)
  set(config ${PROJECT_BINARY_DIR}/layering/${name}.cmake)
  set(stamp ${PROJECT_BINARY_DIR}/layering/${name}.checked)
  file(CONFIGURE OUTPUT ${config} CONTENT
"set(TARGET \"${shown}\")
set(FOLDER \"${folder}\")
set(ALLOWED \"${allowed}\")
set(FILES \"${files}\")
set(ROOT \"${PROJECT_SOURCE_DIR}/src\")
set(STAMP \"${stamp}\")
")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DCONFIG=${config} -P ${varnoke_check_script}
    DEPENDS ${files} ${config} ${varnoke_check_script}
    COMMENT "Checking the includes of ${name}"
    VERBATIM)
  add_custom_target(${name}_includes DEPENDS ${stamp})
  add_dependencies(${dependent} ${name}_includes)
endfunction()

# varnoke_check_layers([TESTS <unit-test program>]): called once every
# target is declared.
function(varnoke_check_layers)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TESTS" "")
  get_property(libraries GLOBAL PROPERTY VARNOKE_LIBRARIES)
  foreach(library IN LISTS libraries)
    _varnoke_visit(${library} "")
  endforeach()

  get_property(targets GLOBAL PROPERTY VARNOKE_CHECKED_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(folder ${target} VARNOKE_FOLDER)
    get_target_property(directory ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(files "")
    foreach(source IN LISTS sources)
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${directory})
      list(APPEND files ${source})
    endforeach()
    _varnoke_linked_folders(${target} allowed)
    _varnoke_include_check(${target} ${target} ${target} ${folder} "${allowed}" "${files}")

    if(arg_TESTS)
      get_target_property(tests ${target} VARNOKE_TEST_SOURCES)
      if(tests)
        get_target_property(uses ${target} VARNOKE_TEST_USES)
        foreach(use IN LISTS uses)
          get_target_property(use_folder ${use} VARNOKE_FOLDER)
          list(APPEND allowed ${use_folder})
        endforeach()
        _varnoke_include_check(${target}_tests ${arg_TESTS} "the tests of ${target}" ${folder} "${allowed}" "${tests}")
      endif()
    endif()
  endforeach()
endfunction()
