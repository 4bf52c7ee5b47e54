# The XML library layer loads Debian's libxml2 and libxslt when the first XML
# context is made, and libcurl, for its URL connections, when the first one
# is made (headers only here), so that programs do not pay for their
# libraries at start-up. QUILL_LIBXML links them into a program that calls
# them itself (some tests and benches).
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUILL_XML REQUIRED IMPORTED_TARGET libxml-2.0 libxslt)
pkg_check_modules(QUILL_CURL REQUIRED libcurl)
target_include_directories(quillrt PUBLIC ${QUILL_XML_INCLUDE_DIRS})
target_include_directories(quillrt PRIVATE ${QUILL_CURL_INCLUDE_DIRS})
set(QUILL_LIBXML PkgConfig::QUILL_XML)
