# Optional parts of the build. Each is ON, OFF or AUTO (the default): AUTO
# builds the part when what it needs is found, and is decided again at every
# configure, so that installing the package it needs and configuring again
# brings it in. Configure prints one line per part: built, or left out and
# why (which package brings it).
#
#   xminy_optional(VAR FOUND DESCRIPTION PACKAGE)
#
# sets VAR (a normal variable, over the cache entry) to ON or OFF. A VAR ON
# whose part is not found is an error.
function(xminy_optional var found description package)
  get_property(type CACHE ${var} PROPERTY TYPE)
  if(type STREQUAL "BOOL")
    # Earlier versions made these options ON/OFF by what was found then.
    set(${var} AUTO CACHE STRING "" FORCE)
  endif()
  set(${var} AUTO CACHE STRING "${description}: ON, OFF or AUTO (built when found)")
  set_property(CACHE ${var} PROPERTY STRINGS AUTO ON OFF)
  set(choice ${${var}})
  if(choice STREQUAL "AUTO")
    set(build_it ${found})
  elseif(choice)
    if(NOT found)
      message(FATAL_ERROR "${var} is ON, but ${description} needs what was not found (apt-get install ${package})")
    endif()
    set(build_it ON)
  else()
    set(build_it OFF)
  endif()
  if(build_it)
    message(STATUS "xminy: ${description}: built")
    set(${var} ON PARENT_SCOPE)
  else()
    if(choice STREQUAL "AUTO")
      message(STATUS "xminy: ${description}: left out, not found (apt-get install ${package}, then configure again)")
      set_property(GLOBAL APPEND PROPERTY xminy_left_out "${description} (apt-get install ${package})")
    else()
      message(STATUS "xminy: ${description}: left out (${var} is OFF)")
    endif()
    set(${var} OFF PARENT_SCOPE)
  endif()
endfunction()

# After every build, what configure left out for want of a package, so that
# the last lines of a set-up say it (nothing when everything was built).
function(xminy_say_left_out)
  get_property(left GLOBAL PROPERTY xminy_left_out)
  if(NOT left)
    return()
  endif()
  set(lines)
  foreach(part ${left})
    list(APPEND lines COMMAND ${CMAKE_COMMAND} -E echo "xminy:   ${part}")
  endforeach()
  add_custom_target(left_out ALL
    COMMAND ${CMAKE_COMMAND} -E echo "xminy: left out of this build, for want of a package (install it, then configure again):"
    ${lines} VERBATIM)
  # Last, after the tools.
  foreach(target xminy reclist mkfields chkfldr rec2nc nc2rec _records fstats)
    if(TARGET ${target})
      add_dependencies(left_out ${target})
    endif()
  endforeach()
endfunction()

# The environment in which an interpreter that is not instrumented (Python)
# loads this build's instrumented extension or runs its tools: in a build
# with AddressSanitizer, the sanitizers' run-time goes in first (leaks are
# not looked for: the interpreter keeps what it allocated until it ends).
# Empty otherwise.
function(xminy_sanitizer_env out)
  set(env "")
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
    set(preload "")
    foreach(runtime libasan.so libubsan.so)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime} OUTPUT_VARIABLE path
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
        string(APPEND preload " ${path}")
      endif()
    endforeach()
    string(STRIP "${preload}" preload)
    set(env "LD_PRELOAD=${preload};ASAN_OPTIONS=detect_leaks=0")
  endif()
  set(${out} "${env}" PARENT_SCOPE)
endfunction()
