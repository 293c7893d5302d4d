# The hardening Debian builds its packages with, as dpkg-buildflags gives it with every
# hardening feature on: fortified functions, the stack protector, format checks,
# read-only relocations bound at start (relro, bindnow); GCC on Debian makes the
# programs position independent already. Its -O and -g are left to the build type, so
# that the packaged build stays the release build that is tested.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(FATAL_ERROR "MIC_DEBIAN_BUILD_FLAGS needs dpkg-buildflags (Debian's dpkg-dev)")
endif()

function(mic_debian_build_flags name out)
  # From the source folder, so that its file-prefix map makes the paths in the
  # programs relative to it.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS}
                          --get ${name}
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O.*|g)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

mic_debian_build_flags(CPPFLAGS cppflags)
mic_debian_build_flags(CXXFLAGS cxxflags)
mic_debian_build_flags(LDFLAGS ldflags)
add_compile_options(${cppflags} ${cxxflags})
add_link_options(${ldflags})
message(STATUS "Debian's build flags: ${cppflags} ${cxxflags} ${ldflags}")
