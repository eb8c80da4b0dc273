# korvane_signed_program(TARGET NAME): NAME in the current binary folder is
# the program TARGET builds with a signature block, written by the Linux
# command KORVANE_SIGNING_TOOL with the key KORVANE_CLIENT_SIGNING_KEY, so
# that the driver built with its public half admits it. Built by default,
# by the target TARGET_signed.
function(korvane_signed_program target name)
  set(signed ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${signed}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${signed}.part
    COMMAND ${KORVANE_SIGNING_TOOL} sign --key ${KORVANE_CLIENT_SIGNING_KEY} ${signed}.part
    COMMAND ${CMAKE_COMMAND} -E rename ${signed}.part ${signed}
    DEPENDS ${target} ${KORVANE_SIGNING_TOOL} ${KORVANE_CLIENT_SIGNING_KEY}
    COMMENT "Signing ${name}")
  add_custom_target(${target}_signed ALL DEPENDS ${signed})
endfunction()
