# Writes the GLib resource description of the built client: every file under DIST, compressed, below the
# prefix /tessary/client.
#
#   cmake -DDIST=<client/dist> -DOUT=<client.gresource.xml> -P client_gresource.cmake
if(NOT EXISTS "${DIST}/index.html")
  message(FATAL_ERROR "${DIST} has no index.html; build the client first: npm run build -w client")
endif()

file(GLOB_RECURSE files RELATIVE "${DIST}" LIST_DIRECTORIES false "${DIST}/*")
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/tessary/client\">\n")
foreach(file IN LISTS files)
  string(REPLACE "&" "&amp;" file "${file}")
  string(REPLACE "<" "&lt;" file "${file}")
  string(REPLACE ">" "&gt;" file "${file}")
  string(APPEND xml "    <file compressed=\"true\">${file}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")

file(WRITE "${OUT}" "${xml}")
