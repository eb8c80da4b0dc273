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

# korvane_public_folder(TARGET FOLDER): the headers of FOLDER, a folder of
# the repository, reached as "FOLDER/name.h" by TARGET and by what links it.
function(korvane_public_folder target folder)
  set(root ${PROJECT_BINARY_DIR}/public/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  korvane_offer_include_folder(${target} ${root})
endfunction()

# korvane_public_headers(TARGET FOLDER HEADER... [BY_NAME]): only the headers
# named, of a folder that several targets share, reached as
# "FOLDER/HEADER", or as "HEADER" alone with BY_NAME (a folder of
# include files).
function(korvane_public_headers target folder)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "BY_NAME" "" "")
  set(root ${PROJECT_BINARY_DIR}/public/${target})
  if(ARG_BY_NAME)
    set(into ${root})
  else()
    set(into ${root}/${folder})
  endif()
  file(MAKE_DIRECTORY ${into})
  foreach(header ${ARG_UNPARSED_ARGUMENTS})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${folder}/${header})
      message(FATAL_ERROR "korvane_public_headers(${target}): ${folder}/${header} does not exist")
    endif()
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${into}/${header} SYMBOLIC)
  endforeach()
  korvane_offer_include_folder(${target} ${root})
endfunction()
