# The page's program (emscripten): minueta.js and minueta.wasm, started by web/page.js once per
# session, and the pages made of them (web/assemble.mjs).

# The key wait suspends the program until the page has a key (Asyncify). Every indirect call is
# kept among the ones that may suspend: the entry and the number reader are reached through
# pointers. Each session is a fresh instance; its exit ends it there.
set(web_link_options
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
  -sMODULARIZE -sEXPORT_NAME=createMinueta -sINVOKE_RUN=0 -sEXIT_RUNTIME=0
  -sEXPORTED_RUNTIME_METHODS=callMain,FS -sFORCE_FILESYSTEM -sALLOW_MEMORY_GROWTH
  -sENVIRONMENT=web)
target_link_options(minueta PRIVATE ${web_link_options})

# The same program with the .wasm inside the .js, for the one page that opens from the disk.
add_executable(minueta_single app/main.cpp)
target_link_libraries(minueta_single PRIVATE minueta_utility)
target_link_options(minueta_single PRIVATE ${web_link_options} -sSINGLE_FILE)

# xterm.js from web/node_modules (npm ci in web/), pinned by web/package-lock.json.
set(MINUETA_XTERM_DIR ${PROJECT_SOURCE_DIR}/web/node_modules/@xterm/xterm CACHE PATH
  "The @xterm/xterm package the page takes its terminal from")
find_program(NODE NAMES node nodejs REQUIRED)
set(page_sources ${PROJECT_SOURCE_DIR}/web/index.html ${PROJECT_SOURCE_DIR}/web/page.js
  ${PROJECT_SOURCE_DIR}/web/page.css ${PROJECT_SOURCE_DIR}/web/assemble.mjs)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/site/index.html ${CMAKE_CURRENT_BINARY_DIR}/minueta.html
  COMMAND ${NODE} ${PROJECT_SOURCE_DIR}/web/assemble.mjs ${PROJECT_SOURCE_DIR}/web
    ${MINUETA_XTERM_DIR} $<TARGET_FILE_DIR:minueta> ${CMAKE_CURRENT_BINARY_DIR}/site
    ${CMAKE_CURRENT_BINARY_DIR}/minueta.html ${PROJECT_VERSION}
  DEPENDS minueta minueta_single ${page_sources}
  COMMENT "The page: site/ and minueta.html")
add_custom_target(minueta_page ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/site/index.html)
