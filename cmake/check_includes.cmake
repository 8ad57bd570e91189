# Fails when a file of a target includes a header from a folder under src/
# whose library the target does not link directly (target_link_libraries).
# Run by the build (cmake -DCONFIG=<file> -P check_includes.cmake); the
# config file, written by varnoke_check_layers(), sets:
#   TARGET   the target's name
#   FOLDER   the target's own folder under src/ ("." for src/ itself)
#   ALLOWED  the folders of the libraries it links
#   FILES    its files (absolute paths)
#   ROOT     the src/ directory
#   STAMP    the file touched when every include is allowed
cmake_minimum_required(VERSION 3.20)
include(${CONFIG})

set(queue ${FILES})
set(seen "")
set(faults "")
while(queue)
  list(POP_FRONT queue file)
  if(file IN_LIST seen)
    continue()
  endif()
  list(APPEND seen ${file})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    get_filename_component(folder "${header}" DIRECTORY)
    if(folder STREQUAL "")
      set(folder ".")
    endif()
    if(folder STREQUAL FOLDER)
      # A header of the target's own folder is read as well, listed or not.
      if(EXISTS ${ROOT}/${header})
        list(APPEND queue ${ROOT}/${header})
      endif()
    elseif(NOT folder IN_LIST ALLOWED)
      file(RELATIVE_PATH shown ${ROOT} ${file})
      list(APPEND faults
           "src/${shown} includes \"${header}\" from src/${folder}/, which is not among the libraries declared for ${TARGET}")
    endif()
  endforeach()
endwhile()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Undeclared dependency:\n  ${text}")
endif()
file(TOUCH ${STAMP})
