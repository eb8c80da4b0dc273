# The container code that builds for Linux and Windows alike: the header,
# the key derivation and check, the secret sources. What each system does
# its own way (files, the terminal, the crypto library) is in files of
# their own, for Linux in this folder and for Windows in client/windows.
set(KORVANE_CONTAINER_PORTABLE_SOURCES)
foreach(file
    cipher_choice.cpp
    container_header.cpp
    container_unlock.cpp
    file_io.cpp
    header_authentication.cpp
    header_copies.cpp
    key_derivation.cpp
    key_slots.cpp
    key_wrap.cpp
    progress_meter.cpp
    secret_bytes.cpp
    secret_reading.cpp
    secret_source.cpp
    size_text.cpp)
  list(APPEND KORVANE_CONTAINER_PORTABLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${file})
endforeach()
