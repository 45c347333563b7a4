# The tool as a web page: the same sources compiled to WebAssembly and put
# together with the page's own files. Included from the top CMakeLists.txt when
# the toolchain is Emscripten's. It makes:
#   TOVRAST_WEB_DIR/                   the hosted page: index.html, sw.js, the
#                                      manifest and icons, for any static host
#   tovrast-<version>.html             the same page as one file, for use from
#                                      disk (in this build folder)
set(TOVRAST_WEB_DIR "${CMAKE_BINARY_DIR}/page" CACHE PATH "Where the servable page is put together")
set(TOVRAST_SINGLE_FILE "${CMAKE_BINARY_DIR}/tovrast-${PROJECT_VERSION}.html")

# tovrast.js and tovrast.wasm, inlined into the page below. The page makes a
# fresh module for each file and runs main itself; no pthreads, no eval, a
# small stack and heap (the file lives in the in-memory file system, outside
# the module's memory).
set_target_properties(tovrast PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tool")
target_link_options(tovrast PRIVATE
  -sMODULARIZE=1 -sEXPORT_NAME=createTovrast -sINVOKE_RUN=0 -sEXIT_RUNTIME=1
  "-sEXPORTED_RUNTIME_METHODS=[callMain,FS]" -sENVIRONMENT=web -sDYNAMIC_EXECUTION=0
  -sTOTAL_STACK=65536 -sINITIAL_MEMORY=1048576 -sMALLOC=emmalloc)

# emcc is a Python program, so Python is there wherever this builds.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(web "${PROJECT_SOURCE_DIR}/web")
set(svg "${PROJECT_SOURCE_DIR}/packaging/windows/tovrast.svg")
set(web_outputs "${TOVRAST_WEB_DIR}/index.html" "${TOVRAST_WEB_DIR}/sw.js" "${TOVRAST_WEB_DIR}/manifest.webmanifest"
                "${TOVRAST_WEB_DIR}/icon-192.png" "${TOVRAST_WEB_DIR}/icon-512.png" "${TOVRAST_SINGLE_FILE}")
add_custom_command(OUTPUT ${web_outputs}
                   COMMAND Python3::Interpreter "${web}/assemble.py" "${PROJECT_VERSION}" "${web}" "${svg}"
                           "$<TARGET_FILE:tovrast>" "$<TARGET_FILE_DIR:tovrast>/tovrast.wasm"
                           "${TOVRAST_WEB_DIR}" "${TOVRAST_SINGLE_FILE}"
                   DEPENDS tovrast "${web}/assemble.py" "${web}/index.html" "${web}/app.js" "${web}/style.css"
                           "${web}/sw.js" "${web}/manifest.webmanifest" "${web}/icon-192.png" "${web}/icon-512.png" "${svg}"
                   VERBATIM)
add_custom_target(web_page ALL DEPENDS ${web_outputs})
