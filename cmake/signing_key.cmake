# korvane_built_in_signing_key(TARGET TEMPLATE): TARGET is built with the
# public key that client images must be signed with, TEMPLATE configured
# with its text into the current binary folder.
#
# The trust anchor is a build setting: the PEM file of the public key that
# client images must be signed with. The driver holds nothing else; no
# private key is ever built into anything. Left empty, the build generates a
# development key pair once into its own tree, whose private half only the
# tests and the demo sign with. A release build must name its own key.
function(korvane_built_in_signing_key target template)
  set(KORVANE_SIGNING_PUBLIC_KEY "" CACHE FILEPATH
    "PEM file of the RSA-4096 public key (SubjectPublicKeyInfo) that client images are signed with; empty for a development key generated into the build tree")
  set(KORVANE_TEST_SIGNING_KEY "" CACHE FILEPATH
    "Private half of KORVANE_SIGNING_PUBLIC_KEY, for the tests that sign with the built-in key; set by the build for its development key")

  find_program(KORVANE_OPENSSL openssl REQUIRED)
  if(KORVANE_SIGNING_PUBLIC_KEY STREQUAL "")
    set(key_folder ${CMAKE_BINARY_DIR}/signing)
    set(public_key ${key_folder}/development_public_key.pem)
    set(private_key ${key_folder}/development_private_key.pem)
    if(NOT EXISTS ${public_key})
      message(STATUS "Generating a development signing key pair in ${key_folder}")
      file(MAKE_DIRECTORY ${key_folder})
      execute_process(
        COMMAND ${KORVANE_OPENSSL} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out ${private_key}
        RESULT_VARIABLE failed ERROR_VARIABLE output)
      if(NOT failed)
        file(CHMOD ${private_key} PERMISSIONS OWNER_READ OWNER_WRITE)
        execute_process(
          COMMAND ${KORVANE_OPENSSL} pkey -in ${private_key} -pubout -out ${public_key}
          RESULT_VARIABLE failed ERROR_VARIABLE output)
      endif()
      if(failed)
        file(REMOVE ${private_key} ${public_key})
        message(FATAL_ERROR "openssl could not make the development signing key: ${output}")
      endif()
    endif()
    set(KORVANE_TEST_SIGNING_KEY ${private_key} CACHE FILEPATH "" FORCE)
  else()
    set(public_key ${KORVANE_SIGNING_PUBLIC_KEY})
    # A development key of an earlier configuration does not match the key named now.
    if(KORVANE_TEST_SIGNING_KEY STREQUAL "${CMAKE_BINARY_DIR}/signing/development_private_key.pem")
      set(KORVANE_TEST_SIGNING_KEY "" CACHE FILEPATH "" FORCE)
    endif()
  endif()
  set(KORVANE_SIGNING_PUBLIC_KEY_FILE ${public_key} CACHE INTERNAL "The public key built into the driver")

  # The driver passes the text to the parser as 800 bytes with its NUL, so the
  # file must hold exactly the 799 characters of an RSA-4096 key in PEM form
  # (openssl's line break after the last line aside).
  if(NOT EXISTS ${public_key})
    message(FATAL_ERROR "KORVANE_SIGNING_PUBLIC_KEY names ${public_key}, which does not exist")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${public_key})
  file(READ ${public_key} key_text)
  string(REGEX REPLACE "\r?\n$" "" key_text "${key_text}")
  string(LENGTH "${key_text}" key_length)
  if(NOT key_length EQUAL 799
     OR NOT key_text MATCHES "^-----BEGIN PUBLIC KEY-----\n[A-Za-z0-9+/=\n]+\n-----END PUBLIC KEY-----$")
    message(FATAL_ERROR
      "${public_key} is not an RSA-4096 public key in PEM form (SubjectPublicKeyInfo, 799 characters without the final line break): it has ${key_length}")
  endif()
  execute_process(
    COMMAND ${KORVANE_OPENSSL} pkey -pubin -in ${public_key} -noout -text
    OUTPUT_VARIABLE key_description RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT key_description MATCHES "Public-Key: \\(4096 bit\\)" OR NOT key_description MATCHES "Modulus")
    message(FATAL_ERROR "${public_key} is not an RSA public key with a 4096-bit modulus")
  endif()

  get_filename_component(KORVANE_SIGNING_PUBLIC_KEY_NAME ${public_key} NAME)
  string(REPLACE "\n" "\\n\"\n    \"" KORVANE_SIGNING_PUBLIC_KEY_TEXT "${key_text}")

  get_filename_component(source ${template} NAME_WLE)
  configure_file(${template} ${CMAKE_CURRENT_BINARY_DIR}/${source} @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${source})
endfunction()
