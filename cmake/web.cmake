# The tool as a web page: the same sources compiled to WebAssembly and put
# together with the page's own files. Included from the top CMakeLists.txt when
# the toolchain is Emscripten's. It makes:
#   TOVRAST_WEB_DIR/                   the hosted page: index.html, sw.js, the
#                                      manifest and icons, for any static host
#   tovrast-<version>.html             the same page as one file, for use from
#                                      disk (in this build folder)
set(TOVRAST_WEB_DIR "${CMAKE_BINARY_DIR}/page" CACHE PATH "Where the servable page is put together")
set(TOVRAST_SINGLE_FILE "${CMAKE_BINARY_DIR}/tovrast-${TOVRAST_VERSION}.html")

# tovrast.js and tovrast.wasm, inlined into the page below. The page makes a
# fresh module for each file and runs main itself; no pthreads, no eval, a
# small stack and heap (the file lives in web-files.js, a file layer of the
# page's own in place of Emscripten's file system, which was most of the
# runtime for one file in one folder; its bytes stay outside
# the module's memory). The module also holds the patch applier, which the
# page calls on a fresh instance of its own with the image and the patch in
# the module's memory: that memory grows to what they and the result need;
# the patch maker likewise, with the clean ROM and the hacked one.
# Text is decoded by TextDecoder alone and the runtime's own calls set no
# errno (the tool's calls into the file system return theirs), which every
# browser the page works in allows: 447 bytes of the page.
target_sources(tovrast PRIVATE "${PROJECT_SOURCE_DIR}/src/patch.cpp" "${PROJECT_SOURCE_DIR}/src/encode.cpp" "${PROJECT_SOURCE_DIR}/src/patch_web.cpp")
set_target_properties(tovrast PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tool")
target_link_options(tovrast PRIVATE
  -sMODULARIZE=1 -sEXPORT_NAME=createTovrast -sINVOKE_RUN=0 -sEXIT_RUNTIME=1
  "-sEXPORTED_RUNTIME_METHODS=[callMain,FS]" "-sEXPORTED_FUNCTIONS=[_main,_malloc,_free,_TovrastPatch,_TovrastMakePatch]"
  -sENVIRONMENT=web -sDYNAMIC_EXECUTION=0 "-sINCOMING_MODULE_JS_API=[print,printErr,instantiateWasm]"
  -sTOTAL_STACK=65536 -sINITIAL_MEMORY=1048576 -sALLOW_MEMORY_GROWTH=1 -sMALLOC=emmalloc -sTEXTDECODER=2 -sSUPPORT_ERRNO=0 -Oz -flto
  -sFILESYSTEM=0 "--js-library=${PROJECT_SOURCE_DIR}/cmake/web-files.js")
set_property(TARGET tovrast APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/web-files.js")
target_compile_options(tovrast PRIVATE -Oz -flto)

# emcc is a Python program, so Python is there wherever this builds; and it
# runs on Node.js, which runs terser here too.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(TOVRAST_NODE NAMES node nodejs REQUIRED)
find_program(TOVRAST_NPM npm REQUIRED)
set(web "${PROJECT_SOURCE_DIR}/web")
set(svg "${PROJECT_SOURCE_DIR}/packaging/windows/tovrast.svg")

# The packages of web/package-lock.json, exactly, in this build folder, with
# npm's cache here too (offline, a cache copied here will do).
set(TOVRAST_NPM_CACHE "${CMAKE_BINARY_DIR}/npm-cache" CACHE PATH "npm's cache for the page's packages")
set(node_dir "${CMAKE_BINARY_DIR}/node")
add_custom_command(OUTPUT "${node_dir}/node_modules/.package-lock.json"
                   COMMAND "${CMAKE_COMMAND}" -E rm -rf "${node_dir}"
                   COMMAND "${CMAKE_COMMAND}" -E make_directory "${node_dir}"
                   COMMAND "${CMAKE_COMMAND}" -E copy "${web}/package.json" "${web}/package-lock.json" "${node_dir}"
                   COMMAND "${CMAKE_COMMAND}" -E chdir "${node_dir}" "${CMAKE_COMMAND}" -E env
                           "npm_config_cache=${TOVRAST_NPM_CACHE}" npm_config_update_notifier=false
                           "${TOVRAST_NPM}" ci --ignore-scripts --no-audit --no-fund --prefer-offline --loglevel=error
                   DEPENDS "${web}/package.json" "${web}/package-lock.json"
                   VERBATIM)

set(web_outputs "${TOVRAST_WEB_DIR}/index.html" "${TOVRAST_WEB_DIR}/sw.js" "${TOVRAST_WEB_DIR}/manifest.webmanifest"
                "${TOVRAST_WEB_DIR}/icon-192.png" "${TOVRAST_WEB_DIR}/icon-maskable-512.png" "${TOVRAST_SINGLE_FILE}")
# One argument a line, so that the tests can make the page again with a table of their own.
set(assemble_args "${CMAKE_BINARY_DIR}/assemble.args")
file(GENERATE OUTPUT "${assemble_args}" CONTENT "--version
${TOVRAST_VERSION}
--web
${web}
--svg
${svg}
--runtime
$<TARGET_FILE:tovrast>
--wasm
$<TARGET_FILE_DIR:tovrast>/tovrast.wasm
--modules
${node_dir}/node_modules
--node
${TOVRAST_NODE}
--dumps
${web}/known-dumps.json
--page-dir
${TOVRAST_WEB_DIR}
--single
${TOVRAST_SINGLE_FILE}
")
file(GLOB web_strings CONFIGURE_DEPENDS "${web}/strings/*.json")
# The page's modules, which esbuild bundles from web/page.js.
file(GLOB web_scripts CONFIGURE_DEPENDS "${web}/*.js")
add_custom_command(OUTPUT ${web_outputs}
                   COMMAND Python3::Interpreter "${web}/assemble.py" "@${assemble_args}"
                   DEPENDS tovrast "${assemble_args}" "${node_dir}/node_modules/.package-lock.json"
                           "${web}/assemble.py" "${web}/bundle.mjs" "${web}/index.html" ${web_scripts}
                           "${web}/style.css"
                           "${web}/sw.js" "${web}/manifest.webmanifest" "${web}/known-dumps.json"
                           "${web}/icon-192.png" "${web}/icon-maskable-512.png" "${svg}" ${web_strings}
                   VERBATIM)
add_custom_target(web_page ALL DEPENDS ${web_outputs})
