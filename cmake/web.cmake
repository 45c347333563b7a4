# The tool as a web page: the same sources compiled to WebAssembly, next to the
# page's own files, in one folder that any static host can serve as it is.
# Included from the top CMakeLists.txt when the toolchain is Emscripten's.
set(TOVRAST_WEB_DIR "${CMAKE_BINARY_DIR}/page" CACHE PATH "Where the servable page is put together")

# tovrast.js and tovrast.wasm. The page makes a fresh module for each file and
# runs main itself; no pthreads, no eval, a small stack and heap (the file
# lives in the in-memory file system, outside the module's memory).
set_target_properties(tovrast PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY "${TOVRAST_WEB_DIR}")
target_link_options(tovrast PRIVATE
  -sMODULARIZE=1 -sEXPORT_NAME=createTovrast -sINVOKE_RUN=0 -sEXIT_RUNTIME=1
  "-sEXPORTED_RUNTIME_METHODS=[callMain,FS]" -sENVIRONMENT=web -sDYNAMIC_EXECUTION=0
  -sTOTAL_STACK=65536 -sINITIAL_MEMORY=1048576 -sMALLOC=emmalloc)

set(web_outputs "")
foreach(file index.html app.js style.css)
  add_custom_command(OUTPUT "${TOVRAST_WEB_DIR}/${file}"
                     COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/web/${file}" "${TOVRAST_WEB_DIR}/${file}"
                     DEPENDS "${PROJECT_SOURCE_DIR}/web/${file}" VERBATIM)
  list(APPEND web_outputs "${TOVRAST_WEB_DIR}/${file}")
endforeach()
add_custom_target(web_page ALL DEPENDS ${web_outputs})
