# mic_opened_library_depends(LIBDIR SONAME OUT): the Debian dependency of a library that
# a program opens at run time rather than links, as dpkg-shlibdeps would write it for a
# linked one from the shlibs file of the package that holds it ("libpulse0 (>= 16.1)").
# Fails the configuration where that cannot be told on a Debian machine; elsewhere (no
# dpkg) OUT is empty, as no Debian package is made there.
function(mic_opened_library_depends libdir soname out)
  set(${out} "" PARENT_SCOPE)
  find_program(DPKG_QUERY dpkg-query)
  if(NOT DPKG_QUERY)
    return()
  endif()
  execute_process(COMMAND ${DPKG_QUERY} --search "${libdir}/${soname}" OUTPUT_VARIABLE owner
                  RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  # "libpulse0:amd64: /usr/lib/x86_64-linux-gnu/libpulse.so.0"
  string(REGEX MATCH "^[^ :]+(:[^ :]+)?" package "${owner}")
  execute_process(COMMAND ${DPKG_QUERY} --control-path "${package}" shlibs OUTPUT_VARIABLE shlibs_file
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR shlibs_file STREQUAL "" OR NOT EXISTS "${shlibs_file}")
    message(FATAL_ERROR "No installed package holds ${libdir}/${soname} with a shlibs file")
  endif()
  # A shlibs line: library name, its soname's version, the dependency.
  string(REGEX MATCH "^(.+)\\.so\\.([0-9.]+)$" matched "${soname}")
  file(STRINGS "${shlibs_file}" lines REGEX "^${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ")
  list(LENGTH lines found)
  if(NOT found EQUAL 1)
    message(FATAL_ERROR "${shlibs_file} does not give ${soname} one dependency")
  endif()
  string(REGEX MATCH "^[^ ]+ [^ ]+ (.+)$" matched "${lines}")
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
