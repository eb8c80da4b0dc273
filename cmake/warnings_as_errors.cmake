# korvane_warnings_as_errors(<folder>...): every target built from our own
# sources under the folders (all of them added already) fails on a compiler
# warning. Targets of foreign code added inside them (GoogleTest in a 32-bit
# tree, from a folder outside the repository) keep their warnings.
function(korvane_warnings_as_errors)
  foreach(folder IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY ${PROJECT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE folder)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${folder} NORMALIZE ours)
    if(NOT ours)
      continue()
    endif()
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        target_compile_options(${target} PRIVATE -Werror)
      endif()
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    korvane_warnings_as_errors(${subfolders})
  endforeach()
endfunction()

# With KORVANE_WARNINGS_AS_ERRORS, the above for every folder the top level
# added, the crypto library's (third_party) aside.
macro(korvane_warnings_as_errors_for_our_folders)
  if(KORVANE_WARNINGS_AS_ERRORS)
    get_property(korvane_folders DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
    list(REMOVE_ITEM korvane_folders ${PROJECT_SOURCE_DIR}/third_party)
    korvane_warnings_as_errors(${korvane_folders})
  endif()
endmacro()
