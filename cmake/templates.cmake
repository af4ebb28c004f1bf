# The template list kept once (templates/catalogue.json), made into a header the agent includes.
set(TESSARY_TEMPLATE_CATALOGUE "${CMAKE_SOURCE_DIR}/templates/catalogue.json")
set(TESSARY_TEMPLATE_CATALOGUE_DIR "${CMAKE_BINARY_DIR}/generated/templates")
add_custom_command(
  OUTPUT "${TESSARY_TEMPLATE_CATALOGUE_DIR}/template_catalogue.inc"
  COMMAND ${CMAKE_COMMAND} -DCATALOGUE=${TESSARY_TEMPLATE_CATALOGUE}
          -DOUT=${TESSARY_TEMPLATE_CATALOGUE_DIR}/template_catalogue.inc
          -P "${CMAKE_SOURCE_DIR}/cmake/template_catalogue.cmake"
  DEPENDS "${TESSARY_TEMPLATE_CATALOGUE}" "${CMAKE_SOURCE_DIR}/cmake/template_catalogue.cmake"
  COMMENT "Listing the templates for the agent"
  VERBATIM)
add_custom_target(tessary_template_catalogue_inc DEPENDS "${TESSARY_TEMPLATE_CATALOGUE_DIR}/template_catalogue.inc")
# Link this to include "template_catalogue.inc".
add_library(tessary_template_catalogue INTERFACE)
target_include_directories(tessary_template_catalogue INTERFACE "${TESSARY_TEMPLATE_CATALOGUE_DIR}")
add_dependencies(tessary_template_catalogue tessary_template_catalogue_inc)
