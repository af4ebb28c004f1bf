# Turns templates/catalogue.json, the one list of the templates the application offers, into C++ initialisers
# ({"id", "label"},) that the agent compiles in; the client imports the same JSON file.
#
#   cmake -DCATALOGUE=<catalogue.json> -DOUT=<template_catalogue.inc> -P template_catalogue.cmake
file(READ "${CATALOGUE}" json)
string(JSON count ERROR_VARIABLE error LENGTH "${json}" templates)
if(error)
  message(FATAL_ERROR "${CATALOGUE}: no list \"templates\": ${error}")
endif()

function(cxx_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(inc "// Generated from ${CATALOGUE}; edit that file instead.\n")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON id GET "${json}" templates ${i} id)
    string(JSON label GET "${json}" templates ${i} label)
    if(NOT id MATCHES "^[a-z0-9]+(-[a-z0-9]+)*$" OR label STREQUAL "")
      message(FATAL_ERROR "${CATALOGUE}: template ${i} needs an id of lower-case words joined by hyphens and a label")
    endif()
    cxx_string(id_text "${id}")
    cxx_string(label_text "${label}")
    string(APPEND inc "{${id_text}, ${label_text}},\n")
  endforeach()
endif()
file(WRITE "${OUT}" "${inc}")
