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

# The native engine templates (Unity, Unreal, visionOS) cannot be opened here; their project files are checked
# for what the engines need: parseable files, resolvable references and the hooks the agent service calls.
find_program(TESSARY_NODE node REQUIRED)
add_test(NAME tessary_native_templates
         COMMAND "${TESSARY_NODE}" --test "${CMAKE_SOURCE_DIR}/tools/templates/native_templates.test.mjs"
         WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}")
set_tests_properties(tessary_native_templates PROPERTIES LABELS "templates" TIMEOUT 900)
