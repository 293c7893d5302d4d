# Registers the tests of a program that uses the sound-server rig once for each server
# the rig runs: on a private PulseAudio (label soundserver) and on a private PipeWire
# (suffix ".pipewire", label soundserver-pipewire: `ctest -L soundserver` runs both,
# `-L pipewire` or `-LE pipewire` one). The server comes to the rig through
# MIC_RIG_SERVER, set for each test, so a developer's own setting cannot turn both into
# one. With STOCK they run a third time on a PulseAudio started on the system's stock
# script, as a desktop's is (suffix ".stock", label soundserver-stock,
# MIC_RIG_SERVER=pulseaudio-stock). ALSA_FILTER registers the tests it matches (a gtest
# filter) once more on bare ALSA: the PulseAudio rig reached only through ALSA's PCMs
# (suffix ".alsa", label soundserver-alsa).
#
#   rig_discover_tests_on_each_server(target [STOCK] [TEST_FILTER f] [TEST_SUFFIX s] [TIMEOUT t]
#                                     [ALSA_FILTER f])
function(rig_discover_tests_on_each_server target)
  cmake_parse_arguments(ARG "STOCK" "TEST_FILTER;TEST_SUFFIX;TIMEOUT;ALSA_FILTER" "" ${ARGN})
  set(filter)
  if(ARG_TEST_FILTER)
    set(filter TEST_FILTER "${ARG_TEST_FILTER}")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${filter} TEST_SUFFIX "${ARG_TEST_SUFFIX}"
    PROPERTIES LABELS soundserver TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT MIC_RIG_SERVER=pulseaudio)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${filter} TEST_SUFFIX "${ARG_TEST_SUFFIX}.pipewire"
    PROPERTIES LABELS soundserver-pipewire TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT MIC_RIG_SERVER=pipewire)
  if(ARG_STOCK)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${filter} TEST_SUFFIX "${ARG_TEST_SUFFIX}.stock"
      PROPERTIES LABELS soundserver-stock TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT MIC_RIG_SERVER=pulseaudio-stock)
  endif()
  if(ARG_ALSA_FILTER)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_ALSA_FILTER}"
      TEST_SUFFIX "${ARG_TEST_SUFFIX}.alsa"
      PROPERTIES LABELS soundserver-alsa TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT MIC_RIG_SERVER=alsa)
  endif()
endfunction()
