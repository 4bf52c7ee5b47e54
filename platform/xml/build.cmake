# The XML library layer links Debian's libxml2 and libxslt; libcurl, for its
# URL connections, is loaded when the first one is made (its headers only
# here), so that programs do not pay for its libraries at start-up.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUILL_XML REQUIRED IMPORTED_TARGET libxml-2.0 libxslt)
pkg_check_modules(QUILL_CURL REQUIRED libcurl)
target_link_libraries(quillrt PUBLIC PkgConfig::QUILL_XML)
target_include_directories(quillrt PRIVATE ${QUILL_CURL_INCLUDE_DIRS})
