# Reads the one list of programs, tools/programs, into
#   TOVRIN_PROGRAMS       every name
#   TOVRIN_CXX_PROGRAMS   those built from tools/NAME.cc ("-" written "_")
#   TOVRIN_SCRIPTS        those installed as they stand, tools/NAME
#   TOVRIN_TWINNED        those the tests also build against the system C library,
#                         each as NAME:ROLE, ROLE creator or checker
#   TOVRIN_CLOCKED        those the tests also build with a clock they set
#   TOVRIN_SECTION_<name> the section of each one's manual page
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/programs)
file(STRINGS ${PROJECT_SOURCE_DIR}/tools/programs program_lines REGEX "^[^# ]")
foreach(line IN LISTS program_lines)
  string(REGEX REPLACE " +" ";" fields "${line}")
  list(GET fields 0 name)
  list(GET fields 1 kind)
  list(GET fields 2 section)
  list(GET fields 3 twin)
  list(GET fields 4 clock)
  list(APPEND TOVRIN_PROGRAMS ${name})
  if(kind STREQUAL "c++")
    list(APPEND TOVRIN_CXX_PROGRAMS ${name})
  elseif(kind STREQUAL "script")
    list(APPEND TOVRIN_SCRIPTS ${name})
  else()
    message(FATAL_ERROR "tools/programs: ${name}: kind is c++ or script, not ${kind}")
  endif()
  if(NOT twin STREQUAL "no")
    list(APPEND TOVRIN_TWINNED ${name}:${twin})
  endif()
  if(clock STREQUAL "yes")
    list(APPEND TOVRIN_CLOCKED ${name})
  endif()
  set(TOVRIN_SECTION_${name} ${section})
endforeach()

# The source of a C++ program: tools/tovrin_check_rotating.cc for
# tovrin-check-rotating.
function(tovrin_program_source name out)
  string(REPLACE "-" "_" file ${name})
  set(${out} ${PROJECT_SOURCE_DIR}/tools/${file}.cc PARENT_SCOPE)
endfunction()
