# Headers are included by their path from the repository's root
# ("driver/core/device_base.h"), but only a target that links the folder's
# target finds them: each target has an include folder of its own in the
# build tree, public/<target>, that holds links to the sources it offers.
# So an include of a layer that a target does not link fails to compile.

# The include folder of TARGET as its users see it: PUBLIC for a library,
# INTERFACE for an interface library, PRIVATE for an executable, which has
# no users and reaches into folders only for itself.
function(korvane_offer_include_folder target folder)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${folder})
  elseif(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${folder})
  else()
    target_include_directories(${target} PUBLIC ${folder})
  endif()
endfunction()

# The folder of the sources that a FROM names: the repository's root, or
# its folder BASE.
function(korvane_source_base variable base)
  if(base)
    set(${variable} ${PROJECT_SOURCE_DIR}/${base} PARENT_SCOPE)
  else()
    set(${variable} ${PROJECT_SOURCE_DIR} PARENT_SCOPE)
  endif()
endfunction()

# korvane_public_folder(TARGET FOLDER [FROM BASE]): the headers of FOLDER, a
# folder of the repository (or of its folder BASE), reached as
# "FOLDER/name.h" by TARGET and by what links it.
function(korvane_public_folder target folder)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "FROM" "")
  korvane_source_base(base "${ARG_FROM}")
  set(root ${PROJECT_BINARY_DIR}/public/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${base}/${folder} ${root}/${folder} SYMBOLIC)
  korvane_offer_include_folder(${target} ${root})
endfunction()

# korvane_public_headers(TARGET FOLDER HEADER... [BY_NAME] [FROM BASE]): only
# the headers named, of a folder that several targets share, reached as
# "FOLDER/HEADER", or as "HEADER" alone with BY_NAME (a folder of include
# files); FOLDER is one of the repository, or of its folder BASE.
function(korvane_public_headers target folder)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "BY_NAME" "FROM" "")
  korvane_source_base(base "${ARG_FROM}")
  set(root ${PROJECT_BINARY_DIR}/public/${target})
  set(source ${base}/${folder})
  if(ARG_BY_NAME)
    set(into ${root})
  else()
    set(into ${root}/${folder})
  endif()
  file(MAKE_DIRECTORY ${into})
  foreach(header ${ARG_UNPARSED_ARGUMENTS})
    if(NOT EXISTS ${source}/${header})
      message(FATAL_ERROR "korvane_public_headers(${target}): ${source}/${header} does not exist")
    endif()
    file(CREATE_LINK ${source}/${header} ${into}/${header} SYMBOLIC)
  endforeach()
  korvane_offer_include_folder(${target} ${root})
endfunction()
