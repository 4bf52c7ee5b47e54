# The XML library layer links Debian's libxml2 and libxslt, and libcurl for
# its URL connections.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUILL_XML REQUIRED IMPORTED_TARGET libxml-2.0 libxslt libcurl)
target_link_libraries(quillrt PUBLIC PkgConfig::QUILL_XML)
