# Writes the resource description of the embedded files and compiles it to C:
#   /app/velmora/ui/...     the web UI (ui/dist, or the placeholder page)
#   /app/velmora/bridge.js  the page side of the IPC bridge
#   /app/velmora/app.json   the application configuration
if(EXISTS ${DIST}/index.html)
  set(root ${DIST})
else()
  set(root ${PLACEHOLDER})
endif()
file(GLOB_RECURSE files RELATIVE ${root} ${root}/*)
list(SORT files)
file(MAKE_DIRECTORY ${OUT_DIR})
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n")
string(APPEND xml "  <gresource prefix=\"/app/velmora/ui\">\n")
foreach(f ${files})
  string(REPLACE "&" "&amp;" esc "${f}")
  string(REPLACE "<" "&lt;" esc "${esc}")
  string(APPEND xml "    <file alias=\"${esc}\">${root}/${esc}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n  <gresource prefix=\"/app/velmora\">\n")
string(APPEND xml "    <file alias=\"bridge.js\">${BRIDGE}</file>\n")
string(APPEND xml "    <file alias=\"app.json\">${CONFIG}</file>\n")
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE ${OUT_DIR}/velmora.gresource.xml.new "${xml}")
execute_process(
  COMMAND ${COMPILER} --target=${OUT_DIR}/velmora_resources.c.new --generate-source
          --c-name velmora --manual-register ${OUT_DIR}/velmora.gresource.xml.new
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed")
endif()
file(COPY_FILE ${OUT_DIR}/velmora_resources.c.new ${OUT_DIR}/velmora_resources.c ONLY_IF_DIFFERENT)
